/*
 * Fills in artwork and texts for Emby items from the portal's metadata service. An item is reduced
 * to a query whose hash is the cache key; supplement() tries memory, then the file, and returns a
 * fresh entry directly. A stale but usable entry is returned at once while a lookup refreshes it,
 * and otherwise the caller waits for the lookup. Callers with the same key share one lookup
 * through `tasks_`, and a limiter bounds how many fetch at a time. Each lookup ends by storing its
 * answer or a back-off time, removing its task and waking its waiters. `lock_` guards the three
 * maps and is not held across a suspension.
 */
#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/portal/PortalBaseURL.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

constexpr const char* metadataEnabledKey = "varnu.emby.metadata.enabled";
constexpr const char* metadataRevisionKey = "varnu.emby.metadata.revision";
constexpr std::size_t metadataMemoryCap = 3000;
constexpr std::size_t metadataFailureCap = 2000;

// A release-like name: a Han character or digit, a separator and a Latin letter, or a release tag.
const platform::Regex& releaseLikeName() {
    // Broader than release names alone: "7 Days" matches too, through the digit, the blank and the
    // "D".
    static const platform::Regex pattern(R"([\p{Han}0-9][._ ][A-Za-z]|(?i)(2160p|1080p|web[ ._-]?dl|bluray|remux))");
    return pattern;
}

// Cuts the text at the first match of `pattern` (the match and everything after it).
std::string metadataCutAtMatch(const platform::Regex& pattern, std::string text) {
    if (auto match = pattern.firstMatch(text)) {
        // The range counts bytes, as resize() does, so a title with multi-byte characters is cut
        // at the right place.
        if (auto range = match->byteRange()) text.resize(range->offset);
    }
    return text;
}

// Strips ASCII blanks from both ends only; runs inside the text stay. A text of nothing but blanks
// gives an empty one, which make() relies on to refuse it.
std::string metadataTrimmed(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Returns a reference to the slot itself, so callers must hold metadataSharedLock for as long as
// they use it.
std::shared_ptr<EmbyMetadataFallback>& metadataSharedSlot() {
    static std::shared_ptr<EmbyMetadataFallback> slot;
    return slot;
}
std::mutex metadataSharedLock;

}  // namespace

// ---- the supplement ----------------------------------------------------------------------------

JSON EmbySupplement::toJSON() const {
    JSON object = JSON::object();
    object["poster"] = poster;
    object["backdrop"] = backdrop;
    object["overview"] = overview;
    // The two optionals are left out when unset, not written as null, because fromJSON() refuses a
    // null here.
    if (title) object["title"] = *title;
    if (source) object["source"] = *source;
    object["expires"] = expires.timeIntervalSinceReferenceDate();
    return object;
}

// Strict on purpose of the cache: a file that does not read gives none, and supplement() then
// treats the item as not cached and looks it up again.
std::optional<EmbySupplement> EmbySupplement::fromJSON(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    // Gives a pointer into `object`, or null when the key is missing or holds no text; the
    // pointers are good only while `object` lives.
    auto text = [&](const char* key) -> const JSON* {
        auto found = object.find(key);
        return found != object.end() && found->is_string() ? &*found : nullptr;
    };
    const JSON* poster = text("poster");
    const JSON* backdrop = text("backdrop");
    const JSON* overview = text("overview");
    auto expires = object.find("expires");
    if (!poster || !backdrop || !overview || expires == object.end() || !expires->is_number()) return std::nullopt;
    EmbySupplement s;
    s.poster = poster->get<std::string>();
    s.backdrop = backdrop->get<std::string>();
    s.overview = overview->get<std::string>();
    // May be missing, but when present it has to be a text; anything else refuses the whole entry.
    if (auto found = object.find("title"); found != object.end()) {
        if (!found->is_string()) return std::nullopt;
        s.title = found->get<std::string>();
    }
    if (auto found = object.find("source"); found != object.end()) {
        if (!found->is_string()) return std::nullopt;
        s.source = found->get<std::string>();
    }
    // Seconds since the 2001 reference date, matching toJSON(); the portal's own "expiresAt" uses
    // another scale and is converted in fetch().
    s.expires = platform::Date(expires->get<double>());
    return s;
}

// ---- the query ----------------------------------------------------------------------------------

std::optional<MetadataQuery> MetadataQuery::make(const EmbyMediaItem& item) {
    // Builds the query, or none for an item that cannot be looked up: another type, an episode or
    // season without a series name, or a title with nothing left after cleaning. No request is
    // made for those.
    const std::string type = platform::lowercased(item.type);
    const bool episodeLike = type == "episode" || type == "season";
    if (type != "movie" && type != "video" && type != "series" && !episodeLike) return std::nullopt;
    if (episodeLike && item.seriesName.empty()) return std::nullopt;
    // The classifier can recognise an episode whatever the item's type says, so an item typed
    // "video" may still become a "tv" query under the title the classifier found.
    const auto identity = EmbyEpisodeClassifier::identity(item);
    MetadataQuery query;
    std::string title;
    if (identity) {
        query.kind = "tv";
        title = identity->title;
    } else {
        query.kind = (type == "movie" || type == "video") ? "movie" : "tv";
        title = episodeLike ? item.seriesName : item.name;
    }
    if (query.kind == "tv") title = EmbyMediaGroup::normalizedSeriesTitle(title);

    // Started only where a run of separators starts (the first match always does): a search from
    // each place inside a long run walked the rest of the run again. The tail runs to the text's
    // end across line breaks: stopped at one, the search started again at each later year.
    static const platform::Regex releaseTail(
        R"((?is)(?<![ ._\-\[(])[ ._\-\[(]+(?:19\d{2}|20\d{2}|2160p|1080p|720p|bluray|web[ .\-]?dl|remux)\b.*$)");
    // Example: "Show.Name.2021.1080p" is cut at ".2021" to "Show.Name" and becomes "Show Name"
    // below. The pattern needs a separator before the year or tag, so "2012.1080p" keeps its
    // leading number and gives "2012".
    std::string cleaned = metadataCutAtMatch(releaseTail, title);
    std::replace(cleaned.begin(), cleaned.end(), '.', ' ');
    std::replace(cleaned.begin(), cleaned.end(), '_', ' ');
    cleaned = metadataTrimmed(cleaned);
    // Happens for an empty name and for one that starts with the release tail, such as
    // ".2021.1080p", where the cut leaves nothing.
    if (cleaned.empty()) return std::nullopt;
    query.title = std::move(cleaned);

    // Only a film query gets a year; for "tv" the field keeps its default.
    if (query.kind == "movie") {
        if (item.year >= 1) {
            query.year = item.year;
        } else {
            // Searches the uncut `title`, since the year is part of what was removed from
            // `cleaned`. "Film.2021.1080p" gives 2021: a separator stands before it and another
            // after it. The match is always four digits, so the conversion cannot overflow.
            static const platform::Regex yearInTitle(R"((?<=[ ._])(?:19|20)\d{2}(?=$|[ ._)]))");
            if (auto match = yearInTitle.firstMatch(title); match && match->group()) query.year = std::stoll(*match->group());
        }
    }
    // Ids of an episode or season name the episode, not the series: never sent for them.
    if (!identity && !episodeLike && item.providerIDs) {
        // The values come from the server's item and are sent only in the expected form: a decimal
        // number without leading zeros, or "tt" and digits. An id of another form is skipped and
        // the query goes by title.
        static const platform::Regex tmdbID(R"(^[1-9][0-9]*$)");
        static const platform::Regex imdbID(R"(^tt[0-9]+$)");
        for (const auto& [name, value] : *item.providerIDs) {
            // Provider names are compared without regard to case, so "Tmdb" and "TMDB" are the
            // same.
            const std::string lower = platform::lowercased(name);
            if (lower == "tmdb" && tmdbID.hasMatch(value)) query.tmdb = value;
            if (lower == "imdb" && imdbID.hasMatch(value)) query.imdb = value;
        }
    }
    return query;
}

// The hash covers every field that is sent plus the stored revision, for example
// "movie|Film|2021|||3" without ids at revision 3. A changed revision therefore gives every item a
// new key, and the entries under the old keys are no longer found. A field added to the request
// has to be added here too, or different queries would share an answer.
std::string MetadataQuery::cacheKey(std::int64_t revision) const {
    return platform::SHA256::hexDigest(kind + "|" + title + "|" + std::to_string(year) + "|" + tmdb + "|" + imdb + "|" +
                                       std::to_string(revision));
}

// ---- the limiter --------------------------------------------------------------------------------

struct MetadataRequestLimiter::Waiter {
    // Empty until the waiting coroutine has suspended; acquire() queues the waiter first and fills
    // this in as part of its co_await.
    std::optional<platform::CheckedContinuation<int>> continuation;
};

// Takes a free slot or waits in arrival order. There is no lock on the counter or the queue, so
// acquire() and release() must not run at the same time; lookup() resumes on `executor_` before
// calling either.
Task<void> MetadataRequestLimiter::acquire() {
    if (active_ < slots) {
        ++active_;
        co_return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiters_.push_back(waiter);
    // The lambda captures by reference only (g++ 12 destroys a copying lambda temporary of a
    // co_await expression twice); `waiter` lives in this frame until the resume.
    (void)co_await platform::withCheckedContinuation<int>(
        [&waiter](platform::CheckedContinuation<int> c) { waiter->continuation = std::move(c); });
}

// Must be called exactly once for each finished acquire(). With someone waiting, `active_` is left
// as it is: the slot changes hands without ever looking free, so a new acquire() cannot slip in
// ahead of the queue.
void MetadataRequestLimiter::release() {
    if (!waiters_.empty()) {
        // Taken off the queue before the resume, so that the resumed code cannot meet itself
        // there.
        auto next = waiters_.front();
        waiters_.pop_front();
        next->continuation->resume(0);  // the slot passes to it
        return;
    }
    // The lower bound keeps a surplus release from making the count negative, which would let more
    // than `slots` run later.
    active_ = std::max(active_ - 1, 0);
}

// ---- the service --------------------------------------------------------------------------------

// One running lookup and the callers waiting for it. A caller that stops waiting (its task
// cancelled) leaves with nothing; the lookup goes on and still fills the caches.
struct EmbyMetadataFallback::Shared {
    using Continuation = platform::CheckedContinuation<std::optional<EmbySupplement>>;
    // Guards all the fields below. Continuations are resumed outside it, because the resumed code
    // may run at once and come back to this object.
    std::mutex lock;
    bool done = false;
    std::optional<EmbySupplement> result;
    std::uint64_t nextWaiter = 0;
    std::vector<std::pair<std::uint64_t, Continuation>> waiters;

    // Ends the lookup for everyone. `done` and the result are set in the same locked step that
    // takes the waiters, so a caller is either in the list taken here or sees `done` in join();
    // none is left waiting.
    void finish(std::optional<EmbySupplement> value) {
        std::vector<std::pair<std::uint64_t, Continuation>> waiting;
        {
            std::lock_guard guard(lock);
            done = true;
            result = value;
            waiting.swap(waiters);
        }
        for (auto& [id, continuation] : waiting) continuation.resume(value);
    }
    // A caller arriving after finish() is answered on the spot instead of being queued for a
    // wake-up that has already happened.
    void join(std::uint64_t waiter, Continuation continuation) {
        {
            std::lock_guard guard(lock);
            if (!done) {
                waiters.emplace_back(waiter, std::move(continuation));
                return;
            }
        }
        // Read without the lock: once `done` is set the result no longer changes.
        continuation.resume(result);
    }
    // Called on cancellation. Whoever takes the entry out under the lock, this or finish(), is the
    // one that resumes it, so a continuation is resumed once even when both come together. If
    // finish() was first, nothing is found here.
    void leave(std::uint64_t waiter) {
        std::optional<Continuation> leaving;
        {
            std::lock_guard guard(lock);
            for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                if (it->first != waiter) continue;
                leaving = std::move(it->second);
                waiters.erase(it);
                break;
            }
        }
        if (leaving) leaving->resume(std::optional<EmbySupplement>());
    }
    // Holds the shared_ptr by value, so the object survives although lookup() removes it from
    // `tasks_` before the waiters are resumed.
    static Task<std::optional<EmbySupplement>> wait(std::shared_ptr<Shared> self) {
        std::uint64_t waiter = 0;
        {
            std::lock_guard guard(self->lock);
            // The number lets leave() find this caller's entry; it is unique within one lookup.
            waiter = ++self->nextWaiter;
        }
        // Both lambdas capture by reference, which holds because `self` and `waiter` live in this
        // coroutine's frame until the co_await below is over.
        auto joined = platform::withCancellableContinuation<std::optional<EmbySupplement>>(
            [&](Continuation continuation) { self->join(waiter, std::move(continuation)); },
            [&] { self->leave(waiter); });
        co_return co_await std::move(joined);
    }
};

EmbyMetadataFallback::EmbyMetadataFallback() : EmbyMetadataFallback(Services{}) {}

EmbyMetadataFallback::EmbyMetadataFallback(Services services) : services_(std::move(services)) {
    // Only the path is chosen here; the folder is made by the first lookup that has an answer to
    // store.
    directory_ = services_.directory
                     ? *services_.directory
                     : platform::FileLocations::applicationSupportDirectory() / "Varnu" / "vps-metadata-v3";
}

EmbyMetadataFallback::~EmbyMetadataFallback() = default;

// Creates the instance on first use. It has to be owned by a shared_ptr, since supplement(),
// lookup() and fetch() call shared_from_this() to keep the service alive while they are suspended.
std::shared_ptr<EmbyMetadataFallback> EmbyMetadataFallback::shared() {
    std::lock_guard lock(metadataSharedLock);
    auto& slot = metadataSharedSlot();
    if (!slot) slot = std::make_shared<EmbyMetadataFallback>();
    return slot;
}

// Passing null empties the slot, and the next shared() makes a new instance. Holders of the
// previous one keep it.
void EmbyMetadataFallback::setShared(std::shared_ptr<EmbyMetadataFallback> fallback) {
    std::lock_guard lock(metadataSharedLock);
    metadataSharedSlot() = std::move(fallback);
}

platform::Date EmbyMetadataFallback::now() const {
    platform::Clock& clock = services_.clock ? *services_.clock : platform::systemClock();
    return platform::Date::fromSystemClock(clock.now());
}

// One reason is enough, so an item with both poster and overview still qualifies when it is
// recognised as an episode or its name looks like a release.
bool EmbyMetadataFallback::needsSupplement(const EmbyMediaItem& item) const {
    return EmbyEpisodeClassifier::identity(item).has_value() || item.posterURL.empty() || item.overview.empty() ||
           releaseLikeName().hasMatch(item.name);
}

Task<std::optional<EmbySupplement>> EmbyMetadataFallback::supplement(EmbyMediaItem item) {
    // Decided on the caller's thread (the maps are guarded by one lock), so a caller that never has
    // to wait for the portal is answered without leaving its executor.
    auto self = shared_from_this();
    platform::UserDefaults& defaults = services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
    // With the setting off nothing is read or requested, not even an entry already held in memory.
    if (defaults.storedBool(metadataEnabledKey) == false) co_return std::nullopt;
    auto query = MetadataQuery::make(item);
    if (!query) co_return std::nullopt;
    // The revision is read on every call, so a change takes effect with the next item.
    const std::string key = query->cacheKey(defaults.integerForKey(metadataRevisionKey));
    const std::filesystem::path file = directory_ / (key + ".json");

    std::optional<EmbySupplement> cached;
    {
        std::lock_guard guard(lock_);
        if (auto held = memory_.find(key); held != memory_.end()) cached = held->second;
    }
    if (!cached) {
        // Read outside the lock, so a slow disk does not hold up callers with other keys.
        if (auto bytes = platform::readFile(file)) {
            if (auto document = platform::parseJSON(*bytes)) cached = EmbySupplement::fromJSON(*document);
        }
        if (cached) {
            std::lock_guard guard(lock_);
            // Expired entries are kept too: they can still be shown while a lookup runs, and the
            // file need not be read again.
            memory_[key] = *cached;
        }
    }
    const platform::Date current = now();
    // An entry that expires exactly now already counts as expired.
    if (cached && cached->expires > current) co_return cached;
    const bool usable = cached && cached->isUsable();
    std::shared_ptr<Shared> running;
    {
        // Back-off check, search for a running lookup and registration of a new one form a single
        // locked step. Split up, two callers could both find no task and start two requests for
        // the same key.
        std::lock_guard guard(lock_);
        // The last lookup of this key failed a short while ago: the old entry has to do, or
        // nothing, until the back-off time has passed.
        if (auto failed = failures_.find(key); failed != failures_.end() && failed->second > current) {
            co_return usable ? cached : std::nullopt;
        }
        if (auto found = tasks_.find(key); found != tasks_.end()) {
            running = found->second;
        } else {
            running = std::make_shared<Shared>();
            // Registered before the spawn because lookup() finds its waiters through this map;
            // without the entry it would have nobody to wake.
            tasks_[key] = running;
            // The lookup goes on whoever stops waiting for it: its answer still fills the caches.
            platform::spawn(executor_, lookup(*query, key, file, cached, usable));
        }
    }
    // The stale answer is given without waiting. The refreshed one goes to the caches and is seen
    // by a later call.
    if (usable) co_return cached;
    co_return co_await Shared::wait(running);
}

// Runs detached from its callers, so everything it needs is passed by value. Success and failure
// follow the same order: store the outcome and drop the task, give the slot back, then wake the
// waiters, who thus find the maps already settled.
Task<std::optional<EmbySupplement>> EmbyMetadataFallback::lookup(MetadataQuery query, std::string key,
                                                                  std::filesystem::path file,
                                                                  std::optional<EmbySupplement> cached, bool usable) {
    auto self = shared_from_this();
    co_await platform::resumeOn(executor_);
    co_await limiter_.acquire();
    std::optional<EmbySupplement> fetched;
    // Any exception from the request or from handling its reply leaves `fetched` empty and takes
    // the failure path below.
    try {
        fetched = co_await fetch(query);
    } catch (...) {
    }
    // The fetch may have resumed elsewhere, and the limiter must be released from its own
    // executor.
    co_await platform::resumeOn(executor_);
    std::shared_ptr<Shared> running;
    if (fetched) {
        std::error_code ignored;
        platform::FileLocations::createPrivateDirectory(directory_, ignored);
        try {
            platform::writeFileAtomically(file, platform::JSONEncoder().encode(fetched->toJSON()));
        } catch (...) {
            // the answer is still good for this run
        }
        {
            // Answer stored and task removed under one lock, so another caller sees either the
            // running lookup or its result and never a gap in which it would start a second one.
            std::lock_guard guard(lock_);
            // A simple bound in place of eviction: once the map holds more than 3000 entries it is
            // emptied, and the files still serve those items.
            if (memory_.size() > metadataMemoryCap) memory_.clear();
            memory_[key] = *fetched;
            // The task is fetched before it is erased; afterwards this pointer is the way to its
            // waiters.
            if (auto found = tasks_.find(key); found != tasks_.end()) running = found->second;
            tasks_.erase(key);
        }
        limiter_.release();
        if (running) running->finish(fetched);
        co_return fetched;
    }
    limiter_.release();
    {
        // The failure is noted in the same step that removes the task, so a caller arriving right
        // after meets the back-off and does not ask again. `memory_` is left alone, and a stale
        // entry stays available.
        std::lock_guard guard(lock_);
        // Emptying the map also forgets back-offs still running, so those keys may be asked again
        // early.
        if (failures_.size() > metadataFailureCap) failures_.clear();
        failures_[key] = now().addingTimeInterval(failureBackoffSeconds);
        if (auto found = tasks_.find(key); found != tasks_.end()) running = found->second;
        tasks_.erase(key);
    }
    std::optional<EmbySupplement> answer = usable ? cached : std::nullopt;
    if (running) running->finish(answer);
    co_return answer;
}

// One request to the portal. Errors are not handled here but passed to lookup(), which turns them
// into a back-off.
Task<EmbySupplement> EmbyMetadataFallback::fetch(MetadataQuery query) {
    auto self = shared_from_this();
    std::shared_ptr<PortalClient> client =
        services_.makePortalClient
            ? services_.makePortalClient()
            : std::make_shared<PortalClient>(portalBaseURL(), platform::HTTPCookieStorage::shared(),
                                             KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"});
    const platform::URL base = client->baseURL();
    platform::URLComponents components(base);
    components.setPath("/api/portal/media-metadata");
    components.setQueryItems(std::vector<platform::URLQueryItem>{{"kind", query.kind},
                                                                 {"title", query.title},
                                                                 {"year", std::to_string(query.year)},
                                                                 {"tmdb", query.tmdb},
                                                                 {"imdb", query.imdb}});
    const platform::URL url = *components.url();
    PortalClient::RequestFlags flags;
    flags.clearsSessionOn401 = false;  // a background lookup never signs the member out
    JSON reply = co_await client->request(url, "GET", std::nullopt, flags);
    // Taken after the reply, so that the time spent on the request does not shorten the lifetime.
    const platform::Date fetchedAt = now();

    // Without a numeric "expiresAt" the answer lasts at most 60 seconds, whatever lifetime is
    // chosen below.
    platform::Date expiresAt = fetchedAt.addingTimeInterval(60);
    if (auto found = reply.find("expiresAt"); found != reply.end() && found->is_number()) {
        // The portal sends milliseconds since 1970: 1700000000000 becomes 1700000000 seconds.
        expiresAt = platform::Date::fromTimeIntervalSince1970(found->get<double>() / 1000.0);
    }
    double lifetime = matchedLifetimeSeconds;
    // Only an explicit false counts as unmatched; a reply without the field gets the lifetime of a
    // match.
    if (auto found = reply.find("matched"); found != reply.end() && found->is_boolean() && !found->get<bool>()) {
        lifetime = unmatchedLifetimeSeconds;
    }
    EmbySupplement s;
    s.poster = artworkURL("poster", reply, base);
    s.backdrop = artworkURL("backdrop", reply, base);
    // A text of the wrong type is passed over and does not spoil the rest of the answer.
    if (auto found = reply.find("overview"); found != reply.end() && found->is_string()) s.overview = found->get<std::string>();
    if (auto found = reply.find("title"); found != reply.end() && found->is_string()) s.title = found->get<std::string>();
    if (auto found = reply.find("source"); found != reply.end() && found->is_string()) s.source = found->get<std::string>();
    // The earlier date wins: the portal can shorten the local lifetime but not extend it.
    s.expires = std::min(fetchedAt.addingTimeInterval(lifetime), expiresAt);
    co_return s;
}

// Accepts just the portal's artwork path with 64 lower-case hex digits and sets it on the base
// URL. A full address, another path or upper-case digits give an empty text, so a reply cannot
// point the image loader to another host.
std::string EmbyMetadataFallback::artworkURL(std::string_view field, const JSON& reply, const platform::URL& base) {
    static const platform::Regex artworkPath(R"(^/api/portal/media-artwork/[a-f0-9]{64}$)");
    auto found = reply.find(std::string(field));
    if (found == reply.end() || !found->is_string()) return {};
    const std::string path = found->get<std::string>();
    if (!artworkPath.hasMatch(path)) return {};
    platform::URLComponents components(base);
    components.setPath(path);
    // Drops a query the base URL may carry, which does not belong to the artwork.
    components.setQueryItems(std::nullopt);
    auto url = components.url();
    return url ? url->absoluteString() : std::string();
}

// Counts expired entries as well, since expiry alone does not remove them.
std::size_t EmbyMetadataFallback::memoryCount() const {
    std::lock_guard guard(lock_);
    return memory_.size();
}

// Includes keys whose back-off is over: entries go only when the whole map is emptied.
std::size_t EmbyMetadataFallback::failureCount() const {
    std::lock_guard guard(lock_);
    return failures_.size();
}

}  // namespace varnu
