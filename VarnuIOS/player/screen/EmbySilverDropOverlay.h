#pragma once
// EmbySilverDropOverlay: silver coins ("银元") that drop onto the picture during active watching.
// Each watch session (one member, one stream, one item) draws 13 moments of active watch time at
// random; when one is reached a coin rests on the picture for 60 s of uptime, and a click on it
// claims it through the host's claim action. The portal decides whether a coin pays; a refusal as
// used up for the day is remembered per account (the day at UTC+8) and no coin shows to that
// account for the rest of that day.
//
// The player screen is the one host: it lays the overlay over the whole picture (z-order 500) while
// it has a stream, and hands it new inputs whenever they change. Main executor only; the three
// timers (watch time 1 s, countdown 250 ms, amount bubble 760 ms) run on the host's clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimRequest.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"

namespace platform {
class Clock;
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

// SilverCoinGlyph: the coin the overlay draws, in the frame it is given (the overlay gives 52 by 52):
// a silver disc lit from its top-leading corner, its rim, the countdown ring over the share of the
// coin's lifetime still left (`remainingFraction`, 0 to 1: from 12 o'clock clockwise, shrinking
// back toward the top) and the letter "银", with one shadow over all. The overlay's own.
class SilverCoinGlyph : public platform::ui::View {
public:
    explicit SilverCoinGlyph(double remainingFraction) : remainingFraction(remainingFraction) {}
    platform::ui::Node body() override;
    const double remainingFraction;
};

class EmbySilverDropOverlay : public platform::ui::View {
public:
    using ClaimAction = std::function<platform::Task<EmbySilverDropClaimResult>(EmbySilverDropClaimRequest)>;
    using FailureAction = std::function<void(const std::string&)>;

    static constexpr std::int64_t coinLifetimeMilliseconds = 60'000;
    static constexpr std::int64_t watchTimeLimitMilliseconds = 10'800'000;
    static constexpr std::size_t exhaustedRecordLimit = 100;
    static constexpr const char* exhaustedAccountDaysKey = "embySilverDrop.exhaustedAccountDays";

    // The coin on screen.
    struct ActiveEmbySilverDrop {
        std::string id;  // a fresh UUID (36 characters)
        int index = 0;   // its place in the schedule, 0 to 12
        double xFraction = 0;
        double yFraction = 0;
        std::int64_t expiresAtUptimeMilliseconds = 0;
        bool claiming = false;
        bool operator==(const ActiveEmbySilverDrop&) const = default;
    };
    // The paid-out amount shown next to where the coin was.
    struct EmbySilverDropFeedback {
        std::string id;  // the claimed coin's id
        std::int64_t amount = 0;
        double xFraction = 0;
        double yFraction = 0;
        bool operator==(const EmbySilverDropFeedback&) const = default;
    };

    // `clock`: the waits and the coin's expiry; `defaults`: the store of the used-up days (the
    // standard store when none is given).
    EmbySilverDropOverlay(std::string accountID, bool enabled, bool isPlaying, std::string playbackSessionID,
                          std::string itemID, ClaimAction onClaim, FailureAction onFailure, platform::Clock& clock,
                          platform::UserDefaults* defaults = nullptr);

    platform::ui::Node body() override;
    bool sameInputs(const View& previous) const override;

    // ---- Inputs ----
    const std::string accountID;
    const bool enabled;
    const bool isPlaying;
    const std::string playbackSessionID;
    const std::string itemID;
    const ClaimAction onClaim;
    const FailureAction onFailure;

    // ---- State of the watch session ----
    platform::ui::State<std::string> watchSessionID;
    platform::ui::State<std::vector<std::int64_t>> schedule;
    platform::ui::State<std::int64_t> activeWatchMilliseconds{this, 0};
    platform::ui::State<int> nextDropIndex{this, 0};
    platform::ui::State<std::optional<ActiveEmbySilverDrop>> activeDrop{this, std::nullopt};
    platform::ui::State<std::int64_t> remainingMilliseconds{this, coinLifetimeMilliseconds};
    platform::ui::State<std::optional<EmbySilverDropFeedback>> feedback{this, std::nullopt};
    platform::ui::State<bool> fallCompleted{this, false};
    platform::ui::AppStorage<std::string> exhaustedAccountDays;
    // The context key of the inputs the overlay has now (a claim's answer is compared with it).
    platform::ui::State<std::shared_ptr<std::string>> latestContext{this, std::make_shared<std::string>()};

    // 13 strictly increasing moments of active watch time (ms): the first 8 to 15 minutes in, then
    // 10 to 18 minutes apart, never closer than 7 minutes, the last by 2 h 58 min.
    static std::vector<std::int64_t> makeDropSchedule();
    // A fresh watch session id: 32 upper-case hexadecimal characters.
    static std::string makeWatchSessionID();
    // Where coin `index` rests, as fractions of the overlay's width and height.
    static std::pair<double, double> restingPlace(int index);
    // "<account>|<year>-<month>-<day>" of the instant's Gregorian date at UTC+8.
    static std::string accountDayKey(const std::string& accountID, std::chrono::system_clock::time_point date);
    // `record` with the account's entry replaced by `dayKey`, at most 100 entries, the oldest dropped.
    static std::string recordingExhaustedDay(const std::string& record, const std::string& accountID,
                                             const std::string& dayKey);

    std::string contextKey() const;
    std::string loopKey() const;
    void resetWatchSession();
    bool isTodayExhausted() const;
    // One second of active watching: counts it and drops the next coin when it is due.
    void tick();
    // A click on the coin as drawn.
    void claim(const ActiveEmbySilverDrop& coin);

private:
    std::int64_t uptimeMilliseconds() const;
    std::shared_ptr<EmbySilverDropOverlay> self();
    static platform::Task<void> watchTimeLoop(std::shared_ptr<EmbySilverDropOverlay> overlay);
    static platform::Task<void> countdownLoop(std::shared_ptr<EmbySilverDropOverlay> overlay);
    static platform::Task<void> feedbackLoop(std::shared_ptr<EmbySilverDropOverlay> overlay);
    static platform::Task<void> runClaim(std::shared_ptr<EmbySilverDropOverlay> overlay, ActiveEmbySilverDrop coin,
                                         EmbySilverDropClaimRequest request, std::string dayKey,
                                         std::string contextAtTap);

    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
    // The window's executor, as the last body ran on it: claims and the fall run there.
    platform::Executor* executor_ = nullptr;
};

}  // namespace varnu
