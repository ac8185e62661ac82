/*
 * Reads a Retry-After header from a curl handle, turns it into a pause, and repeats a read through
 * those pauses within one time budget. ReadWaitingOutRateLimits owns the loop: it calls the
 * caller's attempt with the time left, and on 429 or 503 asks RateLimitPause how long to wait,
 * then sleeps in steps of at most 50 ms so cancelled is checked throughout.
 */
#include "base/RateLimit.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <thread>

#include "base/AsciiText.h"

namespace tamsel {

namespace {

using Clock = std::chrono::steady_clock;

// Past a day, a delay is no pause but a refusal: the read's own time ends it anyway.
constexpr long long kLongestDelaySeconds = 24 * 60 * 60;

}  // namespace

std::string RetryAfterOf(CURL* easy) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
        header == nullptr || header->value == nullptr) {
        return {};
    }
    return header->value;
}

std::chrono::milliseconds RateLimitPause(int retry, const std::string& retryAfter) {
    const std::string value = TrimBlanks(retryAfter);
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // More than six digits is past a day anyway, and skipping stoll for them keeps huge values
        // from overflowing it: "120" waits 120 s, "9999999" waits a day.
        const long long seconds = value.size() > 6
                                      ? kLongestDelaySeconds
                                      : std::min(std::stoll(value), kLongestDelaySeconds);
        return std::chrono::seconds(seconds);
    }
    if (!value.empty()) {
        // curl_getdate gives -1 for text it cannot read; a date already past clamps to 0, no wait.
        const time_t when = curl_getdate(value.c_str(), nullptr);
        if (when != -1) {
            const long long seconds = static_cast<long long>(when) - std::time(nullptr);
            return std::chrono::seconds(std::clamp(seconds, 0LL, kLongestDelaySeconds));
        }
    }
    // Doubling from 1 s: retry 1 waits 1 s, 2 waits 2 s, 3 waits 4 s; the shift is capped at 10,
    // 1024 s.
    return std::chrono::seconds(1LL << std::clamp(retry - 1, 0, 10));
}

long ReadWaitingOutRateLimits(const RateLimitedTry& attempt, std::chrono::milliseconds budget,
                              const std::function<bool()>& cancelled) {
    const auto deadline = Clock::now() + budget;
    const auto left = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    for (int retry = 1;; ++retry) {
        std::string retryAfter;
        // At least 1 ms is passed, so a spent budget never reaches attempt as zero or negative.
        const long status = attempt(std::max(left(), std::chrono::milliseconds(1)), retryAfter);
        // retry counts the tries made; with kRateLimitRetries 3 the fourth try's status is
        // returned whatever it is.
        if (!IsRateLimitStatus(status) || retry > kRateLimitRetries || cancelled()) {
            return status;
        }
        const auto pause = RateLimitPause(retry, retryAfter);
        // The next try needs time of its own after the pause: a second at least.
        if (pause + std::chrono::seconds(1) > left()) {
            return status;
        }
        const auto until = Clock::now() + pause;
        while (Clock::now() < until) {
            if (cancelled()) {
                return status;
            }
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
        }
    }
}

}  // namespace tamsel
