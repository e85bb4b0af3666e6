// Where a session cuts closed and open GOPs, and what a player meets there, on ffmpeg-made H.264 and
// HEVC sources (B-frames in pyramids, a keyframe every 2 s; open GOPs as x264 and x265 write them:
// x264's keyframes after the first are recovery points, no IDR, unless IDRs are forced among them;
// x265's are CRA pictures):
//   - played through, the presentation decodes to every picture of its source, in order (framecrc);
//   - each listed segment, joined to the init segment and decoded alone (what a player that seeks
//     there starts from), gives the source's pictures from its keyframe on, each exact; leading
//     pictures that need the segment before are the decoder's to drop;
//   - the master lists its segments as independent only when they are (closed GOPs, or open ones
//     with an IDR at every cut), and the session says when they open on H.264 recovery points, at
//     any of its cuts;
//   - in Chromium, a seek to each segment plays on: in the <video> element for H.264 cut at IDRs, on
//     the canvas (the app's decoder) for H.264 recovery points and for HEVC.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace session_cut_point_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::MediaFixtures;

struct Source {
    const char* name;
    bool hevc;
    bool openGOP;
    // ffmpeg's -force_key_frames for IDRs among an open GOP's recovery points (x264), or nothing.
    const char* forcedIDRs = nullptr;
    // Whether the encoder's settings message is spoilt (as an encoder that writes none, or writes
    // its own), so that the session reads its cuts' kinds at the cuts.
    bool withoutSettings = false;
    // Whether every cut of the session's 4 s grid lands on an IDR.
    bool independent() const { return !openGOP || (forcedIDRs && std::string(forcedIDRs).starts_with("expr:")); }
};

const Source kSources[] = {
    {"h264-closed", false, false},
    {"h264-open", false, true},
    {"h264-open-idr-every-4s", false, true, "expr:gte(t,n_forced*4)"},
    {"hevc-closed", true, false},
    {"hevc-open", true, true},
};

// 12 s of 320x240 at 25 fps with a keyframe every 50 pictures and no scene cuts, at the encoders'
// medium preset (3 to 4 B-frames in pyramids), with stereo AAC in English, in Matroska.
std::filesystem::path sourceFile(const Source& source) {
    std::vector<std::string> arguments{"-f",   "lavfi", "-i",   "testsrc2=size=320x240:rate=25:duration=12",
                                       "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=12",
                                       "-map", "0:v",   "-map", "1:a"};
    const std::string gop = std::string("keyint=50:min-keyint=50:scenecut=0:open-gop=") + (source.openGOP ? "1" : "0");
    if (source.hevc) {
        arguments.insert(arguments.end(), {"-c:v", "libx265", "-preset", "medium", "-pix_fmt", "yuv420p10le",
                                           "-x265-params", "log-level=error:" + gop});
    } else {
        arguments.insert(arguments.end(),
                         {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-x264-params", gop});
        if (source.forcedIDRs)
            arguments.insert(arguments.end(), {"-force_key_frames", source.forcedIDRs, "-forced-idr", "1"});
    }
    // The sound's language makes the session serve a master playlist.
    arguments.insert(arguments.end(), {"-c:a", "aac", "-ac", "2", "-metadata:s:a:0", "language=eng"});
    if (!source.withoutSettings)
        return MediaFixtures::make(std::string("cut-points-") + source.name + "-v2.mkv", arguments);
    // Without CRC elements, so that the settings' bytes can be spoilt in place: "x264 - core" no
    // longer begins them (the recovery points' own messages stay, which mark their pictures
    // keyframes).
    arguments.insert(arguments.end(), {"-write_crc32", "0"});
    const auto made = MediaFixtures::make(std::string("cut-points-") + source.name + "-made.mkv", arguments);
    const auto spoilt = made.parent_path() / (std::string("cut-points-") + source.name + "-spoilt.mkv");
    if (std::filesystem::exists(spoilt)) return spoilt;
    std::ifstream in(made, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string signature = "x264 - core ";
    for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at)) bytes[at + 5] = '~';
    const auto partial = spoilt.string() + ".part-" + std::to_string(::getpid());
    std::ofstream(partial, std::ios::binary) << bytes;
    std::filesystem::rename(partial, spoilt);
    return spoilt;
}

std::optional<std::string> get(const std::string& url) {
    const auto result = varnu::testing::runProcess({"curl", "-s", "-f", "--max-time", "60", url});
    if (result.exitCode != 0) return std::nullopt;
    return result.output;
}

// The CRC of each picture ffmpeg decodes from `input`, in output order; `errors` gets what it said.
std::vector<std::string> pictureCRCs(const std::string& input, const std::filesystem::path& log,
                                     std::string* errors = nullptr) {
    std::filesystem::remove(log);
    const auto run = varnu::testing::runProcess(
        {"sh", "-c", "ffmpeg -nostdin -v error -i \"$0\" -map 0:v -f framecrc - 2>\"$1\"", input, log.string()});
    std::vector<std::string> crcs;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string crc = line.substr(comma + 1);
        crc.erase(0, crc.find_first_not_of(' '));
        crcs.push_back(crc);
    }
    if (errors) {
        std::ifstream in(log);
        *errors = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return crcs;
}

// The video packets of a file: how many, and how many are shown before the first (leading pictures).
struct Packets {
    std::size_t count = 0;
    std::size_t leading = 0;
};

Packets videoPackets(const std::filesystem::path& file) {
    const auto probed = varnu::testing::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "packet=pts", "-of", "csv=p=0", file.string()});
    Packets packets;
    std::optional<long long> first;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const long long pts = std::stoll(line);
        ++packets.count;
        if (!first) {
            first = pts;
        } else if (pts < *first) {
            ++packets.leading;
        }
    }
    return packets;
}

std::vector<std::string> listedSegments(const std::string& playlist) {
    std::vector<std::string> names;
    static const std::regex entry("#EXTINF:[0-9.]+,\\s*\\n(seg[0-9]+\\.mp4)");
    for (auto it = std::sregex_iterator(playlist.begin(), playlist.end(), entry); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

std::vector<double> listedDurations(const std::string& playlist) {
    std::vector<double> durations;
    static const std::regex entry("#EXTINF:([0-9.]+),");
    for (auto it = std::sregex_iterator(playlist.begin(), playlist.end(), entry); it != std::sregex_iterator(); ++it)
        durations.push_back(std::stod((*it)[1]));
    return durations;
}

class SessionUnderTest {
public:
    // `forwardOnly`: the source is a sequential origin (only byte 0 addressable) of the film's 12 s.
    explicit SessionUnderTest(const Source& source, bool forwardOnly = false)
        : scratch_(std::string("cut-points-") + source.name + (forwardOnly ? "-forward-only" : "")) {
        HLSVideoEngine::Configuration config;
        config.url = sourceFile(source).string();
        config.segmentRoot = scratch_ / "segments";
        if (forwardOnly) {
            config.sequentialOrigin = true;
            config.declaredDurationSeconds = 12.0;
        }
        session_ = HLSVideoEngine::make(config);
        master_ = session_->start().absoluteString();
        base_ = master_.substr(0, master_.rfind('/') + 1);
    }
    ~SessionUnderTest() {
        session_->stop();
        session_->waitForTeardown();
    }
    const std::string& master() const { return master_; }
    std::string url(const std::string& name) const { return base_ + name; }
    HLSVideoEngine& session() { return *session_; }
    const std::filesystem::path& scratch() const { return scratch_.path(); }

private:
    varnu::testing::ScratchDirectory scratch_;
    std::shared_ptr<HLSVideoEngine> session_;
    std::string master_, base_;
};

TEST(SessionCutPoints, EverySourceDecodesWholeThroughTheSessionAndEachSegmentFromItsKeyframeOn) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        SessionUnderTest run(source);
        const auto original = pictureCRCs(sourceFile(source).string(), run.scratch() / "source.log");
        ASSERT_EQ(original.size(), 300u);
        // Played through: every picture, in order, none lost at the cuts.
        std::string errors;
        const auto played = pictureCRCs(run.master(), run.scratch() / "played.log", &errors);
        EXPECT_EQ(played, original);
        EXPECT_EQ(errors, "");

        const auto master = get(run.master());
        const auto playlist = get(run.url("media.m3u8"));
        const auto init = get(run.url("init.mp4"));
        ASSERT_TRUE(master && playlist && init);
        const auto names = listedSegments(*playlist);
        ASSERT_GE(names.size(), 3u) << *playlist;
        EXPECT_EQ(master->find("#EXT-X-INDEPENDENT-SEGMENTS") != std::string::npos, source.independent()) << *master;
        EXPECT_EQ(run.session().segmentsStartAtRecoveryPoints(), !source.independent() && !source.hevc);

        // Alone, as a player that seeks there meets it: the source's pictures from its keyframe on.
        std::size_t leadingSeen = 0;
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            const auto bytes = get(run.url(name));
            ASSERT_TRUE(bytes && !bytes->empty());
            const auto joined = run.scratch() / ("alone-" + name);
            std::ofstream(joined, std::ios::binary) << *init << *bytes;
            const Packets packets = videoPackets(joined);
            std::string said;
            const auto alone = pictureCRCs(joined.string(), run.scratch() / "alone.log", &said);
            ASSERT_FALSE(alone.empty());
            ASSERT_EQ(alone.size(), packets.count - packets.leading);
            const auto at = std::find(original.begin(), original.end(), alone.front());
            ASSERT_NE(at, original.end());
            ASSERT_LE(alone.size(), static_cast<std::size_t>(original.end() - at));
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), at)) << "a picture differs from the source's";
            leadingSeen += packets.leading;
            // Closed GOPs have no leading pictures; a decoder starting at a CRA drops its RASL
            // pictures without a word; libavcodec notes the references H.264 recovery points lack.
            if (source.independent() || source.hevc) {
                EXPECT_EQ(said, "");
            }
        }
        EXPECT_EQ(leadingSeen > 0, !source.independent()) << "leading pictures are kept in the open GOPs' segments";
    }
}

// A forward-only source is not read at its cuts (the reads would consume the producer's only pass,
// and nothing seeks into it): its segments are said to open on IDRs, and the first one starts with
// the film's first picture.
TEST(SessionCutPoints, AForwardOnlySourceIsNotReadAtItsCuts) {
    const Source source{"h264-open-idr-at-4s-only", false, true, "4"};
    SessionUnderTest run(source, /*forwardOnly=*/true);
    EXPECT_FALSE(run.session().segmentsStartAtRecoveryPoints());
    const auto original = pictureCRCs(sourceFile(source).string(), run.scratch() / "source.log");
    const auto init = get(run.url("init.mp4"));
    const auto first = get(run.url("seg0.mp4"));
    ASSERT_TRUE(init && first && !original.empty());
    const auto joined = run.scratch() / "first.mp4";
    std::ofstream(joined, std::ios::binary) << *init << *first;
    const auto pictures = pictureCRCs(joined.string(), run.scratch() / "first.log");
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.front(), original.front());
}

// What the session says of its cuts is read at every cut it samples, not at the first alone: an IDR
// forced at the first cut among recovery points does not make the others independent. An encoder
// that says it wrote closed GOPs is taken at its word, with no read at a cut; without that word (or
// with open GOPs) the cuts are read.
TEST(SessionCutPoints, TheCutsAreIndependentOnlyWhenEverySampledCutIsAnIDR) {
    struct Case {
        Source source;
        bool recoveryPoints;
        bool takenFromSettings;
    };
    const Case cases[] = {
        {{"h264-closed", false, false}, false, true},
        {{"h264-closed-without-settings", false, false, nullptr, true}, false, false},
        {{"h264-open-idr-every-4s", false, true, "expr:gte(t,n_forced*4)"}, false, false},
        {{"h264-open-idr-at-4s-only", false, true, "4"}, true, false},
        {{"h264-open-idr-at-4s-only-without-settings", false, true, "4", true}, true, false},
        {{"h264-open", false, true}, true, false},
    };
    varnu::testing::EngineLogCapture logs;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.source.name);
        logs.clear();
        SessionUnderTest run(each.source);
        EXPECT_EQ(logs.count("cuts open on IDRs: the encoder's settings say closed GOPs"),
                  each.takenFromSettings ? 1 : 0);
        const auto master = get(run.master());
        const auto playlist = get(run.url("media.m3u8"));
        ASSERT_TRUE(master && playlist);
        ASSERT_EQ(listedDurations(*playlist).size(), 3u) << *playlist;  // cuts at 4 s and 8 s
        EXPECT_EQ(run.session().segmentsStartAtRecoveryPoints(), each.recoveryPoints);
        EXPECT_EQ(master->find("#EXT-X-INDEPENDENT-SEGMENTS") != std::string::npos, !each.recoveryPoints) << *master;
    }
}

// ---- in Chromium ----------------------------------------------------------------------------------

// What a failed item says, with the page's own words under it.
std::string failureOf(const platform::AVPlayerItem& item) {
    const auto error = item.error();
    if (!error) return "no error";
    return error->localizedDescription +
           (error->underlyingError ? " (" + error->underlyingError->localizedDescription + ")" : std::string());
}

class SurfaceScreen : public platform::ui::View {
public:
    platform::ui::Node body() override {
        platform::ui::Node area = platform::ui::VStack({});
        area.frame(320, 240);
        if (!surface.get().empty()) area.mediaSurface(surface.get()).id(surface.get());
        return area;
    }
    platform::ui::State<std::string> surface{this, ""};
};

TEST(SessionCutPoints, InChromiumASeekToEachSegmentPlaysOn) {
    ASSERT_TRUE(varnu::testing::HeadlessChromium::find()) << varnu::testing::HeadlessChromium::missingMessage();
    auto& main = platform::mainExecutor();
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        SessionUnderTest run(source);
        const auto playlist = get(run.url("media.m3u8"));
        ASSERT_TRUE(playlist);
        const auto durations = listedDurations(*playlist);
        ASSERT_GE(durations.size(), 3u);

        auto screen = std::make_shared<SurfaceScreen>();
        platform::ui::Window window(platform::ui::ViewNode(screen, "SurfaceScreen"), &main);
        platform::ui::WindowHost host(window, {.title = "cut points"});
        host.start();
        auto surfaces = platform::WindowMediaSurfaces::make(host, platform::systemClock());
        std::optional<platform::AVFoundationEnvironment::Scope> scope(platform::AVFoundationEnvironment::install(
            {&platform::systemClock(),
             std::make_shared<platform::WindowPlaybackBackendFactory>(
                 surfaces, std::make_shared<platform::HLSClientPlayerFactory>()),
             surfaces}));
        // As the engine's player takes the session's playlist.
        platform::AVURLAsset::Options options;
        options.segmentsStartAtRecoveryPoints = run.session().segmentsStartAtRecoveryPoints();
        auto item = platform::AVPlayerItem::make(
            platform::AVURLAsset::make(*platform::URL::parse(run.master()), options));
        auto player = platform::AVPlayer::make(item);
        auto layer = platform::AVPlayerLayer::make(player);
        const std::string name = surfaces->surfaceName(*layer);
        screen->surface = name;
        main.runUntilIdle();

        const std::string stats = "window.varnuMedia.surfaces['" + name + "']";
        const std::string expectedMode = source.hevc || !source.independent() ? "canvas" : "video";
        const std::string pictureTime =
            "(()=>{const v=document.querySelector('[data-surface] video');"
            "return v?v.currentTime:" +
            stats + ".lastPts;})()";
        const auto onMain = [&](const std::function<void()>& job) { varnu::testing::onExecutor(main, job); };
        std::atomic<bool> finished{false};
        std::string failure;
        std::thread person([&] {
            try {
                varnu::testing::HeadlessChromium browser(480, 400);
                browser.open(host.url());
                const auto see = [&](const std::string& condition, const std::string& what) {
                    if (!browser.waitFor(condition, 60s)) {
                        throw std::runtime_error("never saw " + what +
                                                 "; page: " + browser.evaluateString("JSON.stringify(" + stats + ")"));
                    }
                };
                see("!!(window.varnuMedia&&" + stats + ")", "the surface");
                browser.click("[data-surface]");
                onMain([&] { player->play(); });
                see(pictureTime + ">1", "the picture moving");
                if (browser.evaluateString(stats + ".mode") != expectedMode) {
                    throw std::runtime_error("played on the " + browser.evaluateString(stats + ".mode") + " path");
                }
                double start = 0;
                for (std::size_t k = 0; k < durations.size(); ++k) {
                    const double target = start + 0.3;
                    onMain([&] {
                        player->seek(platform::CMTimeMakeWithSeconds(target, 600), platform::kCMTimeZero,
                                     platform::kCMTimeZero);
                    });
                    see(pictureTime + ">" + std::to_string(target + 1.0),
                        "segment " + std::to_string(k) + " playing on");
                    if (item->status() == platform::AVPlayerItemStatus::failed)
                        throw std::runtime_error("the item failed after the seek to segment " + std::to_string(k) +
                                                 ": " + failureOf(*item));
                    start += durations[k];
                }
                // The item is let go while the page still plays it: the browser is closed next. An
                // element that loses the browser's sound output reports an error ("audio render
                // error"), and a browser on its way out may take that output down before the page,
                // which a loaded machine gives the time to report it: the browser's end, not a seek's.
                onMain([&] { player->replaceCurrentItem(nullptr); });
            } catch (const std::exception& error) {
                failure = error.what();
            }
            finished = true;
        });
        while (!finished) main.runUntil([&] { return finished.load(); }, 300s);
        person.join();
        EXPECT_EQ(failure, "");
        EXPECT_NE(item->status(), platform::AVPlayerItemStatus::failed) << failureOf(*item);
        player->replaceCurrentItem(nullptr);
        scope.reset();
        surfaces.reset();
        host.stop();
        main.runUntilIdle();
    }
}

}  // namespace
}  // namespace session_cut_point_tests
}  // namespace halvex
