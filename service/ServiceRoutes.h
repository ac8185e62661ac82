#pragma once
// What the service does with a request, decided from its head alone: one of its own
// pages, a refusal, or one of the two answers that take longer (reading a page, the
// sample clip), which the server carries out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the server has read it.
struct RequestHead {
    std::string method;
    std::string path;                // decoded, without the query
    HeaderList headers;              // in the order received
    std::size_t headBytes = 0;       // the head's size on the wire
    std::optional<std::string> url;  // the query's "url", decoded
    std::string formKey;             // the query's form key, decoded
    std::string challenge;           // the query's health challenge, decoded

    // The first value of a header (any case), or "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// An answer made in full at once.
struct ServiceAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    HeaderList headers;  // besides the security headers every answer carries
};

struct RouteDecision {
    enum class Kind {
        kAnswer,      // send `answer`
        kReadPage,    // read the page at `address` and offer its video
        kSampleClip,  // stream the sample clip (the Range header decides the part)
        kHealth,      // say that this is the service
    };
    Kind kind = Kind::kAnswer;
    ServiceAnswer answer;
    std::string address;
};

inline constexpr std::size_t kMaxRequestHeaders = 64;
inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
inline constexpr const char* kSampleMediaPath = "/sample/tamsel-sample.flv";

// Headers every answer of the service carries: no sniffing, no framing, no
// referrer, no caching, and a policy that runs no script.
const HeaderList& SecurityHeaders();

// Why a request without the user's proof is refused.
inline constexpr const char* kUnprovenRefusal =
    "This service serves only the Tamsel of the user who runs it.";

// `port` is the service's (for the Host check and the sample address); `formKey`
// is this run's; `proven` whether the request carries the user's proof (or comes
// from a process of the user where that counts). Unproven requests get the health
// text, the sample and the About page only: everything else is 403, decided here
// before anything is read or fetched.
RouteDecision RouteRequest(const RequestHead& head, int port, const std::string& formKey,
                           bool proven);

// An error page answer with `status` and a sentence saying why.
ServiceAnswer ErrorAnswer(int status, const std::string& message);
// The answer when every page reader is taken, or the service is stopping.
ServiceAnswer BusyAnswer(const std::string& address, const std::string& formKey);

}  // namespace tamsel
