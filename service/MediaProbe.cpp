#include "service/MediaProbe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>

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

// Whether a numeric address is this machine or its private network: loopback,
// unspecified, link-local, RFC 1918 and IPv6 unique local, also as IPv4 mapped in IPv6.
bool IsPrivateIp(const std::string& ip) {
    unsigned char v4[4] = {};
    in6_addr v6{};
    if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
        const unsigned char* b = v6.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::copy(b + 12, b + 16, v4);
        } else {
            return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) ||
                   IN6_IS_ADDR_LINKLOCAL(&v6) || (b[0] & 0xfe) == 0xfc;
        }
    } else if (inet_pton(AF_INET, ip.c_str(), v4) != 1) {
        return false;
    }
    const unsigned a = v4[0];
    const unsigned b = v4[1];
    return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// This machine or its private network, as an address writes it.
bool IsLocalHost(const std::string& url) {
    ParsedUrl parsed;
    if (!ParseUrl(url, parsed)) {
        return true;
    }
    const std::string host = AsciiLower(parsed.host);
    return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")) ||
           host.rfind('[', 0) == 0 ||  // IPv6 literals are not asked from a page's word
           IsPrivateIp(host);
}

// With a proxy the proxy looks names up, and the address connected to is the proxy's:
// then only what the addresses write can be judged.
bool ProxyConfigured() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

struct LocalGuard {
    CURL* easy = nullptr;
    bool direct = true;  // no proxy: the connected address is the server's
    bool refused = false;
};

// Runs before each request, the first and every redirect's, once its connection
// stands: a name that resolves to this machine, or a redirect to it, is refused
// before anything is sent.
int RefuseLocalServer(void* user, char* serverIp, char* /*localIp*/, int /*serverPort*/,
                      int /*localPort*/) {
    auto* guard = static_cast<LocalGuard*>(user);
    char* hop = nullptr;
    curl_easy_getinfo(guard->easy, CURLINFO_EFFECTIVE_URL, &hop);
    guard->refused = (hop != nullptr && IsLocalHost(hop)) ||
                     (guard->direct && serverIp != nullptr && IsPrivateIp(serverIp));
    return guard->refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

}  // namespace

ProbeAnswer ProbeMedia(const std::string& url, long timeoutMs, long maxRedirects,
                       const std::atomic<bool>& cancel, bool localAllowed) {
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
    LocalGuard guard{h, !ProxyConfigured(), false};
    if (!localAllowed) {
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &RefuseLocalServer);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);
    }
    const CURLcode result = PerformCancellable(h, cancel).value_or(CURLE_FAILED_INIT);
    if (guard.refused) {
        qCDebug(lcService) << "probe of" << QString::fromStdString(url)
                           << "not made: it leads to this machine or its private network";
        return answer;
    }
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
                           const std::string& pageServerIp,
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
    const bool localPage =
        IsLocalHost(pageUrl) || (!ProxyConfigured() && IsPrivateIp(pageServerIp));
    std::size_t pages = 0;
    std::size_t asked = 0;
    for (std::size_t i : open) {
        MediaCandidate& c = candidates[i];
        // Only one that could beat what the page already shows is worth a request.
        if (asked >= kMaxProbes || EvidenceScore(c) < bestConfirmed || cancel.load() ||
            (!localPage && IsLocalHost(c.address))) {
            continue;
        }
        ++asked;
        const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now())
                                                .count());
        const ProbeAnswer answer = ProbeMedia(c.address, left, maxRedirects, cancel, localPage);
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
