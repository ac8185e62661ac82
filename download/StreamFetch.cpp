#include "download/StreamFetch.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/CancellableTransfer.h"
#include "base/CurlGlobal.h"
#include "download/FetchCodes.h"

namespace tamsel {

namespace {

// As a file's transfer: each block reaches the file while still in the processor's cache,
// at a fraction of the calls curl's default of 16 KiB costs.
constexpr long kStreamReceiveBufferSize = 512 * 1024;

std::size_t AppendCapped(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::pair<std::string*, std::size_t>*>(target);
    const std::size_t length = size * count;
    if (body->first->size() + length > body->second) {
        return 0;
    }
    body->first->append(data, length);
    return length;
}

}  // namespace

bool PrepareStreamTransfer(CURL* easy, const std::string& url,
                           std::chrono::milliseconds connectTimeout,
                           std::chrono::milliseconds idleTimeout, char* errorBuffer) {
    CurlTransferOptions options;
    options.connectTimeoutMs = static_cast<long>(connectTimeout.count());
    options.stallSeconds = static_cast<long>(std::max<std::chrono::seconds::rep>(
        1, std::chrono::ceil<std::chrono::seconds>(idleTimeout).count()));
    options.errorBuffer = errorBuffer;
    options.receiveBufferBytes = kStreamReceiveBufferSize;
    return ApplyTransferOptions(easy, options) &&
           curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
}

int StreamFetchCode(TransferFailure failure) {
    switch (failure) {
        case TransferFailure::ResolveFailed:
        case TransferFailure::ConnectFailed:
        case TransferFailure::ConnectTimedOut:
        case TransferFailure::Tls:
            return FETCH_CONNECT_ERROR;
        case TransferFailure::TooManyRedirects:
        case TransferFailure::RefusedScheme:
        case TransferFailure::HttpError:
            return FETCH_BAD_STATUS;
        case TransferFailure::NotHttp:
            return FETCH_STATUS_ERROR;
        case TransferFailure::NoAnswer:
            return FETCH_SEND_ERROR;
        default:
            return FETCH_TRANSFER_ERROR;
    }
}

std::string DescribeStreamTransfer(CURL* easy, CURLcode result, const char* errorBuffer) {
    const long status = ResponseStatus(easy);
    if (result == CURLE_HTTP_RETURNED_ERROR || (result == CURLE_OK && status != 0)) {
        return "HTTP status " + std::to_string(status);
    }
    return TransferFailureText(result, errorBuffer, status);
}

namespace {

// `range`: curl's "first-last", or "" for the whole body.
int FetchSmallPart(const std::atomic<int>& stop, const std::string& url, std::size_t cap,
                   const std::string& range, std::chrono::milliseconds connectTimeout,
                   std::chrono::milliseconds idleTimeout, SmallAnswer& answer,
                   std::string& failure) {
    EnsureCurlGlobalInit();
    CurlEasyHandle easy(curl_easy_init());
    char error[CURL_ERROR_SIZE] = {};
    std::pair<std::string*, std::size_t> target(&answer.body, cap);
    answer.body.clear();
    if (!easy || !PrepareStreamTransfer(easy.get(), url, connectTimeout, idleTimeout, error) ||
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &AppendCapped) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &target) != CURLE_OK ||
        (!range.empty() &&
         curl_easy_setopt(easy.get(), CURLOPT_RANGE, range.c_str()) != CURLE_OK)) {
        failure = "curl refused the request settings";
        return FETCH_REQUEST_ERROR;
    }
    const std::optional<CURLcode> result =
        PerformUntil(easy.get(), [&stop] { return stop.load() != 0; });
    if (!result) {
        return FETCH_STOPPED;
    }
    if (*result == CURLE_WRITE_ERROR) {
        failure =
            url + (range.empty() ? ": the answer is larger than " + std::to_string(cap) + " bytes"
                                 : ": the server sent more than the byte range " + range);
        return FETCH_TRANSFER_ERROR;
    }
    if (*result != CURLE_OK) {
        failure = url + ": " + DescribeStreamTransfer(easy.get(), *result, error);
        return *result == CURLE_HTTP_RETURNED_ERROR
                   ? FETCH_BAD_STATUS
                   : StreamFetchCode(ClassifyTransfer(easy.get(), *result));
    }
    const long status = ResponseStatus(easy.get());
    if (status < 200 || status > 299) {
        failure = url + ": HTTP status " + std::to_string(status);
        return FETCH_BAD_STATUS;
    }
    if (!range.empty() && (status != 206 || answer.body.size() != cap)) {
        failure = url + ": the byte range " + range + " came as " +
                  std::to_string(answer.body.size()) + " bytes with HTTP status " +
                  std::to_string(status);
        return FETCH_TRANSFER_ERROR;
    }
    // "bytes <first>-<last>/<total>" of the final answer; "/*" says nothing.
    curl_header* header = nullptr;
    unsigned long long first = 0, last = 0, total = 0;
    answer.wholeLength = 0;
    if (!range.empty() &&
        curl_easy_header(easy.get(), "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
        std::sscanf(header->value, "bytes %llu-%llu/%llu", &first, &last, &total) == 3) {
        answer.wholeLength = total;
    }
    const char* type = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_TYPE, &type);
    answer.contentType = type != nullptr ? type : "";
    const char* finalUrl = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &finalUrl);
    answer.finalUrl = finalUrl != nullptr ? finalUrl : url;
    return 0;
}

}  // namespace

int FetchSmall(const std::atomic<int>& stop, const std::string& url, std::size_t cap,
               std::chrono::milliseconds connectTimeout, std::chrono::milliseconds idleTimeout,
               SmallAnswer& answer, std::string& failure) {
    return FetchSmallPart(stop, url, cap, {}, connectTimeout, idleTimeout, answer, failure);
}

int FetchSmallRange(const std::atomic<int>& stop, const std::string& url, std::uint64_t offset,
                    std::size_t length, std::chrono::milliseconds connectTimeout,
                    std::chrono::milliseconds idleTimeout, SmallAnswer& answer,
                    std::string& failure) {
    if (length == 0) {
        failure = url + ": an empty byte range";
        return FETCH_TRANSFER_ERROR;
    }
    const std::string range = std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    return FetchSmallPart(stop, url, length, range, connectTimeout, idleTimeout, answer, failure);
}

}  // namespace tamsel
