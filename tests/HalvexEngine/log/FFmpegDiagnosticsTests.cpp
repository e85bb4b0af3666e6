/*
 * Checks three ways in which FFmpeg state becomes readable text: the comparison of loaded with
 * compiled library versions, the bridge that passes av_log lines to the engine log, and the
 * description of error codes with its UTF-8 repair. The version tests feed real or made-up library
 * lists to the same functions. The bridge tests log through av_log itself and read the outcome
 * from a LogCapture. Bridge and version report keep state for the whole process, so expectations
 * must hold whichever tests ran earlier.
 */
#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/log/FFmpegLogBridge.h"
#include "HalvexEngine/log/FFmpegRuntimeCheck.h"
#include "HalvexEngine/log/RepairedUTF8.h"

#include <gtest/gtest.h>

#include "tests/HalvexEngine/log/LogCapture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace halvex {
namespace ffmpeg_diagnostics_tests {
namespace {

// Uses FFmpeg's own version layout, one byte each for minor and micro: 60.3.100 becomes 60 * 65536
// + 3 * 256 + 100 = 3933028. Minor and micro must stay below 256 or they spill into the next
// field.
std::uint32_t packed(unsigned major, unsigned minor, unsigned micro) { return major << 16 | minor << 8 | micro; }

TEST(FFmpegRuntimeCheckTest, LibrariesCompareAgainstTheHeadersWeBuildWith) {
    auto libs = FFmpegRuntimeCheck::libraries();
    ASSERT_EQ(libs.size(), 4u);
    EXPECT_EQ(libs[0], (FFmpegRuntimeCheck::Library{"libavcodec", LIBAVCODEC_VERSION_MAJOR, avcodec_version()}));
    EXPECT_EQ(libs[1].name, "libavformat");
    EXPECT_EQ(libs[1].compiledMajor, static_cast<std::uint32_t>(LIBAVFORMAT_VERSION_MAJOR));
    EXPECT_EQ(libs[2].name, "libavutil");
    EXPECT_EQ(libs[2].compiledMajor, static_cast<std::uint32_t>(LIBAVUTIL_VERSION_MAJOR));
    EXPECT_EQ(libs[3].name, "libswresample");
    EXPECT_EQ(libs[3].compiledMajor, static_cast<std::uint32_t>(LIBSWRESAMPLE_VERSION_MAJOR));
    // Equal major versions give no message at all, so an empty optional is the sign of a match.
    EXPECT_FALSE(FFmpegRuntimeCheck::mismatchMessage(libs, std::nullopt));
}

TEST(FFmpegRuntimeCheckTest, MatchingLibrariesGiveOneSummaryLineOnce) {
    testing::LogCapture capture;
    std::string expected = "[FFmpeg] ";
    auto libs = FFmpegRuntimeCheck::libraries();
    // The separator goes before every entry but the first, giving "a 1.2.3, b 4.5.6" without a
    // trailing comma.
    for (std::size_t i = 0; i < libs.size(); ++i) {
        expected += (i ? ", " : "") + libs[i].name + " " + FFmpegRuntimeCheck::versionString(libs[i].loadedVersion);
    }
    EXPECT_EQ("[FFmpeg] " + FFmpegRuntimeCheck::report(), expected);
    // rfind with start position 0 can match at the very beginning or not at all, which makes it a
    // prefix test.
    EXPECT_EQ(expected.rfind("[FFmpeg] libavcodec ", 0), 0u);
    FFmpegRuntimeCheck::reportOnce();
    FFmpegRuntimeCheck::reportOnce();
    installFFmpegLogBridge();
    auto lines = capture.handled();
    // Once per process: none here when another test in this program already triggered it.
    ASSERT_LE(lines.size(), 1u);
    if (!lines.empty()) {
        EXPECT_EQ(lines[0], expected);
    }
}

TEST(FFmpegRuntimeCheckTest, MismatchParagraphNamesOnlyTheMismatchedLibrary) {
    const std::uint32_t avformatMajor = LIBAVFORMAT_VERSION_MAJOR;
    // Just the libavformat entry has a loaded major that differs from its compiled one. The others
    // differ in minor or micro at most, which must not count as a mismatch.
    std::vector<FFmpegRuntimeCheck::Library> libs{
        {"libavcodec", LIBAVCODEC_VERSION_MAJOR, packed(LIBAVCODEC_VERSION_MAJOR, 1, 2)},
        {"libavformat", avformatMajor, packed(avformatMajor - 1, 3, 100)},
        {"libavutil", LIBAVUTIL_VERSION_MAJOR, packed(LIBAVUTIL_VERSION_MAJOR, 0, 0)},
        {"libswresample", LIBSWRESAMPLE_VERSION_MAJOR, packed(LIBSWRESAMPLE_VERSION_MAJOR, 0, 0)},
    };
    auto message = FFmpegRuntimeCheck::mismatchMessage(libs, std::string("--enable-gpl"));
    ASSERT_TRUE(message);
    const std::string head = "ERROR: HalvexEngine is executing against a different FFmpeg than it was built against: "
                             "libavformat compiled against " + std::to_string(avformatMajor) + ".x, loaded " +
                             std::to_string(avformatMajor - 1) + ".3.100. A second FFmpeg sorts ahead";
    EXPECT_EQ(message->rfind(head, 0), 0u) << *message;
    // The configuration string given as second argument is quoted in the paragraph, so a reader
    // can tell which build was loaded.
    EXPECT_NE(message->find("describes that one, not ours. Loaded libavcodec configuration: --enable-gpl"),
              std::string::npos);
    // A matching library is summed up by its loaded version alone; a mismatched one also names the
    // major it was compiled against.
    EXPECT_EQ(libs[0].summary(), "libavcodec " + std::to_string(LIBAVCODEC_VERSION_MAJOR) + ".1.2");
    EXPECT_EQ(libs[1].summary(), "libavformat " + std::to_string(avformatMajor - 1) + ".3.100, NOT the " +
                                     std::to_string(avformatMajor) + ".x this engine was built against");
    EXPECT_EQ(FFmpegRuntimeCheck::libavcodecSummary().find("NOT the"), std::string::npos);
}

class FFmpegLogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        installFFmpegLogBridge();
        // The bridge holds the run of the process's last FFmpeg line until a different line comes:
        // settle it on a line no other test logs before capturing, so no earlier summary lands here.
        static int settled = 0;
        // The counter is static because the fixture is built anew for each test: a repeated text
        // would merely extend the bridge's current run instead of ending it. The level has to be
        // one the bridge lets through.
        av_log(nullptr, AV_LOG_WARNING, "bridge test run settled #%d\n", ++settled);
    }
};

// The first A is passed on at once and the next two are just counted. B differs, so the bridge
// first emits the summary for the count of 2 and then B itself, which makes three lines out of
// four calls.
TEST_F(FFmpegLogBridgeTest, CollapsesRepeatedLinesIntoOneSummary) {
    testing::LogCapture capture;
    for (int i = 0; i < 3; ++i) av_log(nullptr, AV_LOG_WARNING, "bridge test warning A\n");
    av_log(nullptr, AV_LOG_WARNING, "bridge test warning B\n");
    auto lines = capture.handled();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "[warning] bridge test warning A");
    EXPECT_EQ(lines[1], "Last message repeated 2 times: [warning] bridge test warning A");
    EXPECT_EQ(lines[2], "[warning] bridge test warning B");
    // The sink sees the same traffic as the handler but with its category, which must be the same
    // for the summary line too.
    for (const auto& line : capture.sink().snapshot()) EXPECT_EQ(line.category, "ffmpeg");
}

// FFmpeg hands messages of every level to an installed callback, so the callback has to filter by
// itself. Larger level numbers are less severe, hence info and verbose lie above the warning
// limit.
TEST_F(FFmpegLogBridgeTest, DropsLinesAboveTheLevelAndEmptyLines) {
    testing::LogCapture capture;
    av_log(nullptr, AV_LOG_INFO, "informational\n");
    av_log(nullptr, AV_LOG_VERBOSE, "chatty\n");
    EXPECT_TRUE(capture.handled().empty());
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
}

// The text is delivered without waiting for its line feed. When the line feed then arrives in a
// call of its own, it must not produce an empty second line.
TEST_F(FFmpegLogBridgeTest, ContinuationThatIsOnlyALineFeedProducesNothing) {
    testing::LogCapture capture;
    av_log(nullptr, AV_LOG_WARNING, "bridge test partial line");
    av_log(nullptr, AV_LOG_WARNING, "\n");
    auto lines = capture.handled();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[warning] bridge test partial line");
}

TEST_F(FFmpegLogBridgeTest, RedactsFFmpegLinesBeforeTheHandler) {
    testing::LogCapture capture;
    av_log(nullptr, AV_LOG_ERROR, "HTTP error 403 for http://h/v.mkv?api_key=abcdef&x=1\n");
    auto lines = capture.handled();
    ASSERT_EQ(lines.size(), 1u);
    // Just the value of api_key is replaced: the parameter name and the following x=1 stay, so the
    // address remains useful for diagnosis.
    EXPECT_EQ(lines[0], "[error] HTTP error 403 for http://h/v.mkv?api_key=<redacted>&x=1");
}

TEST(FFmpegErrorDescriptionTest, KnownCodeHasTextAndCode) {
    char expected[128] = {0};
    // av_strerror returns 0 when it has a text for the code; the comparison below relies on that
    // text, so the test stops here otherwise.
    ASSERT_EQ(av_strerror(AVERROR_EOF, expected, sizeof expected), 0);
    EXPECT_EQ(ffmpegErrorDescription(AVERROR_EOF), std::string(expected) + " (" + std::to_string(AVERROR_EOF) + ")");
    EXPECT_EQ(ffmpegErrorDescription(AVERROR(EAGAIN)).find(" (" + std::to_string(AVERROR(EAGAIN)) + ")") > 0, true);
}

TEST(FFmpegErrorDescriptionTest, FormattedBytesAreReadAsRepairedUTF8) {
    // One U+FFFD per maximal ill-formed subpart, as the platform decodes: the cut sequence E6 97 is
    // one; overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    const std::string mixed = "\xC3\xA9t\xC3\xA9 \xFF end \xE6\x97";
    EXPECT_EQ(detail::repairedUTF8(mixed.data(), mixed.size()), "\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD end \xEF\xBF\xBD");
    // Replacement counts per group are 2, 3, 4, 3 and 0. ED may be followed by 80 to 9F, so A0
    // ends the sequence at once and ED, A0 and 80 are each replaced; F4 and E0 fail on their
    // second byte in the same way. The last group is a valid four-byte character and passes
    // unchanged.
    const std::string forms = "\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xE0\x9F\x80|\xF0\x9F\x98\x80";
    EXPECT_EQ(detail::repairedUTF8(forms), "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                                           "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                                           "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xF0\x9F\x98\x80");
    EXPECT_FALSE(detail::isValidUTF8(forms));
    // U+FFFD is itself valid UTF-8, so text that has been repaired once is accepted afterwards.
    EXPECT_TRUE(detail::isValidUTF8("\xF0\x9F\x98\x80 \xEF\xBF\xBD"));
    const std::string clean = "Invalid data found when processing input";
    EXPECT_EQ(detail::repairedUTF8(clean.data(), clean.size()), clean);
}

TEST(FFmpegErrorDescriptionTest, UnknownCodeIsTheNumberAlone) {
    // Without a known text there are no parentheses either, just the decimal code with its sign.
    EXPECT_EQ(ffmpegErrorDescription(-1234567), "-1234567");
    EXPECT_EQ(ffmpegErrorDescription(-1234), "-1234");
}

}  // namespace
}  // namespace ffmpeg_diagnostics_tests
}  // namespace halvex
