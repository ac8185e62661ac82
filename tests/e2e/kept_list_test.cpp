// The whole program, killed while it downloads, finishes everything at its next start
// from the part files it left, asking the servers for little more than the files.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <iostream>
#include <memory>

#include "download/FileNaming.h"
#include "tasks/TaskStore.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ResumableSource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using testsupport::ResumableSource;
using testsupport::WaitUntil;
using Program = testsupport::ProgramProcess;

namespace {

constexpr std::uint64_t kSize = 1536 * 1024;
constexpr int kClips = 3;

// The list as the running program kept it last; empty while there is none.
KeptTasks ReadKeptList() {
    const std::string path = DefaultTaskStoreFolder() + "/tasks.json";
    KeptTasks kept;
    std::string why;
    if (!ParseKeptTasks(QByteArray::fromStdString(testsupport::ReadFile(path)), kept, why)) {
        return {};
    }
    return kept;
}

int WholeFilesIn(const std::string& folder, const std::string& bytes) {
    int whole = 0;
    for (const std::string& name : testsupport::FolderNames(folder)) {
        whole += testsupport::ReadFile(folder + "/" + name) == bytes;
    }
    return whole;
}

}  // namespace

TEST(KeptListTest, AProgramKilledWhileDownloadingFinishesAllAtItsNextStart) {
    std::vector<std::unique_ptr<ResumableSource>> sources;
    testsupport::TestHttpServer site;
    QStringList pages;
    for (int n = 0; n < kClips; ++n) {
        sources.push_back(std::make_unique<ResumableSource>(kSize, 1));
        ResumableSource& source = *sources.back();
        ASSERT_TRUE(source.Start());
        source.PaceEachConnection(200 * 1024);  // the kill comes while all three run
        const std::string media = source.Url("/clip" + std::to_string(n) + ".mp4");
        site.Get("/watch/" + std::to_string(n),
                 [media, n](const httplib::Request&, httplib::Response& response) {
                     response.set_content("<html><head><title>Kept " + std::to_string(n) +
                                              "</title></head><body><video src=\"" + media +
                                              "\"></video></body></html>",
                                          "text/html");
                 });
    }
    ASSERT_TRUE(site.Start());
    for (int n = 0; n < kClips; ++n) {
        pages << QString::fromStdString(site.Url("/watch/" + std::to_string(n)));
    }
    const std::string folder = GetDefaultFolder();
    ASSERT_FALSE(folder.empty());

    {
        Program first(pages);
        ASSERT_TRUE(first.process().waitForStarted(5000));
        // Killed once the kept list shows all three running with a part file and bytes.
        ASSERT_TRUE(WaitUntil(
            [] {
                const KeptTasks kept = ReadKeptList();
                int running = 0;
                for (const TaskRecord& record : kept.records) {
                    running += record.nState == TASK_DOWNLOADING && record.resume.IsSet() &&
                               record.nReceived >= kSize / 5;
                }
                return running == kClips;
            },
            90000))
            << "the three downloads never ran together";
        ASSERT_EQ(::kill(static_cast<pid_t>(first.process().processId()), SIGKILL), 0);
        ASSERT_TRUE(first.process().waitForFinished(10000));
    }
    for (auto& source : sources) {
        source->PaceEachConnection(0);
    }

    Program second;
    ASSERT_TRUE(second.process().waitForStarted(5000));
    const std::string bytes = ResumableSource::Bytes(kSize, 1);
    ASSERT_TRUE(WaitUntil([&] { return WholeFilesIn(folder, bytes) == kClips; }, 90000))
        << "the kept downloads did not all finish";
    std::uint64_t sent = 0;
    for (const auto& source : sources) {
        sent += source->BodyBytesSent();
    }
    EXPECT_LE(sent, kClips * kSize * 11 / 10);
    std::cout << "[ servers sent " << sent << " bytes for " << kClips * kSize << " ]\n";
}

// A stream killed mid-run continues at the next start from the segments its kept record
// named whole: none of those is asked for again, and the file ends as the segments joined.
TEST(KeptListTest, AStreamKilledMidRunContinuesFromItsWholeSegments) {
    constexpr int kSegments = 40;
    testsupport::TestHttpServer site;
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    std::string joined;
    for (int i = 0; i < kSegments; ++i) {
        std::string segment = testsupport::MakeTestBytes(300 * 188, 200 + i);
        for (std::size_t at = 0; at < segment.size(); at += 188) {
            segment[at] = 0x47;  // MPEG-TS packets
        }
        joined += segment;
        // Slowly (a second or so each, four at a time), so the kill comes while segments
        // still arrive: the list is written at most once a second while bytes flow.
        site.ServeSlow("/kept/s" + std::to_string(i) + ".ts", segment, 4096,
                       std::chrono::milliseconds(80));
        playlist += "#EXTINF:2.0,\ns" + std::to_string(i) + ".ts\n";
    }
    site.ServeBytes("/kept/index.m3u8", playlist + "#EXT-X-ENDLIST\n",
                    "application/vnd.apple.mpegurl");
    site.Get("/watch/stream", [&site](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<html><head><title>Kept Stream</title></head><body><video><source "
            "src=\"" +
                site.Url("/kept/index.m3u8") +
                "\" type=\"application/x-mpegURL\"></video></body></html>",
            "text/html");
    });
    ASSERT_TRUE(site.Start());
    const std::string folder = GetDefaultFolder();
    ASSERT_FALSE(folder.empty());

    std::size_t kept = 0;  // the whole segments the list named before the kill
    {
        Program first(QStringList{QString::fromStdString(site.Url("/watch/stream"))});
        ASSERT_TRUE(first.process().waitForStarted(5000));
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const TaskRecord& record : ReadKeptList().records) {
                    if (record.nState == TASK_DOWNLOADING && record.resume.IsStream()) {
                        kept = record.resume.nStreamNext;
                    }
                }
                return kept >= 5;
            },
            90000))
            << "the kept list never named the stream's whole segments";
        ASSERT_EQ(::kill(static_cast<pid_t>(first.process().processId()), SIGKILL), 0);
        ASSERT_TRUE(first.process().waitForFinished(10000));
    }
    ASSERT_LT(kept, static_cast<std::size_t>(kSegments)) << "the stream ended before the kill";

    Program second;
    ASSERT_TRUE(second.process().waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([&] { return WholeFilesIn(folder, joined) == 1; }, 90000))
        << "the kept stream did not finish";
    for (std::size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(site.Hits("/kept/s" + std::to_string(i) + ".ts"), 1) << "segment " << i;
    }
}
