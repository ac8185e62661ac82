#pragma once
// A page behind a rate limit: the first `limited` requests are answered 429 (with
// `retryAfter` when not empty), the rest with the page.

#include <atomic>
#include <memory>
#include <string>

#include "tests/support/TestHttpServer.h"

namespace testsupport {

inline void ServeRateLimited(TestHttpServer& server, const std::string& path,
                             const std::string& page, int limited, const std::string& retryAfter) {
    auto count = std::make_shared<std::atomic<int>>(0);
    server.Get(path, [count, page, limited, retryAfter](const httplib::Request&,
                                                        httplib::Response& response) {
        if (++*count <= limited) {
            response.status = 429;
            if (!retryAfter.empty()) {
                response.set_header("Retry-After", retryAfter);
            }
            response.set_content("<title>Too Many Requests</title>", "text/html");
            return;
        }
        response.set_content(page, "text/html");
    });
}

}  // namespace testsupport
