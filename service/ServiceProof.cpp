/*
 * Makes and checks the challenge-and-answer proof that whatever holds the loopback port knows this
 * user's key. NewHealthChallenge draws 32 random bytes as 64 lowercase hex digits. HealthProof
 * computes an HMAC over a fixed label, the port and that challenge, and HealthAnswer appends that
 * proof to the health text on the service side. CheckServiceHolder runs the other side: it sends a
 * fresh challenge in a proxy-free GET and keeps at most 1024 bytes of the answer. Only after a
 * well-formed answer does it load the user's key and compare the proof in constant time.
 * RequestProof is a separate, challenge-free HMAC of a second label.
 */
#include "service/ServiceProof.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "base/AsciiText.h"
#include "base/CancellableTransfer.h"
#include "base/CurlGlobal.h"
#include "base/CurlHandles.h"
#include "base/CurlTransfer.h"
#include "base/WipeText.h"
#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "service/ServiceKey.h"

namespace tamsel {

namespace {

// 32 random bytes, so a well-formed challenge is exactly 64 hex digits.
constexpr std::size_t kChallengeBytes = 32;
constexpr long kConnectTimeoutMs = 1000;
// Below the resolver's retry period, so that a silent holder is found out before the
// next retry would cancel the check.
constexpr long kCheckTimeoutMs = 2000;
// KeepAnswer stops the transfer rather than keep more than this.
constexpr std::size_t kMaxAnswerBytes = 1024;
// Binds the proof to its purpose, so that it can stand for nothing else.
constexpr const char* kProofLabel = "tamsel-extractd health proof";
// Differs from kProofLabel, so a request proof and a health proof are always HMACs of different
// messages and one cannot pass for the other.
constexpr const char* kRequestProofLabel = "tamsel-extractd request proof";

// Accepts only the form NewHealthChallenge makes. Uppercase digits or any other length are
// refused, so no key is ever used on text of another shape.
bool IsChallenge(const std::string& text) {
    if (text.size() != kChallengeBytes * 2) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Gathers the body across libcurl's write callbacks; overflow records that KeepAnswer cut the
// transfer short.
struct AnswerSink {
    std::string body;
    bool overflow = false;
};

size_t KeepAnswer(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<AnswerSink*>(user);
    const size_t bytes = size * count;
    // Returning fewer bytes than offered makes libcurl abort with a write error, and overflow lets
    // the caller tell that apart. For example, 1000 bytes already held plus a 100-byte chunk
    // exceeds 1024, so nothing of that chunk is kept.
    if (sink->body.size() + bytes > kMaxAnswerBytes) {
        sink->overflow = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

// HMAC-SHA256 of `message` under `key`, as hex digits; "" when it cannot be made.
std::string MacHex(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
             &size) == nullptr) {
        return std::string();
    }
    // SHA-256 gives 32 bytes, so a proof is 64 hex digits.
    return LowerHex(mac, size);
}

}  // namespace

std::string NewHealthChallenge() {
    unsigned char bytes[kChallengeBytes] = {};
    // RAND_bytes returns 1 only on success. An empty challenge makes CheckServiceHolder give up
    // before connecting.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::string();  // no check can succeed without one
    }
    return LowerHex(bytes, sizeof bytes);
}

std::string HealthProof(const std::string& key, int port, const std::string& challenge) {
    if (key.empty() || !IsChallenge(challenge)) {
        return std::string();
    }
    // The message is the label, a newline, the port in decimal, a newline and the challenge. A
    // proof made for port 8080 therefore fails when checked for 8081.
    return MacHex(key, std::string(kProofLabel) + "\n" + std::to_string(port) + "\n" + challenge);
}

std::string RequestProof(const std::string& key) {
    return key.empty() ? std::string() : MacHex(key, kRequestProofLabel);
}

std::string HealthAnswer(const std::string& challenge, int port, const std::string& keyFolder) {
    if (!IsChallenge(challenge)) {
        // A missing or malformed challenge still gets the bare health text, and no key is loaded
        // for it.
        return kServiceHealthText;
    }
    const ServiceKey key = LoadServiceKey(keyFolder);
    const std::string proof = HealthProof(key.bytes, port, challenge);
    // Without a key the bare text goes out, which the checker reports as answering but proving
    // nothing.
    return proof.empty() ? std::string(kServiceHealthText)
                         : std::string(kServiceHealthText) + " " + proof;
}

ServiceCheck CheckServiceHolder(int port, const std::string& keyFolder,
                                const std::function<bool()>& cancelled) {
    EnsureCurlGlobalInit();
    ServiceCheck check;
    const CurlEasyHandle easy(curl_easy_init());
    const std::string challenge = NewHealthChallenge();
    // Nothing was sent in either case; Stranger keeps the caller from taking the port as its own.
    if (!easy || challenge.empty()) {
        check.holder = ServiceHolder::Stranger;
        check.detail = "no check could be made";
        return check;
    }
    AnswerSink sink;
    CurlTransferOptions options;
    // No redirects, because an answer from any other address would not come from the port's
    // holder.
    options.maxRedirects = 0;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.totalTimeoutMs = kCheckTimeoutMs;
    options.maxBodyBytes = kMaxAnswerBytes;
    const std::string url = "http://" + std::string(kServiceHost) + ":" + std::to_string(port) +
                            "/health?" + kHealthChallengeParam + "=" + challenge;
    // A proxy would answer for a machine of its own: "" switches proxies off.
    if (!ApplyTransferOptions(easy.get(), options) ||
        curl_easy_setopt(easy.get(), CURLOPT_PROXY, "") != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &KeepAnswer) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink) != CURLE_OK) {
        check.holder = ServiceHolder::Stranger;
        check.detail = "no check could be made";
        return check;
    }
    // No result means cancelled returned true mid-transfer; Unknown then says nothing about who
    // holds the port.
    const std::optional<CURLcode> result = PerformUntil(easy.get(), cancelled);
    if (!result.has_value()) {
        check.holder = ServiceHolder::Unknown;
        check.detail = "the check was cancelled";
        return check;
    }
    const TransferFailure failure = ClassifyTransfer(easy.get(), *result);
    // Only a failed connection means the port is free; every other failure falls through to
    // Stranger.
    if (failure == TransferFailure::ConnectFailed) {
        check.holder = ServiceHolder::Nobody;
        check.detail = "nothing listens there";
        return check;
    }
    check.holder = ServiceHolder::Stranger;
    // From here every early return leaves holder as Stranger; only a matching proof changes it.
    if (sink.overflow || failure != TransferFailure::None || ResponseStatus(easy.get()) != 200) {
        check.detail = "it does not answer as Tamsel's service";
        return check;
    }
    const std::string prefix = std::string(kServiceHealthText) + " ";
    // compare stops at the body's end, so a body shorter than the prefix simply fails to match.
    if (sink.body.compare(0, prefix.size(), prefix) != 0) {
        check.detail = sink.body == kServiceHealthText
                           ? "it answers as Tamsel's service but proves nothing"
                           : "it does not answer as Tamsel's service";
        return check;
    }
    // Our own key is needed only now: a check of an empty port creates no file.
    const ServiceKey key = LoadServiceKey(keyFolder);
    // An empty key can verify nothing, so the holder stays a Stranger, and the loader's reason
    // goes into the log.
    if (key.bytes.empty()) {
        check.detail = "its proof cannot be checked: " + key.error;
        return check;
    }
    std::string expected = HealthProof(key.bytes, port, challenge);
    const std::string given = sink.body.substr(prefix.size());
    // Sizes are checked first because CRYPTO_memcmp compares a fixed length, and its time does not
    // depend on where the bytes differ. An empty expected proof never matches, not even an empty
    // answer.
    const bool matches = !expected.empty() && given.size() == expected.size() &&
                         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
    // The expected proof is a valid answer for this challenge and port, so it is wiped as soon as
    // it has been compared.
    WipeText(expected);
    if (matches) {
        check.holder = ServiceHolder::Ours;
        check.detail = "it proved it is this user's service";
    } else {
        check.detail = "its proof does not match this user's key";
    }
    return check;
}

}  // namespace tamsel
