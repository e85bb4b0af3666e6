// The segment plan: index usability, the source-declared, keyframe-aligned and uniform-stride plans,
// coalescing of short segments, and the keyframe spacing scan over packets of ffmpeg-made files.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using Segment = HLSVideoEngine::Segment;
using Spacing = HLSVideoEngine::IRAPSpacing;
// Ticks of 1/90000 s, so the expected pts below read as seconds times 90000: a cut at 4 s is
// 360000.
constexpr TimeBase k90k{1, 90000};
constexpr TimeBase kMillis{1, 1000};

// Rounds to whole milliseconds so the plans can be compared with == against literals; summed
// durations such as 0.5 + 4.0 + 0.3 need not equal 4.8 exactly in binary.
std::vector<double> durations(const std::vector<Segment>& plan) {
    std::vector<double> out;
    for (const auto& s : plan) out.push_back(std::round(s.durationSeconds * 1000) / 1000);
    return out;
}

// The inverse of pts * num / den, cut to a whole tick: 30.5 s gives 30500 in kMillis, 6 s gives
// 540000 in k90k. The time base's num must not be zero, which is why the row testing TimeBase{0,
// 1000} builds its ticks with kMillis.
std::vector<std::int64_t> secondsToTicks(std::initializer_list<double> seconds, TimeBase tb) {
    std::vector<std::int64_t> out;
    for (double s : seconds) out.push_back(static_cast<std::int64_t>(s * tb.den / tb.num));
    return out;
}

// Sets the duration alone, for the coalescing test, which gives pts itself where it checks them.
Segment segmentOf(double seconds) {
    Segment s;
    s.durationSeconds = seconds;
    return s;
}

// The rows work as near pairs around the limits passed in the loop: a widest gap of 30 s is
// accepted and one of 30.5 s is not, so the 30 is inclusive. The last two rows fail on a zero
// duration and on a zero time base numerator.
TEST(SegmentPlan, KeyframeIndexUsability) {
    const struct {
        std::vector<std::int64_t> keyframes;
        double duration;
        TimeBase tb;
        bool usable;
    } cases[] = {
        {secondsToTicks({0}, kMillis), 10, kMillis, false},
        {secondsToTicks({0, 3.9}, kMillis), 10, kMillis, false},
        {secondsToTicks({0, 30.5, 40}, kMillis), 60, kMillis, false},
        {secondsToTicks({0, 30, 40}, kMillis), 60, kMillis, true},
        {secondsToTicks({40, 0, 30}, kMillis), 60, kMillis, true},  // order does not matter
        {secondsToTicks({0, 4}, kMillis), 0, kMillis, false},
        {secondsToTicks({0, 4}, kMillis), 10, TimeBase{0, 1000}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HLSVideoEngine::keyframeIndexUsable(c.keyframes, c.tb, c.duration, 30, 4), c.usable);
    }
}

TEST(SegmentPlan, KeyframeAlignedPlanFollowsTheFourSecondGrid) {
    // With a keyframe every second the cuts fall at 4 and 8, and the rest up to the duration forms
    // a 2 s segment. The keyframe at 10 lies on the end and opens no segment of its own.
    const auto dense = HLSVideoEngine::keyframeAlignedPlan(
        secondsToTicks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, k90k), k90k, 10);
    ASSERT_EQ(dense.size(), 3u);
    EXPECT_EQ(durations(dense), (std::vector<double>{4, 4, 2}));
    EXPECT_EQ(dense[1].startPts, 4 * 90000);
    EXPECT_EQ(dense[1].endPts, 8 * 90000);
    EXPECT_EQ(dense[2].endPts, 10 * 90000);
    EXPECT_EQ(dense[2].startSeconds, 8);

    // Keyframes further apart than the grid each open a segment, so nothing is cut between them;
    // the sixth runs from 50 to the duration, 60.
    const auto sparse = HLSVideoEngine::keyframeAlignedPlan(secondsToTicks({0, 10, 20, 30, 40, 50}, k90k), k90k, 60);
    EXPECT_EQ(durations(sparse), (std::vector<double>(6, 10)));

    // A first keyframe after 0: times count from it, pts stay absolute.
    const auto offset = HLSVideoEngine::keyframeAlignedPlan(secondsToTicks({2, 6, 10}, k90k), k90k, 10);
    // The end is the first keyframe plus the duration, 2 + 10 = 12 s, which leaves 12 - 10 = 2 s
    // for the last segment.
    EXPECT_EQ(offset.front().startPts, 2 * 90000);
    EXPECT_EQ(offset.back().endPts, 12 * 90000);
    EXPECT_EQ(durations(offset), (std::vector<double>{4, 4, 2}));

    EXPECT_TRUE(HLSVideoEngine::keyframeAlignedPlan(secondsToTicks({0}, k90k), k90k, 10).empty());
}

TEST(SegmentPlan, SourceDeclaredPlanCutsAGuardBeforeEachBoundary) {
    // The pts cuts sit half a second before the declared boundaries at 6 and 12, shifted by the
    // first pts of 1000, while the last end, at 15, has no guard. Durations and start times keep
    // the declared values: the first segment spans 5.5 s of pts yet reports 6.
    const auto plan = HLSVideoEngine::sourceDeclaredPlan({0, 6, 12}, k90k, 1000, 15);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].startPts, 1000);
    EXPECT_EQ(plan[0].endPts, 1000 + 5.5 * 90000);
    EXPECT_EQ(plan[1].startPts, 1000 + 5.5 * 90000);
    EXPECT_EQ(plan[1].endPts, 1000 + 11.5 * 90000);
    EXPECT_EQ(plan[2].endPts, 1000 + 15 * 90000);
    EXPECT_EQ(durations(plan), (std::vector<double>{6, 6, 3}));
    EXPECT_EQ(plan[2].startSeconds, 12);

    // The last start at or past the duration: the plan ends one smallest interval later.
    EXPECT_EQ(durations(HLSVideoEngine::sourceDeclaredPlan({0, 2, 5}, k90k, 0, 5)), (std::vector<double>{2, 3, 2}));
    // No plan comes from starts that do not begin at 0, that repeat a value, or that hold a single
    // entry.
    for (const auto& starts : {std::vector<double>{1, 6, 12}, std::vector<double>{0, 6, 6}, std::vector<double>{0}}) {
        EXPECT_TRUE(HLSVideoEngine::sourceDeclaredPlan(starts, k90k, 0, 15).empty());
    }
}

TEST(SegmentPlan, UniformStridePlan) {
    const auto ten = HLSVideoEngine::uniformStridePlan(k90k, 0, 10, 4);
    EXPECT_EQ(durations(ten), (std::vector<double>{4, 4, 2}));
    EXPECT_EQ(ten[2].startPts, 8 * 90000);
    EXPECT_EQ(ten[2].endPts, 10 * 90000);
    // A duration shorter than the stride gives one segment of that duration.
    EXPECT_EQ(durations(HLSVideoEngine::uniformStridePlan(k90k, 0, 3, 4)), (std::vector<double>{3}));
    // A stride that is not a number falls back to 4 s, so 8 s make two segments.
    EXPECT_EQ(durations(HLSVideoEngine::uniformStridePlan(k90k, 0, 8, NAN)), (std::vector<double>{4, 4}));
    EXPECT_TRUE(HLSVideoEngine::uniformStridePlan(k90k, 0, 0, 4).empty());
    // An absurd declared duration (a hostile or broken run time) gives a plan of bounded size.
    const auto capped = HLSVideoEngine::uniformStridePlan(k90k, 0, 1e12, 4);
    // Uncapped, 1e12 s at 4 s each would be 2.5e11 segments. The check is an ASSERT because back()
    // below needs a non-empty plan.
    ASSERT_EQ(capped.size(), HLSVideoEngine::kMaximumUniformPlanSegments);
    // The capped plan's last segment is an ordinary 4 s stride; the duration beyond the cap is
    // left out, not folded into it.
    EXPECT_EQ(capped.back().startSeconds, 4.0 * (HLSVideoEngine::kMaximumUniformPlanSegments - 1));
    EXPECT_EQ(capped.back().durationSeconds, 4);
}

TEST(SegmentPlan, CoalescesShortSegments) {
    std::vector<Segment> plan;
    for (double d : {0.5, 4.0, 0.3, 4.0, 2.0}) plan.push_back(segmentOf(d));
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // Each segment gets 10 ticks whatever its duration, so the pts of a merged segment show
        // which inputs it took: 0 to 30 is the first three (0.5 + 4.0 + 0.3), 30 to 50 the last
        // two (4.0 + 2.0).
        plan[i].startPts = static_cast<std::int64_t>(i) * 10;
        plan[i].endPts = static_cast<std::int64_t>(i + 1) * 10;
    }
    const auto out = HLSVideoEngine::coalescingShortSegments(plan, 1.0);
    EXPECT_EQ(durations(out), (std::vector<double>{4.8, 6}));
    EXPECT_EQ(out[0].startPts, 0);
    EXPECT_EQ(out[0].endPts, 30);
    EXPECT_EQ(out[1].startPts, 30);
    EXPECT_EQ(out[1].endPts, 50);

    // When all segments are short they still end up as one, even though 0.8 stays under the
    // minimum of 1.0.
    EXPECT_EQ(durations(HLSVideoEngine::coalescingShortSegments({segmentOf(0.4), segmentOf(0.4)}, 1.0)),
              (std::vector<double>{0.8}));
    // A minimum of 0 turns merging off.
    EXPECT_EQ(durations(HLSVideoEngine::coalescingShortSegments({segmentOf(0.4), segmentOf(0.4)}, 0)),
              (std::vector<double>{0.4, 0.4}));
}

TEST(SegmentPlan, UniformStrideFromSpacing) {
    // The stride is the smallest multiple of the spacing that reaches 4 s: 2 gives 2 x 2, 6 is
    // already long enough.
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::measured(2)), 4);
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::measured(6)), 6);
    // A whole number of keyframe intervals, so the boundaries of a fixed GOP fall on its keyframes.
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::measured(3)), 6);
    // Three intervals, as two would give only 3 s.
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::measured(1.5)), 4.5);
    // 100 intervals of 0.04 s. These two compare with a tolerance because neither spacing is exact
    // in binary.
    EXPECT_DOUBLE_EQ(HLSVideoEngine::uniformStride(Spacing::measured(0.04)), 4);
    EXPECT_DOUBLE_EQ(HLSVideoEngine::uniformStride(Spacing::measured(2.002)), 4.004);
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::exceedsBudget(30)), 30);
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::singleIRAP(30)), 30);
    // An infinite spacing has no usable multiple and is treated like no keyframe found: the 4 s
    // default.
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::measured(INFINITY)), 4);
    EXPECT_EQ(HLSVideoEngine::uniformStride(Spacing::noneFound()), 4);
}

// ---- the spacing scan ----------------------------------------------------------------------------

// The scan's source over libavformat reading a local file (file protocol only).
class FileScanSource final : public HLSVideoEngine::PacketScanSource {
public:
    explicit FileScanSource(const std::filesystem::path& file) {
        platform::ffmpeg::Dictionary options;
        options.set("protocol_whitelist", "file");
        if (platform::ffmpeg::openInput(context_, file.c_str(), nullptr, &options) < 0) {
            throw std::runtime_error("cannot open " + file.string());
        }
        avformat_find_stream_info(context_.get(), nullptr);
        videoStream = av_find_best_stream(context_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const auto tb = context_->streams[videoStream]->time_base;
        timeBase = TimeBase{tb.num, tb.den};
    }
    bool seek(double seconds) override {
        // With stream -1 libavformat takes the time in AV_TIME_BASE units (microseconds); the
        // backward flag asks for a seek point at or before it, so the scan does not start past the
        // requested time.
        return av_seek_frame(context_.get(), -1, static_cast<std::int64_t>(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) >= 0;
    }
    std::optional<Packet> nextPacket() override {
        platform::ffmpeg::Packet packet(av_packet_alloc());
        // A read error and the end of the file look the same to the scan: both end the packets.
        if (av_read_frame(context_.get(), packet.get()) < 0) return std::nullopt;
        ++packetsRead;
        return Packet{packet->stream_index, packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0};
    }
    int videoStream = -1;
    TimeBase timeBase;
    int packetsRead = 0;

private:
    platform::ffmpeg::InputFormatContext context_;
};

// Equal -g and -keyint_min with scene-cut detection off put keyframes at exact multiples of
// gopFrames; without that, a scene change could add one and shorten the measured spacing. At 25
// fps, 50 frames are 2 s. No B-frames keeps decode order equal to display order.
std::filesystem::path h264WithGOP(const std::string& name, int gopFrames, int seconds) {
    return varnu::testing::MediaFixtures::make(
        name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", std::to_string(seconds), "-c:v", "libx264",
               "-preset", "ultrafast", "-g", std::to_string(gopFrames), "-keyint_min", std::to_string(gopFrames),
               "-sc_threshold", "0", "-bf", "0"});
}

TEST(SegmentPlan, MeasuresKeyframeSpacingOfRealFiles) {
    // The 13 s file has keyframes at 0, 6 and 12. The 1000-frame GOP would last 40 s, so its 5 s
    // file has only the first keyframe, and the 30 reported there is the scan budget, not a
    // measured distance.
    const struct {
        std::string name;
        int gop;
        int seconds;
        Spacing::Kind kind;
        double spacing;
        double stride;
    } cases[] = {
        {"gop-2s.mp4", 50, 8, Spacing::Kind::measured, 2.0, 4.0},
        {"gop-6s.mp4", 150, 13, Spacing::Kind::measured, 6.0, 6.0},
        {"gop-single.mp4", 1000, 5, Spacing::Kind::singleIRAP, 30.0, 30.0},
    };
    for (const auto& c : cases) {
        FileScanSource source(h264WithGOP(c.name, c.gop, c.seconds));
        const auto spacing = HLSVideoEngine::measureIRAPSpacing(source, source.videoStream, source.timeBase, 0);
        EXPECT_EQ(spacing.kind, c.kind) << c.name;
        EXPECT_NEAR(spacing.seconds, c.spacing, 0.001) << c.name;
        EXPECT_EQ(HLSVideoEngine::uniformStride(spacing), c.stride) << c.name;
    }
    FileScanSource source(h264WithGOP("gop-2s.mp4", 50, 8));
    // A zero denominator, and below it a stream index that no packet carries, both yield
    // noneFound.
    EXPECT_EQ(HLSVideoEngine::measureIRAPSpacing(source, source.videoStream, TimeBase{1, 0}, 0), Spacing::noneFound());
    EXPECT_EQ(HLSVideoEngine::measureIRAPSpacing(source, source.videoStream + 7, source.timeBase, 0), Spacing::noneFound());
}

// A scripted source for what files cannot show cheaply: a gap past the budget, the packet cap.
class ScriptedScanSource final : public HLSVideoEngine::PacketScanSource {
public:
    std::vector<Packet> packets;
    std::size_t next = 0;
    // Starts at -1 so that a seek to 0 can be told from no seek at all.
    double seekedTo = -1;
    // Records the time but leaves next alone, so the script plays from its first packet wherever
    // the scan asks to start.
    bool seek(double seconds) override {
        seekedTo = seconds;
        return true;
    }
    std::optional<Packet> nextPacket() override {
        if (next >= packets.size()) return std::nullopt;
        return packets[next++];
    }
};

TEST(SegmentPlan, SpacingScanStopsAtItsBudgets) {
    ScriptedScanSource gap;
    // In order: a keyframe of another stream, which must not count; a packet with no pts; the one
    // keyframe of stream 0; and a packet at 31,000 ms, past the 30 s budget with no second
    // keyframe seen.
    gap.packets = {{1, 0, 0, true}, {0, noTimestamp, 0, false}, {0, 0, 0, true}, {0, 10, 10, false}, {0, 31'000, 31'000, false}};
    EXPECT_EQ(HLSVideoEngine::measureIRAPSpacing(gap, 0, kMillis, -5), Spacing::exceedsBudget(30));
    // The negative start, -5, is clamped to 0 before the seek.
    EXPECT_EQ(gap.seekedTo, 0);

    ScriptedScanSource endless;
    // At a microsecond per tick all 25,000 packets span 25 ms, so the time budget cannot end the
    // scan and only the packet cap can. The list must stay longer than irapScanPacketLimit, or
    // running out of packets would end it instead.
    for (int i = 0; i < 25'000; ++i) endless.packets.push_back({0, i, i, i == 0});
    EXPECT_EQ(HLSVideoEngine::measureIRAPSpacing(endless, 0, TimeBase{1, 1'000'000}, 2), Spacing::singleIRAP(30));
    // next counts the packets handed out, which shows the scan stopped exactly at the cap.
    EXPECT_EQ(endless.next, static_cast<std::size_t>(HLSVideoEngine::irapScanPacketLimit));
    EXPECT_EQ(endless.seekedTo, 2);
}

}  // namespace
}  // namespace halvex
