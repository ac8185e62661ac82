// Throughput of an HLS stream against the same bytes as one progressive file, both from
// one loopback server and both through the media fetcher as the program drives it (goal:
// the stream at least 0.8 times the file's speed).
//
//   stream_vs_file [MiB] [segment KiB] [rounds]      (default 1024, 2048, 5)
//
// The default segments are 2 MiB, two seconds of an 8.4 Mbit/s video (a high-quality
// 1080p rendition): 512 segments for 1 GiB. Sizes are not stated in the playlist, as is
// usual, so the segments' places in the file come from their answers' Content-Length.
// The server keeps connections open between requests, as media servers do, and serves
// file and segments with the same code; it names no version of the file, so the file
// comes over one connection rather than in pieces. Each round
// fetches both ways, alternating which goes first; every file is compared with the
// source. The machine's load average is printed before and after, and the processor time
// of each download (server included, as it runs in this process), which says more than
// the speed on a busy machine.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/CurlGlobal.h"
#include "bench/BenchFiles.h"
#include "bench/MachineLoad.h"
#include "bench/Median.h"
#include "bench/TerminalSink.h"
#include "download/FetchCodes.h"
#include "download/MediaFetcher.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

// Serves bytes [offset, offset + length) of the open file `fd`, read as they go. The
// file and the segments are served by this same code.
void ServeSlice(httplib::Response& response, int fd, std::uint64_t offset, std::uint64_t length) {
    auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
    response.set_content_provider(
        length, "video/mp2t",
        [fd, buffer, offset](std::size_t at, std::size_t left, httplib::DataSink& sink) {
            const std::size_t n = std::min(left, buffer->size());
            const ssize_t got = ::pread(fd, buffer->data(), n, static_cast<off_t>(offset + at));
            return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
        });
}

struct Run {
    double seconds = -1;  // negative when the download failed or its file differs
    double cpuSeconds = 0;
};

Run Fetch(const std::string& url, const std::string& folder, const std::string& source,
          const std::string& name) {
    // Dirty pages of earlier files would be written back during this run, by a kernel
    // thread competing for the processors: whoever came second would pay for it.
    ::sync();
    Run run;
    TerminalSink terminal;
    MediaFetcher fetcher;
    fetcher.SetView(&terminal);
    fetcher.SetTask(folder, url, name, 1, 0);
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto began = std::chrono::steady_clock::now();
    fetcher.Start();
    const int code = terminal.Wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    fetcher.Join();
    run.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    const std::string path = folder + "/" + fetcher.FileName();
    if (code == FETCH_DONE && SameFiles(source, path)) {
        run.seconds = took.count();
    } else {
        std::fprintf(stderr, "%s: report %d, %s\n", url.c_str(), code,
                     fetcher.FailureText().c_str());
    }
    std::remove(path.c_str());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    EnsureCurlGlobalInit();
    const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
    const long segmentKib = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2048;
    const int rounds = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 5;
    if (mib <= 0 || segmentKib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [MiB] [segment KiB] [rounds]\n", argv[0]);
        return 2;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(mib) * 1024 * 1024;
    const std::uint64_t segment = static_cast<std::uint64_t>(segmentKib) * 1024;
    const std::uint64_t segments = (size + segment - 1) / segment;

    testsupport::TempDir folder;
    const std::string source = folder.File("source.ts");
    if (!WriteSourceFile(source, mib)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (std::uint64_t i = 0; i < segments; ++i) {
        playlist += "#EXTINF:2.000,\nseg/" + std::to_string(i) + ".ts\n";
    }
    playlist += "#EXT-X-ENDLIST\n";

    testsupport::TestHttpServer server;
    const int sourceFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (sourceFd < 0) {
        std::fprintf(stderr, "cannot open %s\n", source.c_str());
        return 1;
    }
    server.Get("/video.ts", [&](const httplib::Request&, httplib::Response& response) {
        ServeSlice(response, sourceFd, 0, size);
    });
    server.ServeBytes("/index.m3u8", playlist, "application/vnd.apple.mpegurl");
    server.Get(R"(/seg/(\d+)\.ts)", [&](const httplib::Request& request,
                                        httplib::Response& response) {
        const std::uint64_t index = std::stoull(request.matches[1].str());
        if (index >= segments) {
            response.status = 404;
            return;
        }
        ServeSlice(response, sourceFd, index * segment, std::min(segment, size - index * segment));
    });
    // Connections kept open between requests, as media servers and CDNs keep them.
    server.Raw().set_keep_alive_max_count(1000);
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }

    std::printf("%ld MiB: one file, or %llu segments of %ld KiB; load average %s\n", mib,
                static_cast<unsigned long long>(segments), segmentKib, LoadAverage().c_str());
    std::vector<double> fileSpeeds, streamSpeeds, fileCpu, streamCpu;
    const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
    for (int round = 1; round <= rounds; ++round) {
        Run file, stream;
        const auto fetchFile = [&] {
            file = Fetch(server.Url("/video.ts"), folder.Path(), source, "file.ts");
        };
        const auto fetchStream = [&] {
            stream = Fetch(server.Url("/index.m3u8"), folder.Path(), source, "stream.ts");
        };
        if (round % 2 == 1) {
            fetchFile();
            fetchStream();
        } else {
            fetchStream();
            fetchFile();
        }
        if (file.seconds < 0 || stream.seconds < 0) {
            return 1;
        }
        fileSpeeds.push_back(mb / file.seconds);
        streamSpeeds.push_back(mb / stream.seconds);
        fileCpu.push_back(file.cpuSeconds);
        streamCpu.push_back(stream.cpuSeconds);
        std::printf("round %d: file %.1f MiB/s (%.2f s CPU), stream %.1f MiB/s (%.2f s CPU)\n",
                    round, fileSpeeds.back(), file.cpuSeconds, streamSpeeds.back(),
                    stream.cpuSeconds);
        std::fflush(stdout);
    }
    const double ratio = Median(streamSpeeds) / Median(fileSpeeds);
    std::printf(
        "median file %.1f MiB/s (%.2f s CPU), median stream %.1f MiB/s (%.2f s CPU); "
        "load average %s\n",
        Median(fileSpeeds), Median(fileCpu), Median(streamSpeeds), Median(streamCpu),
        LoadAverage().c_str());
    std::printf("ratio %.3f (goal >= 0.8)\n", ratio);
    return ratio >= 0.8 ? 0 : 1;
}
