// The block store of EmbyLocalPlaybackCache: stream keys, the length probe and the block request,
// block downloads with one download per block, reads, eviction, the capacity trim and clear().
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <system_error>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Network/LoopbackHTTPServer.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "VarnuIOS/model/emby/EmbyStableCacheKey.h"
#include "VarnuIOS/player/private/CacheParts.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::Task;

namespace {
// The capacity trim walks the directory at least once per this many stored blocks.
constexpr int walkAtLeastEveryBlocks = 16;
}  // namespace

EmbyLocalPlaybackCache::CacheEntry::CacheEntry(platform::URL origin, std::string key, std::int64_t length,
                                               std::string type, EmbyRequestHeaders requestHeaders, std::int64_t budget)
    : originURL(std::move(origin)),
      cacheKey(std::move(key)),
      length(length),
      contentType(std::move(type)),
      headers(std::move(requestHeaders)),
      maxBytes(budget) {}

std::int64_t EmbyLocalPlaybackCache::CacheEntry::expectedLength(std::int64_t n) const {
    if (!isBlockIndex(n)) return 0;
    return std::min(length - n * blockSize, blockSize);
}

// --- Stream key and upstream requests -------------------------------------------------------

std::string EmbyLocalPlaybackCache::stableCacheKey(const platform::URL& url) { return embyStableCacheKey(url); }

std::string EmbyLocalPlaybackCache::stableCacheKey(std::string_view urlText) { return embyStableCacheKey(urlText); }

Task<std::optional<EmbyStreamProbe>> EmbyLocalPlaybackCache::probeLength(platform::URL url, EmbyRequestHeaders headers,
                                                                         double timeout) {
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, timeout);
    request.setValue("bytes=0-0", "Range");
    request.setValue("identity", "Accept-Encoding");
    for (const auto& [name, value] : headers) request.setValue(value, name);
    std::optional<platform::HTTPURLResponse> response;
    try {
        // The body is one byte; a server that ignores the range is cut off early.
        auto result = co_await session_->data(std::move(request), 64 * 1024);
        response = std::move(result.response);
    } catch (...) {
        co_return std::nullopt;
    }
    if (response->statusCode() != 206) co_return std::nullopt;
    auto contentRange = response->value("Content-Range");
    if (!contentRange) co_return std::nullopt;
    std::string_view total;
    for (std::size_t start = 0; start <= contentRange->size();) {
        auto slash = contentRange->find('/', start);
        if (slash == std::string::npos) slash = contentRange->size();
        if (slash > start) total = std::string_view(*contentRange).substr(start, slash - start);
        start = slash + 1;
    }
    std::int64_t length = 0;
    auto [end, error] = std::from_chars(total.data(), total.data() + total.size(), length);
    if (total.empty() || error != std::errc() || end != total.data() + total.size() || length < 1)
        co_return std::nullopt;
    std::string type = "application/octet-stream";
    if (auto header = response->value("Content-Type")) {
        std::size_t start = 0;
        while (start < header->size() && (*header)[start] == ';') ++start;
        if (start < header->size()) type = header->substr(start, header->find(';', start) - start);
    }
    EmbyStreamProbe probe;
    probe.length = length;
    probe.contentType = type;
    probe.entityTag = response->value("ETag");
    probe.lastModified = response->value("Last-Modified");
    co_return probe;
}

platform::URLRequest EmbyLocalPlaybackCache::blockRequest(const platform::URL& origin,
                                                          const EmbyRequestHeaders& headers, std::int64_t first,
                                                          std::int64_t last) {
    platform::URLRequest request(origin, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60.0);
    request.setValue("bytes=" + std::to_string(first) + "-" + std::to_string(last), "Range");
    request.setValue("identity", "Accept-Encoding");
    for (const auto& [name, value] : headers) {
        if (!value.empty()) request.setValue(value, name);
    }
    return request;
}

// --- Creation and teardown ---------------------------------------------------------------------

std::shared_ptr<EmbyLocalPlaybackCache> EmbyLocalPlaybackCache::create(std::optional<fs::path> directory,
                                                                       GatewayLimits gatewayLimits) {
    auto where = directory ? *directory : platform::FileLocations::cachesDirectory() / "Varnu" / "emby-media-blocks";
    return std::shared_ptr<EmbyLocalPlaybackCache>(new EmbyLocalPlaybackCache(std::move(where), gatewayLimits));
}

EmbyLocalPlaybackCache::EmbyLocalPlaybackCache(fs::path directory, GatewayLimits gatewayLimits)
    : directory_(std::move(directory)), gatewayLimits_(gatewayLimits) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 20;
    configuration.timeoutIntervalForResource = 45;
    configuration.waitsForConnectivity = false;
    session_ = platform::URLSession::create(configuration);
    std::error_code ignored;
    // The cache holds the member's media: keep it to the member.
    platform::FileLocations::createPrivateDirectory(directory_, ignored);
    removeLeftoverPartFiles();
}

EmbyLocalPlaybackCache::~EmbyLocalPlaybackCache() {
    closing_ = true;
    {
        // The evictor deletes what it was asked to and ends.
        std::lock_guard lock(evictionLock_);
    }
    evictionWake_.notify_all();
    if (evictor_.joinable()) evictor_.join();
    forgetAllEntries([this] { listenerPort_ = 0; });
    // Every connection ends at once; the workers are waited for (one waiting for a block returns as
    // its download, cancelled above, ends).
    std::unique_ptr<platform::LoopbackHTTPServer> server;
    std::vector<std::unique_ptr<platform::LoopbackHTTPServer>> retired;
    {
        std::lock_guard lock(listenerLock_);
        server = std::move(server_);
        retired.swap(retiredServers_);
    }
    if (server) server->stop();
    for (auto& old : retired) old->stop();
    server.reset();
    retired.clear();
    session_->invalidateAndCancel();
}

void EmbyLocalPlaybackCache::removeLeftoverPartFiles() {
    std::lock_guard files(fileQueue_);
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".part") {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

void EmbyLocalPlaybackCache::removeAllFiles() {
    std::lock_guard files(fileQueue_);
    std::error_code ec;
    std::vector<fs::path> all;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) all.push_back(it->path());
    for (const auto& path : all) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

void EmbyLocalPlaybackCache::clear() {
    removeAllFiles();
    forgetAllEntries([this] {
        storedBytesBound_.reset();
        cacheReadBytes_ = 0;
        upstreamReadBytes_ = 0;
    });
}

void EmbyLocalPlaybackCache::forgetAllEntries(const std::function<void()>& alongside) {
    std::vector<platform::TaskHandle<std::optional<fs::path>>> downloads;
    std::vector<platform::TaskHandle<void>> prefetches;
    {
        std::lock_guard lock(stateLock_);
        for (auto& [key, flight] : inFlight_) downloads.push_back(flight.task);
        for (auto& [key, entry] : entries_) {
            if (entry->prefetchTask) prefetches.push_back(std::exchange(entry->prefetchTask, {}));
        }
        inFlight_.clear();
        entries_.clear();
        alongside();
    }
    for (auto& task : downloads) task.cancel();
    for (auto& task : prefetches) task.cancel();
}

std::int64_t EmbyLocalPlaybackCache::blockFileInventory() {
    std::lock_guard files(fileQueue_);
    std::int64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".block") continue;
        std::error_code sizeError;
        auto size = it->file_size(sizeError);
        if (!sizeError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

std::int64_t EmbyLocalPlaybackCache::cacheReadBytes() const {
    std::lock_guard lock(stateLock_);
    return cacheReadBytes_;
}
std::int64_t EmbyLocalPlaybackCache::upstreamReadBytes() const {
    std::lock_guard lock(stateLock_);
    return upstreamReadBytes_;
}
std::int64_t EmbyLocalPlaybackCache::cacheCapacityBytes() const {
    std::lock_guard lock(stateLock_);
    return cacheCapacityBytes_;
}
std::uint16_t EmbyLocalPlaybackCache::listenerPort() const {
    std::lock_guard lock(stateLock_);
    return listenerPort_;
}

std::shared_ptr<EmbyLocalPlaybackCache::CacheEntry> EmbyLocalPlaybackCache::entry(const std::string& cacheKey) const {
    std::lock_guard lock(stateLock_);
    auto it = entries_.find(cacheKey);
    return it == entries_.end() ? nullptr : it->second;
}

fs::path EmbyLocalPlaybackCache::blockFileURL(const std::string& cacheKey, std::int64_t n) const {
    return directory_ / (cacheKey + "_" + std::to_string(n) + ".block");
}

// --- Blocks ----------------------------------------------------------------------------------

Task<std::optional<fs::path>> EmbyLocalPlaybackCache::ensureBlock(std::int64_t n, std::shared_ptr<CacheEntry> entry) {
    if (!entry->isBlockIndex(n)) co_return std::nullopt;
    auto file = blockFileURL(entry->cacheKey, n);
    const auto expected = entry->expectedLength(n);
    if (cachefiles::fileSize(file) == expected) {
        std::lock_guard lock(stateLock_);
        entry->cachedBlocks.insert(n);
        co_return file;
    }
    const RequestKey key{entry->cacheKey, n};
    const std::optional<InFlight> joined = joinDownload(entry, n);
    if (!joined) co_return file;  // stored since the look above
    const InFlight& flight = *joined;
    std::optional<fs::path> result;
    try {
        result = co_await flight.task.value();
    } catch (...) {
        result = std::nullopt;
    }
    {
        // Only the record of the download this caller waited for; a newer one of the same block
        // stays.
        std::lock_guard lock(stateLock_);
        auto it = inFlight_.find(key);
        if (it != inFlight_.end() && it->second.id == flight.id) inFlight_.erase(it);
    }
    co_return result;
}

std::optional<EmbyLocalPlaybackCache::InFlight> EmbyLocalPlaybackCache::joinDownload(
    const std::shared_ptr<CacheEntry>& entry, std::int64_t n) {
    const RequestKey key{entry->cacheKey, n};
    const auto file = blockFileURL(key.cacheKey, n);
    std::lock_guard lock(stateLock_);
    auto it = inFlight_.find(key);
    if (it != inFlight_.end()) return it->second;
    if (cachefiles::fileSize(file) == entry->expectedLength(n)) {
        entry->cachedBlocks.insert(n);
        return std::nullopt;
    }
    InFlight flight;
    flight.id = nextInFlightID_++;
    flight.progress = std::make_shared<BlockProgress>();
    flight.task = platform::spawn(platform::sharedPool(),
                                  runDownload(weak_from_this(), entry, n, file, entry->expectedLength(n), flight.id,
                                              flight.progress));
    inFlight_.emplace(key, flight);
    return flight;
}

Task<std::optional<fs::path>> EmbyLocalPlaybackCache::runDownload(std::weak_ptr<EmbyLocalPlaybackCache> weak,
                                                                  std::shared_ptr<CacheEntry> entry, std::int64_t n,
                                                                  fs::path file, std::int64_t expected,
                                                                  std::uint64_t id,
                                                                  std::shared_ptr<BlockProgress> progress) {
    // However the download ends, its record goes and the bodies that follow it are told (a body
    // that follows a download waits for no task that would remove it). The record goes first: a
    // body told that the download failed asks for the block again at once, and must start a new
    // download then, not join the one that has just ended.
    struct Ending {
        std::weak_ptr<EmbyLocalPlaybackCache> weak;
        RequestKey key;
        std::uint64_t id;
        std::shared_ptr<BlockProgress> progress;
        ~Ending() {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->stateLock_);
                auto it = self->inFlight_.find(key);
                if (it != self->inFlight_.end() && it->second.id == id) self->inFlight_.erase(it);
            }
            progress->end();
        }
    } ending{weak, RequestKey{entry->cacheKey, n}, id, progress};
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    co_return co_await self->fetchBlock(n, std::move(entry), std::move(file), expected, std::move(progress));
}

// Whether a block answer comes from the file the probe saw: the same total length and, when the
// probe had them, the same validators. Blocks of two versions of a file never mix in one stream.
static bool isSameFile(const EmbyLocalPlaybackCache::CacheEntry& entry, const platform::HTTPURLResponse& response) {
    auto contentRange = response.value("Content-Range");
    if (!contentRange) return false;
    auto slash = contentRange->rfind('/');
    if (slash == std::string::npos || contentRange->substr(slash + 1) != std::to_string(entry.length)) return false;
    if (entry.entityTag) return response.value("ETag") == entry.entityTag;
    if (entry.lastModified) return response.value("Last-Modified") == entry.lastModified;
    return true;
}

namespace {

// One attempt at a block: the answer's head is checked before a byte is kept, and the body goes
// into the part file as it arrives, so no block is gathered in memory and the file is complete when
// the last byte has come.
//
// The head and the body are taken on the session's engine thread, straight from the socket read:
// the session belongs to this store and carries only its probes and block downloads, and a write
// into the page cache is the one copy the bytes need there (the delegate queue would add a copy
// of every byte into its own buffer and a thread hop per piece).
class PartFileWriter final : public platform::URLSessionDelegate {
public:
    PartFileWriter(std::shared_ptr<EmbyLocalPlaybackCache::CacheEntry> entry, fs::path part, std::int64_t first,
                   std::int64_t expected, std::shared_ptr<EmbyLocalPlaybackCache::BlockProgress> progress)
        : entry_(std::move(entry)),
          part_(std::move(part)),
          first_(first),
          expected_(expected),
          progress_(std::move(progress)) {}
    ~PartFileWriter() override { closeFile(); }

    // Called once, when the attempt has ended: true when the part file holds exactly the block.
    std::function<void(bool)> finished;

    void didReceiveResponse(platform::URLSessionDataTask&, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> handler) override {
        const auto length = response.value("Content-Length");
        if (response.statusCode() != 206 || !isSameFile(*entry_, response) || !coversBlock(response) ||
            (length && *length != std::to_string(expected_)) || !openFile()) {
            refused_ = true;
            handler(platform::ResponseDisposition::cancel);
            return;
        }
        handler(platform::ResponseDisposition::allow);
    }

    bool receivesBodyOnEngineThread() const override { return true; }
    bool receivesResponseOnEngineThread() const override { return true; }
    bool takesBodyIntoFile() const override { return true; }

    void didReceiveBodyBytes(platform::URLSessionDataTask& task, const std::uint8_t* bytes,
                             std::size_t count) override {
        if (refused_) return;
        // A body longer than the block is refused before its excess is written.
        if (taken_ + static_cast<std::int64_t>(count) > expected_) {
            refuse(task);
            return;
        }
        taken_ += static_cast<std::int64_t>(count);
        // The session hands the body over in small pieces (16 KiB), and a write into the page cache
        // costs per call about as much as per byte: the pieces of one socket read go out as one write.
        pending_.insert(pending_.end(), bytes, bytes + count);
        if (pending_.size() >= kMostPending && !flush()) refuse(task);
    }

    void didPauseBodyBytes(platform::URLSessionDataTask& task) override {
        if (!refused_ && !flush()) refuse(task);
    }

    // The rest of the body may go from the connection into the part file inside the kernel: the
    // bytes gathered so far are written first, so the file's offset is where the rest belongs.
    int bodyFileDescriptor(platform::URLSessionDataTask& task) override {
        if (refused_ || fd_ < 0) return -1;
        if (!flush()) {
            refuse(task);
            return -1;
        }
        return fd_;
    }

    void didWriteBodyToFile(platform::URLSessionDataTask& task, std::size_t count) override {
        if (refused_) return;
        taken_ += static_cast<std::int64_t>(count);
        written_ += static_cast<std::int64_t>(count);
        if (taken_ > expected_) {
            refuse(task);
            return;
        }
        progress_->wrote(written_);
    }

    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& error) override {
        if (!error && !refused_ && !flush()) refused_ = true;
        bool whole = !error && !refused_ && fd_ >= 0 && written_ == expected_;
        if (!closeFile()) whole = false;
        if (auto done = std::exchange(finished, nullptr)) done(whole);
    }

    // Whether `part` still names the file this attempt wrote (a newer download of the block may
    // have replaced it after this one was cancelled): only that file is renamed or deleted.
    bool ownsPartFile() const {
        struct stat now {};
        return opened_ && ::stat(part_.c_str(), &now) == 0 && now.st_dev == identity_.st_dev &&
               now.st_ino == identity_.st_ino;
    }

private:
    // Whether the answer's range is exactly the block asked for ("bytes first-last/total").
    bool coversBlock(const platform::HTTPURLResponse& response) const {
        auto range = response.value("Content-Range");
        return range && range->starts_with("bytes " + std::to_string(first_) + "-" +
                                           std::to_string(first_ + expected_ - 1) + "/");
    }
    bool openFile() {
        // A fresh file of this attempt's own: a part file left by an earlier attempt is unlinked
        // first, so no other writer's descriptor reaches the file written here.
        std::error_code ignored;
        fs::remove(part_, ignored);
        fd_ = platform::FileLocations::openPrivateFile(part_, O_WRONLY | O_CREAT | O_EXCL);
        opened_ = fd_ >= 0 && ::fstat(fd_, &identity_) == 0;
        if (opened_) {
            // The block's room is taken at once: each write then fills space the file system has
            // already found, instead of reserving it a write at a time. The file's size still says
            // what has been written. A file system that cannot do it writes as before.
            (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, expected_);
            pending_.reserve(kMostPending + (64 << 10));
            progress_->beginAttempt(part_);
        }
        return opened_;
    }
    static constexpr std::size_t kMostPending = 1 << 20;

    void refuse(platform::URLSessionDataTask& task) {
        refused_ = true;
        pending_.clear();
        task.cancel();
    }
    bool flush() {
        if (pending_.empty()) return true;
        const bool ok = fd_ >= 0 && writeAll(pending_.data(), pending_.size());
        pending_.clear();
        // Only bytes of the verified answer are written, so a body may send them at once.
        if (ok) progress_->wrote(written_);
        return ok;
    }
    bool writeAll(const std::uint8_t* bytes, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            auto n = ::write(fd_, bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        written_ += static_cast<std::int64_t>(count);
        return true;
    }
    bool closeFile() {
        if (fd_ < 0) return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

    const std::shared_ptr<EmbyLocalPlaybackCache::CacheEntry> entry_;
    const fs::path part_;
    const std::int64_t first_;
    const std::int64_t expected_;
    const std::shared_ptr<EmbyLocalPlaybackCache::BlockProgress> progress_;
    int fd_ = -1;
    bool opened_ = false;
    struct stat identity_ {};
    bool refused_ = false;
    std::int64_t taken_ = 0;    // of the body, written or pending
    std::int64_t written_ = 0;  // into the part file
    std::vector<std::uint8_t> pending_;
};

}  // namespace

Task<std::optional<fs::path>> EmbyLocalPlaybackCache::fetchBlock(std::int64_t n, std::shared_ptr<CacheEntry> entry,
                                                                 fs::path file, std::int64_t expected,
                                                                 std::shared_ptr<BlockProgress> progress) {
    const auto part = directory_ / (entry->cacheKey + "_" + std::to_string(n) + ".part");
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (platform::isCancelled()) co_return std::nullopt;
        if (attempt == 1) {
            try {
                co_await platform::sleepFor(platform::systemClock(), std::chrono::milliseconds(150));
            } catch (...) {
                co_return std::nullopt;
            }
            if (platform::isCancelled()) co_return std::nullopt;
        }
        const auto first = n * blockSize;
        auto writer = std::make_shared<PartFileWriter>(entry, part, first, expected, progress);
        std::shared_ptr<platform::URLSessionDataTask> task;
        bool whole = false;
        try {
            whole = co_await platform::withCancellableContinuation<bool>(
                [&](platform::CheckedContinuation<bool> continuation) {
                    writer->finished = [continuation](bool ok) { continuation.resume(ok); };
                    task = session_->dataTask(
                        blockRequest(entry->originURL, entry->headers, first, first + expected - 1));
                    task->setDelegate(writer);
                    task->resume();
                },
                [&] { task->cancel(); });
        } catch (...) {
            whole = false;
        }
        // The part file becomes the block only once it holds the whole verified body: a process
        // killed before this rename leaves a part file, which the next store deletes.
        std::error_code ec = std::make_error_code(std::errc::io_error);
        const bool owned = writer->ownsPartFile();
        if (whole && owned) fs::rename(part, file, ec);  // replaces an old block file of the wrong size atomically
        if (ec) {
            std::error_code ignored;
            if (owned) fs::remove(part, ignored);
            continue;
        }
        bool walk = true;
        bool passed = false;
        {
            std::lock_guard lock(stateLock_);
            upstreamReadBytes_ += expected;
            entry->cachedBlocks.insert(n);
            passed = progress->passedByEviction;
            // The directory is walked (a stat or two per block file) only when the new block may
            // take the store past its capacity, or every few blocks in any case.
            if (storedBytesBound_ && *storedBytesBound_ + expected <= cacheCapacityBytes_ &&
                ++blocksSinceWalk_ < walkAtLeastEveryBlocks) {
                *storedBytesBound_ += expected;
                walk = false;
            }
        }
        if (passed) {
            // Passed while it was downloading: evicted now, unless a reader has come back to it
            // since (the eviction keeps what readers still read, as it did when it was asked).
            co_await platform::blocking([&] { evictBlocks(entry, n); });
        }
        if (walk) co_await platform::blocking([&] { trimToCapacity(file); });
        co_return file;
    }
    co_return std::nullopt;
}

Task<std::optional<EmbyLocalPlaybackCache::OpenPiece>> EmbyLocalPlaybackCache::openBlockPiece(
    std::shared_ptr<CacheEntry> entry, std::int64_t block, std::int64_t offset, std::int64_t count, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
        auto file = co_await ensureBlock(block, entry);
        if (!file) continue;
        // The file is checked once more after opening: a trim or an eviction may have removed it, and
        // only a file of the block's exact length is served.
        cachefiles::FileHandle handle(*file);
        const auto expected = entry->expectedLength(block);
        if (handle && handle.size() == expected && offset < expected) {
            handle.touch();
            OpenPiece piece;
            piece.count = std::min(count, expected - offset);
            piece.offset = offset;
            piece.file = std::move(handle);
            co_return piece;
        }
        std::lock_guard lock(stateLock_);
        entry->cachedBlocks.erase(block);
    }
    co_return std::nullopt;
}

std::optional<EmbyLocalPlaybackCache::OpenPiece> EmbyLocalPlaybackCache::openStoredPiece(CacheEntry& entry,
                                                                                         std::int64_t block,
                                                                                         std::int64_t offset,
                                                                                         std::int64_t count) {
    if (!entry.isBlockIndex(block)) return std::nullopt;
    cachefiles::FileHandle handle(blockFileURL(entry.cacheKey, block));
    const auto expected = entry.expectedLength(block);
    if (!handle || handle.size() != expected || offset >= expected) return std::nullopt;
    handle.touch();
    {
        std::lock_guard lock(stateLock_);
        entry.cachedBlocks.insert(block);
    }
    OpenPiece piece;
    piece.count = std::min(count, expected - offset);
    piece.offset = offset;
    piece.file = std::move(handle);
    return piece;
}

Task<std::optional<platform::Data>> EmbyLocalPlaybackCache::readBlockPiece(std::shared_ptr<CacheEntry> entry,
                                                                           std::int64_t block, std::int64_t offset,
                                                                           std::int64_t count) {
    auto piece = co_await openBlockPiece(std::move(entry), block, offset, count);
    if (!piece) co_return std::nullopt;
    auto bytes = piece->file.read(piece->offset, piece->count);
    if (!bytes || bytes->empty()) co_return std::nullopt;
    co_return bytes;
}

static std::optional<std::int64_t> blockIndexOf(const fs::path& path, const std::string& prefix) {
    auto stem = path.stem().string();
    if (!stem.starts_with(prefix)) return std::nullopt;
    std::string_view digits(stem);
    digits.remove_prefix(prefix.size());
    std::int64_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::set<std::int64_t> EmbyLocalPlaybackCache::storedBlocks(const std::string& prefix, std::int64_t length) {
    std::lock_guard files(fileQueue_);
    std::set<std::int64_t> found;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".block") continue;
        auto n = blockIndexOf(it->path(), prefix);
        if (!n || *n < 0 || *n * blockSize >= length) continue;
        std::error_code sizeError;
        auto size = it->file_size(sizeError);
        if (!sizeError && static_cast<std::int64_t>(size) == std::min(length - *n * blockSize, blockSize))
            found.insert(*n);
    }
    return found;
}

void EmbyLocalPlaybackCache::evictBlocks(const std::shared_ptr<CacheEntry>& entry, std::int64_t m) {
    if (m < 0) return;
    {
        // Every reader still reading keeps the block it is in, the one before it (a short step back
        // finds it) and everything after; a reader evicting behind itself asks no more than that.
        std::lock_guard lock(stateLock_);
        if (auto stream = readers_.find(entry->cacheKey); stream != readers_.end()) {
            for (const auto& [id, reader] : stream->second) {
                if (isReadingLocked(entry->cacheKey, id)) m = std::min(m, reader.block - 2);
            }
        }
    }
    if (m < 0) return;
    {
        // A download of a block this eviction reaches has no block file yet for the walk below to
        // find; it evicts its block again once stored.
        std::lock_guard lock(stateLock_);
        for (auto it = inFlight_.lower_bound(RequestKey{entry->cacheKey, std::numeric_limits<std::int64_t>::min()});
             it != inFlight_.end() && it->first.cacheKey == entry->cacheKey && it->first.index <= m; ++it)
            it->second.progress->passedByEviction = true;
    }
    std::vector<std::int64_t> deleted;
    {
        std::lock_guard files(fileQueue_);
        const auto prefix = entry->cacheKey + "_";
        std::error_code ec;
        std::vector<std::pair<fs::path, std::int64_t>> victims;
        for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".block") continue;
            auto n = blockIndexOf(it->path(), prefix);
            if (n && *n <= m) victims.emplace_back(it->path(), *n);
        }
        // Deleted, never kept to be written over by a later block: the socket queues of a body that
        // sent the file hold its page-cache pages until its client has read them, and bytes
        // written into those pages would reach that client instead.
        for (const auto& [path, n] : victims) {
            std::error_code removeError;
            if (fs::remove(path, removeError)) deleted.push_back(n);
        }
    }
    std::lock_guard lock(stateLock_);
    for (auto n : deleted) entry->cachedBlocks.erase(n);
}

void EmbyLocalPlaybackCache::trimToCapacity(const fs::path& keep) {
    std::int64_t capacity = 0;
    {
        std::lock_guard lock(stateLock_);
        capacity = cacheCapacityBytes_;
    }
    std::vector<fs::path> deleted;
    std::int64_t stored = 0;
    {
        std::lock_guard files(fileQueue_);
        struct Candidate {
            fs::path path;
            std::int64_t size = 0;
            fs::file_time_type modified = fs::file_time_type::min();
        };
        std::vector<Candidate> candidates;
        std::int64_t total = 0;
        std::error_code ec;
        fs::directory_iterator it(directory_, ec);
        if (ec) return;
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".block") continue;
            std::error_code sizeError;
            auto size = it->file_size(sizeError);
            const std::int64_t known = sizeError ? 0 : static_cast<std::int64_t>(size);
            total += known;
            if (it->path() == keep) continue;
            Candidate candidate{it->path(), known};
            std::error_code timeError;
            auto modified = it->last_write_time(timeError);
            if (!timeError) candidate.modified = modified;
            candidates.push_back(std::move(candidate));
        }
        if (total > capacity) {
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
            for (const auto& candidate : candidates) {
                if (total <= capacity) break;
                std::error_code removeError;
                if (fs::remove(candidate.path, removeError)) {
                    deleted.push_back(candidate.path);
                    total -= candidate.size;
                }
            }
        }
        stored = total;
    }
    {
        // A block stored while the walk ran may be missing from its total: one block more.
        std::lock_guard lock(stateLock_);
        storedBytesBound_ = stored + blockSize;
        blocksSinceWalk_ = 0;
    }
    if (!deleted.empty()) forgetDeletedBlocks(deleted);
}

void EmbyLocalPlaybackCache::forgetDeletedBlocks(const std::vector<fs::path>& deleted) {
    std::lock_guard lock(stateLock_);
    for (auto& [key, entry] : entries_) {
        const auto prefix = entry->cacheKey + "_";
        for (const auto& path : deleted) {
            if (auto n = blockIndexOf(path, prefix)) entry->cachedBlocks.erase(*n);
        }
    }
}

}  // namespace varnu
