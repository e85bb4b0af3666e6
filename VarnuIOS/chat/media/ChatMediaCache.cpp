/*
 * Answers a media request from memory, from a load already running, or from a new load that tries
 * the disk and then the network. A request runs through Core::media, which joins or spawns
 * Core::load; that calls fetch for the bytes and frames, then takes the load off the list and
 * stores the result. The maps are read and changed on the executor alone, while file work and
 * decoding go to the blocking pool with copies of what they need. Each coroutine therefore goes
 * back to the executor before it touches the maps.
 */
#include "VarnuIOS/chat/media/ChatMediaCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/chat/media/ChatMediaTransfer.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::Task;

namespace {

// Removes the files unused (not written or read) for longer than `lifetime` seconds, then the least
// recently used ones (oldest modification first) until the folder holds at most `limit` bytes.
// Errors leave files in place.
void trimFolder(const fs::path& folder, std::size_t limit, double lifetime) {
    struct File {
        fs::path path;
        std::uintmax_t size;
        fs::file_time_type written;
    };
    std::vector<File> files;
    std::uintmax_t total = 0;
    std::error_code error;
    // The age is measured on the file system's own clock, the one last_write_time uses, and not on
    // the clock from Options.
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                               std::chrono::duration<double>(lifetime));
    // A folder that cannot be opened, for example one not created yet, gives an empty range, so
    // the total stays 0 and nothing is removed.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code e;
        if (!entry.is_regular_file(e)) continue;
        File file{entry.path(), entry.file_size(e), entry.last_write_time(e)};
        if (e) continue;
        if (file.written < oldest) {
            fs::remove(file.path, e);
            // An old file that could not be removed still takes up space, so it goes on to be
            // counted with the rest.
            if (!e) continue;
        }
        total += file.size;
        files.push_back(std::move(file));
    }
    if (total <= limit) return;
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.written < b.written; });
    for (const auto& file : files) {
        if (total <= limit) break;
        std::error_code e;
        // Only a removal that took place lowers the total. With a limit of 128 MiB and files of
        // 50, 40 and 60 MiB from oldest to newest, the total is 150; removing the first leaves 100
        // and the loop stops.
        if (fs::remove(file.path, e)) total -= file.size;
    }
}

}  // namespace

// What the cache's loads share with it: each load holds the core, so it outlives the cache when a
// load does.
struct ChatMediaCache::Core {
    struct Entry {
        Media media;
        // This entry's own node in Core::recency. List iterators stay valid while other nodes come
        // and go, so an entry can be moved or dropped without searching the list.
        std::list<std::string>::iterator recency;
    };

    // The parameter hides the member and has been moved from after the first initializer, hence
    // this->options in the others. They also rely on options being declared before directory and
    // executor.
    explicit Core(Options options)
        : options(std::move(options)),
          directory(this->options.directory ? *this->options.directory
                                            : platform::FileLocations::cachesDirectory() / "ChatStickers"),
          executor(this->options.executor ? this->options.executor : &platform::mainExecutor()) {}

    // The coroutines take the core by value: their frames keep it.
    static Task<Media> media(std::shared_ptr<Core> self, ChatMediaReference reference,
                             std::shared_ptr<PortalClient> client);
    // One load from disk or network; runs on the cache's executor between its awaits.
    static Task<Media> load(std::shared_ptr<Core> self, ChatMediaReference reference, std::string key,
                            std::shared_ptr<PortalClient> client);
    static Task<Media> fetch(std::shared_ptr<Core> self, ChatMediaReference reference, std::string key,
                             std::shared_ptr<PortalClient> client);
    void store(const std::string& key, const Media& media);
    void touch(const std::string& key);
    platform::Date now() const;
    // The digest turns a key, which holds URL text, into a fixed-length name of hex digits that is
    // valid as a single path component.
    fs::path fileFor(const std::string& key) const { return directory / platform::SHA256::hexDigest(key); }

    const Options options;
    const fs::path directory;
    platform::Executor* const executor;
    // Holds the same keys as recency at all times: whatever adds to or removes from one does so to
    // the other.
    std::unordered_map<std::string, Entry> memory;
    std::list<std::string> recency;  // most recently used first
    // Sum of cost() over the entries in memory, adjusted with each insertion and removal.
    std::size_t memoryCost = 0;
    // When each uploaded image stops being served from memory. A key without a time here counts as
    // expired.
    std::map<std::string, platform::Date> expiry;
    // The running load of each key, from its spawn in media() until load() erases it, whether it
    // succeeded or failed.
    std::map<std::string, platform::TaskHandle<Media>> inFlight;
    bool sweptDisk = false;  // the first load of this run has cleared out the folder
};

ChatMediaCache::ChatMediaCache(Options options) : core_(std::make_shared<Core>(std::move(options))) {}

ChatMediaCache& ChatMediaCache::shared() {
    static ChatMediaCache cache(Options{});
    return cache;
}

// The base URL keeps equal ids of two portals apart. The id wins over the address, the same order
// in which fetch() picks its source. A reference with neither still gets a key, and its load then
// fails with badURL.
std::string ChatMediaCache::key(const platform::URL& baseURL, const ChatMediaReference& reference) {
    std::string text = baseURL.absoluteString() + "|";
    if (reference.id) text += *reference.id;
    else if (reference.url) text += reference.url->absoluteString();
    return text;
}

bool ChatMediaCache::holdsInMemory(const std::string& key) const { return core_->memory.count(key) > 0; }
std::size_t ChatMediaCache::memoryCost() const { return core_->memoryCost; }
std::size_t ChatMediaCache::loadsInFlight() const { return core_->inFlight.size(); }
fs::path ChatMediaCache::fileFor(const std::string& key) const { return core_->fileFor(key); }
const fs::path& ChatMediaCache::directory() const { return core_->directory; }

platform::Date ChatMediaCache::Core::now() const {
    platform::Clock& clock = options.clock ? *options.clock : platform::systemClock();
    return platform::Date::fromSystemClock(clock.now());
}

// Moves the key to the front of the recency list. The old node is destroyed by this, so the entry
// must be given the iterator of the new one.
void ChatMediaCache::Core::touch(const std::string& key) {
    auto it = memory.find(key);
    if (it == memory.end()) return;
    recency.erase(it->second.recency);
    recency.push_front(key);
    it->second.recency = recency.begin();
}

// Puts the media in front as most recently used and evicts from the back until the limit holds.
// With a limit of 64 MiB, entries of 40 (oldest) and 20 and a new one of 30 make 90; dropping the
// oldest leaves 50.
void ChatMediaCache::Core::store(const std::string& key, const Media& media) {
    if (auto old = memory.find(key); old != memory.end()) {
        memoryCost -= old->second.media->cost();
        recency.erase(old->second.recency);
        memory.erase(old);
    }
    // Media larger than the whole limit is not kept, as it would push out everything else. The
    // former entry of the key is gone by then, so no outdated frames remain under it.
    if (media->cost() > options.memoryCostLimit) return;
    recency.push_front(key);
    memory.emplace(key, Entry{media, recency.begin()});
    memoryCost += media->cost();
    // The new entry sits at the front and fits the limit by itself, so the loop ends before
    // reaching it.
    while (memoryCost > options.memoryCostLimit && !recency.empty()) {
        auto victim = memory.find(recency.back());
        memoryCost -= victim->second.media->cost();
        memory.erase(victim);
        recency.pop_back();
    }
}

Task<ChatMediaCache::Media> ChatMediaCache::media(ChatMediaReference reference, std::shared_ptr<PortalClient> client) {
    // Passes a copy of the core pointer, so the coroutine does not depend on this object once it
    // is running.
    return Core::media(core_, std::move(reference), std::move(client));
}

Task<ChatMediaCache::Media> ChatMediaCache::Core::media(std::shared_ptr<Core> self, ChatMediaReference reference,
                                                        std::shared_ptr<PortalClient> client) {
    co_await platform::resumeOn(*self->executor);
    const std::string cacheKey = key(client->baseURL(), reference);
    if (auto held = self->memory.find(cacheKey); held != self->memory.end()) {
        bool fresh = true;
        if (reference.isUploadedImage()) {
            auto expires = self->expiry.find(cacheKey);
            // The comparison is strict: an image whose time is exactly reached is loaded again.
            // Its old entry stays in memory until store() replaces it.
            fresh = expires != self->expiry.end() && self->now() < expires->second;
        }
        if (fresh) {
            self->touch(cacheKey);
            co_return held->second.media;
        }
    }
    // There is no await between this lookup and the emplace below, so on the executor a second
    // caller cannot slip in and start the same load twice.
    auto running = self->inFlight.find(cacheKey);
    if (running == self->inFlight.end()) {
        auto handle = platform::spawn(*self->executor, load(self, reference, cacheKey, client));
        running = self->inFlight.emplace(cacheKey, std::move(handle)).first;
    }
    // A copy of the handle, because load() erases the map entry before it finishes and a reference
    // into the map would dangle across the await.
    platform::TaskHandle<Media> handle = running->second;
    co_return co_await handle.value();
}

Task<ChatMediaCache::Media> ChatMediaCache::Core::load(std::shared_ptr<Core> self, ChatMediaReference reference,
                                                       std::string cacheKey, std::shared_ptr<PortalClient> client) {
    Media loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await fetch(self, reference, cacheKey, client);
    } catch (...) {
        // The exception is kept for later because a catch block cannot contain co_await, and the
        // way back to the executor is needed after a failure too.
        failure = std::current_exception();
    }
    co_await platform::resumeOn(*self->executor);
    // Done before the rethrow, so a failed load leaves no entry behind and the next request for
    // the key starts afresh.
    self->inFlight.erase(cacheKey);
    if (failure) std::rethrow_exception(failure);
    self->store(cacheKey, loaded);
    if (reference.isUploadedImage()) {
        const platform::Date current = self->now();
        // Drops times that have passed and whose image is no longer in memory, so the map does not
        // grow with every image ever seen.
        std::erase_if(self->expiry,
                      [&](const auto& entry) { return entry.second <= current && !self->memory.count(entry.first); });
        // The lifetime counts from the end of the load. With the default 3600 seconds, an image
        // loaded at 10:00:00 is served from memory until just before 11:00:00.
        self->expiry[cacheKey] = current.addingTimeInterval(self->options.uploadedImageLifetime);
    }
    co_return loaded;
}

Task<ChatMediaCache::Media> ChatMediaCache::Core::fetch(std::shared_ptr<Core> self, ChatMediaReference reference,
                                                        std::string cacheKey, std::shared_ptr<PortalClient> client) {
    // Gets the media for one key and leaves the maps alone; load() does the bookkeeping. Stickers
    // and GIFs try the file first, uploaded images go straight to the network.
    const fs::path file = self->fileFor(cacheKey);
    const bool keepsOnDisk = !reference.isUploadedImage();
    if (!self->sweptDisk) {
        // Once a run: what earlier runs left unused for too long goes, and the folder fits its bound.
        self->sweptDisk = true;
        // The flag is set before the await below, so loads that start during the sweep do not
        // start another.
        auto sweep = [folder = self->directory, limit = self->options.diskByteLimit,
                      lifetime = self->options.diskFileLifetime] { trimFolder(folder, limit, lifetime); };
        co_await platform::blocking(std::move(sweep));
    }
    if (keepsOnDisk) {
        // Runs on the pool with its own copy of the path. A missing file and one that does not
        // decode both give null, which means going on to the network.
        auto readDisk = [file]() -> Media {
            auto bytes = platform::readFile(file);
            if (!bytes) return nullptr;
            try {
                Media media = ChatDecodedMedia::decode(*bytes);
                std::error_code e;
                // The modification time serves as the time of last use, by which trimFolder()
                // chooses what to remove. A failure to set it is ignored.
                fs::last_write_time(file, fs::file_time_type::clock::now(), e);  // recently used
                return media;
            } catch (...) {
                return nullptr;  // the network is asked; a good download replaces the file
            }
        };
        Media fromDisk = co_await platform::blocking(std::move(readDisk));
        if (fromDisk) co_return fromDisk;
    }

    std::optional<platform::URLRequest> request;
    if (reference.id) {
        request = co_await client->chatMediaRequest(*reference.id);
    } else if (reference.url && ChatMediaReference::isAllowedGIFURL(*reference.url)) {
        request = linkedGIFRequest(*reference.url);
    } else {
        throw platform::URLError(platform::URLError::badURL);
    }
    platform::Data bytes = co_await downloadChatMedia(std::move(*request));
    const fs::path folder = self->directory;
    const std::size_t diskLimit = self->options.diskByteLimit;
    const double lifetime = self->options.diskFileLifetime;
    // Named before the await: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto decodeAndStore = [bytes = std::move(bytes), file, folder, keepsOnDisk, diskLimit, lifetime]() -> Media {
        Media media = ChatDecodedMedia::decode(bytes);  // a failure passes through: nothing is written
        if (keepsOnDisk) {
            try {
                platform::FileLocations::createPrivateDirectory(folder);
                platform::writeFileAtomically(file, bytes, 0600);
                // Runs after the write so that the new file is counted. Being the newest, it is
                // the last candidate for removal.
                trimFolder(folder, diskLimit, lifetime);
            } catch (...) {
                // The media is still shown and kept in memory.
            }
        }
        return media;
    };
    Media decoded = co_await platform::blocking(std::move(decodeAndStore));
    co_return decoded;
}

}  // namespace varnu
