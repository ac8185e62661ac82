#include "service/PlatformAddress.h"

#include <algorithm>

#include "base/AsciiText.h"
#include "base/UrlParse.h"

namespace tamsel {

namespace {

bool IsThePlatformRelease(const ParsedUrl& url) {
    const std::string host = AsciiLower(url.host);
    return host == "link.theplatform.com" && url.object.rfind("/s/", 0) == 0;
}

// True when the query of `object` has a parameter named `name` (case-insensitive).
bool HasQueryParameter(const std::string& object, const std::string& name) {
    const std::size_t query = object.find('?');
    if (query == std::string::npos) {
        return false;
    }
    const std::string lower = AsciiLower(object.substr(query + 1));
    std::size_t start = 0;
    while (start <= lower.size()) {
        const std::size_t end = std::min(lower.find('&', start), lower.size());
        const std::string pair = lower.substr(start, end - start);
        if (pair.substr(0, pair.find('=')) == name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string PlayableAddress(const std::string& address) {
    // Most addresses are no platform's: skip the parse for them.
    if (AsciiLower(address.substr(0, 64)).find("theplatform.com") == std::string::npos) {
        return address;
    }
    ParsedUrl url;
    if (!ParseUrl(address, url) || !IsThePlatformRelease(url) ||
        HasQueryParameter(url.object, "format")) {
        return address;
    }
    const std::size_t hash = address.find('#');
    const std::string head = address.substr(0, hash);
    const std::string tail = hash == std::string::npos ? "" : address.substr(hash);
    std::string joined = head;
    if (joined.find('?') == std::string::npos) {
        joined += '?';
    } else if (joined.back() != '?' && joined.back() != '&') {
        joined += '&';
    }
    return joined + "format=redirect" + tail;
}

}  // namespace tamsel
