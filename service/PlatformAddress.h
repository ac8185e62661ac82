#pragma once
// Addresses of video platforms that answer with the video only when asked the
// way their own players ask. Pages name such addresses in their player data as
// the platform publishes them; the service offers the form a plain GET can save.

#include <initializer_list>
#include <string>

#include "base/MediaKind.h"

namespace tamsel {

// `address` (absolute) in the form that answers with the media itself. A
// thePlatform release address ("link.theplatform.com/s/...") answers with a SMIL
// playlist unless its query asks for "format=redirect", which sends the client on
// to the media file; such an address gets that parameter when it has no format
// of its own. Every other address is returned as it is.
std::string PlayableAddress(const std::string& address);

// True when `host` (lower case) is one of `domains` or a name under one.
bool HostIsOrUnder(const std::string& host, std::initializer_list<const char*> domains);

// The kind of media a platform address without a telling extension answers with;
// kUnknown when it is no platform form known here. A Kaltura playManifest address
// names its answer's form in its path: "/format/url/" and "/format/download/"
// send the file, "/format/applehttp/" an HLS playlist, "/format/mpegdash/" DASH.
MediaKind PlatformMediaKind(const std::string& address);

// True for an address of a video site's watch or share page (youtube.com,
// youtu.be, vimeo.com, dailymotion.com and the like): a page, never the file.
bool IsVideoSitePage(const std::string& address);

}  // namespace tamsel
