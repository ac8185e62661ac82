#pragma once
// One bounded look at an address a page names without saying what it is: a
// VideoObject's contentUrl may be the file or the video's page. The first bytes
// and the answer's type tell; nothing else is fetched.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "service/MediaCandidate.h"

namespace tamsel {

inline constexpr long kProbeBytes = 512;      // asked for, and read at most
inline constexpr std::size_t kMaxProbes = 3;  // per page

struct ProbeAnswer {
    MediaKind kind = MediaKind::kUnknown;  // a video kind when the answer is video or a playlist
    bool page = false;                     // the answer is an HTML page
};

// A ranged GET of the first kProbeBytes of `url`, following at most
// `maxRedirects` redirects under the page fetch's rules (http and https only, the
// fetcher's mark), given up after `timeoutMs` or once `cancel` is set. The answer
// counts as media when its type is video (or a playlist or manifest), or when
// an untyped answer's first bytes are an MP4, WebM, FLV, HLS or DASH start.
// Unless `localAllowed`, no request goes to this machine or its private network:
// not by the address's name, nor by where a name resolves to or a redirect leads
// (judged by the connected address, when no proxy stands between).
ProbeAnswer ProbeMedia(const std::string& url, long timeoutMs, long maxRedirects,
                       const std::atomic<bool>& cancel, bool localAllowed);

// Asks the unconfirmed candidates that could still be the Download (best
// evidence first, at most kMaxProbes, each within what is left before `deadline`)
// what they are. Keeps those that answer as media, with their kind; drops every
// other unconfirmed candidate. Addresses on this machine or its private network
// are only asked when the page itself is there: its address says so or, without a
// proxy, `pageServerIp`, the address its read connected to. Returns how many
// answered as pages.
std::size_t ConfirmByProbe(std::vector<MediaCandidate>& candidates, const std::string& pageUrl,
                           const std::string& pageServerIp,
                           std::chrono::steady_clock::time_point deadline, long maxRedirects,
                           const std::atomic<bool>& cancel);

}  // namespace tamsel
