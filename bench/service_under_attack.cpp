// The extraction service under the attacks of a hostile neighbour on the same machine:
// idle keep-alive connections, slowloris heads (one header byte every 4 s), reads of
// a silent host, header lines without end, and a 650 KB gzip page full of media links
// asked for by 8 clients at once. During each attack a probe asks for the home page
// ten times a second; the table gives its answer times and the service's resident
// memory (highest sample during the attack, and after it).
//
//   service_under_attack [seconds per attack]            (default 10)
//   service_under_attack --port PORT --pid PID [seconds] (a service already running)
//
// Without --port the service runs in a child process of its own, with the program's
// settings, so that its memory is its own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Median.h"
#include "bench/ToolProcess.h"
#include "service/ExtractionService.h"
#include "tests/support/HostilePages.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/RawTcpServer.h"
#include "tests/support/ServiceRequests.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using testsupport::LoopbackClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// VmRSS or VmHWM of a process in KiB; -1 when it cannot be read.
long StatusKiB(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return -1;
}

// Sleeps up to `duration`, in short steps, unless `stop` is set.
void Nap(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
    const auto end = Clock::now() + duration;
    while (!stop.load() && Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(50ms, end - Clock::now()));
    }
}

// Runs the service in a child process until the parent closes the pipe.
int ForkService(int& port) {
    int toParent[2];
    int fromParent[2];
    if (pipe(toParent) != 0) {
        return -1;
    }
    if (pipe(fromParent) != 0) {
        close(toParent[0]);
        close(toParent[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(toParent[0]);
        close(fromParent[1]);
        signal(SIGPIPE, SIG_IGN);
        int bound = 0;
        {
            // As tamsel-extractd: the benchmark's clients are processes of this user's.
            ServiceOptions options;
            options.trustSameUserPeers = true;
            ExtractionService service(options);
            if (service.Start(0)) {
                bound = service.Port();
            }
            if (write(toParent[1], &bound, sizeof bound) != sizeof bound || bound == 0) {
                _exit(1);
            }
            char byte = 0;
            while (read(fromParent[0], &byte, 1) > 0) {
            }
        }
        _exit(0);
    }
    close(toParent[1]);
    close(fromParent[0]);
    const bool started =
        pid > 0 && read(toParent[0], &port, sizeof port) == sizeof port && port != 0;
    close(toParent[0]);
    if (!started) {
        close(fromParent[1]);
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitForProgram(pid);
        }
        return -1;
    }
    // The write end stays open until this process exits; the child then stops.
    return pid;
}

std::string FormKeyOf(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto home = client.Get("/");
    if (!home) {
        return {};
    }
    const std::string marker = "name=\"" + std::string(kServiceFormKeyField) + "\" value=\"";
    const std::size_t at = home->body.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + marker.size();
    return home->body.substr(start, home->body.find('"', start) - start);
}

struct Target {
    int port = 0;
    int pid = 0;
    std::string formKey;
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string PageQuery(const std::string& address) const {
        return testsupport::ServicePageQuery(address, formKey);
    }
};

using Attacker = std::function<void(const Target&, const std::atomic<bool>& stop)>;

// Eight or fifty connections that ask for the home page once and then stay idle.
void IdleKeepAlive(const Target& target, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        LoopbackClient client(target.port);
        if (!client.Connected() || !client.Send("GET / HTTP/1.1\r\n" + target.Host() + "\r\n")) {
            Nap(100ms, stop);
            continue;
        }
        while (!stop.load() && !client.ClosedByServerWithin(200ms)) {
        }
    }
}

// A head that never ends, one byte every 4 s.
void Slowloris(const Target& target, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        LoopbackClient client(target.port);
        if (!client.Connected() || !client.Send("GET / HTTP/1.1\r\n" + target.Host() + "X-A: ")) {
            Nap(100ms, stop);
            continue;
        }
        do {
            Nap(4000ms, stop);
        } while (!stop.load() && client.Send("b"));
    }
}

// Header lines as fast as the connection takes them.
void HeaderFlood(const Target& target, const std::atomic<bool>& stop) {
    const std::string lines = testsupport::HeaderFloodLines(16 * 1024, 40);
    while (!stop.load()) {
        LoopbackClient client(target.port);
        if (!client.Connected() || !client.Send("GET / HTTP/1.1\r\n" + target.Host())) {
            Nap(100ms, stop);
            continue;
        }
        while (!stop.load() && client.Send(lines)) {
        }
    }
}

// Asks the service to read `address` again and again.
Attacker PageReads(const std::string& address) {
    return [address](const Target& target, const std::atomic<bool>& stop) {
        while (!stop.load()) {
            httplib::Client client("127.0.0.1", target.port);
            client.set_read_timeout(30, 0);
            if (!client.Get(target.PageQuery(address).c_str())) {
                Nap(100ms, stop);
            }
        }
    };
}

struct Figures {
    std::vector<double> homeMs;
    int homeFailures = 0;
    long peakKiB = 0;
    long afterKiB = 0;
};

Figures RunAttack(const Target& target, int attackers, const Attacker& attack,
                  std::chrono::seconds duration) {
    Figures figures;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(attackers));
    for (int i = 0; i < attackers; ++i) {
        threads.emplace_back([&] { attack(target, stop); });
    }
    std::thread sampler([&] {
        while (!stop.load()) {
            figures.peakKiB = std::max(figures.peakKiB, StatusKiB(target.pid, "VmRSS"));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(1s);  // the attack gets going first
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        httplib::Client probe("127.0.0.1", target.port);
        probe.set_connection_timeout(10, 0);
        probe.set_read_timeout(10, 0);
        const auto start = Clock::now();
        const auto home = probe.Get("/");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (home && home->status == 200) {
            figures.homeMs.push_back(ms);
        } else {
            ++figures.homeFailures;
        }
        std::this_thread::sleep_for(100ms);
    }
    stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    sampler.join();
    std::this_thread::sleep_for(3s);  // reads taken before the end finish meanwhile
    figures.afterKiB = StatusKiB(target.pid, "VmRSS");
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    Target target;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            target.port = std::atoi(argv[++i]);
        } else if (arg == "--pid" && i + 1 < argc) {
            target.pid = std::atoi(argv[++i]);
        } else {
            seconds = std::max(1, std::atoi(argv[i]));
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (target.port == 0) {
        target.pid = ForkService(target.port);
        if (target.pid <= 0) {
            std::fprintf(stderr, "service_under_attack: the service did not start\n");
            return 1;
        }
    }
    target.formKey = FormKeyOf(target.port);
    if (target.formKey.empty()) {
        std::fprintf(stderr, "service_under_attack: no service on port %d\n", target.port);
        return 1;
    }

    const std::string linkPage = testsupport::PageOfMediaLinks(8u << 20);
    const std::string linkAnswer = testsupport::GzipPageAnswer(linkPage);
    testsupport::RawTcpServer linkSite(testsupport::RawTcpServer::Reply(linkAnswer));
    testsupport::RawTcpServer silentSite(testsupport::RawTcpServer::Silent());
    if (!linkSite.Start() || !silentSite.Start()) {
        std::fprintf(stderr, "service_under_attack: no loopback port for the sites\n");
        return 1;
    }

    const struct {
        const char* name;
        int attackers;
        Attacker attack;
    } attacks[] = {
        {"8 idle keep-alive connections", 8, IdleKeepAlive},
        {"50 idle keep-alive connections", 50, IdleKeepAlive},
        {"8 slowloris heads (1 byte / 4 s)", 8, Slowloris},
        {"50 slowloris heads (1 byte / 4 s)", 50, Slowloris},
        {"8 reads of a silent host", 8, PageReads(silentSite.Url("/"))},
        {"8 endless header floods", 8, HeaderFlood},
        {"8 reads of a gzip link page", 8, PageReads(linkSite.Url("/"))},
    };
    std::printf("service on port %d (pid %d), VmRSS %ld KiB at rest; %d s per attack\n",
                target.port, target.pid, StatusKiB(target.pid, "VmRSS"), seconds);
    std::printf("link page: %zu bytes of HTML, %zu bytes gzip\n\n", linkPage.size(),
                linkAnswer.size());
    std::printf("%-36s %8s %10s %10s %9s %11s %11s\n", "attack", "answers", "median ms", "max ms",
                "failures", "peak MiB", "after MiB");
    for (const auto& a : attacks) {
        Figures f = RunAttack(target, a.attackers, a.attack, std::chrono::seconds(seconds));
        const double worst =
            f.homeMs.empty() ? 0.0 : *std::max_element(f.homeMs.begin(), f.homeMs.end());
        std::printf("%-36s %8zu %10.1f %10.1f %9d %11.1f %11.1f\n", a.name, f.homeMs.size(),
                    Median(f.homeMs), worst, f.homeFailures, f.peakKiB / 1024.0,
                    f.afterKiB / 1024.0);
        std::fflush(stdout);
    }
    std::printf("\nVmHWM of the service over the whole run: %.1f MiB\n",
                StatusKiB(target.pid, "VmHWM") / 1024.0);
    return 0;
}
