// The hidden browser against real HTTP servers on the loopback interface.

#include <gtest/gtest.h>
#include <netdb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "resolve/HiddenBrowser.h"
#include "resolve/NavigationCodes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestEnv.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

using testsupport::TestHttpServer;

// One delivered signal as the fixture records it: DocumentComplete gives error false and status 0,
// and NavigateError gives error true with the navigation status.
struct Event {
    bool error = false;
    std::string url;
    int status = 0;
};

// Each test gets a fresh browser and its own loopback server. Both signal handlers append to
// `events` in the order the signals arrive, so a test clears `events` before any navigation whose
// outcome it wants to read on its own.
class HiddenBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser = std::make_unique<CHiddenBrowser>();
        browser->SetTimeouts(2000, 4000);
        // The browser is also the connection's context object, so Qt drops both connections when
        // the browser is destroyed. DestroyedWhileLoadingSendsNothing resets the browser and
        // relies on this.
        QObject::connect(browser.get(), &CHiddenBrowser::DocumentComplete, browser.get(),
                         [this](const std::string& url) {
                             events.push_back({false, url, 0});
                         });
        QObject::connect(browser.get(), &CHiddenBrowser::NavigateError, browser.get(),
                         [this](const std::string& url, int status) {
                             events.push_back({true, url, status});
                         });
    }

    // Returns whether `done` became true within `ms`. The signals reach `events` only while a test
    // waits here; DestroyedWhileLoadingSendsNothing sleeps without it to keep a finished page from
    // being delivered.
    static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        return testsupport::WaitForEvents(done, ms);
    }
    // Navigates and waits for the one event it gives.
    Event Load(const std::string& url) {
        // Clearing first makes the front entry this navigation's own event, not one left over from
        // an earlier load.
        events.clear();
        EXPECT_TRUE(browser->Navigate2(url));
        EXPECT_TRUE(WaitFor([this] { return !events.empty(); })) << url;
        return events.empty() ? Event{true, "", -1} : events.front();
    }
    // Lets queued events arrive, so a test can see that none came.
    static void Settle(int ms = 200) {
        // The condition never holds, so this always takes the full `ms`. A later size check then
        // shows that no further event came.
        WaitFor([] { return false; }, ms);
    }

    // The title is what most tests compare, because server handlers echo what they received into
    // it.
    static std::string Page(const std::string& title, const std::string& body = "") {
        return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
    }

    TestHttpServer server;
    std::unique_ptr<CHiddenBrowser> browser;
    std::vector<Event> events;
};

// The relative href "/v.flv" must come back absolute, resolved against the page's address. The
// redirect chain hop1 → hop2 → page ends with a 301 and reports the final address, not the one
// that was asked for.
TEST_F(HiddenBrowserTest, LoadsAPageAndFollowsRedirects) {
    server.ServeBytes("/page", Page("Hello", "<a href='/v.flv'>Download</a>"), "text/html");
    server.ServeRedirect("/hop1", "/hop2");
    server.ServeRedirect("/hop2", "/page", 301);
    ASSERT_TRUE(server.Start());
    // A new browser has no document until a navigation completes.
    EXPECT_EQ(browser->get_Document(), nullptr);

    const Event direct = Load(server.Url("/page"));
    EXPECT_FALSE(direct.error);
    EXPECT_EQ(direct.url, server.Url("/page"));
    ASSERT_NE(browser->get_Document(), nullptr);
    EXPECT_EQ(browser->get_Document()->m_strTitle, "Hello");
    ASSERT_EQ(browser->get_Document()->m_links.size(), 1u);
    EXPECT_EQ(browser->get_Document()->m_links[0].m_strHref, server.Url("/v.flv"));
    // Busy is already false by the time DocumentComplete has been delivered.
    EXPECT_FALSE(browser->get_Busy());

    const Event redirected = Load(server.Url("/hop1"));
    EXPECT_FALSE(redirected.error);
    EXPECT_EQ(redirected.url, server.Url("/page"));
    EXPECT_EQ(browser->get_Document()->m_strUrl, server.Url("/page"));
}

// The /check handler writes the Cookie and User-Agent headers into the title, joined by '|'. The
// expected title therefore shows that the cookie from /set came back and that the agent string is
// exactly "Tamsel".
TEST_F(HiddenBrowserTest, KeepsCookiesAndSendsItsName) {
    server.Get("/set", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=abc123; Path=/");
        response.set_content(Page("set"), "text/html");
    });
    server.Get("/check", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(
            Page(request.get_header_value("Cookie") + "|" + request.get_header_value("User-Agent")),
            "text/html");
    });
    ASSERT_TRUE(server.Start());
    ASSERT_FALSE(Load(server.Url("/set")).error);
    ASSERT_FALSE(Load(server.Url("/check")).error);
    EXPECT_EQ(browser->get_Document()->m_strTitle, "session=abc123|Tamsel");
}

// Each case maps one failing address to the status NavigateError must carry. HTTP errors keep
// their own code, and transport and URL failures arrive as NavStatus of an INET_E code.
TEST_F(HiddenBrowserTest, ReportsFailuresWithTheirCodes) {
    server.ServeStatus("/missing", 404, "gone");
    server.ServeStatus("/broken", 503, "down");
    server.ServeRedirect("/loop", "/loop");
    // 5000 bytes is above the 1000-byte page limit set below, so this route fails as a download
    // failure rather than loading.
    server.ServeBytes("/big", std::string(5000, 'x'), "text/html");
    server.ServeNoAnswer("/silent");
    ASSERT_TRUE(server.Start());

    // A server is started only to get a free port and is then stopped, so its address refuses
    // connections.
    TestHttpServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string refused = closed.Url("/");
    closed.Stop();

    browser->SetPageSizeLimit(1000);
    // Long enough for every other case on a loaded machine; only "/silent" waits it out.
    browser->SetTimeouts(2000, 1500);
    const struct {
        std::string url;
        int status;
    } cases[] = {
        {server.Url("/missing"), 404},
        {server.Url("/broken"), 503},
        {server.Url("/loop"), NavStatus(INET_E_REDIRECT_FAILED)},
        {server.Url("/big"), NavStatus(INET_E_DOWNLOAD_FAILURE)},
        {server.Url("/silent"), NavStatus(INET_E_CONNECTION_TIMEOUT)},
        {refused, NavStatus(INET_E_CANNOT_CONNECT)},
        {"junk", NavStatus(INET_E_INVALID_URL)},
        {"http://", NavStatus(INET_E_INVALID_URL)},
        {"ftp://127.0.0.1/file", NavStatus(INET_E_INVALID_URL)},
        {"javascript:alert(1)", NavStatus(INET_E_INVALID_URL)},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case makes the count of one warning hold per address.
        testsupport::LogCapture log("tamsel.resolve");
        const Event event = Load(c.url);
        EXPECT_TRUE(event.error) << c.url;
        EXPECT_EQ(event.status, c.status) << c.url;
        EXPECT_EQ(event.url, c.url);
        // One warning names the address and why.
        const std::vector<std::string> warnings = log.Warnings();
        ASSERT_EQ(warnings.size(), 1u) << c.url;
        // The warning must quote the address, then say "failed:", then open the quoted reason.
        EXPECT_NE(warnings[0].find("\"" + c.url + "\" failed: \""), std::string::npos)
            << warnings[0];
    }
    EXPECT_EQ(browser->get_Document(), nullptr);  // failures leave the document alone
    // An empty address is refused at once: Navigate2 returns false and no event is expected.
    EXPECT_FALSE(browser->Navigate2(""));
}

TEST_F(HiddenBrowserTest, ReportsAnUnknownHost) {
    // ".invalid" never resolves (RFC 2606), unless a resolver here answers everything.
    addrinfo* found = nullptr;
    // If the system resolver does answer, the expected not-found status cannot occur, so the test
    // skips instead of failing.
    if (getaddrinfo("tamsel-test.invalid", "80", nullptr, &found) == 0) {
        freeaddrinfo(found);
        GTEST_SKIP() << "this resolver answers for .invalid";
    }
    const Event event = Load("http://tamsel-test.invalid/");
    EXPECT_TRUE(event.error);
    EXPECT_EQ(event.status, NavStatus(INET_E_RESOURCE_NOT_FOUND));
}

// about:blank replaces the loaded page with an empty document. Its completion still arrives
// through the event loop, never inside Navigate2.
TEST_F(HiddenBrowserTest, AboutBlankCompletesWithoutATransfer) {
    server.ServeBytes("/page", Page("p", "<form><input name=q></form>"), "text/html");
    ASSERT_TRUE(server.Start());
    ASSERT_FALSE(Load(server.Url("/page")).error);
    ASSERT_EQ(browser->get_Document()->FormCount(), 1);

    events.clear();
    ASSERT_TRUE(browser->Navigate2("about:blank"));
    EXPECT_TRUE(events.empty());  // asynchronous, also without a transfer
    ASSERT_TRUE(WaitFor([this] { return !events.empty(); }));
    EXPECT_FALSE(events[0].error);
    EXPECT_EQ(events[0].url, "about:blank");
    EXPECT_EQ(browser->get_Document()->m_strUrl, "about:blank");
    // Zero forms shows that the previous page's document was replaced.
    EXPECT_EQ(browser->get_Document()->FormCount(), 0);
}

// Three loads are started in quick succession. Only the last one may report, and the stuck request
// must not keep the single worker busy.
TEST_F(HiddenBrowserTest, ANewerNavigationCancelsTheOneLoading) {
    server.ServeNoAnswer("/stuck");
    server.ServeBytes("/slow-but-answers", Page("old"), "text/html");
    server.ServeBytes("/fast", Page("new"), "text/html");
    ASSERT_TRUE(server.Start());

    // The single worker would wait on /stuck for its whole timeout if it were not cancelled.
    browser->SetTimeouts(30000, 30000);
    ASSERT_TRUE(browser->Navigate2(server.Url("/stuck")));
    // Waiting for the server hit makes the cancellation happen while /stuck is actually in
    // transfer, not before it was sent.
    ASSERT_TRUE(WaitFor([this] { return server.Hits("/stuck") == 1; }));
    ASSERT_TRUE(browser->Navigate2(server.Url("/slow-but-answers")));
    ASSERT_TRUE(browser->Navigate2(server.Url("/fast")));
    ASSERT_TRUE(WaitFor([this] { return !events.empty(); }));
    Settle();
    // After Settle, a single event shows that neither the stuck load nor /slow-but-answers
    // reported anything.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].url, server.Url("/fast"));
    EXPECT_EQ(browser->get_Document()->m_strTitle, "new");

    // An error that has not been delivered yet is also dropped.
    events.clear();
    // "junk" fails at once, but its error is still queued when about:blank supersedes it.
    ASSERT_TRUE(browser->Navigate2("junk"));
    ASSERT_TRUE(browser->Navigate2("about:blank"));
    ASSERT_TRUE(WaitFor([this] { return !events.empty(); }));
    Settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].url, "about:blank");
}

TEST_F(HiddenBrowserTest, DestroyedWhileLoadingSendsNothing) {
    server.ServeNoAnswer("/stuck");
    server.ServeBytes("/page", Page("p"), "text/html");
    ASSERT_TRUE(server.Start());
    browser->SetTimeouts(30000, 30000);
    ASSERT_TRUE(browser->Navigate2(server.Url("/stuck")));
    ASSERT_TRUE(WaitFor([this] { return server.Hits("/stuck") == 1; }));
    browser.reset();  // must not wait for the server

    // A page that finished loading but was not yet delivered is dropped with the browser.
    browser = std::make_unique<CHiddenBrowser>();
    bool delivered = false;
    QObject::connect(browser.get(), &CHiddenBrowser::DocumentComplete, browser.get(),
                     [&delivered](const std::string&) { delivered = true; });
    ASSERT_TRUE(browser->Navigate2(server.Url("/page")));
    // Wait without running the event loop, so the page is loaded but cannot be delivered.
    for (int i = 0; i < 500 && server.Hits("/page") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server.Hits("/page"), 1);
    // The extra pause gives the worker time to finish reading the page, so the page is complete
    // but not yet delivered when the browser goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    browser.reset();
    // Settle runs the event loop, so anything still queued would reach the handler now if it were
    // going to.
    Settle();
    EXPECT_FALSE(delivered);
}

TEST_F(HiddenBrowserTest, SubmitsFormsByGetAndPost) {
    // The GET form's action already has a query and the form has a named submit button. The POST
    // form writes its type as 'Text' in mixed case and carries a hidden field.
    const std::string forms =
        "<form action='/find?old=1' method='get'><input type='text' name='url'>"
        "<input type='submit' name='go' value='Go'></form>"
        "<form action='/post' method='POST'><input type='Text' name='url'>"
        "<input type='hidden' name='k' value='v'></form>";
    server.ServeBytes("/", Page("home", forms), "text/html");
    server.Get("/find", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(Page("get:" + request.get_param_value("url") + ":" +
                                  std::to_string(request.params.size())),
                             "text/html");
    });
    // Shared so that the POST handler and the /done handler, which run on server threads, see the
    // same recorded body.
    auto posted = std::make_shared<std::string>();
    server.Post("/post", [posted](const httplib::Request& request, httplib::Response& response) {
        *posted = request.get_header_value("Content-Type") + "|" + request.body;
        response.set_redirect("/done", 302);
    });
    server.Get("/done", [posted](const httplib::Request& request, httplib::Response& response) {
        response.set_content(
            Page(request.method + "|" + *posted + "|" + request.get_header_value("Referer")),
            "text/html");
    });
    ASSERT_TRUE(server.Start());
    ASSERT_FALSE(Load(server.Url("/")).error);
    // There are two forms, so index 2 is past the end and -1 is negative; both are refused.
    EXPECT_FALSE(browser->SubmitForm(2));
    EXPECT_FALSE(browser->SubmitForm(-1));

    browser->get_Document()->FormAt(0)->item(0)->SetValue("http://v.example/a?b=c d");
    events.clear();
    ASSERT_TRUE(browser->SubmitForm(0));
    ASSERT_TRUE(WaitFor([this] { return !events.empty(); }));
    // The action's "old=1" is replaced, and the submit button "go" is not sent, which is why the
    // handler counts 1 parameter. Reserved characters are percent-encoded (':'→%3A, '/'→%2F,
    // '?'→%3F, '='→%3D) and a space becomes '+'.
    EXPECT_EQ(events[0].url, server.Url("/find?url=http%3A%2F%2Fv.example%2Fa%3Fb%3Dc+d"));
    EXPECT_EQ(browser->get_Document()->m_strTitle, "get:http://v.example/a?b=c d:1");

    ASSERT_FALSE(Load(server.Url("/")).error);
    browser->get_Document()->FormAt(1)->item(0)->SetValue("x&y");
    events.clear();
    ASSERT_TRUE(browser->SubmitForm(1));
    ASSERT_TRUE(WaitFor([this] { return !events.empty(); }));
    // Redirected after the POST, the browser asks for the next page with GET.
    EXPECT_EQ(browser->get_Document()->m_strTitle,
              "GET|application/x-www-form-urlencoded|url=x%26y&k=v|" + server.Url("/"));
    // The handle that posted asks plainly again afterwards.
    ASSERT_FALSE(Load(server.Url("/find?url=z")).error);
    EXPECT_EQ(browser->get_Document()->m_strTitle, "get:z:1");
}

TEST_F(HiddenBrowserTest, ItsGateSeesEveryLoadFirstAndARefusedLoadSendsNothing) {
    const std::string forms = "<form action='/secret' method='get'><input type='text' name='q'>";
    server.ServeBytes("/", Page("home", forms), "text/html");
    server.ServeBytes("/secret", Page("secret"), "text/html");
    ASSERT_TRUE(server.Start());
    std::vector<std::string> asked;  // written on the worker, read after each event
    std::mutex lock;
    // The gate is asked on the worker before each load. It returns 0 to allow the load, or a
    // navigation status that becomes the NavigateError. Its second parameter is ignored here.
    browser->SetLoadGate([&](const std::string& url, const std::function<bool()>&) {
        std::lock_guard guard(lock);
        asked.push_back(url);
        return url.find("/secret") != std::string::npos ? NavStatus(INET_E_SECURITY_PROBLEM) : 0;
    });

    ASSERT_FALSE(Load(server.Url("/")).error);
    browser->get_Document()->FormAt(0)->item(0)->SetValue("page address");
    events.clear();
    ASSERT_TRUE(browser->SubmitForm(0));
    ASSERT_TRUE(WaitFor([this] { return !events.empty(); }));
    EXPECT_TRUE(events[0].error);
    EXPECT_EQ(events[0].status, NavStatus(INET_E_SECURITY_PROBLEM));
    // The refused address already has the form's query, so the gate sees the address the
    // submission would fetch.
    EXPECT_EQ(events[0].url, server.Url("/secret?q=page+address"));
    EXPECT_EQ(Load(server.Url("/secret")).status, NavStatus(INET_E_SECURITY_PROBLEM));
    // No hit shows that both refusals happened before any request was sent.
    EXPECT_EQ(server.Hits("/secret"), 0);
    // The document of the refused loads' predecessor stays.
    EXPECT_EQ(browser->get_Document()->m_strTitle, "home");
    std::lock_guard guard(lock);
    // One entry for each load in order, including the refused ones; about the form submission the
    // gate sees only its final address.
    EXPECT_EQ(asked,
              (std::vector<std::string>{server.Url("/"), server.Url("/secret?q=page+address"),
                                        server.Url("/secret")}));
}

// Sets or removes an environment variable for a scope.
class ScopedEnv {
public:
    // Saves the variable's previous value. qgetenv gives a null QByteArray when the variable is
    // unset, and the destructor uses that to choose between unsetting and restoring.
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : m_name(name), m_saved(qgetenv(name)) {
        if (value) {
            qputenv(name, QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_saved.isNull()) {
            qunsetenv(m_name);
        } else {
            qputenv(m_name, m_saved);
        }
    }
    // Copies are forbidden so that the saved value is restored exactly once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    QByteArray m_saved;
};

// A proxy would fetch a loopback address from a machine of its own, and see it first.
TEST_F(HiddenBrowserTest, LoopbackPagesAreNeverFetchedThroughAProxy) {
    server.ServeBytes("/page", Page("direct"), "text/html");
    TestHttpServer proxy;  // answers nothing but counts what it is asked
    std::atomic<int> proxied{0};
    // The logger runs for each request the proxy handles, so `proxied` counts every request that
    // went through it.
    proxy.Raw().set_logger(
        [&proxied](const httplib::Request&, const httplib::Response&) { ++proxied; });
    ASSERT_TRUE(server.Start() && proxy.Start());
    // With http_proxy pointing at the counting server and both spellings of no_proxy removed, only
    // the browser's own rule keeps loopback loads direct.
    const ScopedEnv viaProxy("http_proxy", proxy.Url(""));
    const ScopedEnv noExceptions("no_proxy", std::nullopt);
    const ScopedEnv noExceptionsEither("NO_PROXY", std::nullopt);
    const std::string port = std::to_string(server.Port());
    // The numeric loopback address and "localhost" are both checked.
    for (const std::string& url : {server.Url("/page"), "http://localhost:" + port + "/page"}) {
        ASSERT_FALSE(Load(url).error) << url;
        EXPECT_EQ(browser->get_Document()->m_strTitle, "direct") << url;
    }
    Load("http://127.0.0.2:" + port + "/page");  // nothing listens there
    EXPECT_EQ(proxied.load(), 0);
}

}  // namespace
