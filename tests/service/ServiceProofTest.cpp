// Whoever holds the service's port must prove it knows the user's key: the user's own
// service does; a look-alike, another user's service, a relay of the user's own
// service on another port, a silent socket and a service whose key file is not private
// do not. And nobody else can take the port while the service holds it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/ExtractionService.h"
#include "service/ServiceKey.h"
#include "service/ServiceProof.h"
#include "tests/support/RawTcpServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using testsupport::TempDir;

namespace {

bool Never() {
    return false;
}

// The user's own key folder, and a service that reads its key from `keyFolder`.
std::unique_ptr<ExtractionService> ServiceWithKeyIn(const std::string& keyFolder) {
    ServiceOptions options;
    options.keyFolder = keyFolder;
    auto service = std::make_unique<ExtractionService>(options);
    return service->Start(0) ? std::move(service) : nullptr;
}

TEST(ServiceProof, OnlyAServiceThatKnowsTheUsersKeyIsOurs) {
    TempDir mine;
    TempDir another;  // another user's runtime folder, with a key of its own
    TempDir leaky;    // the user's key, but readable by others
    testsupport::WriteFile(leaky.File(kServiceKeyFileName), std::string(64, 'b'));
    chmod(leaky.File(kServiceKeyFileName).c_str(), 0644);

    const auto own = ServiceWithKeyIn(mine.Path());
    const auto others = ServiceWithKeyIn(another.Path());
    const auto ownWithLeakyKey = ServiceWithKeyIn(leaky.Path());
    ASSERT_TRUE(own && others && ownWithLeakyKey);

    testsupport::TestHttpServer lookAlike;  // the health text of old, no proof
    lookAlike.ServeStatus("/health", 200, kServiceHealthText);
    testsupport::TestHttpServer forger;  // a proof-shaped answer
    forger.ServeStatus("/health", 200,
                       std::string(kServiceHealthText) + " " + std::string(64, '0'));
    // Hands every challenge to the user's own service and its answer back.
    testsupport::TestHttpServer relay;
    const int ownPort = own->Port();
    relay.Raw().Get(
        "/health", [ownPort](const httplib::Request& request, httplib::Response& response) {
            httplib::Client client("127.0.0.1", ownPort);
            const auto answer = client.Get("/health?" + std::string(kHealthChallengeParam) + "=" +
                                           request.get_param_value(kHealthChallengeParam));
            response.set_content(answer ? answer->body : std::string(), "text/plain");
        });
    testsupport::RawTcpServer silent(testsupport::RawTcpServer::Silent());
    ASSERT_TRUE(lookAlike.Start() && forger.Start() && relay.Start() && silent.Start());

    struct Case {
        const char* what;
        int port;
        ServiceHolder holder;
    } cases[] = {
        {"the user's own service", own->Port(), ServiceHolder::Ours},
        {"another user's service", others->Port(), ServiceHolder::Stranger},
        {"a service whose key others may read", ownWithLeakyKey->Port(), ServiceHolder::Stranger},
        {"a look-alike", lookAlike.Port(), ServiceHolder::Stranger},
        {"a forger", forger.Port(), ServiceHolder::Stranger},
        {"a relay of the user's own service", relay.Port(), ServiceHolder::Stranger},
        {"a silent socket", silent.Port(), ServiceHolder::Stranger},
    };
    for (const Case& c : cases) {
        const ServiceCheck check = CheckServiceHolder(c.port, mine.Path(), Never);
        EXPECT_EQ(check.holder, c.holder) << c.what << ": " << check.detail;
    }

    // A port nobody holds any more.
    const int gonePort = lookAlike.Port();
    lookAlike.Stop();
    EXPECT_EQ(CheckServiceHolder(gonePort, mine.Path(), Never).holder, ServiceHolder::Nobody);
}

TEST(ServiceProof, ACheckOfASilentHolderEndsWhenCancelled) {
    TempDir mine;
    testsupport::RawTcpServer silent(testsupport::RawTcpServer::Silent());
    ASSERT_TRUE(silent.Start());
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.store(true);
    });
    const ServiceCheck check =
        CheckServiceHolder(silent.Port(), mine.Path(), [&cancel] { return cancel.load(); });
    canceller.join();
    EXPECT_EQ(check.holder, ServiceHolder::Unknown);
}

// The program trusts its own service without a proof because it holds the bound
// socket: no other program may bind the port beside it, whatever options it sets.
TEST(ServiceProof, NoOtherSocketCanShareTheServicesPort) {
    ExtractionService service;
    ASSERT_TRUE(service.Start(0));
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(service.Port()));
        inet_pton(AF_INET, address, &where.sin_addr);
        const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                           listen(sock, 4) == 0;
        close(sock);
        EXPECT_FALSE(bound) << address;
    }
}

}  // namespace
