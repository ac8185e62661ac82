// The user's service key file: made private once, shared by every side, and refused
// (never replaced) wherever another user could read or swap it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/ServiceKey.h"
#include "tests/support/TestFiles.h"

using namespace tamsel;
using testsupport::FolderNames;
using testsupport::TempDir;

namespace {

// Sixty-four hex characters, so a file holding this text passes the content check; the cases that
// write it fail only for where the file is or who may reach it.
const std::string kGoodKeyText(64, 'a');

// What a key file's place holds: its kind, mode and content, without following links.
std::string Snapshot(const std::string& path) {
    // Uses lstat rather than stat, so a link is recorded as a link and never as its target.
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0) {
        return "(none)";
    }
    // Content is read only for regular files: opening a pipe with no writer would block, and a
    // folder has no content to read.
    return std::to_string(info.st_mode) + ":" + std::to_string(info.st_uid) + ":" +
           (S_ISREG(info.st_mode) ? testsupport::ReadFile(path) : std::string());
}

TEST(ServiceKey, IsCreatedPrivateOnceAndReadTheSameAfterwards) {
    TempDir folder;
    const ServiceKey first = LoadServiceKey(folder.Path());
    // The streamed error shows why the load failed when no key of the full size comes back.
    ASSERT_EQ(first.bytes.size(), kServiceKeyBytes) << first.error;
    // No draft or temporary name may remain beside the key after it is created.
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{kServiceKeyFileName});

    struct stat info = {};
    ASSERT_EQ(stat(folder.File(kServiceKeyFileName).c_str(), &info), 0);
    // The mask drops the file-type bits so that only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());

    const ServiceKey second = LoadServiceKey(folder.Path());
    EXPECT_EQ(second.bytes, first.bytes);
    TempDir elsewhere;
    // A fresh folder gets a key of its own, which shows the key is made and not fixed.
    EXPECT_NE(LoadServiceKey(elsewhere.Path()).bytes, first.bytes);
}

TEST(ServiceKey, SidesCreatingItAtOnceShareOneKey) {
    TempDir folder;
    std::vector<std::string> keys(8);
    std::vector<std::thread> sides;
    sides.reserve(keys.size());
    for (std::string& key : keys) {
        // Each thread writes only its own slot through the reference, and every thread is joined
        // before the slots are read.
        sides.emplace_back([&folder, &key] { key = LoadServiceKey(folder.Path()).bytes; });
    }
    for (std::thread& side : sides) {
        side.join();
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(key.size(), kServiceKeyBytes);
        // Every side must end up with the first side's key, not merely with a key of the right
        // size.
        EXPECT_EQ(key, keys[0]);
    }
    // No draft of a side that lost the race is left behind.
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{kServiceKeyFileName});
}

TEST(ServiceKey, IsRefusedWhereAnotherUserCouldReadOrSwapIt) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(const TempDir& folder, const std::string& file)> arrange;
        const char* error;
        // The owner that LoadServiceKey is told to expect; the case for another user's folder sets
        // it to geteuid() + 1, so a folder made by this user fails the owner check.
        uid_t owner = geteuid();
    } cases[] = {
        {"no runtime folder", nullptr, "no private runtime folder"},
        {"a folder of another user", [](const TempDir&, const std::string&) {},
         "its folder belongs to another user", geteuid() + 1},
        {"a folder others may write to",
         [](const TempDir& folder, const std::string&) { chmod(folder.Path().c_str(), 01777); },
         "others may write to its folder"},
        {"a key others may read",
         [](const TempDir&, const std::string& file) {
             testsupport::WriteFile(file, kGoodKeyText);
             chmod(file.c_str(), 0644);
         },
         "open to other users"},
        {"a key its group may read",
         [](const TempDir&, const std::string& file) {
             testsupport::WriteFile(file, kGoodKeyText);
             chmod(file.c_str(), 0640);
         },
         "open to other users"},
        {"a link to a private key elsewhere",
         [](const TempDir& folder, const std::string& file) {
             const std::string target = folder.File("elsewhere");
             testsupport::WriteFile(target, kGoodKeyText);
             chmod(target.c_str(), 0600);
             symlink(target.c_str(), file.c_str());
         },
         "symbolic link"},
        {"a dangling link",
         [](const TempDir&, const std::string& file) { symlink("/nowhere/key", file.c_str()); },
         "symbolic link"},
        {"a pipe", [](const TempDir&, const std::string& file) { mkfifo(file.c_str(), 0600); },
         "not a regular file"},
        {"a folder", [](const TempDir&, const std::string& file) { mkdir(file.c_str(), 0700); },
         "not a regular file"},
        {"a short key",
         [](const TempDir&, const std::string& file) {
             // Sixty-three characters, one short of a key.
             testsupport::WriteFile(file, kGoodKeyText.substr(1));
             chmod(file.c_str(), 0600);
         },
         "does not hold a key"},
        {"a key that is not hex",
         [](const TempDir&, const std::string& file) {
             testsupport::WriteFile(file, std::string(64, 'z'));
             chmod(file.c_str(), 0600);
         },
         "does not hold a key"},
        {"a key of another user",
         [root](const TempDir&, const std::string& file) {
             testsupport::WriteFile(file, kGoodKeyText);
             chmod(file.c_str(), 0600);
             if (root) {
                 // Only root may give a file away, so this case has an empty error and is skipped
                 // when the test is not run as root.
                 ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
             }
         },
         root ? "belongs to another user" : ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string file = folder.File(kServiceKeyFileName);
        if (c.arrange) {
            c.arrange(folder, file);
        }
        if (std::string(c.error).empty()) {
            continue;  // only root can give a file away
        }
        // Taken after the arrange step, so the comparison after the load shows whether the load
        // touched the place.
        const std::string before = Snapshot(file);
        // A failed load must return no bytes and name the reason in its error.
        const ServiceKey key = LoadServiceKey(c.arrange ? folder.Path() : "", c.owner);
        EXPECT_TRUE(key.bytes.empty());
        EXPECT_NE(key.error.find(c.error), std::string::npos) << key.error;
        EXPECT_EQ(Snapshot(file), before);  // nothing is replaced or changed
        // Resets the folder to 0700 after cases such as the 01777 one, before the TempDir goes out
        // of scope.
        chmod(folder.Path().c_str(), 0700);
    }
}

}  // namespace
