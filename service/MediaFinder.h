#pragma once
// Finds the addresses a web page names for its video, with the evidence for each.

#include <string>
#include <vector>

#include "service/MediaCandidate.h"

namespace tamsel {

inline constexpr std::size_t kMaxCandidates = 256;  // per page; more are not collected
// Elements, attributes and comments read per page; a page is read up to there. The
// parsed tree costs a few hundred bytes a node, so this bounds a page's memory
// (a page of nothing but links would otherwise cost 25 times its size).
inline constexpr std::size_t kMaxPageNodes = 50000;

// Every video file or stream the page names, once each, in page order: video and
// source elements (video and amp-video; src, lazy data-src and data-*src), microdata
// contentURL, hidden form fields, Open Graph and Twitter player tags
// with their declared types, JSON-LD VideoObjects, inline JSON and JavaScript
// player set-ups, data-* attributes, embed/object flash variables and links to
// media files. Images, audio, player pages, placeholders and the page's own
// address are left out. Relative addresses resolve against the page's
// <base href>, else `pageUrl`. Any input is safe, empty and junk too. Addresses
// only a VideoObject names come back unconfirmed (kind kUnknown): a probe decides.
// `videoPages`, when given, gets how many declared videos were pages (players,
// watch pages on video sites) rather than files.
std::vector<MediaCandidate> CollectMediaCandidates(const std::string& html,
                                                   const std::string& pageUrl,
                                                   std::size_t* videoPages = nullptr);

// The addresses of CollectMediaCandidates, in the same order.
std::vector<std::string> FindMediaAddresses(const std::string& html, const std::string& pageUrl);

}  // namespace tamsel
