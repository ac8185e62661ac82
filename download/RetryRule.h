#pragma once
// The one rule for trying a failed download again, shared by a file's transfer
// (MediaFetcher) and a stream's segments (StreamPump): which failures pass by
// themselves, how long to wait before each try, and what the row says meanwhile.

#include <chrono>
#include <string>

namespace tamsel {

enum class TransferFailure;  // base/CurlTransfer.h

// Tries after the first, and the pause before the first of them; each later pause is
// twice the one before (1, 2, 4, 8, 16 s).
inline constexpr int kDownloadRetries = 5;
inline constexpr std::chrono::milliseconds kDownloadFirstRetryPause{1000};

// An answer that may be different a moment later: too many requests, or a server
// error other than "not implemented" and "version not supported".
inline bool StatusIsTransient(long status) {
    return status == 429 || (status >= 500 && status <= 599 && status != 501 && status != 505);
}

// A connection refused, reset or timed out, or an answer cut short.
bool TransferFailureIsTransient(TransferFailure kind);

// The pause before try `retry` (1 for the first retry).
inline std::chrono::milliseconds RetryPause(std::chrono::milliseconds firstPause, int retry) {
    return firstPause * (1 << (retry - 1));
}

// "Retrying (2 of 5) … " and the user's sentence for what failed.
inline std::string RetryNoteText(int retry, int retries, const std::string& reason) {
    return "Retrying (" + std::to_string(retry) + " of " + std::to_string(retries) + ") \u2026 " +
           reason;
}

}  // namespace tamsel
