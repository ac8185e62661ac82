/*
 * Checks ReadTitleLines against a loopback web site: which lines around the title tag it returns,
 * how far into a page it looks, and how it ends on error statuses, unusable addresses, unbroken
 * lines, stalls, cancellation and rate limits, plus what TitleToFileName makes of its result. The
 * fixture serves one page whose body each test sets just before the read, beside fixed error,
 * redirect and stalling paths. Each read gets its own cancel flag, which only the cancellation
 * test ever sets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "download/PageTitle.h"
#include "tests/support/RateLimitedPage.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

using namespace std::chrono_literals;

// A small web site on a loopback port of its own.
class TitleSite : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler reads m_body at request time, so Read can change the page between requests
        // without restarting the server.
        m_server.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_body, "text/html");
        });
        // These error pages carry titles of their own, so an empty result shows the status, not
        // the body, decided it.
        m_server.ServeStatus("/missing", 404, "<title>404 Not Found</title>\n");
        m_server.ServeStatus("/broken", 500, "<title>Server Error</title>\n");
        m_server.ServeRedirect("/moved", "/page");
        // Sends its headers and the start of a body, then stalls; the timeout and cancel tests
        // read this path.
        m_server.ServeStallAfterHeaders("/stall", 100000, "<html>\n<title>Partial");
        ASSERT_TRUE(m_server.Start());
    }
    std::string Url(const std::string& path) const { return m_server.Url(path); }
    // Sets the page body, then reads with a cancel flag that is never set, so only the reader's
    // own limits can end it.
    std::string Read(const std::string& path, const std::string& body) {
        m_body = body;
        std::atomic<bool> cancel{false};
        return ReadTitleLines(Url(path), cancel);
    }

    testsupport::TestHttpServer m_server;
    std::string m_body;
};

// Builds count copies of line, each ended by a line feed; an empty line yields count bare line
// feeds.
std::string Lines(int count, const std::string& line) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += line + "\n";
    }
    return out;
}

TEST_F(TitleSite, CollectsTheTitleLinesAsWritten) {
    const struct {
        const char* what;
        std::string page;
        std::string lines;
        std::string fileName;
    } cases[] = {
        {"one line, upper-case tags", "<html>\n<HEAD><TITLE>My Clip</TITLE>\n</HEAD>x",
         "<HEAD><TITLE>My Clip</TITLE>", "My Clip.flv"},
        {"split lines meet without a blank, CRs dropped",
         "<html>\r\n\r\n  <title>My\r\nClip</title>\r\n<body>", "  <title>MyClip</title>",
         "MyClip.flv"},
        {"end tag before the start line collects only the start line",
         "</title>\n<title>Long\nTitle</title>\n", "<title>Long", ""},
        {"last line without line feed", "<title>Tail</title>", "<title>Tail</title>", "Tail.flv"},
        {"no title", "<html><body>nothing</body></html>\n", "", ""},
        {"non-empty line 501 still counts", Lines(500, "x") + "<title>Late</title>\n",
         "<title>Late</title>", "Late.flv"},
        {"non-empty line 502 is past the end", Lines(501, "x") + "<title>Late</title>\n", "", ""},
        {"empty lines count but do not stop", Lines(600, "") + "<title>Far</title>\n",
         "<title>Far</title>", "Far.flv"},
        {"invalid UTF-8 comes back replaced", "<title>a\xff</title>\n",
         "<title>a\xEF\xBF\xBD</title>", "a\xEF\xBF\xBD.flv"},
    };
    // Per the table, the result runs from the line with the start tag through the line with the
    // end tag, joined with nothing between and carriage returns removed; up to 500 non-empty lines
    // may come first, while 600 blank lines do not stop the search.
    for (const auto& c : cases) {
        const std::string lines = Read("/page", c.page);
        EXPECT_EQ(lines, c.lines) << c.what;
        // An empty result names nothing, so TitleToFileName is only asked about found lines.
        if (!lines.empty()) {
            EXPECT_EQ(TitleToFileName(lines), c.fileName) << c.what;
        }
    }
}

TEST_F(TitleSite, FollowsRedirects) {
    // The redirect is followed to /page, whose body Read has just set.
    EXPECT_EQ(Read("/moved", "<title>Here</title>\n"), "<title>Here</title>");
}

TEST_F(TitleSite, ErrorPagesAndUnreadableAddressesGiveNoTitle) {
    std::atomic<bool> cancel{false};
    // Both error pages hold a title, yet a 404 or 500 answer gives an empty result.
    EXPECT_EQ(ReadTitleLines(Url("/missing"), cancel), "");
    EXPECT_EQ(ReadTitleLines(Url("/broken"), cancel), "");
    // File and ftp addresses, text that is no address and the empty string all give an empty
    // result rather than an error.
    EXPECT_EQ(ReadTitleLines("file:///etc/hostname", cancel), "");
    EXPECT_EQ(ReadTitleLines("ftp://127.0.0.1:" + std::to_string(m_server.Port()) + "/", cancel),
              "");
    EXPECT_EQ(ReadTitleLines("not an address", cancel), "");
    EXPECT_EQ(ReadTitleLines("", cancel), "");
}

TEST_F(TitleSite, PageWithoutLineBreaksStaysBounded) {
    // Ten MiB on one line with the end tag at the very end: the reader must cut the line at
    // maxLineBytes rather than hold it whole.
    const std::string page = "<title>" + std::string(10 * 1024 * 1024, 'a') + "</title>";
    const std::string lines = Read("/page", page);
    const TitleReadLimits defaults;
    EXPECT_GT(lines.size(), 0u);
    EXPECT_LE(lines.size(), defaults.maxLineBytes);
    // The kept part is the line's start, so it begins with the start tag.
    EXPECT_EQ(lines.rfind("<title>aaa", 0), 0u);
    // The title never closed inside the bound, so it names nothing.
    EXPECT_EQ(TitleToFileName(lines), "");
}

TEST_F(TitleSite, StalledServerEndsAtTheTimeBoundWithWhatArrived) {
    TitleReadLimits limits;
    // One second instead of the default bound, so the stall ends the read soon and the partial
    // line that arrived comes back.
    limits.totalTimeoutMs = 1000;
    std::atomic<bool> cancel{false};
    EXPECT_EQ(ReadTitleLines(Url("/stall"), cancel, limits), "<title>Partial");
}

TEST_F(TitleSite, CancelEndsAStalledRead) {
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel.store(true);
    });
    // Unlike the timeout, a cancelled read returns nothing, not the partial line.
    const std::string lines = ReadTitleLines(Url("/stall"), cancel);
    canceller.join();
    EXPECT_EQ(lines, "");
    // Far below the 15 s the read would otherwise wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace

// A site that limits its rate is waited for: Retry-After when it says, else 1, 2, 4 s,
// three more tries at most, and never past the read's own time.
TEST_F(TitleSite, ARateLimitedPageIsWaitedForWithinTheReadsTime) {
    // Judging by the hits expected below, each path refuses the given number of times with the
    // given Retry-After before it serves the page.
    const std::string page = "<html><title>Limited</title></html>\n";
    testsupport::ServeRateLimited(m_server, "/twice", page, 2, "0");
    testsupport::ServeRateLimited(m_server, "/once-unsaid", page, 1, "");
    testsupport::ServeRateLimited(m_server, "/always", page, 100, "0");
    testsupport::ServeRateLimited(m_server, "/tomorrow", page, 1, "86400");
    std::atomic<bool> cancel{false};
    EXPECT_EQ(ReadTitleLines(Url("/twice"), cancel), "<html><title>Limited</title></html>");
    // Two refusals with Retry-After 0, then the page: three requests in all.
    EXPECT_EQ(m_server.Hits("/twice"), 3);
    EXPECT_EQ(ReadTitleLines(Url("/once-unsaid"), cancel), "<html><title>Limited</title></html>");
    // No Retry-After, so the first default wait of 1 s, then the page on the second request.
    EXPECT_EQ(m_server.Hits("/once-unsaid"), 2);
    EXPECT_EQ(ReadTitleLines(Url("/always"), cancel), "");
    // Refused every time: the first request and three more tries make four, ending with an empty
    // result.
    EXPECT_EQ(m_server.Hits("/always"), 4);
    EXPECT_EQ(ReadTitleLines(Url("/tomorrow"), cancel), "");
    // A wait of a day would pass the read's own time, so the read gives up after the first request
    // without retrying.
    EXPECT_EQ(m_server.Hits("/tomorrow"), 1);
}
