/*
 * Keeps the ledger of one session in memory and writes the whole map back to the settings after
 * each recorded change. restore() comes first: it sets the owner, without which save() writes
 * nothing, and fills the map through decode(). Callers then ask isDue(), which judges a copy of
 * the entry against the current time, and report the outcome through recordSuccess(),
 * recordFailure() or markPending(). cancel() replaces the revision, so work that still holds the
 * earlier one can tell that it has been superseded.
 */
#include "VarnuIOS/emby/library/MobileWatchRefresh.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/SaturatingInt64.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

using platform::Date;
using platform::JSON;

bool MobileWatchRefresh::Checkpoint::isDue(double interval, Date now) const {
    // Dates the clock has since been set back behind measure nothing: a retry further ahead than
    // the longest back-off, or a check after now, waited (stored, across launches) for as long as
    // the clock was moved, and the tab read nothing new all that time.
    if (retry) {
        const double ahead = retry->timeIntervalSince(now);
        // With a retry date set, neither the pending mark nor the interval is looked at. A retry
        // 1000 s ahead makes even a pending entry wait; one 2400 s ahead exceeds the 1800 s
        // maximum and is due at once.
        return ahead <= 0 || ahead > retryDelay(4);
    }
    if (pending || !checked) return true;
    return platform::wallSecondsElapsed(*checked, now) >= interval;
}

double MobileWatchRefresh::retryDelay(std::int64_t failures) {
    // The count may come from a stored ledger, where zero and negative numbers are accepted too;
    // the clamp gives those the first delay and any count above 4 the last.
    switch (std::clamp<std::int64_t>(failures, 1, 4)) {
        case 1: return 60;
        case 2: return 300;
        case 3: return 900;
        // Checkpoint::isDue() takes the delay for 4 failures as the longest one, so a further step
        // here has to change that call and the clamp as well.
        default: return 1800;
    }
}

std::string MobileWatchRefresh::ownerKey(const EmbySession& session) {
    // The same text is the settings key and the identity that restore() compares, so another
    // format would leave ledgers already stored unread.
    return std::string(ownerKeyPrefix) + session.serverURL + "|" + session.userID;
}

void MobileWatchRefresh::configure(platform::Clock* clock, platform::UserDefaults* defaults) {
    clock_ = clock;
    defaults_ = defaults;
}

Date MobileWatchRefresh::now() const {
    return Date::fromSystemClock(clock_ ? clock_->now() : platform::systemClock().now());
}

MobileWatchRefresh::Checkpoint MobileWatchRefresh::checkpoint(const std::string& key) const {
    // Looked up with find() so that asking about an unknown key adds no entry; the empty
    // checkpoint returned instead counts as due.
    auto found = checkpoints.find(key);
    return found == checkpoints.end() ? Checkpoint{} : found->second;
}

bool MobileWatchRefresh::isDue(const std::string& key, double interval) const {
    return checkpoint(key).isDue(interval, now());
}

void MobileWatchRefresh::restore(const EmbySession& session) {
    std::string key = ownerKey(session);
    // Restoring the session already loaded must leave the revision and the running task alone.
    if (key == owner) return;
    // Runs before the owner and the map change, so a run begun for the previous session has lost
    // its revision by the time the new ledger is in place.
    cancel();
    owner = std::move(key);
    platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
    std::optional<std::map<std::string, Checkpoint>> loaded;
    if (auto blob = store.dataForKey(owner))
        loaded = decode(std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
    checkpoints = loaded ? std::move(*loaded) : std::map<std::string, Checkpoint>{};
}

void MobileWatchRefresh::cancel() {
    revision = platform::UUID();
    if (task) task->cancel();
    task.reset();
}

void MobileWatchRefresh::recordSuccess(const std::string& key, const std::optional<std::string>& signature, bool full) {
    Checkpoint entry = checkpoint(key);
    entry.checked = now();
    entry.failures = 0;
    // isDue() reads the retry date before all else, so a past one left here would keep the entry
    // due whatever the interval.
    entry.retry.reset();
    entry.pending = false;
    // Without a new signature the earlier one stays for later comparison; likewise the full-load
    // date moves only on a full load.
    if (signature) entry.signature = signature;
    if (full) entry.full = now();
    checkpoints[key] = entry;
    save();
}

void MobileWatchRefresh::recordFailure(const std::string& key) {
    Checkpoint entry = checkpoint(key);
    // A stored count may be any 64-bit figure of a damaged ledger: at the top it stays there.
    entry.failures = platform::saturatingSum(entry.failures, 1);
    // The delay follows the count just raised: a third failure in a row sets the retry 900 s from
    // now. The last check, signature and pending mark stay as they were.
    entry.retry = now().addingTimeInterval(retryDelay(entry.failures));
    checkpoints[key] = entry;
    save();
}

void MobileWatchRefresh::markPending(const std::string& key) {
    // Creates the entry when the key is new. An existing retry date is kept, so a change noticed
    // during a back-off still waits for it.
    checkpoints[key].pending = true;
    save();
}

void MobileWatchRefresh::save() {
    if (owner.empty()) return;
    std::string text;
    try {
        // The text is complete before the store is touched, so a failure leaves the previously
        // stored ledger in place and the map in memory unchanged.
        text = encode(checkpoints);
    } catch (...) {
        return;  // an encoding failure writes nothing
    }
    platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
    store.setData(owner, platform::Data(text.begin(), text.end()));
}

std::string MobileWatchRefresh::encode(const std::map<std::string, Checkpoint>& entries) {
    // Starting from an object makes an empty ledger "{}"; a null value would be refused by
    // decode().
    JSON object = JSON::object();
    for (const auto& [key, entry] : entries) {
        JSON value = JSON::object();
        if (entry.checked) value["checked"] = entry.checked->timeIntervalSinceReferenceDate();
        if (entry.full) value["full"] = entry.full->timeIntervalSinceReferenceDate();
        if (entry.signature) value["signature"] = *entry.signature;
        // The count and the pending flag are written even at their defaults, because decode()
        // refuses an entry that lacks either.
        value["failures"] = entry.failures;
        if (entry.retry) value["retry"] = entry.retry->timeIntervalSinceReferenceDate();
        value["pending"] = entry.pending;
        object[key] = std::move(value);
    }
    // dump() throws on text that is not valid UTF-8, which a key or signature could hold; save()
    // catches it.
    return object.dump();
}

std::optional<std::map<std::string, MobileWatchRefresh::Checkpoint>> MobileWatchRefresh::decode(std::string_view text) {
    auto parsed = platform::parseJSON(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::map<std::string, Checkpoint> entries;
    // An optional date: absent or null is none; any other non-number fails the whole ledger.
    auto date = [](const JSON& value, const char* key, std::optional<Date>& out) {
        auto found = value.find(key);
        if (found == value.end() || found->is_null()) return true;
        if (!found->is_number()) return false;
        out = Date(found->get<double>());
        return true;
    };
    for (const auto& [key, value] : parsed->items()) {
        // One malformed entry rejects the ledger as a whole, so restore() never starts from part
        // of one.
        if (!value.is_object()) return std::nullopt;
        Checkpoint entry;
        auto failures = value.find("failures");
        auto pending = value.find("pending");
        if (failures == value.end() || !failures->is_number_integer()) return std::nullopt;
        if (pending == value.end() || !pending->is_boolean()) return std::nullopt;
        entry.failures = failures->get<std::int64_t>();
        entry.pending = pending->get<bool>();
        if (!date(value, "checked", entry.checked) || !date(value, "full", entry.full) ||
            !date(value, "retry", entry.retry))
            return std::nullopt;
        auto signature = value.find("signature");
        if (signature != value.end() && !signature->is_null()) {
            if (!signature->is_string()) return std::nullopt;
            entry.signature = signature->get<std::string>();
        }
        entries[key] = std::move(entry);
    }
    return entries;
}

}  // namespace varnu
