#pragma once
// EmbyLocalPlaybackCache: the on-device cache of Emby streams. A stream registered by
// gatewayURL() is cut into 8 MiB blocks, each downloaded whole with one ranged request, stored as
// "<cacheKey>_<n>.block" under Caches/Varnu/emby-media-blocks and served to the engine by a small
// HTTP server on 127.0.0.1 ("/media/token=<secret>/<cacheKey>", GET and HEAD with byte ranges; the
// secret is random per process, so only the holder of a gateway URL can read). A read-ahead task
// per stream downloads the blocks ahead of the reader; blocks the reader has passed, blocks behind
// a seek and the least recently used blocks beyond the capacity are deleted. A body that needs a
// block being downloaded sends its bytes from the part file as they arrive (only bytes of an answer
// already checked to be of the probed file are written there); the blocks a body has passed are
// deleted by the store's evictor thread, beside the body.
//
// Crash safety: a block's bytes go to "<cacheKey>_<n>.part" and become "<cacheKey>_<n>.block" by a
// rename only once the whole body (of exactly the expected length) is written, so a block file is
// either whole or absent; every read checks the file's size against the block's expected length,
// and part files left by a killed process are deleted when the next store is created.
//
// Ownership: one per process, made by create() and kept by the Emby model; download and read-ahead
// tasks hold it weakly. Threads: every call may come from any thread or task. The gateway is a
// LoopbackHTTPServer (`server_`, Platform/Network): one loop thread reads every request head within
// one deadline (15 s) and checks the secret before a connection counts; at most 16 admitted
// connections are answered at once, each on a worker of a bounded pool, which waits for blocks from
// the task world; one request per connection; a client that takes nothing of a body for 30 s loses
// its connection.
// `stateLock_` guards the tables and counters and is never held across a file operation, a request
// or a wait. `fileQueue_` is the cache's file queue: every directory walk (cleanup, clear, scans,
// eviction, trim, inventory) holds it for its whole run, so they run one at a time and their
// callers wait for them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class Clock;
class HTTPExchange;
class LoopbackHTTPServer;
class URLSession;
class URLRequest;
struct HTTPAdmission;
struct HTTPRequestHead;
}  // namespace platform

namespace varnu {

struct EmbyPlaybackSource;
struct EmbyMediaItem;

// What the length probe learnt of a stream.
struct EmbyStreamProbe {
    std::int64_t length = 0;  // at least 1
    std::string contentType;
    // The validators of the file the probe saw ("ETag", else "Last-Modified"), when the origin
    // sent one: a block of another version of the file is refused.
    std::optional<std::string> entityTag;
    std::optional<std::string> lastModified;
    bool operator==(const EmbyStreamProbe&) const = default;
};

// One buffered range of the timeline, fractions of the stream's length (0 <= lower <= upper <= 1).
struct EmbyBufferedRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const EmbyBufferedRange&) const = default;
};

using EmbyRequestHeaders = std::map<std::string, std::string>;

// The stream cache gateway's rules against its clients (tests move its clock and narrow them).
struct EmbyGatewayLimits {
    platform::Clock* clock = nullptr;  // none: the system clock
    // A request head must arrive whole within this of the connection's accept.
    std::chrono::milliseconds requestTimeout{15000};
    // A client that takes nothing of an answer for this long loses its connection.
    std::chrono::milliseconds sendTimeout{30000};
    int maximumConnections = 16;         // admitted ones, each answered by a worker thread
    int maximumPendingConnections = 64;  // accepted, the secret not shown yet
};

class EmbyLocalPlaybackCache : public std::enable_shared_from_this<EmbyLocalPlaybackCache> {
public:
    static constexpr std::int64_t blockSize = 8'388'608;
    static constexpr std::int64_t defaultCapacityBytes = 536'870'912;

    // One registered stream. Immutable fields are set at registration; the mutable ones are
    // guarded by the store's state lock.
    class CacheEntry {
    public:
        platform::URL originURL;
        std::string cacheKey;
        std::int64_t length = 1;
        std::string contentType;
        EmbyRequestHeaders headers;
        std::int64_t maxBytes = 0;
        std::optional<std::string> entityTag;     // of the probed file
        std::optional<std::string> lastModified;  // of the probed file
        // Guarded by the store's state lock:
        std::int64_t generation = 0;
        std::optional<std::int64_t> lastRequestedBlock;
        platform::TaskHandle<void> prefetchTask;
        std::set<std::int64_t> cachedBlocks;
        // The gateway reader the read-ahead runs for (whose request last set lastRequestedBlock, or
        // that took the place of one that finished): while its body is being sent, a request far
        // from it reads beside it instead of moving the read-ahead.
        std::optional<std::uint64_t> leadReader;
        // The last block of the window of the running read-ahead (prefetchTask).
        std::optional<std::int64_t> readAheadThrough;
        // The last block the lead reader has taken whole in this generation: the read-ahead skips
        // what it passed while the walk waited for an earlier block (it would be fetched only to be
        // deleted behind the reader). Forgotten when another reader leads.
        std::optional<std::int64_t> leadPassedThrough;

        CacheEntry(platform::URL origin, std::string key, std::int64_t length, std::string contentType,
                   EmbyRequestHeaders headers, std::int64_t maxBytes);
        // The expected byte length of block n (0 for an index outside the stream).
        std::int64_t expectedLength(std::int64_t n) const;
        bool isBlockIndex(std::int64_t n) const { return n >= 0 && n * blockSize < length; }
    };

    struct RequestKey {
        std::string cacheKey;
        std::int64_t index = 0;
        auto operator<=>(const RequestKey&) const = default;
    };

    using GatewayLimits = EmbyGatewayLimits;
    // How far a block download has come (the store's own; defined with its private parts).
    struct BlockProgress;

    // `directory`: where the block files live (default Caches/Varnu/emby-media-blocks).
    static std::shared_ptr<EmbyLocalPlaybackCache> create(std::optional<std::filesystem::path> directory = std::nullopt,
                                                          GatewayLimits gatewayLimits = {});
    ~EmbyLocalPlaybackCache();
    EmbyLocalPlaybackCache(const EmbyLocalPlaybackCache&) = delete;
    EmbyLocalPlaybackCache& operator=(const EmbyLocalPlaybackCache&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // --- Stream key and upstream requests ---------------------------------------------------

    // SHA-256 (lowercase hex) of the URL without its "api_key", "PlaySessionId" and "DeviceId"
    // query items. Pure; never fails.
    static std::string stableCacheKey(const platform::URL& url);
    static std::string stableCacheKey(std::string_view urlText);
    // Whether `url` names a stream of this process's gateway: http on 127.0.0.1 under "/media/"
    // and the process's secret (see gatewayURL). Another loopback address is some other
    // program's, however it is written.
    static bool isGatewayAddress(const platform::URL& url);
    // "Range: bytes=0-0" to the origin: the total length and media type from a 206 answer, or
    // nothing (any other status, no usable Content-Range, transport failure). Never throws.
    platform::Task<std::optional<EmbyStreamProbe>> probeLength(platform::URL url, EmbyRequestHeaders headers,
                                                               double timeout);
    // The one ranged request sent for media bytes: bytes first...last inclusive.
    static platform::URLRequest blockRequest(const platform::URL& origin, const EmbyRequestHeaders& headers,
                                             std::int64_t first, std::int64_t last);

    // --- Gateway -----------------------------------------------------------------------------

    // The source unchanged, or a copy whose url names the gateway ("http://127.0.0.1:<port>/media/
    // token=<secret>/<cacheKey>") after the stream has been registered. Never throws.
    platform::Task<EmbyPlaybackSource> gatewayURL(EmbyPlaybackSource source, EmbyMediaItem item,
                                                  std::int64_t capacityMB, EmbyRequestHeaders headers, double timeout);
    // The listener's port, starting it when none runs (also after the last one failed); nothing
    // when it cannot be started.
    std::optional<std::uint16_t> ensureServer();
    // Makes the running listener fail as a broken socket would (tests of the restart).
    void failListenerForTesting();
    // The served range (start, end inclusive) for a Range header value and a length of at least 1.
    static std::pair<std::int64_t, std::int64_t> byteRange(std::string_view rangeHeader, std::int64_t length);
    static bool isDiscImage(const EmbyMediaItem& item, const platform::URL& url);

    // --- Block store --------------------------------------------------------------------------

    // Deletes every file of the directory and forgets every stream and download. The listener,
    // its port and the capacity stay.
    void clear();
    // Total size of the block files; runs on the file queue.
    std::int64_t blockFileInventory();
    std::int64_t cacheReadBytes() const;
    std::int64_t upstreamReadBytes() const;
    std::int64_t cacheCapacityBytes() const;
    std::uint16_t listenerPort() const;
    // The gateway's connections and threads now (all zero while no listener runs).
    struct GatewayFigures {
        int pendingConnections = 0;
        int admittedConnections = 0;
        int busyConnections = 0;
        int stalledSends = 0;
        int workerThreads = 0;
        bool operator==(const GatewayFigures&) const = default;
    };
    GatewayFigures gatewayFigures() const;

    // The complete block file of block n (downloading it when absent, one download per block), or
    // nothing.
    platform::Task<std::optional<std::filesystem::path>> ensureBlock(std::int64_t n, std::shared_ptr<CacheEntry> entry);
    // Up to `count` bytes of block n from `offset` within it (never across its end), or nothing.
    platform::Task<std::optional<platform::Data>> readBlockPiece(std::shared_ptr<CacheEntry> entry, std::int64_t block,
                                                                 std::int64_t offset, std::int64_t count);
    // Indices of the complete block files whose names begin with `prefix` ("<cacheKey>_").
    std::set<std::int64_t> storedBlocks(const std::string& prefix, std::int64_t length);
    // Deletes the entry's block files with index <= m, keeping every block from the one before the
    // block of each gateway reader of the stream on (a reader whose client has hung up counts no
    // more).
    void evictBlocks(const std::shared_ptr<CacheEntry>& entry, std::int64_t m);
    // Deletes the least recently used block files (of any stream) beyond the capacity, never `keep`.
    void trimToCapacity(const std::filesystem::path& keep);

    // --- Read-ahead and buffered ranges ------------------------------------------------------

    // Records the block a body request starts at; a jump of 3 blocks or more starts a new
    // generation and deletes the blocks up to two before it. Returns the generation. (The
    // gateway's own requests also name their reader: one that starts far from a reader whose body
    // is still being sent reads beside it and changes nothing here.)
    std::int64_t noteRequestedBlock(std::int64_t b, const std::shared_ptr<CacheEntry>& entry);
    // Warms the start of a registered stream, `budgetMB` MiB (at least 8; none: its capacity).
    void prefetch(const platform::URL& gatewayURL, std::optional<std::int64_t> budgetMB = std::nullopt);
    // The stored blocks of a gateway stream as timeline fractions.
    std::vector<EmbyBufferedRange> cachedSegments(const std::optional<platform::URL>& url, double progress,
                                                  bool durationUnknown);

    // Whether a read-ahead of the stream is under way (tests and diagnostics).
    bool isReadingAhead(const std::string& cacheKey) const;
    // The registered entry of a key (tests and the player screen's diagnostics).
    std::shared_ptr<CacheEntry> entry(const std::string& cacheKey) const;
    // The file of block n of a stream.
    std::filesystem::path blockFileURL(const std::string& cacheKey, std::int64_t n) const;

private:
    struct InFlight {
        std::uint64_t id = 0;
        platform::TaskHandle<std::optional<std::filesystem::path>> task;
        std::shared_ptr<BlockProgress> progress;  // what the download has written so far
    };
    struct OpenPiece;
    // How a body's piece sent from a download under way ended.
    enum class Arrival { sent, downloadEnded, clientGone };
    // A GET body of the gateway being sent: the block its client reads in and its socket.
    struct Reader {
        std::int64_t block = 0;
        int socket = -1;
    };
    struct RequestNote {
        std::int64_t generation = 0;
        bool leads = true;  // false: it reads beside another reader and starts no read-ahead
    };

    EmbyLocalPlaybackCache(std::filesystem::path directory, GatewayLimits gatewayLimits);

    static platform::Task<std::optional<std::filesystem::path>> runDownload(std::weak_ptr<EmbyLocalPlaybackCache> weak,
                                                                            std::shared_ptr<CacheEntry> entry,
                                                                            std::int64_t n, std::filesystem::path file,
                                                                            std::int64_t expected, std::uint64_t id,
                                                                            std::shared_ptr<BlockProgress> progress);
    platform::Task<std::optional<std::filesystem::path>> fetchBlock(std::int64_t n, std::shared_ptr<CacheEntry> entry,
                                                                    std::filesystem::path file, std::int64_t expected,
                                                                    std::shared_ptr<BlockProgress> progress);
    // The download of block n under way, started when none runs (one per block); none when the
    // block is whole on disk. The file is looked at under the state lock, where a download's record
    // goes only after its block has its name: a caller that looked at the file just before a
    // download stored it (and its record went) is told so here instead of fetching the block again.
    std::optional<InFlight> joinDownload(const std::shared_ptr<CacheEntry>& entry, std::int64_t n);
    platform::Task<std::optional<OpenPiece>> openBlockPiece(std::shared_ptr<CacheEntry> entry, std::int64_t block,
                                                            std::int64_t offset, std::int64_t count, int passes = 2);
    // The piece when its block is whole on disk now (no download, no wait).
    std::optional<OpenPiece> openStoredPiece(CacheEntry& entry, std::int64_t block, std::int64_t offset,
                                             std::int64_t count);
    void forgetDeletedBlocks(const std::vector<std::filesystem::path>& deleted);
    void removeLeftoverPartFiles();
    void removeAllFiles();
    // Forgets every download under way and every entry (and runs `alongside`) under stateLock_,
    // then cancels their tasks outside it.
    void forgetAllEntries(const std::function<void()>& alongside);

    // Read-ahead and the readers of the gateway.
    RequestNote noteRequest(std::int64_t b, const std::shared_ptr<CacheEntry>& entry,
                            std::optional<std::uint64_t> reader);
    std::uint64_t beginReader(const std::string& cacheKey, std::int64_t block, int socket);
    void moveReader(const std::shared_ptr<CacheEntry>& entry, std::uint64_t reader, std::int64_t block);
    void endReader(const std::shared_ptr<CacheEntry>& entry, std::uint64_t reader, bool completed);
    // Under stateLock_: whether a reader's body is being sent and its client has not hung up.
    bool isReadingLocked(const std::string& cacheKey, std::uint64_t reader) const;
    void startReadAhead(const std::shared_ptr<CacheEntry>& entry, std::int64_t generation, std::int64_t startBlock,
                        std::optional<std::int64_t> budget);
    void installPrefetchTask(platform::TaskHandle<void> task, CacheEntry& entry, std::int64_t generation);
    // The last block of a read-ahead's window from `startBlock` (`budget` bytes, none: the entry's).
    static std::int64_t readAheadLast(const CacheEntry& entry, std::optional<std::int64_t> budget,
                                      std::int64_t startBlock);
    static platform::Task<void> runPrefetch(std::weak_ptr<EmbyLocalPlaybackCache> weak,
                                            std::shared_ptr<CacheEntry> entry, std::int64_t generation,
                                            std::optional<std::int64_t> budget, std::int64_t startBlock);

    // Gateway HTTP: the check of each request head (the server's loop thread) and the answer to an
    // admitted one (a worker).
    platform::HTTPAdmission admitRequest(const platform::HTTPRequestHead& head);
    bool answerRequest(platform::HTTPExchange& exchange);
    void streamBody(platform::HTTPExchange& exchange, const std::shared_ptr<CacheEntry>& entry, std::int64_t start,
                    std::int64_t end);
    // Sends `count` bytes of block n from `offset` as its download writes them; `sent` counts what
    // went out.
    Arrival sendAsItArrives(platform::HTTPExchange& exchange, const std::shared_ptr<CacheEntry>& entry, std::int64_t n,
                            std::int64_t offset, std::int64_t count, std::int64_t& sent, std::uint64_t reader);
    // The body of `reader` follows the download of block n - 1 as it arrives: when the read-ahead
    // runs for it, block n is requested beside it, so that its bytes are under way when the body
    // reaches it.
    void startNextForReadAhead(const std::shared_ptr<CacheEntry>& entry, std::int64_t n, std::uint64_t reader);
    // The download of block n started unless one runs or the block is stored.
    void startDownloadBeside(const std::shared_ptr<CacheEntry>& entry, std::int64_t n);
    // The eviction behind a reader, run on the store's evictor thread so that the deletion of the
    // passed blocks does not hold up the body being sent.
    void evictBehindReader(const std::shared_ptr<CacheEntry>& entry, std::int64_t m);
    void runEvictions();

    const std::filesystem::path directory_;
    std::shared_ptr<platform::URLSession> session_;

    mutable std::mutex stateLock_;
    std::map<std::string, std::shared_ptr<CacheEntry>> entries_;
    std::map<RequestKey, InFlight> inFlight_;
    std::uint64_t nextInFlightID_ = 1;
    std::int64_t cacheCapacityBytes_ = defaultCapacityBytes;
    // At least the block files' total since the capacity trim last walked the directory, with what
    // was stored after it (none: the next stored block walks it). Deletions leave it high.
    std::optional<std::int64_t> storedBytesBound_;
    int blocksSinceWalk_ = 0;
    std::int64_t cacheReadBytes_ = 0;
    std::int64_t upstreamReadBytes_ = 0;
    std::uint16_t listenerPort_ = 0;
    // The gateway's bodies being sent, by stream key (block files are the key's, whichever entry
    // of it a body began with) and reader.
    std::map<std::string, std::map<std::uint64_t, Reader>> readers_;
    std::uint64_t nextReaderID_ = 1;

    std::mutex fileQueue_;  // one directory walk at a time, its caller waiting

    const GatewayLimits gatewayLimits_;
    mutable std::mutex listenerLock_;  // listener start and teardown
    std::unique_ptr<platform::LoopbackHTTPServer> server_;
    // Servers whose listener failed: what they had open is served on until the store goes.
    std::vector<std::unique_ptr<platform::LoopbackHTTPServer>> retiredServers_;
    std::atomic<bool> closing_{false};

    std::mutex evictionLock_;  // guards the three below
    std::condition_variable evictionWake_;
    std::vector<std::pair<std::shared_ptr<CacheEntry>, std::int64_t>> evictions_;
    std::thread evictor_;  // started with the first eviction behind a reader
};

}  // namespace varnu
