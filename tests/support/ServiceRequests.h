#pragma once
// What clients send the extraction service: the query its own form submits, and the
// header lines of a flood.

#include <httplib.h>

#include <cstddef>
#include <string>

#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "service/ServiceProof.h"

namespace testsupport {

// The path and query the service's form sends for `pageUrl` with the run's form key.
inline std::string ServicePageQuery(const std::string& pageUrl, const std::string& formKey) {
    return "/?url=" + httplib::detail::encode_query_param(pageUrl) + "&" +
           tamsel::kServiceFormKeyField + "=" + formKey;
}

// The header with which the user's own program proves itself to `service`.
inline httplib::Headers ServiceProofHeaders(const tamsel::ExtractionService& service) {
    return {{tamsel::kServiceProofHeader, service.RequestProof()}};
}

// The same as one raw header line.
inline std::string ServiceProofLine(const tamsel::ExtractionService& service) {
    return std::string(tamsel::kServiceProofHeader) + ": " + service.RequestProof() + "\r\n";
}

// Distinct header lines, each with a value of `valueLength` bytes, `bytes` or a little
// more in all: a head that never ends when sent over and over.
inline std::string HeaderFloodLines(std::size_t bytes, std::size_t valueLength) {
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i) {
        lines += "X-Flood-" + std::to_string(i) + ": " + std::string(valueLength, 'v') + "\r\n";
    }
    return lines;
}

}  // namespace testsupport
