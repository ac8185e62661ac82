// The whole road against Tamsel's own extraction service: a video page on one local
// site, the service on another port, the resolver between them and the download.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "resolve/HiddenBrowser.h"
#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "tasks/TaskMessageSeam.h"
#include "tests/resolve/ResolvingTable.h"
#include "tests/support/QtTestEnv.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

// Returns what testsupport::WaitForEvents reports for the predicate within ms milliseconds (10
// seconds by default); every wait below is asserted, so a timeout fails the test instead of
// hanging it.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    return testsupport::WaitForEvents(done, ms);
}

TEST(ServiceRoad, AVideoPageBecomesADownloadedFile) {
    const std::string clip = testsupport::MakeTestBytes(20000, 9);
    testsupport::TestHttpServer site;
    site.ServeBytes("/watch",
                    "<html><head><title>Clip</title></head><body>"
                    "<video src='/media/clip.flv'></video></body></html>",
                    "text/html");
    site.ServeBytes("/media/clip.flv", clip, "video/x-flv");
    ASSERT_TRUE(site.Start());

    ServiceOptions options;
    options.sampleBytesPerSecond = 0;
    ExtractionService service(options);
    // The port is read back with Port() after Start(0) rather than assumed, and UseServiceOnPort
    // points the resolving side at that port.
    ASSERT_TRUE(service.Start(0));
    UseServiceOnPort(service.Port());

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ResolvingTable table;
    table.resolver.CreateBrowser();
    // A name is given here, so this test checks the resolved link and the downloaded bytes, not
    // the title.
    table.Entry() = {folder.path().toStdString(), site.Url("/watch"), "clip.flv"};
    table.NewTaskConfirmed();

    // Leaving TASK_WAIT is the first sign that resolving ended; the relative src '/media/clip.flv'
    // must then appear in COL_FLV as a full URL on the same site.
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(0) != TASK_WAIT; }));
    EXPECT_EQ(table.TaskModel().GetItemText(0, COL_FLV), site.Url("/media/clip.flv"));
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(0) == TASK_FINISH; }));
    QFile file(QDir(folder.path()).filePath("clip.flv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file must match the 20000 served bytes.
    EXPECT_EQ(file.readAll().toStdString(), clip);
    // The workers are shut down only once the resolver reports it is idle.
    ASSERT_TRUE(WaitFor([&] { return !table.resolver.IsResolving(); }));
    table.ShutdownWorkers();
}

// The page is read for its title only once the service has read it, never at the same
// time: a site that lets one request through at a time answers both. The service's read
// is held for a while in case a title read comes meanwhile.
TEST(ServiceRoad, TheTitleIsReadOnlyAfterTheServiceReadThePage) {
    constexpr auto kHold = std::chrono::seconds(2);
    testsupport::TestHttpServer site;
    std::atomic<bool> serviceRead{false};
    std::atomic<int> titleReads{0};
    std::atomic<int> titleReadsDuringTheService{0};
    const std::string page =
        "<html><head><title>Road Clip</title></head><body>"
        "<video src='/media/clip.flv'></video></body></html>";
    site.Get("/watch", [&](const httplib::Request& request, httplib::Response& response) {
        // Requests carrying kFetcherMarkHeader come from the service; any request without it is
        // counted as a title read.
        if (!request.has_header(kFetcherMarkHeader)) {
            titleReads.fetch_add(1);
            if (!serviceRead.load()) {
                titleReadsDuringTheService.fetch_add(1);
            }
        } else {
            // The service's read waits up to kHold, polling every 20 ms, and stops early if a
            // title read arrives or SleepUnlessStopping returns false; a title read sent in that
            // window would be counted in titleReadsDuringTheService.
            const auto until = std::chrono::steady_clock::now() + kHold;
            while (titleReads.load() == 0 && std::chrono::steady_clock::now() < until &&
                   site.SleepUnlessStopping(std::chrono::milliseconds(20))) {
            }
            serviceRead.store(true);
        }
        response.set_content(page, "text/html");
    });
    site.ServeBytes("/media/clip.flv", testsupport::MakeTestBytes(20000, 9), "video/x-flv");
    ASSERT_TRUE(site.Start());
    testsupport::StopServerOnExit stopSite{site};

    ServiceOptions options;
    options.sampleBytesPerSecond = 0;
    ExtractionService service(options);
    ASSERT_TRUE(service.Start(0));
    UseServiceOnPort(service.Port());

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ResolvingTable table;
    table.resolver.CreateBrowser();
    // The name is left empty, so the task's file name comes from the page title: "Road Clip" plus
    // ".flv" from the media link gives "Road Clip.flv".
    table.Entry() = {folder.path().toStdString(), site.Url("/watch"), ""};
    table.NewTaskConfirmed();

    ASSERT_TRUE(WaitFor([&] { return !table.TitleFor(site.Url("/watch")).empty(); }));
    EXPECT_EQ(table.TitleFor(site.Url("/watch")), "Road Clip.flv");
    // Exactly one title read, and none before the service had finished reading, shows the two
    // reads of the page never overlapped.
    EXPECT_EQ(titleReads.load(), 1);
    EXPECT_EQ(titleReadsDuringTheService.load(), 0);
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(0) == TASK_FINISH; }));
    ASSERT_TRUE(WaitFor([&] { return !table.resolver.IsResolving(); }));
    table.ShutdownWorkers();
}

}  // namespace
