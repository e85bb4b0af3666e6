// Whole remux sessions on ffmpeg-made sources, played by the ffmpeg tool as the HLS client over the
// loopback server: the copy it writes decodes to every video frame of the source; a restart at a
// later segment serves the new range; stop removes the session's directory and closes the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

// 12 s of H.264 with 5.1 TrueHD and two text subtitle tracks, in Matroska.
std::filesystem::path trueHDWithSubtitles() {
    // The cue file is written only when it is absent, so a change to the text below has no effect
    // while an older copy is still in the fixture directory.
    const auto srt = varnu::testing::MediaFixtures::directory() / "session-subs.srt";
    if (!std::filesystem::exists(srt)) {
        // The stream lives only inside this block, so its destructor has flushed and closed the
        // file before ffmpeg reads it.
        std::ofstream out(srt);
        // Cues run from 1 to 3 s and from 5 to 7 s. The WebVTT test searches for both words, so
        // the text and the times here are tied to the segments it fetches.
        out << "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:05,000 --> 00:00:07,000\nWorld\n";
    }
    // Input 0 is the video, 1 the mono tone and 2 the cue file. Mapping 2:s twice makes two
    // subtitle tracks from one file, told apart only by their language tags. "-ac 6" widens the
    // tone to 5.1, and "-strict -2" lets ffmpeg use its experimental TrueHD encoder. "-g 25" at 25
    // frames per second puts a keyframe at least once a second.
    return varnu::testing::MediaFixtures::make("session-truehd-subs-12s.mkv",
                                               {"-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc2=size=320x240:rate=25:duration=12",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=440:sample_rate=48000:duration=12",
                                                "-i",
                                                srt.string(),
                                                "-map",
                                                "0:v",
                                                "-map",
                                                "1:a",
                                                "-map",
                                                "2:s",
                                                "-map",
                                                "2:s",
                                                "-c:v",
                                                "libx264",
                                                "-preset",
                                                "veryfast",
                                                "-g",
                                                "25",
                                                "-c:a",
                                                "truehd",
                                                "-ac",
                                                "6",
                                                "-strict",
                                                "-2",
                                                "-c:s",
                                                "srt",
                                                "-metadata:s:s:0",
                                                "language=eng",
                                                "-metadata:s:s:1",
                                                "language=ger"});
}

// 12 s of H.264 with stereo MP3 at 44.1 kHz, in Matroska.
std::filesystem::path mp3Source() {
    // Without "-map", ffmpeg picks one video and one audio stream by itself, which is enough here
    // as each input has just one. "-ac 2" turns the mono tone into stereo.
    return varnu::testing::MediaFixtures::make(
        "session-mp3-12s.mkv", {"-f",      "lavfi",      "-i",   "testsrc2=size=320x240:rate=25:duration=12",
                                "-f",      "lavfi",      "-i",   "sine=frequency=660:sample_rate=44100:duration=12",
                                "-ac",     "2",          "-c:v", "libx264",
                                "-preset", "veryfast",   "-g",   "25",
                                "-c:a",    "libmp3lame", "-b:a", "128k"});
}

// Seconds of the first audio stream's decoded samples (0 without audio).
double decodedAudioSeconds(const std::filesystem::path& file) {
    // The CSV output has one number per line: a sample count for each decoded frame, then the
    // stream's sample rate. Lines of 1024, 1024 and 48000 would give 2048 / 48000, about 0.043 s.
    const auto probed = varnu::testing::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                    "frame=nb_samples:stream=sample_rate", "-of", "csv=p=0",
                                                    file.string()});
    std::vector<double> values;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        // std::stod reads the leading number and ignores what follows it, but throws on a line
        // that starts with no number, which ends the calling test with a failure.
        if (!line.empty()) values.push_back(std::stod(line));
    }
    // Fewer than two values means that either the frames or the rate is absent. The check on the
    // last value also keeps the division below from dividing by zero.
    if (values.size() < 2 || values.back() <= 0) return 0;
    const double rate = values.back();  // the stream's line comes after the frames
    // The rate has to leave the list before the sum, or it would be counted as one more frame of
    // samples.
    values.pop_back();
    double samples = 0;
    for (double n : values) samples += n;
    return samples / rate;
}

// Each case starts a session, compares the master playlist with the source, lets ffmpeg copy the
// whole presentation and then stops the session. Frame counts and audio length are compared after
// decoding, because bridged audio is re-encoded and its packets cannot match those of the source.
TEST(SessionEndToEnd, AnHLSClientPlaysTheMasterPlaylistToTheEndAndStopCleansUp) {
    struct Case {
        std::string name;
        std::filesystem::path file;
        AudioDelivery delivery;
        std::string codecs;  // the audio entry of the master's CODECS
    };
    // AAC is passed through and keeps its own codec string, while TrueHD and MP3 go through the
    // bridge. No bridge mode is set in this test, so E-AC-3 for the 5.1 source and FLAC for the
    // stereo one are what the default configuration must choose.
    const std::vector<Case> cases{
        {"30 s H.264 + AAC in MP4", varnu::testing::h264GOPSource(30, 25, "mp4"), AudioDelivery::streamCopy,
         "mp4a.40.2"},
        {"H.264 + 5.1 TrueHD + subtitles in Matroska", trueHDWithSubtitles(), AudioDelivery::bridged, "ec-3"},
        {"H.264 + stereo MP3 in Matroska", mp3Source(), AudioDelivery::bridged, "fLaC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Locals are destroyed in reverse order, so when a failed ASSERT returns early the session
        // handle is released before the directory it writes into.
        varnu::testing::ScratchDirectory scratch("session-e2e");
        HLSVideoEngine::Configuration config;
        config.url = c.file.string();
        config.segmentRoot = scratch.path() / "segments";
        config.forwardBufferSegments = 4;
        auto session = HLSVideoEngine::make(config);
        const auto url = session->start();
        EXPECT_EQ(session->audioDelivery(), c.delivery);
        const auto master = session->masterPlaylistURL();
        ASSERT_TRUE(master);
        EXPECT_NE(master->absoluteString().find("/master.m3u8"), std::string::npos);
        // The "data" format makes ffmpeg treat the playlist as plain bytes and copy them to
        // standard output, so the text arrives as served instead of being opened as HLS.
        const auto masterText = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                            "http,tcp", "-f", "data", "-i", master->absoluteString(),
                                                            "-map", "0", "-c", "copy", "-f", "data", "-"});
        // The leading comma and the closing quote tie the match to the last entry of a quoted
        // list, as in CODECS="...,ec-3", so the same letters elsewhere in the playlist do not
        // count.
        EXPECT_NE(masterText.output.find("," + c.codecs + "\""), std::string::npos) << masterText.output;
        // The advertised average bandwidth is the container's bit rate, not the unknown-rate default.
        const auto containerRate = varnu::testing::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                                               "format=bit_rate", "-of", "csv=p=0", c.file.string()});
        // Cuts the line ending off ffprobe's answer. Without a line ending, find_first_of returns
        // npos and substr keeps the whole text.
        const auto bitRate = containerRate.output.substr(0, containerRate.output.find_first_of("\r\n"));
        ASSERT_FALSE(bitRate.empty());
        // The comma after the number makes the match exact: a bit rate of 12345 is not found in
        // AVERAGE-BANDWIDTH=123456.
        EXPECT_NE(masterText.output.find("AVERAGE-BANDWIDTH=" + bitRate + ","), std::string::npos) << masterText.output;
        // A position of 0 means that the URL starts with this text. It is 17 characters long, and
        // the port is later read from that offset.
        EXPECT_EQ(url.absoluteString().find("http://127.0.0.1:"), 0u);

        const auto played = scratch.path() / "played.mkv";
        const auto clientLog = scratch.path() / "client.log";
        varnu::testing::ProcessOptions client;
        client.outputLog = clientLog;
        const auto copied = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                        "http,tcp", "-i", master->absoluteString(), "-map", "0", "-c",
                                                        "copy", "-strict", "-2", "-y", played.string()},
                                                       client);
        ASSERT_EQ(copied.exitCode, 0);
        // ffmpeg can report errors and still exit with 0, so the exit code alone does not prove a
        // faultless playback. At "-v error" the log stays empty unless something went wrong.
        EXPECT_EQ(std::filesystem::file_size(clientLog), 0u) << "the client reported errors";
        EXPECT_EQ(varnu::testing::decodedVideoFrames(played), varnu::testing::decodedVideoFrames(c.file));
        const auto media = varnu::testing::probeFile(played);
        const auto* audio = media.firstOfType("audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(session->audioPipelineDescription().has_value(), true);
        // Re-encoding packs the samples into frames of another size, so the totals may differ
        // slightly. The tolerance of 0.1 s is 4800 samples at 48 kHz, about three E-AC-3 frames of
        // 1536.
        EXPECT_NEAR(decodedAudioSeconds(played), decodedAudioSeconds(c.file), 0.1);
        EXPECT_TRUE(session->hasServedMediaSegment());

        // The directory and the port are taken while the session runs, because the checks after
        // the stop need them and the session then no longer gives a master playlist URL.
        const auto directory = session->sessionDirectory();
        ASSERT_TRUE(directory);
        EXPECT_TRUE(std::filesystem::exists(*directory));
        const auto port = static_cast<std::uint16_t>(std::stoi(url.absoluteString().substr(17)));
        session->stop();
        // The directory and the port may be checked only after this wait, since stop alone does
        // not promise that the teardown is over.
        session->waitForTeardown();
        EXPECT_FALSE(std::filesystem::exists(*directory));
        EXPECT_FALSE(varnu::testing::loopbackPortAcceptsConnections(port));
        EXPECT_FALSE(session->masterPlaylistURL());
        session->stop();  // a second stop changes nothing
    }
}

TEST(SessionEndToEnd, ARestartAtALaterSegmentServesThatRange) {
    varnu::testing::ScratchDirectory scratch("session-recut");
    HLSVideoEngine::Configuration config;
    config.url = varnu::testing::h264GOPSource(30, 25, "mp4").string();
    config.segmentRoot = scratch.path() / "segments";
    // The callback refers to this list and its mutex, so both are declared before the session and
    // outlive the test's handle to it. The mutex allows the callback to run on another thread than
    // the checks.
    std::vector<std::pair<bool, std::optional<double>>> seekStates;
    std::mutex seekLock;
    config.onSeekStateChanged = [&](bool seeking, std::optional<double> target) {
        std::lock_guard guard(seekLock);
        seekStates.emplace_back(seeking, target);
    };
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto plan = session->segmentPlan();
    // Six segments keep the target well away from the start: with exactly six, the target is index
    // 4, the last but one. The check also keeps size minus two from going negative.
    ASSERT_GE(plan.size(), 6u);
    const std::int64_t target = static_cast<std::int64_t>(plan.size()) - 2;
    session->restartProducer(target, true);
    const auto directory = *session->sessionDirectory();
    const auto file = directory / ("seg-" + std::to_string(target) + ".m4s");
    // The cache renames a finished segment into place before it marks it resident, so the file can
    // be seen a moment before the range it brings.
    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            // Both conditions are needed. The file shows that the segment was written, and the
            // seconds ahead, measured from the segment's own start time, show that the session
            // counts it as available.
            return std::filesystem::exists(file) &&
                   session->residentSecondsAhead(plan[static_cast<std::size_t>(target)].startSeconds) > 0;
        },
        20s));
    {
        // The inner block releases the mutex before stop is called, because the seek callback
        // takes the same mutex.
        std::lock_guard guard(seekLock);
        // One restart must report exactly two changes: seeking begins with a target, then seeking
        // ends. This is an ASSERT because the lines below index both entries.
        ASSERT_EQ(seekStates.size(), 2u);
        EXPECT_TRUE(seekStates[0].first);
        // The values are compared exactly, so the callback must pass on the plan's start time
        // unchanged. An empty target would also fail, as an empty optional equals no number.
        EXPECT_EQ(seekStates[0].second, plan[static_cast<std::size_t>(target)].startSeconds);
        EXPECT_FALSE(seekStates[1].first);
    }
    session->stop();
    // The teardown, which waits for the restarted producer's pump, is waited for process-wide too,
    // as an exit does when a screen owned the session: once over, the session's directory is gone.
    ASSERT_TRUE(HLSVideoEngine::waitForEveryTeardown(60s));
    EXPECT_FALSE(std::filesystem::exists(directory));
    // Waiting again on a teardown that is already over must simply return.
    session->waitForTeardown();
}

// Both bridge modes get the same source, so the encoder rebuild is checked for E-AC-3 and for
// FLAC. The client connects only after the restarted run has ended, so what it plays is what the
// session kept or can still produce.
TEST(SessionEndToEnd, ARestartIntoAFinishedBridgedSessionServesItsAudioAgain) {
    const auto source = trueHDWithSubtitles();
    const std::vector<std::pair<AudioBridgeMode, std::string>> cases{
        {AudioBridgeMode::surroundCompat, "TRUEHD \u2192 EAC3 bridge"},
        {AudioBridgeMode::lossless, "TRUEHD \u2192 FLAC bridge"},
    };
    for (const auto& [mode, description] : cases) {
        SCOPED_TRACE(description);
        testing::LogCapture log;
        // Counts the captured lines that begin with the prefix. rfind with position 0 can match
        // only at the start of a line, so the same text further along is not counted.
        const auto count = [&](const std::string& prefix) {
            const auto lines = log.handled();
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        };
        varnu::testing::ScratchDirectory scratch("session-bridge-restart");
        HLSVideoEngine::Configuration config;
        config.url = source.string();
        config.segmentRoot = scratch.path() / "segments";
        config.audioBridgeMode = mode;
        auto session = HLSVideoEngine::make(config);
        session->start();
        EXPECT_EQ(session->audioDelivery(), AudioDelivery::bridged);
        EXPECT_EQ(session->audioPipelineDescription(), std::optional<std::string>(description));
        // The first run reads to the end and drains the bridge; the restart must rebuild its encoder.
        const std::string finished = "[HLSSegmentProducer] pump finished: reason=eof";
        // The restart must wait for this first end of file. An earlier one would reach an encoder
        // that has not been drained, and the rebuild line expected below would have no cause to
        // appear.
        ASSERT_TRUE(varnu::testing::eventually([&] { return count(finished) == 1; }, 20s));
        // Index 1 exists only if the plan has at least two segments.
        ASSERT_GE(session->segmentPlan().size(), 2u);
        session->restartProducer(1, true);
        // The log keeps the first run's line, so the end of the second run shows as a count of
        // two.
        ASSERT_TRUE(varnu::testing::eventually([&] { return count(finished) == 2; }, 20s));
        EXPECT_EQ(count("[AudioBridge] encoder rebuilt after EOF drain (producer restart into a finished session)"), 1);
        EXPECT_EQ(count("[HLSSegmentProducer] audio bridge.feed failed"), 0);

        const auto played = scratch.path() / "played.mkv";
        const auto copied = varnu::testing::runProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "http,tcp", "-i",
             session->masterPlaylistURL()->absoluteString(), "-map", "0", "-c", "copy", "-y", played.string()});
        ASSERT_EQ(copied.exitCode, 0);
        // The restart began at segment 1 but the client plays from the beginning, so a full frame
        // count also proves that segment 0 is still served and joins the restarted part.
        EXPECT_EQ(varnu::testing::decodedVideoFrames(played), varnu::testing::decodedVideoFrames(source));
        EXPECT_NEAR(decodedAudioSeconds(played), decodedAudioSeconds(source), 0.1);
        session->stop();
        session->waitForTeardown();
    }
}

TEST(SessionEndToEnd, EmbeddedTextSubtitlesAreServedAsWebVTTRenditions) {
    varnu::testing::ScratchDirectory scratch("session-subs");
    HLSVideoEngine::Configuration config;
    config.url = trueHDWithSubtitles().string();
    config.segmentRoot = scratch.path() / "segments";
    config.nativeSubtitleRenditions = true;
    auto session = HLSVideoEngine::make(config);
    const auto url = session->start();
    // The URL that start returned is read as the master playlist below, which holds only if the
    // session serves one.
    EXPECT_TRUE(session->servingMasterPlaylist());
    // The master names one WebVTT rendition per text track; each rendition's segments carry its cues.
    const auto master = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                    "http,tcp", "-f", "data", "-i", url.absoluteString(), "-map", "0",
                                                    "-c", "copy", "-f", "data", "-"});
    ASSERT_EQ(master.exitCode, 0);
    EXPECT_NE(master.output.find("TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"eng\""),
              std::string::npos)
        << master.output;
    // The source tags its second track "ger", and the playlist must name the same language by its
    // other ISO 639-2 code, "deu".
    EXPECT_NE(master.output.find("LANGUAGE=\"deu\""), std::string::npos) << master.output;
    const auto base = url.absoluteString().substr(0, url.absoluteString().rfind('/') + 1);
    std::string cues;
    // The texts of both segments are joined before the search, so the test does not depend on
    // which segment carries which cue, and a cue repeated in both does no harm.
    for (const std::string segment : {"subs_0_0.vtt", "subs_0_1.vtt"}) {
        const auto vtt = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                     "http,tcp", "-f", "data", "-i", base + segment, "-map", "0", "-c",
                                                     "copy", "-f", "data", "-"});
        ASSERT_EQ(vtt.exitCode, 0) << segment;
        // A WebVTT file has to begin with this signature, so each segment must carry it, not just
        // the first.
        EXPECT_EQ(vtt.output.rfind("WEBVTT", 0), 0u) << vtt.output;
        cues += vtt.output;
    }
    EXPECT_NE(cues.find("Hello"), std::string::npos) << cues;
    EXPECT_NE(cues.find("World"), std::string::npos) << cues;
    session->stop();
    session->waitForTeardown();
}

TEST(SessionEndToEnd, AnHTTPSourceIsReadWithItsHeadersAndPlaysWhole) {
    const auto file = varnu::testing::h264GOPSource(12, 25, "mp4");
    // The route's handler refers to this string, which is therefore declared before the server and
    // destroyed after it.
    const std::string content = varnu::testing::readTextFile(file);
    varnu::testing::LoopbackHTTPServer origin;
    origin.route("/film.mp4", [&](const varnu::testing::LoopbackRequest& request) {
        // Range requests are answered with just the bytes asked for, so the reader can seek within
        // the MP4 file.
        return varnu::testing::LoopbackResponse::ranged(request, content, "video/mp4");
    });
    varnu::testing::ScratchDirectory scratch("session-http");
    HLSVideoEngine::Configuration config;
    config.url = origin.url("/film.mp4");
    config.sourceHTTPHeaders = {{"X-Source-Token", "t-123"}};
    config.segmentRoot = scratch.path() / "segments";
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto played = scratch.path() / "played.mp4";
    const auto copied = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                    "http,tcp", "-i", session->masterPlaylistURL()->absoluteString(),
                                                    "-map", "0", "-c", "copy", "-y", played.string()});
    ASSERT_EQ(copied.exitCode, 0);
    EXPECT_EQ(varnu::testing::decodedVideoFrames(played), varnu::testing::decodedVideoFrames(file));
    const auto requests = origin.requestsFor("/film.mp4");
    // Without this check the loop below would pass on an empty list and prove nothing about the
    // headers.
    ASSERT_FALSE(requests.empty());
    // Every request is checked, not just the first, so a later read or seek that dropped the
    // configured header would fail the test.
    for (const auto& request : requests)
        EXPECT_EQ(request.header("X-Source-Token"), std::optional<std::string>("t-123"));
    session->stop();
    session->waitForTeardown();
}

}  // namespace
}  // namespace halvex
