// The kept task list on disk: every field comes back, a save is whole or not there, and
// a store that cannot be read or is not the user's own is set aside, never believed.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>

#include "tasks/TaskStore.h"
#include "tests/support/TaskDrive.h"
#include "tests/support/TestFiles.h"
#include "tests/tasks/TaskTableFixture.h"

namespace {

// Two records with every field set to something other than its default.
KeptTasks FullList() {
    TaskRecord record;
    record.nTaskId = 7;
    record.nState = TASK_STOP;
    record.strPageUrl = "http://page.example/watch?v=1&x=\"q\"";
    record.strMediaUrl = "http://media.example/1.flv";
    record.strFolder = "/home/u/Videos/ünï";
    record.strFileName = "Clip [2].flv";
    record.bOwnName = true;
    record.bNamedByUser = true;
    record.strTitleName = "Clip.flv";
    record.bStream = true;
    record.resume.strMediaUrl = record.strMediaUrl;
    record.resume.strPartPath = "/home/u/Videos/Clip [2].flv.part";
    record.resume.strFileName = "Clip [2].flv";
    record.resume.identity = {0xfffffffffffull, 0xfedcba9876543210ull};
    record.resume.strValidator = "\"etag-1\"";
    record.resume.strContentType = "video/x-flv";
    record.resume.doneRanges = {{0, 100}, {200, 18446744073709551615ull}};
    record.resume.nLength = 9000000000000000001ull;
    record.resume.strStreamSignature = "sig";
    record.resume.nStreamNext = 5;
    record.resume.nStreamBytes = 12345;
    record.resume.strAudioPartPath = "/home/u/Videos/Clip [2].flv.audio.part";
    record.resume.audioIdentity = {0x802, 77};
    record.resume.nAudioNext = 4;
    record.resume.nAudioBytes = 6789;
    record.strReason = "The server answered 404 Not Found.";
    record.nSize = 4000000000;
    record.bSizeKnown = true;
    record.nReceived = 3999999999;
    record.nLength = 4000000000;
    record.bProgressKnown = true;
    record.nAddedAt = 1700000000;
    record.nChangedAt = 1700000100;
    TaskRecord second;
    second.nTaskId = 9;
    second.strPageUrl = "http://page.example/2";
    KeptTasks kept;
    kept.records = {record, second};
    kept.nNextTaskId = 12;
    kept.waitingPages = {"http://page.example/2"};
    return kept;
}

class TaskStoreTest : public ::testing::Test {
protected:
    std::string Folder() const { return scratch.path().toStdString() + "/tamsel"; }
    std::string StorePath() const { return Folder() + "/tasks.json"; }
    // Puts `bytes` where the store is kept, as a file of the user's own.
    void PlantStore(const QByteArray& bytes) {
        std::filesystem::create_directories(Folder());
        ::chmod(Folder().c_str(), 0700);
        ASSERT_TRUE(testsupport::WriteFile(StorePath(), bytes.toStdString()));
        ::chmod(StorePath().c_str(), 0600);
    }
    // The names in the store's folder other than the store.
    std::vector<std::string> SetAsideNames() const {
        std::vector<std::string> aside;
        for (const std::string& name : testsupport::FolderNames(Folder())) {
            if (name.rfind("tasks.json.unreadable-", 0) == 0) {
                aside.push_back(name);
            }
        }
        return aside;
    }
    // Loads the planted store; expects it set aside with its bytes and an empty list.
    void ExpectSetAside(const std::string& planted, const std::string& label) {
        SCOPED_TRACE(label);
        CTaskStore store(Folder());
        std::string notice;
        const KeptTasks kept = store.Load(notice);
        EXPECT_TRUE(kept.records.empty());
        EXPECT_NE(notice.find("could not be read"), std::string::npos) << notice;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(StorePath())));
        const std::vector<std::string> aside = SetAsideNames();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notice.find(aside[0]), std::string::npos);
        if (!planted.empty()) {
            EXPECT_EQ(testsupport::ReadFile(Folder() + "/" + aside[0]), planted);
        }
        // Nothing more is written over it: the next save makes a new store.
        store.Save(FullList());
        store.Flush();
        EXPECT_TRUE(std::filesystem::exists(StorePath()));
        std::filesystem::remove_all(Folder());
    }

    QTemporaryDir scratch;
};

// Every field of the two records, one by one.
void ExpectSameRecords(const std::vector<TaskRecord>& read, const std::vector<TaskRecord>& kept) {
    ASSERT_EQ(read.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const TaskRecord& a = read[i];
        const TaskRecord& b = kept[i];
        EXPECT_EQ(a.nTaskId, b.nTaskId);
        EXPECT_EQ(a.nState, b.nState);
        EXPECT_EQ(a.strPageUrl, b.strPageUrl);
        EXPECT_EQ(a.strMediaUrl, b.strMediaUrl);
        EXPECT_EQ(a.strFolder, b.strFolder);
        EXPECT_EQ(a.strFileName, b.strFileName);
        EXPECT_EQ(a.bOwnName, b.bOwnName);
        EXPECT_EQ(a.bNamedByUser, b.bNamedByUser);
        EXPECT_EQ(a.strTitleName, b.strTitleName);
        EXPECT_EQ(a.bStream, b.bStream);
        EXPECT_EQ(a.resume.strMediaUrl, b.resume.strMediaUrl);
        EXPECT_EQ(a.resume.strPartPath, b.resume.strPartPath);
        EXPECT_EQ(a.resume.strFileName, b.resume.strFileName);
        EXPECT_EQ(a.resume.identity, b.resume.identity);
        EXPECT_EQ(a.resume.strValidator, b.resume.strValidator);
        EXPECT_EQ(a.resume.strContentType, b.resume.strContentType);
        EXPECT_EQ(a.resume.doneRanges, b.resume.doneRanges);
        EXPECT_EQ(a.resume.nLength, b.resume.nLength);
        EXPECT_EQ(a.resume.strStreamSignature, b.resume.strStreamSignature);
        EXPECT_EQ(a.resume.nStreamNext, b.resume.nStreamNext);
        EXPECT_EQ(a.resume.nStreamBytes, b.resume.nStreamBytes);
        EXPECT_EQ(a.resume.strAudioPartPath, b.resume.strAudioPartPath);
        EXPECT_EQ(a.resume.audioIdentity, b.resume.audioIdentity);
        EXPECT_EQ(a.resume.nAudioNext, b.resume.nAudioNext);
        EXPECT_EQ(a.resume.nAudioBytes, b.resume.nAudioBytes);
        EXPECT_EQ(a.strReason, b.strReason);
        EXPECT_EQ(a.nSize, b.nSize);
        EXPECT_EQ(a.bSizeKnown, b.bSizeKnown);
        EXPECT_EQ(a.nReceived, b.nReceived);
        EXPECT_EQ(a.nLength, b.nLength);
        EXPECT_EQ(a.bProgressKnown, b.bProgressKnown);
        EXPECT_EQ(a.nAddedAt, b.nAddedAt);
        EXPECT_EQ(a.nChangedAt, b.nChangedAt);
    }
}

}  // namespace

TEST(TaskStoreFormat, EveryFieldComesBack) {
    const KeptTasks kept = FullList();
    KeptTasks read;
    std::string why;
    ASSERT_TRUE(ParseKeptTasks(SerializeKeptTasks(kept), read, why)) << why;
    ExpectSameRecords(read.records, kept.records);
    EXPECT_EQ(read.nNextTaskId, 12);
    EXPECT_EQ(read.waitingPages, kept.waitingPages);
}

TEST(TaskStoreFormat, AListKeptBeforeTheOwnNameMarkStillLoads) {
    // Its tasks were named by the user or by their pages without saying which; only the
    // unnamed ones ever had a title filed, so reading "not named by the user" is safe.
    const QByteArray good = SerializeKeptTasks(FullList());
    const QByteArray older = QByteArray(good).replace("\"namedByUser\":true,", "");
    ASSERT_NE(older, good);
    KeptTasks read;
    std::string why;
    ASSERT_TRUE(ParseKeptTasks(older, read, why)) << why;
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_FALSE(read.records[0].bNamedByUser);
    EXPECT_EQ(read.records[0].strTitleName, "Clip.flv");
}

TEST_F(TaskStoreTest, SavedListLoadsBackFromAPrivateFile) {
    {
        CTaskStore store(Folder());
        std::string notice;
        EXPECT_TRUE(store.Load(notice).records.empty());  // the first run
        EXPECT_EQ(notice, "");
        store.Save(FullList());
    }  // the store writes what it was handed before it goes
    struct stat status {};
    ASSERT_EQ(::stat(Folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(StorePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::FolderNames(Folder()), std::vector<std::string>{"tasks.json"});

    CTaskStore again(Folder());
    std::string notice;
    const KeptTasks kept = again.Load(notice);
    EXPECT_EQ(notice, "");
    ExpectSameRecords(kept.records, FullList().records);
}

TEST_F(TaskStoreTest, AStoreCutAtAnyByteIsSetAside) {
    const QByteArray whole = SerializeKeptTasks(FullList());
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        PlantStore(whole.left(cut));
        CTaskStore store(Folder());
        std::string notice;
        ASSERT_TRUE(store.Load(notice).records.empty()) << cut;
        ASSERT_FALSE(notice.empty()) << cut;
        ASSERT_EQ(SetAsideNames().size(), 1u) << cut;
        std::filesystem::remove_all(Folder());
    }
}

TEST_F(TaskStoreTest, StoresThatAreNotReadableOrNotOursAreSetAside) {
    const QByteArray good = SerializeKeptTasks(FullList());
    QByteArray future = good;
    future.replace("\"version\":1", "\"version\":2");
    ASSERT_NE(future, good);
    const struct {
        const char* label;
        QByteArray bytes;
    } contents[] = {
        {"garbage", QByteArray("\x00\xff garbage {[", 13)},
        {"a newer version", future},
        {"another program's JSON", QByteArray(R"({"format":"other","version":1})")},
        {"a wrong field", QByteArray(good).replace("\"state\":2", "\"state\":9")},
        {"two tasks with one number", QByteArray(good).replace("\"id\":9", "\"id\":7")},
    };
    for (const auto& c : contents) {
        PlantStore(c.bytes);
        ExpectSetAside(c.bytes.toStdString(), c.label);
    }

    PlantStore(good);
    ::chmod(StorePath().c_str(), 0644);
    ExpectSetAside(good.toStdString(), "readable by others");

    // A link, wherever it points, is not the store: it is moved aside, its target stays.
    const std::string target = scratch.path().toStdString() + "/elsewhere.json";
    ASSERT_TRUE(testsupport::WriteFile(target, good.toStdString()));
    std::filesystem::create_directories(Folder());
    ::chmod(Folder().c_str(), 0700);
    std::filesystem::create_symlink(target, StorePath());
    ExpectSetAside("", "a symbolic link");
    EXPECT_EQ(testsupport::ReadFile(target), good.toStdString());
}

TEST_F(TaskStoreTest, AStoreOfAnotherUserIsSetAside) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const QByteArray good = SerializeKeptTasks(FullList());
    PlantStore(good);
    ASSERT_EQ(::chown(StorePath().c_str(), 65534, 65534), 0);
    ExpectSetAside(good.toStdString(), "another user's");
}

TEST_F(TaskStoreTest, AFolderThatIsNotOursIsNeitherReadNorWritten) {
    const std::string real = scratch.path().toStdString() + "/real";
    std::filesystem::create_directories(real);
    ::chmod(real.c_str(), 0700);
    std::filesystem::create_symlink(real, Folder());
    CTaskStore store(Folder());
    std::string notice;
    EXPECT_TRUE(store.Load(notice).records.empty());
    EXPECT_NE(notice.find("not kept"), std::string::npos) << notice;
    EXPECT_FALSE(store.IsUsable());
    store.Save(FullList());
    store.Flush();
    EXPECT_TRUE(testsupport::FolderNames(real).empty());
}

namespace {

// The file's identity: each write makes a new file and renames it over the old one.
ino_t StoreInode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace

// A save of the list the file holds already writes nothing, so closing, which saves
// once from the view and once from the table beneath it, writes the list once.
TEST_F(TaskStoreTest, AnUnchangedListIsNotWrittenAgain) {
    CTaskStore store(Folder());
    std::string notice;
    store.Load(notice);
    store.Save(FullList());
    store.Flush();
    const ino_t written = StoreInode(StorePath());
    ASSERT_NE(written, 0u);
    store.Save(FullList());
    store.Flush();
    EXPECT_EQ(StoreInode(StorePath()), written);
    KeptTasks changed = FullList();
    changed.nNextTaskId = 13;
    store.Save(changed);
    store.Flush();
    EXPECT_NE(StoreInode(StorePath()), written);

    auto table = std::make_unique<RecordingTable>();
    table->KeepTasksIn(std::make_unique<CTaskStore>(Folder()));
    testsupport::AddNamedTask(*table, scratch.path().toStdString(), "http://close/once", "c.flv");
    table->ShutdownWorkers();
    const ino_t closed = StoreInode(StorePath());
    table.reset();
    EXPECT_EQ(StoreInode(StorePath()), closed);
}

// A state change is on disk at once, not a second later: a finished download whose
// program is killed right then is not fetched again at the next start.
TEST_F(TaskStoreTest, AStateChangeIsSavedAtOnce) {
    RecordingTable table;
    table.KeepTasksIn(std::make_unique<CTaskStore>(Folder()));
    const int row =
        testsupport::AddNamedTask(table, scratch.path().toStdString(), "http://state/now", "s.flv");
    ASSERT_TRUE(testsupport::DriveTaskTo(table, row, TASK_FINISH));
    table.Store()->Flush();  // no event runs in between: no timer can have saved it
    KeptTasks kept;
    std::string why;
    ASSERT_TRUE(
        ParseKeptTasks(QByteArray::fromStdString(testsupport::ReadFile(StorePath())), kept, why))
        << why;
    ASSERT_EQ(kept.records.size(), 1u);
    EXPECT_EQ(kept.records[0].nState, TASK_FINISH);
}

// The folder Load checked is the one written, even when its name is made to point at
// another folder afterwards.
TEST_F(TaskStoreTest, AFolderSwappedForALinkAfterLoadIsNotFollowed) {
    CTaskStore store(Folder());
    std::string notice;
    store.Load(notice);
    ASSERT_TRUE(store.IsUsable()) << notice;
    const std::string moved = scratch.path().toStdString() + "/moved";
    const std::string elsewhere = scratch.path().toStdString() + "/elsewhere";
    std::filesystem::rename(Folder(), moved);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_symlink(elsewhere, Folder());
    store.Save(FullList());
    store.Flush();
    EXPECT_TRUE(testsupport::FolderNames(elsewhere).empty());
    EXPECT_EQ(testsupport::FolderNames(moved), std::vector<std::string>{"tasks.json"});
}

// The program starts on a broken store: an empty list, the user told once.
TEST_F(TaskStoreTest, ABrokenStoreStartsAnEmptyListAndTellsOnce) {
    const std::string storeFolder = Folder();
    std::filesystem::create_directories(storeFolder);
    ::chmod(storeFolder.c_str(), 0700);
    ASSERT_TRUE(testsupport::WriteFile(storeFolder + "/tasks.json", "{\"format\":"));
    ::chmod((storeFolder + "/tasks.json").c_str(), 0600);
    RecordingTable table;
    table.KeepTasksIn(std::make_unique<CTaskStore>(storeFolder));
    EXPECT_EQ(table.GetItemCount(), 0);
    ASSERT_TRUE(testsupport::WaitForEvents([&] { return !table.messages.empty(); }));
    testsupport::WaitForEvents([] { return false; }, 100);
    ASSERT_EQ(table.messages.size(), 1u);
    EXPECT_NE(table.messages[0].find("set aside"), std::string::npos) << table.messages[0];
    // The list is kept again from now on.
    testsupport::AddNamedTask(table, scratch.path().toStdString(), "http://after/broken", "a.flv");
    table.Store()->Flush();
    CTaskStore reread(storeFolder);
    std::string notice;
    EXPECT_EQ(reread.Load(notice).records.size(), 1u);
    EXPECT_EQ(notice, "");
}
