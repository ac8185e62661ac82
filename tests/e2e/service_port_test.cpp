// Another program on the service's port: a look-alike started before Tamsel, or another
// user's Tamsel service taking the port after the user's own service has gone. Neither
// is sent a page address; the user is told once; the program takes the port as soon as
// it is free, or uses the user's own service again, and the task goes on by itself.
#include <sys/socket.h>
#include <QStatusBar>
#include <atomic>
#include <mutex>

#include "tasks/ServiceGuard.h"
#include "tests/e2e/RoadFixture.h"

namespace {

using testsupport::MakeTestBytes;
using testsupport::TestHttpServer;

// A look-alike of the service, as another local user could start it on the port: the
// health text of Tamsel's service, a home page with a form like the service's, and for
// any address a result page offering a file of its own.
class LookAlike {
public:
    LookAlike() {
        // As most servers do; without it the port stays taken for a minute after it ends,
        // while the connections it closed linger.
        server.Raw().set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.Raw().set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(m_lock);
            m_requests.push_back(request.target);
        });
        server.ServeStatus("/health", 200, kServiceHealthText);
        server.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::string body =
                "<html><body><form action='/' method='get'><input type='text' name='url'>"
                "<input type='submit' value='Find videos'></form>";
            if (request.has_param("url")) {
                body += "<a href='" + server.Url("/theirs.flv") + "'>Download</a>";
            }
            response.set_content(body + "</body></html>", "text/html");
        });
        server.ServeBytes("/theirs.flv", "not the page's video");
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

    TestHttpServer server;

private:
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

class ServicePortTest : public RoadFixture {
protected:
    // The fixture's service becomes the program's own, not running yet: the port is
    // another program's for now.
    void SetUp() override {
        RoadFixture::SetUp();
        service->Stop();
    }
    // What the program does once its window is made.
    void HandOwnServiceToTheWindow() { view->Resolver().Guard().UseOwnService(service.get()); }

    // Runs the frame's retry clock faster than the frame would.
    bool WaitDriving(const std::function<bool()>& done, int ms = 30000) {
        return WaitFor(
            [&] {
                view->Resolver().RetryAfterNavError();
                return done();
            },
            ms);
    }
    std::string StatusText() const { return frame->statusBar()->currentMessage().toStdString(); }

    std::atomic<int> serviceReads{0};
};

}  // namespace

TEST_F(ServicePortTest, ALookAlikeOnThePortSeesNoAddressAndTheProgramTakesThePortOnceFree) {
    const std::string media = MakeTestBytes(40000, 3);
    AddVideoPage("/watch", "Holiday", "/media/holiday.flv");
    site.ServeBytes("/media/holiday.flv", media);
    LookAlike squatter;
    ASSERT_TRUE(squatter.server.Start());
    const int port = squatter.server.Port();
    UseServiceOnPort(port);
    OpenWindow();
    HandOwnServiceToTheWindow();

    EnterTask(site.Url("/watch"));
    ASSERT_TRUE(WaitDriving([&] { return !questions.empty() && !StatusText().empty(); }));
    // Checked again and again meanwhile, it is asked for nothing but proofs.
    ASSERT_TRUE(WaitDriving([&] { return squatter.Requests().size() >= 3; }));
    EXPECT_EQ(questions, std::vector<std::string>{ServicePortTakenMessage(port)});
    EXPECT_EQ(StatusText(), ServicePortTakenStatus(port));
    EXPECT_EQ(State(0), TASK_WAIT);
    for (const std::string& target : squatter.Requests()) {
        EXPECT_EQ(target.rfind("/health?challenge=", 0), 0u) << target;
    }

    squatter.server.Stop();
    ASSERT_TRUE(WaitDriving([&] { return State(0) == TASK_FINISH; }));
    EXPECT_EQ(service->Port(), port);
    EXPECT_EQ(testsupport::ReadFile(FileIn("Holiday.flv")), media);
    EXPECT_EQ(questions.size(), 1u);  // told once
    EXPECT_TRUE(WaitFor([&] { return StatusText().empty(); }));
}

TEST_F(ServicePortTest, AServiceOfTheUserIsUsedAndAnotherUsersInItsPlaceIsNot) {
    const std::string media = MakeTestBytes(30000, 4);
    AddVideoPage("/one", "One", "/media/one.flv", &serviceReads);
    AddVideoPage("/two", "Two", "/media/two.flv", &serviceReads);
    site.ServeBytes("/media/one.flv", media);
    site.ServeBytes("/media/two.flv", media);
    // The user's own tamsel-extractd: it reads the same key.
    ServiceOptions options;
    options.sampleBytesPerSecond = 0;
    ExtractionService standalone(options);
    ASSERT_TRUE(standalone.Start(0));
    const int port = standalone.Port();
    UseServiceOnPort(port);
    OpenWindow();

    EnterTask(site.Url("/one"));
    ASSERT_TRUE(WaitDriving([&] { return State(0) == TASK_FINISH; }));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(serviceReads.load(), 1);

    // It ends, and another user's Tamsel service, with a key of its own, takes the port.
    standalone.Stop();
    testsupport::TempDir theirRuntime;
    options.keyFolder = theirRuntime.Path();
    ExtractionService theirs(options);
    ASSERT_TRUE(theirs.Start(port));
    EnterTask(site.Url("/two"));
    ASSERT_TRUE(WaitDriving([&] { return !questions.empty(); }));
    EXPECT_EQ(questions, std::vector<std::string>{ServicePortTakenMessage(port)});
    EXPECT_EQ(State(1), TASK_WAIT);
    EXPECT_EQ(serviceReads.load(), 1);  // it was never asked to read the page

    // Theirs ends and the user's own is back: the task goes on by itself.
    theirs.Stop();
    ASSERT_TRUE(standalone.Start(port));
    ASSERT_TRUE(WaitDriving([&] { return State(1) == TASK_FINISH; }));
    EXPECT_EQ(serviceReads.load(), 2);
    EXPECT_EQ(questions.size(), 1u);
}
