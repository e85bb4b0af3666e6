// The remux session's caption feeds and native store upkeep, without a player: the A/53 caption data
// of the video reaches the session's A/53 observer in decode order on the source axis, the packets
// of a caption stream reach its packet observer, stores attached before start are served under the
// names given, and the tap-route count and store drop read and change what the facade expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/NativeSubtitleRenditionInfo.h"
#include "tests/HalvexEngine/remux/session/CaptionFixtures.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace halvex {
namespace session_caption_tests {
namespace {

using namespace std::chrono_literals;
using namespace captionfixtures;

// Sets the top bit when the seven data bits hold an even number of ones, so the byte always ends
// up odd: 'H' (0x48, two ones) becomes 0xC8, while 'E' (0x45, three ones) stays as it is. The
// argument must be a seven-bit character, with the top bit clear.
std::uint8_t oddParity(std::uint8_t c) {
    return std::popcount(static_cast<unsigned>(c)) % 2 ? c : static_cast<std::uint8_t>(c | 0x80);
}

HLSVideoEngine::Configuration sessionFor(const std::filesystem::path& file,
                                         const varnu::testing::ScratchDirectory& scratch) {
    HLSVideoEngine::Configuration config;
    config.url = file.string();
    // Segments go below the test's own scratch directory. Each test declares that directory before
    // its session, so it is destroyed after it.
    config.segmentRoot = scratch.path() / "segments";
    return config;
}

// One observer call, copied so that it can be checked after the session has ended. The time base
// is kept per call because pts and dts mean nothing without it.
struct A53Call {
    std::vector<CCDataParser::CCTriplet> triplets;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    TimeBase timeBase;
};

TEST(SessionCaptions, TheVideosA53DataReachesTheObserverInDecodeOrderOnTheSourceAxis) {
    varnu::testing::ScratchDirectory scratch("session-captions-a53");
    auto session = HLSVideoEngine::make(sessionFor(a53CaptionedMP4(), scratch));
    std::mutex lock;
    std::vector<A53Call> calls;
    bool packetObserverCalled = false;
    // With -1 no caption stream is selected. A packet observer is passed all the same, so that the
    // test can show it stays silent.
    session->setClosedCaptionObservers(
        -1, [&](const AVPacket&, TimeBase) { packetObserverCalled = true; },
        [&](const std::vector<CCDataParser::CCTriplet>& triplets, std::int64_t pts, std::int64_t dts, TimeBase tb) {
            std::lock_guard guard(lock);
            calls.push_back({triplets, pts, dts, tb});
        });
    EXPECT_EQ(session->closedCaptionStreamIndex(), -1);
    session->start();
    // 150 pictures, each with one caption construct.
    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            std::lock_guard guard(lock);
            // The observer appends while this thread polls, so the size is read under the same
            // lock.
            return calls.size() >= 150;
        },
        60s));
    // The observers hold references to this test's locals, so the session is ended before the
    // results are judged and the locals go away.
    session->stop();
    session->waitForTeardown();

    std::lock_guard guard(lock);
    EXPECT_FALSE(packetObserverCalled);
    bool decodeOrder = false;
    std::optional<double> helloAt;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        // Checked before any comparison: an unset timestamp is a marker value and would distort
        // the order test and the conversion to seconds.
        ASSERT_TRUE(isSetTimestamp(call.pts));
        ASSERT_TRUE(isSetTimestamp(call.dts));
        ASSERT_TRUE(call.timeBase.isValid());
        // Delivery in presentation order would only ever raise pts. In decode order a B-frame
        // follows a picture shown after it, as in 0, 4, 2, and that one step back sets the flag.
        if (i > 0 && call.pts < calls[i - 1].pts) decodeOrder = true;
        for (const auto& triplet : call.triplets) {
            // CEA-608 characters carry odd parity in the top bit, so the pair is matched in its
            // encoded form, 0xC8 0x45, not as plain ASCII.
            if (triplet.type == 0 && triplet.data0 == oddParity('H') && triplet.data1 == oddParity('E')) {
                // The cast comes first so that the division keeps its fraction: a pts of 4096 at
                // 1/12800 gives 0.32 s, where integers would give 0.
                helloAt = static_cast<double>(call.pts) * call.timeBase.num / call.timeBase.den;
            }
        }
    }
    EXPECT_TRUE(decodeOrder) << "B-frames: some packet presents before the one decoded ahead of it";
    ASSERT_TRUE(helloAt);
    // 8 / 25.0 is 0.32 s. Pictures are 0.04 s apart, so the 0.02 tolerance rejects the neighbours
    // at 0.28 and 0.36.
    EXPECT_NEAR(*helloAt, 8 / 25.0, 0.02);  // the picture that carried the pair, on the source axis
}

TEST(SessionCaptions, ThePacketsOfACaptionStreamReachThePacketObserver) {
    varnu::testing::ScratchDirectory scratch("session-captions-c608");
    auto session = HLSVideoEngine::make(sessionFor(captionTrackQuickTime(), scratch));
    std::mutex lock;
    std::vector<std::pair<std::int64_t, int>> packets;  // pts, payload size
    TimeBase timeBase;
    bool a53Called = false;
    session->setClosedCaptionObservers(
        2,
        [&](const AVPacket& packet, TimeBase tb) {
            std::lock_guard guard(lock);
            // Only the two numbers are kept, so nothing here depends on the packet once the
            // callback returns.
            packets.emplace_back(packet.pts, packet.size);
            timeBase = tb;
        },
        [&](const std::vector<CCDataParser::CCTriplet>&, std::int64_t, std::int64_t, TimeBase) { a53Called = true; });
    EXPECT_EQ(session->closedCaptionStreamIndex(), 2);
    session->start();
    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            std::lock_guard guard(lock);
            // The emptiness test must come first: until a packet arrives there is no last element,
            // and the time base has not been filled in.
            return !packets.empty() && static_cast<double>(packets.back().first) * timeBase.num / timeBase.den > 3.0;
        },
        60s));
    session->stop();
    session->waitForTeardown();
    std::lock_guard guard(lock);
    EXPECT_TRUE(timeBase.isValid());
    // all_of is true for an empty list; the wait above has already made sure there is at least one
    // packet.
    EXPECT_TRUE(std::all_of(packets.begin(), packets.end(), [](const auto& p) { return p.second % 3 == 0; }))
        << "cc_data constructs of three bytes";
    EXPECT_FALSE(a53Called) << "the video of this file carries no caption data";
}

TEST(SessionCaptions, StoresAttachedBeforeStartAreServedUnderTheirNamesAndCanBeDropped) {
    varnu::testing::ScratchDirectory scratch("session-captions-stores");
    auto session = HLSVideoEngine::make(sessionFor(twoLanguageMatroska(), scratch));
    session->setNativeSubtitleRenditionInfos(
        {NativeSubtitleRenditionInfo{"jpn", "Japanese", false}, NativeSubtitleRenditionInfo{"eng", "English", false}});
    // Japanese first: the published order, not the source's.
    session->attachNativeSubtitleStores(2, {"jpn", "eng"}, {3, 2});
    EXPECT_EQ(session->subtitleTapRouteCount(), 0) << "no source to route from before start";
    const auto url = session->start().absoluteString();
    // With -f curl exits non-zero on an HTTP error, so an error page is never searched as if it
    // were the playlist.
    const auto master = varnu::testing::runProcess({"curl", "-sf", url});
    ASSERT_EQ(master.exitCode, 0);
    const auto japanese = master.output.find("NAME=\"Japanese\",LANGUAGE=\"jpn\"");
    const auto english = master.output.find("NAME=\"English\",LANGUAGE=\"eng\"");
    // Both must be found before their order is compared: npos is the largest value, so a missing
    // English entry would pass the less-than check.
    ASSERT_NE(japanese, std::string::npos) << master.output;
    ASSERT_NE(english, std::string::npos) << master.output;
    EXPECT_LT(japanese, english);
    EXPECT_EQ(session->subtitleTapRouteCount(), 2);

    const auto stores = session->nativeSubtitleCueStores();
    ASSERT_EQ(stores.size(), 2u);
    // Reads under the store's own lock because cues may still be arriving. No cue and a cue
    // without text both give "", which keeps the wait below polling.
    const auto firstText = [](const std::shared_ptr<NativeSubtitleCueStore>& store) -> std::string {
        std::lock_guard guard(store->lock);
        return store->cueCount() == 0 ? "" : store->storedCues().front().text().value_or("");
    };
    ASSERT_TRUE(
        varnu::testing::eventually([&] { return !firstText(stores[0]).empty() && !firstText(stores[1]).empty(); },
                                   60s));
    // The exact texts show that each store got its own language: swapped routes would still fill
    // both stores and satisfy the wait.
    EXPECT_EQ(firstText(stores[0]), "jpn 0");
    EXPECT_EQ(firstText(stores[1]), "srt 0");

    // The local vector still shares ownership of both stores, so this checks what the session
    // lists, not whether the stores are destroyed.
    session->dropNativeSubtitleCueStores();
    EXPECT_TRUE(session->nativeSubtitleCueStores().empty());
    EXPECT_EQ(session->subtitleTapRouteCount(), 2) << "the routes stay until the tap is armed again";
    session->stop();
    session->waitForTeardown();
}

}  // namespace
}  // namespace session_caption_tests
}  // namespace halvex
