#pragma once
// A remote disc image (ISO 9660 or UDF holding DVD or Blu-ray structures) read with random
// access over HTTP byte ranges: the last fetched chunk stays in memory and serves reads; the chunk
// doubles (up to maxChunkSize) while reads continue where the previous fetch ended and falls back
// to the base size on any jump. The image's size is learnt once, at creation, with a "bytes=0-0"
// request; an origin that does not answer ranges gives no reader (the demuxer then streams).
//
// Only a 206 whose Content-Range starts at the asked offset (or a 200 for a request at offset 0)
// is taken as data, and never more than the bytes asked for. Every fetch after the first answer
// carries If-Range with that answer's validator; an answer of another version of the image
// (another entity tag or date, another size) fails that read and every later fetch, so two images
// are never read as one. The load's headers go only to the
// image's own origin: a redirect to another origin carries none of them, and keeps the Range.
//
// Owned by the demuxer's disc path (std::shared_ptr). read() and seek() take the reader's lock,
// which a read holds across its network fetch and back-off sleeps; cancel() takes only its own
// lock and may come from any thread to break a blocked read. Back-off sleeps run on the clock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/io/SourceValidator.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLSession;
class URLSessionDataTask;
}  // namespace platform

namespace halvex {

class HTTPDiscIOReader final : public IOReader {
public:
    // One ranged answer.
    struct RangeResponse {
        std::int64_t status = 0;
        std::optional<std::string> contentRange;
        std::vector<std::uint8_t> body;
        std::optional<SourceValidator> validator;
    };

    // Nothing when the size could not be learnt (no range support, every attempt failed, a size
    // below 1). Blocks the caller for the probe's whole retry schedule at most. The base chunk is
    // at least 65,536 bytes, the largest at least the base, the retries at least 0.
    static std::shared_ptr<HTTPDiscIOReader> make(const platform::URL& url, std::map<std::string, std::string> headers,
                                                  std::int64_t baseChunkSize, std::int64_t maxChunkSize,
                                                  std::int64_t maxRetries, double requestTimeout,
                                                  platform::Clock* clock = nullptr);
    ~HTTPDiscIOReader() override;

    // Bytes copied (only from the buffered chunk: a read running past it returns the buffered
    // part), 0 at or past the end, -1 for a null buffer, a size below 1, cancellation or a fetch
    // that failed every attempt (position and buffer unchanged: the caller may retry).
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    // seekSize: the size (no lock). seekSet/seekCur/seekEnd: the new position (past the end is
    // allowed); a negative result -1 with the position unchanged; any other whence -1.
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override;
    // Final: every later fetch attempt stops at once; bytes already buffered are still served.
    void cancel() override;
    // A new reader (own session, own size probe) over the same image; nullptr when that fails.
    std::shared_ptr<IOReader> makeIndependentReader() override;

    std::int64_t totalSize() const { return totalSize_; }
    std::int64_t baseChunkSize() const { return baseChunkSize_; }
    std::int64_t maxChunkSize() const { return maxChunkSize_; }
    std::int64_t currentChunkSize() const;

    // The size an answer to "bytes=0-0" tells (206 with a usable Content-Range total), with the
    // retry schedule and log lines of the reader's creation.
    static std::optional<std::int64_t> fetchTotalSize(const platform::URL& url,
                                                      const std::map<std::string, std::string>& headers,
                                                      const std::shared_ptr<platform::URLSession>& session,
                                                      std::int64_t maxRetries, double timeout, platform::Clock& clock);
    // One ranged request of `length` bytes from `offset`; nothing on time-out or without a response.
    static std::optional<RangeResponse> fetchRange(
        const platform::URL& url, const std::map<std::string, std::string>& headers,
        const std::shared_ptr<platform::URLSession>& session, std::int64_t offset, std::int64_t length, double timeout,
        const std::function<void(const std::shared_ptr<platform::URLSessionDataTask>&)>& onTask = {});
    // The total of a Content-Range value ("bytes 0-0/1234" gives 1234; "*" or no number: nothing).
    static std::optional<std::int64_t> totalSize(std::string_view contentRange);
    // "bytes=<offset>-<offset + length - 1>".
    static std::string rangeHeader(std::int64_t offset, std::int64_t length);

    // All body bytes every disc reader of the process has received (the memory report reads it).
    static std::int64_t discFetchedBytes();
    static void resetDiscFetchedBytes();

private:
    HTTPDiscIOReader(platform::URL url, std::map<std::string, std::string> headers,
                     std::shared_ptr<platform::URLSession> session, double requestTimeout, std::int64_t baseChunkSize,
                     std::int64_t maxChunkSize, std::int64_t maxRetries, std::int64_t totalSize,
                     platform::Clock& clock);
    bool isCancelled() const;
    void sleep(double seconds) const;

    const platform::URL url_;
    const std::map<std::string, std::string> extraHeaders_;
    const std::shared_ptr<platform::URLSession> session_;
    const double requestTimeout_;
    const std::int64_t baseChunkSize_;
    const std::int64_t maxChunkSize_;
    const std::int64_t maxRetries_;
    const std::int64_t totalSize_;
    platform::Clock* const clock_;

    mutable std::mutex lock_;
    std::int64_t position_ = 0;
    std::int64_t bufferStart_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::int64_t lastFetchEnd_ = -1;
    std::int64_t currentChunkSize_;
    std::optional<SourceValidator> validator_;  // the first answer's
    bool changed_ = false;                      // an answer of another version came

    mutable std::mutex cancelLock_;
    bool cancelled_ = false;
    std::shared_ptr<platform::URLSessionDataTask> runningTask_;
};

}  // namespace halvex
