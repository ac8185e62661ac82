// The worker-to-UI queue under the task table's reports and the hidden browser.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/UiQueue.h"
#include "tests/support/QtTestEnv.h"

using namespace tamsel;

namespace {

// Four threads post 500 numbered pairs each, and the test waits for all 2000 deliveries after they
// join. It checks that the callback ran only on the thread that made the queue, and that each
// thread's items came in the order posted. How the threads interleave is left open.
TEST(UiQueueTest, DeliversEveryThreadsItemsInOrderOnTheOwningThread) {
    constexpr int kThreads = 4;
    constexpr int kItems = 500;
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<std::pair<int, int>> got;
    bool offThread = false;
    CUiQueue<std::pair<int, int>> queue([&](std::pair<int, int> item) {
        offThread = offThread || std::this_thread::get_id() != owner;
        got.push_back(item);
    });
    std::vector<std::thread> posters;
    posters.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&queue, t] {
            for (int i = 0; i < kItems; ++i) {
                queue.Post({t, i});
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(testsupport::WaitForEvents(
        [&] { return got.size() == static_cast<size_t>(kThreads * kItems); }, 5000));
    EXPECT_FALSE(offThread);
    std::vector<int> next(kThreads, 0);
    for (const auto& [thread, index] : got) {
        EXPECT_EQ(index, next[thread]) << "thread " << thread;
        next[thread] = index + 1;
    }
}

// Destroying the queue while its wake-up is still pending means none of its items is delivered.
TEST(UiQueueTest, NothingArrivesOnceTheQueueIsGone) {
    int delivered = 0;
    auto queue = std::make_unique<CUiQueue<int>>([&](int) { ++delivered; });
    queue->Post(1);
    queue->Post(2);
    queue.reset();  // its wake-up is still pending in the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);

    // A delivery that destroys the queue ends the round: the rest is dropped.
    std::unique_ptr<CUiQueue<int>> self;
    // The first delivery resets the queue from inside its own callback, so of three items only one
    // arrives, and a further round of events delivers nothing more.
    self = std::make_unique<CUiQueue<int>>([&](int) {
        ++delivered;
        self.reset();
    });
    for (int i = 0; i < 3; ++i) {
        self->Post(i);
    }
    ASSERT_TRUE(testsupport::WaitForEvents([&] { return self == nullptr; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
}

}  // namespace
