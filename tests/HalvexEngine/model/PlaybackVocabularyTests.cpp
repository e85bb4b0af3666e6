/*
 * Covers the words that describe playback and the functions that derive them from engine facts.
 * Backends, routes and audio deliveries convert to raw strings and hash by them; phases and states
 * carry payloads that count in comparisons. The derivation tests pass the inputs straight to
 * static functions, and the order in which those inputs outrank one another is the main rule they
 * fix.
 */
#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/PlaybackBackend.h"
#include "HalvexEngine/model/PlaybackDerivation.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/VideoRoute.h"

#include <gtest/gtest.h>

#include <string_view>
#include <unordered_set>

namespace halvex {
namespace {

TEST(PlaybackVocabularyTest, RawValuesRoundTripCaseSensitively) {
    EXPECT_EQ(rawValue(PlaybackBackend::halvex), "halvex");
    EXPECT_EQ(playbackBackendFromRawValue("native"), PlaybackBackend::native);
    EXPECT_FALSE(playbackBackendFromRawValue("Native"));
    EXPECT_EQ(rawValue(VideoRoute::remoteBypass), "remoteBypass");
    EXPECT_EQ(videoRouteFromRawValue("loopback"), VideoRoute::loopback);
    // A lookup needs the whole raw value: "bypass" is not accepted as a short form of
    // "remoteBypass".
    EXPECT_FALSE(videoRouteFromRawValue("bypass"));
    for (auto d : allAudioDeliveries()) EXPECT_EQ(audioDeliveryFromRawValue(rawValue(d)), d);
}

// The hash of an enum value must equal the hash of its raw string, not of its underlying number.
// The expected side is computed with the same std::hash, so no particular numeric result is
// assumed.
TEST(PlaybackVocabularyTest, RawValuedWordsHashAsTheirRawValue) {
    using H = std::hash<std::string_view>;
    EXPECT_EQ(std::hash<PlaybackBackend>{}(PlaybackBackend::halvex), H{}("halvex"));
    EXPECT_EQ(std::hash<VideoRoute>{}(VideoRoute::remoteBypass), H{}("remoteBypass"));
    EXPECT_EQ(std::hash<AudioDelivery>{}(AudioDelivery::playerManaged), H{}("playerManaged"));
    // A set drops duplicates, so a size of seven shows that the listed deliveries are distinct.
    std::unordered_set<AudioDelivery> seen(allAudioDeliveries().begin(), allAudioDeliveries().end());
    EXPECT_EQ(seen.size(), 7u);
}

TEST(PlaybackVocabularyTest, AudioDeliveryListsSevenCasesInOrder) {
    const auto& all = allAudioDeliveries();
    // Asserted before front() and back(), which are undefined on an empty container.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.front(), AudioDelivery::none);
    EXPECT_EQ(all.back(), AudioDelivery::playerManaged);
}

TEST(PlaybackVocabularyTest, PayloadsTakePartInEquality) {
    // Two stalled phases are equal only if their flags match, so a change from true to false is
    // seen as a new phase.
    EXPECT_NE(PlaybackPhase::stalled(true), PlaybackPhase::stalled(false));
    EXPECT_EQ(PlaybackPhase::stalled(true), PlaybackPhase::stalled(true));
    EXPECT_NE(PlaybackPhase::error("a"), PlaybackPhase::error("b"));
    EXPECT_EQ(PlaybackState::error("x"), PlaybackState::error("x"));
    EXPECT_NE(PlaybackState::error("x"), PlaybackState::paused());
    EXPECT_EQ(PlaybackState::error("boom").errorMessage(), "boom");
}

TEST(PlaybackVocabularyTest, StateTextIsTheCaseNameWithAQuotedErrorMessage) {
    EXPECT_EQ(PlaybackState::idle().description(), "idle");
    EXPECT_EQ(PlaybackState::seeking().description(), "seeking");
    EXPECT_EQ(PlaybackState::ended().description(), "ended");
    // The message is wrapped in quotes inside the parentheses; cases without a payload print as
    // the bare name.
    EXPECT_EQ(PlaybackState::error("Failed to load: x").description(), "error(\"Failed to load: x\")");
}

TEST(PlaybackDerivationTest, NativeRemotePlaylistIsBypassWithPlayerManagedAudio) {
    EXPECT_EQ(PlaybackDerivation::videoRoute(PlaybackBackend::native, true), VideoRoute::remoteBypass);
    // For a native remote playlist the reported delivery is overridden: bridged goes in and
    // playerManaged comes out. With the flag false, the same bridged value passes through.
    EXPECT_EQ(PlaybackDerivation::audioDelivery(PlaybackBackend::native, true, AudioDelivery::bridged),
              AudioDelivery::playerManaged);
    EXPECT_EQ(PlaybackDerivation::videoRoute(PlaybackBackend::native, false), VideoRoute::loopback);
    EXPECT_EQ(PlaybackDerivation::audioDelivery(PlaybackBackend::native, false, AudioDelivery::bridged),
              AudioDelivery::bridged);
    EXPECT_EQ(PlaybackDerivation::videoRoute(PlaybackBackend::halvex, false), VideoRoute::none);
    // A delivery that is not known yet, given as nullopt, becomes none.
    EXPECT_EQ(PlaybackDerivation::audioDelivery(PlaybackBackend::software, false, std::nullopt), AudioDelivery::none);
}

// The rows fix which input wins. An error state outranks everything, then comes reader trouble,
// then a seek, and only then transport and buffering. The payload of stalled is true while the
// reader is reconnecting and false once it is exhausted.
TEST(PlaybackDerivationTest, PhaseFollowsReaderSeekTransportAndBuffering) {
    using R = ReaderNetworkPhase;
    const auto playing = PlaybackState::playing(), paused = PlaybackState::paused();
    EXPECT_EQ(PlaybackDerivation::phase(playing, R::reconnecting, true, true, true), PlaybackPhase::stalled(true));
    EXPECT_EQ(PlaybackDerivation::phase(paused, R::exhausted, false, true, false), PlaybackPhase::stalled(false));
    // Each later input is also set here, yet the result is seeking, because the reader is flowing
    // and the seek is considered next.
    EXPECT_EQ(PlaybackDerivation::phase(playing, R::flowing, true, true, true), PlaybackPhase::seeking());
    EXPECT_EQ(PlaybackDerivation::phase(playing, R::flowing, false, false, true), PlaybackPhase::loading());
    EXPECT_EQ(PlaybackDerivation::phase(paused, R::flowing, false, false, false), PlaybackPhase::paused());
    // Differs from the row above only in the last flag, which turns paused into rebuffering.
    EXPECT_EQ(PlaybackDerivation::phase(paused, R::flowing, false, false, true), PlaybackPhase::rebuffering());
    EXPECT_EQ(PlaybackDerivation::phase(playing, R::flowing, false, true, false), PlaybackPhase::playing());
    // All competing inputs are set at once, and the error still comes through with its message.
    EXPECT_EQ(PlaybackDerivation::phase(PlaybackState::error("x"), R::reconnecting, true, true, true),
              PlaybackPhase::error("x"));
}

}  // namespace
}  // namespace halvex
