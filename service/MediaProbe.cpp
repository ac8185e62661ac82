#include "service/MediaProbe.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>

#include "base/AsciiText.h"
#include "base/CancellableTransfer.h"
#include "base/CurlGlobal.h"
#include "base/CurlHandles.h"
#include "base/CurlTransfer.h"
#include "base/UrlParse.h"
#include "service/MediaChoice.h"
#include "service/PageFetcher.h"
#include "service/ServiceLog.h"

namespace tamsel {

namespace {

struct FirstBytes {
    std::string bytes;
};

std::size_t OnProbeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* first = static_cast<FirstBytes*>(user);
    const std::size_t room = static_cast<std::size_t>(kProbeBytes) - first->bytes.size();
    first->bytes.append(data, std::min(room, size * count));
    // Enough seen: ending the transfer here is how a server ignoring the range is cut.
    return first->bytes.size() >= static_cast<std::size_t>(kProbeBytes) ? 0 : size * count;
}

MediaKind KindFromAnswerType(const std::string& type) {
    if (type == "application/mp4" || IsMediaContentType(type)) {
        return MediaKind::kProgressive;
    }
    const MediaKind kind = KindFromType(type);
    return IsVideoKind(kind) ? kind : MediaKind::kUnknown;
}

// What an answer's first bytes are, for servers that call every file
// application/octet-stream.
MediaKind KindFromFirstBytes(const std::string& bytes) {
    if (bytes.rfind("#EXTM3U", 0) == 0) {
        return MediaKind::kHls;
    }
    if (bytes.find("<MPD") != std::string::npos) {
        return MediaKind::kDash;
    }
    if ((bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0) ||
        bytes.rfind("\x1A\x45\xDF\xA3", 0) == 0 || bytes.rfind("FLV\x01", 0) == 0) {
        return MediaKind::kProgressive;
    }
    return MediaKind::kUnknown;
}

bool IsUntyped(const std::string& type) {
    return type.empty() || type == "application/octet-stream" || type == "binary/octet-stream" ||
           type == "text/plain" || type == "application/binary";
}

// This machine or its private network, as an address writes it.
bool IsLocalHost(const std::string& url) {
    ParsedUrl parsed;
    if (!ParseUrl(url, parsed)) {
        return true;
    }
    const std::string host = AsciiLower(parsed.host);
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")) ||
        host.rfind('[', 0) == 0) {
        return true;  // IPv6 literals are not asked from a page's word
    }
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    char rest = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4) {
        return false;
    }
    return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace

ProbeAnswer ProbeMedia(const std::string& url, long timeoutMs, long maxRedirects,
                       const std::atomic<bool>& cancel) {
    ProbeAnswer answer;
    if (timeoutMs <= 0 || url.find('\0') != std::string::npos) {
        return answer;
    }
    EnsureCurlGlobalInit();
    CurlEasyHandle easy(curl_easy_init());
    if (!easy) {
        return answer;
    }
    CURL* h = easy.get();
    CurlTransferOptions options;
    options.userAgent = kFetcherUserAgent;
    options.maxRedirects = maxRedirects;
    options.totalTimeoutMs = timeoutMs;
    if (!ApplyTransferOptions(h, options)) {
        return answer;
    }
    FirstBytes first;
    const std::string range = "0-" + std::to_string(kProbeBytes - 1);
    const std::string mark = std::string(kFetcherMarkHeader) + ": 1";
    CurlSlistHandle headers(curl_slist_append(nullptr, mark.c_str()));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnProbeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &first);
    const CURLcode result = PerformCancellable(h, cancel).value_or(CURLE_FAILED_INIT);
    const long status = ResponseStatus(h);
    if ((result != CURLE_OK && result != CURLE_WRITE_ERROR) || (status != 200 && status != 206)) {
        qCDebug(lcService) << "probe of" << QString::fromStdString(url)
                           << "gave no answer:" << curl_easy_strerror(result) << status;
        return answer;
    }
    char* rawType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &rawType);
    std::string type = rawType != nullptr ? rawType : "";
    type = AsciiLower(TrimBlanks(type.substr(0, type.find(';'))));
    answer.kind = KindFromAnswerType(type);
    if (answer.kind == MediaKind::kUnknown && IsUntyped(type)) {
        answer.kind = KindFromFirstBytes(first.bytes);
    }
    if (answer.kind == MediaKind::kHls && first.bytes.find("#EXT-X-") == std::string::npos) {
        answer.kind = MediaKind::kUnknown;  // a radio's list of stream addresses, not HLS
    }
    answer.page = answer.kind == MediaKind::kUnknown &&
                  (type == "text/html" || type == "application/xhtml+xml");
    return answer;
}

std::size_t ConfirmByProbe(std::vector<MediaCandidate>& candidates, const std::string& pageUrl,
                           std::chrono::steady_clock::time_point deadline, long maxRedirects,
                           const std::atomic<bool>& cancel) {
    int bestConfirmed = -1000;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const MediaCandidate& c = candidates[i];
        if (c.inAside || c.ad) {
            continue;
        }
        if (c.confirmed) {
            bestConfirmed = std::max(bestConfirmed, EvidenceScore(c));
        } else {
            open.push_back(i);
        }
    }
    std::stable_sort(open.begin(), open.end(), [&](std::size_t a, std::size_t b) {
        return EvidenceScore(candidates[a]) > EvidenceScore(candidates[b]);
    });
    const bool localPage = IsLocalHost(pageUrl);
    std::size_t pages = 0;
    std::size_t asked = 0;
    for (std::size_t i : open) {
        MediaCandidate& c = candidates[i];
        // Only one that could beat what the page already shows is worth a request.
        if (asked >= kMaxProbes || EvidenceScore(c) < bestConfirmed || cancel.load() ||
            (IsLocalHost(c.address) && !localPage)) {
            continue;
        }
        ++asked;
        const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now())
                                                .count());
        const ProbeAnswer answer = ProbeMedia(c.address, left, maxRedirects, cancel);
        if (IsVideoKind(answer.kind)) {
            c.kind = answer.kind;
            c.confirmed = true;
            JudgeByAddress(c);
        }
        pages += answer.page ? 1 : 0;
    }
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const MediaCandidate& c) { return !c.confirmed; }),
                     candidates.end());
    return pages;
}

}  // namespace tamsel
