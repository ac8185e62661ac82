/*
 * Tests how UserRuntimeFolder picks a private folder. It takes a 0700 XDG_RUNTIME_DIR as it
 * stands, and otherwise makes tamsel-<euid> under TMPDIR with mode 0700, making afresh any wrong
 * thing of this user's at that name. When the temp name belongs to another user it falls back to
 * HOME/.cache, and it returns an empty path with an error naming both places when both are taken.
 * The fixture points TMPDIR and HOME into a scratch folder and clears both XDG variables, so each
 * test starts from the same environment.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/RuntimeFolder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

using namespace tamsel;

namespace {

// Another user's id: only root can give a file to one; elsewhere those cases skip.
constexpr uid_t kOtherUser = 65534;

// Only root can hand a file to another uid with chown.
bool CanActAsAnotherUser() {
    return geteuid() == 0;
}

class RuntimeFolderTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_temp);
        std::filesystem::create_directory(m_home);
    }
    // The effective uid in the name keeps each user's folder apart.
    std::string Own() const { return "tamsel-" + std::to_string(geteuid()); }
    std::string InTemp() const { return m_temp + "/" + Own(); }
    // XDG_CACHE_HOME is cleared by the fixture, so the cache fallback lies under HOME.
    std::string InCache() const { return m_home + "/.cache/" + Own(); }

    // Members are built in declaration order: the scratch folder must exist before m_temp and
    // m_home are taken from it.
    testsupport::TempDir m_scratch;
    const std::string m_temp = m_scratch.File("tmp");
    const std::string m_home = m_scratch.File("home");

private:
    // These are declared after m_temp and m_home because they read them when built.
    testsupport::ScopedEnv m_tmpdir{"TMPDIR", m_temp};
    testsupport::ScopedEnv m_homeVariable{"HOME", m_home};
    testsupport::ScopedEnv m_cache{"XDG_CACHE_HOME", std::nullopt};
    testsupport::ScopedEnv m_runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

// lstat describes a symlink itself, not its target; when it fails, info stays zeroed, so the mode
// is neither a folder nor 0700.
mode_t ModeOf(const std::string& path) {
    struct stat info = {};
    lstat(path.c_str(), &info);
    return info.st_mode;
}

void MakeSocketAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path too long for sun_path instead of overrunning it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // bind leaves a socket file at the path, and it stays there after the descriptor is closed.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

}  // namespace

TEST_F(RuntimeFolderTest, AUsableRuntimeFolderIsTakenAsItIs) {
    const std::string run = m_scratch.File("run");
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    const testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", run);
    // The runtime folder comes back unchanged, and nothing is made in TMPDIR.
    EXPECT_EQ(UserRuntimeFolder().path, run);
    EXPECT_FALSE(std::filesystem::exists(InTemp()));
}

TEST_F(RuntimeFolderTest, WithoutAUsableRuntimeFolderAPrivateOneIsMade) {
    const std::string open = m_scratch.File("open-run");
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    // chmod after mkdir sets 0755 whatever the umask took; others may enter, so the folder is
    // unusable.
    chmod(open.c_str(), 0755);
    // An empty value, a missing folder and an open one must each fall back to the temp folder.
    for (const char* runtime : {"", "/nonexistent/run", open.c_str()}) {
        SCOPED_TRACE(runtime);
        // Removing the folder first makes each case start without it.
        std::filesystem::remove_all(InTemp());
        const testsupport::ScopedEnv given("XDG_RUNTIME_DIR", std::string(runtime));
        const RuntimeFolder folder = UserRuntimeFolder();
        EXPECT_EQ(folder.path, InTemp()) << folder.error;
        EXPECT_TRUE(S_ISDIR(ModeOf(InTemp())));
        EXPECT_EQ(ModeOf(InTemp()) & 07777, 0700u);
    }
}

TEST_F(RuntimeFolderTest, AWrongThingOfThisUsersAtTheNameIsMadeAfresh) {
    const std::string elsewhere = m_scratch.File("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::WriteFile(elsewhere + "/keep", "kept"));
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a file", [&] { testsupport::WriteFile(InTemp(), "x"); }},
        {"a link to a folder",
         [&] { std::filesystem::create_directory_symlink(elsewhere, InTemp()); }},
        {"a socket", [&] { MakeSocketAt(InTemp()); }},
        {"a folder others may enter",
         [&] {
             // The chmod again undoes the umask so the folder really is open to all.
             mkdir(InTemp().c_str(), 0777);
             chmod(InTemp().c_str(), 0777);
             testsupport::WriteFile(InTemp() + "/planted", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(InTemp());
        c.make();
        const RuntimeFolder folder = UserRuntimeFolder();
        EXPECT_EQ(folder.path, InTemp()) << folder.error;
        EXPECT_TRUE(S_ISDIR(ModeOf(InTemp())));
        EXPECT_EQ(ModeOf(InTemp()) & 07777, 0700u);
        // The folder is made afresh, so a planted file cannot survive in it.
        EXPECT_TRUE(testsupport::FolderNames(InTemp()).empty());
    }
    // The link went, never what it pointed at.
    EXPECT_EQ(testsupport::ReadFile(elsewhere + "/keep"), "kept");
}

TEST_F(RuntimeFolderTest, AnotherUsersThingAtTheNameIsNeverUsedNorRemoved) {
    if (!CanActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to leave a file of another user's";
    }
    ASSERT_EQ(mkdir(InTemp().c_str(), 0700), 0);
    // The temp name now belongs to another user, so it must be neither used nor removed.
    ASSERT_EQ(chown(InTemp().c_str(), kOtherUser, kOtherUser), 0);
    RuntimeFolder folder = UserRuntimeFolder();
    EXPECT_EQ(folder.path, InCache()) << folder.error;
    EXPECT_EQ(ModeOf(InCache()) & 07777, 0700u);
    struct stat info = {};
    ASSERT_EQ(lstat(InTemp().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);

    // When the other user holds both names, nothing is used and the reason names both.
    std::filesystem::remove_all(InCache());
    // A file owned by the other user takes the cache name too.
    testsupport::WriteFile(InCache(), "squatted");
    ASSERT_EQ(chown(InCache().c_str(), kOtherUser, kOtherUser), 0);
    folder = UserRuntimeFolder();
    EXPECT_EQ(folder.path, "");
    EXPECT_NE(folder.error.find(InTemp() + " (it belongs to another user)"), std::string::npos)
        << folder.error;
    EXPECT_NE(folder.error.find(InCache()), std::string::npos) << folder.error;
}

TEST_F(RuntimeFolderTest, AUmaskThatTakesTheUsersOwnBitsIsUndone) {
    // Each mask clears some of the owner's own bits, and the folder must still come out 0700.
    for (const mode_t mask : {mode_t(0077), mode_t(0277), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(InTemp());
        const mode_t before = umask(mask);
        const RuntimeFolder folder = UserRuntimeFolder();
        // The umask is restored before the checks, so a failing check leaves the process's umask
        // as it was.
        umask(before);
        EXPECT_EQ(folder.path, InTemp()) << folder.error;
        EXPECT_EQ(ModeOf(InTemp()) & 07777, 0700u);
    }
}
