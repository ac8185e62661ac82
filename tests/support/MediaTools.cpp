/*
 * Helps media tests in four ways: it finds and runs ffmpeg-style tools as child processes and
 * reads stream extents from ffprobe's CSV. It builds and scans ISO media boxes, and it rewrites a
 * DASH manifest from SegmentList to SegmentBase using the sidx box found in each file. It also
 * edits MPEG-TS packets in place. RunProgram always puts the quieting flags before the caller's
 * arguments.
 */
#include "tests/support/MediaTools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "tests/support/TestFiles.h"

namespace testsupport {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::string* output) {
    std::vector<std::string> all = {program, "-v", "error", "-hide_banner"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    // In the child, both stdout and stderr go into the pipe; exit status 127 reports that execv
    // failed.
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        // Reading to end of file before waitpid keeps a child with much output from blocking on a
        // full pipe.
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output != nullptr) {
        *output = std::move(text);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ProbeExtents(const std::string& ffprobe, const std::string& file, StreamExtent& video,
                  StreamExtent& audio) {
    video = audio = {};
    std::string streams;
    if (!RunProgram(ffprobe, {"-show_entries", "stream=codec_type", "-of", "csv=p=0", file},
                    &streams)) {
        return false;
    }
    std::stringstream kinds(streams);
    std::string kind;
    while (std::getline(kinds, kind)) {
        video.streams += kind == "video" ? 1 : 0;
        audio.streams += kind == "audio" ? 1 : 0;
    }
    for (StreamExtent* extent : {&video, &audio}) {
        if (extent->streams == 0) {
            continue;
        }
        std::string packets;
        if (!RunProgram(ffprobe,
                        {"-select_streams", extent == &video ? "v:0" : "a:0", "-show_entries",
                         "packet=pts_time,duration_time", "-of", "csv=p=0", file},
                        &packets)) {
            return false;
        }
        // Starts at the largest double so the first packet's time replaces it; with no usable
        // packet it stays there while end stays 0.
        extent->start = std::numeric_limits<double>::max();
        std::stringstream lines(packets);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t comma = line.find(',');
            // Packets without a time ("N/A") are skipped. A line "1.5,0.04" makes start at most
            // 1.5 and end at least 1.54.
            if (comma == std::string::npos || line.compare(0, comma, "N/A") == 0) {
                continue;
            }
            const double pts = std::strtod(line.c_str(), nullptr);
            const double duration = std::strtod(line.c_str() + comma + 1, nullptr);
            extent->start = std::min(extent->start, pts);
            extent->end = std::max(extent->end, pts + duration);
        }
    }
    return true;
}

namespace {

// Writes the low `width` bytes of `value`, most significant first: 0x1234 at width 4 gives 00 00
// 12 34.
std::string BigEndian(std::uint64_t value, int width) {
    std::string out(static_cast<std::size_t>(width), '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    }
    return out;
}

}  // namespace

std::string IsoBox(const char* type, const std::string& payload) {
    // The 4-byte size counts the 8-byte header too, so an empty payload makes an 8-byte box.
    return BigEndian(8 + payload.size(), 4) + type + payload;
}

std::string SidxBox(int version, std::uint64_t firstOffset,
                    const std::vector<std::uint32_t>& references) {
    const int width = version == 0 ? 4 : 8;
    // Full-box header with the version in its top byte, then reference id 1, timescale 1000,
    // earliest time 0, the first offset, 16 reserved bits and the reference count. Times and
    // offsets take 4 bytes in version 0 and 8 in version 1.
    std::string body = BigEndian(static_cast<std::uint64_t>(version) << 24, 4) + BigEndian(1, 4) +
                       BigEndian(1000, 4) + BigEndian(0, width) + BigEndian(firstOffset, width) +
                       BigEndian(0, 2) + BigEndian(references.size(), 2);
    for (const std::uint32_t reference : references) {
        // Each entry holds the given size word, a duration of 1000 ticks, and a word with the
        // starts-with-SAP bit and SAP type 1.
        body += BigEndian(reference, 4) + BigEndian(1000, 4) + BigEndian(0x90000000u, 4);
    }
    return IsoBox("sidx", body);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> TopBoxes(const std::string& bytes,
                                                              const char* type) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
    std::uint64_t at = 0;
    // Only a whole 8-byte header must fit, so a box whose size runs past the end is still listed
    // with its full range.
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) {
            size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        if (size < 8) {
            break;  // a 64-bit or open-ended box: not in the files tests make
        }
        if (bytes.compare(at + 4, 4, type) == 0) {
            found.emplace_back(at, at + size - 1);
        }
        at += size;
    }
    return found;
}

bool FindTopBox(const std::string& bytes, const char* type, std::uint64_t& first,
                std::uint64_t& last) {
    const auto found = TopBoxes(bytes, type);
    if (found.empty()) {
        return false;
    }
    first = found[0].first;
    last = found[0].second;
    return true;
}

std::string WithSegmentBase(std::string mpd, const std::string& folder) {
    // Each pass replaces the first remaining SegmentList, so the loop ends when none is left, or
    // returns "" on a malformed one.
    for (std::size_t at; (at = mpd.find("<SegmentList")) != std::string::npos;) {
        const std::size_t end = mpd.find("</SegmentList>", at);
        // The file name is taken from the nearest BaseURL before the list, up to the next tag; 9
        // is the length of "<BaseURL>".
        const std::size_t base = mpd.rfind("<BaseURL>", at);
        if (end == std::string::npos || base == std::string::npos) {
            return {};
        }
        const std::size_t nameAt = base + 9;
        const std::string name = mpd.substr(nameAt, mpd.find('<', nameAt) - nameAt);
        std::uint64_t first = 0, last = 0;
        if (!FindTopBox(ReadFile(folder + "/" + name), "sidx", first, last)) {
            return {};
        }
        // 14 is the length of "</SegmentList>". With a sidx at bytes 800 to 867, this writes
        // indexRange="800-867" and Initialization range="0-799".
        mpd.replace(at, end + 14 - at,
                    "<SegmentBase indexRange=\"" + std::to_string(first) + "-" +
                        std::to_string(last) + "\"><Initialization range=\"0-" +
                        std::to_string(first - 1) + "\"/></SegmentBase>");
    }
    return mpd;
}

bool BlankTsPictureStart(std::string& ts, int nth) {
    constexpr std::size_t kPacket = 188;
    // Only whole 188-byte packets are checked; a trailing partial one is ignored.
    for (std::size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(ts[at + i]); };
        const bool unitStart = (byte(1) & 0x40) != 0;
        std::size_t payload = 4;
        // When an adaptation field is present, its length byte sits at offset 4 and the payload
        // follows it.
        if ((byte(3) & 0x20) != 0) {
            payload += 1 + byte(4);  // the adaptation field
        }
        // A PES packet of a video stream (stream id E0 to EF) begins here.
        if (byte(0) != 0x47 || !unitStart || payload + 9 > kPacket || byte(payload) != 0 ||
            byte(payload + 1) != 0 || byte(payload + 2) != 1 ||
            (byte(payload + 3) & 0xF0) != 0xE0) {
            continue;
        }
        // Counts down over matching packets. An `nth` of 1 stops at the first match, and so does 0
        // or less.
        if (--nth > 0) {
            continue;
        }
        // Elementary data begins after the 9-byte PES header plus the header-data length held in
        // its byte 8.
        const std::size_t data = payload + 9 + byte(payload + 8);
        static const char kDelimiter[] = {0, 0, 0, 1, 9};
        if (data + 6 > kPacket || ts.compare(at + data, 5, kDelimiter, 5) != 0) {
            return false;
        }
        // Six bytes are zeroed: the five delimiter bytes and the byte that follows them.
        ts.replace(at + data, 6, 6, '\0');
        return true;
    }
    return false;
}

}  // namespace testsupport
