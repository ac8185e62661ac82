// A page's title that comes after its media address was handed to the download (a slow
// page) still names the file, when it is in before the file moves into place; the row's
// File Name follows. Real title reads and downloads over loopback into real folders.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "download/PageTitle.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tasks/TaskTableFixture.h"

namespace {

using testsupport::TestHttpServer;

// Text, so a failure prints what the file holds readably.
std::string MediaText() {
    std::string text;
    for (int line = 0; text.size() < 6000; ++line) {
        text += "media line " + std::to_string(line) + "\n";
    }
    return text;
}
const std::string kMedia = MediaText();

// What a handler waits at until the test opens it (or its server stops).
class Door {
public:
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOpen = true;
        m_opened.notify_all();
    }
    // False when the server stopped first.
    bool Pass(const TestHttpServer& server) {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_bOpen) {
            if (server.Stopping()) {
                return false;
            }
            m_opened.wait_for(guard, std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

// Pages "/page/<x>" titled "Clip <x>", held at `pageDoor`; "/open/<x>" the same at once.
// The media "/media/v.mp4" (or .flv), on a server of its own, sends its first half, then
// waits at `mediaDoor`.
class TaskTitleTest : public TaskTableTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // Plain routes, one per page: the title is the path's last part.
        const auto page = [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("<html><head><title>Clip " +
                                     request.path.substr(request.path.rfind('/') + 1) +
                                     "</title></head><body></body></html>",
                                 "text/html");
        };
        for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six", "Later"}) {
            server.Get(std::string("/open/") + name, page);
            server.Get(std::string("/page/") + name,
                       [this, page](const httplib::Request& request, httplib::Response& response) {
                           if (pageDoor.Pass(server)) {
                               page(request, response);
                           }
                       });
        }
        for (const char* type : {"mp4", "x-flv"}) {
            const std::string contentType = std::string("video/") + type;
            media.Get(type[0] == 'm' ? "/media/v.mp4" : "/media/v.flv",
                      [this, contentType](const httplib::Request&, httplib::Response& response) {
                          response.set_content_provider(
                              kMedia.size(), contentType,
                              [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  return SendHeld(offset, sink);
                              });
                      });
        }
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(media.Start());
        // When a process's first two requests come together, ThreadSanitizer reports a race
        // between two threads inside the prebuilt httplib (shared state it sets up once,
        // in code built without the sanitizer): one request alone first, so the title
        // read and the download that start together are not the first.
        const std::atomic<bool> never{false};
        ASSERT_EQ(TitleToFileName(ReadTitleLines(server.Url("/open/One"), never)), "Clip One.flv");
    }
    void TearDown() override {
        table.ShutdownWorkers();  // the title threads go before the doors and the servers
        server.Stop();
        media.Stop();
    }

    // The first half at once, the rest once `mediaDoor` opens.
    bool SendHeld(std::size_t offset, httplib::DataSink& sink) {
        const std::size_t half = kMedia.size() / 2;
        if (offset < half) {
            return sink.write(kMedia.data() + offset, half - offset);
        }
        if (!mediaDoor.Pass(media)) {
            return false;
        }
        return sink.write(kMedia.data() + offset, kMedia.size() - offset);
    }
    std::string Folder() const { return folder.path().toStdString(); }
    // Adds the task of `page` (named by its title unless `name` is given), hands it the
    // media as its page would, and waits until half the file is in.
    int StartHeld(const std::string& page, const std::string& name) {
        table.Entry() = {Folder(), page, name};
        EXPECT_EQ(table.AddTask(), 0);
        const int row = table.GetItemCount() - 1;
        EXPECT_TRUE(table.StartFoundMedia(row, media.Url("/media/v.mp4"), false));
        table.RaiseRunning();
        // Its reports are handled that far: the row shows the name the file has now.
        EXPECT_TRUE(WaitFor([&] { return table.RecordAt(row)->nReceived >= kMedia.size() / 2; }));
        return row;
    }
    std::string FileName(int row) const { return Cell(row, COL_FILE_NAME); }
    // Stops the row's download and waits until it has stopped.
    void Stop(int row) {
        table.StopTask(row);
        ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_STOP; }));
    }
    // Starts the stopped row again with the media let through: the file ends as `name`,
    // alone in the folder, and the row says so.
    void StartAgainUntilDone(int row, const std::string& name) {
        mediaDoor.Open();
        table.SelectRow(row, true);
        table.OnStart();
        ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
        EXPECT_EQ(FileName(row), name);
        EXPECT_EQ(Text(name), kMedia);
        EXPECT_EQ(testsupport::FolderNames(Folder()), std::vector<std::string>{name});
    }
    std::string Text(const std::string& name) const {
        return testsupport::ReadFile(Folder() + "/" + name);
    }

    Door pageDoor;
    Door mediaDoor;
    TestHttpServer server;  // the pages
    TestHttpServer media;
    // After the doors the handlers read.
    testsupport::StopServerOnExit stopServer{server};
    testsupport::StopServerOnExit stopMedia{media};
};

TEST_F(TaskTitleTest, ATitleInBeforeTheMoveNamesTheFileAndTheRow) {
    const std::string page = server.Url("/page/One");
    const int row = StartHeld(page, "");
    const std::string timeName = FileName(row);
    EXPECT_EQ(timeName.size(), std::string("20260101120000.mp4").size()) << timeName;
    EXPECT_TRUE(testsupport::FileExists(Folder() + "/" + timeName + ".part"));

    pageDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.TitleFor(page) == "Clip One.flv"; }));
    EXPECT_EQ(FileName(row), timeName);  // until the file is complete
    mediaDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(FileName(row), "Clip One.mp4");
    EXPECT_EQ(Text("Clip One.mp4"), kMedia);
    EXPECT_EQ(testsupport::FolderNames(Folder()), std::vector<std::string>{"Clip One.mp4"});
}

// The page is read for its title once its media address is known; a title that comes
// within a moment names the part file and the row from the start.
TEST_F(TaskTitleTest, ATitleInTimeNamesThePartFileFromTheStart) {
    const int row = StartHeld(server.Url("/open/Five"), "");
    EXPECT_EQ(FileName(row), "Clip Five.mp4");
    EXPECT_TRUE(testsupport::FileExists(Folder() + "/Clip Five.mp4.part"));
    mediaDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(Text("Clip Five.mp4"), kMedia);
    EXPECT_EQ(testsupport::FolderNames(Folder()), std::vector<std::string>{"Clip Five.mp4"});
}

TEST_F(TaskTitleTest, ATakenTitleNameGivesWayToTheNextNumber) {
    ASSERT_TRUE(testsupport::WriteFile(Folder() + "/Clip Two.mp4", "keep"));
    ASSERT_TRUE(testsupport::WriteFile(Folder() + "/Clip Two[2].mp4.part", "another's"));
    const std::string page = server.Url("/page/Two");
    const int row = StartHeld(page, "");
    pageDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return !table.TitleFor(page).empty(); }));
    mediaDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(FileName(row), "Clip Two[3].mp4");
    EXPECT_EQ(Text("Clip Two[3].mp4"), kMedia);
    EXPECT_EQ(Text("Clip Two.mp4"), "keep");
    EXPECT_EQ(Text("Clip Two[2].mp4.part"), "another's");
}

TEST_F(TaskTitleTest, ATitleAfterTheMoveChangesNothing) {
    const std::string page = server.Url("/page/Three");
    const int row = StartHeld(page, "");
    mediaDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    const std::string timeName = FileName(row);
    EXPECT_EQ(Text(timeName), kMedia);

    pageDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.TitleFor(page) == "Clip Three.flv"; }));
    EXPECT_EQ(FileName(row), timeName);
    EXPECT_EQ(testsupport::FolderNames(Folder()), std::vector<std::string>{timeName});
}

TEST_F(TaskTitleTest, ATitleFiledWhileStoppedNamesTheFileOfTheNextStart) {
    const std::string page = server.Url("/page/Five");
    const int row = StartHeld(page, "");
    ASSERT_NO_FATAL_FAILURE(Stop(row));
    const std::string timeName = FileName(row);
    pageDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.TitleFor(page) == "Clip Five.flv"; }));
    EXPECT_EQ(FileName(row), timeName);  // the part file keeps its name

    StartAgainUntilDone(row, "Clip Five.mp4");
}

TEST_F(TaskTitleTest, ATitleInBeforeTheMediaKeepsItsNameThroughStopAndStart) {
    // The part file the Stop keeps is under the title's own name: it is the task's, so
    // the name asked at the move is the same, not the next "[n]".
    const std::string page = server.Url("/open/Six");
    table.Entry() = {Folder(), page, ""};
    ASSERT_EQ(table.AddTask(), 0);
    table.FetchPageTitle(page);  // read before the media is known, as after an earlier run
    ASSERT_TRUE(WaitFor([&] { return table.TitleFor(page) == "Clip Six.flv"; }));
    const int row = 0;
    ASSERT_TRUE(table.StartFoundMedia(row, media.Url("/media/v.flv"), false));
    table.RaiseRunning();
    ASSERT_TRUE(WaitFor([&] { return table.RecordAt(row)->nReceived >= kMedia.size() / 2; }));
    EXPECT_EQ(FileName(row), "Clip Six.flv");
    ASSERT_NO_FATAL_FAILURE(Stop(row));
    EXPECT_TRUE(testsupport::FileExists(Folder() + "/Clip Six.flv.part"));

    StartAgainUntilDone(row, "Clip Six.flv");
}

TEST_F(TaskTitleTest, TheUsersOwnNameIsKept) {
    // No title is read for a task the user named; one handed to it all the same (its
    // page is read on request) is not taken.
    const std::string page = server.Url("/open/Four");
    const int row = StartHeld(page, "mine");
    table.FetchPageTitle(page);
    // Titles are filed in the order they were read: once a later one is in, this one
    // was handled.
    const std::string later = server.Url("/open/Later");
    table.Entry() = {Folder(), later, ""};
    ASSERT_EQ(table.AddTask(), 0);
    table.FetchPageTitle(later);
    ASSERT_TRUE(WaitFor([&] { return !table.TitleFor(later).empty(); }));
    EXPECT_EQ(table.TitleFor(page), "");

    mediaDoor.Open();
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(FileName(row), "mine.mp4");
    EXPECT_EQ(Text("mine.mp4"), kMedia);
    EXPECT_FALSE(testsupport::FileExists(Folder() + "/Clip Four.mp4"));
}

}  // namespace
