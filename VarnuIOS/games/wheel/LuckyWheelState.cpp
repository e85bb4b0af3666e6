/*
 * Drives one sheet's wheel from the model's busy flag and last result. While the flag is set, a
 * loop advances the rotation tick by tick; once it clears, the drive looks up the drawn prize and
 * sets the final rotation a single time. Two request keys, one for the settle in progress and one
 * for the last finished, keep a result from being settled again when the drive restarts. The count
 * field runs beside this: its text is parsed anew wherever a count is needed, and is stored under
 * a key built from the current portal and account.
 */
#include "VarnuIOS/games/wheel/LuckyWheelState.h"

#include <chrono>
#include <cmath>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/wheel/LuckyWheelRules.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

namespace {

// The pause between rotation steps; the distance moved comes from the measured time, so a late
// wake-up does not slow the wheel down until the longest tick is reached.
constexpr auto freeSpinTick = std::chrono::milliseconds(16);

}  // namespace

LuckyWheelState::LuckyWheelState(bool prefersFree, platform::UserDefaults* defaults)
    : prefersFreeSpins(prefersFree), defaults_(defaults) {}

platform::UserDefaults& LuckyWheelState::store() const {
    return defaults_ ? *defaults_ : platform::UserDefaults::standard();
}

// Built anew on each call, so comparing two results tells whether the portal or the account
// changed in between.
std::optional<std::string> LuckyWheelState::spinCountKey() const {
    auto model = app();
    if (!model || !model->profile.get()) return std::nullopt;
    return luckySpinCountKey(model->client()->baseURL().absoluteString(), model->profile.get()->account.id);
}

std::int64_t LuckyWheelState::requestedCount() const { return luckyRequestedCount(countText.get()); }

void LuckyWheelState::updateCountText(std::string text) {
    // Set before the early return, so typing counts as an edit even when no state is loaded yet
    // and refreshOnAppear leaves the text alone.
    countEdited = true;
    countText = std::move(text);
    auto model = app();
    const auto key = spinCountKey();
    if (!model || !key || !model->lucky.get()) return;
    const std::int64_t count = requestedCount();
    // Text out of range stays in the field but is not stored, so the last valid count remains
    // remembered.
    if (count >= 1 && count <= model->lucky.get()->maxSpins) store().setInteger(*key, count);
}

std::string LuckyWheelState::estimateText() const {
    auto model = app();
    if (!model) return luckyEstimateText(std::nullopt, requestedCount(), "en_US");
    return luckyEstimateText(model->lucky.get(), requestedCount(), model->locale());
}

bool LuckyWheelState::canSpin() const {
    auto model = app();
    if (!model || model->luckyBusy.get() || !model->lucky.get()) return false;
    const std::int64_t count = requestedCount();
    // Unparsable text reads as 0 and fails the lower bound. A maximum of 0 lets no count through,
    // even though luckyFirstCount still offers 1.
    return count >= 1 && count <= model->lucky.get()->maxSpins;
}

Task<void> LuckyWheelState::refreshOnAppear() {
    // Holds the state for the whole coroutine, since the sheet may let go of it during the await.
    auto self = shared_from_this();
    auto model = app();
    if (!model) co_return;
    // Taken before the await: a different key afterwards means the loaded state belongs to another
    // member or portal, and the count must not be filled in from it.
    const auto noted = spinCountKey();
    co_await model->refreshLucky();
    if (platform::isCancelled() || spinCountKey() != noted || countEdited.get() || !model->lucky.get()) co_return;
    const std::int64_t remembered = noted ? store().integerForKey(*noted) : 0;
    // Assigned directly and not through updateCountText, so an offered count is neither marked as
    // edited nor written to the store.
    countText = std::to_string(luckyFirstCount(*model->lucky.get(), prefersFreeSpins, remembered));
}

void LuckyWheelState::startSpin() {
    auto model = app();
    if (!model) return;
    // The task holds the sheet and the model weakly until it runs; from then on the model is kept
    // alive for the length of the spin.
    std::weak_ptr<LuckyWheelState> weak = weak_from_this();
    std::weak_ptr<AppModel> app = model;
    platform::spawn(model->executor(), [weak, app]() -> Task<void> {
        auto sheet = weak.lock();
        auto target = app.lock();
        if (!sheet || !target) co_return;
        const std::int64_t count = sheet->requestedCount();
        sheet.reset();  // the spin runs to its end even when the sheet closes
        co_await target->spinLucky(count);
    });
}

std::string LuckyWheelState::lastResultRequestKey() const {
    auto model = app();
    if (!model || !model->lucky.get() || !model->lucky.get()->lastResult) return {};
    return model->lucky.get()->lastResult->requestKey;
}

std::string LuckyWheelState::prizeKeySignature() const {
    auto model = app();
    if (!model || !model->lucky.get()) return {};
    std::string signature;
    bool first = true;
    for (const auto& prize : model->lucky.get()->prizes) {
        // The separator keeps the keys "ab", "c" apart from "a", "bc". A flag and not an emptiness
        // test decides on it, so an empty first key is still followed by one.
        if (!first) signature.push_back('\0');
        first = false;
        signature += prize.key;
    }
    return signature;
}

std::string LuckyWheelState::wheelTaskID() const {
    auto model = app();
    const bool busy = model && model->luckyBusy.get();
    return std::string(busy ? "true" : "false") + "|" + lastResultRequestKey() + "|" + prizeKeySignature();
}

Task<void> LuckyWheelState::driveWheel() {
    auto self = shared_from_this();
    auto model = app();
    if (!model) co_return;
    if (model->luckyBusy.get()) {
        co_await spinWhileBusy();
    } else {
        settleWheel();
    }
}

Task<void> LuckyWheelState::spinWhileBusy() {
    auto self = shared_from_this();
    auto model = app();
    if (!model) co_return;
    platform::Clock& clock = model->clock();
    auto lastTick = clock.uptime();
    while (!platform::isCancelled() && model->luckyBusy.get()) {
        const auto now = clock.uptime();
        const double elapsed = std::chrono::duration<double>(now - lastTick).count();
        lastTick = now;
        // A usual 16 ms tick turns the wheel 8.64 degrees. The cap limits one step to 27 degrees,
        // so a stall of two seconds does not make it jump three turns.
        if (elapsed > 0)
            wheelRotation = wheelRotation.get() + std::min(elapsed, luckyFreeSpinLongestTick) * luckyFreeSpinSpeed;
        try {
            co_await platform::sleepFor(clock, freeSpinTick);
        } catch (...) {
            co_return;  // a cancelled sleep ends the free spin
        }
    }
}

void LuckyWheelState::settleWheel() {
    auto model = app();
    if (!model || !model->lucky.get() || model->lucky.get()->prizes.empty()) return;
    const auto& snapshot = *model->lucky.get();
    const std::string key = lastResultRequestKey();
    // The task ID also changes with the busy flag and the prize list, so this can run again for a
    // result already settled or still settling; such a result is left as it is.
    if (key.empty() || key == animatedRequestKey.get() || key == activeAnimationRequestKey.get()) return;
    if (!snapshot.lastResult) return;
    const auto stop = snapshot.lastResult->landingStop();
    if (!stop) return;
    // The size stands for "not found". The position is looked up by key in the prizes now on the
    // wheel, and the first match wins. When there is none the wheel stays put and no key is
    // recorded, so a later call can still settle this result.
    std::size_t index = snapshot.prizes.size();
    for (std::size_t i = 0; i < snapshot.prizes.size(); ++i) {
        if (snapshot.prizes[i].key == stop->key) {
            index = i;
            break;
        }
    }
    if (index == snapshot.prizes.size()) return;
    const double finalRotation = luckySettleRotation(wheelRotation.get(), index, snapshot.prizes.size());
    // Set before the rotation, so settling() is already true when the rotation changes.
    activeAnimationRequestKey = key;
    wheelRotation = finalRotation;  // drawn under the settle's curve (LuckyGameSheet)
    // The animation is logically complete when its time has passed on the model's clock.
    std::weak_ptr<LuckyWheelState> weak = weak_from_this();
    platform::Clock* clock = &model->clock();
    // Fixed before the task is spawned, so a late start of the task does not lengthen the settle.
    const auto deadline = clock->continuous() + std::chrono::duration_cast<platform::Clock::Duration>(
                                                    std::chrono::duration<double>(luckySettleSeconds));
    platform::spawn(model->executor(), [weak, clock, key, deadline]() -> Task<void> {
        try {
            co_await platform::sleepUntil(*clock, deadline);
        } catch (...) {
            co_return;
        }
        if (auto sheet = weak.lock()) sheet->finishWheelAnimation(key);
    });
}

void LuckyWheelState::finishWheelAnimation(const std::string& requestKey) {
    // If a newer result has come in meanwhile, the finish of the older one changes nothing and
    // cannot clear the newer settle's active key.
    if (lastResultRequestKey() != requestKey) return;
    activeAnimationRequestKey = std::string();
    animatedRequestKey = requestKey;
}

}  // namespace varnu
