// The memory page reads hold together: a read takes its body's room from the shared
// budget as the body grows, gives it back when the page goes, and is refused as busy
// when there is no room.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "service/PageFetcher.h"
#include "service/PageMemory.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

TEST(PageMemory, ReadsShareOneBudgetForTheirBodies) {
    testsupport::TestHttpServer site;
    const std::string big = "<html>" + std::string(2 << 20, ' ') + "</html>";
    site.ServeBytes("/big", big, "text/html");
    site.ServeBytes("/small", "<html><title>small</title></html>", "text/html");
    ASSERT_TRUE(site.Start());
    const std::atomic<bool> cancel{false};
    PageFetchLimits limits;
    limits.maxBytes = 4 << 20;
    PageMemory memory(4 << 20);

    // Past 1 MiB a body takes room for the page limit at once: here all there is.
    FetchedPage first = FetchPage(site.Url("/big"), limits, cancel, &memory);
    ASSERT_EQ(first.outcome, FetchedPage::Outcome::kOk);
    EXPECT_EQ(first.body, big);
    EXPECT_EQ(memory.BodyBytesInUse(), limits.maxBytes);

    const FetchedPage refused = FetchPage(site.Url("/small"), limits, cancel, &memory);
    EXPECT_EQ(refused.outcome, FetchedPage::Outcome::kBusy);
    EXPECT_TRUE(refused.body.empty());

    first = {};
    EXPECT_EQ(memory.BodyBytesInUse(), 0u);
    const FetchedPage small = FetchPage(site.Url("/small"), limits, cancel, &memory);
    EXPECT_EQ(small.outcome, FetchedPage::Outcome::kOk);
    EXPECT_GT(memory.BodyBytesInUse(), 0u);
    EXPECT_LT(memory.BodyBytesInUse(), std::size_t{1} << 20);
}

}  // namespace
