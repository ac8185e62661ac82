#pragma once
// Addresses of video platforms that answer with the video only when asked the
// way their own players ask. Pages name such addresses in their player data as
// the platform publishes them; the service offers the form a plain GET can save.

#include <string>

namespace tamsel {

// `address` (absolute) in the form that answers with the media itself. A
// thePlatform release address ("link.theplatform.com/s/...") answers with a SMIL
// playlist unless its query asks for "format=redirect", which sends the client on
// to the media file; such an address gets that parameter when it has no format
// of its own. Every other address is returned as it is.
std::string PlayableAddress(const std::string& address);

}  // namespace tamsel
