#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/ErrnoText.h"

using namespace tamsel;

TEST(ErrnoTextTest, SaysWhatTheSystemSays) {
    EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrnoText(ENOSPC), "No space left on device");
    const std::string unknown = ErrnoText(98765);
    EXPECT_NE(unknown.find("98765"), std::string::npos) << unknown;
}

// Threads asking at once each get their own words: an unknown number is written into
// a buffer, and a buffer shared between threads would show another thread's number.
TEST(ErrnoTextTest, EachThreadGetsItsOwnText) {
    constexpr int kThreads = 4;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong, t] {
            const int number = 90000 + t;
            for (int n = 0; n < 2000; ++n) {
                if (ErrnoText(number).find(std::to_string(number)) == std::string::npos) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}
