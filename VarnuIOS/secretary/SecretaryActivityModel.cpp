#include "VarnuIOS/secretary/SecretaryActivityModel.h"

#include <algorithm>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/SaturatingInt64.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/secretary/SecretaryService.h"

namespace varnu {

using namespace platform;

namespace {

// What a claim or vote answered with an error status leaves behind.
enum class SettledFailure {
    uncertain,  // no answer the portal made: it may or may not have carried the operation out
    refused,    // a final refusal: the operation is dropped and the portal's reason shown
    conflict,   // 409: the record changed under it (taken by someone else, already done, closed)
    failed,     // 5xx: the portal failed it; the member may try again
};

SettledFailure settledFailure(const std::exception_ptr& error, std::string& text) {
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& e) {
        if (!e.isServer()) return SettledFailure::uncertain;
        const int s = e.statusCode();
        if (s == 400 || s == 403 || s == 404 || s == 405 || s == 429) {
            text = e.message();
            return SettledFailure::refused;
        }
        if (s == 409) {
            text = e.message();
            return SettledFailure::conflict;
        }
        if (s >= 500 && s <= 599) {
            text = e.message() + SecretaryActivityModel::failedSuffix;
            return SettledFailure::failed;
        }
    } catch (...) {
    }
    return SettledFailure::uncertain;
}

}  // namespace

std::shared_ptr<SecretaryActivityModel> SecretaryActivityModel::make(SecretaryActivityServices services) {
    return std::shared_ptr<SecretaryActivityModel>(new SecretaryActivityModel(services));
}

SecretaryActivityModel::SecretaryActivityModel(SecretaryActivityServices services)
    : executor_(services.executor ? services.executor : &mainExecutor()),
      clock_(services.clock ? services.clock : &systemClock()),
      defaults_(services.defaults ? services.defaults : &UserDefaults::standard()) {}

SecretaryActivityModel::~SecretaryActivityModel() = default;

std::string SecretaryActivityModel::makeRequestKey() { return UUID().uuidString(); }

std::int64_t SecretaryActivityModel::localMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(clock_->now().time_since_epoch()).count();
}

std::optional<SecretaryDrop> SecretaryActivityModel::activeDrop() const {
    const auto& s = state.get();
    if (!s || !s->cici) return std::nullopt;
    const SecretaryDrop& d = *s->cici;
    if (d.status != "active" || d.remainingCount < 1 || nowMs.get() >= d.expiresAtMs) return std::nullopt;
    return d;
}

bool SecretaryActivityModel::canVote(const SecretaryLife& life) const {
    const auto& s = state.get();
    if (!s || !s->life) return false;
    const SecretaryLife& held = *s->life;
    return held.id() == life.id() && held.canVote && held.status == "voting" && nowMs.get() < held.expiresAtMs &&
           !held.myVote;
}

Task<void> SecretaryActivityModel::run(std::shared_ptr<SecretaryService> service, std::optional<std::string> key) {
    auto self = shared_from_this();
    const UUID mine;
    generation_ = mine;
    refreshing_ = false;
    lastRefreshFailed_ = false;
    service_ = std::move(service);
    if (key != pendingStorageKey_) {
        state = std::nullopt;
        lastDrop = std::nullopt;
        archive = std::nullopt;
        chapters = std::vector<SecretaryChapter>{};
        heard = false;
        pendingStorageKey_ = std::move(key);
        pending = storedOperation();
    }
    if (!service_) {
        state = std::nullopt;
        heard = true;
        co_return;
    }
    co_await refresh(false);
    if (isCancelled() || generation_ != mine) co_return;
    heard = true;
    if (auto op = pending.get()) co_await submit(*op);

    auto clockTask = spawn(*executor_, runClock(self));
    auto failureRest = std::chrono::seconds(1);
    while (!isCancelled() && generation_ == mine) {
        co_await refresh(true);
        auto rest = std::chrono::seconds(1);
        if (lastRefreshFailed_) {
            rest = failureRest;
            failureRest = std::min(failureRest * 2, std::chrono::seconds(maximumFailureRest));
        } else {
            failureRest = std::chrono::seconds(1);
        }
        bool cancelled = false;
        try {
            co_await sleepFor(*clock_, rest);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        if (cancelled) break;
    }
    clockTask.cancel();
}

Task<void> SecretaryActivityModel::refresh(bool wait) {
    auto self = shared_from_this();
    if (!service_ || refreshing_) co_return;
    refreshing_ = true;
    const UUID mine = generation_;
    auto service = service_;
    std::optional<std::int64_t> revision;
    if (wait && state.get()) revision = state.get()->revision;
    try {
        SecretarySnapshot snapshot = co_await service->activities(revision);
        if (!isCancelled() && generation_ == mine) {
            apply(snapshot);
            lastRefreshFailed_ = false;
            // The portal answers again: a failed sync's line would tell the member of a failure
            // that is over (any other message stays until it is replaced).
            if (message.get() == syncFailedMessage) message = "";
        }
    } catch (...) {
        auto error = std::current_exception();
        if (generation_ == mine && !PortalClient::isCancellation(error)) {
            message = syncFailedMessage;
            lastRefreshFailed_ = true;
        }
    }
    if (generation_ == mine) refreshing_ = false;
}

void SecretaryActivityModel::apply(const SecretarySnapshot& snapshot) {
    if (state.get() ? snapshot.revision < state.get()->revision : snapshot.revision < -1) return;
    clockOffset_ = platform::saturatingDifference(snapshot.serverTimeMs, localMs());
    nowMs = snapshot.serverTimeMs;
    if (snapshot.cici) lastDrop = snapshot.cici;
    state = snapshot;
}

Task<void> SecretaryActivityModel::runClock([[maybe_unused]] std::shared_ptr<SecretaryActivityModel> self) {
    while (!isCancelled()) {
        bool cancelled = false;
        try {
            co_await sleepFor(*clock_, std::chrono::seconds(1));
        } catch (const CancellationError&) {
            cancelled = true;
        }
        if (cancelled) break;
        nowMs = platform::saturatingSum(localMs(), clockOffset_);
    }
}

std::optional<SecretaryOperation> SecretaryActivityModel::storedOperation() const {
    if (!pendingStorageKey_) return std::nullopt;
    auto data = defaults_->dataForKey(*pendingStorageKey_);
    if (!data) return std::nullopt;
    try {
        return decodeSecretaryOperation(stringFromData(*data));
    } catch (...) {
        return std::nullopt;
    }
}

void SecretaryActivityModel::persistPending() {
    if (!pendingStorageKey_) return;
    if (pending.get()) {
        defaults_->setData(*pendingStorageKey_, dataFromString(encodeSecretaryOperation(*pending.get())));
    } else if (!storedOperation()) {
        defaults_->removeObject(*pendingStorageKey_);
    }
}

void SecretaryActivityModel::forgetStored(const SecretaryOperation& settled) {
    if (!pendingStorageKey_) return;
    auto stored = storedOperation();
    if (!stored || *stored == settled) defaults_->removeObject(*pendingStorageKey_);
}

Task<void> SecretaryActivityModel::submit(SecretaryOperation op) {
    auto self = shared_from_this();
    if (!service_ || submitting.get()) co_return;
    if (pending.get() && *pending.get() != op) co_return;
    // Another model of the same account may have stored an operation of its own since this one
    // looked: adopt it instead of overwriting its request key.
    if (auto stored = storedOperation(); stored && *stored != op) {
        pending = stored;
        co_return;
    }
    submitting = true;
    pending = op;
    persistPending();
    message = "";
    const auto key = pendingStorageKey_;
    auto service = service_;
    std::optional<SecretarySubmission> reply;
    std::exception_ptr error;
    try {
        reply = co_await service->submit(op);
    } catch (...) {
        error = std::current_exception();
    }
    if (reply) {
        if (pendingStorageKey_ != key) {
            submitting = false;
            co_return;
        }
        apply(reply->snapshot);
        std::string text = reply->message;
        if (reply->amount) text += " · 实际到账 " + std::to_string(*reply->amount) + " 银元";
        message = text;
        if (reply->code != "processing") {
            pending = std::nullopt;
            forgetStored(op);
        }
        if (reply->code == "ok") walletRevision = walletRevision.get() + 1;
        submitting = false;
        co_return;
    }
    std::string refusal;
    const SettledFailure settled = settledFailure(error, refusal);
    if (settled != SettledFailure::uncertain) {
        // A status the portal itself answered settles the operation: kept pending it would block
        // every other claim and vote of the account, across launches, with nothing to end it.
        if (pendingStorageKey_ == key) {
            pending = std::nullopt;
            forgetStored(op);
            message = refusal;
            // A conflict or a failure leaves the record possibly changed (a 5xx may come after the
            // portal carried it out): a plain fetch shows the member what the portal now holds.
            if (settled != SettledFailure::refused) co_await refresh(false);
        }
        submitting = false;
        co_return;
    }
    if (pendingStorageKey_ == key) {
        message = uncertainMessage;
        co_await refresh(false);
    }
    submitting = false;
}

Task<void> SecretaryActivityModel::claim(SecretaryDrop drop, std::string buttonID) {
    auto self = shared_from_this();
    auto active = activeDrop();
    if (!active || active->roundId != drop.roundId || !active->canClaim) co_return;
    auto button = std::find_if(active->buttons.begin(), active->buttons.end(),
                               [&](const SecretaryChoice& c) { return c.id == buttonID; });
    if (button == active->buttons.end() || button->claimed == true) co_return;
    // Named first: a braced temporary inside a co_await is destroyed twice by g++ 12.
    SecretaryOperation operation{"claim", active->roundId, std::nullopt, buttonID, makeRequestKey()};
    co_await submit(operation);
}

Task<void> SecretaryActivityModel::vote(SecretaryLife life, std::string optionID) {
    auto self = shared_from_this();
    if (!canVote(life)) co_return;
    const auto& options = state.get()->life->options;
    if (std::none_of(options.begin(), options.end(), [&](const SecretaryChoice& c) { return c.id == optionID; }))
        co_return;
    SecretaryOperation operation{"vote", life.lifeId, life.sessionId, optionID, makeRequestKey()};
    co_await submit(operation);
}

Task<void> SecretaryActivityModel::loadHistory(SecretaryLife life) {
    auto self = shared_from_this();
    if (!service_) co_return;
    if (loadingHistory.get()) {
        // The screen asks again when the life or its archive's revision changes, and the task of
        // its first request is being cancelled by that very change: kept for when the load in
        // flight ends, or the new revision would not be read until the screen opened again.
        historyWanted_ = life;
        co_return;
    }
    const std::string prefix = pendingStorageKey_.value_or(previewArchivePrefix) + ".archive.";
    const std::string cacheKey = prefix + life.lifeId;
    if (!archive.get() || archive.get()->lifeId != life.lifeId) {
        std::optional<SecretaryArchive> cached;
        if (auto data = defaults_->dataForKey(cacheKey)) {
            try {
                cached = decodeSecretaryArchive(stringFromData(*data));
            } catch (...) {
            }
        }
        archive = cached;
    }
    if (archive.get() && archive.get()->lifeId == life.lifeId) {
        chapters = archive.get()->chapters;
        if (life.historyRevision && *life.historyRevision == archive.get()->revision) co_return;
    }
    loadingHistory = true;
    const auto key = pendingStorageKey_;
    auto service = service_;
    bool cancelled = false;
    try {
        SecretaryArchive fetched = co_await service->archive(life.lifeId);
        if (pendingStorageKey_ == key && !isCancelled() && fetched.lifeId == life.lifeId) {
            // One cached archive per account: the settings file must not grow with every life.
            for (const auto& stored : defaults_->allKeys()) {
                if (stored.starts_with(prefix) && stored != cacheKey) defaults_->removeObject(stored);
            }
            defaults_->setData(cacheKey, dataFromString(encodeSecretaryArchive(fetched)));
            chapters = fetched.chapters;
            archive = std::move(fetched);
            if (message.get() == archiveFailedMessage) message = "";  // the cached copy is no longer all there is
        }
    } catch (...) {
        cancelled = PortalClient::isCancellation(std::current_exception());
        if (!cancelled) message = archiveFailedMessage;
    }
    loadingHistory = false;
    auto wanted = std::exchange(historyWanted_, std::nullopt);
    if (!wanted || pendingStorageKey_ != key) co_return;
    // Another life or revision than the one just read, or this one again after its read was cut
    // short: a task of its own, as this one's may be cancelled.
    const bool same = wanted->lifeId == life.lifeId && wanted->historyRevision == life.historyRevision;
    if (!same || cancelled || isCancelled()) {
        spawn(*executor_, [self, life = *wanted]() -> Task<void> { co_await self->loadHistory(life); });
    }
}

}  // namespace varnu
