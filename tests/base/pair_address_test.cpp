// A picture and its sound in one address: what the service writes, the fetcher reads
// back whole, and anything else is no pair.

#include <gtest/gtest.h>

#include <string>

#include "base/PairAddress.h"

using namespace tamsel;

namespace {

TEST(PairAddress, BothAddressesComeBackAsWritten) {
    const struct {
        const char* video;
        const char* audio;
        const char* video_back;
    } cases[] = {
        {"https://v.test/x/DASH_720.mp4", "https://v.test/x/DASH_AUDIO_128.mp4",
         "https://v.test/x/DASH_720.mp4"},
        // The sound's query, fragment and escapes survive; the picture's own fragment
        // is nobody's business.
        {"http://c.test:8080/v.mp4?a=1&b=2#t=10", "http://c.test/a%20b.m4a?x=%41&y=#z",
         "http://c.test:8080/v.mp4?a=1&b=2"},
    };
    for (const auto& c : cases) {
        const std::string joined = PairAddress(c.video, c.audio);
        EXPECT_EQ(joined.find(' '), std::string::npos) << joined;
        std::string video, audio;
        ASSERT_TRUE(SplitPairAddress(joined, video, audio)) << joined;
        EXPECT_EQ(video, c.video_back);
        EXPECT_EQ(audio, c.audio);
    }
}

TEST(PairAddress, AnythingElseIsNoPair) {
    const std::string sound = "https://c.test/a.m4a";
    const std::string cases[] = {
        "https://c.test/v.mp4",
        "https://c.test/v.mp4#t=1",
        "https://c.test/v.mp4#x" + std::string(kPairSoundMark) + "https%3A%2F%2Fc.test%2Fa",
        PairAddress("https://c.test/v.mp4", "file:///etc/passwd"),
        PairAddress("https://c.test/v.mp4", "javascript:alert(1)"),
        PairAddress("ftp://c.test/v.mp4", sound),
        PairAddress("https://c.test/v.mp4", sound) + "%4",
        PairAddress("https://c.test/v.mp4", sound) + "%zz",
        PairAddress("https://c.test/v.mp4", ""),
    };
    for (const std::string& address : cases) {
        std::string video = "kept", audio = "kept";
        EXPECT_FALSE(SplitPairAddress(address, video, audio)) << address;
        EXPECT_EQ(video, "kept");
        EXPECT_EQ(audio, "kept");
    }
}

}  // namespace
