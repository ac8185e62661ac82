// A real video made with ffmpeg, packaged as HLS and served from loopback, reached
// through the window from pages that only declare the stream: each arrives as one file
// that ffprobe finds as long as the source, with every frame. Skipped, saying why, when
// ffmpeg is not installed.

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <map>
#include <thread>

#include "download/StreamMerge.h"
#include "tests/e2e/RoadFixture.h"
#include "tests/support/HlsEncryption.h"
#include "tests/support/MediaTools.h"

namespace {

constexpr int kFrames = 100;  // 4 s at 25 frames a second
constexpr double kFrameSeconds = 1.0 / 25;

class StreamVideoTest : public RoadFixture {
protected:
    void SetUp() override {
        m_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        m_ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        if (m_ffmpeg.isEmpty() || m_ffprobe.isEmpty()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (Debian package ffmpeg), so "
                            "no real video can be made to stream";
        }
        RoadFixture::SetUp();
        ASSERT_TRUE(m_media.isValid());
        m_source = Media("source.mp4");
        ASSERT_TRUE(
            Run(m_ffmpeg, {"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-f",
                           "lavfi", "-i", "sine=duration=4", "-c:v", "libx264", "-preset",
                           "ultrafast", "-g", "25", "-c:a", "aac", "-shortest", m_source}));
    }

    QString Media(const QString& name) const { return m_media.path() + "/" + name; }

    // Runs a tool to its end; its standard output in `output`. False, with its words
    // in the test's log, when it failed.
    static bool Run(const QString& program, QStringList arguments, std::string* output = nullptr) {
        arguments.prepend(QStringLiteral("-hide_banner"));
        arguments.prepend(QStringLiteral("error"));
        arguments.prepend(QStringLiteral("-v"));
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                          << ": " << process.readAllStandardError().toStdString();
            return false;
        }
        if (output != nullptr) {
            *output = process.readAllStandardOutput().toStdString();
        }
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        return true;
    }

    // Cuts the source into one-second HLS segments in `folder`, with `extra` options,
    // under the media playlist `playlist`.
    void Package(const QString& folder, const QString& segments, const QStringList& extra,
                 const QString& playlist = QStringLiteral("x.m3u8")) {
        ASSERT_TRUE(QDir().mkpath(Media(folder)));
        QStringList arguments = {"-i",
                                 m_source,
                                 "-c",
                                 "copy",
                                 "-f",
                                 "hls",
                                 "-hls_time",
                                 "1",
                                 "-hls_playlist_type",
                                 "vod",
                                 "-hls_segment_filename",
                                 Media(folder + "/" + segments)};
        arguments += extra;
        arguments += Media(folder + "/" + playlist);
        ASSERT_TRUE(Run(m_ffmpeg, arguments));
    }

    // Serves every file of `folder` under /<folder>/ on the site.
    void ServeFolder(const QString& folder) {
        static const std::map<std::string, std::string> types = {
            {".m3u8", "application/vnd.apple.mpegurl"},
            {".ts", "video/mp2t"},
            {".mp4", "video/mp4"},
            {".m4s", "video/iso.segment"},
            {".mpd", "application/dash+xml"},
        };
        for (const auto& entry : std::filesystem::directory_iterator(Media(folder).toStdString())) {
            const auto type = types.find(entry.path().extension().string());
            site.ServeBytes("/" + folder.toStdString() + "/" + entry.path().filename().string(),
                            testsupport::ReadFile(entry.path().string()),
                            type != types.end() ? type->second : "application/octet-stream");
        }
    }

    // A page declaring `media` only: through a video element's source (HLS), or through
    // a player's set-up.
    void ServeSourcePage(const std::string& path, const std::string& title,
                         const std::string& media) {
        ServePage(path, "<html><head><title>" + title +
                            "</title></head><body><video controls><source src=\"" + media +
                            "\" type=\"application/x-mpegURL\"></video></body></html>");
    }
    void ServePlayerPage(const std::string& path, const std::string& title,
                         const std::string& media) {
        ServePage(path, "<html><head><title>" + title +
                            "</title></head><body><div id=\"p\"></div><script>jwplayer('p')."
                            "setup({ playlist: [{ sources: [{ file: '" +
                            media + "' }] }] });</script></body></html>");
    }
    void ServePage(const std::string& path, const std::string& html) {
        site.Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html");
        });
    }

    // Opens the window, enters the pages as tasks and waits until no row runs.
    bool RunPages(const std::vector<std::string>& pages) {
        OpenWindow();
        for (const std::string& page : pages) {
            EnterTask(site.Url(page));
        }
        return WaitFor(
            [&] {
                for (int row = 0; row < static_cast<int>(pages.size()); ++row) {
                    if (State(row) == TASK_WAIT || State(row) == TASK_DOWNLOADING) {
                        return false;
                    }
                }
                return true;
            },
            60000);
    }

    double Duration(const std::string& path) {
        std::string text;
        if (!Run(m_ffprobe,
                 {"-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                  QString::fromStdString(path)},
                 &text)) {
            return -1;
        }
        return std::stod(text);
    }

    int VideoFrames(const std::string& path) {
        std::string text;
        if (!Run(
                m_ffprobe,
                {"-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames", "-of", "default=nw=1:nk=1", QString::fromStdString(path)},
                &text)) {
            return -1;
        }
        return std::stoi(text);
    }

    // The file holds one picture and one sound, each as long as the source's, starting
    // together, with every frame.
    void ExpectWholePair(const std::string& file) {
        testsupport::StreamExtent sourceVideo, sourceAudio, video, audio;
        ASSERT_TRUE(testsupport::ProbeExtents(m_ffprobe.toStdString(), m_source.toStdString(),
                                              sourceVideo, sourceAudio));
        ASSERT_TRUE(testsupport::ProbeExtents(m_ffprobe.toStdString(), file, video, audio));
        EXPECT_EQ(video.streams, 1);
        EXPECT_EQ(audio.streams, 1);
        EXPECT_NEAR(video.end - video.start, sourceVideo.end - sourceVideo.start, 0.1);
        EXPECT_NEAR(audio.end - audio.start, sourceAudio.end - sourceAudio.start, 0.1);
        EXPECT_NEAR(video.start, audio.start, 0.05);
        EXPECT_EQ(VideoFrames(file), kFrames);
        EXPECT_TRUE(Run(m_ffmpeg, {"-i", QString::fromStdString(file), "-f", "null", "-"}));
    }

    // The HLS pair: the sound a rendition with a playlist of its own, on /pair/.
    void ServeHlsPair() {
        Package("pair", "s%v_%d.ts",
                {"-map", "0:v", "-map", "0:a", "-master_pl_name", "master.m3u8", "-var_stream_map",
                 "v:0,agroup:aud a:0,agroup:aud,language:en,default:yes"},
                "p%v.m3u8");
        ServeFolder("pair");
    }

    QString m_ffmpeg;
    QString m_ffprobe;
    QTemporaryDir m_media;
    QString m_source;
};

}  // namespace

TEST_F(StreamVideoTest, RealHlsVideosArriveAsOneFileAsLongAsTheSource) {
    // MPEG-TS segments, declared by a video element's source.
    Package("ts", "s%d.ts", {});
    ServeFolder("ts");
    ServeSourcePage("/watch/ts", "Test Card TS", "/ts/x.m3u8");

    // fMP4 segments behind a master playlist, declared by a player's set-up, every piece
    // encrypted with AES-128 (ffmpeg cannot encrypt fMP4, so the test does), the
    // initialisation section included.
    Package("fmp4", "s%d.m4s",
            {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
    const std::string key = testsupport::MakeTestBytes(16, 42);
    const unsigned char iv[16] = {0x1f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2e};
    std::string playlist;
    for (const auto& entry : std::filesystem::directory_iterator(Media("fmp4").toStdString())) {
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".m3u8") {
            playlist = testsupport::ReadFile(path);
        } else {
            ASSERT_TRUE(testsupport::WriteFile(
                path, testsupport::EncryptAes128(testsupport::ReadFile(path), key, iv)));
        }
    }
    const std::size_t map = playlist.find("#EXT-X-MAP");
    ASSERT_NE(map, std::string::npos) << playlist;
    playlist.insert(
        map, "#EXT-X-KEY:METHOD=AES-128,URI=\"key\",IV=0x1F00000000000000000000000000002E\n");
    ASSERT_TRUE(testsupport::WriteFile(Media("fmp4/x.m3u8").toStdString(), playlist));
    ServeFolder("fmp4");
    site.ServeBytes("/fmp4/key", key);
    site.ServeBytes("/fmp4/master.m3u8",
                    "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,"
                    "CODECS=\"avc1.640015,mp4a.40.2\"\nx.m3u8\n",
                    "application/vnd.apple.mpegurl");
    ServePlayerPage("/watch/fmp4", "Test Card fMP4", "/fmp4/master.m3u8");

    ASSERT_TRUE(RunPages({"/watch/ts", "/watch/fmp4"}));
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"Test Card TS.ts", "Test Card fMP4.mp4"}));
    const double source = Duration(m_source.toStdString());
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(Cell(row, COL_SOURCE));
        ASSERT_EQ(State(row), TASK_FINISH) << view->TaskModel().GetItemReason(row);
        const std::string file = FileIn(Cell(row, COL_FILE_NAME));
        EXPECT_NEAR(Duration(file), source, 1.5 * kFrameSeconds);
        EXPECT_EQ(VideoFrames(file), kFrames);
        // Every frame decodes: Run fails on any word ffmpeg says at its error level.
        EXPECT_TRUE(Run(m_ffmpeg, {"-i", QString::fromStdString(file), "-f", "null", "-"}));
    }
    EXPECT_EQ(site.Hits("/fmp4/key"), 1);
}

TEST_F(StreamVideoTest, SoundApartFromThePictureArrivesMergedIntoOneFile) {
    // HLS: the sound is a rendition with a playlist of its own, declared by a video
    // element's source.
    ServeHlsPair();
    ServeSourcePage("/watch/pair", "Test Card Pair", "/pair/master.m3u8");
    // DASH: picture and sound in adaptation sets of their own (SegmentTemplate with a
    // SegmentTimeline), declared by a player's set-up.
    ASSERT_TRUE(QDir().mkpath(Media("dash")));
    ASSERT_TRUE(
        Run(m_ffmpeg, {"-i", m_source, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "dash",
                       "-seg_duration", "1", "-use_template", "1", "-use_timeline", "1",
                       "-adaptation_sets", "id=0,streams=v id=1,streams=a", Media("dash/m.mpd")}));
    ServeFolder("dash");
    ServePlayerPage("/watch/dash", "Test Card Dash", "/dash/m.mpd");
    // Reddit's form: the post's data names a progressive file that is the picture alone
    // (fallback_url) beside the DASH manifest that adds its sound, one file per track
    // found through SegmentBase and its sidx.
    ASSERT_TRUE(QDir().mkpath(Media("reddit")));
    ASSERT_TRUE(Run(m_ffmpeg, {"-i", m_source, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f",
                               "dash", "-single_file", "1", "-global_sidx", "1", "-adaptation_sets",
                               "id=0,streams=v id=1,streams=a", Media("reddit/m.mpd")}));
    const std::string folder = Media("reddit").toStdString();
    const std::string mpd =
        testsupport::WithSegmentBase(testsupport::ReadFile(folder + "/m.mpd"), folder);
    ASSERT_NE(mpd, "") << "ffmpeg wrote no sidx";
    ASSERT_TRUE(testsupport::WriteFile(folder + "/m.mpd", mpd));
    ServeFolder("reddit");
    ServePage("/watch/reddit",
              "<html><head><title>Test Card Reddit</title></head><body><script "
              "type=\"application/json\">{\"secure_media\": {\"reddit_video\": "
              "{\"fallback_url\": \"/reddit/m-stream0.mp4?source=fallback\", \"dash_url\": "
              "\"/reddit/m.mpd?a=1\", \"has_audio\": true, \"height\": 240}}}</script>"
              "</body></html>");

    // A player's set-up naming the picture and its sound as two progressive files.
    ASSERT_TRUE(QDir().mkpath(Media("files")));
    ASSERT_TRUE(Run(m_ffmpeg, {"-i", m_source, "-map", "0:v", "-c", "copy", Media("files/v.mp4")}));
    ASSERT_TRUE(Run(m_ffmpeg, {"-i", m_source, "-map", "0:a", "-c", "copy", Media("files/a.m4a")}));
    ServeFolder("files");
    ServePage("/watch/files",
              "<html><head><title>Test Card Files</title></head><body><script "
              "type=\"application/json\">{\"player\": {\"video_url\": \"/files/v.mp4\", "
              "\"audio_url\": \"/files/a.m4a\"}}</script>"
              "</body></html>");

    ASSERT_TRUE(RunPages({"/watch/pair", "/watch/dash", "/watch/reddit", "/watch/files"}));
    EXPECT_EQ(FilesInFolder(),
              (std::vector<std::string>{"Test Card Dash.mp4", "Test Card Files.mp4",
                                        "Test Card Pair.mp4", "Test Card Reddit.mp4"}));
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(Cell(row, COL_SOURCE));
        ASSERT_EQ(State(row), TASK_FINISH) << view->TaskModel().GetItemReason(row);
        ExpectWholePair(FileIn(Cell(row, COL_FILE_NAME)));
    }
}

namespace {

// A merge caught in its middle: its first step says so and waits for the Stop, so the
// Stop is sure to find the merge running however fast or slow the machine is.
std::atomic<bool> g_merging{false};

void HoldMergeUntilStopped(const std::atomic<int>& stop) {
    g_merging.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stop.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct MergeHeld {
    MergeHeld() {
        g_merging.store(false);
        WatchMergeSteps(&HoldMergeUntilStopped);
    }
    ~MergeHeld() { WatchMergeSteps(nullptr); }
};

}  // namespace

TEST_F(StreamVideoTest, StopDuringTheMergeKeepsBothTracksAndStartEndsWhole) {
    ServeHlsPair();
    ServeSourcePage("/watch/pair", "Test Card Pair", "/pair/master.m3u8");
    std::vector<std::string> segments;
    for (const auto& entry : std::filesystem::directory_iterator(Media("pair").toStdString())) {
        if (entry.path().extension() == ".ts") {
            segments.push_back("/pair/" + entry.path().filename().string());
        }
    }
    ASSERT_GE(segments.size(), 8u);
    const auto tracks = [&] {
        std::vector<std::string> names;
        for (const std::string& name : FilesInFolder()) {
            if (name.ends_with(".video.part") || name.ends_with(".audio.part")) {
                names.push_back(name);
            }
        }
        return names;
    };

    {
        const MergeHeld held;
        OpenWindow();
        EnterTask(site.Url("/watch/pair"));
        ASSERT_TRUE(WaitFor([&] { return g_merging.load(); }, 60000))
            << view->TaskModel().GetItemReason(0);
        // Both tracks are whole, and the merged file is being written beside them.
        const std::vector<std::string> parts = tracks();
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(FilesInFolder().size(), 3u);
        view->SelectRow(0, true);
        frame->OnCommand(ID_TASK_STOP);
        ASSERT_TRUE(WaitFor([&] { return State(0) == TASK_STOP; }))
            << view->TaskModel().GetItemReason(0);
        EXPECT_EQ(FilesInFolder(), parts);
    }

    frame->OnCommand(ID_TASK_START);
    ASSERT_TRUE(
        WaitFor([&] { return State(0) != TASK_DOWNLOADING && State(0) != TASK_WAIT; }, 60000));
    ASSERT_EQ(State(0), TASK_FINISH) << view->TaskModel().GetItemReason(0);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"Test Card Pair.mp4"});
    ExpectWholePair(FileIn("Test Card Pair.mp4"));
    // The Start merged what the first run had fetched: no segment was fetched again.
    for (const std::string& segment : segments) {
        EXPECT_EQ(site.Hits(segment), 1) << segment;
    }
}
