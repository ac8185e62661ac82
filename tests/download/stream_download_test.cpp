// Streams through the fetcher: playlists and segments generated here and served from
// loopback, checked byte for byte against what a player would read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/MediaFetcher.h"
#include "download/ServerSlots.h"
#include "download/StreamDownload.h"
#include "tests/download/FetchRecorder.h"
#include "tests/support/HlsEncryption.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

using testsupport::EncryptAes;
using testsupport::EncryptAes128;
using testsupport::FileExists;
using testsupport::FolderNames;
using testsupport::LogCapture;
using testsupport::MakeTestBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestHttpServer;
using testsupport::WriteFile;

namespace {

// Pauses before a segment's next try short enough that the tries, not the waits, are
// what a test sees.
constexpr auto kTestPause = std::chrono::milliseconds(1);

// Runs `fetcher` with the task table's retries at kTestPause; while it runs the server's
// handlers may read it through `watched`.
int RunWatched(MediaFetcher& fetcher, FetchRecorder& recorder, const std::string& folder,
               std::atomic<MediaFetcher*>& watched, const std::string& url,
               const std::string& fileName) {
    fetcher.SetRetries(MediaFetcher::kRetries, kTestPause);
    watched.store(&fetcher);
    recorder.AcknowledgeDataOf(&fetcher);
    const int code = RunFetcher(fetcher, recorder, folder, url, fileName);
    watched.store(nullptr);
    ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
    return code;
}

// The IV a segment without one of its own uses: its sequence number, big-endian.
std::array<unsigned char, 16> SequenceIv(std::uint64_t sequence) {
    std::array<unsigned char, 16> iv{};
    for (int i = 0; i < 8; ++i) {
        iv[15 - i] = static_cast<unsigned char>(sequence >> (8 * i));
    }
    return iv;
}

// MPEG-TS-looking bytes: packets of 188 starting with the sync byte.
std::string TsSegment(std::size_t packets, unsigned seed) {
    std::string data = MakeTestBytes(packets * 188, seed);
    for (std::size_t i = 0; i < data.size(); i += 188) {
        data[i] = 0x47;
    }
    return data;
}

// The segments from `first` on, one after another, as the file holds them.
std::string Joined(const std::vector<std::string>& segments, std::size_t first = 0) {
    std::string bytes;
    for (std::size_t i = first; i < segments.size(); ++i) {
        bytes += segments[i];
    }
    return bytes;
}

std::string Mpd(const std::string& sets, const std::string& attributes = "type=\"static\"");

class StreamDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }

    // A media playlist of `segments` served as /<dir>/sNN.ts, returning their bytes joined.
    std::string ServeTsPlaylist(const std::string& dir, int segments, unsigned seed,
                                const std::string& extraTags = "#EXT-X-ENDLIST\n") {
        std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        std::string joined;
        for (int i = 0; i < segments; ++i) {
            const std::string name = "s" + std::to_string(i) + ".ts";
            const std::string data = TsSegment(20 + static_cast<std::size_t>(i) * 7, seed + i);
            m_server.ServeBytes("/" + dir + "/" + name, data, "video/mp2t");
            playlist += "#EXTINF:2.0,\n" + name + "\n";
            joined += data;
        }
        m_server.ServeBytes("/" + dir + "/index.m3u8", playlist + extraTags,
                            "application/vnd.apple.mpegurl");
        return joined;
    }

    // `title`: the name the page's title gave meanwhile, asked for at the move.
    int Run(const std::string& path, const std::string& fileName = "clip.flv",
            const std::string& title = {}) {
        m_recorder = std::make_unique<FetchRecorder>();
        m_fetcher = std::make_unique<MediaFetcher>();
        m_fetcher->SetRetries(MediaFetcher::kRetries, kTestPause);
        m_recorder->AcknowledgeDataOf(m_fetcher.get());
        if (!title.empty()) {
            m_fetcher->SetTitleAtMove([title] { return title; });
        }
        const int code =
            RunFetcher(*m_fetcher, *m_recorder, m_folder.Path(), m_server.Url(path), fileName);
        ExpectReportProtocol(m_recorder->Reports(), 3, m_fetcher->Serial());
        return code;
    }

    TempDir m_folder;
    TestHttpServer m_server;
    std::unique_ptr<FetchRecorder> m_recorder;
    std::unique_ptr<MediaFetcher> m_fetcher;
};

TEST_F(StreamDownloadTest, MasterPlaylistGivesTheBestVariantInOrder) {
    const std::string low = ServeTsPlaylist("low", 3, 10);
    const std::string wide = ServeTsPlaylist("wide", 12, 20);
    const std::string narrow = ServeTsPlaylist("narrow", 3, 30);
    const std::string sound = ServeTsPlaylist("sound", 3, 40);
    m_server.ServeBytes("/master.m3u8",
                        "#EXTM3U\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=640x360\nlow/index.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\n"
                        "narrow/index.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1920x1080\n"
                        "/wide/index.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=9000000,CODECS=\"mp4a.40.2\"\n"
                        "sound/index.m3u8\n");
    ASSERT_TRUE(m_server.Start());

    ASSERT_EQ(Run("/master.m3u8"), FETCH_DONE);
    // The task's name keeps its stem; the stream gives the extension.
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.ts"});
    EXPECT_EQ(ReadFile(m_folder.File("clip.ts")), wide);
    EXPECT_EQ(m_fetcher->Received(), wide.size());
    // Sizes were not stated: no length announced, the view takes the count at the end.
    EXPECT_EQ(m_recorder->Count(FETCH_LENGTH), 0);
    EXPECT_EQ(m_fetcher->Length(), 0u);
    EXPECT_EQ(m_recorder->ReceivedAtData().back(), wide.size());
    EXPECT_EQ(m_server.Hits("/narrow/index.m3u8"), 0);
    EXPECT_EQ(m_server.Hits("/sound/index.m3u8"), 0);
    EXPECT_EQ(m_server.Hits("/low/s0.ts"), 0);
}

// Segments that come slowly open more connections, one per segment, up to the most. The
// fifth answers only once the eighth has been asked for: by then four are fetched at
// once, and the writing must leave its place free while the later ones arrive.
TEST_F(StreamDownloadTest, SlowSegmentsComeSeveralAtATimeAndAreWrittenInOrder) {
    constexpr int kSegments = 10;
    constexpr int kHeldBack = 4;
    std::vector<std::string> segments;
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < kSegments; ++i) {
        segments.push_back(TsSegment(60 + static_cast<std::size_t>(i), 100 + i));
        if (i != kHeldBack) {
            m_server.ServeSlow("/s" + std::to_string(i) + ".ts", segments.back(), 2048,
                               std::chrono::milliseconds(2));
        }
        playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    }
    m_server.ServeBytes("/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    std::atomic<bool> sawFourthAfter{false};
    m_server.Get("/s4.ts", [&](const httplib::Request&, httplib::Response& response) {
        for (int i = 0; i < 200 && m_server.Hits("/s7.ts") == 0; ++i) {
            m_server.SleepUnlessStopping(std::chrono::milliseconds(25));
        }
        sawFourthAfter.store(m_server.Hits("/s7.ts") > 0);
        response.set_content(segments[kHeldBack], "video/mp2t");
    });
    ASSERT_TRUE(m_server.Start());
    const std::string joined = Joined(segments);

    ASSERT_EQ(Run("/index.m3u8", "out"), FETCH_DONE);
    EXPECT_TRUE(sawFourthAfter.load()) << "segments were not fetched four at a time";
    EXPECT_TRUE(ReadFile(m_folder.File("out.ts")) == joined) << "not the segments in order";
    EXPECT_EQ(m_fetcher->Received(), joined.size());
}

// A stream's connections count in its server's cap with every other download's: with
// all slots but one held elsewhere it takes that one and opens no further connection,
// yet still ends whole, and gives the slot back.
TEST_F(StreamDownloadTest, SegmentsShareTheServersConnectionCapWithOtherDownloads) {
    std::string playlist = "#EXTM3U\n";
    std::string joined;
    for (int i = 0; i < 6; ++i) {
        const std::string data = TsSegment(80, 300 + i);
        m_server.ServeSlow("/c" + std::to_string(i) + ".ts", data, 2048,
                           std::chrono::milliseconds(2));
        playlist += "#EXTINF:2,\nc" + std::to_string(i) + ".ts\n";
        joined += data;
    }
    m_server.ServeBytes("/cap.m3u8", playlist + "#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());
    const std::string server = ServerKeyOf(m_server.Url("/cap.m3u8"));
    std::vector<CServerSlotHold> elsewhere;
    for (int i = 0; i < kServerCap - 1; ++i) {
        elsewhere.push_back(CServerSlotHold::Try(server));
        ASSERT_TRUE(elsewhere.back().Held());
    }

    ASSERT_EQ(Run("/cap.m3u8", "capped"), FETCH_DONE);
    EXPECT_TRUE(ReadFile(m_folder.File("capped.ts")) == joined);
    EXPECT_EQ(CServerSlots::Instance().Peak(server), kServerCap);
    EXPECT_EQ(CServerSlots::Instance().InUse(server), kServerCap - 1);
}

TEST_F(StreamDownloadTest, ByteRangesInitSectionsAndDiscontinuities) {
    // One file holds the init section and the segments, out of their playing order.
    const std::string init = MakeTestBytes(300, 7);
    const std::string a = MakeTestBytes(1000, 8);
    const std::string b = MakeTestBytes(777, 9);
    const std::string init2 = MakeTestBytes(200, 10);
    const std::string c = MakeTestBytes(4000, 11);
    m_server.ServeBytes("/v/all.mp4", init + b + a);
    m_server.ServeBytes("/v/init2.mp4", init2);
    m_server.ServeBytes("/v/c.m4s", c);
    m_server.ServeBytes("/v/index.m3u8",
                        "#EXTM3U\n#EXT-X-VERSION:7\n"
                        "#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"300@0\"\n"
                        "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@1077\nall.mp4\n"
                        "#EXTINF:2,\n#EXT-X-BYTERANGE:777@300\nall.mp4\n"
                        "#EXT-X-DISCONTINUITY\n"
                        "#EXT-X-MAP:URI=\"init2.mp4\",BYTERANGE=\"200@0\"\n"
                        "#EXTINF:2,\n#EXT-X-BYTERANGE:4000@0\nc.m4s\n"
                        "#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());

    ASSERT_EQ(Run("/v/index.m3u8", "film.mp4"), FETCH_DONE);
    const std::string expected = init + a + b + init2 + c;
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"film.mp4"});
    EXPECT_EQ(ReadFile(m_folder.File("film.mp4")), expected);
    // Every size is stated, so the length is announced once, before the data.
    EXPECT_EQ(m_recorder->Count(FETCH_LENGTH), 1);
    EXPECT_EQ(m_fetcher->Length(), expected.size());
    EXPECT_EQ(m_fetcher->Received(), expected.size());
}

TEST_F(StreamDownloadTest, DecryptsAes128WithExplicitAndImplicitIvs) {
    const std::string key1 = MakeTestBytes(16, 50);
    const std::string key2 = MakeTestBytes(16, 51);
    const unsigned char explicitIv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0, 1};
    m_server.ServeBytes("/k1", key1);
    m_server.ServeBytes("/keys/k2", key2);
    std::string playlist =
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:41\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/k1\",IV=0xABCD0001\n";
    std::string plain;
    for (int i = 0; i < 6; ++i) {
        const std::uint64_t sequence = 41 + static_cast<std::uint64_t>(i);
        // Sizes not a multiple of the block, so every segment carries its padding.
        const std::string data = TsSegment(3 + static_cast<std::size_t>(i), 60 + i);
        std::string served;
        if (i == 3) {
            playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k2\"\n";
        }
        if (i < 3) {
            served = EncryptAes128(data, key1, explicitIv);
        } else if (i < 5) {
            served = EncryptAes128(data, key2, SequenceIv(sequence).data());
        } else {
            playlist += "#EXT-X-KEY:METHOD=NONE\n";
            served = data;
        }
        m_server.ServeBytes("/e" + std::to_string(i) + ".ts", served);
        playlist += "#EXTINF:2,\ne" + std::to_string(i) + ".ts\n";
        plain += data;
    }
    m_server.ServeBytes("/secret.m3u8", playlist + "#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());

    ASSERT_EQ(Run("/secret.m3u8", "secret.ts"), FETCH_DONE);
    EXPECT_EQ(ReadFile(m_folder.File("secret.ts")), plain);
    EXPECT_EQ(m_server.Hits("/k1"), 1);  // once per address, not per segment
    EXPECT_EQ(m_server.Hits("/keys/k2"), 1);
}

TEST_F(StreamDownloadTest, AVariantWithItsOwnSoundStandsInForAPairThatCannotBeHad) {
    ServeTsPlaylist("best", 3, 10);
    const std::string whole = ServeTsPlaylist("whole", 3, 20);
    // The best variant's sound is gone; the group's DEFAULT rendition of the other one
    // has no address of its own: its sound is inside it.
    m_server.ServeBytes("/master.m3u8",
                        "#EXTM3U\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"apart\",NAME=\"a\",DEFAULT=YES,"
                        "URI=\"gone.m3u8\"\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"i\",DEFAULT=YES\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=1280x720,AUDIO=\"apart\"\n"
                        "best/index.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=640x360,AUDIO=\"in\"\n"
                        "whole/index.m3u8\n");
    ASSERT_TRUE(m_server.Start());

    ASSERT_EQ(Run("/master.m3u8"), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.ts"});
    EXPECT_EQ(ReadFile(m_folder.File("clip.ts")), whole);
    EXPECT_EQ(m_server.Hits("/best/s0.ts"), 0);
}

TEST_F(StreamDownloadTest, AesTwoFiftySixAndKeysInThePlaylistAreDecrypted) {
    // A 32-byte key from the server for CBC and CTR, a 16-byte one inline as a data: URI.
    const std::string key256 = MakeTestBytes(32, 7);
    const std::string key128("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f",
                             16);
    m_server.ServeBytes("/k256", key256);
    const std::string tags[] = {
        "#EXT-X-KEY:METHOD=AES-256,URI=\"/k256\"\n",
        "#EXT-X-KEY:METHOD=AES-256-CTR,URI=\"/k256\",IV=0x00000000000000000000000000000000\n",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,AAECAwQFBgcICQoLDA0ODw==\"\n",
    };
    std::string playlist = "#EXTM3U\n";
    std::string plain;
    const std::array<unsigned char, 16> zero{};
    for (int i = 0; i < 3; ++i) {
        const std::string data = TsSegment(3 + static_cast<std::size_t>(i), 80 + i);
        const std::string served =
            i == 0
                ? EncryptAes(data, key256, SequenceIv(static_cast<std::uint64_t>(i)).data(), false)
            : i == 1 ? EncryptAes(data, key256, zero.data(), true)
                     : EncryptAes(data, key128, SequenceIv(2).data(), false);
        m_server.ServeBytes("/c" + std::to_string(i) + ".ts", served);
        playlist += tags[i] + "#EXTINF:2,\nc" + std::to_string(i) + ".ts\n";
        plain += data;
    }
    m_server.ServeBytes("/aes256.m3u8", playlist + "#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());

    ASSERT_EQ(Run("/aes256.m3u8", "aes.ts"), FETCH_DONE) << m_fetcher->FailureText();
    EXPECT_EQ(ReadFile(m_folder.File("aes.ts")), plain);
    EXPECT_EQ(m_server.Hits("/k256"), 1);
}

TEST_F(StreamDownloadTest, RefusalsLeaveNothingAndSayWhy) {
    ServeTsPlaylist("live", 3, 1, "");
    const std::string segment = "#EXTINF:2,\ns.ts\n#EXT-X-ENDLIST\n";
    m_server.ServeBytes("/s.ts", TsSegment(2, 1));
    m_server.ServeBytes("/fairplay.m3u8",
                        "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT="
                        "\"com.apple.streamingkeydelivery\"\n" +
                            segment);
    m_server.ServeBytes("/widevine.m3u8",
                        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/k\",KEYFORMAT=\"urn:uuid:"
                        "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n" +
                            segment);
    m_server.ServeBytes("/page.m3u8", "<html><body>Not found</body></html>", "text/html");
    // Sound apart from the picture, whose playlist is gone: neither track is fetched.
    m_server.ServeBytes("/picture.m3u8", "#EXTM3U\n" + segment);
    m_server.ServeBytes(
        "/split.m3u8",
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=2x2,AUDIO=\"a\"\npicture.m3u8\n");
    m_server.ServeBytes("/shortkey.m3u8",
                        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/short\"\n" + segment);
    m_server.ServeBytes("/short", "12345");
    m_server.ServeStatus("/gone.m3u8", 404);
    ASSERT_TRUE(m_server.Start());

    const struct {
        const char* path;
        int code;
        const char* text;    // the task's reason
        const char* reason;  // in the log line
    } cases[] = {
        {"/live/index.m3u8", FETCH_TRANSFER_ERROR, kLiveStreamRefusal, kLiveStreamRefusal},
        {"/fairplay.m3u8", FETCH_TRANSFER_ERROR, kDrmStreamRefusal, kDrmStreamRefusal},
        {"/widevine.m3u8", FETCH_TRANSFER_ERROR, kDrmStreamRefusal, kDrmStreamRefusal},
        {"/page.m3u8", FETCH_TRANSFER_ERROR, "The stream's playlist cannot be read.",
         "not an HLS playlist"},
        {"/split.m3u8", FETCH_BAD_STATUS, "The stream's playlist could not be downloaded.",
         "HTTP status 404"},
        {"/shortkey.m3u8", FETCH_TRANSFER_ERROR, "The stream's key could not be fetched.",
         "not 16 bytes"},
        {"/gone.m3u8", FETCH_BAD_STATUS, "The stream's playlist could not be downloaded.",
         "HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log("tamsel.download");
        EXPECT_EQ(Run(c.path), c.code);
        EXPECT_EQ(m_fetcher->FileName(), "clip.ts");  // the stream's container, not ".flv"
        EXPECT_EQ(m_fetcher->FailureText(), c.text);
        EXPECT_TRUE(FolderNames(m_folder.Path()).empty());
        const auto warnings = log.Warnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(m_server.Hits("/live/s0.ts"), 0);
    EXPECT_EQ(m_server.Hits("/s.ts"), 0);
}

TEST_F(StreamDownloadTest, ASegmentRedirectedOutOfTheWebSaysSo) {
    m_server.ServeBytes("/s0.ts", TsSegment(400, 0));
    m_server.ServeRedirect("/s1.ts", "file:///etc/passwd");
    m_server.ServeBytes("/index.m3u8",
                        "#EXTM3U\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());
    EXPECT_NE(Run("/index.m3u8"), FETCH_DONE);
    EXPECT_EQ(m_fetcher->FailureText(),
              "A segment was redirected to an address that is not http or https.");
}

TEST_F(StreamDownloadTest, MissingSegmentFailsTheTaskAtOnceKeepingWhatCameBefore) {
    std::string playlist = "#EXTM3U\n";
    std::string before;
    for (int i = 0; i < 8; ++i) {
        if (i != 5) {
            m_server.ServeBytes("/s" + std::to_string(i) + ".ts", TsSegment(400, i));
        }
        if (i < 5) {
            before += TsSegment(400, i);
        }
        playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    }
    m_server.ServeStatus("/s5.ts", 404, "no");
    m_server.ServeBytes("/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());

    LogCapture log("tamsel.download");
    EXPECT_EQ(Run("/index.m3u8"), FETCH_BAD_STATUS);
    EXPECT_EQ(m_server.Hits("/s5.ts"), 1) << "a missing segment is not tried again";
    EXPECT_EQ(m_recorder->Count(FETCH_RETRYING), 0);
    EXPECT_EQ(m_fetcher->FailureText(),
              "Segment 6 of the stream could not be downloaded: the server answered 404.");
    const auto warnings = log.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("segment 6"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("HTTP status 404"), std::string::npos) << warnings[0];
    // As with a file, whole segments before the break stay for a Start, and only those;
    // one still in flight when the last refusal came is fetched again by the Start.
    EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{"clip.ts.part"});
    const std::size_t kept = m_fetcher->Resume().nStreamNext;
    EXPECT_LE(kept, 5u);
    EXPECT_TRUE(ReadFile(m_folder.File("clip.ts.part")) == before.substr(0, kept * 400 * 188));
}

TEST_F(StreamDownloadTest, ASegmentAnswering503IsTriedAgainWhileTheOthersComeAndItsNoteShows) {
    std::vector<std::string> segments;
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 4; ++i) {
        segments.push_back(TsSegment(40, 70 + i));
        if (i != 1) {
            m_server.ServeBytes("/s" + std::to_string(i) + ".ts", segments.back());
        }
        playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    }
    m_server.ServeBytes("/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    std::atomic<int> answers{0};
    std::atomic<MediaFetcher*> fetching{nullptr};
    std::mutex noteLock;
    std::string noteAtLastTry;
    m_server.Get("/s1.ts", [&](const httplib::Request&, httplib::Response& response) {
        if (++answers <= 2) {
            response.status = 503;
            return;
        }
        if (const MediaFetcher* fetcher = fetching.load()) {
            std::lock_guard<std::mutex> guard(noteLock);
            noteAtLastTry = fetcher->RetryNote();
        }
        response.set_content(segments[1], "video/mp2t");
    });
    ASSERT_TRUE(m_server.Start());
    const testsupport::StopServerOnExit stopFirst(m_server);

    TempDir folder;
    FetchRecorder recorder;
    MediaFetcher fetcher;
    ASSERT_EQ(
        RunWatched(fetcher, recorder, folder.Path(), fetching, m_server.Url("/index.m3u8"), "c"),
        FETCH_DONE);
    EXPECT_TRUE(ReadFile(folder.File("c.ts")) == Joined(segments)) << "not the segments in order";
    EXPECT_EQ(answers.load(), 3);
    {
        std::lock_guard<std::mutex> guard(noteLock);
        EXPECT_EQ(noteAtLastTry,
                  "Retrying (2 of 5) \u2026 Segment 2 of the stream could not be downloaded: "
                  "the server answered 503.");
    }
    // Two notes while it failed, and one clearing it once it came.
    EXPECT_EQ(recorder.Count(FETCH_RETRYING), 3);
    EXPECT_EQ(fetcher.RetryNote(), "");
}

TEST_F(StreamDownloadTest, RefusedSegmentsFailAtOnceWithTheirStatus) {
    for (const int status : {401, 403, 410}) {
        const std::string dir = "/" + std::to_string(status);
        m_server.ServeStatus(dir + "/s0.ts", status);
        m_server.ServeBytes(dir + "/index.m3u8", "#EXTM3U\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n");
    }
    ASSERT_TRUE(m_server.Start());
    for (const int status : {401, 403, 410}) {
        SCOPED_TRACE(status);
        const std::string dir = "/" + std::to_string(status);
        EXPECT_EQ(Run(dir + "/index.m3u8"), FETCH_BAD_STATUS);
        EXPECT_EQ(m_server.Hits(dir + "/s0.ts"), 1);
        EXPECT_EQ(m_recorder->Count(FETCH_RETRYING), 0);
        EXPECT_EQ(m_fetcher->FailureText(),
                  "Segment 1 of the stream could not be downloaded: the server answered " +
                      std::to_string(status) + ".");
    }
}

TEST_F(StreamDownloadTest, AStopEndsASegmentsWaitForItsNextTry) {
    m_server.ServeBytes("/s0.ts", TsSegment(40, 80));
    m_server.ServeStatus("/s1.ts", 503);
    m_server.ServeBytes("/index.m3u8",
                        "#EXTM3U\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(m_server.Start());
    TempDir folder;
    FetchRecorder recorder;
    MediaFetcher fetcher;
    fetcher.SetRetries(MediaFetcher::kRetries, std::chrono::seconds(60));  // outlasts the test
    fetcher.SetView(&recorder);
    fetcher.SetTask(folder.Path(), m_server.Url("/index.m3u8"), "w", 3, 0);
    recorder.AcknowledgeDataOf(&fetcher);
    ASSERT_TRUE(fetcher.Start());
    ASSERT_TRUE(recorder.WaitForCount(FETCH_RETRYING, 1));
    EXPECT_EQ(fetcher.RetryNote().rfind("Retrying (1 of 5) \u2026 Segment 2 ", 0), 0u)
        << fetcher.RetryNote();
    fetcher.RequestStop();
    EXPECT_EQ(recorder.WaitForTerminal(std::chrono::seconds(5)), FETCH_STOPPED);
    fetcher.Join();
    EXPECT_EQ(m_server.Hits("/s1.ts"), 1);
}

TEST_F(StreamDownloadTest, AMissingSoundSegmentFailsThePairKeepingBothTracks) {
    const std::string picture = ServeTsPlaylist("v", 4, 50);
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 4; ++i) {
        if (i != 2) {
            m_server.ServeBytes("/a/s" + std::to_string(i) + ".ts", TsSegment(30, 60 + i));
        }
        playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    }
    m_server.ServeStatus("/a/s2.ts", 404, "no");
    m_server.ServeBytes("/a/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    m_server.ServeBytes("/master.m3u8",
                        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"a\",DEFAULT=YES,"
                        "URI=\"a/index.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=2x2,AUDIO=\"a\"\nv/index.m3u8\n");
    ASSERT_TRUE(m_server.Start());

    LogCapture log("tamsel.download");
    EXPECT_EQ(Run("/master.m3u8"), FETCH_BAD_STATUS);
    EXPECT_EQ(m_fetcher->FailureText(),
              "Segment 3 of the stream could not be downloaded: the server answered 404.");
    ASSERT_EQ(log.Warnings().size(), 1u);
    EXPECT_NE(log.Warnings()[0].find("sound: "), std::string::npos) << log.Warnings()[0];
    // Both part files stay for a Start, the sound's with its whole segments only.
    EXPECT_EQ(FolderNames(m_folder.Path()),
              (std::vector<std::string>{"clip.mp4.audio.part", "clip.mp4.video.part"}));
    const FetchResume resume = m_fetcher->Resume();
    ASSERT_TRUE(resume.IsPair());
    EXPECT_LE(resume.nAudioNext, 2u);
    EXPECT_EQ(ReadFile(m_folder.File("clip.mp4.audio.part")).size(), resume.nAudioBytes);
    EXPECT_EQ(ReadFile(m_folder.File("clip.mp4.video.part")),
              picture.substr(0, resume.nStreamBytes));
}

// The fourth segment's first answer breaks off half way; the segments after it may be in
// their places by then. Its next answer goes into its place, or is refused when its size
// is not the one first announced, as the pieces after it were placed by that size.
TEST_F(StreamDownloadTest, SegmentBrokenOffIsFetchedAgainIntoItsPlace) {
    constexpr int kSegments = 8;
    constexpr int kBroken = 3;
    std::vector<std::string> segments;
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < kSegments; ++i) {
        segments.push_back(TsSegment(300, 30 + i));
        playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    }
    m_server.ServeBytes("/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const std::string longer = TsSegment(301, 99);
    std::atomic<bool> chunked{false};
    std::atomic<bool> changes{false};
    std::atomic<int> brokenAnswers{0};
    // The break waits until the fetcher holds this much, so the segments after the
    // broken one are in before it is fetched again.
    std::atomic<MediaFetcher*> fetching{nullptr};
    std::atomic<std::uint64_t> heldBeforeBreak{0};
    m_server.Get(R"(/s(\d)\.ts)", [&](const httplib::Request& request,
                                      httplib::Response& response) {
        const int index = std::stoi(request.matches[1].str());
        const bool breaks = index == kBroken && brokenAnswers.fetch_add(1) == 0;
        const std::string* body = &segments[index];
        if (index == kBroken && changes.load() && !breaks) {
            body = &longer;
        }
        const auto provide = [&, body, breaks](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t end = breaks ? body->size() / 2 : body->size();
            if (offset < end) {
                // Slowly, so the segments after the broken one come meanwhile.
                m_server.SleepUnlessStopping(std::chrono::milliseconds(1));
                return sink.write(body->data() + offset, std::min<std::size_t>(4096, end - offset));
            }
            if (breaks) {
                for (int i = 0; i < 200; ++i) {
                    const MediaFetcher* fetcher = fetching.load();
                    if (fetcher == nullptr || fetcher->Received() >= heldBeforeBreak.load()) {
                        break;
                    }
                    m_server.SleepUnlessStopping(std::chrono::milliseconds(10));
                }
                return false;
            }
            sink.done();
            return true;
        };
        if (chunked.load()) {
            response.set_chunked_content_provider("video/mp2t", provide);
        } else {
            response.set_content_provider(
                body->size(), "video/mp2t",
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provide(offset, sink);
                });
        }
    });
    ASSERT_TRUE(m_server.Start());
    // Handlers read this test's locals: no answer may still be under way when they go.
    const testsupport::StopServerOnExit stopFirst(m_server);
    const std::string all = Joined(segments);

    const struct {
        const char* name;
        bool chunked;
        bool changes;
        int code;
    } cases[] = {
        {"sizes announced", false, false, FETCH_DONE},
        {"sizes unknown", true, false, FETCH_DONE},
        {"size changed", false, true, FETCH_TRANSFER_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chunked.store(c.chunked);
        changes.store(c.changes);
        brokenAnswers.store(0);
        // With sizes announced the segments after it are placed; unknown, they wait.
        const std::size_t half = segments[kBroken].size() / 2;
        heldBeforeBreak.store(c.chunked ? 3 * segments[0].size() + half : all.size() - half);
        TempDir folder;
        FetchRecorder recorder;
        MediaFetcher fetcher;
        ASSERT_EQ(RunWatched(fetcher, recorder, folder.Path(), fetching,
                             m_server.Url("/index.m3u8"), "b"),
                  c.code);
        if (c.code == FETCH_DONE) {
            EXPECT_EQ(brokenAnswers.load(), 2);
            EXPECT_TRUE(ReadFile(folder.File("b.ts")) == all) << "not the segments in order";
            EXPECT_EQ(fetcher.Received(), all.size());
        } else {
            // Broken off, it was tried again; changed, it fails at once.
            EXPECT_EQ(brokenAnswers.load(), 2);
            EXPECT_EQ(fetcher.FailureText(),
                      "Segment 4 of the stream could not be downloaded: the segment's size "
                      "changed from " +
                          std::to_string(segments[kBroken].size()) + " to " +
                          std::to_string(longer.size()) + " bytes.");
            // The segments before it stay for a Start, and nothing after them.
            EXPECT_TRUE(ReadFile(folder.File("b.ts.part")) ==
                        all.substr(0, 3 * segments[0].size()));
        }
    }
}

// A segment that announces a huge size and stalls places nothing after it: the file never
// gets a hole of that size. The segments after it wait in memory.
TEST_F(StreamDownloadTest, HugeAnnouncedSizePlacesNothingAfterIt) {
    constexpr int kSegments = 8;
    constexpr int kHuge = 3;
    std::string playlist = "#EXTM3U\n";
    std::string before;
    for (int i = 0; i < kSegments; ++i) {
        const std::string path = "/s" + std::to_string(i) + ".ts";
        if (i == kHuge) {
            m_server.ServeStallAfterHeaders(path, std::size_t{1} << 40, TsSegment(10, 3));
        } else {
            // Slowly, so the segments after the huge one are asked for meanwhile.
            m_server.ServeSlow(path, TsSegment(50, i), 2048, std::chrono::milliseconds(1));
        }
        if (i < kHuge) {
            before += TsSegment(50, i);
        }
        playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    }
    m_server.ServeBytes("/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    // Every segment but the huge one, once its whole answer is sent.
    std::atomic<int> answered{0};
    m_server.Raw().set_logger([&](const httplib::Request& request, const httplib::Response&) {
        if (request.path != "/index.m3u8" && request.path != "/s3.ts") {
            answered.fetch_add(1);
        }
    });
    ASSERT_TRUE(m_server.Start());
    // The logger reads this test's locals.
    const testsupport::StopServerOnExit stopFirst(m_server);

    FetchRecorder recorder;
    MediaFetcher fetcher;
    recorder.AcknowledgeDataOf(&fetcher);
    fetcher.SetView(&recorder);
    fetcher.SetTask(m_folder.Path(), m_server.Url("/index.m3u8"), "h", 3, 0);
    ASSERT_TRUE(fetcher.Start());
    const std::string part = m_folder.File("h.ts.part");
    const std::uint64_t most = before.size() + 10 * 188;
    std::uint64_t largest = 0;
    const auto sample = [&] {
        std::error_code missing;  // before the part file is made
        const std::uintmax_t size = std::filesystem::file_size(part, missing);
        if (!missing) {
            largest = std::max<std::uint64_t>(largest, size);
        }
    };
    // All the other segments are sent, and those before the huge one are in the file.
    for (int i = 0; i < 1000 && (answered.load() < kSegments - 1 || largest < before.size()); ++i) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(answered.load(), kSegments - 1);
    sample();
    EXPECT_EQ(m_server.Hits("/s7.ts"), 1);
    EXPECT_LE(largest, most);
    fetcher.RequestStop();
    EXPECT_EQ(recorder.WaitForTerminal(), FETCH_STOPPED);
    fetcher.Join();
    EXPECT_TRUE(ReadFile(part) == before) << "not the whole segments before the huge one";
}

// The seventh of twelve segments stalls half way until released; the first run is
// stopped once everything else has arrived. Only the six before it are whole, so only
// they are kept, and the reports named them while the run went on. The second run
// continues after them, also from a part file as a run killed then leaves it (the later
// segments past the six), or starts over when the stream changed or the part file lost
// some of its six.
TEST_F(StreamDownloadTest, StopThenStartContinuesFromTheNextSegment) {
    constexpr int kSegments = 12;
    constexpr int kStalled = 6;
    std::vector<std::string> segments;
    for (int i = 0; i < kSegments; ++i) {
        segments.push_back(TsSegment(300, 10 + i));
        if (i != kStalled) {
            // Slowly, so the segments after the stalled one come meanwhile.
            m_server.ServeSlow("/s" + std::to_string(i) + ".ts", segments.back(), 4096,
                               std::chrono::milliseconds(1));
        }
    }
    // Its first half comes at once, the rest once released.
    std::atomic<bool> release{false};
    const std::size_t half = segments[kStalled].size() / 2;
    m_server.Get("/s6.ts", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            segments[kStalled].size(), "video/mp2t",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::string& data = segments[kStalled];
                if (offset == 0) {
                    return sink.write(data.data(), half);
                }
                while (!release.load() &&
                       m_server.SleepUnlessStopping(std::chrono::milliseconds(10))) {
                }
                return sink.write(data.data() + offset, data.size() - offset);
            });
    });
    // Segments from `from` on; with stated sizes each as a byte range of its own file.
    std::atomic<int> from{0};
    std::atomic<bool> stated{false};
    m_server.Get("/index.m3u8", [&](const httplib::Request&, httplib::Response& response) {
        std::string text = "#EXTM3U\n";
        for (int i = from.load(); i < kSegments; ++i) {
            text += "#EXTINF:2,\n";
            if (stated.load()) {
                text += "#EXT-X-BYTERANGE:" + std::to_string(segments[i].size()) + "@0\n";
            }
            text += "s" + std::to_string(i) + ".ts\n";
        }
        response.set_content(text + "#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
    });
    ASSERT_TRUE(m_server.Start());
    // Handlers read this test's locals: no answer may still be under way when they go.
    const testsupport::StopServerOnExit stopFirst(m_server);
    const std::string all = Joined(segments);
    const std::string firstSix = all.substr(0, kStalled * segments[0].size());

    const struct {
        const char* name;
        bool stated;
        int fromOnStart;  // the playlist's first segment at the second run
        bool killed;      // the part file as the first run held it before the stop
        bool cutShort;    // a byte of the six gone between the runs
        bool continues;
    } cases[] = {
        {"same stream, sizes unstated", false, 0, false, false, true},
        {"same stream, sizes stated", true, 0, false, false, true},
        {"killed, sizes unstated", false, 0, true, false, true},
        {"killed, sizes stated", true, 0, true, false, true},
        {"playlist changed", false, 1, false, false, false},
        {"part file cut short", false, 0, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        release.store(false);
        from.store(0);
        stated.store(c.stated);

        FetchResume resume;
        FetchResume reported;  // the record the reports carried before the stop
        std::string killedPart;
        {
            FetchRecorder recorder;
            MediaFetcher fetcher;
            recorder.AcknowledgeDataOf(&fetcher);
            fetcher.SetView(&recorder);
            fetcher.SetTask(folder.Path(), m_server.Url("/index.m3u8"), "clip", 3, 0);
            ASSERT_TRUE(fetcher.Start());
            // Everything but the stalled half: the segments after it are in the file
            // already, in their places.
            const std::size_t arrived = all.size() - (segments[kStalled].size() - half);
            for (int i = 0; i < 400 && fetcher.Received() < arrived; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ASSERT_EQ(fetcher.Received(), arrived);
            EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"clip.ts.part"});
            // The record in the reports follows the whole segments, not the bytes after them.
            const auto reportedNext = [&] {
                const std::optional<FetchResume> last = recorder.LastResume();
                return last ? last->nStreamNext : std::size_t{0};
            };
            for (int i = 0; i < 400 && reportedNext() < kStalled; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ASSERT_TRUE(recorder.LastResume().has_value());
            reported = *recorder.LastResume();
            ASSERT_TRUE(reported.IsStream());
            EXPECT_EQ(reported.nStreamNext, static_cast<std::size_t>(kStalled));
            EXPECT_EQ(reported.nStreamBytes, firstSix.size());
            killedPart = ReadFile(reported.strPartPath);
            // The segments after the stalled one sit in their places past its hole.
            ASSERT_EQ(killedPart.size(), all.size());
            EXPECT_TRUE(killedPart.substr(0, firstSix.size()) == firstSix);
            fetcher.RequestStop();
            EXPECT_EQ(recorder.WaitForTerminal(), FETCH_STOPPED);
            fetcher.Join();
            ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
            // Half the segments: half the length, stated or estimated from them.
            EXPECT_EQ(fetcher.Length(), all.size());
            EXPECT_EQ(fetcher.Received(), firstSix.size());
            resume = fetcher.Resume();
        }
        ASSERT_TRUE(resume.IsStream());
        EXPECT_EQ(resume.nStreamNext, static_cast<std::size_t>(kStalled));
        EXPECT_EQ(ReadFile(resume.strPartPath), firstSix);
        EXPECT_EQ(reported, resume);
        std::vector<int> hitsBefore;
        hitsBefore.reserve(kSegments);
        for (int i = 0; i < kSegments; ++i) {
            hitsBefore.push_back(m_server.Hits("/s" + std::to_string(i) + ".ts"));
        }

        from.store(c.fromOnStart);
        if (c.killed) {
            // The same file, as the stop found it: a kill would not have cut it.
            std::ofstream(resume.strPartPath, std::ios::app) << killedPart.substr(firstSix.size());
            ASSERT_TRUE(ReadFile(resume.strPartPath) == killedPart);
            resume = reported;
        }
        if (c.cutShort) {
            std::filesystem::resize_file(resume.strPartPath, firstSix.size() - 1);
        }
        release.store(true);
        FetchRecorder recorder;
        MediaFetcher fetcher;
        recorder.AcknowledgeDataOf(&fetcher);
        fetcher.SetResume(resume);
        ASSERT_EQ(RunFetcher(fetcher, recorder, folder.Path(), m_server.Url("/index.m3u8"), "clip"),
                  FETCH_DONE);
        ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
        const std::string expected = Joined(segments, c.fromOnStart);
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"clip.ts"});
        EXPECT_EQ(ReadFile(folder.File("clip.ts")), expected);
        EXPECT_EQ(fetcher.Received(), expected.size());
        EXPECT_EQ(recorder.Count(FETCH_LENGTH), c.stated ? 1 : 0);
        const std::uint64_t kept = c.continues ? firstSix.size() : 0;
        EXPECT_EQ(fetcher.StartOffset(), kept);
        ASSERT_FALSE(recorder.ReceivedAtData().empty());
        EXPECT_GT(recorder.ReceivedAtData().front(), kept);
        // A segment already written is not asked for again; the one in flight is.
        for (int i = c.fromOnStart; i < kSegments; ++i) {
            const int again = m_server.Hits("/s" + std::to_string(i) + ".ts") - hitsBefore[i];
            EXPECT_EQ(again, c.continues && i < kStalled ? 0 : 1) << "segment " << i;
        }
    }
}

TEST_F(StreamDownloadTest, PlaylistKnownByItsContentTypeIsReadOnce) {
    ServeTsPlaylist("v", 4, 70);
    const std::string oneSegment = "#EXTM3U\n#EXTINF:2,\n/v/s0.ts\n#EXT-X-ENDLIST\n";
    m_server.ServeBytes("/stream", oneSegment, "application/x-mpegURL");
    m_server.ServeBytes("/watch", oneSegment, "application/vnd.apple.mpegurl; charset=utf-8");
    m_server.ServeBytes("/manifest",
                        Mpd("<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1,mp4a\">"
                            "<Representation id=\"x\" bandwidth=\"1\">"
                            "<BaseURL>/v/s1.ts</BaseURL></Representation>"
                            "</AdaptationSet>"),
                        "application/dash+xml");
    ASSERT_TRUE(m_server.Start());

    const struct {
        const char* path;
        const char* name;
        const char* expected;
    } cases[] = {{"/stream", "a.flv", "a.ts"}, {"/watch?id=7", "b", "b.ts"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Run(c.path, c.name), FETCH_DONE);
        EXPECT_EQ(m_server.Hits(std::string(c.path).substr(0, std::string(c.path).find('?'))), 1);
        EXPECT_EQ(ReadFile(m_folder.File(c.expected)), TsSegment(20, 70));
    }
    ASSERT_EQ(Run("/manifest", "d.flv"), FETCH_DONE);
    EXPECT_EQ(m_server.Hits("/manifest"), 1);
    EXPECT_EQ(FolderNames(m_folder.Path()).size(), 3u);
}

TEST_F(StreamDownloadTest, TakenNamesGiveWayAndAreNeverReplaced) {
    const std::string joined = ServeTsPlaylist("v", 3, 40);
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(WriteFile(m_folder.File("b.ts"), "mine"));
    // Another task's part file holds the next name.
    ASSERT_TRUE(WriteFile(m_folder.File("b[2].ts.part"), "theirs"));

    ASSERT_EQ(Run("/v/index.m3u8", "b.flv"), FETCH_DONE);
    EXPECT_EQ(m_fetcher->FileName(), "b[3].ts");
    EXPECT_EQ(ReadFile(m_folder.File("b.ts")), "mine");
    EXPECT_EQ(ReadFile(m_folder.File("b[2].ts.part")), "theirs");
    EXPECT_EQ(ReadFile(m_folder.File("b[3].ts")), joined);

    // A title that came meanwhile names the stream in its container, by the same rule.
    ASSERT_TRUE(WriteFile(m_folder.File("My Clip.ts"), "mine"));
    ASSERT_EQ(Run("/v/index.m3u8", "20260101120000.flv", "My Clip.flv"), FETCH_DONE);
    EXPECT_EQ(m_fetcher->FileName(), "My Clip[2].ts");
    EXPECT_EQ(ReadFile(m_folder.File("My Clip[2].ts")), joined);
    EXPECT_EQ(ReadFile(m_folder.File("My Clip.ts")), "mine");
    EXPECT_FALSE(FileExists(m_folder.File("20260101120000.ts")));
}

}  // namespace

namespace {

std::string Mpd(const std::string& sets, const std::string& attributes) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + attributes +
           " mediaPresentationDuration=\"PT6S\"><Period>" + sets + "</Period></MPD>";
}

TEST_F(StreamDownloadTest, DashManifestsWithOneMuxedRepresentation) {
    const std::string init = MakeTestBytes(100, 1);
    std::string numbered = init, timed = init;
    m_server.ServeBytes("/d/hi/init.mp4", init);
    for (int i = 0; i < 3; ++i) {
        const std::string a = MakeTestBytes(500 + static_cast<std::size_t>(i), 10 + i);
        const std::string b = MakeTestBytes(300 + static_cast<std::size_t>(i), 20 + i);
        char name[32];
        std::snprintf(name, sizeof name, "/d/hi/seg%05d.m4s", 7 + i);
        m_server.ServeBytes(name, a);
        m_server.ServeBytes("/d/hi/t" + std::to_string(9000 + i * 2000) + ".m4s", b);
        numbered += a;
        timed += b;
    }
    const std::string whole = MakeTestBytes(3000, 30);
    m_server.ServeBytes("/d/whole.mp4", whole);
    const std::string low =
        "<Representation id=\"lo\" bandwidth=\"100\"><SegmentTemplate "
        "media=\"nothing$Number$\" duration=\"2\"/></Representation>";
    const std::string set =
        "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.64001f,mp4a.40.2\">";
    m_server.ServeBytes("/numbered.mpd",
                        Mpd(set + low +
                            "<Representation id=\"hi\" bandwidth=\"900\"><SegmentTemplate "
                            "startNumber=\"7\" timescale=\"1000\" duration=\"2000\" "
                            "initialization=\"d/$RepresentationID$/init.mp4\" "
                            "media=\"d/$RepresentationID$/seg$Number%05d$.m4s\"/>"
                            "</Representation></AdaptationSet>"));
    m_server.ServeBytes(
        "/timed.mpd", Mpd(set + "<BaseURL>d/hi/</BaseURL><Representation id=\"x\" bandwidth=\"1\">"
                                "<SegmentTemplate timescale=\"1000\" initialization=\"init.mp4\" "
                                "media=\"t$Time$.m4s\"><SegmentTimeline><S t=\"9000\" d=\"2000\" "
                                "r=\"2\"/></SegmentTimeline></SegmentTemplate>"
                                "</Representation></AdaptationSet>"));
    m_server.ServeBytes("/list.mpd",
                        Mpd(set + "<Representation id=\"x\" bandwidth=\"1\"><BaseURL>d/whole.mp4"
                                  "</BaseURL><SegmentList><Initialization range=\"0-99\"/>"
                                  "<SegmentURL mediaRange=\"2000-2999\"/><SegmentURL "
                                  "mediaRange=\"100-1999\"/></SegmentList></Representation>"
                                  "</AdaptationSet>"));
    // One file with its segment index (two segments), then a box the index does not
    // list: the index is read through one ranged request, the file by its segments and
    // the rest after them.
    const std::string indexed = testsupport::IsoBox("ftyp", "isom0000") +
                                testsupport::SidxBox(0, 0, {100, 150}) + MakeTestBytes(250, 31) +
                                testsupport::IsoBox("mfra", "0123");
    m_server.ServeBytes("/d/indexed.mp4", indexed);
    m_server.ServeBytes("/single.mpd",
                        Mpd(set + "<Representation id=\"x\" bandwidth=\"1\"><BaseURL>/d/indexed"
                                  ".mp4</BaseURL><SegmentBase indexRange=\"16-71\"><Initialization "
                                  "range=\"0-15\"/></SegmentBase></Representation>"
                                  "</AdaptationSet>"));
    m_server.ServeBytes("/whole.mpd",
                        Mpd(set + "<Representation id=\"x\" bandwidth=\"1\"><BaseURL>/d/whole.mp4"
                                  "</BaseURL><SegmentBase/></Representation></AdaptationSet>"));
    ASSERT_TRUE(m_server.Start());

    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/numbered.mpd", numbered},
        {"/timed.mpd", timed},
        {"/list.mpd", whole.substr(0, 100) + whole.substr(2000) + whole.substr(100, 1900)},
        {"/single.mpd", indexed},
        {"/whole.mpd", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Run(c.path, "dash"), FETCH_DONE);
        EXPECT_EQ(ReadFile(m_folder.File("dash.mp4")), c.expected);
        EXPECT_EQ(m_fetcher->Received(), c.expected.size());
        std::filesystem::remove(m_folder.File("dash.mp4"));
    }
    EXPECT_EQ(m_server.Hits("/nothing1"), 0);
    // The index, what comes before the first segment, two segments, the rest.
    EXPECT_EQ(m_server.Hits("/d/indexed.mp4"), 5);
}

TEST_F(StreamDownloadTest, DashRefusals) {
    const std::string rep =
        "<Representation id=\"v\" bandwidth=\"1\"><BaseURL>/x.mp4</BaseURL>"
        "</Representation>";
    m_server.ServeBytes("/x.mp4", "data");
    // Protected sound beside a clear picture is refused as a whole.
    m_server.ServeBytes(
        "/split.mpd",
        Mpd("<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">" + rep +
            "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\"><ContentProtection "
            "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>" +
            rep + "</AdaptationSet>"));
    m_server.ServeBytes("/live.mpd",
                        Mpd("<AdaptationSet mimeType=\"video/mp4\">" + rep + "</AdaptationSet>",
                            "type=\"dynamic\""));
    m_server.ServeBytes("/drm.mpd", Mpd("<AdaptationSet mimeType=\"video/mp4\"><ContentProtection "
                                        "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>" +
                                        rep + "</AdaptationSet>"));
    m_server.ServeBytes("/entity.mpd",
                        "<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY e SYSTEM "
                        "\"file:///etc/passwd\">]><MPD><Period><AdaptationSet "
                        "mimeType=\"video/mp4\"><Representation><BaseURL>&e;</BaseURL>"
                        "</Representation></AdaptationSet></Period></MPD>");
    // Segment indexes that cannot be read: no sidx where the manifest says, an index
    // reaching past the file, a server that ignores byte ranges.
    const auto indexedBy = [&](const std::string& path, const std::string& range) {
        m_server.ServeBytes(path + ".mpd",
                            Mpd("<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
                                "bandwidth=\"1\"><BaseURL>" +
                                path + ".mp4</BaseURL><SegmentBase indexRange=\"" + range +
                                "\"/></Representation></AdaptationSet>"));
    };
    m_server.ServeBytes("/noindex.mp4", MakeTestBytes(400, 5));
    indexedBy("/noindex", "0-99");
    m_server.ServeBytes("/past.mp4",
                        testsupport::SidxBox(0, 0, {100, 1000}) + MakeTestBytes(90, 6));
    indexedBy("/past", "0-55");
    m_server.ServeChunked("/whole.mp4", testsupport::SidxBox(0, 0, {10}) + MakeTestBytes(10, 7), 7);
    indexedBy("/whole", "0-43");
    indexedBy("/huge", "0-99999999");
    ASSERT_TRUE(m_server.Start());

    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/noindex.mpd", "runs past the index range"},
        {"/past.mpd", "reaches past the end of the file"},
        {"/whole.mpd", "the server sent more than the byte range"},
        {"/huge.mpd", "too long for a segment index"},
        {"/split.mpd", kDrmStreamRefusal},
        {"/live.mpd", kLiveStreamRefusal},
        {"/drm.mpd", kDrmStreamRefusal},
        // An external entity is never read, so no file is named.
        {"/entity.mpd", "names no media file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log("tamsel.download");
        EXPECT_EQ(Run(c.path), FETCH_TRANSFER_ERROR);
        EXPECT_EQ(m_fetcher->FileName(), "clip.mp4");
        EXPECT_TRUE(FolderNames(m_folder.Path()).empty());
        ASSERT_EQ(log.Warnings().size(), 1u);
        EXPECT_NE(log.Warnings()[0].find(c.reason), std::string::npos) << log.Warnings()[0];
    }
    EXPECT_EQ(m_server.Hits("/x.mp4"), 0);
}

}  // namespace
