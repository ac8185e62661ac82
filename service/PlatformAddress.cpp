/*
 * Recognises video-platform addresses by host and path, and rewrites some into a form a plain GET
 * can save. PlayableAddress screens an address cheaply, parses it, and appends a redirect format
 * parameter to a link.theplatform.com release address that has no format of its own.
 * PlatformMediaKind reads the format segment of a playManifest path. IsVideoSitePage matches
 * watch-page hosts through HostIsOrUnder. Each function parses on its own with ParseUrl and lowers
 * hosts and paths before comparing them.
 */
#include "service/PlatformAddress.h"

#include <algorithm>

#include "base/AsciiText.h"
#include "base/UrlParse.h"

namespace tamsel {

namespace {

// Only release addresses on that exact host whose path begins with "/s/" qualify; other
// theplatform.com hosts are left as they are.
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
    // Walks the '&'-separated pairs and compares the part before '=' with `name`, so
    // "a=1&Format=x" matches "format". Only the query is lowered, so `name` must be given in lower
    // case. A trailing '&' yields one empty pair before start passes the end and the loop stops.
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

bool HostIsOrUnder(const std::string& host, std::initializer_list<const char*> domains) {
    return std::any_of(domains.begin(), domains.end(), [&](const char* domain) {
        const std::string d(domain);
        // The dot check lets "a.site.test" fall under "site.test" while "badsite.test" does not,
        // although both end with the same characters.
        return host == d ||
               (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                host[host.size() - d.size() - 1] == '.');
    });
}

MediaKind PlatformMediaKind(const std::string& address) {
    ParsedUrl url;
    if (!ParseUrl(address, url)) {
        return MediaKind::kUnknown;
    }
    // The query and fragment are cut off first, so a "/format/..." inside the query cannot decide
    // the kind.
    const std::string path = AsciiLower(url.object.substr(0, url.object.find_first_of("?#")));
    if (path.find("/playmanifest/") == std::string::npos) {
        return MediaKind::kUnknown;
    }
    if (path.find("/format/url/") != std::string::npos ||
        path.find("/format/download/") != std::string::npos) {
        return MediaKind::kProgressive;
    }
    if (path.find("/format/applehttp/") != std::string::npos) {
        return MediaKind::kHls;
    }
    if (path.find("/format/mpegdash/") != std::string::npos) {
        return MediaKind::kDash;
    }
    return MediaKind::kUnknown;
}

bool IsVideoSitePage(const std::string& address) {
    ParsedUrl url;
    if (!ParseUrl(address, url)) {
        return false;
    }
    const std::string host = AsciiLower(url.host);
    // This host lies under vimeo.com, so it is settled here before the list below would call every
    // address on it a page.
    if (host == "player.vimeo.com") {
        // Vimeo's "external" and "progressive_redirect" addresses are files.
        return url.object.rfind("/video/", 0) == 0;
    }
    return HostIsOrUnder(
        host, {"youtube.com", "youtu.be", "youtube-nocookie.com", "vimeo.com", "dailymotion.com",
               "dai.ly", "facebook.com", "fb.watch", "twitter.com", "x.com", "instagram.com",
               "tiktok.com", "twitch.tv"});
}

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
    // The parameter goes before any fragment: "...?mbr=true#t" becomes
    // "...?mbr=true&format=redirect#t", and an address with no query gets "?format=redirect".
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
