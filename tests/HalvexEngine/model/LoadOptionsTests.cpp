/*
 * Checks that a default LoadOptions starts from the expected values and that equality notices a
 * change in a single field. The central test runs a hand-written list of one-field changes against
 * LoadOptions::fieldTable() index by index, so the two must hold the same names in the same order.
 * The last two tests cover values with inner structure: a setting whose unset state counts as a
 * state of its own, and a carryover that contains subtitle tracks.
 */
#include "HalvexEngine/model/LoadOptions.h"
// The facade sees both: the options and the subtitles' own sidecar record must be one type.
#include "HalvexEngine/subtitles/ExternalSubtitleTrack.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// The parse result is dereferenced without a check, so the literal must stay a URL that parses.
// The record carries no id of its own; the carryover test pairs it with one.
ExternalSubtitleTrack sidecar() {
    return ExternalSubtitleTrack{*platform::URL::parse("https://h/s.srt"), std::string("English"), std::string("en"),
                                 false, false, true, std::nullopt, std::string("srt"), std::nullopt};
}

TEST(LoadOptionsTest, FieldsStartAtTheirInitialValues) {
    LoadOptions o;
    EXPECT_TRUE(o.autoplay);
    EXPECT_TRUE(o.liveJoinStartsImmediately);
    EXPECT_TRUE(o.clampsLiveResumeToWindow);
    EXPECT_EQ(o.liveJoinProfile, LiveJoinProfile::standard);
    EXPECT_EQ(o.deinterlaceMode, DeinterlaceMode::autoMode);
    EXPECT_EQ(o.deinterlaceFieldRate, DeinterlaceFieldRate::field);
    EXPECT_EQ(o.preferredDecodePath, DecodePath::automatic);
    EXPECT_EQ(o.audioDelaySeconds, 0);
    // The flags are ORed into one expectation, so it passes only if each of them is false. A
    // failure does not tell which flag was set.
    EXPECT_FALSE(o.isLiveRejoin || o.confirmAtmos || o.sequentialOrigin || o.heldSourceConnection ||
                 o.prepareNativeSubtitles || o.eagerNativeSubtitleReaders);
    // For liveBlockingReload and subtitleSessionCarryover this asks whether a value is present,
    // not what it is. A default of explicit false for liveBlockingReload would count as set and
    // fail here.
    EXPECT_FALSE(o.dvrWindowSeconds || o.liveBlockingReload || o.maxConcurrentSourceRequests ||
                 o.declaredDurationSeconds || o.probesize || o.maxAnalyzeDuration || o.forwardBufferSegments ||
                 o.teletextPage || o.subtitleSessionCarryover);
    EXPECT_TRUE(o.nativeSubtitlePreferredLanguages.empty());
}

TEST(LoadOptionsTest, DefaultValueOptsIntoMatchContentHdrMasterAndIngestFallback) {
    LoadOptions o;
    EXPECT_TRUE(o.matchContentEnabled);
    EXPECT_TRUE(o.attemptsHDRMasterOnUnprovenPanel);
    EXPECT_TRUE(o.nativeRemoteHLSIngestFallback);
    EXPECT_FALSE(o.omitCriteriaColorExtensions || o.suppressDisplayCriteria || o.keepDvh1TagWithoutDV ||
                 o.forceDolbyVisionOnNonDVDisplay || o.panelIsInHDRMode || o.panelPresentsDolbyVision ||
                 o.isLive || o.audioOnly || o.nativeRemoteHLS || o.preserveASSMarkup);
    EXPECT_EQ(o.dolbyVisionHandling, DolbyVisionHandling::automatic);
    EXPECT_EQ(o.audioBridgeMode, AudioBridgeMode::surroundCompat);
    EXPECT_TRUE(o.httpHeaders.empty() && o.preferredAudioLanguages.empty() &&
                o.preferredSubtitleLanguages.empty() && o.externalSubtitles.empty());
}

// For each row, one field of a fresh object is changed. The object must then differ from the
// default as a whole and through that field's own comparer, while the comparers of the other
// fields still report equality.
TEST(LoadOptionsTest, EveryFieldOfTheTableTakesPartInEquality) {
    using Change = std::function<void(LoadOptions&)>;
    // Each change must move its field away from the default, or the inequality checks fail for
    // that row. That is why flags that start true, such as autoplay, are set to false, and why
    // liveBlockingReload can use false: its default is unset. A new field needs a row at the same
    // position as its entry in the field table.
    const std::vector<std::pair<std::string_view, Change>> changes{
        {"omitCriteriaColorExtensions", [](auto& o) { o.omitCriteriaColorExtensions = true; }},
        {"suppressDisplayCriteria", [](auto& o) { o.suppressDisplayCriteria = true; }},
        {"httpHeaders", [](auto& o) { o.httpHeaders["X-Emby-Token"] = "t"; }},
        {"keepDvh1TagWithoutDV", [](auto& o) { o.keepDvh1TagWithoutDV = true; }},
        {"forceDolbyVisionOnNonDVDisplay", [](auto& o) { o.forceDolbyVisionOnNonDVDisplay = true; }},
        {"dolbyVisionHandling", [](auto& o) { o.dolbyVisionHandling = DolbyVisionHandling::baseLayerOnly; }},
        {"matchContentEnabled", [](auto& o) { o.matchContentEnabled = false; }},
        {"panelIsInHDRMode", [](auto& o) { o.panelIsInHDRMode = true; }},
        {"attemptsHDRMasterOnUnprovenPanel", [](auto& o) { o.attemptsHDRMasterOnUnprovenPanel = false; }},
        {"panelPresentsDolbyVision", [](auto& o) { o.panelPresentsDolbyVision = true; }},
        {"audioBridgeMode", [](auto& o) { o.audioBridgeMode = AudioBridgeMode::lossless; }},
        {"isLive", [](auto& o) { o.isLive = true; }},
        {"audioOnly", [](auto& o) { o.audioOnly = true; }},
        {"dvrWindowSeconds", [](auto& o) { o.dvrWindowSeconds = 7200; }},
        {"liveBlockingReload", [](auto& o) { o.liveBlockingReload = false; }},
        {"liveJoinProfile", [](auto& o) { o.liveJoinProfile = LiveJoinProfile::fastZap; }},
        {"liveJoinStartsImmediately", [](auto& o) { o.liveJoinStartsImmediately = false; }},
        {"clampsLiveResumeToWindow", [](auto& o) { o.clampsLiveResumeToWindow = false; }},
        {"nativeRemoteHLS", [](auto& o) { o.nativeRemoteHLS = true; }},
        {"nativeRemoteHLSIngestFallback", [](auto& o) { o.nativeRemoteHLSIngestFallback = false; }},
        {"preserveASSMarkup", [](auto& o) { o.preserveASSMarkup = true; }},
        {"prepareNativeSubtitles", [](auto& o) { o.prepareNativeSubtitles = true; }},
        {"eagerNativeSubtitleReaders", [](auto& o) { o.eagerNativeSubtitleReaders = true; }},
        {"confirmAtmos", [](auto& o) { o.confirmAtmos = true; }},
        {"nativeSubtitlePreferredLanguages", [](auto& o) { o.nativeSubtitlePreferredLanguages = {"en"}; }},
        {"sequentialOrigin", [](auto& o) { o.sequentialOrigin = true; }},
        {"maxConcurrentSourceRequests", [](auto& o) { o.maxConcurrentSourceRequests = 2; }},
        {"heldSourceConnection", [](auto& o) { o.heldSourceConnection = true; }},
        {"declaredDurationSeconds", [](auto& o) { o.declaredDurationSeconds = 60; }},
        {"probesize", [](auto& o) { o.probesize = 1024; }},
        {"maxAnalyzeDuration", [](auto& o) { o.maxAnalyzeDuration = 1000; }},
        {"preferredAudioLanguages", [](auto& o) { o.preferredAudioLanguages = {"ja"}; }},
        {"preferredSubtitleLanguages", [](auto& o) { o.preferredSubtitleLanguages = {"zh"}; }},
        {"externalSubtitles", [](auto& o) { o.externalSubtitles = {sidecar()}; }},
        {"forwardBufferSegments", [](auto& o) { o.forwardBufferSegments = 4; }},
        {"autoplay", [](auto& o) { o.autoplay = false; }},
        {"audioDelaySeconds", [](auto& o) { o.audioDelaySeconds = 0.25; }},
        {"teletextPage", [](auto& o) { o.teletextPage = 888; }},
        {"deinterlaceMode", [](auto& o) { o.deinterlaceMode = DeinterlaceMode::software; }},
        {"deinterlaceFieldRate", [](auto& o) { o.deinterlaceFieldRate = DeinterlaceFieldRate::frame; }},
        {"preferredDecodePath", [](auto& o) { o.preferredDecodePath = DecodePath::software; }},
        {"isLiveRejoin", [](auto& o) { o.isLiveRejoin = true; }},
        {"subtitleSessionCarryover", [](auto& o) { o.subtitleSessionCarryover = SubtitleSessionCarryover{}; }},
    };
    const auto& table = LoadOptions::fieldTable();
    // The loop below is bounded by the table's size but also indexes changes, so unequal sizes
    // must end the test here. Otherwise a field added to the table without a row would read past
    // the end of changes.
    ASSERT_EQ(changes.size(), table.size());
    const LoadOptions base;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Rows and entries are paired by position, so this catches a reordering that the size
        // check cannot see. The index is printed because the names themselves may disagree.
        EXPECT_EQ(table[i].name, changes[i].first) << i;
        // A new object for each row keeps the changes from piling up. With a shared one, row 2
        // would still carry the change of row 0, and the leak check would fail.
        LoadOptions changed;
        changes[i].second(changed);
        EXPECT_NE(changed, base) << table[i].name;
        // The whole-object comparison could differ for another reason, so the entry's own comparer
        // is asked as well. An entry named probesize that compared maxAnalyzeDuration would report
        // equality here and fail.
        EXPECT_FALSE(table[i].equal(changed, base)) << table[i].name;
        // The reverse direction: with only field i changed, the other entries must see no
        // difference. This catches a comparer that reads more than its own field.
        for (std::size_t k = 0; k < table.size(); ++k) {
            if (k == i) continue;
            EXPECT_TRUE(table[k].equal(changed, base)) << table[i].name << " leaks into " << table[k].name;
        }
        // An operator== that returned false for everything would satisfy the EXPECT_NE above;
        // comparing the object with itself rules that out.
        EXPECT_EQ(changed, changed);
    }
}

// The three pairwise inequalities show that unset is not the same as an explicit false. A plain
// bool could not hold all three states.
TEST(LoadOptionsTest, LiveBlockingReloadHasThreeStates) {
    LoadOptions absent, off, on;
    off.liveBlockingReload = false;
    on.liveBlockingReload = true;
    EXPECT_NE(absent, off);
    EXPECT_NE(off, on);
    EXPECT_NE(absent, on);
}

TEST(LoadOptionsTest, CarryoverComparesItsSeededTracks) {
    LoadOptions a, b;
    // The values are given by position, so reordering the members of SubtitleSessionCarryover
    // changes what this sets or stops it compiling. The seeded track is the sidecar paired with id
    // 100000.
    a.subtitleSessionCarryover = SubtitleSessionCarryover{
        {{100000, sidecar()}}, 1,     true,         2,           std::nullopt, std::nullopt, std::nullopt,
        std::nullopt,          false, std::nullopt, std::nullopt};
    // The copy must be independent of the original. If both shared the track list, the id change
    // below would alter a as well and the final inequality would fail.
    b.subtitleSessionCarryover = a.subtitleSessionCarryover;
    EXPECT_EQ(a, b);
    // Only the id inside the list changes, from 100000 to 100001, so the comparison has to descend
    // into the elements; comparing list lengths would not be enough.
    b.subtitleSessionCarryover->externalTracks[0].id = 100001;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halvex
