/*
 * Loads an asset's properties once for many callers and keeps the outcome under the asset's lock_.
 * The task loads and the key-value loading each register a load with beginLoad(), go through
 * fetchShared() on a pool thread and leave with endLoad(). In fetchShared() one load runs the
 * fetch while those that arrive meanwhile wait for its outcome. Cancellation marks loads first and
 * runs their hooks afterwards, outside the locks, and both ways of loading test the mark before
 * they look at the result or the error. Where both locks are needed together, the asset's is taken
 * before the load's.
 */
#include "Platform/AVFoundation/AVAsset.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <utility>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"

namespace platform {

bool AVAssetLoadCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// The test and the store share one critical section, so a cancel() on another thread either finds
// the hook or has already set the flag seen here. In the second case the hook runs below, after
// the lock is released, so it may itself call isCancelled().
void AVAssetLoadCancellation::setHook(std::function<void()> hook) {
    {
        std::lock_guard guard(lock_);
        if (!cancelled_) {
            hook_ = std::move(hook);
            return;
        }
    }
    if (hook) hook();
}

std::function<void()> AVAssetLoadCancellation::markCancelled() {
    std::lock_guard guard(lock_);
    if (cancelled_) return nullptr;
    cancelled_ = true;
    // Emptying hook_ while handing it over means that one cancellation runs the hook once, however
    // many threads cancel, and that the load no longer holds on to what the hook captured.
    return std::exchange(hook_, nullptr);
}

void AVAssetLoadCancellation::cancel() {
    if (auto hook = markCancelled()) hook();
}

// The asset keeps only a weak reference, so the caller must hold the returned load for as long as
// it should be cancellable. Entries whose load is gone are dropped here, which keeps the list from
// growing.
std::shared_ptr<AVAssetLoadCancellation> AVAsset::beginLoad() {
    auto load = std::make_shared<AVAssetLoadCancellation>();
    load->backends = AVFoundationEnvironment::backends();
    std::lock_guard guard(lock_);
    std::erase_if(loads_, [](const auto& weak) { return weak.expired(); });
    loads_.push_back(load);
    return load;
}

void AVAsset::endLoad(const std::shared_ptr<AVAssetLoadCancellation>& load) {
    // Removing the hook first keeps a late cancel() from calling into a fetch that is over. It
    // happens before lock_ is taken, as setHook() uses the load's own lock.
    load->setHook({});
    std::lock_guard guard(lock_);
    std::erase_if(loads_, [&](const auto& weak) {
        auto held = weak.lock();
        return !held || held == load;
    });
}

// Strong references are collected under lock_ and the list is emptied, so a load begun afterwards
// is untouched. Keys still loading read as cancelled from here on, before their completion handler
// has run.
void AVAsset::cancelLoading() {
    std::vector<std::shared_ptr<AVAssetLoadCancellation>> loads;
    {
        std::lock_guard guard(lock_);
        for (const auto& weak : loads_) {
            if (auto load = weak.lock()) loads.push_back(std::move(load));
        }
        loads_.clear();
        for (auto& [key, state] : keys_) {
            if (state.status == AVKeyValueStatus::loading) state = {AVKeyValueStatus::cancelled, std::nullopt};
        }
    }
    // Every load is marked before any hook runs: loads share one fetch, and the first hook ends that
    // fetch, so a load woken by its end must already count as cancelled (a task load ends with
    // CancellationError, not with the fetch's cancelled error; a key with cancelled, not failed).
    std::vector<std::function<void()>> hooks;
    for (const auto& load : loads) {
        if (auto hook = load->markCancelled()) hooks.push_back(std::move(hook));
    }
    // No lock is held here: a hook may end a fetch whose thread then needs lock_ to finish.
    for (const auto& hook : hooks) hook();
}

// The fetching load and its waiters share this by shared_ptr, so it outlives its place in
// fetching_. Its lock guards finished, properties and failure; load never changes, and its
// cancellation is the one the fetch listens to.
struct AVAsset::SharedFetch {
    explicit SharedFetch(std::shared_ptr<AVAssetLoadCancellation> l) : load(std::move(l)) {}
    const std::shared_ptr<AVAssetLoadCancellation> load;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<AVAssetProperties> properties;
    std::exception_ptr failure;
};

// With three loads at once, the first creates the SharedFetch and fetches, and the other two block
// on it and get the same properties or the same exception. It blocks its thread in either role, so
// it belongs on the blocking pool.
AVAssetProperties AVAsset::fetchShared(const std::shared_ptr<AVAssetLoadCancellation>& load) {
    std::shared_ptr<SharedFetch> fetch;
    bool mine = false;
    {
        std::lock_guard guard(lock_);
        // A load that comes once a fetch has ended takes what it found.
        if (properties_ && !load->isCancelled()) return *properties_;
        // (A load of another environment's backends fetches with those.)
        if (fetching_ && !fetching_->load->isCancelled() && fetching_->load->backends == load->backends) {
            fetch = fetching_;
        } else {
            fetch = fetching_ = std::make_shared<SharedFetch>(load);
            mine = true;
        }
    }
    if (mine) {
        std::optional<AVAssetProperties> fetched;
        std::exception_ptr failure;
        try {
            fetched = fetchProperties(load);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(lock_);
            // A report that a playing backend made in the meantime is kept, and a cancelled load
            // stores nothing.
            if (fetched && !properties_ && !load->isCancelled()) properties_ = fetched;
            // The slot is cleared only if it still holds this fetch; a newer one may have taken it
            // after a cancellation.
            if (fetching_ == fetch) fetching_.reset();
        }
        {
            std::lock_guard guard(fetch->lock);
            fetch->properties = fetched;
            fetch->failure = failure;
            fetch->finished = true;
        }
        fetch->done.notify_all();
        if (failure) std::rethrow_exception(failure);
        return std::move(*fetched);
    }
    // The running fetch ends early when the asset cancels its loads, which cancels this one too.
    std::unique_lock wait(fetch->lock);
    // The predicate also covers a fetch that finished before this wait began, when the
    // notification has already passed.
    fetch->done.wait(wait, [&] { return fetch->finished; });
    if (fetch->failure) std::rethrow_exception(fetch->failure);
    return *fetch->properties;
}

Task<AVAssetProperties> AVAsset::loadProperties() {
    if (auto known = loadedProperties()) co_return *known;
    // Both references live in the coroutine frame, so the asset and the load survive the
    // suspension even if the caller drops the asset.
    std::shared_ptr<AVAsset> self = shared_from_this();
    std::shared_ptr<AVAssetLoadCancellation> load = beginLoad();
    auto fetch = [self, load] { return self->fetchShared(load); };
    std::exception_ptr failure;
    AVAssetProperties fetched;
    try {
        fetched = co_await blocking(std::move(fetch));
    } catch (...) {
        failure = std::current_exception();
    }
    endLoad(load);
    // Cancellation is tested before the failure and before the result: a cancelled load throws
    // CancellationError even when its fetch succeeded.
    if (load->isCancelled()) throw CancellationError();
    if (failure) std::rethrow_exception(failure);
    {
        std::lock_guard guard(lock_);
        if (!properties_) properties_ = fetched;
    }
    co_return fetched;
}

// Both spellings share one entry in keys_, so a key loaded as "isPlayable" can be asked for as
// "playable".
std::string AVAsset::canonicalKey(const std::string& key) { return key == "isPlayable" ? "playable" : key; }

bool AVAsset::isLoadableKey(const std::string& key) {
    const std::string canonical = canonicalKey(key);
    return canonical == "playable" || canonical == "duration" || canonical == "tracks" || canonical == "variants" ||
           canonical == "availableMediaCharacteristicsWithMediaSelectionOptions";
}

// Statuses are set before this returns. For the keys "isPlayable" and "foo" on a fresh asset,
// "playable" reads loading and "foo" failed at once; after a good fetch the first turns loaded and
// the second stays failed.
void AVAsset::loadValuesAsynchronously(std::vector<std::string> keys, std::function<void()> completion) {
    std::shared_ptr<AVAsset> self = shared_from_this();
    bool known = false;
    {
        std::lock_guard guard(lock_);
        known = properties_.has_value();
        for (const auto& key : keys) {
            if (!isLoadableKey(key)) {
                keys_[key] = {AVKeyValueStatus::failed, NSError(std::string(AVFoundationErrorDomain), AVErrorUnknown,
                                                                "无法载入“" + key + "”的值。")};
            } else {
                keys_[canonicalKey(key)] = {known ? AVKeyValueStatus::loaded : AVKeyValueStatus::loading, std::nullopt};
            }
        }
    }
    // beginLoad() takes lock_ itself, hence the closed scope above. With known properties there is
    // no load, and the job below only runs the handler.
    std::shared_ptr<AVAssetLoadCancellation> load = known ? nullptr : beginLoad();
    blockingPool().enqueue([self, keys = std::move(keys), load, completion = std::move(completion)] {
        std::optional<AVAssetProperties> fetched;
        std::optional<NSError> error;
        if (load) {
            try {
                fetched = self->fetchShared(load);
            } catch (const AVError& e) {
                error = e.error();
            } catch (const std::exception& e) {
                error = NSError(std::string(AVFoundationErrorDomain), AVErrorUnknown, e.what());
            }
            self->endLoad(load);
            const bool cancelled = load->isCancelled();
            std::lock_guard guard(self->lock_);
            if (fetched && !cancelled && !self->properties_) self->properties_ = *fetched;
            for (const auto& key : keys) {
                if (!isLoadableKey(key)) continue;
                KeyState& state = self->keys_[canonicalKey(key)];
                if (cancelled) {
                    state = {AVKeyValueStatus::cancelled, std::nullopt};
                } else if (self->properties_) {
                    state = {AVKeyValueStatus::loaded, std::nullopt};
                } else {
                    state = {AVKeyValueStatus::failed, error};
                }
            }
        }
        // The guard's scope has ended, so the handler can call statusOfValue() without blocking on
        // lock_.
        if (completion) completion();
    });
}

AVKeyValueStatus AVAsset::statusOfValue(const std::string& key, std::optional<NSError>* error) const {
    if (error) error->reset();
    const std::string canonical = canonicalKey(key);
    std::lock_guard guard(lock_);
    // An entry left by the key-value loading goes before properties_. Keys never asked for that
    // way fall through and read loaded once any load or report has filled the properties.
    if (auto found = keys_.find(canonical); found != keys_.end()) {
        if (error) *error = found->second.error;
        return found->second.status;
    }
    return properties_ && isLoadableKey(canonical) ? AVKeyValueStatus::loaded : AVKeyValueStatus::unknown;
}

Task<bool> AVAsset::loadIsPlayable() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.isPlayable;
}

Task<CMTime> AVAsset::loadDuration() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.duration;
}

Task<std::vector<std::shared_ptr<AVAssetTrack>>> AVAsset::loadTracks() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.tracks;
}

Task<std::vector<AVAssetVariant>> AVAsset::loadVariants() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.variants;
}

Task<std::optional<AVMediaSelectionGroup>> AVAsset::loadMediaSelectionGroupForMediaCharacteristic(
    std::string characteristic) {
    const std::string wanted = std::move(characteristic);
    AVAssetProperties properties = co_await loadProperties();
    for (const auto& group : properties.mediaSelectionGroups) {
        if (group.characteristic == wanted) co_return group;
    }
    co_return std::nullopt;
}

// cancelLoading() empties the list, so this drops to zero at once, though cancelled fetches may
// still be winding down.
std::size_t AVAsset::loadsInFlight() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(loads_.begin(), loads_.end(), [](const auto& weak) { return !weak.expired(); }));
}

std::optional<AVAssetProperties> AVAsset::loadedProperties() const {
    std::lock_guard guard(lock_);
    return properties_;
}

// The newest report replaces what was known, whereas a finished fetch only fills an empty slot.
void AVAsset::provideProperties(AVAssetProperties properties) {
    std::lock_guard guard(lock_);
    properties_ = std::move(properties);
}

std::shared_ptr<AVURLAsset> AVURLAsset::make(URL url) { return make(std::move(url), Options()); }

std::shared_ptr<AVURLAsset> AVURLAsset::make(URL url, Options options) {
    // The constructor is private, which rules out std::make_shared. The asset must be owned by a
    // shared_ptr before a load starts, because loads call shared_from_this().
    return std::shared_ptr<AVURLAsset>(new AVURLAsset(std::move(url), std::move(options)));
}

AVAssetProperties AVURLAsset::fetchProperties(const std::shared_ptr<AVAssetLoadCancellation>& cancellation) {
    // A load cancelled before its turn came touches nothing of the environment it was made in.
    if (cancellation && cancellation->isCancelled()) throw std::runtime_error("the asset's load was cancelled");
    // Without a load, or for one that carries no backends, the environment current at this moment
    // serves the fetch.
    auto backends = cancellation && cancellation->backends ? cancellation->backends : AVFoundationEnvironment::backends();
    return backends->loadCancellableAssetProperties(*this, cancellation);
}

}  // namespace platform
