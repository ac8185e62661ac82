#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/UrlParse.h"

using namespace tamsel;

namespace {

struct GoodUrl {
    const char* url;
    const char* scheme;
    const char* host;
    const char* object;
    unsigned short port;
};

TEST(ParseUrl, SplitsHttpAndHttpsAddresses) {
    const GoodUrl cases[] = {
        {"http://example.com", "http", "example.com", "/", 80},
        {"http://example.com/video.flv", "http", "example.com", "/video.flv", 80},
        {"https://cdn.example.com/a/b.flv?id=7&sig=x%20y#part", "https", "cdn.example.com",
         "/a/b.flv?id=7&sig=x%20y", 443},
        {"http://example.com:8080/v?x", "http", "example.com", "/v?x", 8080},
        {"https://example.com:80/", "https", "example.com", "/", 80},
        {"http://user:secret@example.com/f", "http", "example.com", "/f", 80},
        {"http://127.0.0.1:5000/get_video?video_id=abc", "http", "127.0.0.1",
         "/get_video?video_id=abc", 5000},
        {"http://[::1]:81/x", "http", "[::1]", "/x", 81},
        // The server decides what dot segments mean.
        {"http://example.com/a/./b/../c", "http", "example.com", "/a/./b/../c", 80},
        {"HTTP://example.com/x", "http", "example.com", "/x", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ParsedUrl parsed;
        ASSERT_TRUE(ParseUrl(c.url, parsed));
        EXPECT_EQ(parsed.scheme, c.scheme);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.object, c.object);
        EXPECT_EQ(parsed.port, c.port);
    }
}

TEST(ParseUrl, RejectsWhatIsNotAnAbsoluteWebAddress) {
    const std::string cases[] = {
        "",
        "example.com/video.flv",
        "www.example.com",
        "/video.flv",
        "ftp://example.com/file",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "mailto:someone@example.com",
        "http://",
        "http://example.com:99999/",
        "http://example.com:0/",
        "http://exa mple.com/",
        "http://example.com/a b",
        "http://[::1/x",
        std::string("http://example.com/\0junk", 24),
        std::string("http://exam\0ple.com/", 20),
        "http://example.com/\r\nInjected: yes",
    };
    for (const auto& url : cases) {
        SCOPED_TRACE(url);
        ParsedUrl parsed;
        parsed.host = "untouched";
        EXPECT_FALSE(ParseUrl(url, parsed));
        EXPECT_EQ(parsed.host, "untouched");
    }
}

// The one check every page address passes (dialog, drop, command line, second start):
// http and https only, with or without the scheme written; a host with a port is no
// scheme.
TEST(IsValidTaskUrl, RefusesEverySchemeButHttpAndHttps) {
    const struct {
        const char* url;
        bool valid;
    } cases[] = {
        {"http://example.com/watch?v=1", true},
        {"HTTPS://example.com/", true},
        {"example.com/watch", true},
        {"example.com:8080/watch", true},
        {"localhost:17603/sample/", true},
        {"127.0.0.1:1/c", true},
        {"ftp://example.com/x.flv", false},
        {"FTP://example.com/", false},
        {"file:///etc/passwd", false},
        {"file:/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"mailto:someone@example.com", false},
        {"gopher://example.com:70/", false},
        {"smb://server/share", false},
        {"view-source:http://example.com/", false},
        {"localhost:abc/x", false},  // no port: reads as a scheme
        {"https://", false},         // names https but has no host
        {"ftp://http://example.com/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidTaskUrl(c.url), c.valid) << c.url;
    }
}

// The New Task dialog feeds it whatever the user pastes.
TEST(ParseUrl, SurvivesArbitraryBytes) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    const std::string prefixes[] = {"", "http://", "https://", "http://[", "http://a:"};
    for (int i = 0; i < 3000; ++i) {
        std::string url = prefixes[i % 5];
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            url += static_cast<char>(byte(random));
        }
        ParsedUrl parsed;
        if (ParseUrl(url, parsed)) {
            EXPECT_TRUE(parsed.scheme == "http" || parsed.scheme == "https") << url;
            EXPECT_FALSE(parsed.host.empty()) << url;
            EXPECT_NE(parsed.port, 0) << url;
        }
    }
    ParsedUrl parsed;
    EXPECT_TRUE(ParseUrl("http://example.com/" + std::string(1 << 20, 'a'), parsed));
    EXPECT_EQ(parsed.object.size(), (1u << 20) + 1);
    EXPECT_FALSE(ParseUrl(std::string(16 << 20, 'h'), parsed));
}

}  // namespace
