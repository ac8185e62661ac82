/*
 * Drives the whole program through its window against a loopback site: slow clips show that three
 * tasks run at once and a fourth waits for a free slot; Stop then Start restarts a fetch from
 * zero, and Delete removes a task after its questions; closing the window ends every download
 * within two seconds and keeps the part files; broken pages and media fail only their own tasks,
 * each with a reason; and two hundred tasks each get a distinct number. WholeProgramTest adds
 * helpers over RoadFixture that build throttled clips, count rows by state, and push the
 * resolver's timer steps on each poll. Each test serves its site first, then opens the window and
 * enters tasks.
 */
#include <QElapsedTimer>
#include <set>

#include "tests/e2e/RoadFixture.h"

using namespace std::chrono_literals;
using testsupport::MakeTestBytes;

namespace {

// 1,500,000 bytes sent 20,000 at a time every 20 ms make 75 pieces, about 1.5 s, so several
// downloads are still running together when the tests look.
constexpr std::size_t kSlowSize = 1500000;  // about 1.5 s each at the pace below

class WholeProgramTest : public RoadFixture {
protected:
    // Pages /clip/N with title "Clip N" and a slow media file each.
    void AddSlowClips(int count) {
        // Clips are numbered from 1, so when they are entered in order, row n-1 holds clip n.
        for (int n = 1; n <= count; ++n) {
            const std::string id = std::to_string(n);
            AddVideoPage("/clip/" + id, "Clip " + id, "/media/" + id + ".flv");
            site.ServeSlow("/media/" + id + ".flv", kSlowSize, 20000, 20ms);
        }
    }
    // Counts every row of the view whose state equals `state`; each comparison adds 0 or 1.
    int CountInState(int state) {
        int count = 0;
        for (int row = 0; row < view->GetItemCount(); ++row) {
            count += State(row) == state;
        }
        return count;
    }
    // Runs the resolver's timer operations faster than the frame's clock would.
    bool WaitDriving(const std::function<bool()>& done, int ms = 60000) {
        // On each poll, deferred resolver work and retries after navigation errors run before
        // `done` is checked, so timer-driven steps happen within the wait.
        return WaitFor(
            [&] {
                view->Resolver().ResumeDeferred();
                view->Resolver().RetryAfterNavError();
                return done();
            },
            ms);
    }
};

}  // namespace

// Row 3 stays TASK_WAIT while rows 0 to 2 download, and it starts only after one of them finishes,
// so at least one row is TASK_FINISH when it does.
TEST_F(WholeProgramTest, FourTasksThreeAtOnceTheFourthWhenOneEnds) {
    AddSlowClips(4);
    OpenWindow();
    for (int n = 1; n <= 4; ++n) {
        EnterTask(site.Url("/clip/" + std::to_string(n)));
    }
    ASSERT_TRUE(WaitFor([&] { return CountInState(TASK_DOWNLOADING) == 3; }));
    EXPECT_EQ(State(3), TASK_WAIT);
    ASSERT_TRUE(WaitFor([&] { return State(3) == TASK_DOWNLOADING; }));
    EXPECT_GE(CountInState(TASK_FINISH), 1);
    ASSERT_TRUE(WaitFor([&] { return CountInState(TASK_FINISH) == 4; }));
    for (int n = 1; n <= 4; ++n) {
        // Each saved file must match, byte for byte, the body the slow server sends.
        EXPECT_EQ(testsupport::ReadFile(FileIn("Clip " + std::to_string(n) + ".flv")),
                  testsupport::TestHttpServer::SlowBody(kSlowSize));
    }
}

TEST_F(WholeProgramTest, StopThenStartFetchesAnewAndDeleteCleansUp) {
    AddSlowClips(2);
    OpenWindow();
    EnterTask(site.Url("/clip/1"));
    EnterTask(site.Url("/clip/2"));
    // Progress other than "0 %" means row 0 has received bytes, so Stop catches it mid-fetch.
    ASSERT_TRUE(WaitFor([&] {
        return State(0) == TASK_DOWNLOADING && State(1) == TASK_DOWNLOADING &&
               Cell(0, COL_PROGRESS) != "0 %";
    }));

    view->SelectRow(0, true);
    frame->OnCommand(ID_TASK_STOP);
    ASSERT_TRUE(WaitFor([&] { return State(0) == TASK_STOP; }));
    // A stopped task leaves no file under its final name.
    EXPECT_FALSE(std::filesystem::exists(FileIn("Clip 1.flv")));
    frame->OnCommand(ID_TASK_START);
    // Start takes effect at once: the row downloads again and its progress goes back to "0 %".
    EXPECT_EQ(State(0), TASK_DOWNLOADING);
    EXPECT_EQ(Cell(0, COL_PROGRESS), "0 %");

    view->TaskSelection().clearSelection();
    view->SelectRow(1, true);
    // Deleting a running task asks two questions, one to stop it and one to delete it.
    frame->OnCommand(ID_TASK_DELETE);
    ASSERT_EQ(view->GetItemCount(), 1);
    EXPECT_EQ(questions, (std::vector<std::string>{"Are you sure to stop task ?",
                                                   "Are you sure to delete task ?"}));

    ASSERT_TRUE(WaitFor([&] { return State(0) == TASK_FINISH; }));
    EXPECT_EQ(testsupport::ReadFile(FileIn("Clip 1.flv")),
              testsupport::TestHttpServer::SlowBody(kSlowSize));
    // Only the restarted clip remains; the deleted task left nothing in the folder.
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"Clip 1.flv"});
}

TEST_F(WholeProgramTest, ClosingWhileDownloadingStopsEverythingQuickly) {
    AddSlowClips(3);
    OpenWindow();
    for (int n = 1; n <= 3; ++n) {
        EnterTask(site.Url("/clip/" + std::to_string(n)));
    }
    ASSERT_TRUE(WaitFor([&] { return CountInState(TASK_DOWNLOADING) == 3; }));
    // Each has bytes in its part file: an empty one would not be kept.
    ASSERT_TRUE(WaitFor([&] {
        for (int row = 0; row < 3; ++row) {
            if (view->RecordAt(row)->nReceived == 0) {
                return false;
            }
        }
        return true;
    }));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(frame->close());
    frame.reset();  // the window goes with the view; no worker outlives it
    const qint64 exitMs = clock.elapsed();
    // The close and the teardown together must take under 2000 ms, with three slow downloads
    // running.
    EXPECT_LT(exitMs, 2000);
    EXPECT_EQ(questions, std::vector<std::string>{"There are tasks running. \n Exit program will "
                                                  "stop all tasks. \n Are you sure to exit ?"});
    // Closing keeps what came: each download's part file stays for the next start.
    const std::vector<std::string> left = FilesInFolder();
    // Each of the three downloads keeps exactly one part file.
    EXPECT_EQ(left.size(), 3u);
    for (const std::string& name : left) {
        EXPECT_TRUE(name.ends_with(".part")) << name;
    }
    std::cout << "[ exit time with three downloads: " << exitMs << " ms ]\n";
}

// Rows follow entry order: nomedia, gone, short, stall, good, then the unreachable address; only
// row 4 may finish.
TEST_F(WholeProgramTest, BrokenSitesAndMediaFailTheirTasksOnly) {
    AddVideoPage("/good", "Good", "/media/good.flv");
    site.ServeBytes("/media/good.flv", MakeTestBytes(50000, 5));
    site.Get("/nomedia", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><title>Nothing</title><p>no video here</p></html>",
                             "text/html");
    });
    AddVideoPage("/gone", "Gone", "/media/gone.flv");
    site.ServeStatus("/media/gone.flv", 404);
    AddVideoPage("/short", "Short", "/media/short.flv");
    // The 30000 bytes sent before the break give the "29 KB" in the reason, as 30000 / 1024 is
    // about 29.3.
    site.ServeTruncated("/media/short.flv", 100000, MakeTestBytes(30000, 6));
    AddVideoPage("/stall", "Stall", "/media/stall.flv");
    site.ServeStallAfterHeaders("/media/stall.flv", 100000, MakeTestBytes(1000, 6));
    OpenWindow();
    // The 1 s second timeout is the "for 1 s" in the stall's reason.
    view->SetFetchTimeouts(5s, 1s);

    for (const char* path : {"/nomedia", "/gone", "/short", "/stall", "/good"}) {
        EnterTask(site.Url(path));
    }
    // Port 1 on loopback gives the resolver a page it cannot reach.
    EnterTask("http://127.0.0.1:1/down");  // a video site that is down
    ASSERT_TRUE(WaitDriving(
        [&] { return CountInState(TASK_WAIT) == 0 && CountInState(TASK_DOWNLOADING) == 0; }));
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(State(row), row == 4 ? TASK_FINISH : TASK_FAILED) << Cell(row, COL_SOURCE);
    }
    // What arrived before a break stays for a Start; nothing else is left.
    EXPECT_EQ(FilesInFolder(),
              (std::vector<std::string>{"Good.flv", "Short.flv.part", "Stall.flv.part"}));
    // Each failure says why, where the pointer rests on its row.
    const char* const reasons[] = {
        "No video was found on this page.", "The server answered 404 Not Found.",
        "The connection was lost after 29 KB.",
        "The download was too slow (under 1 KB/s for 1 s) after 1000 bytes.", ""};
    // Rows 0 to 4 are checked against the table; the finished row 4 is expected to carry no
    // reason.
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(view->TaskModel().GetItemReason(row), reasons[row]) << Cell(row, COL_SOURCE);
    }
    // The service could not reach the page, and says so; the task keeps its words.
    EXPECT_EQ(view->TaskModel().GetItemReason(5).rfind("The page could not be reached: ", 0), 0u)
        << view->TaskModel().GetItemReason(5);
    // The address given up was the last: the resolver goes idle.
    EXPECT_TRUE(WaitDriving([&] { return !view->Resolver().IsResolving(); }, 10000));
}

// /many/N links to /file/N.flv, whose body is "clip N", so every task resolves to its own small
// file.
TEST_F(WholeProgramTest, TwoHundredTasksEachGetTheirOwnNumberAndSlot) {
    site.Get(R"(/many/(\d+))",
             [this](const httplib::Request& request, httplib::Response& response) {
                 const std::string media = site.Url("/file/" + request.matches[1].str() + ".flv");
                 response.set_content(
                     "<html><body><a href=\"" + media + "\">clip</a></body></html>", "text/html");
             });
    site.Get(R"(/file/(\d+)\.flv)",
             [](const httplib::Request& request, httplib::Response& response) {
                 response.set_content("clip " + request.matches[1].str(), "video/x-flv");
             });
    OpenWindow();
    constexpr int kTasks = 200;
    for (int n = 0; n < kTasks; ++n) {
        // Fills the entry's address and rename fields and confirms directly, so each task is saved
        // as nN.flv.
        view->Entry().m_strUrl = site.Url("/many/" + std::to_string(n));
        view->Entry().m_strRename = "n" + std::to_string(n) + ".flv";
        view->NewTaskConfirmed();
    }
    ASSERT_TRUE(WaitDriving([&] { return CountInState(TASK_FINISH) == kTasks; }, 180000))
        << CountInState(TASK_FINISH) << " finished";
    std::set<int> numbers;
    for (int row = 0; row < kTasks; ++row) {
        // Two hundred distinct numbers with 199 as the largest show each task got a number of its
        // own.
        numbers.insert(view->TaskModel().GetItemData(row));
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(*numbers.rbegin(), kTasks - 1);
    EXPECT_GE(view->SlotCount(), kTasks);
    EXPECT_EQ(testsupport::ReadFile(FileIn("n199.flv")), "clip 199");
    // Exactly 200 files remain, one per task.
    EXPECT_EQ(FilesInFolder().size(), static_cast<std::size_t>(kTasks));
}
