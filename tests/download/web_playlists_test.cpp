// Playlists and manifests as the web writes them, read the way RFC 8216 asks of clients
// and ISO 8601 spells durations: one case per habit of real packagers.

#include <gtest/gtest.h>

#include <string>

#include "download/DashManifest.h"
#include "download/HlsPlaylist.h"

using namespace tamsel;

namespace {

const std::string kBase = "https://cdn.example/v/index.m3u8?token=abc&x=1";

TEST(WebPlaylistsTest, MediaPlaylistHabits) {
    // Two segments of two seconds each, appended to every case's header, so each case but the last
    // expects "a.ts" as its first address.
    const std::string segments = "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n";
    const struct {
        const char* name;
        std::string text;
        std::size_t segments;
        // Expected value of endList: whether the playlist is taken as finished, whatever the
        // reason.
        bool complete;
        const char* firstUrl;
    } cases[] = {
        {"blank and comment lines before the header",
         "\n\n# written by a packager\n#EXTM3U\n" + segments + "#EXT-X-ENDLIST\n", 2, true,
         "https://cdn.example/v/a.ts"},
        {"unknown tags and stray lines are ignored",
         "#EXTM3U\n#EXT-X-FUTURE-TAG:X=1\nstray.ts\n" + segments + "#EXT-X-ENDLIST\n#EXT-UNKNOWN\n",
         2, true, "https://cdn.example/v/a.ts"},
        {"a VOD playlist without ENDLIST is complete",
         "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + segments, 2, true, "https://cdn.example/v/a.ts"},
        {"an EVENT playlist without ENDLIST is not",
         "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n" + segments, 2, false,
         "https://cdn.example/v/a.ts"},
        {"variables from EXT-X-DEFINE and the address's query",
         "#EXTM3U\n#EXT-X-DEFINE:NAME=\"host\",VALUE=\"https://media.example\"\n"
         "#EXT-X-DEFINE:QUERYPARAM=\"token\"\n#EXTINF:2,\n{$host}/s.ts?t={$token}&u={$nope}\n"
         "#EXT-X-ENDLIST\n",
         1, true, "https://media.example/s.ts?t=abc&u={$nope}"},
    };
    // Every case must parse without error as a media playlist, not a master one, and give exactly
    // the expected segment count before the first segment is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HlsPlaylist p = ParseHlsPlaylist(c.text, kBase);
        ASSERT_EQ(p.error, "");
        EXPECT_FALSE(p.master);
        ASSERT_EQ(p.segments.size(), c.segments);
        EXPECT_EQ(p.endList, c.complete);
        // In the variables case, {$host} and {$token} are replaced, while the undefined {$nope}
        // stays as written rather than failing the parse.
        EXPECT_EQ(p.segments[0].url, c.firstUrl);
    }
    // A QUERYPARAM whose name is absent from the base address fails the whole parse rather than
    // expanding to nothing.
    EXPECT_EQ(ParseHlsPlaylist("#EXTM3U\n#EXT-X-DEFINE:QUERYPARAM=\"missing\"\n", kBase).error,
              "EXT-X-DEFINE names a query parameter the address lacks");
    // Blank and "#" comment lines may come before #EXTM3U, as the first case shows, but a line of
    // plain text may not.
    EXPECT_EQ(ParseHlsPlaylist("just text\n#EXTM3U\n", kBase).error, "not an HLS playlist");

    // Variables spell out no more than a playlist may hold, whatever the lines they are
    // spread over: here 5 lines of a few KiB would each become 4 MiB of key address.
    std::string references;
    // Each reference is four characters, so the key line is about 4 KiB of text that expands to
    // 1024 × 4096 bytes.
    for (int i = 0; i < 1024; ++i) {
        references += "{$v}";
    }
    std::string spelled =
        "#EXTM3U\n#EXT-X-DEFINE:NAME=\"v\",VALUE=\"" + std::string(4096, 'k') + "\"\n";
    // Each key line is followed by the two segments, so no single line is oversized on its own;
    // only the sum of the five expansions, some 20 MiB, is.
    for (int i = 0; i < 5; ++i) {
        spelled += "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"" + references + "\"\n" + segments;
    }
    EXPECT_EQ(ParseHlsPlaylist(spelled + "#EXT-X-ENDLIST\n", kBase).error,
              "the playlist's variables spell out more than a playlist may hold");
}

TEST(WebPlaylistsTest, MasterPlaylistHabits) {
    // Five audio renditions in two groups, plus one subtitles rendition, and two variants that
    // each name an audio group, with the variant address on the line after its tag.
    const HlsPlaylist p = ParseHlsPlaylist(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"main\",DEFAULT=YES,AUTOSELECT=YES\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"commentary\",URI=\"c.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"apart\",LANGUAGE=\"en\",NAME=\"e\",URI=\"en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"apart\",LANGUAGE=\"de-DE\",NAME=\"d\",URI=\"de.m3u8\","
        "AUTOSELECT=YES\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"apart\",LANGUAGE=\"en\",NAME=\"e6\",URI=\"en6.m3u8\","
        "CHANNELS=\"6\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"x\",URI=\"subs.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1280000.0,RESOLUTION=640x360,AUDIO=\"in\"\nmuxed.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"apart\"\nsilent.m3u8\n",
        kBase);
    ASSERT_EQ(p.error, "");
    // Only STREAM-INF lines make variants; the MEDIA lines go to audio, or nowhere for subtitles.
    ASSERT_EQ(p.variants.size(), 2u);
    EXPECT_EQ(p.variants[0].bandwidth, 1280000u);  // a decimal where an integer belongs
    EXPECT_EQ(p.audio.size(), 5u);                 // subtitles are not sound

    // ChooseHlsAudio returns an index into p.audio, or -1. Within the group, a language match
    // wins, then more channels, then AUTOSELECT, and with no language the DEFAULT rendition is
    // chosen.
    const struct {
        const char* name;
        const char* group;
        const char* language;
        const char* url;  // of the rendition chosen
    } cases[] = {
        // The DEFAULT rendition has no address: the sound is in the variant, no merge.
        {"default without an address", "in", "", ""},
        {"the user's language when several", "apart", "de", "https://cdn.example/v/de.m3u8"},
        {"then more channels", "apart", "en", "https://cdn.example/v/en6.m3u8"},
        {"AUTOSELECT without a language match", "apart", "fr", "https://cdn.example/v/de.m3u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int chosen = ChooseHlsAudio(p.audio, c.group, c.language);
        ASSERT_GE(chosen, 0);
        EXPECT_EQ(p.audio[static_cast<std::size_t>(chosen)].url, c.url);
    }
    // A group no rendition belongs to gives -1.
    EXPECT_EQ(ChooseHlsAudio(p.audio, "none", "en"), -1);
}

// Keys a client can apply itself count as clear, while vendor key systems do not. The key length
// follows from the method: 16 bytes for AES-128 and 32 bytes for the 256-bit and CTR methods.
TEST(WebPlaylistsTest, KeysThatAreNotDrm) {
    const struct {
        const char* tag;
        bool clear;
        std::size_t bytes;
        const char* url;
    } cases[] = {
        {"METHOD=AES-128,URI=\"data:text/plain;base64,AAECAwQFBgcICQoLDA0ODw==\"", true, 16,
         "data:text/plain;base64,AAECAwQFBgcICQoLDA0ODw=="},
        {"METHOD=AES-256,URI=\"k\"", true, 32, "https://cdn.example/v/k"},
        {"METHOD=AES-256-CTR,URI=\"k\",IV=0x01", true, 32, "https://cdn.example/v/k"},
        {"METHOD=SAMPLE-AES-CTR,URI=\"skd://x\"", false, 32, "skd://x"},
        {"METHOD=AES-256,URI=\"k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"", false, 32, "k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // A single segment with no ENDLIST: one EXT-X-KEY tag must give exactly one key.
        const HlsPlaylist p = ParseHlsPlaylist(
            std::string("#EXTM3U\n#EXT-X-KEY:") + c.tag + "\n#EXTINF:2,\na.ts\n", kBase);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.keys.size(), 1u);
        EXPECT_EQ(p.keys[0].IsClearKey(), c.clear);
        EXPECT_EQ(p.keys[0].KeyBytes(), c.bytes);
        EXPECT_EQ(p.keys[0].url, c.url);
    }
}

TEST(WebPlaylistsTest, ManifestDurations) {
    // A static manifest with one representation whose template makes a two-second segment, plus an
    // initialisation segment.
    const auto manifest = [](const std::string& duration) {
        return "<MPD type=\"static\" mediaPresentationDuration=\"" + duration +
               "\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
               "bandwidth=\"1\"><SegmentTemplate media=\"$Number$.m4s\" duration=\"2\" "
               "initialization=\"i.mp4\"/></Representation></AdaptationSet></Period></MPD>";
    };
    const struct {
        const char* duration;
        std::size_t pieces;  // the initialisation and one per two seconds
    } cases[] = {
        {"PT8S", 5},
        {"P0Y0M0DT0H0M8.000S", 5},
        {"PT0H0M7.5S", 5},
        {"P0DT0H1M", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        const DashStream dash = ReadDashManifest(manifest(c.duration), "https://cdn.example/m.mpd");
        ASSERT_EQ(dash.error, "");
        EXPECT_EQ(dash.pieces.size(), c.pieces);
    }
    // A year is far too many two-second segments.
    EXPECT_EQ(ReadDashManifest(manifest("P1Y"), "https://cdn.example/m.mpd").error,
              "the manifest lists too many segments");
}

// A representation whose SegmentList names no segment (a server's broken template, or
// tags this reader does not know) is refused, not fetched as nothing.
TEST(WebPlaylistsTest, ManifestsWithoutSegmentsAreRefused) {
    // A manifest whose SegmentList holds whatever each case puts in it, inside a representation
    // with a BaseURL.
    const auto manifest = [](const std::string& list) {
        return "<MPD type=\"static\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
               "id=\"v\" bandwidth=\"1\"><BaseURL>v.mp4</BaseURL><SegmentList duration=\"2\">" +
               list + "</SegmentList></Representation></AdaptationSet></Period></MPD>";
    };
    // The third case spells "SegmentUrl" where the accepted tag is "SegmentURL", so it counts as
    // an unknown tag. An Initialization alone is not a segment either.
    for (const std::string& list : {std::string(), std::string("<Initialization range=\"0-99\"/>"),
                                    std::string("<SegmentUrl mediaRange=\"100-999\"/>")}) {
        SCOPED_TRACE(list);
        const DashStream dash = ReadDashManifest(manifest(list), "https://cdn.example/m.mpd");
        EXPECT_EQ(dash.error, "a SegmentList without segments");
        EXPECT_TRUE(dash.pieces.empty());
    }
    const DashStream listed = ReadDashManifest(
        manifest("<Initialization range=\"0-99\"/><SegmentURL mediaRange=\"100-999\"/>"),
        "https://cdn.example/m.mpd");
    ASSERT_EQ(listed.error, "");
    // One piece for the initialisation range and one for the single media range.
    EXPECT_EQ(listed.pieces.size(), 2u);
}

// A representation that carries picture and sound together is taken whole: a sound
// apart from it, protected or not, is no part of what is fetched.
TEST(WebPlaylistsTest, MuxedPictureLeavesTheSoundsApartAlone) {
    // The video representation's codecs name both a video and an audio codec, so it is taken as
    // muxed. The separate audio set carries a ContentProtection element.
    const DashStream dash = ReadDashManifest(
        "<MPD type=\"static\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
        "id=\"m\" bandwidth=\"1\" codecs=\"avc1.4d401e,mp4a.40.2\"><BaseURL>m.mp4</BaseURL>"
        "</Representation></AdaptationSet><AdaptationSet mimeType=\"audio/mp4\">"
        "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/><Representation "
        "id=\"a\" bandwidth=\"9\"><BaseURL>a.mp4</BaseURL></Representation></AdaptationSet>"
        "</Period></MPD>",
        "https://cdn.example/m.mpd");
    ASSERT_EQ(dash.error, "");
    // The protection on the separate audio set does not mark the result as protected, and the
    // result is not split into separate sound and picture.
    EXPECT_FALSE(dash.protectedContent);
    EXPECT_FALSE(dash.split);
    ASSERT_EQ(dash.pieces.size(), 1u);
    // BaseURL resolves against the manifest's directory.
    EXPECT_EQ(dash.pieces[0].url, "https://cdn.example/m.mp4");
}

}  // namespace
