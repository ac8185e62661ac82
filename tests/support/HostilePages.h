#pragma once
// Pages a hostile site serves to make its reader spend memory.

#include <cstddef>
#include <string>

namespace testsupport {

// `bytes` (about) of HTML that is nothing but links to distinct media files.
std::string PageOfMediaLinks(std::size_t bytes);

// `data` as a gzip stream, for a body sent with "Content-Encoding: gzip".
std::string Gzip(const std::string& data);

// A whole HTTP answer (head and body) carrying `html` gzip-compressed, for
// RawTcpServer::Reply: no HTTP library in between decides about the encoding.
std::string GzipPageAnswer(const std::string& html);

}  // namespace testsupport
