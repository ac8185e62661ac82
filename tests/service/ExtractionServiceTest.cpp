/*
 * Runs the extraction service end to end against a small local test site. Each fixture test starts
 * the site with fixed pages, then a service on a free port, then an httplib client that sends the
 * user's proof headers on every request; Ask adds this run's form key to the page query. Answers
 * are parsed with libxml2 into anchors, url text inputs and a title. An anchor whose text contains
 * "Download" counts as the offered media. Hit counts on the site show that refused requests
 * fetched nothing. The last tests start services of their own to check port sharing, stopping
 * mid-stream and same-user peers.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/HTMLparser.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "service/ExtractionService.h"
#include "service/SampleMedia.h"
#include "service/ServiceContract.h"
#include "service/ServiceProof.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RateLimitedPage.h"
#include "tests/support/ServiceRequests.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

using namespace std::chrono_literals;

// One anchor of a parsed answer: its href attribute and the text content of the anchor and
// everything under it.
struct Link {
    std::string href;
    std::string text;
};

// What Walk gathers from one answer, in document order.
struct ParsedPage {
    std::vector<Link> links;
    std::vector<std::string> textInputs;  // values of text inputs inside GET forms to "/"
    std::string title;
};

// Returns the attribute's value, or "" when the attribute is absent, so callers can compare it
// directly; the libxml copy is freed before returning.
std::string Prop(xmlNode* node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// xmlNodeGetContent concatenates the text of the node and all its descendants, so an anchor with
// nested markup still yields its whole visible text.
std::string Text(xmlNode* node) {
    xmlChar* v = xmlNodeGetContent(node);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// Reads a page the way a browser's document does: anchors, forms, title.
void Walk(xmlNode* node, bool inForm, ParsedPage& page) {
    // Visits the siblings in turn and recurses into each element's children; non-element nodes
    // such as text and comments are skipped here but still count through Text.
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string name = reinterpret_cast<const char*>(node->name);
        // The form flag is inherited, so an input deep inside a matching form still counts; a form
        // element replaces it with its own test, so a nested form that does not match clears it
        // for its subtree.
        bool form = inForm;
        if (name == "a" && xmlHasProp(node, reinterpret_cast<const xmlChar*>("href"))) {
            page.links.push_back({Prop(node, "href"), Text(node)});
        } else if (name == "form") {
            // Both comparisons are exact and case-sensitive: only method "get" (lowercase) with
            // action "/" counts as the service's own form.
            form = Prop(node, "method") == "get" && Prop(node, "action") == "/";
        } else if (name == "input" && inForm && Prop(node, "type") == "text" &&
                   Prop(node, "name") == "url") {
            // Only text inputs named "url" are collected; the hidden key input is ignored, so
            // textInputs holds just the echoed address field.
            page.textInputs.push_back(Prop(node, "value"));
        } else if (name == "title") {
            page.title = Text(node);
        }
        // Recurses with the flag chosen above; it differs from inForm only when this element is a
        // form.
        Walk(node->children, form, page);
    }
}

ParsedPage Parse(const std::string& html) {
    ParsedPage page;
    // NOERROR and NOWARNING keep malformed test pages quiet, and NONET stops the parser from
    // loading anything over the network. If no document comes back, an empty ParsedPage is
    // returned, so a broken answer simply shows no links.
    xmlDoc* doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (doc != nullptr) {
        Walk(xmlDocGetRootElement(doc), false, page);
        xmlFreeDoc(doc);
    }
    return page;
}

std::string TrimmedAddress(const std::string& address) {
    return address.find("://") == std::string::npos ? "http://" + address : address;
}

// Collects the hrefs of anchors whose text contains "Download" anywhere, in page order; these
// tests treat each one as media the service offers.
std::vector<std::string> DownloadLinks(const ParsedPage& page) {
    std::vector<std::string> hrefs;
    for (const Link& link : page.links) {
        if (link.text.find("Download") != std::string::npos) {
            hrefs.push_back(link.href);
        }
    }
    return hrefs;
}

// The service on a free port, reading pages of a small local video site.
class ServiceTest : public ::testing::Test {
protected:
    // /watch names clip.mp4 twice, through og:video and a video element, and also links other.flv.
    // /hop redirects to it, /loop redirects to itself, and /silent never answers. /tricky hides a
    // quote and script text inside a single-quoted src. /huge puts 9 << 20 (9 MiB) of spaces
    // between its two videos.
    void SetUp() override {
        m_site.ServeBytes("/watch",
                          "<html><head><title>Clip</title><meta property=\"og:video\" "
                          "content=\"/media/clip.mp4\"></head><body><video "
                          "src=\"/media/clip.mp4\"></video><a href=\"/media/other.flv\">more</a>"
                          "</body></html>",
                          "text/html");
        m_site.ServeBytes("/novideo", "<html><title>Nothing</title><p>text</p></html>",
                          "text/html");
        m_site.ServeStatus("/gone", 404, "<title>Gone</title><video src=\"/x.mp4\">");
        m_site.ServeBytes("/direct", testsupport::MakeTestBytes(4096), "video/x-flv");
        m_site.ServeRedirect("/hop", "/watch");
        m_site.ServeRedirect("/loop", "/loop");
        m_site.ServeNoAnswer("/silent");
        m_site.ServeBytes("/tricky", "<video src='/v.mp4?\"><script>alert(1)</script>'></video>",
                          "text/html");
        m_site.ServeBytes("/huge",
                          "<video src=\"/first.mp4\"></video>" + std::string(9 << 20, ' ') +
                              "<video src=\"/past-the-limit.mp4\"></video>",
                          "text/html");
        // An ASSERT failing in SetUp ends this test before its body runs.
        ASSERT_TRUE(m_site.Start());

        ServiceOptions options;
        options.fetch.timeoutMs = 5000;  // generous: the machine may be busy
        // Set to 0 here; the default-constructed service in the stop test relies on the default
        // pacing instead.
        options.sampleBytesPerSecond = 0;
        m_service = std::make_unique<ExtractionService>(options);
        // Port 0 lets the system pick a free port; Port() reports which one was taken.
        ASSERT_TRUE(m_service->Start(0));
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_service->Port());
        // The 10 s read timeout exceeds the 5 s fetch timeout, so the service always answers
        // before the client gives up.
        m_client->set_read_timeout(10, 0);
        // Every request through m_client carries the proof; tests that need requests without it
        // build their own client.
        m_client->set_default_headers(testsupport::ServiceProofHeaders(*m_service));
    }

    // A GET of the page-read query for pageUrl with this run's form key; the proof comes from the
    // client's default headers.
    httplib::Result Ask(const std::string& pageUrl) {
        return m_client->Get(testsupport::ServicePageQuery(pageUrl, m_service->FormKey()).c_str());
    }
    std::string Site(const std::string& path) const { return m_site.Url(path); }
    std::string Own(const std::string& path) const {
        return "http://localhost:" + std::to_string(m_service->Port()) + path;
    }

    testsupport::TestHttpServer m_site;
    std::unique_ptr<ExtractionService> m_service;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(ServiceTest, ServesItsOwnPages) {
    const struct {
        std::string path;
        int status;
        std::string contains;
    } cases[] = {
        {"/", 200, "<form method=\"get\" action=\"/\">"},
        {"/about", 200, "Tamsel 2.0"},
        {"/health", 200, "tamsel-extractd"},
        {"/sample/", 200, "<title>Tamsel Sample Clip</title>"},
        {"/nowhere", 404, "There is no page at this address."},
    };
    // Each own page must answer with its expected status and contain its marker text.
    for (const auto& c : cases) {
        const auto answer = m_client->Get(c.path.c_str());
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        EXPECT_NE(answer->body.find(c.contains), std::string::npos) << c.path;
    }
    // The home page shows exactly one url field, empty, and offers no Download link.
    const ParsedPage home = Parse(m_client->Get("/")->body);
    EXPECT_EQ(home.textInputs, std::vector<std::string>{""});
    EXPECT_TRUE(DownloadLinks(home).empty());
}

// The key must sit in a hidden input after the url field, be 32 characters long and differ from
// the key of a freshly made service, so each instance has its own key.
TEST_F(ServiceTest, HomeFormCarriesThisRunsKeyAfterTheAddressField) {
    const std::string home = m_client->Get("/")->body;
    const std::size_t url = home.find("name=\"url\"");
    const std::size_t key =
        home.find("<input type=\"hidden\" name=\"key\" value=\"" + m_service->FormKey() + "\">");
    ASSERT_NE(url, std::string::npos);
    ASSERT_NE(key, std::string::npos);
    EXPECT_LT(url, key);
    EXPECT_EQ(m_service->FormKey().size(), 32u);
    EXPECT_NE(m_service->FormKey(), ExtractionService().FormKey());
}

// Only the user's own program may use the service: every request but the open pages
// carries the proof made with the user's key, or nothing is read or fetched.
TEST_F(ServiceTest, WithoutTheUsersProofOnlyTheOpenPagesAnswer) {
    // This client has no default headers, so only the headers of each case reach the service.
    httplib::Client stranger("127.0.0.1", m_service->Port());
    stranger.set_read_timeout(10, 0);
    // The query carries the correct form key, so a missing or wrong proof is the only reason for
    // refusal.
    const std::string read = testsupport::ServicePageQuery(Site("/watch"), m_service->FormKey());
    const struct {
        const char* what;
        httplib::Headers headers;
    } unproven[] = {
        {"no proof", {}},
        {"an empty proof", {{kServiceProofHeader, ""}}},
        {"the proof of another key", {{kServiceProofHeader, RequestProof("another user's key")}}},
        {"the proof cut short", {{kServiceProofHeader, m_service->RequestProof().substr(0, 32)}}},
    };
    for (const auto& c : unproven) {
        SCOPED_TRACE(c.what);
        // The home page, a page read and an unknown path all answer 403, not 404, so the proof is
        // checked before the path is routed; no refusal may contain the form key.
        for (const std::string& path : {std::string("/"), read, std::string("/nowhere")}) {
            const auto answer = stranger.Get(path.c_str(), c.headers);
            ASSERT_TRUE(answer) << path;
            EXPECT_EQ(answer->status, 403) << path;
            EXPECT_EQ(answer->body.find(m_service->FormKey()), std::string::npos) << path;
        }
    }
    // Zero hits show that no refused read was forwarded to the page's server.
    EXPECT_EQ(m_site.Hits("/watch"), 0) << "an unproven request reached the page's server";
    // Pages that fetch nothing stay open to the user's own browser, but hand out no key.
    for (const char* open : {"/health", "/about", "/sample/"}) {
        const auto answer = stranger.Get(open);
        ASSERT_TRUE(answer) << open;
        // The open pages answer 200 even without the proof.
        EXPECT_EQ(answer->status, 200) << open;
        EXPECT_EQ(answer->body.find(m_service->FormKey()), std::string::npos) << open;
    }
    // The same read with the proof succeeds and reaches the site exactly once.
    const auto proven = Ask(Site("/watch"));
    ASSERT_TRUE(proven);
    EXPECT_EQ(proven->status, 200);
    EXPECT_EQ(m_site.Hits("/watch"), 1);
    // The proof header value is 64 characters long.
    EXPECT_EQ(m_service->RequestProof().size(), 64u);
}

// A site that limits its rate is waited for within the read's time: Retry-After when
// it says, else 1, 2, 4 s; three more tries at most.
TEST_F(ServiceTest, ARateLimitedPageIsReadOnceTheSiteLetsIt) {
    const std::string page = "<html><title>Limited</title><video src=\"/media/l.mp4\"></video>";
    // Going by the hit counts below, /limited refuses twice and then serves the page, while
    // /always keeps refusing. Retry-After "0" keeps the test from waiting between tries.
    testsupport::ServeRateLimited(m_site, "/limited", page, 2, "0");
    testsupport::ServeRateLimited(m_site, "/always", page, 100, "0");
    const auto limited = Ask(Site("/limited"));
    ASSERT_TRUE(limited);
    EXPECT_EQ(DownloadLinks(Parse(limited->body)), std::vector<std::string>{Site("/media/l.mp4")});
    // Two refusals and one success give 3 hits.
    EXPECT_EQ(m_site.Hits("/limited"), 3);
    const auto always = Ask(Site("/always"));
    ASSERT_TRUE(always);
    EXPECT_TRUE(DownloadLinks(Parse(always->body)).empty());
    // The first try plus the three retries allowed give 4 hits, after which the read gives up and
    // offers nothing.
    EXPECT_EQ(m_site.Hits("/always"), 4);
}

// A page in the user's browser may send requests to the service; without the form's
// key, or marked as coming from another site, they read nothing.
TEST_F(ServiceTest, PageReadsComeOnlyFromItsOwnForm) {
    const std::string port = std::to_string(m_service->Port());
    const std::string key = m_service->FormKey();
    const std::string target = Site("/watch");
    const struct {
        const char* what;
        std::string query;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no key", "/?url=" + httplib::detail::encode_query_param(target), {}, 403},
        {"empty key", testsupport::ServicePageQuery(target, ""), {}, 403},
        {"wrong key", testsupport::ServicePageQuery(target, std::string(32, '0')), {}, 403},
        {"key prefix", testsupport::ServicePageQuery(target, key.substr(0, 16)), {}, 403},
        {"cross-site",
         testsupport::ServicePageQuery(target, key),
         {{"Sec-Fetch-Site", "cross-site"}},
         403},
        {"same-site",
         testsupport::ServicePageQuery(target, key),
         {{"Sec-Fetch-Site", "same-site"}},
         403},
        {"foreign origin",
         testsupport::ServicePageQuery(target, key),
         {{"Origin", "http://evil.test"}},
         403},
        {"other port's origin",
         testsupport::ServicePageQuery(target, key),
         {{"Origin", "http://127.0.0.1:1"}},
         403},
        {"null origin", testsupport::ServicePageQuery(target, key), {{"Origin", "null"}}, 403},
    };
    // Every refused variant answers 403 and offers no Download: a missing, empty, wrong or
    // shortened key, or a cross-site, same-site or foreign Origin marking, including the literal
    // Origin "null".
    for (const auto& c : cases) {
        const auto answer = m_client->Get(c.query.c_str(), c.headers);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_TRUE(DownloadLinks(Parse(answer->body)).empty()) << c.what;
    }
    // None of the refused requests may have reached the page's server.
    EXPECT_EQ(m_site.Hits("/watch"), 0) << "a refused request reached the page's server";

    const struct {
        const char* what;
        httplib::Headers headers;
    } allowed[] = {
        {"plain", {}},
        {"own form in a browser", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", Own("")}}},
        {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}},
    };
    // Accepted: no fetch markers at all, same-origin with the service's own Origin, and
    // Sec-Fetch-Site "none", as for an address typed into the address bar.
    for (const auto& a : allowed) {
        const auto answer =
            m_client->Get(testsupport::ServicePageQuery(target, key).c_str(), a.headers);
        ASSERT_TRUE(answer) << a.what;
        EXPECT_EQ(answer->status, 200) << a.what;
        EXPECT_EQ(DownloadLinks(Parse(answer->body)).size(), 1u) << a.what;
    }
    // One hit for each accepted request.
    EXPECT_EQ(m_site.Hits("/watch"), 3);
}

TEST_F(ServiceTest, ResultPageOffersTheMainVideoAsTheOneDownloadLinkBelowTheForm) {
    // /hop is followed to /watch, so both give the same media, while the echoed url field keeps
    // the address as it was asked.
    for (const char* path : {"/watch", "/hop"}) {
        const auto answer = Ask(Site(path));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        const ParsedPage page = Parse(answer->body);
        // clip.mp4 is named twice on the page but yields a single Download link.
        EXPECT_EQ(DownloadLinks(page), std::vector<std::string>{Site("/media/clip.mp4")});
        // The other candidate is shown, under words the program does not take.
        const bool otherShown =
            std::any_of(page.links.begin(), page.links.end(), [&](const Link& link) {
                return link.href == Site("/media/other.flv") &&
                       link.text.find("Other video") != std::string::npos;
            });
        // other.flv must still appear, linked under "Other video" and without the word "Download".
        EXPECT_TRUE(otherShown) << path;
        // The next address can be submitted from here, and the address is echoed.
        EXPECT_EQ(page.textInputs, std::vector<std::string>{Site(path)}) << path;
    }
}

TEST_F(ServiceTest, PagesWithoutMediaSayWhyWithoutDownloadLinks) {
    // Each page that could not be read is logged once, with its address.
    const struct {
        // The address to ask for, the expected status, a phrase the answer must contain, and
        // whether exactly one warning is logged.
        std::string address;
        int status;
        std::string reason;
        bool logged;
    } cases[] = {
        {Site("/novideo"), 200, "No video was found on this page.", false},
        {Site("/gone"), 200, "error 404", true},
        {Site("/loop"), 200, "too many redirects", true},
        {"ftp://127.0.0.1/clip.flv", 200, "http:// or https://", true},
        {"file:///etc/passwd", 200, "http:// or https://", true},
        {"   ", 200, "Type the address", false},
        {"http://bad host/", 200, "not a well-formed", true},
        // curl would read only up to the NUL: another page than the one named.
        {std::string("http://127.0.0.1:1/\0.other.test/", 30), 200, "not a well-formed", true},
        // Its own pages refuse it: it never sends the user's proof, not even to itself.
        {Own(testsupport::ServicePageQuery(Site("/watch"), m_service->FormKey())), 200, "error 403",
         true},
        {Own("/?url=" + Site("/watch")), 200, "error 403", true},
        // The page failed, not the service: a normal answer, so the task fails at once.
        {"http://127.0.0.1:1/", 200, "could not be reached", true},
        {"127.0.0.1:1/v", 200, "could not be reached", true},
    };
    // A fresh LogCapture for each case, so the warnings counted belong to that case alone.
    for (const auto& c : cases) {
        testsupport::LogCapture log("tamsel.service");
        const auto answer = Ask(c.address);
        const std::vector<std::string> warnings = log.Warnings();
        // An ASSERT, so warnings[0] below is only read when a warning exists.
        ASSERT_EQ(warnings.size(), c.logged ? 1u : 0u) << c.address;
        if (c.logged) {
            // The log shows a NUL byte escaped; what comes before it is as given.
            const std::string shown = TrimmedAddress(c.address.substr(0, c.address.find('\0')));
            EXPECT_NE(warnings[0].find(shown), std::string::npos) << warnings[0];
        }
        ASSERT_TRUE(answer) << c.address;
        EXPECT_EQ(answer->status, c.status) << c.address;
        EXPECT_NE(answer->body.find(c.reason), std::string::npos) << c.address;
        const ParsedPage page = Parse(answer->body);
        EXPECT_TRUE(DownloadLinks(page).empty()) << c.address;
        // Every failure page still shows one url field, so the next address can be tried from
        // there.
        EXPECT_EQ(page.textInputs.size(), 1u) << c.address;
    }
}

TEST_F(ServiceTest, AddressWithoutSchemeIsReadAsHttp) {
    std::string address = Site("/watch");
    address.erase(0, std::string("http://").size());
    const auto answer = Ask(address);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(DownloadLinks(Parse(answer->body)),
              std::vector<std::string>{Site("/media/clip.mp4")});
}

// Uses a service of its own with a 300 ms fetch timeout, so the silent page times out quickly; the
// fixture's service is not used here.
TEST_F(ServiceTest, SilentPageIsATimeout) {
    ServiceOptions options;
    options.fetch.timeoutMs = 300;
    ExtractionService impatient(options);
    ASSERT_TRUE(impatient.Start(0));
    httplib::Client client("127.0.0.1", impatient.Port());
    client.set_default_headers(testsupport::ServiceProofHeaders(impatient));
    const auto answer =
        client.Get(testsupport::ServicePageQuery(Site("/silent"), impatient.FormKey()).c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);  // the service answered; the page did not
    EXPECT_NE(answer->body.find("did not answer in time"), std::string::npos);
    EXPECT_TRUE(DownloadLinks(Parse(answer->body)).empty());
}

// Only the video before the 9 MiB of padding is found; the one after it lies beyond what the
// service reads.
TEST_F(ServiceTest, OversizedPagesAreReadUpToTheLimit) {
    const auto answer = Ask(Site("/huge"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(DownloadLinks(Parse(answer->body)), std::vector<std::string>{Site("/first.mp4")});
}

// /direct answers with video/x-flv, so the address itself is offered as the Download.
TEST_F(ServiceTest, AnAddressAnsweringWithVideoIsItsOwnMedia) {
    const auto answer = Ask(Site("/direct"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(DownloadLinks(Parse(answer->body)), std::vector<std::string>{Site("/direct")});
}

// The hostile address points at port 1, so it cannot be fetched. The answer must contain no
// literal <script>, and the injected anchor must not become a Download link. After parsing, the
// url field holds the address exactly as sent.
TEST_F(ServiceTest, EchoedTextIsEscaped) {
    const std::string hostile =
        "http://127.0.0.1:1/\"><script>alert(1)</script><a href=x>Download</a>";
    const auto answer = Ask(hostile);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.find("<script>"), std::string::npos);
    const ParsedPage page = Parse(answer->body);
    EXPECT_TRUE(DownloadLinks(page).empty());
    EXPECT_EQ(page.textInputs, std::vector<std::string>{hostile});

    // Markup inside /tricky's src value must not come out as markup, and that src still counts as
    // one video.
    const auto tricky = Ask(Site("/tricky"));
    ASSERT_TRUE(tricky);
    EXPECT_EQ(tricky->body.find("<script>"), std::string::npos);
    EXPECT_EQ(DownloadLinks(Parse(tricky->body)).size(), 1u);
}

// Builds count headers named X-H0, X-H1 and so on, each holding size bytes of 'v'; 40 × 1000 gives
// about 40 000 bytes in all.
httplib::Headers ManyHeaders(int count, std::size_t size) {
    httplib::Headers headers;
    for (int i = 0; i < count; ++i) {
        headers.emplace("X-H" + std::to_string(i), std::string(size, 'v'));
    }
    return headers;
}

// Each case goes through a fresh client that carries the proof, so only the Host, method, body or
// header size decides the status.
TEST_F(ServiceTest, RefusesWhatItDoesNotServe) {
    const std::string port = std::to_string(m_service->Port());
    const struct {
        const char* what;
        std::string method;
        httplib::Headers headers;
        std::string body;
        int status;
    } cases[] = {
        {"own name", "GET", {{"Host", "localhost:" + port}}, "", 200},
        {"foreign host", "GET", {{"Host", "evil.test"}}, "", 403},
        {"own address on another port", "GET", {{"Host", "127.0.0.1:1"}}, "", 403},
        {"post", "POST", {}, "url=x", 405},
        {"put", "PUT", {}, "x", 405},
        {"delete", "DELETE", {}, "", 405},
        {"get with a body", "GET", {{"Content-Length", "3"}}, "abc", 413},
        {"one oversized header", "GET", {{"X-Big", std::string(20000, 'h')}}, "", 431},
        {"many headers", "GET", ManyHeaders(40, 1000), "", 431},
    };
    for (const auto& c : cases) {
        // A hand-built Request sends exactly the given method, Host override and body to "/".
        httplib::Request req;
        req.method = c.method;
        req.path = "/";
        req.headers = c.headers;
        req.body = c.body;
        httplib::Client client("127.0.0.1", m_service->Port());
        client.set_default_headers(testsupport::ServiceProofHeaders(*m_service));
        const auto answer = client.send(req);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
    }
}

// The sample page offers the service's own clip; HEAD and GET must agree on its length and type.
TEST_F(ServiceTest, SampleClipIsWhatItsPageAnnounces) {
    const auto result = Ask(Own("/sample/"));
    ASSERT_TRUE(result);
    const std::vector<std::string> media = DownloadLinks(Parse(result->body));
    ASSERT_EQ(media, std::vector<std::string>{Own("/sample/tamsel-sample.flv")});

    const auto head = m_client->Head("/sample/tamsel-sample.flv");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(kSampleMediaLength));
    EXPECT_EQ(head->get_header_value("Content-Type"), "video/x-flv");

    const auto clip = m_client->Get("/sample/tamsel-sample.flv");
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->body.size(), kSampleMediaLength);
    EXPECT_EQ(clip->body.compare(0, 4, "FLV\x01"), 0);

    // A resumed download gets the same bytes from the middle on.
    const auto part =
        m_client->Get("/sample/tamsel-sample.flv", {{"Range", "bytes=1000000-1000999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, clip->body.substr(1000000, 1000));

    const std::uint64_t size = kSampleMediaLength;
    const std::string total = "/" + std::to_string(size);
    const struct {
        std::string range;
        int status;
        std::uint64_t first;
        std::uint64_t length;
        std::string contentRange;
    } ranges[] = {
        {"bytes=0-3", 206, 0, 4, "bytes 0-3" + total},
        {"bytes=-10", 206, size - 10, 10,
         "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + total},
        {"bytes=" + std::to_string(size - 5) + "-", 206, size - 5, 5,
         "bytes " + std::to_string(size - 5) + "-" + std::to_string(size - 1) + total},
        {"bytes=" + std::to_string(size - 2) + "-99999999999", 206, size - 2, 2,
         "bytes " + std::to_string(size - 2) + "-" + std::to_string(size - 1) + total},
        {"bytes=" + std::to_string(size) + "-", 416, 0, 0, "bytes */" + std::to_string(size)},
        {"bytes=-0", 416, 0, 0, "bytes */" + std::to_string(size)},
        // Not one byte range: the whole clip, as if none was asked for.
        {"bytes=5-2", 200, 0, size, ""},
        {"bytes=0-1,4-5", 200, 0, size, ""},
        {"items=0-1", 200, 0, size, ""},
    };
    for (const auto& r : ranges) {
        const httplib::Headers range = {{"Range", r.range}};
        // For 200 cases HEAD is used, so the whole clip is not sent again; Content-Length is
        // checked instead of the body.
        const auto answer = r.status == 200 ? m_client->Head("/sample/tamsel-sample.flv", range)
                                            : m_client->Get("/sample/tamsel-sample.flv", range);
        ASSERT_TRUE(answer) << r.range;
        EXPECT_EQ(answer->status, r.status) << r.range;
        EXPECT_EQ(answer->get_header_value("Content-Range"), r.contentRange) << r.range;
        if (r.status == 206) {
            EXPECT_EQ(answer->body, clip->body.substr(r.first, r.length)) << r.range;
        } else if (r.status == 200) {
            EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(size)) << r.range;
        }
    }
}

TEST(ExtractionService, OnePortOneServiceAndStopEndsStreamsInFlight) {
    // The default options keep pacing on, so the stream below lasts long enough to be cut.
    ExtractionService first;  // paced like the program's own
    ASSERT_TRUE(first.Start(0));
    const int port = first.Port();
    EXPECT_TRUE(IsServiceRunningOn(port));

    ExtractionService second;
    // A second service cannot take a port already in use; its Port() stays 0 and StartFailure
    // holds the system's message.
    EXPECT_FALSE(second.Start(port));
    EXPECT_EQ(second.Port(), 0);
    EXPECT_EQ(second.StartFailure(), "the port cannot be taken: Address already in use");

    testsupport::TestHttpServer other;
    other.ServeStatus("/health", 200, "something else");
    ASSERT_TRUE(other.Start());
    // A server that answers /health with other text is not taken for the service.
    EXPECT_FALSE(IsServiceRunningOn(other.Port()));

    // A paced 32 MiB stream is in flight when the service stops.
    auto download = std::async(std::launch::async, [port] {
        httplib::Client client("127.0.0.1", port);
        const auto answer = client.Get("/sample/tamsel-sample.flv");
        return answer ? answer->body.size() : std::size_t{0};
    });
    // The 200 ms pause lets the download start before Stop is called.
    std::this_thread::sleep_for(200ms);
    const auto stopStarted = std::chrono::steady_clock::now();
    first.Stop();
    // Stop must return within 5 s even with a stream open.
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 5s);
    // A body shorter than the clip shows the stream was cut off rather than finished.
    EXPECT_LT(download.get(), kSampleMediaLength);
    EXPECT_FALSE(IsServiceRunningOn(port));
    // After Stop the port is free again, so the second service can now take it.
    EXPECT_TRUE(second.Start(port));
}

}  // namespace

namespace {

// The status line's code of GET / sent to 127.0.0.1:`port` by a process running as
// `user` (forked, then setuid), or -1 when none came.
int HomeStatusAsUser(int port, uid_t user) {
    // The request and the address are built before fork, so the child only has to make system
    // calls.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The child's exit status carries the result back to the parent.
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        char answer[16] = {};
        // The group is changed first, since after setuid the process could no longer change it;
        // the uid value is used as the gid as well.
        if (setgid(user) != 0 || setuid(user) != 0) {
            _exit(255);
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            _exit(255);
        }
        std::size_t got = 0;
        // "HTTP/1.1 NNN" is 12 bytes; reading stops once those have arrived, and the buffer keeps
        // room for at most 15 bytes.
        while (got < 12) {
            const ssize_t n = read(fd, answer + got, sizeof answer - 1 - got);
            if (n <= 0) {
                _exit(255);
            }
            got += static_cast<std::size_t>(n);
        }
        // "HTTP/1.1 403": the exit status says 2 for 200, 4 for 403, 1 for anything else.
        _exit(answer[9] == '2' && answer[10] == '0' && answer[11] == '0'   ? 2
              : answer[9] == '4' && answer[10] == '0' && answer[11] == '3' ? 4
                                                                           : 1);
    }
    // A failed fork, a failed wait, an abnormal end, or exit code 255 or 1 all become -1.
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    switch (WEXITSTATUS(status)) {
        case 2:
            return 200;
        case 4:
            return 403;
        default:
            return -1;
    }
}

}  // namespace

// tamsel-extractd also serves the processes of the user who runs it (curl, scripts):
// they could read the key anyway. Another user's get 403, as from the embedded service.
TEST(StandaloneServiceTest, ServesItsOwnUsersProcessesAndNoOtherUsers) {
    // Changing user needs root, so the test is skipped otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to ask as another user";
    }
    // A uid other than the one running the test.
    constexpr uid_t kOtherUser = 65534;
    ServiceOptions standalone;
    // With trustSameUserPeers, processes of the same user are served without the proof header; the
    // default-constructed embedded service still refuses them.
    standalone.trustSameUserPeers = true;
    ExtractionService daemon(standalone);
    ASSERT_TRUE(daemon.Start(0));
    EXPECT_EQ(HomeStatusAsUser(daemon.Port(), geteuid()), 200);
    EXPECT_EQ(HomeStatusAsUser(daemon.Port(), kOtherUser), 403);

    ExtractionService embedded;
    ASSERT_TRUE(embedded.Start(0));
    // A raw request sends no proof, so the embedded service refuses it even from the same user.
    EXPECT_EQ(HomeStatusAsUser(embedded.Port(), geteuid()), 403);
}
