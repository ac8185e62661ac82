// A stream whose sound comes apart from its picture, against the same bytes as one
// progressive file, both from one loopback server through the media fetcher (goal: the
// pair's download at least 0.8 times the file's speed); then the merge alone against
// `cp` of both inputs (goal: within 2 times), and the process's peak resident memory
// (goal: under 100 MB, the loopback server included).
//
//   pair_vs_file [MiB] [rounds] [--merge-only]     (default 1024, 3)
//
// Each round also stops four merges, at a fifth, two, three and four fifths of their
// output, and gives the time from the stop flag to the merge's return (goal: 50 ms)
// and to its merged file removed. --merge-only measures the merge, cp and the stops
// and fetches nothing.
//
// The media is real, made by the ffmpeg program: a ten-second H.264 clip looped without
// re-encoding to 90 % of the size, AC-3 sound at 640 kbit/s for the same time (the
// other 10 %), both cut into 2-second MPEG-TS segments behind an HLS master playlist.
// The progressive file is every segment's bytes in one. The pair's time is given with
// and without its merge (until the fetcher's count reached every byte); the merge is
// also measured apart on the same inputs. Says so and stops when ffmpeg is missing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/CurlGlobal.h"
#include "bench/MachineLoad.h"
#include "bench/Median.h"
#include "bench/TerminalSink.h"
#include "bench/ToolProcess.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/MediaFetcher.h"
#include "download/StreamMerge.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
namespace fs = std::filesystem;

namespace {

bool Ffmpeg(const std::string& ffmpeg, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ffmpeg, "-v", "error", "-y"});
    const pid_t pid = StartProgram(arguments);
    return pid > 0 && WaitForProgram(pid) == 0;
}

// Every file of the folder `root`, served by its path, read as it goes.
void ServeFolder(testsupport::TestHttpServer& server, const std::string& root) {
    server.Get(R"(/([a-z0-9_/]+\.[a-z0-9]+))", [root](const httplib::Request& request,
                                                      httplib::Response& response) {
        const std::string path = root + "/" + request.matches[1].str();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || request.matches[1].str().find("..") != std::string::npos) {
            response.status = 404;
            return;
        }
        const auto length = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
        auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
        response.set_content_provider(
            length, "application/octet-stream",
            [fd, buffer](std::size_t at, std::size_t left, httplib::DataSink& sink) {
                const std::size_t n = std::min(left, buffer->size());
                const ssize_t got = ::pread(fd, buffer->data(), n, static_cast<off_t>(at));
                return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
            },
            [fd](bool) { ::close(fd); });
    });
}

struct Fetched {
    double seconds = -1;
    double downloadSeconds = -1;  // until every byte had arrived, before any merge
    std::string path;
};

Fetched Fetch(const std::string& url, const std::string& folder, const std::string& name,
              std::uint64_t total) {
    ::sync();
    TerminalSink terminal;
    MediaFetcher fetcher;
    fetcher.SetView(&terminal);
    fetcher.SetTask(folder, url, name, 1, 0);
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> ended{false};
    std::chrono::duration<double> arrived{-1};
    fetcher.Start();
    // The count reaches the total when the last byte is written, before the merge.
    std::thread watch([&] {
        while (!ended.load() && fetcher.ReceivedUnlocked() < total) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        arrived = std::chrono::steady_clock::now() - began;
    });
    const int code = terminal.Wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    ended.store(true);
    watch.join();
    fetcher.Join();
    Fetched out;
    out.path = folder + "/" + fetcher.FileName();
    if (code == FETCH_DONE) {
        out.seconds = took.count();
        out.downloadSeconds = std::min(arrived.count(), took.count());
    } else {
        std::fprintf(stderr, "%s: report %d, %s\n", url.c_str(), code,
                     fetcher.FailureText().c_str());
    }
    return out;
}

// The segments of a playlist's folder joined into one file, in order.
bool Join(const std::string& folder, const std::string& to, std::uint64_t& bytes) {
    std::vector<fs::path> segments;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".ts") {
            segments.push_back(entry.path());
        }
    }
    std::sort(segments.begin(), segments.end(), [](const fs::path& a, const fs::path& b) {
        return std::stol(a.stem().string()) < std::stol(b.stem().string());
    });
    FILE* out = std::fopen(to.c_str(), "ab");
    if (out == nullptr) {
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (const fs::path& segment : segments) {
        FILE* in = std::fopen(segment.c_str(), "rb");
        if (in == nullptr) {
            std::fclose(out);
            return false;
        }
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
            std::fwrite(buffer.data(), 1, n, out);
            bytes += n;
        }
        std::fclose(in);
    }
    return std::fclose(out) == 0;
}

// One merge of the inputs into `merged`, stopped by its flag once the merged file holds
// `fraction` of what the inputs hold; the milliseconds from the flag to the merge's
// return, and in `removed` to the merged file gone as the fetcher removes it. Negative
// when the merge ended before the flag or did not stop.
double StopMidMerge(const MergeInput& video, const MergeInput& audio, const std::string& merged,
                    std::uint64_t total, double fraction, double& removed) {
    using Clock = std::chrono::steady_clock;
    std::atomic<int> stop{0};
    std::atomic<bool> returned{false};
    Clock::time_point flagged{};
    StreamMerge merger(stop);
    FetchOutputFile output;
    if (merger.Open(video, audio) != 0 || !output.Create(merged)) {
        return -1;
    }
    const auto threshold = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
    std::thread watch([&] {
        struct stat status {};
        while (!returned.load() && (::stat(merged.c_str(), &status) != 0 ||
                                    static_cast<std::uint64_t>(status.st_size) < threshold)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        flagged = Clock::now();
        stop.store(1);
    });
    const int code = merger.Write(output);
    const Clock::time_point ended = Clock::now();
    returned.store(true);
    watch.join();
    output.Close();
    RemoveOwnFile(merged, output.Identity());
    removed = std::chrono::duration<double, std::milli>(Clock::now() - flagged).count();
    if (code != FETCH_STOPPED || ended < flagged) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(ended - flagged).count();
}

double Seconds(const std::function<bool()>& work) {
    ::sync();
    const auto began = std::chrono::steady_clock::now();
    if (!work()) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
    EnsureCurlGlobalInit();
    const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
    const bool mergeOnly = argc > 3 && std::string(argv[3]) == "--merge-only";
    if (mib <= 0 || rounds <= 0 || (argc > 3 && !mergeOnly)) {
        std::fprintf(stderr, "usage: %s [MiB] [rounds] [--merge-only]\n", argv[0]);
        return 2;
    }
    const std::string ffmpeg = FindProgram("ffmpeg");
    const std::string cp = FindProgram("cp");
    if (ffmpeg.empty() || cp.empty()) {
        std::printf("ffmpeg or cp is not installed: nothing to measure\n");
        return 0;
    }
    testsupport::TempDir folder;
    const std::string media = folder.File("media");
    fs::create_directories(media + "/v");
    fs::create_directories(media + "/a");
    // AC-3 at 640 kbit/s makes a tenth of the bytes; the picture the rest over that time.
    const double seconds = static_cast<double>(mib) * 0.1 * 1024 * 1024 * 8 / 640000;
    const long videoKbit =
        static_cast<long>(static_cast<double>(mib) * 0.9 * 1024 * 1024 * 8 / seconds / 1000);
    const std::string duration = std::to_string(seconds);
    std::printf("making %.0f s of media (video %ld kbit/s, sound 640 kbit/s)...\n", seconds,
                videoKbit);
    std::fflush(stdout);
    const std::string rate = std::to_string(videoKbit) + "k";
    if (!Ffmpeg(ffmpeg, {"-f",
                         "lavfi",
                         "-i",
                         "testsrc2=size=1280x720:rate=25:duration=10",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "ultrafast",
                         "-g",
                         "50",
                         "-b:v",
                         rate,
                         "-minrate",
                         rate,
                         "-maxrate",
                         rate,
                         "-bufsize",
                         rate,
                         "-x264-params",
                         "nal-hrd=cbr",
                         folder.File("clip.mp4")}) ||
        !Ffmpeg(ffmpeg, {"-stream_loop", "-1", "-i", folder.File("clip.mp4"), "-t", duration, "-c",
                         "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                         "-hls_segment_filename", media + "/v/%d.ts", media + "/v/index.m3u8"}) ||
        !Ffmpeg(ffmpeg, {"-f", "lavfi", "-i", "sine=duration=" + duration, "-c:a", "ac3", "-b:a",
                         "640k", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                         "-hls_segment_filename", media + "/a/%d.ts", media + "/a/index.m3u8"})) {
        std::fprintf(stderr, "ffmpeg could not make the media\n");
        return 1;
    }
    if (!testsupport::WriteFile(
            media + "/master.m3u8",
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",DEFAULT=YES,"
            "URI=\"a/index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=" +
                std::to_string(videoKbit * 1000) + ",RESOLUTION=1280x720,AUDIO=\"a\"\n" +
                "v/index.m3u8\n")) {
        return 1;
    }
    // The same bytes as one file, and the pair's inputs as the fetcher leaves them.
    std::uint64_t videoBytes = 0, audioBytes = 0;
    const std::string videoInput = folder.File("video.ts");
    const std::string audioInput = folder.File("audio.ts");
    if (!Join(media + "/v", videoInput, videoBytes) ||
        !Join(media + "/a", audioInput, audioBytes) ||
        ::system(
            ("cat '" + videoInput + "' '" + audioInput + "' > '" + media + "/file.ts'").c_str()) !=
            0) {
        std::fprintf(stderr, "cannot join the segments\n");
        return 1;
    }
    const std::uint64_t total = videoBytes + audioBytes;
    const double mb = static_cast<double>(total) / (1024.0 * 1024.0);

    testsupport::TestHttpServer server;
    ServeFolder(server, media);
    server.Raw().set_keep_alive_max_count(1000);
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    const std::string downloads = folder.File("downloads");
    fs::create_directories(downloads);
    std::printf("%.0f MiB: video %.0f MiB, sound %.0f MiB; load average %s\n", mb,
                static_cast<double>(videoBytes) / 1048576.0,
                static_cast<double>(audioBytes) / 1048576.0, LoadAverage().c_str());

    struct stat v {
    }, a{};
    ::stat(videoInput.c_str(), &v);
    ::stat(audioInput.c_str(), &a);
    const MergeInput videoTrack{videoInput, {v.st_dev, v.st_ino}};
    const MergeInput audioTrack{audioInput, {a.st_dev, a.st_ino}};
    std::vector<double> fileSpeeds, pairSpeeds, pairDownloadSpeeds, merges, copies, stops, removals;
    for (int round = 1; round <= rounds; ++round) {
        // The merge alone, and cp of both inputs, on the same files.
        const std::string merged = downloads + "/merged.mp4";
        const double merge = Seconds([&] {
            std::atomic<int> stop{0};
            StreamMerge merger(stop);
            FetchOutputFile output;
            return merger.Open(videoTrack, audioTrack) == 0 && output.Create(merged) &&
                   merger.Write(output) == FETCH_DONE;
        });
        fs::remove(merged);
        const double copy = Seconds([&] {
            const pid_t pid = StartProgram({cp, videoInput, audioInput, downloads + "/"});
            return pid > 0 && WaitForProgram(pid) == 0;
        });
        fs::remove(downloads + "/video.ts");
        fs::remove(downloads + "/audio.ts");
        // A Stop at a fifth, two fifths, ... of the merge.
        for (int fifth = 1; fifth <= 4; ++fifth) {
            double removed = -1;
            const double stopped =
                StopMidMerge(videoTrack, audioTrack, merged, total, fifth / 5.0, removed);
            if (stopped < 0) {
                std::fprintf(stderr, "the merge did not stop at %d/5\n", fifth);
                return 1;
            }
            stops.push_back(stopped);
            removals.push_back(removed);
        }
        std::printf("round %d: merge %.2f s, cp %.2f s, stop %.1f ms (last of the round)\n", round,
                    merge, copy, stops.back());
        std::fflush(stdout);
        if (mergeOnly) {
            merges.push_back(merge);
            copies.push_back(copy);
            continue;
        }

        Fetched file, pair;
        const auto fetchFile = [&] {
            file = Fetch(server.Url("/file.ts"), downloads, "file.ts", total);
        };
        const auto fetchPair = [&] {
            pair = Fetch(server.Url("/master.m3u8"), downloads, "pair", total);
        };
        if (round % 2 == 1) {
            fetchFile();
            fetchPair();
        } else {
            fetchPair();
            fetchFile();
        }
        fs::remove(file.path);
        fs::remove(pair.path);
        if (file.seconds < 0 || pair.seconds < 0 || merge < 0 || copy < 0) {
            return 1;
        }
        fileSpeeds.push_back(mb / file.seconds);
        pairSpeeds.push_back(mb / pair.seconds);
        pairDownloadSpeeds.push_back(mb / pair.downloadSeconds);
        merges.push_back(merge);
        copies.push_back(copy);
        std::printf(
            "round %d: file %.1f MiB/s, pair %.1f MiB/s with the merge, %.1f MiB/s without; "
            "merge %.2f s, cp %.2f s\n",
            round, fileSpeeds.back(), pairSpeeds.back(), pairDownloadSpeeds.back(), merge, copy);
        std::fflush(stdout);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double mergeRatio = Median(merges) / Median(copies);
    const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double worstStop = *std::max_element(stops.begin(), stops.end());
    std::printf(
        "merge stopped: %.1f ms median, %.1f ms worst of %zu (goal <= 50); merged file "
        "gone after %.1f ms median, %.1f ms worst\n",
        Median(stops), worstStop, stops.size(), Median(removals),
        *std::max_element(removals.begin(), removals.end()));
    if (mergeOnly) {
        std::printf("load average %s\n", LoadAverage().c_str());
        std::printf("merge / cp %.3f (goal <= 2)\n", mergeRatio);
        std::printf("peak resident memory %.1f MB (goal < 100)\n", peakMb);
        return mergeRatio <= 2 && worstStop <= 50 && peakMb < 100 ? 0 : 1;
    }
    const double download = Median(pairDownloadSpeeds) / Median(fileSpeeds);
    const double withMerge = Median(pairSpeeds) / Median(fileSpeeds);
    std::printf("load average %s\n", LoadAverage().c_str());
    std::printf("pair download / file %.3f (goal >= 0.8), with the merge %.3f\n", download,
                withMerge);
    std::printf("merge / cp %.3f (goal <= 2)\n", mergeRatio);
    std::printf("peak resident memory %.1f MB (goal < 100)\n", peakMb);
    return download >= 0.8 && mergeRatio <= 2 && worstStop <= 50 && peakMb < 100 ? 0 : 1;
}
