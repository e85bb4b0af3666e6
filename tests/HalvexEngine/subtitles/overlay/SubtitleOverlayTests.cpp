// A subtitle session shown over the player's media surface in real Chromium: text cues styled and
// placed by the page's own text layer at the surface's media time, bitmap cues as pictures at
// their place, the secondary layer at the top, and cues moved from the source axis to the
// surface's axis.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HalvexEngine/model/PlaybackClock.h"
#include "HalvexEngine/subtitles/overlay/SubtitleOverlayFeed.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Media/CGImage.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"

namespace halvex {
namespace subtitle_overlay_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::HeadlessChromium;

// A page with a title and one media surface of 320 x 240. The name "player" ties the parts
// together: the channel, the overlay and the page selectors in the tests all use it.
class PlayerScreen : public platform::ui::View {
public:
    platform::ui::Node body() override {
        platform::ui::Node area = platform::ui::VStack({});
        area.frame(320, 240).mediaSurface("player").id("player");
        return platform::ui::VStack({platform::ui::Text("player"), area});
    }
};

// Times are seconds on the source axis, 10 s ahead of what surfaceAt takes.
SubtitleCue textCue(long id, double start, double end, std::string text) {
    return SubtitleCue{id, start, end, SubtitleCue::Body::text(std::move(text)), std::nullopt};
}

// Connects a session to a page in a real browser: the test publishes cues on the session, the feed
// passes them to the overlay, and the page draws those that cover the surface's media time. Test
// bodies run on the main executor's side, while the steps given to browse run on the browser's
// thread.
class SubtitleOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        window = std::make_unique<platform::ui::Window>(platform::ui::ViewNode(std::make_shared<PlayerScreen>(),
                                                                               "PlayerScreen"),
                                                        &platform::mainExecutor());
        host = std::make_unique<platform::ui::WindowHost>(*window, platform::ui::WindowHost::Options{.title = "subs"});
        host->start();
        // The surface's channel exists before the page opens, as the player's sink makes it before
        // the surface is drawn: a page that asks for a channel the host does not have gets none.
        host->mediaChannel("player");
        // The overlay is bound to the surface by name, so it must use the name the channel was
        // made with.
        overlay = platform::WindowSubtitleOverlay::make(*host, "player");
        clock->setSourceTime(12.0);  // the source axis runs 10 s ahead of the surface's
        clock->setCurrentTime(2.0);
        // The feed takes the axis shift from the clock: 12 - 2 = 10, so a cue at source 11 to 13
        // shows at surface time 1 to 3.
        feed = SubtitleOverlayFeed::make(*session, overlay, *clock);
        platform::mainExecutor().runUntilIdle();
    }
    // The feed goes before the overlay it writes to, and both go before the session and host stop.
    // The main executor is shared by the whole process, so it is drained last; work left in it
    // would otherwise run during a later test, after this fixture is gone.
    void TearDown() override {
        feed.reset();
        overlay.reset();
        session->stop();
        host->stop();
        platform::mainExecutor().runUntilIdle();
    }
    // The surface's media clock stands at `seconds` (a paused timeline on its channel).
    void surfaceAt(double seconds) {
        // Waiting for the page to attach comes first, because the timeline is meant for a page
        // that is already listening on the channel.
        auto channel = host->mediaChannel("player");
        // Called from the browser's thread: the page attaches the surface's channel after it loads.
        if (!varnu::testing::eventually([&] { return channel->isAttached(); }, 10s)) {
            // An exception ends the steps at once. An ASSERT would merely return from this helper
            // and let the caller go on.
            throw std::runtime_error("the page never attached the surface");
        }
        // A rate of 0 keeps the time fixed, so the page shows the same cues however long a
        // condition takes to come true.
        host->mediaChannel("player")->send(
            platform::ui::WindowMediaChannel::Kind::control,
            nlohmann::json{{"type", "timeline"}, {"m0", seconds}, {"s0", 0}, {"rate", 0}}.dump());
    }
    // Runs the steps against the page and reports their failure on the test's own thread; an empty
    // string means success. Steps that change the session must enqueue the change on the main
    // executor.
    void browse(const std::function<void(HeadlessChromium&)>& steps) {
        const std::string failure = varnu::testing::browse(platform::mainExecutor(), host->url(), steps, 480, 600,
                                                           std::chrono::seconds(120));
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // Waits up to 15 s for a page condition, since drawing follows a change with some delay. On a
    // time-out the message carries the page's own subtitle state, which tells a cue that did not
    // arrive from one drawn wrongly.
    static void expect(HeadlessChromium& browser, const std::string& condition) {
        if (!browser.waitFor(condition, 15s)) {
            throw std::runtime_error(
                "never true: " + condition + "; showing: " +
                browser.evaluate("JSON.stringify((window.varnuMedia.surfaces.player||{}).subtitles)").dump());
        }
    }

    // The session is made from this host in its initializer, so the host must be declared first;
    // members are also destroyed in reverse order, which lets it outlive the session.
    testing::FakeSubtitleSessionHost sessionHost;
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(sessionHost);
    std::unique_ptr<PlaybackClock> clock = PlaybackClock::makeForEngine();
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::WindowHost> host;
    std::shared_ptr<platform::WindowSubtitleOverlay> overlay;
    std::unique_ptr<SubtitleOverlayFeed> feed;
};

TEST_F(SubtitleOverlayTest, CuesShowOverTheSurfaceAtItsMediaTime) {
    SubtitleTextRun italic;
    italic.text = "Italic";
    italic.isItalic = true;
    SubtitleTextRun blue;
    blue.text = " and blue";
    blue.color = SubtitleColor{0, 0, 255};
    blue.isBold = true;
    // The cues take turns on the source axis: 11 to 13, 14 to 16 and, added below, 17 to 19. Each
    // surface time chosen in the steps, plus 10, falls inside one of them or after the last.
    session->subtitleCues = std::vector<SubtitleCue>{textCue(1, 11, 13, "First line"),
                                                     SubtitleCue{2, 14, 16, SubtitleCue::Body::richText({italic, blue}),
                                                                 SubtitleTextPlacement{8, std::nullopt}}};
    session->secondarySubtitleCues = std::vector<SubtitleCue>{textCue(3, 11.5, 13, "Zweite")};
    // A 40 x 20 white picture at the lower left quarter.
    std::vector<std::uint8_t> pixels(40 * 20 * 4, 255);
    // The row length is 40 pixels * 4 bytes = 160. Position and size are fractions of the video:
    // on a 320 x 240 surface the picture belongs at left 32, top 180, with a width of 80.
    SubtitleImage image{platform::CGImage::make(40, 20, 160, pixels), {{0.1, 0.75}, {0.25, 0.1}}, {320, 240}, false};
    // Appends to the published list in place, so the two text cues stay.
    session->subtitleCues.modify([&](auto& cues) {
        cues.push_back(SubtitleCue{4, 17, 19, SubtitleCue::Body::image(image), std::nullopt});
    });
    // Lets the feed handle the cues before the page opens, so the page's first state already has
    // them.
    platform::mainExecutor().runUntilIdle();
    browse([&](HeadlessChromium& browser) {
        surfaceAt(2.0);  // source 12
        // Waits for the element before its text is read, because reading textContent of a missing
        // element raises an error in the page.
        expect(browser, "!!document.querySelector('.subtitle-primary')");
        expect(browser, "document.querySelector('.subtitle-primary').textContent === 'First line'");
        expect(browser, "document.querySelector('.subtitle-secondary').textContent === 'Zweite'");
        // The primary sits low on the surface, the secondary high.
        const double primaryTop = browser.evaluateNumber(
            "document.querySelector('.subtitle-primary').getBoundingClientRect().top - "
            "document.querySelector('[data-surface=player]').getBoundingClientRect().top");
        const double secondaryTop = browser.evaluateNumber(
            "document.querySelector('.subtitle-secondary').getBoundingClientRect().top - "
            "document.querySelector('[data-surface=player]').getBoundingClientRect().top");
        const double height = browser.evaluateNumber(
            "document.querySelector('[data-surface=player]').getBoundingClientRect().height");
        const double width = browser.evaluateNumber(
            "document.querySelector('[data-surface=player]').getBoundingClientRect().width");
        // The limits are loose so that fonts and margins do not matter: on a height of 240 the
        // primary must start below 132 and the secondary above 72.
        if (!(primaryTop > 0.55 * height && secondaryTop < 0.3 * height)) {
            throw std::runtime_error("layers misplaced: " + std::to_string(primaryTop) + " " +
                                     std::to_string(secondaryTop) + " of " + std::to_string(height));
        }
        // Styled runs at the top (keypad 8).
        surfaceAt(5.0);
        // Surface time 5 is source 15. The first half of the condition guards the second while the
        // old cue is gone and the new one not yet drawn.
        expect(browser,
               "document.querySelector('.subtitle-primary') && "
               "document.querySelector('.subtitle-primary').textContent === 'Italic and blue'");
        expect(browser, "getComputedStyle(document.querySelector('.subtitle-primary span')).fontStyle === 'italic'");
        // The blue run is the second of two, hence the last span; the computed colour shows that
        // the run's own style reached the page.
        expect(browser,
               "getComputedStyle(document.querySelector('.subtitle-primary span:last-child')).color === "
               "'rgb(0, 0, 255)'");
        // The same limit as for the secondary layer: the placement moves a primary cue from the
        // bottom to the top.
        expect(browser,
               "document.querySelector('.subtitle-primary').getBoundingClientRect().top - "
               "document.querySelector('[data-surface=player]').getBoundingClientRect().top < " +
                   std::to_string(0.3 * height));
        // The picture at its place.
        surfaceAt(8.0);
        expect(browser, "!!document.querySelector('.subtitle-picture')");
        // The numbers come from one evaluation, so they describe the same layout.
        const auto box = browser.evaluate(
            "(function(){const s=document.querySelector('[data-surface=player]').getBoundingClientRect();"
            "const p=document.querySelector('.subtitle-picture').getBoundingClientRect();"
            "return [p.left-s.left,p.top-s.top,p.width,p.height];})()");
        // Two pixels of slack allow for rounding when fractions become pixels.
        if (std::abs(box[0].get<double>() - 0.1 * width) > 2 || std::abs(box[1].get<double>() - 0.75 * height) > 2 ||
            std::abs(box[2].get<double>() - 0.25 * width) > 2) {
            throw std::runtime_error("picture misplaced: " + box.dump());
        }
        // Between cues nothing shows.
        surfaceAt(9.5);
        // Surface time 9.5 is source 19.5, half a second after the last cue ends. Text and
        // pictures have different classes, so both are looked for.
        expect(browser, "!document.querySelector('.subtitle-cue') && !document.querySelector('.subtitle-picture')");
    });
}

TEST_F(SubtitleOverlayTest, ANewSelectionReplacesWhatShows) {
    // The old and the new cue both cover source 12 and the surface stays paused there, so a change
    // on the page can come just from the changed list and not from time passing.
    session->subtitleCues = std::vector<SubtitleCue>{textCue(1, 11, 14, "Old track")};
    platform::mainExecutor().runUntilIdle();
    browse([&](HeadlessChromium& browser) {
        surfaceAt(2.0);
        expect(browser,
               "!!document.querySelector('.subtitle-primary') && "
               "document.querySelector('.subtitle-primary').textContent === 'Old track'");
        // These steps run on the browser's thread, so the list is replaced on the main executor,
        // where the feed works.
        platform::mainExecutor().enqueue(
            [&] { session->subtitleCues = std::vector<SubtitleCue>{textCue(7, 11.5, 14, "New track")}; });
        expect(browser,
               "document.querySelector('.subtitle-primary') && "
               "document.querySelector('.subtitle-primary').textContent === 'New track'");
        // An empty list must take down a cue that is on screen, although its end at source 14 has
        // not been reached.
        platform::mainExecutor().enqueue([&] { session->subtitleCues = std::vector<SubtitleCue>{}; });
        expect(browser, "!document.querySelector('.subtitle-cue')");
    });
}

}  // namespace
}  // namespace subtitle_overlay_tests
}  // namespace halvex
