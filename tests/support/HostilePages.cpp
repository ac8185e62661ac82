/*
 * Builds pages meant to cost a reader memory: a long run of distinct media links, that text
 * deflated by zlib into a gzip stream, and a hand-built HTTP answer wrapping the stream with a
 * matching Content-Length.
 */
#include "tests/support/HostilePages.h"

#include <zlib.h>

namespace testsupport {

std::string PageOfMediaLinks(std::size_t bytes) {
    std::string html = "<html><head><title>Links</title></head><body>\n";
    // The loop stops only once the page passes `bytes`, so it overshoots by up to one link plus
    // the closing tags.
    for (unsigned n = 0; html.size() < bytes; ++n) {
        html +=
            "<a href=\"/media/" + std::to_string(n) + ".mp4\">clip " + std::to_string(n) + "</a>\n";
    }
    return html + "</body></html>\n";
}

std::string Gzip(const std::string& data) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    // deflateBound is the most Z_FINISH can produce for this input, so a single deflate call fits
    // in this buffer.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

std::string GzipPageAnswer(const std::string& html) {
    const std::string body = Gzip(html);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace testsupport
