// Streams whose sound comes apart from the picture, made by ffmpeg, served from loopback
// and fetched by the fetcher: each ends as one file with one video and one audio stream
// as long as the source's, both starting together. Skipped, saying why, when ffmpeg is
// not installed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/PairAddress.h"
#include "download/MediaFetcher.h"
#include "download/StreamMerge.h"
#include "tests/download/FetchRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MediaTools.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

using testsupport::FolderNames;
using testsupport::LogCapture;
using testsupport::ProbeExtents;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::StreamExtent;
using testsupport::TempDir;
using testsupport::TestHttpServer;
using testsupport::WriteFile;

namespace {

class StreamMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ffmpeg = testsupport::FindProgram("ffmpeg");
        m_ffprobe = testsupport::FindProgram("ffprobe");
        if (m_ffmpeg.empty() || m_ffprobe.empty()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (Debian package ffmpeg), so "
                            "no real video can be made to stream";
        }
        // Two seconds of a test card and a tone, H.264 and AAC.
        m_source = m_media.File("source.mp4");
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f",
                            "lavfi", "-i", "sine=duration=2", "-c:v", "libx264", "-preset",
                            "ultrafast", "-g", "25", "-c:a", "aac", "-shortest", m_source}));
    }

    bool Ffmpeg(const std::vector<std::string>& arguments) {
        std::string output;
        const bool ran = RunProgram(m_ffmpeg, arguments, &output);
        EXPECT_TRUE(ran) << output;
        return ran;
    }

    // A folder of the media folder, made.
    std::string Folder(const std::string& name) {
        std::string path = m_media.File(name);
        std::filesystem::create_directories(path);
        return path;
    }

    // Serves every file of the media folder `name` under /<name>/.
    void ServeFolder(const std::string& name) {
        for (const auto& entry : std::filesystem::directory_iterator(m_media.File(name))) {
            m_server.ServeBytes("/" + name + "/" + entry.path().filename().string(),
                                ReadFile(entry.path().string()));
        }
    }

    // HLS: the picture and each sound as playlists of their own behind a master.
    void PackageHls(const std::string& name, std::vector<std::string> extra,
                    const std::string& streamMap) {
        const std::string folder = Folder(name);
        std::vector<std::string> arguments = {"-i", m_source, "-map", "0:v", "-map", "0:a"};
        if (streamMap.find("a:1") != std::string::npos) {
            arguments.insert(arguments.end(), {"-map", "0:a"});
        }
        arguments.insert(arguments.end(),
                         {"-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                          "-master_pl_name", "master.m3u8", "-var_stream_map", streamMap});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(folder + "/p%v.m3u8");
        ASSERT_TRUE(Ffmpeg(arguments));
    }

    // DASH: picture and sound in adaptation sets of their own, one-second segments.
    void PackageDash(const std::string& name, std::vector<std::string> inputs,
                     std::vector<std::string> extra) {
        std::vector<std::string> arguments = std::move(inputs);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(),
                         {"-f", "dash", "-seg_duration", "1", "-adaptation_sets",
                          "id=0,streams=v id=1,streams=a", Folder(name) + "/m.mpd"});
        ASSERT_TRUE(Ffmpeg(arguments));
    }

    int Run(const std::string& path, const FetchResume* resume = nullptr,
            const std::function<void(MediaFetcher&)>& during = {}) {
        m_recorder = std::make_unique<FetchRecorder>();
        m_fetcher = std::make_unique<MediaFetcher>();
        m_recorder->AcknowledgeDataOf(m_fetcher.get());
        if (!m_strTitle.empty()) {
            m_fetcher->SetTitleAtMove([title = m_strTitle] { return title; });
        }
        if (resume != nullptr) {
            m_fetcher->SetResume(*resume);
        }
        if (m_bRetries) {
            // Tried again at once: the pauses' lengths are no test.
            m_fetcher->SetRetries(MediaFetcher::kRetries, std::chrono::milliseconds(1));
        }
        const std::string url = path.rfind("http", 0) == 0 ? path : m_server.Url(path);
        if (!during) {
            return RunFetcher(*m_fetcher, *m_recorder, m_folder.Path(), url, "clip.flv");
        }
        m_fetcher->SetView(m_recorder.get());
        m_fetcher->SetTask(m_folder.Path(), url, "clip.flv", 3, 0);
        if (!m_fetcher->Start()) {
            return 0;
        }
        during(*m_fetcher);
        const int code = m_recorder->WaitForTerminal(std::chrono::seconds(60));
        m_fetcher->Join();
        return code;
    }

    // Runs `path` until a held answer waits (`held`) and `bytes` are in, then stops it;
    // the resume the pair leaves.
    FetchResume StopWhileHeld(const std::string& path, const std::atomic<int>& held,
                              std::uint64_t bytes) {
        const int stopped = Run(path, nullptr, [&](MediaFetcher& fetcher) {
            while (held.load() == 0 || fetcher.Received() < bytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            fetcher.RequestStop();
        });
        EXPECT_EQ(stopped, FETCH_STOPPED);
        FetchResume resume = m_fetcher->Resume();
        EXPECT_TRUE(resume.IsPair());
        return resume;
    }

    // The file holds one picture and one sound, each as long as the source's, starting
    // together.
    void ExpectWhole(const std::string& file) {
        StreamExtent video, audio, sourceVideo, sourceAudio;
        ASSERT_TRUE(ProbeExtents(m_ffprobe, file, video, audio));
        ASSERT_TRUE(ProbeExtents(m_ffprobe, m_source, sourceVideo, sourceAudio));
        EXPECT_EQ(video.streams, 1);
        EXPECT_EQ(audio.streams, 1);
        EXPECT_NEAR(video.end - video.start, sourceVideo.end - sourceVideo.start, 0.1);
        EXPECT_NEAR(audio.end - audio.start, sourceAudio.end - sourceAudio.start, 0.1);
        EXPECT_NEAR(video.start, audio.start, 0.05);
        // Every packet decodes.
        std::string output;
        EXPECT_TRUE(RunProgram(m_ffmpeg, {"-i", file, "-f", "null", "-"}, &output)) << output;
        EXPECT_EQ(output, "");
    }

    // The merge alone, of two files of the media folder into `output`.
    int Merge(const std::string& video, const std::string& audio, const std::string& output) {
        const auto input = [](const std::string& path) {
            struct stat status {};
            EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
            return MergeInput{path, {status.st_dev, status.st_ino}};
        };
        std::atomic<int> stop{0};
        StreamMerge merge(stop);
        const int opened = merge.Open(input(video), input(audio));
        if (opened != 0) {
            ADD_FAILURE() << merge.FailureDetail();
            return opened;
        }
        FetchOutputFile file;
        EXPECT_TRUE(file.Create(output));
        const int code = merge.Write(file);
        EXPECT_EQ(code, FETCH_DONE) << merge.FailureDetail();
        return code;
    }

    // How many of the file's picture packets a player may start at, as the file says
    // (ffprobe's parser, which would find them anew, is off).
    int SyncPictures(const std::string& file) {
        std::string flags;
        EXPECT_TRUE(RunProgram(m_ffprobe,
                               {"-fflags", "+noparse", "-select_streams", "v", "-show_entries",
                                "packet=flags", "-of", "csv=p=0", file},
                               &flags))
            << flags;
        return static_cast<int>(std::count(flags.begin(), flags.end(), 'K'));
    }

    // Packages the source as HLS with its sound apart and serves it, the sound's last
    // segment (s1_2.ts, no longer in the folder) held until m_bReleaseSound, so a run
    // finds both tracks begun and the sound not whole.
    void ServeWithTheLastSoundHeld() {
        PackageHls("ts", {"-hls_segment_filename", m_media.File("ts") + "/s%v_%d.ts"},
                   "v:0,agroup:aud a:0,agroup:aud,default:yes");
        m_strHeldSound = ReadFile(m_media.File("ts/s1_2.ts"));
        ASSERT_FALSE(m_strHeldSound.empty());
        std::filesystem::remove(m_media.File("ts/s1_2.ts"));
        ServeFolder("ts");
        m_server.Get("/ts/s1_2.ts", [this](const httplib::Request&, httplib::Response& response) {
            while (!m_bReleaseSound.load() &&
                   m_server.SleepUnlessStopping(std::chrono::milliseconds(10))) {
            }
            response.set_content(m_strHeldSound, "video/mp2t");
        });
        ASSERT_TRUE(m_server.Start());
    }

    std::string m_ffmpeg;
    std::string m_ffprobe;
    TempDir m_media;
    TempDir m_folder;
    std::string m_source;
    // Read by the server's handlers: declared before it, so they outlive its answers.
    std::string m_strHeldSound;
    std::atomic<bool> m_bReleaseSound{false};
    TestHttpServer m_server;
    std::unique_ptr<FetchRecorder> m_recorder;
    std::unique_ptr<MediaFetcher> m_fetcher;
    std::string m_strTitle;   // the name the page's title gave meanwhile; "" for none
    bool m_bRetries = false;  // transient failures tried again, as the task table asks
};

TEST_F(StreamMergeTest, SoundApartFromThePictureEndsAsOneFileInTheContainerBothFit) {
    const std::string oneSound = "v:0,agroup:aud a:0,agroup:aud,language:en,default:yes";
    PackageHls("ts", {"-hls_segment_filename", m_media.File("ts") + "/s%v_%d.ts"}, oneSound);
    PackageHls("fmp4",
               {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                "-hls_segment_filename", m_media.File("fmp4") + "/s%v_%d.m4s"},
               oneSound);
    PackageDash("timeline", {"-i", m_source, "-map", "0:v", "-map", "0:a"},
                {"-c", "copy", "-use_template", "1", "-use_timeline", "1"});
    // One file per track, found through SegmentBase and its index.
    PackageDash("single", {"-i", m_source, "-map", "0:v", "-map", "0:a"},
                {"-c", "copy", "-single_file", "1"});
    {
        const std::string mpd =
            testsupport::WithSegmentBase(ReadFile(m_media.File("single/m.mpd")), Folder("single"));
        ASSERT_NE(mpd, "") << "ffmpeg wrote no sidx";
        ASSERT_TRUE(WriteFile(m_media.File("single/m.mpd"), mpd));
    }
    PackageDash("webm",
                {"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f", "lavfi",
                 "-i", "sine=duration=2"},
                {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25",
                 "-c:a", "libopus", "-shortest", "-dash_segment_type", "webm"});
    PackageDash(
        "opus",
        {"-i", m_source, "-f", "lavfi", "-i", "sine=duration=2", "-map", "0:v", "-map", "1:a"},
        {"-c:v", "copy", "-c:a", "libopus"});
    for (const char* folder : {"ts", "fmp4", "timeline", "single", "webm", "opus"}) {
        ServeFolder(folder);
    }
    ASSERT_TRUE(m_server.Start());

    const struct {
        const char* path;
        const char* file;
    } cases[] = {
        {"/ts/master.m3u8", "clip.mp4"}, {"/fmp4/master.m3u8", "clip.mp4"},
        {"/timeline/m.mpd", "clip.mp4"}, {"/single/m.mpd", "clip.mp4"},
        {"/webm/m.mpd", "clip.webm"},    {"/opus/m.mpd", "clip.mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Run(c.path), FETCH_DONE) << m_fetcher->FailureText();
        EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{c.file});
        EXPECT_EQ(m_fetcher->FileName(), c.file);
        if (c.path[1] == 't' && c.path[2] == 's') {
            // The row's count is both tracks together.
            const auto size = [&](const char* name) {
                std::uint64_t total = 0;
                for (const auto& entry : std::filesystem::directory_iterator(m_media.File("ts"))) {
                    if (entry.path().filename().string().rfind(name, 0) == 0) {
                        total += entry.file_size();
                    }
                }
                return total;
            };
            EXPECT_EQ(m_fetcher->Received(), size("s0_") + size("s1_"));
        }
        ExpectWhole(m_folder.File(c.file));
        std::filesystem::remove(m_folder.File(c.file));
    }
}

// The merged file is the one the page's title names, when a title came meanwhile; the
// tracks' part files go as always.
TEST_F(StreamMergeTest, ATitleThatCameLateNamesTheMergedFile) {
    PackageHls("ts", {"-hls_segment_filename", m_media.File("ts") + "/s%v_%d.ts"},
               "v:0,agroup:aud a:0,agroup:aud,language:en,default:yes");
    ServeFolder("ts");
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(WriteFile(m_folder.File("My Clip.mp4"), "keep"));
    m_strTitle = "My Clip.flv";
    ASSERT_EQ(Run("/ts/master.m3u8"), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(m_fetcher->FileName(), "My Clip[2].mp4");
    EXPECT_EQ(FolderNames(m_folder.Path()),
              (std::vector<std::string>{"My Clip.mp4", "My Clip[2].mp4"}));
    EXPECT_EQ(ReadFile(m_folder.File("My Clip.mp4")), "keep");
    ExpectWhole(m_folder.File("My Clip[2].mp4"));
}

TEST_F(StreamMergeTest, TheSoundInTheUsersLanguageElseTheDefaultOne) {
    PackageHls("two", {"-hls_segment_filename", m_media.File("two") + "/s%v_%d.ts"},
               "v:0,agroup:aud a:0,agroup:aud,language:en,default:yes "
               "a:1,agroup:aud,language:de");
    ServeFolder("two");
    ASSERT_TRUE(m_server.Start());
    for (const char* language : {"de_AT", "fr"}) {
        SCOPED_TRACE(language);
        const testsupport::ScopedEnv user("LANGUAGE", std::string(language));
        const int hitsEn = m_server.Hits("/two/s1_0.ts");
        const int hitsDe = m_server.Hits("/two/s2_0.ts");
        ASSERT_EQ(Run("/two/master.m3u8"), FETCH_DONE) << m_fetcher->FailureText();
        const bool german = language[0] == 'd';
        EXPECT_EQ(m_server.Hits("/two/s1_0.ts") - hitsEn, german ? 0 : 1);
        EXPECT_EQ(m_server.Hits("/two/s2_0.ts") - hitsDe, german ? 1 : 0);
        ExpectWhole(m_folder.File("clip.mp4"));
        std::filesystem::remove(m_folder.File("clip.mp4"));
    }
}

TEST_F(StreamMergeTest, StopKeepsBothTracksAndStartEndsWhole) {
    // The sound's last segment waits until the test lets it go, so the Stop finds both
    // tracks begun and neither whole.
    ASSERT_NO_FATAL_FAILURE(ServeWithTheLastSoundHeld());

    std::uint64_t before = 0;  // every segment's bytes but the held one's
    for (const auto& entry : std::filesystem::directory_iterator(m_media.File("ts"))) {
        before += entry.path().extension() == ".ts" ? entry.file_size() : 0;
    }
    const int stopped = Run("/ts/master.m3u8", nullptr, [&](MediaFetcher& fetcher) {
        while (m_server.Hits("/ts/s1_2.ts") == 0 || fetcher.Received() < before) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fetcher.RequestStop();
    });
    ASSERT_EQ(stopped, FETCH_STOPPED);
    const FetchResume resume = m_fetcher->Resume();
    ASSERT_TRUE(resume.IsPair());
    EXPECT_EQ(FolderNames(m_folder.Path()),
              (std::vector<std::string>{"clip.mp4.audio.part", "clip.mp4.video.part"}));
    EXPECT_EQ(resume.nAudioNext, 2u);  // the held segment is fetched again, nothing else

    m_bReleaseSound.store(true);
    const int videoHits = m_server.Hits("/ts/s0_0.ts");
    ASSERT_EQ(Run("/ts/master.m3u8", &resume), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(m_server.Hits("/ts/s0_0.ts"), videoHits);
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.mp4"});
    ExpectWhole(m_folder.File("clip.mp4"));
}

// A program killed while the sound's last segment is held leaves part files that may
// run past what is whole (here: bytes past them). The record the reports carried named
// the whole segments of both tracks; the next start cuts each file back to them and
// fetches only what comes after.
TEST_F(StreamMergeTest, AKilledPairContinuesFromTheWholeSegmentsItsReportsNamed) {
    ASSERT_NO_FATAL_FAILURE(ServeWithTheLastSoundHeld());
    std::size_t pictures = 0;
    std::uint64_t pictureBytes = 0;
    std::uint64_t soundBytes = 0;  // the sound's segments but the held one
    for (const auto& entry : std::filesystem::directory_iterator(m_media.File("ts"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("s0_", 0) == 0) {
            ++pictures;
            pictureBytes += entry.file_size();
        } else if (name.rfind("s1_", 0) == 0) {
            soundBytes += entry.file_size();
        }
    }

    std::optional<FetchResume> reported;
    const auto wholeNamed = [&](const std::optional<FetchResume>& record) {
        return record && record->nStreamNext == pictures && record->nAudioNext == 2;
    };
    const int stopped = Run("/ts/master.m3u8", nullptr, [&](MediaFetcher&) {
        for (int i = 0; i < 2000 && !wholeNamed(m_recorder->LastResume()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reported = m_recorder->LastResume();
        m_fetcher->RequestStop();
    });
    ASSERT_EQ(stopped, FETCH_STOPPED);
    ASSERT_TRUE(wholeNamed(reported));
    ASSERT_TRUE(reported->IsPair());
    EXPECT_EQ(reported->nStreamBytes, pictureBytes);
    EXPECT_EQ(reported->nAudioBytes, soundBytes);
    for (const std::string& part : {reported->strPartPath, reported->strAudioPartPath}) {
        std::ofstream(part, std::ios::app) << std::string(1000, '\x47');
    }

    m_bReleaseSound.store(true);
    const int pictureHits = m_server.Hits("/ts/s0_0.ts");
    const int soundHits = m_server.Hits("/ts/s1_1.ts");
    ASSERT_EQ(Run("/ts/master.m3u8", &*reported), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(m_server.Hits("/ts/s0_0.ts"), pictureHits);
    EXPECT_EQ(m_server.Hits("/ts/s1_1.ts"), soundHits);
    EXPECT_EQ(m_fetcher->StartOffset(), pictureBytes + soundBytes);
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.mp4"});
    ExpectWhole(m_folder.File("clip.mp4"));
}

TEST_F(StreamMergeTest, AnIndexedFileStoppedContinuesFromItsNextSegment) {
    // Reddit's form: a file per track, each found through SegmentBase and its sidx.
    PackageDash("single", {"-i", m_source, "-map", "0:v", "-map", "0:a"},
                {"-c", "copy", "-single_file", "1", "-global_sidx", "1"});
    const std::string mpd =
        testsupport::WithSegmentBase(ReadFile(m_media.File("single/m.mpd")), Folder("single"));
    ASSERT_NE(mpd, "") << "ffmpeg wrote no sidx";
    ASSERT_TRUE(WriteFile(m_media.File("single/m.mpd"), mpd));
    // The sound's last segment (its last moof box on) waits until the test lets it go.
    const std::string audio = ReadFile(m_media.File("single/m-stream1.mp4"));
    const auto segments = testsupport::TopBoxes(audio, "moof");
    ASSERT_EQ(segments.size(), 2u);
    const std::uint64_t lastSegment = segments.back().first;
    std::filesystem::remove(m_media.File("single/m-stream1.mp4"));
    ServeFolder("single");
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    m_server.Get("/single/m-stream1.mp4", [&](const httplib::Request& request,
                                              httplib::Response& response) {
        if (request.get_header_value("Range") ==
            "bytes=" + std::to_string(lastSegment) + "-" + std::to_string(audio.size() - 1)) {
            ++held;
            while (!release.load() && m_server.SleepUnlessStopping(std::chrono::milliseconds(10))) {
            }
        }
        response.set_content(audio, "video/mp4");
    });
    ASSERT_TRUE(m_server.Start());
    const testsupport::StopServerOnExit stopFirst(m_server);
    const std::uint64_t video = std::filesystem::file_size(m_media.File("single/m-stream0.mp4"));

    const FetchResume resume = StopWhileHeld("/single/m.mpd", held, video + lastSegment);
    EXPECT_EQ(resume.nStreamBytes, video);
    EXPECT_EQ(resume.nAudioBytes, lastSegment);
    EXPECT_EQ(resume.nAudioNext, 2u);  // what comes before the first segment, then one

    release.store(true);
    const int videoHits = m_server.Hits("/single/m-stream0.mp4");
    ASSERT_EQ(Run("/single/m.mpd", &resume), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(m_server.Hits("/single/m-stream0.mp4"), videoHits + 1);  // its index only
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.mp4"});
    ExpectWhole(m_folder.File("clip.mp4"));
}

TEST_F(StreamMergeTest, APictureAndItsSoundAsTwoFilesEndAsOneAndContinueAfterAStop) {
    // A player's set-up names the picture alone and its sound as two progressive files.
    const std::string folder = Folder("files");
    ASSERT_TRUE(Ffmpeg({"-i", m_source, "-map", "0:v", "-c", "copy", folder + "/v.mp4"}));
    ASSERT_TRUE(Ffmpeg({"-i", m_source, "-map", "0:a", "-c", "copy", folder + "/a.m4a"}));
    const std::string audio = ReadFile(folder + "/a.m4a");
    std::filesystem::remove(folder + "/a.m4a");
    ServeFolder("files");
    // The sound waits until the test lets it go; the one byte that tells its length not.
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    m_server.Get("/files/a.m4a", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Range") != "bytes=0-0") {
            ++held;
            while (!release.load() && m_server.SleepUnlessStopping(std::chrono::milliseconds(10))) {
            }
        }
        response.set_content(audio, "audio/mp4");
    });
    ASSERT_TRUE(m_server.Start());
    const testsupport::StopServerOnExit stopFirst(m_server);
    const std::string pair =
        PairAddress(m_server.Url("/files/v.mp4"), m_server.Url("/files/a.m4a"));
    const std::uint64_t video = std::filesystem::file_size(folder + "/v.mp4");

    const FetchResume resume = StopWhileHeld(pair, held, video);
    EXPECT_EQ(resume.nStreamBytes, video);
    EXPECT_EQ(resume.nAudioBytes, 0u);

    release.store(true);
    const int videoHits = m_server.Hits("/files/v.mp4");
    ASSERT_EQ(Run(pair, &resume), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(m_server.Hits("/files/v.mp4"), videoHits + 1);  // its length only
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.mp4"});
    ExpectWhole(m_folder.File("clip.mp4"));
}

TEST_F(StreamMergeTest, ABrokenSoundFailsWithItsReasonAndKeepsBothTracks) {
    PackageHls("fmp4",
               {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                "-hls_segment_filename", m_media.File("fmp4") + "/s%v_%d.m4s"},
               "v:0,agroup:aud a:0,agroup:aud,default:yes");
    // Bytes that are no MP4 where the sound's initialisation section should be.
    ASSERT_TRUE(WriteFile(m_media.File("fmp4/init_1.mp4"), std::string(600, 'x')));
    ServeFolder("fmp4");
    ASSERT_TRUE(m_server.Start());
    const std::string audioInit = m_media.File("fmp4/init_1.mp4");
    ASSERT_TRUE(std::filesystem::exists(audioInit)) << "ffmpeg names the init files otherwise";

    EXPECT_EQ(Run("/fmp4/master.m3u8"), FETCH_TRANSFER_ERROR);
    EXPECT_EQ(m_fetcher->FailureText().rfind(kMergeFailure, 0), 0u) << m_fetcher->FailureText();
    // FFmpeg's own reason follows.
    EXPECT_GT(m_fetcher->FailureText().size(), std::string(kMergeFailure).size() + 3);
    EXPECT_EQ(FolderNames(m_folder.Path()),
              (std::vector<std::string>{"clip.mp4.audio.part", "clip.mp4.video.part"}));
    EXPECT_TRUE(m_fetcher->Resume().IsPair());
}

// A sound segment's first answer is 503: it is tried again while the picture goes on,
// its note shows meanwhile, and the pair still ends as one merged file.
TEST_F(StreamMergeTest, ASoundSegmentAnswering503OnceIsTriedAgainAndThePairEndsMerged) {
    PackageHls("ts", {"-hls_segment_filename", m_media.File("ts") + "/s%v_%d.ts"},
               "v:0,agroup:aud a:0,agroup:aud,default:yes");
    const std::string sound = ReadFile(m_media.File("ts/s1_1.ts"));
    ASSERT_FALSE(sound.empty()) << "ffmpeg names the segments otherwise";
    std::atomic<int> answers{0};
    std::mutex noteLock;
    std::string noteAtRetry;
    m_server.Get("/ts/s1_1.ts", [&](const httplib::Request&, httplib::Response& response) {
        if (++answers == 1) {
            response.status = 503;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(noteLock);
            noteAtRetry = m_fetcher->RetryNote();
        }
        response.set_content(sound, "video/mp2t");
    });
    ServeFolder("ts");
    ASSERT_TRUE(m_server.Start());
    const testsupport::StopServerOnExit stopFirst(m_server);

    m_bRetries = true;
    ASSERT_EQ(Run("/ts/master.m3u8"), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(answers.load(), 2);
    {
        std::lock_guard<std::mutex> guard(noteLock);
        EXPECT_EQ(noteAtRetry,
                  "Retrying (1 of 5) \u2026 Segment 2 of the stream could not be downloaded: "
                  "the server answered 503.");
    }
    // One note while it failed, and one clearing it once it came.
    EXPECT_EQ(m_recorder->Count(FETCH_RETRYING), 2);
    EXPECT_EQ(m_fetcher->RetryNote(), "");
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.mp4"});
    ExpectWhole(m_folder.File("clip.mp4"));
}

// MPEG-TS pictures are copied as the packets come, each checked to be one picture; the
// merged file keeps every frame, its times and its sync points, however the encoder
// laid them out, and one packet that is not a picture alone sends the merge back to
// FFmpeg's parser from the start.
TEST_F(StreamMergeTest, MpegTsPicturesKeepTheirFramesTimesAndSyncPoints) {
    const struct {
        const char* what;
        std::vector<std::string> encoding;
        bool irregular;
    } cases[] = {
        {"B-frames", {"-preset", "veryfast", "-bf", "3", "-g", "12"}, false},
        {"open GOPs", {"-preset", "veryfast", "-x264-params", "open-gop=1:keyint=12"}, false},
        {"slices", {"-preset", "ultrafast", "-x264-params", "slices=3:keyint=12"}, false},
        {"a packet that is not a picture alone", {"-preset", "ultrafast", "-g", "5"}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Folder("case" + std::to_string(++n));
        const std::string source = folder + "/source.mp4";
        std::vector<std::string> encode = {
            "-f",   "lavfi",  "-i", "testsrc=duration=2:size=160x120:rate=25",
            "-f",   "lavfi",  "-i", "sine=duration=2",
            "-c:v", "libx264"};
        encode.insert(encode.end(), c.encoding.begin(), c.encoding.end());
        encode.insert(encode.end(), {"-c:a", "aac", "-shortest", source});
        ASSERT_TRUE(Ffmpeg(encode));
        const std::string video = folder + "/v.ts";
        const std::string audio = folder + "/a.ts";
        ASSERT_TRUE(Ffmpeg({"-i", source, "-map", "0:v", "-c", "copy", "-f", "mpegts", video}));
        ASSERT_TRUE(Ffmpeg({"-i", source, "-map", "0:a", "-c", "copy", "-f", "mpegts", audio}));
        if (c.irregular) {
            // The tenth picture's delimiter becomes zero bytes, which H.264 allows before
            // a start code: its packet no longer begins with one.
            std::string bytes = ReadFile(video);
            ASSERT_TRUE(testsupport::BlankTsPictureStart(bytes, 10)) << "no tenth delimiter";
            ASSERT_TRUE(WriteFile(video, bytes));
        }
        const std::string merged = folder + "/merged.mp4";
        {
            LogCapture log("tamsel.download");
            QLoggingCategory::setFilterRules(QStringLiteral("tamsel.download.debug=true"));
            ASSERT_EQ(Merge(video, audio, merged), FETCH_DONE);
            QLoggingCategory::setFilterRules(QString());
            const std::vector<std::string> lines = log.DebugLines();
            const auto said = [&](const char* words) {
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find(words) != std::string::npos;
                });
            };
            EXPECT_TRUE(said("without the parser"));
            EXPECT_EQ(said("needs parsing"), c.irregular);
        }
        ExpectWhole(merged);
        std::string frames;
        EXPECT_TRUE(RunProgram(m_ffprobe,
                               {"-count_frames", "-select_streams", "v", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", merged},
                               &frames));
        EXPECT_EQ(frames, "50\n");
        EXPECT_EQ(SyncPictures(merged), SyncPictures(source));
        EXPECT_GT(SyncPictures(merged), c.irregular ? 9 : 1);
    }
}

TEST_F(StreamMergeTest, AStopEndsTheMergeAndLeavesTheInputs) {
    PackageDash("timeline", {"-i", m_source, "-map", "0:v", "-map", "0:a"},
                {"-c", "copy", "-single_file", "1"});
    const std::string video = m_media.File("timeline/m-stream0.mp4");
    const std::string audio = m_media.File("timeline/m-stream1.mp4");
    const auto input = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return MergeInput{path, {status.st_dev, status.st_ino}};
    };
    std::atomic<int> stop{0};
    StreamMerge merge(stop);
    ASSERT_EQ(merge.Open(input(video), input(audio)), 0) << merge.FailureDetail();
    EXPECT_EQ(merge.Extension(), ".mp4");
    FetchOutputFile output;
    ASSERT_TRUE(output.Create(m_folder.File("out.mp4")));
    stop.store(1);
    EXPECT_EQ(merge.Write(output), FETCH_STOPPED);
    EXPECT_TRUE(std::filesystem::exists(video));
    EXPECT_TRUE(std::filesystem::exists(audio));

    // An input that is no longer the file fetched is not read.
    MergeInput replaced = input(audio);
    replaced.identity.inode += 1;
    std::atomic<int> go{0};
    StreamMerge refused(go);
    EXPECT_EQ(refused.Open(input(video), replaced), FETCH_FILE_ERROR);
}

// A fetched track is the server's bytes: one that is itself a playlist or a manifest
// must not make the merge reach for the addresses it names.
TEST(StreamMergeInput, APlaylistInsteadOfMediaOpensNothingElse) {
    TestHttpServer server;
    server.ServeBytes("/elsewhere.ts", std::string(188 * 20, '\x47'));
    ASSERT_TRUE(server.Start());
    const std::string elsewhere = server.Url("/elsewhere.ts");
    const std::string lists[] = {
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\n" + elsewhere +
            "\n#EXT-X-ENDLIST\n",
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\" "
        "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet "
        "mimeType=\"video/mp2t\"><Representation id=\"0\" bandwidth=\"1000\"><BaseURL>" +
            elsewhere + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n",
    };
    for (const std::string& list : lists) {
        TempDir folder;
        const auto fetched = [&](const std::string& name) {
            const std::string path = folder.File(name);
            WriteFile(path, list);
            struct stat status {};
            EXPECT_EQ(::stat(path.c_str(), &status), 0);
            return MergeInput{path, {status.st_dev, status.st_ino}};
        };
        std::atomic<int> stop{0};
        StreamMerge merge(stop);
        EXPECT_NE(merge.Open(fetched("clip.mp4.video.part"), fetched("clip.mp4.audio.part")), 0);
        EXPECT_EQ(merge.Failure().rfind(kMergeFailure, 0), 0u) << merge.Failure();
        EXPECT_EQ(server.Hits("/elsewhere.ts"), 0) << list;
    }
}

TEST(MergedContainer, FollowsTheCodecs) {
    const struct {
        const char* video;
        const char* audio;
        const char* container;
    } cases[] = {
        {"h264", "aac", ".mp4"},  {"hevc", "eac3", ".mp4"},   {"av1", "ac3", ".mp4"},
        {"vp9", "opus", ".webm"}, {"vp8", "vorbis", ".webm"}, {"av1", "opus", ".webm"},
        {"h264", "opus", ".mkv"}, {"vp9", "aac", ".mkv"},     {"mpeg2video", "mp2", ".mkv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergedContainerFor(c.video, c.audio), c.container) << c.video << "+" << c.audio;
    }
}

}  // namespace
