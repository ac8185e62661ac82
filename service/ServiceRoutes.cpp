/*
 * Decides from the request head alone what the service does with a request. RouteRequest first
 * applies HeadRefusal's checks on Host, method, body and header size. It then serves the open
 * paths (/about, /health, the sample page and clip) to anyone, refuses everything else without the
 * proof, and hands "/" to HomeOrPageRead. That helper either renders the home page or returns a
 * kReadPage decision for the server to carry out. Answer, Html and Refusal wrap complete answers
 * as kAnswer decisions, while SecurityHeaders, ErrorAnswer and BusyAnswer build answers the server
 * sends on its own.
 */
#include "service/ServiceRoutes.h"

#include "base/AsciiText.h"
#include "service/PageFetcher.h"
#include "service/RequestAdmission.h"
#include "service/ResultAnswer.h"
#include "service/ServiceContract.h"
#include "service/ServicePages.h"

namespace tamsel {

namespace {

constexpr const char* kHtmlType = "text/html; charset=utf-8";

// kind keeps its default kAnswer, so the decision sends answer as it is.
RouteDecision Answer(ServiceAnswer answer) {
    RouteDecision decision;
    decision.answer = std::move(answer);
    return decision;
}

RouteDecision Html(int status, std::string html) {
    return Answer({status, kHtmlType, std::move(html), {}});
}

RouteDecision Refusal(int status, const std::string& message) {
    return Answer(ErrorAnswer(status, message));
}

// Why the head alone must be refused, or nullopt.
std::optional<RouteDecision> HeadRefusal(const RequestHead& head, int port) {
    const std::string portText = std::to_string(port);
    // Header takes the first Host value only; lower-casing lets "LOCALHOST:port" pass, while a
    // Host without the port, such as "localhost", is refused.
    const std::string host = AsciiLower(TrimBlanks(head.Header("Host")));
    // A page that rebinds its own name to 127.0.0.1 still sends its own name here.
    if (host != std::string(kServiceHost) + ":" + portText && host != "localhost:" + portText) {
        return Refusal(403, "This service answers only to requests for its own address.");
    }
    // HEAD is admitted with GET; any other method gets 405 with the Allow header that status calls
    // for.
    if (head.method != "GET" && head.method != "HEAD") {
        RouteDecision refusal = Refusal(405, "Only GET requests are served here.");
        refusal.answer.headers.emplace_back("Allow", "GET, HEAD");
        return refusal;
    }
    const std::string length = TrimBlanks(head.Header("Content-Length"));
    // Only an absent length or the literal "0" passes; "00" is refused, as is any
    // Transfer-Encoding, so no body bytes are ever read.
    if ((!length.empty() && length != "0") || head.HasHeader("Transfer-Encoding")) {
        return Refusal(413, "Requests here carry no body.");
    }
    // With kMaxRequestHeaders at 64, a 65th header is enough for 431.
    if (head.headers.size() > kMaxRequestHeaders) {
        return Refusal(431, "The request has too many headers.");
    }
    if (head.headBytes > kMaxRequestHeadBytes) {
        return Refusal(431, "The request's headers are too large.");
    }
    return std::nullopt;
}

RouteDecision HomeOrPageRead(const RequestHead& head, int port, const std::string& formKey) {
    // Without a url parameter the proven caller gets the home page carrying this run's form key.
    if (!head.url) {
        return Html(200, RenderHomePage(formKey));
    }
    // An empty result admits the read; any other text is the reason shown on the 403 page.
    const std::string refusal = PageRequestRefusal(
        head.formKey, formKey, head.Header("Sec-Fetch-Site"), head.Header("Origin"), port);
    if (!refusal.empty()) {
        return Html(403, RenderErrorPage(403, refusal));
    }
    const std::string address = TrimBlanks(*head.url);
    if (head.HasHeader(kFetcherMarkHeader)) {
        // Reading our own result pages would hold a page reader per round; 508 Loop
        // Detected ends the chain at the first.
        return Html(508,
                    RenderResultPage(address, {}, "The service does not read its own result pages.",
                                     formKey));
    }
    // The read itself is left to the server; the address is only trimmed of blanks here.
    RouteDecision read;
    read.kind = RouteDecision::Kind::kReadPage;
    read.address = address;
    return read;
}

}  // namespace

// Names compare case-insensitively and the first match in received order wins; the wanted name is
// lower-cased again for each header.
std::string RequestHead::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (AsciiLower(key) == AsciiLower(std::string(name))) {
            return value;
        }
    }
    return {};
}

// Unlike Header, this tells a header present with an empty value from an absent one, which the
// Transfer-Encoding and fetcher checks rely on.
bool RequestHead::HasHeader(std::string_view name) const {
    for (const auto& header : headers) {
        if (AsciiLower(header.first) == AsciiLower(std::string(name))) {
            return true;
        }
    }
    return false;
}

const HeaderList& SecurityHeaders() {
    // Built once on first use and shared by reference. The policy allows inline styles and media
    // from anywhere, but no script, and forms post only to the service itself.
    static const HeaderList headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'; media-src *; form-action 'self'; "
         "frame-ancestors 'none'"},
    };
    return headers;
}

ServiceAnswer ErrorAnswer(int status, const std::string& message) {
    return {status, kHtmlType, RenderErrorPage(status, message), {}};
}

ServiceAnswer BusyAnswer(const std::string& address, const std::string& formKey) {
    // Retry-After asks the client to try again in 2 seconds, and the page still names the address
    // that was turned away.
    return {503,
            kHtmlType,
            RenderResultPage(address, {}, kBusyMessage, formKey),
            {{"Retry-After", "2"}}};
}

RouteDecision RouteRequest(const RequestHead& head, int port, const std::string& formKey,
                           bool proven) {
    // Head refusals come first, so even the open pages are never served to a foreign Host or to a
    // request with a body.
    if (auto refusal = HeadRefusal(head, port)) {
        return std::move(*refusal);
    }
    // localhost, not 127.0.0.1: links into the service's base address are never taken.
    const std::string own = "http://localhost:" + std::to_string(port);
    if (head.path == "/about") {
        // Open to every local process, so its form carries the key only for the user's own.
        return Html(200, RenderAboutPage(own + "/sample/", proven ? formKey : std::string()));
    }
    // The decision carries only its kind; the challenge stays in head for whoever makes the
    // answer.
    if (head.path == "/health") {
        RouteDecision health;
        health.kind = RouteDecision::Kind::kHealth;
        return health;
    }
    // The sample page is served with or without the trailing slash.
    if (head.path == "/sample/" || head.path == "/sample") {
        return Html(200, RenderSamplePage(own + kSampleMediaPath));
    }
    if (head.path == kSampleMediaPath) {
        RouteDecision clip;
        clip.kind = RouteDecision::Kind::kSampleClip;
        return clip;
    }
    // The open pages above fetch nothing; the rest is the user's own program's alone.
    if (!proven) {
        // Checked only after the open paths, so unproven callers reach nothing that reads or
        // fetches. Unknown paths also get 403 rather than 404, which reveals nothing about what
        // exists.
        return Refusal(403, kUnprovenRefusal);
    }
    if (head.path == "/") {
        return HomeOrPageRead(head, port, formKey);
    }
    return Refusal(404, "There is no page at this address.");
}

}  // namespace tamsel
