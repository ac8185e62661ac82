#pragma once
// Page reads that a server answers "slow down" (429 Too Many Requests, 503 Service
// Unavailable) wait and ask again: as long as the answer's Retry-After says when it
// gives one, else 1, 2, then 4 s; at most kRateLimitRetries more tries, and never past
// the read's own time. The service's page reads and the title reader both read the
// page a task names, at nearly the same moment, so a site that takes one request a
// second answers one of them so.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>

namespace tamsel {

inline constexpr int kRateLimitRetries = 3;

inline bool IsRateLimitStatus(long status) {
    return status == 429 || status == 503;
}

// The Retry-After header of the last answer `easy` read, "" when it has none.
std::string RetryAfterOf(CURL* easy);

// The pause before retry `retry` (1 for the first): what `retryAfter` says (delay
// seconds or an HTTP date; one in the past counts as none to wait), else 1 s doubled
// for each retry before.
std::chrono::milliseconds RateLimitPause(int retry, const std::string& retryAfter);

// One try of a read. Given the time it may take, it returns the answer's HTTP status
// (0 when none came) and sets `retryAfter` from the answer.
using RateLimitedTry =
    std::function<long(std::chrono::milliseconds timeLeft, std::string& retryAfter)>;

// Runs `attempt`, then again while it is answered 429 or 503 and tries and `budget`
// (counted from now) are left for the pause and one more try. `cancelled` ends a pause
// within 50 ms. Returns the last try's status.
long ReadWaitingOutRateLimits(const RateLimitedTry& attempt, std::chrono::milliseconds budget,
                              const std::function<bool()>& cancelled);

}  // namespace tamsel
