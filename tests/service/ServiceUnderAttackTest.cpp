// The service against a hostile neighbour on the same machine: heads dripped byte by
// byte, idle keep-alive connections, header lines without end, more connections than
// it takes, and reads of hosts that never answer. It must go on answering its home
// page meanwhile and shed each attacker. No timings: waits are generous and only
// guard against a hang.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ServiceRequests.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using testsupport::LoopbackClient;

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // far beyond any deadline here; only a hang reaches it

class ServiceUnderAttack : public ::testing::Test {
protected:
    // With a head deadline of a second unless `options` names another, so that the
    // tests see cuts soon.
    void StartService(ServiceOptions options = {}) {
        options.sampleBytesPerSecond = 0;
        if (options.headDeadlineMs == ServiceOptions().headDeadlineMs) {
            options.headDeadlineMs = 1000;
        }
        m_service = std::make_unique<ExtractionService>(options);
        ASSERT_TRUE(m_service->Start(0));
    }

    std::string Host() const {
        return "Host: 127.0.0.1:" + std::to_string(m_service->Port()) + "\r\n";
    }

    // GET `path` on a connection of its own; the status, or 0 without an answer.
    int StatusOf(const std::string& path) const {
        httplib::Client client("127.0.0.1", m_service->Port());
        client.set_default_headers(testsupport::ServiceProofHeaders(*m_service));
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(),
                                0);
        const auto answer = client.Get(path.c_str());
        return answer ? answer->status : 0;
    }

    std::vector<LoopbackClient> Connect(int count) const {
        std::vector<LoopbackClient> clients;
        clients.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            clients.emplace_back(m_service->Port());
        }
        return clients;
    }

    std::unique_ptr<ExtractionService> m_service;
};

// One header byte at a time, sooner than any idle timeout: only a deadline counted
// from the start of the head ends it.
TEST_F(ServiceUnderAttack, FiftyDrippedHeadsAreCutAndTheHomePageAnswersMeanwhile) {
    StartService();
    std::vector<LoopbackClient> slow = Connect(50);
    for (LoopbackClient& client : slow) {
        ASSERT_TRUE(client.Connected());
        client.Send("GET / HTTP/1.1\r\n" + Host() + "X-Drip: ");
    }
    EXPECT_EQ(StatusOf("/"), 200);

    std::vector<bool> cut(slow.size(), false);
    std::vector<std::string> received(slow.size());
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (std::count(cut.begin(), cut.end(), false) > 0 &&
           std::chrono::steady_clock::now() < giveUp) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (!cut[i]) {
                received[i] += slow[i].Receive(0ms);
                cut[i] = !slow[i].Send("d") || slow[i].ClosedByServerWithin(0ms);
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    for (std::size_t i = 0; i < slow.size(); ++i) {
        EXPECT_TRUE(cut[i]) << "dripping connection " << i << " is still open";
        EXPECT_EQ(received[i].find("200 OK"), std::string::npos) << received[i];
    }
    EXPECT_EQ(StatusOf("/"), 200);
}

// A refused request that announces a body and then drips it is answered at its head:
// waiting for the body would let anyone hold connections for as long as they drip.
TEST_F(ServiceUnderAttack, RefusedRequestsAreAnsweredWithoutWaitingForTheirBodies) {
    StartService();
    const struct {
        const char* head;
        const char* status;
    } cases[] = {
        {"POST / HTTP/1.1\r\n", "405"},
        {"GET / HTTP/1.1\r\nHost: evil.test\r\n", "403"},
        {"GET / HTTP/1.1\r\n", "413"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        LoopbackClient client(m_service->Port());
        std::string head = c.head;
        if (head.find("Host:") == std::string::npos) {
            head += Host();
        }
        ASSERT_TRUE(client.Send(head + "Content-Length: 1000000\r\n\r\nx"));
        std::string received;
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (received.find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp) {
            received += client.Receive(1s);
        }
        EXPECT_EQ(received.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << received;
        EXPECT_TRUE(client.ClosedByServerWithin(kPatience));
    }
}

TEST_F(ServiceUnderAttack, IdleKeepAliveConnectionsAreClosedAndHoldNothing) {
    StartService();
    std::vector<LoopbackClient> idle = Connect(50);
    for (LoopbackClient& client : idle) {
        ASSERT_TRUE(client.Send("GET /health HTTP/1.1\r\n" + Host() + "\r\n"));
        EXPECT_NE(client.Receive(kPatience).find("200 OK"), std::string::npos);
    }
    // Kept alive and silent now; the service still answers others.
    EXPECT_EQ(StatusOf("/"), 200);
    for (LoopbackClient& client : idle) {
        EXPECT_TRUE(client.ClosedByServerWithin(kPatience));
    }
}

TEST_F(ServiceUnderAttack, EndlessHeaderLinesGet431OrAClosedConnection) {
    StartService();
    const std::string lines = testsupport::HeaderFloodLines(64 * 1024, 20);
    auto flood = [&] {
        LoopbackClient client(m_service->Port());
        client.Send("GET / HTTP/1.1\r\n" + Host());
        // Up to 64 MiB of header lines: the service must have given up long before.
        for (int round = 0; round < 1024 && client.Send(lines); ++round) {
        }
        std::string answer = client.Receive(kPatience);
        client.ClosedByServerWithin(kPatience);
        return answer;
    };
    std::vector<std::future<std::string>> floods;
    floods.reserve(8);
    for (int i = 0; i < 8; ++i) {
        floods.push_back(std::async(std::launch::async, flood));
    }
    EXPECT_EQ(StatusOf("/"), 200);
    for (auto& answer : floods) {
        const std::string text = answer.get();
        EXPECT_TRUE(text.empty() || text.rfind("HTTP/1.1 431", 0) == 0) << text.substr(0, 200);
    }

    // Within the connection's memory, the count of headers is capped on its own.
    LoopbackClient many(m_service->Port());
    std::string head = "GET / HTTP/1.1\r\n" + Host();
    for (int i = 0; i < 100; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    ASSERT_TRUE(many.Send(head + "\r\n"));
    EXPECT_EQ(many.Receive(kPatience).rfind("HTTP/1.1 431", 0), 0u);
}

// Past the cap, connections wait unaccepted (costing the service nothing) until one
// of those it holds goes.
TEST_F(ServiceUnderAttack, ConnectionsPastTheCapWaitForAFreeOne) {
    ServiceOptions options;
    options.maxConnections = 4;
    options.headDeadlineMs = 60000;  // the held heads outlast this test
    StartService(options);
    std::vector<LoopbackClient> held = Connect(4);
    for (LoopbackClient& client : held) {
        ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n"));
    }
    LoopbackClient waiting(m_service->Port());
    ASSERT_TRUE(waiting.Send("GET /health HTTP/1.1\r\n" + Host() + "\r\n"));
    EXPECT_EQ(waiting.Receive(500ms), "");

    held.pop_back();
    EXPECT_NE(waiting.Receive(kPatience).find("200 OK"), std::string::npos);
}

// An answer waits in the service's memory until its client has read it, as slowly as
// that client likes: it counts against the page budget like the bodies of the reads,
// and one that would pass the budget is answered "busy" instead.
TEST_F(ServiceUnderAttack, AnswersCountAgainstThePageBudgetUntilSent) {
    // Forty links (as many as an answer lists) whose every "&" the answer writes as
    // "&amp;", twice: a 240 KB page, an answer of 2.4 MB.
    std::string bloating = "<html><body>\n";
    for (int n = 0; n < 40; ++n) {
        bloating += "<a href=\"/m/" + std::to_string(n) + ".mp4?" + std::string(6000, '&') +
                    "\">clip</a>\n";
    }
    testsupport::TestHttpServer site;
    site.ServeBytes("/bloating", bloating + "</body></html>\n", "text/html");
    site.ServeBytes("/plain", "<html><body><a href=\"/m/a.mp4\">clip</a></body></html>",
                    "text/html");
    ASSERT_TRUE(site.Start());
    ServiceOptions options;
    options.fetch.maxBytes = 512 << 10;
    options.pageBodyBytes = 1 << 20;
    StartService(options);
    const auto read = [&](const std::string& path) {
        return StatusOf(testsupport::ServicePageQuery(site.Url(path), m_service->FormKey()));
    };

    EXPECT_EQ(read("/plain"), 200);
    EXPECT_EQ(read("/bloating"), 503);
    // Every share is given back once its answer is sent.
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (m_service->PageBytesHeld() != 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(m_service->PageBytesHeld(), 0u);
    EXPECT_EQ(read("/plain"), 200);
}

TEST_F(ServiceUnderAttack, ReadsOfSilentHostsTakeOnlyTheirReaders) {
    testsupport::TestHttpServer site;
    site.ServeNoAnswer("/silent");
    ASSERT_TRUE(site.Start());
    ServiceOptions options;
    options.maxPageFetches = 2;
    StartService(options);
    const std::string read =
        testsupport::ServicePageQuery(site.Url("/silent"), m_service->FormKey());

    std::vector<std::future<int>> silent;
    silent.reserve(2);
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::async(std::launch::async, [&] { return StatusOf(read); }));
    }
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (site.Hits("/silent") < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(site.Hits("/silent"), 2);

    // Both readers wait on the silent host; everything else is answered at once.
    httplib::Client client("127.0.0.1", m_service->Port());
    client.set_default_headers(testsupport::ServiceProofHeaders(*m_service));
    client.set_read_timeout(10, 0);
    const auto busy = client.Get(read.c_str());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->get_header_value("Retry-After"), "2");
    for (const char* path : {"/", "/health", "/about", "/sample/"}) {
        EXPECT_EQ(StatusOf(path), 200) << path;
    }
    EXPECT_EQ(site.Hits("/silent"), 2);

    // Stopping ends the reads in flight; their clients get the stopping answer or none.
    m_service->Stop();
    for (auto& status : silent) {
        const int code = status.get();
        EXPECT_TRUE(code == 503 || code == 0) << code;
    }
}

}  // namespace
