/*
 * Turns seconds of active playback into coins on the picture and coin clicks into portal claims.
 * body() hangs three keyed tasks on an invisible carrier. The watch loop calls tick(), which
 * compares the watch time with the schedule and sets activeDrop; the new coin id starts the
 * countdown, and a paid claim sets feedback, whose own timer clears it. claim() marks the coin and
 * spawns runClaim(), which has to re-read the state after its wait because the coin or the watch
 * session may have changed meanwhile. The record of used-up days outlives session resets and stops
 * both drops and claims.
 */
#include "VarnuIOS/player/screen/EmbySilverDropOverlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/SecureRandom.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using platform::ui::Node;

namespace {

// A whole number from 0 to n inclusive, uniform, from the secure generator (rejection of the
// biased low range of 64-bit words).
std::int64_t silverDropUniform(std::uint64_t n) {
    // n must stay below the largest 64-bit value: there n + 1 wraps to 0 and the remainder below
    // divides by zero.
    const std::uint64_t range = n + 1;
    // Unsigned wrap makes this 2^64 mod range. Dropping that many low words leaves a count
    // divisible by range, so each remainder is equally likely.
    const std::uint64_t threshold = (0 - range) % range;
    for (;;) {
        std::array<std::uint8_t, 8> bytes{};
        platform::fillRandomBytes(bytes);
        std::uint64_t word = 0;
        for (auto b : bytes) word = (word << 8) | b;
        if (word >= threshold) return static_cast<std::int64_t>(word % range);
    }
}

// Falls back to the main executor when the caller runs on none, so callers get a usable reference
// either way.
platform::Executor& silverDropExecutor() {
    if (auto* current = platform::Executor::current()) return *current;
    return platform::mainExecutor();
}

// Splits the stored text at newlines and skips empty lines, so "a\n\nb" gives "a" and "b" and an
// empty record gives no entries.
std::vector<std::string> silverDropRecordEntries(const std::string& record) {
    std::vector<std::string> entries;
    for (std::size_t start = 0; start <= record.size();) {
        // Without the cap at size(), a last line with no newline would leave end at npos; end + 1
        // would then wrap to 0 and the loop would start over.
        auto end = std::min(record.find('\n', start), record.size());
        if (end > start) entries.push_back(record.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

}  // namespace

// The clock and the defaults are kept as plain pointers, not owned, so both must outlive the
// overlay and its running tasks. The id and schedule drawn here are replaced when the carrier's
// onAppear runs resetWatchSession().
EmbySilverDropOverlay::EmbySilverDropOverlay(std::string accountID, bool enabled, bool isPlaying,
                                             std::string playbackSessionID, std::string itemID, ClaimAction onClaim,
                                             FailureAction onFailure, platform::Clock& clock,
                                             platform::UserDefaults* defaults)
    : accountID(std::move(accountID)),
      enabled(enabled),
      isPlaying(isPlaying),
      playbackSessionID(std::move(playbackSessionID)),
      itemID(std::move(itemID)),
      onClaim(std::move(onClaim)),
      onFailure(std::move(onFailure)),
      watchSessionID(this, makeWatchSessionID()),
      schedule(this, makeDropSchedule()),
      exhaustedAccountDays(this, exhaustedAccountDaysKey, "", defaults),
      clock_(&clock),
      defaults_(defaults) {}

// A view of another type gives a null cast and counts as changed. The clock and the store are
// compared by address.
bool EmbySilverDropOverlay::sameInputs(const View& previous) const {
    auto* before = dynamic_cast<const EmbySilverDropOverlay*>(&previous);
    // The actions capture the host, which stays the same; the values decide.
    return before && before->accountID == accountID && before->enabled == enabled && before->isPlaying == isPlaying &&
           before->playbackSessionID == playbackSessionID && before->itemID == itemID && before->clock_ == clock_ &&
           before->defaults_ == defaults_;
}

// Works only while a shared_ptr owns the overlay; otherwise shared_from_this() throws. Handlers
// and coroutines hold the result, which keeps the overlay alive across their waits.
std::shared_ptr<EmbySilverDropOverlay> EmbySilverDropOverlay::self() {
    return std::static_pointer_cast<EmbySilverDropOverlay>(shared_from_this());
}

std::vector<std::int64_t> EmbySilverDropOverlay::makeDropSchedule() {
    std::vector<std::int64_t> times;
    std::int64_t candidate = 480'000 + silverDropUniform(420'000);
    for (int i = 0; i < 13; ++i) {
        const std::int64_t floor = times.empty() ? 480'000 : times.back() + 420'000;
        // The cap rises by the same 7 minutes as the floor, so cutting an entry to its cap can't
        // push it under its floor. With the longest draws, entry 7 is 8,460,000; entry 8 would be
        // 9,540,000 and is cut to 9,000,000. From there each entry sits on its cap, ending at
        // 10,680,000, which is under watchTimeLimitMilliseconds.
        const std::int64_t cap = 5'640'000 + i * 420'000;
        const std::int64_t entry = std::min(std::max(candidate, floor), cap);
        times.push_back(entry);
        // The next gap counts from the entry as capped, not from the raw draw, so an overshoot
        // isn't carried along.
        candidate = entry + 600'000 + silverDropUniform(480'000);
    }
    return times;
}

std::string EmbySilverDropOverlay::makeWatchSessionID() {
    std::string text = platform::UUID().uuidString();
    std::erase(text, '-');
    // The lambda takes unsigned char because std::toupper is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::pair<double, double> EmbySilverDropOverlay::restingPlace(int index) {
    const std::uint64_t s = static_cast<std::uint64_t>(index) * 7'919u + 31u;
    const std::uint64_t a = (s * 1'103'515'245u + 12'345u) % 10'000u;
    const std::uint64_t b = (s * 2'654'435'761u + 97u) % 10'000u;
    return {static_cast<double>(a) / 10'000.0 * 0.68 + 0.16, static_cast<double>(b) / 10'000.0 * 0.34 + 0.24};
}

std::string EmbySilverDropOverlay::accountDayKey(const std::string& accountID,
                                                 std::chrono::system_clock::time_point date) {
    // The community's calendar day: UTC+8 whatever the device's zone.
    const std::time_t shifted = std::chrono::system_clock::to_time_t(date) + 28'800;
    std::tm parts{};
    // Reading the shifted time as UTC yields the UTC+8 date: 17:30 UTC on 9 March becomes 01:30 on
    // the 10th and ends in "-3-10". Month and day carry no leading zero; stored entries are
    // matched as exact text, so another format would no longer match them.
    gmtime_r(&shifted, &parts);
    return accountID + "|" + std::to_string(parts.tm_year + 1900) + "-" + std::to_string(parts.tm_mon + 1) + "-" +
           std::to_string(parts.tm_mday);
}

std::string EmbySilverDropOverlay::recordingExhaustedDay(const std::string& record, const std::string& accountID,
                                                         const std::string& dayKey) {
    auto entries = silverDropRecordEntries(record);
    // The trailing bar keeps account "ab" from also removing the entries of "abc".
    const std::string prefix = accountID + "|";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    // Appending after the removal moves the account to the end, so the front holds the accounts
    // recorded longest ago, and those are trimmed first.
    entries.push_back(dayKey);
    if (entries.size() > exhaustedRecordLimit)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(exhaustedRecordLimit));
    std::string joined;
    for (const auto& entry : entries) {
        if (!joined.empty()) joined += '\n';
        joined += entry;
    }
    return joined;
}

// Names one watch session: body() resets the session when this key changes, and runClaim() uses it
// to recognise an answer from an earlier one.
std::string EmbySilverDropOverlay::contextKey() const { return accountID + "|" + playbackSessionID + "|" + itemID; }

// Adds the two switches, so a pause restarts the watch task without touching contextKey(); the
// watch time gathered so far is kept.
std::string EmbySilverDropOverlay::loopKey() const {
    return contextKey() + "|" + (enabled ? "true" : "false") + "|" + (isPlaying ? "true" : "false");
}

// Coin expiry is stored and compared on this uptime scale, while day keys use the clock's now().
// The two must not be mixed.
std::int64_t EmbySilverDropOverlay::uptimeMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->uptime()).count();
}

// fallCompleted is left alone because the next coin's id change sets it, and the used-up days stay
// because they belong to the account, not the session.
void EmbySilverDropOverlay::resetWatchSession() {
    watchSessionID = makeWatchSessionID();
    schedule = makeDropSchedule();
    activeWatchMilliseconds = 0;
    nextDropIndex = 0;
    activeDrop = std::nullopt;
    feedback = std::nullopt;
    remainingMilliseconds = coinLifetimeMilliseconds;
}

// Builds today's key on each call, so an entry stops matching by itself once midnight passes at
// UTC+8; no cleanup is needed.
bool EmbySilverDropOverlay::isTodayExhausted() const {
    const auto today = accountDayKey(accountID, clock_->now());
    const auto entries = silverDropRecordEntries(exhaustedAccountDays.get());
    return std::find(entries.begin(), entries.end(), today) != entries.end();
}

void EmbySilverDropOverlay::tick() {
    // On a used-up day the second isn't counted either, so the schedule stands still until the day
    // changes.
    if (isTodayExhausted()) {
        activeDrop = std::nullopt;
        return;
    }
    activeWatchMilliseconds = std::min(activeWatchMilliseconds.get() + 1'000, watchTimeLimitMilliseconds);
    // Watch time goes on counting under a visible coin, but a moment that falls due waits until
    // that coin is gone.
    if (activeDrop.get()) return;
    const int index = nextDropIndex.get();
    if (index >= static_cast<int>(schedule->size())) return;
    // Time moves in steps of 1,000, so a moment at 480,001 is met at 481,000.
    if (activeWatchMilliseconds.get() < schedule.get()[static_cast<std::size_t>(index)]) return;
    // Advancing at the drop, not at the claim, uses up the moment even if the coin expires
    // unclicked.
    nextDropIndex = index + 1;
    // Set before the coin appears, so its first drawing has a full ring rather than the last
    // coin's remainder.
    remainingMilliseconds = coinLifetimeMilliseconds;
    const auto [x, y] = restingPlace(index);
    activeDrop = ActiveEmbySilverDrop{
        platform::UUID().uuidString(), index, x, y, uptimeMilliseconds() + coinLifetimeMilliseconds, false};
}

void EmbySilverDropOverlay::claim(const ActiveEmbySilverDrop& coin) {
    const auto& shown = activeDrop.get();
    // The argument is the copy held by the drawn button, so a click from an outdated drawing is
    // dropped when its id no longer matches.
    if (!shown || shown->id != coin.id) return;
    if (coin.claiming || shown->claiming) return;
    // Asked again here because tick() runs only during playback, while a coin stays clickable
    // through a pause.
    if (isTodayExhausted()) {
        activeDrop = std::nullopt;
        if (onFailure) onFailure("今日已满额");
        return;
    }
    // The day of the click counts, even when midnight passes before the answer.
    std::string dayKey = accountDayKey(accountID, clock_->now());
    ActiveEmbySilverDrop marked = *shown;
    marked.claiming = true;
    // Marked before the task is spawned, so a second click finds claiming set and sends no second
    // request.
    activeDrop = marked;
    EmbySilverDropClaimRequest request{coin.id, watchSessionID.get(), coin.index, itemID};
    platform::spawn(executor_ ? *executor_ : silverDropExecutor(),
                    runClaim(self(), coin, std::move(request), std::move(dayKey), contextKey()));
}

// All arguments are taken by value because the coroutine outlives the call in claim() that starts
// it.
platform::Task<void> EmbySilverDropOverlay::runClaim(std::shared_ptr<EmbySilverDropOverlay> overlay,
                                                     ActiveEmbySilverDrop coin, EmbySilverDropClaimRequest request,
                                                     std::string dayKey, std::string contextAtTap) {
    std::optional<EmbySilverDropClaimResult> answer;
    std::string failure;
    try {
        // A missing action takes the same path as a failed one: the empty message is replaced by
        // the default text below.
        if (!overlay->onClaim) throw std::runtime_error("");
        EmbySilverDropClaimResult result = co_await overlay->onClaim(request);
        answer = result;
    } catch (const std::exception& error) {
        failure = error.what();
        if (failure.empty()) failure = "银元领取失败，请重试";
    }
    // Read only after the wait, as the coin may have expired, been replaced or been cleared by a
    // reset.
    const auto& shown = overlay->activeDrop.get();
    const bool current = shown && shown->id == coin.id;
    if (!answer) {
        // A failure always shows; the coin can be clicked again until it expires.
        if (current) {
            ActiveEmbySilverDrop again = *shown;
            again.claiming = false;
            overlay->activeDrop = again;
        }
        if (overlay->onFailure) overlay->onFailure(failure);
        co_return;
    }
    // overlay's own inputs are const, so its contextKey() would equal contextAtTap every time; the
    // shared string that body() rewrites shows a change.
    if (*overlay->latestContext.get() != contextAtTap) co_return;  // a newer watch session: dropped
    if (!answer->claimed && answer->amount == 0) {
        // Comes before the check for the current coin, so the refusal is recorded even if the coin
        // ran out while the answer was under way.
        overlay->exhaustedAccountDays = recordingExhaustedDay(overlay->exhaustedAccountDays.get(), overlay->accountID,
                                                              dayKey);
        overlay->activeDrop = std::nullopt;
        if (overlay->onFailure) overlay->onFailure("今日已满额");
        co_return;
    }
    if (!current) co_return;
    overlay->activeDrop = std::nullopt;
    // Any other answer, such as claimed with amount 0, removes the coin without a bubble.
    if (answer->claimed && answer->amount >= 1)
        overlay->feedback = EmbySilverDropFeedback{coin.id, answer->amount, coin.xFraction, coin.yFraction};
}

platform::Task<void> EmbySilverDropOverlay::watchTimeLoop(std::shared_ptr<EmbySilverDropOverlay> overlay) {
    // Ends at once when off or paused; the flags in loopKey() start a new task when they change. A
    // second cut short by a pause isn't counted.
    if (!overlay->enabled || !overlay->isPlaying) co_return;
    for (;;) {
        try {
            co_await platform::sleepFor(*overlay->clock_, std::chrono::seconds(1));
        } catch (const platform::CancellationError&) {
            co_return;
        }
        // Catches a cancellation that arrives as the sleep ends normally, so a replaced loop
        // doesn't add a second beside its successor.
        if (platform::isCancelled()) co_return;
        overlay->tick();
    }
}

platform::Task<void> EmbySilverDropOverlay::countdownLoop(std::shared_ptr<EmbySilverDropOverlay> overlay) {
    if (!overlay->activeDrop.get()) co_return;
    // Copied, because the state's value can change during the waits and the loop must notice when
    // another coin has taken over.
    const std::string id = overlay->activeDrop.get()->id;
    for (;;) {
        const auto& coin = overlay->activeDrop.get();
        if (!coin || coin->id != id) co_return;
        // Recomputed from the fixed expiry rather than lowered by 250 per round, so late wake-ups
        // don't add up. It runs on through pauses and pending claims.
        const std::int64_t remaining = coin->expiresAtUptimeMilliseconds - overlay->uptimeMilliseconds();
        overlay->remainingMilliseconds = std::max<std::int64_t>(remaining, 0);
        if (remaining <= 0) {
            overlay->activeDrop = std::nullopt;
            co_return;
        }
        try {
            co_await platform::sleepFor(*overlay->clock_, std::chrono::milliseconds(250));
        } catch (const platform::CancellationError&) {
            co_return;
        }
        if (platform::isCancelled()) co_return;
    }
}

platform::Task<void> EmbySilverDropOverlay::feedbackLoop(std::shared_ptr<EmbySilverDropOverlay> overlay) {
    if (!overlay->feedback.get()) co_return;
    try {
        co_await platform::sleepFor(*overlay->clock_, std::chrono::milliseconds(760));
    } catch (const platform::CancellationError&) {
        co_return;
    }
    // A cancelled timer leaves feedback alone, since clearing it could wipe the bubble that
    // replaced its own.
    if (platform::isCancelled()) co_return;
    overlay->feedback = std::nullopt;
}

Node SilverCoinGlyph::body() {
    using namespace platform::ui;
    const Color slate = Color::srgb(0.32, 0.42, 0.49);
    Node disc = Circle().fill(
        RadialGradient::colors({Color::white(), Color::srgb(0.72, 0.80, 0.85), slate}, UnitPoint::topLeading(), 1, 48));
    Node rim = Circle().stroke(slate, 2.5);
    // The outline runs from the trailing edge clockwise; turned back a quarter it starts at the top.
    Node ring = Circle();
    // std::clamp passes NaN through, so non-finite values become 0 first. With 45,000 of 60,000 ms
    // left the fraction is 0.75 and the arc runs from the top round to 9 o'clock.
    ring.trim(0, std::clamp(std::isfinite(remainingFraction) ? remainingFraction : 0.0, 0.0, 1.0))
        .stroke(Color::white().opacity(0.9), 2.5, LineCap::round)
        .rotationEffect(-90);
    Node letter = Text("银").font(Font::system(18, Font::Weight::black)).foregroundStyle(Color::srgb(0.16, 0.27, 0.34));
    Node coin = ZStack({disc, rim, ring, letter});
    coin.shadow(Color::black().opacity(0.45), 8);
    return coin;
}

Node EmbySilverDropOverlay::body() {
    using namespace platform::ui;
    auto me = self();
    // Kept for claim() and the fall, which may be triggered when this executor isn't the current
    // one.
    executor_ = &silverDropExecutor();
    const auto coin = activeDrop.get();
    const auto bubble = feedback.get();
    const double remaining = static_cast<double>(remainingMilliseconds.get());
    const bool fallen = fallCompleted.get();
    const std::string context = contextKey();
    *latestContext.get() = context;
    const std::string loop = loopKey();
    // The reactions and the three timers sit on a carrier of no size; with no coin and no bubble it
    // is all there is, so nothing lies over the player's controls.
    Node carrier = EmptyView();
    carrier.onAppear([me] { me->resetWatchSession(); });
    carrier.onChange(context, [me] { me->resetWatchSession(); });
    // A new coin starts above the top edge and falls to its place on the next turn.
    carrier.onChange(coin ? coin->id : std::string(), [me](const std::string& id) {
        if (id.empty()) return;
        // The two values must be set in separate turns: the first lets the coin be drawn above the
        // edge, and without it the slide would have no starting point.
        me->fallCompleted = false;
        me->executor_->enqueue(platform::Job([me] { me->fallCompleted = true; }));
    });
    carrier.task(loop, TaskPriority::userInitiated, [me] { return watchTimeLoop(me); });
    // Keyed by id alone, so marking the coin as claiming redraws it without restarting its
    // countdown.
    carrier.task(coin ? coin->id : std::string(), TaskPriority::userInitiated, [me] { return countdownLoop(me); });
    carrier.task(bubble ? bubble->id : std::string(), TaskPriority::userInitiated, [me] { return feedbackLoop(me); });
    carrier.allowsHitTesting(false).accessibilityIdentifier("player.silverDrops");
    // The coin and the bubble over the whole picture, only while one of them shows.
    if (!coin && !bubble) return Group({carrier});
    Node layer = GeometryReader([me, coin, bubble, remaining, fallen](const GeometryProxy& area) {
        std::vector<Node> parts;
        if (coin) {
            const double fraction = std::clamp(remaining / coinLifetimeMilliseconds, 0.0, 1.0);
            Node disc = view<SilverCoinGlyph>(fraction);
            // 52 plus 10 of padding on each side makes a 72-point box, also the touch area's size;
            // the 36 in the offsets below is half of it and centres the coin on its point.
            disc.frame(52, 52).padding(10).contentShape(Shape::circle());
            disc.accessibilityIdentifier("silverDrop.ring");
            Node button = Button(std::move(disc), [me, drawn = *coin] { me->claim(drawn); });
            button.buttonStyle("plain")
                .disabled(coin->claiming)
                .scaleEffect(coin->claiming ? 0.9 : 1.0)
                .opacity(remaining < 3'000 ? 0.55 + 0.45 * (remaining / coinLifetimeMilliseconds) : 1.0)
                .accessibilityLabel("领取银元")
                .accessibilityIdentifier("silverDrop.coin");
            // A new coin is first drawn just above the top edge, then slides straight down to its
            // place (ease-out, 1.35 s); leaving, it vanishes at once.
            const double y = fallen ? area.height * coin->yFraction : -44;
            // No animation applies before the fall, so the coin is put at its start at once
            // instead of sliding up to it.
            button.offset(area.width * coin->xFraction - 36, y - 36)
                .animation(fallen ? std::optional(Animation::timingCurve(0, 0, 0.58, 1, 1.35)) : std::nullopt);
            parts.push_back(std::move(button));
        }
        if (bubble) {
            Node text = Text("+" + groupedInteger(bubble->amount) + " 银元");
            text.font(Font::subheadline().weight(Font::Weight::bold))
                .lineLimit(1)
                .foregroundStyle(Color::white())
                .padding(EdgeInsets{8, 14, 8, 14})
                .background(Color::srgb(0, 0, 0, 0.82), Shape::capsule())
                // It comes growing and fading in along the claim's spring and goes fading while it
                // rises 20 points, along the 0.2 s ease-out that clears it.
                .transition(Transition::opacity(Animation::spring(0.28, 0.76))
                                .scaledIn(0)
                                .leaving(Animation::easeOut(0.2), 0, -20))
                .accessibilityIdentifier("silverDrop.amount");
            // Centred on its point: the middle of a box much wider than any amount, which takes no
            // touches (the player's controls lie below it).
            constexpr double placeWidth = 480, placeHeight = 80;
            Node place = ZStack({text});
            place.frame(placeWidth, placeHeight).allowsHitTesting(false);
            // The bubble sits 12% of the height above the coin's point, and no higher than 12%
            // from the top: 0.535 gives 0.415, and 0.24 gives 0.12.
            const double y = area.height * std::max(bubble->yFraction - 0.12, 0.12);
            place.offset(area.width * bubble->xFraction - placeWidth / 2, y - placeHeight / 2);
            parts.push_back(std::move(place));
        }
        // Top-leading alignment makes the offsets above count from the picture's top-left corner.
        Node stack = ZStack(Alignment::topLeading(), std::move(parts));
        stack.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
        return stack;
    });
    layer.accessibilityIdentifier("player.silverDrops.coins");
    // The carrier is part of both results, so the reactions and timers stay in place whether or
    // not the layer shows.
    return Group({carrier, layer});
}

}  // namespace varnu
