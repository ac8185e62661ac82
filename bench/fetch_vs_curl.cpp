// Downloads one generated file from a loopback server, alternately with MediaFetcher
// (reports handled on a Qt event loop, as the task list does) and with the curl
// command-line tool, and compares their throughput.
//
//   fetch_vs_curl [MiB] [--no-probe] [--connections N] [--rounds N]
//
// 1024 MiB, the program's own connection limit (8) and 3 rounds by default.
//
// The event loop's lateness is probed with a 10 ms timer. On a busy two-core machine its
// hundred wake-ups a second preempt the download threads and cost measurable throughput;
// --no-probe leaves the timer out to show the fetcher's own speed.
//
// The last line is "ratio R": our median throughput over curl's. Each run also shows
// the processor time it took, server included (the server runs in this process in
// both cases), which says more than throughput on a busy machine. Without curl on the
// path only our downloads are measured, and there is no ratio.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/CurlGlobal.h"
#include "bench/BenchFiles.h"
#include "bench/MachineLoad.h"
#include "bench/Median.h"
#include "bench/ToolProcess.h"
#include "download/MediaFetcher.h"
#include "download/SpeedText.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

constexpr int kTickMs = 10;

double ProcessAndChildrenCpu() {
    return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
}

const QEvent::Type kReportEvent = static_cast<QEvent::Type>(QEvent::User + 1);

class ReportEvent : public QEvent {
public:
    explicit ReportEvent(const FetchReport& report) : QEvent(kReportEvent), m_report(report) {}
    FetchReport m_report;
};

// The view's side: turns reports into the texts the list shows, one event at a time.
class BenchView : public QObject, public FetchReportSink {
public:
    void Attach(MediaFetcher* fetcher) { m_pFetcher = fetcher; }

    void PostFetchProgress(const FetchReport& report) override {
        QCoreApplication::postEvent(this, new ReportEvent(report));
    }
    void RequestCredentials(std::shared_ptr<CredentialsRequest> request) override {
        request->Answer(false, "", "");
    }

    int m_nTerminal = 0;
    std::uint64_t m_nDataReports = 0;
    std::string m_strSize;
    std::string m_strProgress;

protected:
    void customEvent(QEvent* event) override {
        if (event->type() != kReportEvent) {
            return;
        }
        const FetchReport& report = static_cast<ReportEvent*>(event)->m_report;
        const int code = report.code;
        if (code == FETCH_LENGTH) {
            m_strSize = FormatSize(report.nLength);
        } else if (code == FETCH_DATA) {
            ++m_nDataReports;
            m_strProgress = FormatPercent(report.nReceived, report.nLength);
            m_pFetcher->DataReportHandled();
        } else if (IsTerminalFetchCode(code)) {
            m_nTerminal = code;
            QCoreApplication::quit();
        }
    }

private:
    MediaFetcher* m_pFetcher = nullptr;
};

struct OurRun {
    double seconds = 0;
    double cpuSeconds = 0;
    double worstLatenessMs = 0;
    int terminal = 0;
    std::uint64_t dataReports = 0;
    std::string progress;
};

OurRun FetchWithMediaFetcher(const std::string& url, const std::string& folder, bool probe,
                             int connections) {
    OurRun run;
    BenchView view;
    MediaFetcher fetcher;
    view.Attach(&fetcher);
    fetcher.SetView(&view);
    fetcher.SetTask(folder, url, "ours.flv", 0, 0);
    if (connections > 0) {
        fetcher.SetMaxConnections(connections);
    }

    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double lateness = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - kTickMs;
        run.worstLatenessMs = std::max(run.worstLatenessMs, lateness);
        sinceTick.restart();
    });

    const double cpuBefore = ProcessAndChildrenCpu();
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    if (probe) {
        ticker.start(kTickMs);
    }
    fetcher.Start();
    QCoreApplication::exec();
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    if (fetcher.m_pThread.joinable()) {
        fetcher.m_pThread.join();
    }
    run.cpuSeconds = ProcessAndChildrenCpu() - cpuBefore;
    run.terminal = view.m_nTerminal;
    run.dataReports = view.m_nDataReports;
    run.progress = view.m_strProgress;
    return run;
}

// The same probe on an idle event loop: what the machine alone costs the timer.
double IdleLateness(int milliseconds) {
    double worst = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worst = std::max(worst, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - kTickMs);
        sinceTick.restart();
    });
    QTimer::singleShot(milliseconds, [] { QCoreApplication::quit(); });
    sinceTick.start();
    ticker.start(kTickMs);
    QCoreApplication::exec();
    return worst;
}

struct CurlRun {
    double seconds = 0;
    double cpuSeconds = 0;
    int status = 0;  // the tool's exit status
};

// `curl` is the tool's full path.
CurlRun FetchWithCurlTool(const std::string& curl, const std::string& url,
                          const std::string& path) {
    const double cpuBefore = ProcessAndChildrenCpu();
    const auto start = std::chrono::steady_clock::now();
    const int status = RunProgram({curl, "-s", "-o", path, url});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), ProcessAndChildrenCpu() - cpuBefore, status};
}

}  // namespace

int main(int argc, char** argv) {
    EnsureCurlGlobalInit();
    QCoreApplication app(argc, argv);
    long mebibytes = 1024;
    bool probe = true;
    int connections = 0;  // the fetcher's default
    int rounds = 3;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-probe") {
            probe = false;
        } else if (arg == "--connections" && i + 1 < argc) {
            connections = std::atoi(argv[++i]);
            usage = usage || connections <= 0;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            usage = usage || rounds <= 0;
        } else {
            mebibytes = std::atol(arg.c_str());
            usage = usage || mebibytes <= 0;
        }
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: fetch_vs_curl [MiB] [--no-probe] [--connections N] [--rounds N]\n");
        return 2;
    }

    testsupport::TempDir folder;
    const std::string source = folder.File("source.bin");
    if (!WriteSourceFile(source, mebibytes)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    testsupport::TestHttpServer server;
    server.ServeFile("/media.flv", source);
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    const std::string url = server.Url("/media.flv");
    const double size = static_cast<double>(mebibytes);
    const std::string curlTool = FindProgram("curl");
    if (curlTool.empty()) {
        std::printf("curl is not installed: only our downloads are measured\n");
    }

    if (probe) {
        std::printf("idle event loop at most %.1f ms late over 3 s\n", IdleLateness(3000));
    }

    std::vector<double> ours, theirs;
    double worstLateness = 0;
    for (int round = 1; round <= rounds; ++round) {
        // Who goes first alternates, so neither always meets the other's dirty pages.
        OurRun run;
        CurlRun curl;
        const auto runOurs = [&] {
            run = FetchWithMediaFetcher(url, folder.Path(), probe, connections);
            const bool ok =
                run.terminal == FETCH_DONE && SameFiles(source, folder.File("ours.flv"));
            std::remove(folder.File("ours.flv").c_str());
            return ok;
        };
        const auto runCurl = [&] {
            if (curlTool.empty()) {
                return true;
            }
            curl = FetchWithCurlTool(curlTool, url, folder.File("curl.flv"));
            const bool ok = curl.status == 0 && SameFiles(source, folder.File("curl.flv"));
            std::remove(folder.File("curl.flv").c_str());
            return ok;
        };
        bool oursOk, curlOk;
        if (round % 2 == 1) {
            oursOk = runOurs();
            curlOk = runCurl();
        } else {
            curlOk = runCurl();
            oursOk = runOurs();
        }
        if (!oursOk) {
            std::fprintf(stderr, "round %d: our download failed (report %d)\n", round,
                         run.terminal);
            return 1;
        }
        if (!curlOk) {
            std::fprintf(stderr, "round %d: curl failed (status %d) or its file differs\n", round,
                         curl.status);
            return 1;
        }
        ours.push_back(size / run.seconds);
        worstLateness = std::max(worstLateness, run.worstLatenessMs);

        std::printf(
            "round %d: ours %.1f MiB/s, %.2f s CPU (%llu data reports, last \"%s\", "
            "event loop at most %.1f ms late)",
            round, ours.back(), run.cpuSeconds, static_cast<unsigned long long>(run.dataReports),
            run.progress.c_str(), run.worstLatenessMs);
        if (!curlTool.empty()) {
            theirs.push_back(size / curl.seconds);
            std::printf("; curl %.1f MiB/s, %.2f s CPU", theirs.back(), curl.cpuSeconds);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("size %ld MiB, median ours %.1f MiB/s", mebibytes, Median(ours));
    if (!curlTool.empty()) {
        std::printf(", median curl %.1f MiB/s", Median(theirs));
    }
    std::printf("\nworst event loop lateness %.1f ms\n", worstLateness);
    if (!curlTool.empty()) {
        std::printf("ratio %.3f\n", Median(ours) / Median(theirs));
    }
    return 0;
}
