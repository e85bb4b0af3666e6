#include "HalvexEngine/log/EngineLog.h"

#include "HalvexEngine/log/EngineLogEmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Foundation/Text.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/Eventually.h"

namespace halvex {
namespace engine_log_tests {
namespace {

struct RedactionCase {
    const char* name;
    std::string input;
    std::string expected;
};

class RedactionTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactionTest, MasksExactlyTheDescribedRange) {
    EXPECT_EQ(redactLogMessage(GetParam().input), GetParam().expected);
}

const std::string kJwt = "eyJhbGciOiAiSFMyNTYiLCAidHlwIjogIkpXVCJ9.eyJzdWIiOiAiMSJ9.c2lnbmF0dXJl";

INSTANTIATE_TEST_SUITE_P(
    Rules, RedactionTest,
    ::testing::Values(
        RedactionCase{"Empty", "", ""},
        RedactionCase{"NoMatchIdentical", "[Demuxer] open ok streams=3 ü", "[Demuxer] open ok streams=3 ü"},
        RedactionCase{"QueryValueUpToAmpersand", "GET /Videos/1/stream?api_key=abc123&Static=true",
                      "GET /Videos/1/stream?api_key=<redacted>&Static=true"},
        RedactionCase{"HeaderValueUpToSpace", "X-Emby-Token: 0123abcd next", "X-Emby-Token: <redacted> next"},
        RedactionCase{"SingleQuotedPassword", "password='hunter 2' ok", "password='<redacted>' ok"},
        RedactionCase{"UppercaseKey", "TOKEN=abc", "TOKEN=<redacted>"},
        RedactionCase{"KeyInsideWordIsNot", "mytoken=abc", "mytoken=abc"},
        RedactionCase{"KeyFollowedByUnderscoreIsNot", "token_type=bearer", "token_type=bearer"},
        RedactionCase{"KeyAtEndMasksNothing", "token=", "token="},
        RedactionCase{"ColonThenSpacesOnly", "token:   ", "token:   "},
        RedactionCase{"EmptyQuotes", "token=\"\" rest", "token=\"\" rest"},
        RedactionCase{"SpaceBehindEqualsMasksNothing", "token= abc", "token= abc"},
        RedactionCase{"UnquotedValueStopsAtColon", "token: ab:cd", "token: <redacted>:cd"},
        RedactionCase{"DoubleQuotedValueWithSpace", "token=\"a b\" x", "token=\"<redacted>\" x"},
        RedactionCase{"LongerKeyWins", "x-emby-token: abc", "x-emby-token: <redacted>"},
        RedactionCase{"UnclosedQuoteToEnd", "secret=\"abc def", "secret=\"<redacted>"},
        RedactionCase{"JwtMaskedWithSegments", "auth " + kJwt + ". done", "auth <redacted>. done"},
        RedactionCase{"JwtNotJsonStaysVisible", "id eyJzdHJpbmcieHh4 end", "id eyJzdHJpbmcieHh4 end"},
        RedactionCase{"JwtElevenBytesStaysVisible", "id eyJhYiI6MX0 end", "id eyJhYiI6MX0 end"},
        RedactionCase{"JwtTwelveBytesMasked", "id eyJhYmMiOjF9 end", "id <redacted> end"},
        RedactionCase{"UrlPasswordOnly", "http://user:pw@host/x", "http://user:<redacted>@host/x"},
        RedactionCase{"UrlWholeUserPart", "http://userinfo@host/x", "http://<redacted>@host/x"},
        RedactionCase{"UrlWithoutAt", "http://host:80/x", "http://host:80/x"},
        RedactionCase{"UrlSlashBeforeAt", "http://host/a@b", "http://host/a@b"},
        // Hardening beyond the historical rules: percent-encoded separators, JSON keys, bearer
        // credentials and cookies.
        RedactionCase{"PercentEncodedQueryValue", "u=https%3A%2F%2Fh%2Fs%3Fapi_key%3Dabc123%26x%3D1",
                      "u=https%3A%2F%2Fh%2Fs%3Fapi_key%3D<redacted>%26x%3D1"},
        RedactionCase{"TwiceEncodedQueryValue", "u=h%253Fapi_key%253Dabc%2526x%253D1",
                      "u=h%253Fapi_key%253D<redacted>%2526x%253D1"},
        RedactionCase{"PercentEncodedLowercaseHex", "api_key%3dsecretvalue end", "api_key%3d<redacted> end"},
        RedactionCase{"JsonQuotedKey", "{\"AccessToken\":\"abc\",\"x\":1}", "{\"AccessToken\":\"<redacted>\",\"x\":1}"},
        RedactionCase{"BearerAuthorization", "Authorization: Bearer abc.def\nnext", "Authorization: <redacted>\nnext"},
        RedactionCase{"CookieList", "Cookie: a=1; sid=2", "Cookie: <redacted>"},
        // The session token that leads the paths of the engine's loopback server.
        RedactionCase{"LoopbackPathToken",
                      "serving on http://127.0.0.1:49152/0123456789abcdef0123456789ABCDEF/master.m3u8 (x)",
                      "serving on http://127.0.0.1:49152/<redacted>/master.m3u8 (x)"},
        RedactionCase{"LoopbackPathTokenAtTheEnd", "url=http://localhost/0123456789abcdef0123456789abcdef",
                      "url=http://localhost/<redacted>"},
        RedactionCase{"LANPathToken",
                      "serving via http://192.168.1.20:49152/0123456789abcdef0123456789abcdef/media.m3u8",
                      "serving via http://192.168.1.20:49152/<redacted>/media.m3u8"},
        RedactionCase{"RemoteFirstSegmentStays", "http://example.com/0123456789abcdef0123456789abcdef/x",
                      "http://example.com/0123456789abcdef0123456789abcdef/x"},
        RedactionCase{"ShorterLoopbackSegmentStays", "http://127.0.0.1:8/0123456789abcdef/seg-1.m4s",
                      "http://127.0.0.1:8/0123456789abcdef/seg-1.m4s"},
        RedactionCase{"LookalikeHostStays", "http://127.0.0.1.example/0123456789abcdef0123456789abcdef/x",
                      "http://127.0.0.1.example/0123456789abcdef0123456789abcdef/x"}),
    [](const auto& info) { return info.param.name; });

// ICU's conversion, an independent reader: only well-formed UTF-8 survives the round trip.
bool isWellFormedUTF8(const std::string& text) { return platform::utf8(platform::utf16(text)) == text; }

TEST(RedactionUTF8Test, OutputIsValidUTF8AroundMasksAndInvalidInput) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A key right behind a lead byte: the mask leaves the lead without its trailing byte.
        {"\xC3token=1", fffd + "token=<redacted>"},
        {"token=abc \xE2\x82", "token=<redacted> " + fffd},  // a cut sequence at the end
        {"password=\"\xF0\x9F\x94\x91\" \xFF", "password=\"<redacted>\" " + fffd},
        {"http://u:\xE2\x82\xAC@h/ \xC0\xAF", "http://u:<redacted>@h/ " + fffd + fffd},  // overlong
        {"plain \xED\xA0\x80 text", "plain " + fffd + fffd + fffd + " text"},         // a surrogate, no mask
        {"\xF4\x90\x80\x80 \xE6\x97", fffd + fffd + fffd + fffd + " " + fffd},     // above U+10FFFF; cut
        {"播放 token=密码 ok ✓", "播放 token=<redacted> ok ✓"},
        {"播放 ok ✓", "播放 ok ✓"},
    };
    for (const auto& [input, expected] : cases) {
        const auto output = redactLogMessage(input);
        EXPECT_EQ(output, expected) << input;
        EXPECT_TRUE(isWellFormedUTF8(output)) << input;
    }
}

TEST(RedactionUTF8Test, RandomMessagesAlwaysComeOutValid) {
    const std::vector<std::string> pieces = {"token=", "api_key%3D", "\"", "'", " ", "&", "://", "u:", "@", "eyJhIjoxfQ",
                                             "\xE2", "\x82", "\xAC", "\xF0\x9F", "\xFF", "\xC3", "é", "密", "a", "="};
    std::uint32_t seed = 17;
    for (int round = 0; round < 5000; ++round) {
        std::string message;
        for (int k = 0; k < 1 + round % 12; ++k) {
            seed = seed * 1664525u + 1013904223u;
            message += pieces[(seed >> 8) % pieces.size()];
        }
        const auto output = redactLogMessage(message);
        ASSERT_TRUE(isWellFormedUTF8(output)) << message;
        if (isWellFormedUTF8(message) && output.find("<redacted>") == std::string::npos) {
            EXPECT_EQ(output, message);
        }
    }
}

TEST(EngineLogTest, CategoriesHaveTheirRawValuesAndParseExactly) {
    const char* expected[] = {"engine", "ffmpeg", "session", "muxer", "demux", "hls.server",
                              "audio.bridge", "sw.playback", "scrub"};
    ASSERT_EQ(EngineLog::allCategories().size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(EngineLog::rawValue(EngineLog::allCategories()[i]), expected[i]);
        EXPECT_EQ(EngineLog::categoryFromRawValue(expected[i]), EngineLog::allCategories()[i]);
    }
    EXPECT_FALSE(EngineLog::categoryFromRawValue("Engine"));
    EXPECT_FALSE(EngineLog::categoryFromRawValue("hlsServer"));
}

TEST(EngineLogTest, InfoGoesToSystemLogThenHandlerRedacted) {
    testing::LogCapture capture;
    std::vector<std::string> order;
    EngineLog::setHandler([&](const std::string& line) {
        order.push_back("handler:" + std::to_string(capture.sink().snapshot().size()));
        order.push_back(line);
    });
    EngineLog::emit("[AVIOReader] GET http://h/v?api_key=k1&a=b", EngineLog::Category::demux);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "handler:1");  // the system log was written first
    EXPECT_EQ(order[1], "[AVIOReader] GET http://h/v?api_key=<redacted>&a=b");
    auto lines = capture.sink().snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "demux");
    EXPECT_EQ(lines[0].type, SystemLogType::defaultType);
    EXPECT_EQ(lines[0].text, order[1]);
}

TEST(EngineLogTest, VerboseReachesOnlyDebugLog) {
    testing::LogCapture capture;
    EngineLog::emit("per-read token=abc", EngineLog::Category::hlsServer, EngineLog::Level::verbose);
    EXPECT_TRUE(capture.handled().empty());
    auto lines = capture.sink().snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, SystemLogType::debug);
    EXPECT_EQ(lines[0].category, "hls.server");
    EXPECT_EQ(lines[0].text, "per-read token=<redacted>");

    capture.sink().debugEnabled = false;
    EngineLog::emit("quiet", EngineLog::Category::engine, EngineLog::Level::verbose);
    EXPECT_EQ(capture.sink().snapshot().size(), 1u);
}

TEST(EngineLogTest, EmptyMessageReachesHandlerUnchanged) {
    testing::LogCapture capture;
    EngineLog::emit("");
    ASSERT_EQ(capture.handled().size(), 1u);
    EXPECT_EQ(capture.handled()[0], "");
}

TEST(EngineLogTest, HandlerMayEmitAndReplaceItself) {
    testing::LogCapture capture;
    std::vector<std::string> seen;
    EngineLog::setHandler([&](const std::string& line) {
        seen.push_back(line);
        EngineLog::setHandler([&](const std::string& inner) { seen.push_back("second:" + inner); });
        EngineLog::emit("from handler");
    });
    EngineLog::emit("first");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "first");
    EXPECT_EQ(seen[1], "second:from handler");
    EngineLog::setHandler(nullptr);
    EXPECT_FALSE(EngineLog::handler());
}

TEST(EngineLogTest, ReplacingHandlerWhileEmittingNeverCallsAReleasedOne) {
    testing::LogCapture capture;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread emitter([&] {
        while (!stop) EngineLog::emit("tick", EngineLog::Category::engine);
    });
    for (int i = 0; i < 2000; ++i) {
        auto marker = std::make_shared<int>(i);
        EngineLog::setHandler([marker, &calls](const std::string&) {
            if (*marker >= 0) ++calls;
        });
    }
    stop = true;
    emitter.join();
    SUCCEED() << calls.load();
}

TEST(EngineLogTest, AReplacedHandlerIsNoLongerRunningWhenTheReplacementReturns) {
    // An owner frees what its handler captured right after removing it; a call still running on a
    // worker thread would write into freed memory.
    testing::LogCapture capture;
    std::mutex gate;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::atomic<bool> finished{false}, replaced{false};
    EngineLog::setHandler([&](const std::string&) {
        std::unique_lock lock(gate);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    std::thread emitter([] { EngineLog::emit("held"); });
    {
        std::unique_lock lock(gate);
        changed.wait(lock, [&] { return inside; });
    }
    std::thread replacer([&] {
        EngineLog::setHandler(nullptr);
        replaced = true;
        EXPECT_TRUE(finished.load());
    });
    // The replacement blocks until the held call ends; it does not go on past it on its own.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !replaced.load(); }, std::chrono::milliseconds(200)));
    {
        std::lock_guard lock(gate);
        release = true;
    }
    changed.notify_all();
    emitter.join();
    replacer.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_FALSE(EngineLog::handler());
}

TEST(EngineLogTest, FourCCStringShowsPrintableBytesOnly) {
    EXPECT_EQ(fourCCString(0x68766331), "hvc1");
    EXPECT_EQ(fourCCString(0x01766331), ".vc1");
    EXPECT_EQ(fourCCString(0x7F200A41), ". .A");
}

TEST(EngineLogTest, QosClassNamesForLogLines) {
    using Q = platform::QualityOfService;
    const std::pair<Q, std::string_view> cases[] = {
        {Q::background, "background"},       {Q::utility, "utility"},
        {Q::defaultQoS, "default"},          {Q::userInitiated, "userInitiated"},
        {Q::userInteractive, "userInteractive"}, {Q::unspecified, "unspecified"},
    };
    for (const auto& [qos, name] : cases) EXPECT_EQ(qosClassName(qos), name);
    EXPECT_EQ(qosClassName(static_cast<Q>(42)), "unspecified");
}

TEST(EngineLogTest, AnEmitterSendsItsLinesUnderItsCategoryAndLevelWithItsPrefix) {
    constexpr EngineLogEmitter plain{EngineLog::Category::demux};
    constexpr EngineLogEmitter tagged{EngineLog::Category::engine, "[HalvexEngine] #561 "};
    constexpr EngineLogEmitter quiet{EngineLog::Category::swPlayback, EngineLog::Level::verbose};
    testing::LogCapture capture;
    plain("[Demuxer] open ok");
    plain("[Demuxer] packet", EngineLog::Level::verbose);
    plain("[Demuxer] to the session", EngineLog::Category::session);
    tagged("rebuilding token=abc");
    tagged("quietly", EngineLog::Category::scrub, EngineLog::Level::verbose);
    quiet("frame");
    quiet("loud", EngineLog::Level::info);
    struct Line {
        std::string category;
        SystemLogType type;
        std::string text;
    };
    const Line expected[] = {
        {"demux", SystemLogType::defaultType, "[Demuxer] open ok"},
        {"demux", SystemLogType::debug, "[Demuxer] packet"},
        {"session", SystemLogType::defaultType, "[Demuxer] to the session"},
        {"engine", SystemLogType::defaultType, "[HalvexEngine] #561 rebuilding token=<redacted>"},
        {"scrub", SystemLogType::debug, "[HalvexEngine] #561 quietly"},
        {"sw.playback", SystemLogType::debug, "frame"},
        {"sw.playback", SystemLogType::defaultType, "loud"},
    };
    const auto lines = capture.sink().snapshot();
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].category, expected[i].category) << i;
        EXPECT_EQ(lines[i].type, expected[i].type) << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
    }
    EXPECT_EQ(capture.handled(), (std::vector<std::string>{"[Demuxer] open ok", "[Demuxer] to the session",
                                                           "[HalvexEngine] #561 rebuilding token=<redacted>", "loud"}));
}

}  // namespace
}  // namespace engine_log_tests
}  // namespace halvex
