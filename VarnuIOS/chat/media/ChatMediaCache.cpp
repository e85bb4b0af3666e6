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
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                               std::chrono::duration<double>(lifetime));
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code e;
        if (!entry.is_regular_file(e)) continue;
        File file{entry.path(), entry.file_size(e), entry.last_write_time(e)};
        if (e) continue;
        if (file.written < oldest) {
            fs::remove(file.path, e);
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
        if (fs::remove(file.path, e)) total -= file.size;
    }
}

}  // namespace

ChatMediaCache::ChatMediaCache(Options options)
    : options_(std::move(options)),
      directory_(options_.directory ? *options_.directory : platform::FileLocations::cachesDirectory() / "ChatStickers"),
      executor_(options_.executor ? options_.executor : &platform::mainExecutor()) {}

ChatMediaCache& ChatMediaCache::shared() {
    static ChatMediaCache cache(Options{});
    return cache;
}

std::string ChatMediaCache::key(const platform::URL& baseURL, const ChatMediaReference& reference) {
    std::string text = baseURL.absoluteString() + "|";
    if (reference.id) text += *reference.id;
    else if (reference.url) text += reference.url->absoluteString();
    return text;
}

fs::path ChatMediaCache::fileFor(const std::string& key) const { return directory_ / platform::SHA256::hexDigest(key); }

platform::Date ChatMediaCache::now() const {
    platform::Clock& clock = options_.clock ? *options_.clock : platform::systemClock();
    return platform::Date::fromSystemClock(clock.now());
}

void ChatMediaCache::touch(const std::string& key) {
    auto it = memory_.find(key);
    if (it == memory_.end()) return;
    recency_.erase(it->second.recency);
    recency_.push_front(key);
    it->second.recency = recency_.begin();
}

void ChatMediaCache::store(const std::string& key, const Media& media) {
    if (auto old = memory_.find(key); old != memory_.end()) {
        memoryCost_ -= old->second.media->cost();
        recency_.erase(old->second.recency);
        memory_.erase(old);
    }
    if (media->cost() > options_.memoryCostLimit) return;
    recency_.push_front(key);
    memory_.emplace(key, Entry{media, recency_.begin()});
    memoryCost_ += media->cost();
    while (memoryCost_ > options_.memoryCostLimit && !recency_.empty()) {
        auto victim = memory_.find(recency_.back());
        memoryCost_ -= victim->second.media->cost();
        memory_.erase(victim);
        recency_.pop_back();
    }
}

Task<ChatMediaCache::Media> ChatMediaCache::media(ChatMediaReference reference, std::shared_ptr<PortalClient> client) {
    co_await platform::resumeOn(*executor_);
    const std::string cacheKey = key(client->baseURL(), reference);
    if (auto held = memory_.find(cacheKey); held != memory_.end()) {
        bool fresh = true;
        if (reference.isUploadedImage()) {
            auto expires = expiry_.find(cacheKey);
            fresh = expires != expiry_.end() && now() < expires->second;
        }
        if (fresh) {
            touch(cacheKey);
            co_return held->second.media;
        }
    }
    auto running = inFlight_.find(cacheKey);
    if (running == inFlight_.end()) {
        auto handle = platform::spawn(*executor_, load(reference, cacheKey, client));
        running = inFlight_.emplace(cacheKey, std::move(handle)).first;
    }
    platform::TaskHandle<Media> handle = running->second;
    co_return co_await handle.value();
}

Task<ChatMediaCache::Media> ChatMediaCache::load(ChatMediaReference reference, std::string cacheKey,
                                                 std::shared_ptr<PortalClient> client) {
    Media loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await fetch(reference, cacheKey, client);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await platform::resumeOn(*executor_);
    inFlight_.erase(cacheKey);
    if (failure) std::rethrow_exception(failure);
    store(cacheKey, loaded);
    if (reference.isUploadedImage()) {
        const platform::Date current = now();
        std::erase_if(expiry_, [&](const auto& entry) { return entry.second <= current && !memory_.count(entry.first); });
        expiry_[cacheKey] = current.addingTimeInterval(options_.uploadedImageLifetime);
    }
    co_return loaded;
}

Task<ChatMediaCache::Media> ChatMediaCache::fetch(ChatMediaReference reference, std::string cacheKey,
                                                  std::shared_ptr<PortalClient> client) {
    const fs::path file = fileFor(cacheKey);
    const bool keepsOnDisk = !reference.isUploadedImage();
    if (!sweptDisk_) {
        // Once a run: what earlier runs left unused for too long goes, and the folder fits its bound.
        sweptDisk_ = true;
        auto sweep = [folder = directory_, limit = options_.diskByteLimit, lifetime = options_.diskFileLifetime] {
            trimFolder(folder, limit, lifetime);
        };
        co_await platform::blocking(std::move(sweep));
    }
    if (keepsOnDisk) {
        auto readDisk = [file]() -> Media {
            auto bytes = platform::readFile(file);
            if (!bytes) return nullptr;
            try {
                Media media = ChatDecodedMedia::decode(*bytes);
                std::error_code e;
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
    const fs::path folder = directory_;
    const std::size_t diskLimit = options_.diskByteLimit;
    const double lifetime = options_.diskFileLifetime;
    // Named before the await: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto decodeAndStore = [bytes = std::move(bytes), file, folder, keepsOnDisk, diskLimit, lifetime]() -> Media {
        Media media = ChatDecodedMedia::decode(bytes);  // a failure passes through: nothing is written
        if (keepsOnDisk) {
            try {
                platform::FileLocations::createPrivateDirectory(folder);
                platform::writeFileAtomically(file, bytes, 0600);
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
