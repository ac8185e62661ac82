#include "service/PageFetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/CancellableTransfer.h"
#include "base/CurlGlobal.h"
#include "base/CurlHandles.h"
#include "base/CurlTransfer.h"
#include "base/RateLimit.h"
#include "service/ServiceLog.h"

namespace tamsel {

namespace {

constexpr std::size_t kFirstBodyRoom = 64 * 1024;
constexpr std::size_t kSmallBodyBytes = 1024 * 1024;

struct BodyCollector {
    CURL* easy = nullptr;
    std::size_t maxBytes = 0;
    std::string body;
    BodyShare share;
    bool media = false;
    bool checkedType = false;
    bool busy = false;  // the shared budget had no room for more
};

// Room for `needed` bytes in all, taken from the share before the string grows. A
// small body doubles its room from 64 KiB; one past 1 MiB takes room for the page
// limit at once. So reads that grow together cannot each hold half of what they
// need: the first to pass 1 MiB gets its room, the others are refused then, early.
// Room not yet written costs the allocator address space only.
bool MakeRoom(BodyCollector& collector, std::size_t needed) {
    std::string& body = collector.body;
    if (needed <= body.capacity()) {
        return true;
    }
    std::size_t room = std::max({needed, 2 * body.capacity(), kFirstBodyRoom});
    if (room > kSmallBodyBytes) {
        room = std::max(needed, collector.maxBytes);
    }
    if (!collector.share.GrowTo(room)) {
        return false;
    }
    body.reserve(room);
    return collector.share.GrowTo(body.capacity());
}

std::string NormalizedContentType(const char* raw) {
    std::string type = raw != nullptr ? raw : "";
    type = type.substr(0, type.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               type.end());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* collector = static_cast<BodyCollector*>(user);
    const std::size_t bytes = size * count;
    if (!collector->checkedType) {
        collector->checkedType = true;
        char* type = nullptr;
        curl_easy_getinfo(collector->easy, CURLINFO_CONTENT_TYPE, &type);
        collector->media = IsMediaContentType(NormalizedContentType(type));
    }
    if (collector->media) {
        return 0;  // the address is the media; its bytes are not needed
    }
    const std::size_t room = collector->maxBytes - collector->body.size();
    const std::size_t kept = std::min(room, bytes);
    if (!MakeRoom(*collector, collector->body.size() + kept)) {
        collector->busy = true;
        return 0;
    }
    collector->body.append(data, kept);
    return bytes <= room ? bytes : 0;
}

FetchedPage::Outcome OutcomeFor(TransferFailure failure) {
    using Outcome = FetchedPage::Outcome;
    switch (failure) {
        case TransferFailure::None:
        case TransferFailure::HttpError:
            return Outcome::kOk;  // the answer's status tells the rest
        case TransferFailure::BadAddress:
            return Outcome::kMalformed;
        case TransferFailure::RefusedScheme:
            return Outcome::kBadAddress;
        case TransferFailure::ConnectTimedOut:
        case TransferFailure::TimedOut:
            return Outcome::kTimeout;
        case TransferFailure::TooManyRedirects:
            return Outcome::kTooManyRedirects;
        case TransferFailure::ResolveFailed:
        case TransferFailure::ConnectFailed:
        case TransferFailure::Tls:
        case TransferFailure::NotHttp:
        case TransferFailure::NoAnswer:
        case TransferFailure::TooLarge:
        case TransferFailure::HeadersTooLarge:
        case TransferFailure::CutShort:
        case TransferFailure::Other:
            break;
    }
    return Outcome::kUnreachable;
}

void LogUnreadPage(const std::string& url, const std::string& reason) {
    qCWarning(lcService) << "could not read page" << QString::fromStdString(url) << ":"
                         << QString::fromStdString(reason);
}

}  // namespace

bool IsMediaContentType(const std::string& contentType) {
    return contentType.rfind("video/", 0) == 0 || contentType == "application/x-flv" ||
           contentType == "flv-application/octet-stream" || contentType == "application/flv";
}

namespace {

// One GET of the page; `retryAfter` gets the answer's Retry-After.
FetchedPage FetchPageOnce(const std::string& url, const PageFetchLimits& limits,
                          const std::atomic<bool>& cancel, PageMemory* memory,
                          std::string& retryAfter) {
    FetchedPage page;
    std::string scheme = url.substr(0, url.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) {
        page.outcome = FetchedPage::Outcome::kBadAddress;
        LogUnreadPage(url, "not an http or https address");
        return page;
    }
    if (url.find('\0') != std::string::npos) {
        // curl would read the address only up to the NUL: another page than asked for.
        page.outcome = FetchedPage::Outcome::kMalformed;
        LogUnreadPage(url, "the address holds a NUL byte");
        return page;
    }
    EnsureCurlGlobalInit();
    CurlEasyHandle easy(curl_easy_init());
    if (!easy) {
        page.error = "out of resources";
        LogUnreadPage(url, page.error);
        return page;
    }
    CURL* h = easy.get();
    BodyCollector collector;
    collector.easy = h;
    collector.maxBytes = limits.maxBytes;
    collector.share = BodyShare(memory);
    char errorText[CURL_ERROR_SIZE] = {};
    CurlTransferOptions options;
    options.userAgent = kFetcherUserAgent;
    options.maxRedirects = limits.maxRedirects;
    options.totalTimeoutMs = limits.timeoutMs;
    options.acceptEncoding = true;
    options.errorBuffer = errorText;
    // Oversized pages are cut by the body collector and read as they are, so no size cap.
    if (!ApplyTransferOptions(h, options)) {
        page.error = "curl refused the transfer settings";
        LogUnreadPage(url, page.error);
        return page;
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const std::string mark = std::string(kFetcherMarkHeader) + ": 1";
    CurlSlistHandle headers(curl_slist_append(nullptr, mark.c_str()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);
    // Wakes at least every 50 ms so a stopping service is not held up by a slow site.
    const CURLcode result = PerformCancellable(h, cancel).value_or(CURLE_FAILED_INIT);

    char* finalUrl = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &finalUrl);
    page.finalUrl = finalUrl != nullptr ? finalUrl : url;
    char* serverIp = nullptr;
    curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &serverIp);
    page.serverIp = serverIp != nullptr ? serverIp : "";
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    page.contentType = NormalizedContentType(type);
    page.status = ResponseStatus(h);
    retryAfter = RetryAfterOf(h);

    const bool cutByUs = result == CURLE_WRITE_ERROR &&
                         (collector.media || collector.body.size() >= limits.maxBytes);
    if (cancel.load()) {
        page.outcome = FetchedPage::Outcome::kCancelled;
        return page;  // the service is stopping; nothing went wrong with the page
    }
    if (collector.busy) {
        page.outcome = FetchedPage::Outcome::kBusy;
        LogUnreadPage(url, "other pages being read hold the memory for page bodies");
        return page;
    }
    page.outcome = cutByUs ? FetchedPage::Outcome::kOk : OutcomeFor(ClassifyTransfer(h, result));
    if (page.outcome == FetchedPage::Outcome::kOk) {
        if (!collector.media) {
            page.body = std::move(collector.body);
            page.share = std::move(collector.share);
        }
        if (page.status >= 400) {
            LogUnreadPage(url, "HTTP status " + std::to_string(page.status));
        }
        return page;
    }
    page.error = TransferFailureText(result, errorText, page.status);
    LogUnreadPage(url, page.error);
    return page;
}

}  // namespace

FetchedPage FetchPage(const std::string& url, const PageFetchLimits& limits,
                      const std::atomic<bool>& cancel, PageMemory* memory) {
    FetchedPage page;
    // A site that limits its rate is waited for within the read's own time.
    ReadWaitingOutRateLimits(
        [&](std::chrono::milliseconds timeLeft, std::string& retryAfter) {
            PageFetchLimits once = limits;
            once.timeoutMs = static_cast<long>(timeLeft.count());
            page = FetchPageOnce(url, once, cancel, memory, retryAfter);
            return page.outcome == FetchedPage::Outcome::kOk ? page.status : 0L;
        },
        std::chrono::milliseconds(limits.timeoutMs), [&cancel] { return cancel.load(); });
    return page;
}

}  // namespace tamsel
