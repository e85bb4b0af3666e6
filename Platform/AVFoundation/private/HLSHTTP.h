#pragma once
// HLSClientPlayer's HTTP access: playlists read whole (bounded), segments read piece by piece with
// back-pressure (the transfer pauses while more than 1 MiB waits unread). Only http and https
// load, on every hop; the asset's header fields go only to requests for the asset URL's own origin
// (and the URL session drops them on a redirect to another origin); no cookies are kept. A read
// that gets no byte for `stallTimeout` on the injected clock fails as timed out, so a stalled
// origin is noticed in the clock's time. Failures carry the error the item reports and the event
// its error log records. One per playing item; thread-safe.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVPlayerItemLogs.h"
#include "Platform/AVFoundation/HLSPlaylist.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLSession;
}

namespace platform::hls {

struct LoadFailure {
    NSError error;                    // what the item reports
    AVPlayerItemErrorLogEvent event;  // what its error log records
    int httpStatus = 0;               // 0 when no answer came
    bool retryable = true;            // a later attempt may succeed (network, 5xx, time-out)
};

class LoadFailed : public std::exception {
public:
    explicit LoadFailed(LoadFailure failure) : failure_(std::move(failure)) {}
    const LoadFailure& failure() const { return failure_; }
    const char* what() const noexcept override { return failure_.error.localizedDescription.c_str(); }

private:
    LoadFailure failure_;
};

// Thrown by reads when the access was cancelled (the item stopped, a seek restarted the feed).
class LoadCancelled : public std::exception {};

class ByteStream;

class HTTPAccess : public std::enable_shared_from_this<HTTPAccess> {
public:
    struct Body {
        std::string bytes;
        URL finalURL;  // after redirects: the base of relative URIs
    };

    HTTPAccess(URL assetURL, std::map<std::string, std::string> headers, Clock& clock,
               Clock::Duration stallTimeout = std::chrono::seconds(10));
    ~HTTPAccess();

    // Transfers belong to a group (0: the player's own playlist loads; a pipeline uses its
    // generation), so one pipeline's transfers end without touching the others'.
    //
    // A whole resource of at most `maximumBytes` (more fails). Throws LoadFailed or LoadCancelled.
    Body fetch(const std::string& url, std::size_t maximumBytes, std::optional<ByteRange> range = std::nullopt,
               std::uint64_t group = 0);
    // A resource read piece by piece, from `range` (or the whole), skipping the first `skip` bytes
    // (a retry resuming where a broken transfer stopped). Throws as fetch().
    std::unique_ptr<ByteStream> open(const std::string& url, std::optional<ByteRange> range, std::int64_t skip = 0,
                                     std::uint64_t group = 0);
    // Where `url` answers once the session has followed its redirects (the header fields going
    // along within the asset's origin only), found by asking for its first byte. Throws as fetch().
    URL resolve(const std::string& url, std::uint64_t group = 0);

    // Ends the group's transfers: blocked reads throw LoadCancelled, and so do later calls of the group.
    void cancelGroup(std::uint64_t group);
    // Ends every transfer for good.
    void cancelAll();
    bool isCancelled(std::uint64_t group) const;

    std::int64_t bytesTransferred() const { return bytes_; }
    std::int64_t requestCount() const { return requests_; }
    double transferSeconds() const;
    Clock& clock() const { return clock_; }
    Clock::Duration stallTimeout() const { return stallTimeout_; }

private:
    friend class ByteStream;
    void registerStream(const std::shared_ptr<struct StreamState>& state);
    void cancelMatching(bool all, std::uint64_t group);
    LoadFailure failureForStatus(int status, const std::string& url) const;
    LoadFailure failureForError(long code, const std::string& description, const std::string& url) const;

    URL assetURL_;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool headersValid_ = true;
    Clock& clock_;
    Clock::Duration stallTimeout_;
    std::shared_ptr<URLSession> session_;
    std::atomic<bool> closed_{false};
    std::atomic<std::int64_t> bytes_{0};
    std::atomic<std::int64_t> requests_{0};
    std::atomic<std::int64_t> transferNanos_{0};
    mutable std::mutex lock_;
    std::vector<std::weak_ptr<struct StreamState>> streams_;
    std::vector<std::uint64_t> cancelledGroups_;
};

class ByteStream {
public:
    ~ByteStream();
    // Up to `size` bytes, waiting for some; 0 at the end of the body. Throws LoadFailed (the
    // transfer failed, or no byte came for the stall time-out) or LoadCancelled.
    std::size_t read(std::uint8_t* into, std::size_t size);
    std::int64_t bytesRead() const { return read_; }
    const std::string& url() const { return url_; }

private:
    friend class HTTPAccess;
    ByteStream(std::shared_ptr<HTTPAccess> access, std::shared_ptr<struct StreamState> state, std::string url,
               std::int64_t skip, std::optional<std::int64_t> length);
    std::shared_ptr<HTTPAccess> access_;
    std::shared_ptr<struct StreamState> state_;
    std::string url_;
    std::int64_t skip_;
    std::optional<std::int64_t> remaining_;  // bytes still wanted when the server ignored the range
    std::int64_t read_ = 0;
    Clock::Duration started_{};
};

}  // namespace platform::hls
