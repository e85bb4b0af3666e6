// A member who keeps the window open (LongUse.h): each use repeated round after round in Chromium
// with real input gives back what it took. After the rounds the process's descriptors, threads and
// listening sockets (the engine's HLS servers), the window's connections, the main executor's
// unfinished tasks and the clock's waiting timers come back to where they stood after the first
// round, once the app was at rest (the caches and pools a first use starts stay; nothing more
// may), and the page holds no
// more DOM nodes or event listeners than then: a closed player, sheet, alert or game screen is
// given back whole (the page's index of its keyed elements once kept each one's removed tree).
#include <cstdlib>
#include <functional>

#include "tests/VarnuIOS/shell/e2e/LongUse.h"
#include "tests/support/core/Eventually.h"

namespace long_use_end_to_end_tests {

using namespace varnu::testing;

class LongUseEndToEnd : public LongUse {
protected:
    void SetUp() override {
        LongUse::SetUp();
        // The rounds are a thousand presses: each click's move and press go to the browser together.
        clicksSentTogether = true;
    }
    // The four uses are walked at a phone's size, each on a fresh page of its test's window: one
    // browser for the suite, not one for each.
    static void TearDownTestSuite() { phone.reset(); }
    static inline KeptBrowser phone;

    // Walks `round` once to start what a first use keeps, then `rounds` times more, printing the
    // figures after every fifth and the last (a trend reads as well from those; reading them takes
    // a garbage collection in the page, a twentieth of a round's time); then waits for the
    // process's to come back to where they stood after the first. The rounds' number may be raised
    // with VARNU_LONG_USE_ROUNDS.
    void repeat(const std::string& what, int rounds, const std::function<void(HeadlessChromium&, int)>& round) {
        if (const char* asked = std::getenv("VARNU_LONG_USE_ROUNDS"); asked && std::atoi(asked) > 0)
            rounds = std::atoi(asked);
        startApp();
        std::string left, page;
        const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
            signInToEmby(browser);
            round(browser, 0);
            // (At rest: a round ends as its last screen shows, while the reads that screen and the
            // app's loops started may still run; a level read then counts them as tasks and lacks
            // the loops' sleeps, and the app, back at rest, stands above it for good.)
            const LongUseFigures level = figuresAtRest(browser);
            const auto threads = threadNames();
            std::printf("[%s] after the first round: %s\n", what.c_str(), level.line().c_str());
            LongUseFigures last;
            for (int turn = 1; turn <= rounds; ++turn) {
                round(browser, turn);
                if (turn % 5 != 0 && turn != rounds) continue;
                last = figures(browser);
                std::printf("[%s] round %d: %s\n", what.c_str(), turn, last.line().c_str());
            }
            std::fflush(stdout);
            // A round ends on the screen the first one ended on: the page comes back to what it held
            // then (a screen just closed may stay a moment, while what it started ends).
            const auto pageBack = [&] {
                last = figures(browser);
                return last.nodes <= level.nodes + 50 && last.listeners <= level.listeners + 5;
            };
            if (!eventually(pageBack, std::chrono::seconds(20)))
                page = what + ": the page holds " + last.line() + "\nafter the first round: " + level.line() + "\n" +
                       last.identifiedBeyond(level);
            if (!eventually([&] { return beyond(level, threads).empty(); }, std::chrono::seconds(40)))
                left = what + ": after " + std::to_string(rounds) + " rounds " + beyond(level, threads) + "\n" +
                       processFigures().line() + "\nafter the first round: " + level.line();
        });
        ASSERT_TRUE(failure.empty()) << what << ": " << failure;
        EXPECT_TRUE(page.empty()) << page;
        EXPECT_TRUE(left.empty()) << left;
    }
};

TEST_F(LongUseEndToEnd, AFilmPlayedAndClosedAgainAndAgainLeavesNoSessionServerThreadOrDescriptor) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    repeat("film", 20, [&](HeadlessChromium& browser, int) { filmRound(browser); });
    // The count sees the engine's server: more sockets listened while the film played.
    EXPECT_GT(listeningWhilePlaying, processFigures().listening);
}

TEST_F(LongUseEndToEnd, TheChatRoomEnteredAndLeftAgainAndAgainLeavesNothingRunning) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    repeat("chat", 20, [](HeadlessChromium& browser, int turn) { chatRound(browser, turn); });
}

TEST_F(LongUseEndToEnd, TheTabsPagesSheetsAndMiniAppWalkedAgainAndAgainLeaveNothingRunning) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    repeat("tabs", 20, [](HeadlessChromium& browser, int) { tabsRound(browser); });
}

TEST_F(LongUseEndToEnd, EachGameEnteredAndLeftAgainAndAgainLeavesNothingRunning) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    repeat("games", 20, [](HeadlessChromium& browser, int) { gamesRound(browser); });
}

}  // namespace long_use_end_to_end_tests
