// One large file from nginx on loopback through the media fetcher, against the tools a
// user would measure it with, taking turns in each round:
//
//   paced  nginx limits each connection (limit_rate 20m, as many media servers and CDNs
//          do); the fetcher at its defaults against aria2c -x8 -s8 -k1M. Goal: >= 1.0.
//   free   no limit; the fetcher at its defaults against curl over one connection.
//          Goal: >= 0.95 (more connections must not cost where they cannot help).
//
//   pieces_vs_aria2 [MiB] [--rounds N] [--pace RATE] [--only paced|free]
//
// 1024 MiB, 3 rounds and 20m by default. A comparison whose tool (nginx, aria2c, curl) is
// missing is skipped with a line that says so. The machine's load average is printed
// before and after, since other work on it moves every figure; so is each client's
// processor time (nginx's not included), which says more than speed on a busy machine.
// QT_LOGGING_RULES="tamsel.download.debug=true" shows how many connections we settled on.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/MachineLoad.h"
#include "bench/Median.h"
#include "bench/NginxServer.h"
#include "bench/TerminalSink.h"
#include "bench/ToolProcess.h"
#include "download/FetchCodes.h"
#include "download/MediaFetcher.h"
#include "tests/support/TestFiles.h"

using namespace tamsel;

namespace {

struct Run {
    double seconds = -1;  // negative: failed, or other bytes
    double cpuSeconds = 0;
};

Run FetchWithMediaFetcher(const std::string& url, const std::string& source) {
    testsupport::TempDir folder;
    TerminalSink terminal;
    MediaFetcher fetcher;
    fetcher.SetView(&terminal);
    fetcher.SetTask(folder.Path(), url, "ours.bin", 1, 0);
    Run run;
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto began = std::chrono::steady_clock::now();
    if (!fetcher.Start()) {
        return run;
    }
    const int code = terminal.Wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    fetcher.Join();
    run.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    if (code != FETCH_DONE) {
        std::fprintf(stderr, "our download failed: %s\n", fetcher.FailureText().c_str());
    } else if (!SameFiles(source, folder.File(fetcher.FileName()))) {
        std::fprintf(stderr, "our download wrote other bytes\n");
    } else {
        run.seconds = took.count();
    }
    return run;
}

// The same with another program that writes `output`.
Run FetchWithTool(const std::vector<std::string>& argv, const std::string& output,
                  const std::string& source) {
    Run run;
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto began = std::chrono::steady_clock::now();
    const int status = RunProgram(argv);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    const bool same = status == 0 && SameFiles(source, output);
    std::remove(output.c_str());
    if (!same) {
        std::fprintf(stderr, "%s failed (status %d) or wrote other bytes\n", argv[0].c_str(),
                     status);
        return run;
    }
    run.seconds = took.count();
    return run;
}

struct Comparison {
    const char* name;
    std::string url;
    std::string toolName;
    std::vector<std::string> toolArgv;  // without the address
    std::string toolOutput;
    std::vector<double> ours, theirs;  // MB/s
};

}  // namespace

int main(int argc, char** argv) {
    long mebibytes = 1024;
    int rounds = 3;
    std::string pace = "20m";
    std::string only;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            usage = usage || rounds <= 0;
        } else if (arg == "--pace" && i + 1 < argc) {
            pace = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
            usage = usage || (only != "paced" && only != "free");
        } else {
            mebibytes = std::atol(arg.c_str());
            usage = usage || mebibytes <= 0;
        }
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: pieces_vs_aria2 [MiB] [--rounds N] [--pace RATE] "
                     "[--only paced|free]\n");
        return 2;
    }
    const std::string nginx = FindProgram("nginx");
    const std::string aria2c = FindProgram("aria2c");
    const std::string curl = FindProgram("curl");
    if (nginx.empty()) {
        std::printf("nginx is not installed (Debian: nginx-light): nothing to measure\n");
        return 0;
    }
    std::printf("load average before: %s\n", LoadAverage().c_str());

    testsupport::TempDir served, downloads;
    const std::string source = served.File("source.bin");
    if (!WriteSourceFile(source, mebibytes)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    NginxServer server(nginx, served.Path(), pace);
    if (!server.Start()) {
        std::fprintf(stderr, "nginx did not start (see %s/nginx-error.log)\n",
                     served.Path().c_str());
        return 1;
    }

    std::vector<Comparison> comparisons;
    const std::string toolOutput = downloads.File("tool.bin");
    if (only.empty() || only == "paced") {
        if (aria2c.empty()) {
            std::printf(
                "aria2c is not installed (Debian: aria2): the paced comparison is "
                "skipped\n");
        } else {
            comparisons.push_back(
                {"paced",
                 server.Url("/paced/source.bin"),
                 "aria2c -x8 -s8 -k1M",
                 {aria2c, "-x8", "-s8", "-k1M", "-q", "--allow-overwrite=true",
                  "--auto-file-renaming=false", "-d", downloads.Path(), "-o", "tool.bin"},
                 toolOutput,
                 {},
                 {}});
        }
    }
    if (only.empty() || only == "free") {
        if (curl.empty()) {
            std::printf("curl is not installed: the unpaced comparison is skipped\n");
        } else {
            comparisons.push_back({"free",
                                   server.Url("/free/source.bin"),
                                   "curl",
                                   {curl, "-s", "-o", toolOutput},
                                   toolOutput,
                                   {},
                                   {}});
        }
    }

    const double megabytes = static_cast<double>(mebibytes) * 1024 * 1024 / 1e6;
    for (int round = 1; round <= rounds; ++round) {
        for (Comparison& c : comparisons) {
            std::vector<std::string> toolArgv = c.toolArgv;
            toolArgv.push_back(c.url);
            // Who goes first alternates, so neither always meets the other's dirty pages.
            Run ours, theirs;
            if (round % 2 == 1) {
                ours = FetchWithMediaFetcher(c.url, source);
                theirs = FetchWithTool(toolArgv, c.toolOutput, source);
            } else {
                theirs = FetchWithTool(toolArgv, c.toolOutput, source);
                ours = FetchWithMediaFetcher(c.url, source);
            }
            if (ours.seconds < 0 || theirs.seconds < 0) {
                return 1;
            }
            c.ours.push_back(megabytes / ours.seconds);
            c.theirs.push_back(megabytes / theirs.seconds);
            std::printf("round %d %-5s: ours %7.1f MB/s %5.2f s CPU, %s %7.1f MB/s %5.2f s CPU\n",
                        round, c.name, c.ours.back(), ours.cpuSeconds, c.toolName.c_str(),
                        c.theirs.back(), theirs.cpuSeconds);
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    for (const Comparison& c : comparisons) {
        std::printf("%s: %ld MiB, median ours %.1f MB/s, median %s %.1f MB/s, ratio %.3f\n", c.name,
                    mebibytes, Median(c.ours), c.toolName.c_str(), Median(c.theirs),
                    Median(c.ours) / Median(c.theirs));
    }
    return 0;
}
