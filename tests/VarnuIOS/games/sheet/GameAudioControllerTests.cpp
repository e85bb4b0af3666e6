// The game audio controller with a recording output on a private executor, clips as files in a
// scratch resource folder and the member's switch in a real settings file: turns, cards and hand
// types from the lobby, action clips, the queue played one clip at a time, missing clips skipped,
// the spoken showhand turn and the switch that silences everything.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/sheet/GameAudioController.h"
#include "tests/support/core/TestEnvironment.h"

namespace game_audio_controller_tests {

using namespace varnu;

// Records what it was asked to play; the test ends clips.
class RecordingOutput : public GameAudioOutput {
public:
    // Keeps the callback instead of calling it, so a clip counts as playing until the test calls
    // end(). Clips are recorded by file name without folder or extension: portal_lucky_result.m4a
    // becomes "portal_lucky_result".
    bool playClip(const std::filesystem::path& clip, std::function<void(bool)> finished) override {
        played.push_back(clip.stem().string());
        pending = std::move(finished);
        return startsClips;
    }
    void stopClip() override { ++clipStops; }
    void speak(const std::filesystem::path& clip) override { spoken.push_back(clip.stem().string()); }
    void stopSpeaking() override { ++speechStops; }
    void end(bool successfully = true) {
        // The callback is taken out and pending cleared before the call, because the callback may
        // start another clip and playClip would then fill pending again; clearing afterwards would
        // lose that new callback. With nothing pending, end() does nothing.
        auto done = std::move(pending);
        pending = {};
        if (done) done(successfully);
    }
    std::vector<std::string> played, spoken;
    std::function<void(bool)> pending;
    bool startsClips = true;
    int clipStops = 0, speechStops = 0;
};

class GameAudio : public ::testing::Test {
protected:
    // Only the clips written here exist on disk, so any other name counts as missing. The
    // controller gets its folder, settings, executor and output before a test body runs.
    void SetUp() override {
        std::filesystem::create_directories(scratch / "GameAudio");
        for (const char* name :
             {"portal_turn_zhajinhua", "portal_turn_tenhalf", "zhajinhua_card_spade_a", "zhajinhua_card_heart_10",
              "zhajinhua_type_straight_flush", "zhajinhua_type_flush", "portal_zhajinhua_start", "speech_showhand_turn",
              "portal_horse_official_leave", "portal_tenhalf_stand"})
            std::ofstream(scratch / "GameAudio" / (std::string(name) + ".m4a")) << "clip";
        std::ofstream(scratch / "portal_lucky_result.m4a") << "clip";  // at the top of the folder
        audio.setResourceDirectory(scratch.path());
        audio.setDefaults(&defaults);
        audio.setExecutor(&executor);
        audio.setOutput(output);
    }
    // One lobby update of `kind`.
    void see(PortalGameKind kind, const PortalGameSnapshot& snapshot) {
        audio.observe({{kind, snapshot}});
        // Runs what the update posted to the executor, so a test can check the output right after
        // see().
        executor.runUntilIdle();
    }
    // Plays the queue out: each end lets the next clip start and set pending again, and the loop
    // stops once no clip has followed.
    void endAll() {
        while (output->pending) {
            output->end();
            executor.runUntilIdle();
        }
    }
    static PortalGameSnapshot seated(PortalGameKind kind, bool turn = false, bool seen = false) {
        PortalGameSnapshot s;
        s.kind = kind;
        s.selfJoined = true;
        s.selfIsTurn = turn;
        s.selfSeen = seen;
        return s;
    }

    // Member order matters: defaults builds its path from scratch, and destruction runs in
    // reverse, so audio goes first while the settings and executor it was given by pointer still
    // exist.
    varnu::testing::ScratchDirectory scratch{"game-audio"};
    platform::UserDefaults defaults{scratch / "settings.json"};
    platform::MainExecutor executor;
    // Shared with the controller; the test keeps its own handle to read the records and end clips.
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    GameAudioController audio;
};

TEST_F(GameAudio, ATurnSoundsOnceWhenItBeginsAndNotForAKindSeenFirstOnItsTurn) {
    see(PortalGameKind::zhajinhua, seated(PortalGameKind::zhajinhua, true));  // first sight: silent
    see(PortalGameKind::tenhalf, seated(PortalGameKind::tenhalf));
    see(PortalGameKind::zhajinhua, seated(PortalGameKind::zhajinhua, false));
    see(PortalGameKind::zhajinhua, seated(PortalGameKind::zhajinhua, true));
    see(PortalGameKind::zhajinhua, seated(PortalGameKind::zhajinhua, true));  // still the turn: once
    // Frees the output; otherwise the ten-and-a-half clip would wait in the queue behind the
    // zhajinhua one.
    endAll();
    // The updates since this kind was first seen held only zhajinhua, yet this is not a first
    // sight: a kind absent from an update keeps its last known state.
    see(PortalGameKind::tenhalf, seated(PortalGameKind::tenhalf, true));
    endAll();
    EXPECT_EQ(output->played, (std::vector<std::string>{"portal_turn_zhajinhua", "portal_turn_tenhalf"}));
    // Not seated: no sound at all.
    PortalGameSnapshot watching = seated(PortalGameKind::zhajinhua);
    watching.selfJoined = false;
    see(PortalGameKind::zhajinhua, watching);
    // The same change from no turn to turn that sounded above, now without a seat, so the count
    // stays at two.
    watching.selfIsTurn = true;
    see(PortalGameKind::zhajinhua, watching);
    EXPECT_EQ(output->played.size(), 2u);
}

TEST_F(GameAudio, LookingAtTheHandSaysTheCardsThenTheHandType) {
    // The baseline with the hand unseen; the cards are said when selfSeen changes from false to
    // true.
    see(PortalGameKind::zhajinhua, seated(PortalGameKind::zhajinhua));
    PortalGameSnapshot looked = seated(PortalGameKind::zhajinhua, false, true);
    // Five cards, two clips: "A" with ♠ gives spade_a and "10" with "hearts" gives heart_10. The
    // third has a suit without a word, the fourth an empty rank and the fifth a false last field;
    // none of them is heard.
    looked.selfCards = {{"c1", "A", "♠", "♠", "black", true},
                        {"c2", "10", "hearts", "♥", "red", true},
                        {"c3", "K", "★", "", "", true},
                        {"c4", "", "club", "♣", "", true},
                        {"c5", "Q", "spade", "♠", "", false}};
    looked.handStatus = "同花顺 A-K-Q";
    see(PortalGameKind::zhajinhua, looked);
    endAll();
    EXPECT_EQ(output->played, (std::vector<std::string>{"zhajinhua_card_spade_a", "zhajinhua_card_heart_10",
                                                        "zhajinhua_type_straight_flush"}));
    // Ten-and-a-half never says cards.
    see(PortalGameKind::tenhalf, seated(PortalGameKind::tenhalf));
    PortalGameSnapshot tenhalf = seated(PortalGameKind::tenhalf, false, true);
    // Same cards and same change to seen as before, with nothing left playing that could hold a
    // clip back in the queue.
    tenhalf.selfCards = looked.selfCards;
    see(PortalGameKind::tenhalf, tenhalf);
    EXPECT_EQ(output->played.size(), 3u);
}

TEST_F(GameAudio, ClipsPlayOneAfterAnotherAndAMissingOneIsSkipped) {
    // The first check follows without running the executor, so the skip and the start both happen
    // inside enqueue.
    audio.enqueue({"nowhere", "portal_zhajinhua_start", "portal_lucky_result"});
    EXPECT_EQ(output->played, (std::vector<std::string>{"portal_zhajinhua_start"}))
        << "the missing first plays the second at once";
    audio.soundName("Start", PortalGameKind::zhajinhua);  // queued behind, not over it
    EXPECT_EQ(output->played.size(), 1u);
    output->end(false);  // an error ends a clip like its end
    executor.runUntilIdle();
    EXPECT_EQ(output->played.back(), "portal_lucky_result");
    endAll();
    EXPECT_EQ(output->played,
              (std::vector<std::string>{"portal_zhajinhua_start", "portal_lucky_result", "portal_zhajinhua_start"}));
    EXPECT_FALSE(audio.isPlaying());
}

TEST_F(GameAudio, ActionWordsNameTheirClips) {
    struct Case {
        const char* action;
        PortalGameKind kind;
        std::optional<std::string> clip;
    };
    // clipName only forms a name and does not need the file: portal_horse_feed is returned though
    // SetUp writes no such clip. Case is ignored ("Start" gives start), and nullopt means the
    // action has no sound in that game.
    const Case cases[] = {{"Start", PortalGameKind::zhajinhua, "portal_zhajinhua_start"},
                          {"check", PortalGameKind::zhajinhua, std::nullopt},
                          {"fold_confirm", PortalGameKind::zhajinhua, "zhajinhua_action_fold_confirm"},
                          {"raise", PortalGameKind::showhand, std::nullopt},
                          {"stand", PortalGameKind::tenhalf, "portal_tenhalf_stand"},
                          {"spin", PortalGameKind::lucky, "portal_lucky_result"},
                          {"feed", PortalGameKind::horse, "portal_horse_feed"}};
    for (const auto& c : cases) EXPECT_EQ(GameAudioController::clipName(c.action, c.kind), c.clip) << c.action;
    EXPECT_EQ(GameAudioController::suitWord("SPADES"), "spade");
    EXPECT_EQ(GameAudioController::suitWord("★"), "");
    EXPECT_EQ(GameAudioController::handTypeSound("金花"), "zhajinhua_type_flush");
    EXPECT_EQ(GameAudioController::handTypeSound("什么都不是"), std::nullopt);
    // Without a game kind "Start" plays nothing, while "official_leave" still finds the horse
    // game's clip.
    audio.playAction("Start");
    audio.playAction("official_leave");
    endAll();
    EXPECT_EQ(output->played, (std::vector<std::string>{"portal_horse_official_leave"}));
}

TEST_F(GameAudio, TheShowhandTurnIsSpokenAndTheSwitchSilencesEverything) {
    see(PortalGameKind::showhand, seated(PortalGameKind::showhand));
    see(PortalGameKind::showhand, seated(PortalGameKind::showhand, true));
    EXPECT_EQ(output->spoken, (std::vector<std::string>{"speech_showhand_turn"}));
    EXPECT_TRUE(output->played.empty()) << "the phrase does not pass through the queue";

    // One clip plays and one waits, so the switch has both to deal with.
    audio.enqueue({"portal_turn_zhajinhua", "portal_turn_tenhalf"});
    ASSERT_TRUE(audio.isPlaying());
    audio.setEnabled(false);
    EXPECT_EQ(defaults.storedBool(GameAudioController::enabledKey), false);
    EXPECT_EQ(output->clipStops, 1);
    EXPECT_GE(output->speechStops, 1);
    EXPECT_TRUE(audio.queue().empty());
    // The recording stopClip leaves pending in place, which lets the test deliver the old callback
    // after the stop.
    output->end();  // the stopped clip's late end moves nothing
    executor.runUntilIdle();
    EXPECT_EQ(output->played.size(), 1u);
    audio.enqueue({"portal_turn_zhajinhua"});
    // Off and on the turn again, a change that would be spoken if the switch were on.
    see(PortalGameKind::showhand, seated(PortalGameKind::showhand, false));
    see(PortalGameKind::showhand, seated(PortalGameKind::showhand, true));
    EXPECT_EQ(output->played.size(), 1u);
    EXPECT_EQ(output->spoken.size(), 1u);
    // On again: nothing dropped meanwhile comes back.
    audio.setEnabled(true);
    // Gives any held-back work its chance to run before the count is checked.
    executor.runUntilIdle();
    EXPECT_EQ(output->played.size(), 1u);
}

}  // namespace game_audio_controller_tests
