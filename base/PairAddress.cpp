/*
 * Packs a picture address and a sound address into one string and unpacks it again. PairAddress
 * keeps the picture address up to its own fragment, appends kPairSoundMark and percent-encodes
 * every byte of the sound address outside the unreserved set, so the result holds exactly one '#';
 * SplitPairAddress reverses that and accepts the pair only when both halves pass ParseUrl.
 */
#include "base/PairAddress.h"

#include <cstring>

#include "base/UrlParse.h"

namespace tamsel {

namespace {

bool Unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::string PairAddress(const std::string& video, const std::string& audio) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = video.substr(0, video.find('#')) + kPairSoundMark;
    for (const char c : audio) {
        if (Unreserved(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

bool SplitPairAddress(const std::string& address, std::string& video, std::string& audio) {
    const std::size_t mark = address.find(kPairSoundMark);
    // The mark must be the first '#': an address with an earlier fragment of its own was not
    // written by PairAddress.
    if (mark == std::string::npos || address.find('#') != mark) {
        return false;
    }
    std::string sound;
    for (std::size_t i = mark + std::strlen(kPairSoundMark); i < address.size(); ++i) {
        if (address[i] != '%') {
            sound += address[i];
            continue;
        }
        // A '%' needs two hex digits after it; a trailing "%4" or a "%zz" fails the whole split
        // rather than keeping a stray byte. "%2F" decodes to 2 * 16 + 15 = 47, '/'.
        const int high = i + 2 < address.size() ? HexValue(address[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(address[i + 2]) : -1;
        if (low < 0) {
            return false;
        }
        sound += static_cast<char>(high * 16 + low);
        i += 2;
    }
    const std::string picture = address.substr(0, mark);
    ParsedUrl parsed;
    // parsed is scratch: only each parse's success matters, which requires an http or https
    // address with a host and a valid port.
    if (!ParseUrl(picture, parsed) || !ParseUrl(sound, parsed)) {
        return false;
    }
    video = picture;
    audio = std::move(sound);
    return true;
}

}  // namespace tamsel
