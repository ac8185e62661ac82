#pragma once
// What the transfers of a stream share: their curl settings, the reading of a failed
// transfer, and reading a small body (a playlist, a key) whole.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/CurlHandles.h"
#include "base/CurlTransfer.h"

namespace tamsel {

// Sets what every transfer of a stream shares on `easy`, aimed at `url`; false when curl
// refuses it. `errorBuffer` holds CURL_ERROR_SIZE bytes.
bool PrepareStreamTransfer(CURL* easy, const std::string& url,
                           std::chrono::milliseconds connectTimeout,
                           std::chrono::milliseconds idleTimeout, char* errorBuffer);

// The report code for a transfer that failed so.
int StreamFetchCode(TransferFailure failure);

// A failed transfer in words for the log: its HTTP status, else curl's reason.
std::string DescribeStreamTransfer(CURL* easy, CURLcode result, const char* errorBuffer);

// A small body read whole.
struct SmallAnswer {
    std::string body;
    std::string contentType;
    std::string finalUrl;  // after redirects
    // A range's answer: the length of the whole resource (its Content-Range), 0 when
    // the server does not say.
    std::uint64_t wholeLength = 0;
};

// Reads `url` whole, refusing more than `cap` bytes; 0 when it came, else FETCH_STOPPED
// or a failure code with `failure` filled for the log.
int FetchSmall(const std::atomic<int>& stop, const std::string& url, std::size_t cap,
               std::chrono::milliseconds connectTimeout, std::chrono::milliseconds idleTimeout,
               SmallAnswer& answer, std::string& failure);

// The bytes [offset, offset + length) of `url` (a sidx box), which the server must send
// as that range (status 206) and whole; 0, FETCH_STOPPED or a failure code.
int FetchSmallRange(const std::atomic<int>& stop, const std::string& url, std::uint64_t offset,
                    std::size_t length, std::chrono::milliseconds connectTimeout,
                    std::chrono::milliseconds idleTimeout, SmallAnswer& answer,
                    std::string& failure);

}  // namespace tamsel
