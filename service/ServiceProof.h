#pragma once
// How the service on the loopback port proves that it is this user's own. The program
// sends a fresh random challenge, GET /health?challenge=<64 hex digits>; the service
// answers its health text, a space and the HMAC-SHA256, under the user's key
// (service/ServiceKey.h), of the challenge and the port it serves. Another user cannot
// read the key, an answer is worth nothing for the next challenge, and an answer taken
// from the user's own service on another port names that port.

#include <functional>
#include <string>

namespace tamsel {

inline constexpr const char* kHealthChallengeParam = "challenge";

// A fresh challenge: 64 lowercase hex digits.
std::string NewHealthChallenge();

// The proof (64 hex digits) for `challenge` on `port` under the raw `key`; "" when the
// challenge is not 64 lowercase hex digits or there is no key.
std::string HealthProof(const std::string& key, int port, const std::string& challenge);

// What GET /health answers on `port`: the health text, followed by a space and the proof
// when `challenge` is well formed and the key in `keyFolder` can be had (it is created
// when there is none).
std::string HealthAnswer(const std::string& challenge, int port, const std::string& keyFolder);

// Every request to the service but its open pages (health, sample, About) carries
// this header with the request proof, or it is refused with 403 before anything is
// read or fetched. Only this user can read the key, so only this user's programs can
// make the proof; it is sent to the service's own address only, never after a
// redirect.
inline constexpr const char* kServiceProofHeader = "X-Tamsel-Proof";

// The request proof under the raw `key`: the HMAC-SHA256 of a fixed label, 64 hex
// digits; "" without a key.
std::string RequestProof(const std::string& key);

// Who holds the service's port.
enum class ServiceHolder {
    Nobody,    // nothing accepts connections there
    Ours,      // a service that proved it knows this user's key
    Stranger,  // anything else: no answer, another answer, a wrong proof, or no key here
    Unknown,   // the check was cancelled
};

struct ServiceCheck {
    ServiceHolder holder = ServiceHolder::Unknown;
    std::string detail;  // what was found, for the log
};

// Challenges whatever listens on 127.0.0.1:`port`, never through a proxy, within about
// two seconds; `cancelled` ends the check within 50 ms.
ServiceCheck CheckServiceHolder(int port, const std::string& keyFolder,
                                const std::function<bool()>& cancelled);

}  // namespace tamsel
