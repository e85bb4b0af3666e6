#pragma once
// ChatMediaCache: turns a media reference into decoded frames and keeps them. Rows show the same
// sticker many times, so equal requests share one load (`inFlight`), decoded media stay in a
// memory cache bounded by their pixel cost (64 MiB, least recently used first out), and the bytes
// of stickers and GIFs stay on disk so later launches need no network. Uploaded images expire on
// the portal: they are never written to disk and are served from memory for one hour only.
//
// Disk: one file per key, named by the SHA-256 of the key, holding the downloaded bytes as
// received, 0600 in a 0700 folder ("ChatStickers" in the caches directory). The folder is bounded
// in size (128 MiB by default) and in age (30 days unused by default): the first load of a run
// and every write clear out the files unused for longer, then the least recently used ones until
// the folder fits (a file read from the folder counts as used). A file that does not decode is
// replaced by the next good download. The uploaded-image expiry times are pruned as they pass.
//
// Confined to its executor (the main executor): the maps are touched only there; reading,
// decoding and writing files run on the blocking pool. A load runs to its end even when every
// caller stopped waiting, and its result is still cached; failures are never remembered. The maps
// and options live in a core that each load holds, so a load may outlive the cache itself (a
// window closed while its pictures load): its callers still get the media, and the core goes with
// the last of them.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/chat/media/ChatDecodedMedia.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

namespace varnu {

class PortalClient;

class ChatMediaCache {
public:
    using Media = std::shared_ptr<const ChatDecodedMedia>;

    struct Options {
        std::optional<std::filesystem::path> directory;  // none: "ChatStickers" in the caches directory
        std::size_t memoryCostLimit = 64u << 20;
        std::size_t diskByteLimit = 128u << 20;
        double diskFileLifetime = 30 * 24 * 3600;         // seconds unused before a file goes
        double uploadedImageLifetime = 3600;              // seconds
        platform::Clock* clock = nullptr;                 // expiry times; null: the system clock
        platform::Executor* executor = nullptr;           // null: the main executor
    };

    explicit ChatMediaCache(Options options);
    ChatMediaCache(const ChatMediaCache&) = delete;
    ChatMediaCache& operator=(const ChatMediaCache&) = delete;

    // The app's cache, made on first use with the default options.
    static ChatMediaCache& shared();

    // The base URL's absolute text, "|", then the reference's id, else its address, else nothing.
    static std::string key(const platform::URL& baseURL, const ChatMediaReference& reference);

    // The one entry point: memory (an uploaded image only while not expired), then a running load
    // of the same key, else a new load. Throws what the load throws (badURL for a reference with
    // neither id nor allowed address, the download's errors, cannotDecodeContentData).
    platform::Task<Media> media(ChatMediaReference reference, std::shared_ptr<PortalClient> client);

    // ---- what tests look at
    bool holdsInMemory(const std::string& key) const;
    std::size_t memoryCost() const;
    std::size_t loadsInFlight() const;
    std::filesystem::path fileFor(const std::string& key) const;
    const std::filesystem::path& directory() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace varnu
