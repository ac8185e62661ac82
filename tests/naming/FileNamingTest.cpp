/*
 * Checks the naming rules for downloaded files: how a wanted name is numbered when the folder or
 * another task already holds it, how long names stay within the byte limit once numbered or given
 * a part suffix, how an address or content type picks the media extension, how a typed name is
 * completed, where the default download folder lies, and the form of a time-based name. The tests
 * build real files, a part file and a dangling link in a temporary folder, so the rule sees the
 * folder as it is on disk. The default-folder tests point HOME and XDG_CONFIG_HOME at a temporary
 * home, so the user-dirs.dirs that is read and the folder that is created stay inside it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "download/FileNaming.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

using namespace tamsel;

namespace fs = std::filesystem;

namespace {

using TempFolder = testsupport::TempDir;
using testsupport::ScopedEnv;

// Creates or truncates the file and writes one byte, so it exists as a regular, non-empty file.
void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

TEST(ApplyTakenNameRule, RenamesOnlyTakenNames) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // The folder's contents decide the cases below; Twice[2].flv also blocks the first number
    // tried for Twice.flv.
    Touch(folder.Path() + "/My Clip.flv");
    Touch(folder.Path() + "/a.flv.flv");
    Touch(folder.Path() + "/Twice.flv");
    Touch(folder.Path() + "/Twice[2].flv");
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"My Clip.flv", "My Clip[2].flv"},
        {"Free.flv", "Free.flv"},
        {"a.flv.flv", "a.flv[2].flv"},        // the number goes before the last extension
        {"Twice.flv", "Twice[3].flv"},        // counts on until the name is free
        {"my clip.flv", "my clip.flv"},       // file names compare case-sensitively
        {"Parted.flv", "Parted[2].flv"},      // a part file holds the name as well
        {"Linked.flv", "Linked[2].flv"},      // so does a dangling link
        {"Reserved.flv", "Reserved[3].flv"},  // and a name another task holds
        {"noext", "noext[2]"},
    };
    // Only the part file exists, not Parted.flv itself, so the rule must also look for the name
    // with the part suffix.
    Touch(folder.Path() + "/Parted.flv.part");
    Touch(folder.Path() + "/noext");
    // The link points nowhere, so a check that follows links would find no file; the case still
    // expects the name to count as taken.
    ASSERT_EQ(symlink("/nonexistent/target", (folder.Path() + "/Linked.flv").c_str()), 0);
    // Stands for names other tasks hold: with both Reserved.flv and Reserved[2].flv held,
    // numbering goes on to [3].
    const NameTakenByTask taken = [](const std::string& name) {
        return name == "Reserved.flv" || name == "Reserved[2].flv";
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyTakenNameRule(folder.Path(), c.name, taken), c.expected) << c.name;
    }
    // The caller's own part file leaves its name free to it, and to it alone.
    EXPECT_EQ(ApplyTakenNameRule(folder.Path(), "Parted.flv", taken, "Parted.flv"), "Parted.flv");
    // The fourth argument only excuses the caller's part file; the finished My Clip.flv in the
    // folder still takes the name.
    EXPECT_EQ(ApplyTakenNameRule(folder.Path(), "My Clip.flv", taken, "My Clip.flv"),
              "My Clip[2].flv");  // a finished file is no one's own
}

TEST(FileNames, NumberedAndPartNamesStayWithinTheLimit) {
    // A 254-byte name; [12345] alone would make it 261 bytes, yet each result must fit
    // kMaxFileNameBytes while keeping both .flv and the number.
    const std::string longName = std::string(250, 'a') + ".flv";
    for (int n : {2, 10, 12345}) {
        const std::string numbered = NumberedName(longName, n);
        EXPECT_LE(numbered.size(), kMaxFileNameBytes);
        EXPECT_EQ(numbered.substr(numbered.size() - 4), ".flv");
        EXPECT_NE(numbered.find("[" + std::to_string(n) + "]"), std::string::npos);
    }
    EXPECT_EQ(PartNameFor("a.flv"), "a.flv.part");
    // The long name's part name comes out exactly at the limit, so the suffix is fitted in rather
    // than added past it.
    EXPECT_EQ(PartNameFor(longName).size(), kMaxFileNameBytes);
}

TEST(FileNames, TheMediaNamesItsContainer) {
    const struct {
        std::string url;
        std::string contentType;
        std::string address;  // ExtensionFromAddress
        std::string type;     // ExtensionFromContentType
    } cases[] = {
        {"http://h/v/clip.MP4?x=1.flv", "video/mp4; codecs=x", ".mp4", ".mp4"},
        {"http://h/get?id=3", "video/webm", "", ".webm"},
        {"http://h/a.webm/video", "application/octet-stream", "", ""},
        {"http://h/x.ts#frag", "video/MP2T", ".ts", ".ts"},
        {"http://h.mov", "video/x-flv", "", ".flv"},
        {"http://h/x.exe", "text/html", "", ""},
    };
    // Per the table, an address gives an extension only from its last path segment, lower-cased,
    // with query, fragment and host ignored, and not for .exe; a content type drops its
    // parameters, matches case-insensitively, and octet-stream or text/html give none.
    for (const auto& c : cases) {
        EXPECT_EQ(ExtensionFromAddress(c.url), c.address) << c.url;
        EXPECT_EQ(ExtensionFromContentType(c.contentType), c.type) << c.contentType;
    }
    // Only the .flv name takes the media's extension: an empty one leaves it, and a name ending
    // .webm keeps its own.
    EXPECT_EQ(WithMediaExtension("Clip.flv", ".mp4"), "Clip.mp4");
    EXPECT_EQ(WithMediaExtension("Clip.flv", ""), "Clip.flv");
    EXPECT_EQ(WithMediaExtension("Clip.webm", ".mp4"), "Clip.webm");
    // A typed name keeps a video extension of its own; any other waits for the media's.
    const struct {
        const char* typed;
        const char* name;
        bool fromMedia;
    } typed[] = {
        {"Clip", "Clip.flv", true},      {"Clip.flv", "Clip.flv", false},
        {"Clip.MP4", "Clip.MP4", false}, {"a.flv.txt", "a.flv.txt.flv", true},
        {".mp4", ".mp4.flv", true},      {"Clip.", "Clip..flv", true},
    };
    // A name without a video extension gets .flv added and waits for the media's; .mp4 alone
    // counts as no extension, and a trailing dot stays, giving Clip..flv.
    for (const auto& c : typed) {
        const UserFileName own = FileNameFromUser(c.typed);
        EXPECT_EQ(own.strName, c.name) << c.typed;
        EXPECT_EQ(own.bExtensionFromMedia, c.fromMedia) << c.typed;
    }
    EXPECT_TRUE(HasVideoExtension("x.MP4"));
    EXPECT_FALSE(HasVideoExtension("x.mp4.exe"));
    EXPECT_FALSE(HasVideoExtension(".mp4"));
}

class DefaultFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_home.Path().empty());
        m_homeEnv.emplace("HOME", m_home.Path());
        m_configEnv.emplace("XDG_CONFIG_HOME", m_home.Path() + "/cfg");
        fs::create_directories(m_home.Path() + "/cfg");
    }
    void WriteUserDirs(const std::string& content) {
        std::ofstream(m_home.Path() + "/cfg/user-dirs.dirs") << content;
    }

    TempFolder m_home;
    // Held in optional so they are set in SetUp once the temporary home exists; declared after
    // m_home, they are destroyed before it.
    std::optional<ScopedEnv> m_homeEnv;
    std::optional<ScopedEnv> m_configEnv;
};

TEST_F(DefaultFolderTest, FollowsUserDirsAndCreatesTheFolder) {
    const std::string home = m_home.Path();
    const struct {
        std::string userDirs;  // empty: no file
        std::string expected;
    } cases[] = {
        {"", home + "/Documents/Vorrel"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home + "/Dokumente/Vorrel"},
        {"XDG_DOCUMENTS_DIR=\"" + home + "/abs/docs/\"\n", home + "/abs/docs/Vorrel"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My\\ Docs\"\n", home + "/My Docs/Vorrel"},
        {"XDG_DOCUMENTS_DIR=relative\n", home + "/Documents/Vorrel"},
    };
    for (const auto& c : cases) {
        // Each case starts with no user-dirs.dirs, so one case's file cannot reach the next; an
        // empty userDirs leaves it absent.
        fs::remove(home + "/cfg/user-dirs.dirs");
        if (!c.userDirs.empty()) {
            WriteUserDirs(c.userDirs);
        }
        // The table falls back to Documents under HOME when the file is missing or the value is
        // relative; $HOME is expanded, a backslash keeps a space, and a trailing slash is not
        // doubled.
        EXPECT_EQ(GetDefaultFolder(), c.expected) << c.userDirs;
        // GetDefaultFolder must create the folder, not only name it.
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }
}

TEST(MakeTimeName, IsFourteenDigitsOfLocalTimeAndSuffix) {
    const std::time_t before = std::time(nullptr);
    const std::string name = MakeTimeName(".flv");
    const std::time_t after = std::time(nullptr);
    // Fourteen digits of year, month, day, hour, minute and second plus the four bytes of .flv
    // give 18.
    ASSERT_EQ(name.size(), 18u);
    EXPECT_EQ(name.substr(14), ".flv");
    std::tm parsed{};
    ASSERT_NE(strptime(name.substr(0, 14).c_str(), "%Y%m%d%H%M%S", &parsed), nullptr);
    // -1 lets mktime work out daylight saving itself, since the name carries no offset.
    parsed.tm_isdst = -1;
    const std::time_t when = std::mktime(&parsed);
    // The stamp must fall between the clocks read before and after the call, with a second of
    // slack each way.
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, after + 1);
}

}  // namespace
