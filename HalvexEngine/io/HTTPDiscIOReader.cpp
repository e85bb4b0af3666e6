#include "HalvexEngine/io/HTTPDiscIOReader.h"

#include <algorithm>
#include <cstring>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/private/ClockCondition.h"
#include "HalvexEngine/io/private/ReaderDelegates.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace halvex {
namespace {

constexpr std::int64_t kMinimumBaseChunk = 65536;

struct FetchedCounter {
    std::mutex lock;
    std::int64_t bytes = 0;
};

FetchedCounter& fetchedCounter() {
    static auto* counter = new FetchedCounter();
    return *counter;
}

std::shared_ptr<platform::URLSession> makeDiscSession(const std::map<std::string, std::string>& headers) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
    configuration.httpShouldSetCookies = false;
    return platform::URLSession::create(configuration, std::make_shared<detail::ReaderTaskDelegate>(headers, nullptr));
}

// The first byte of a Content-Range ("bytes 100-199/4096" gives 100).
std::optional<std::int64_t> contentRangeStart(const std::string& value) {
    std::string_view text = trimBlanks(value);
    if (text.rfind("bytes ", 0) != 0) return std::nullopt;
    text.remove_prefix(6);
    auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return parseDecimalInteger(trimBlanks(text.substr(0, dash)));
}

}  // namespace

std::int64_t HTTPDiscIOReader::discFetchedBytes() {
    std::lock_guard guard(fetchedCounter().lock);
    return fetchedCounter().bytes;
}

void HTTPDiscIOReader::resetDiscFetchedBytes() {
    std::lock_guard guard(fetchedCounter().lock);
    fetchedCounter().bytes = 0;
}

std::string HTTPDiscIOReader::rangeHeader(std::int64_t offset, std::int64_t length) {
    return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

std::optional<std::int64_t> HTTPDiscIOReader::totalSize(std::string_view contentRange) {
    return contentRangeCompleteLength(contentRange);
}

std::optional<HTTPDiscIOReader::RangeResponse> HTTPDiscIOReader::fetchRange(
    const platform::URL& url, const std::map<std::string, std::string>& headers,
    const std::shared_ptr<platform::URLSession>& session, std::int64_t offset, std::int64_t length, double timeout,
    const std::function<void(const std::shared_ptr<platform::URLSessionDataTask>&)>& onTask) {
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, timeout);
    request.setValue(rangeHeader(offset, length), "Range");
    applyHeaderMap(request, headers);
    // Never more than asked for, whatever the origin sends, and nothing of an error answer's body.
    // A redirect carries the load's headers by their rules; the version's If-Range goes on anywhere.
    auto loadHeaders = headers;
    loadHeaders.erase("If-Range");
    auto delegate = std::make_shared<detail::ChunkFetchDelegate>(loadHeaders, std::max<std::int64_t>(length, 1),
                                                                 nullptr);
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    delegate->onCompletion = [done] { done->signal(); };
    auto task = session->dataTask(request);
    task->setDelegate(delegate);
    if (onTask) onTask(task);
    task->resume();
    if (done->wait(detail::durationFromSeconds(timeout + 5)) == platform::DispatchTimeoutResult::timedOut) {
        task->cancel();
        return std::nullopt;
    }
    if (!delegate->response) return std::nullopt;
    const auto& response = *delegate->response;
    RangeResponse answer{response.statusCode(), response.value("Content-Range"), std::move(delegate->body),
                         SourceValidator::of(response)};
    if (!answer.body.empty()) {
        std::lock_guard guard(fetchedCounter().lock);
        fetchedCounter().bytes += static_cast<std::int64_t>(answer.body.size());
    }
    return answer;
}

std::optional<std::int64_t> HTTPDiscIOReader::fetchTotalSize(const platform::URL& url,
                                                             const std::map<std::string, std::string>& headers,
                                                             const std::shared_ptr<platform::URLSession>& session,
                                                             std::int64_t maxRetries, double timeout,
                                                             platform::Clock& clock) {
    const std::string name = url.lastPathComponent();
    std::string lastStatus = "no response";
    for (std::int64_t attempt = 1; attempt <= maxRetries + 1; ++attempt) {
        auto response = fetchRange(url, headers, session, 0, 1, timeout);
        if (response && response->status == 206 && response->contentRange) {
            if (auto total = totalSize(*response->contentRange)) return total;
        }
        if (response && response->status == 200) {
            EngineLog::emit("[HTTPDiscIOReader] " + name +
                                ": server answered 200 without a Content-Range; remote disc images "
                                "need HTTP byte-range support. Falling back to the streaming path.",
                            EngineLog::Category::demux);
            return std::nullopt;
        }
        lastStatus = response ? std::to_string(response->status) : "no response";
        if (attempt > maxRetries) {
            EngineLog::emit("[HTTPDiscIOReader] " + name + ": range probe failed after " + std::to_string(attempt) +
                                " attempt(s) (status=" + lastStatus + "). Falling back to the streaming path.",
                            EngineLog::Category::demux);
            return std::nullopt;
        }
        platform::DispatchSemaphore nobody(0, clock);
        nobody.wait(detail::durationFromSeconds(std::min(1.0, static_cast<double>(attempt) * 0.25)));
    }
    return std::nullopt;
}

std::shared_ptr<HTTPDiscIOReader> HTTPDiscIOReader::make(const platform::URL& url,
                                                         std::map<std::string, std::string> headers,
                                                         std::int64_t baseChunkSize, std::int64_t maxChunkSize,
                                                         std::int64_t maxRetries, double requestTimeout,
                                                         platform::Clock* clock) {
    platform::Clock& time = clock ? *clock : platform::systemClock();
    headers = safeHeaderMap(headers);
    const std::int64_t base = std::max(baseChunkSize, kMinimumBaseChunk);
    const std::int64_t largest = std::max(maxChunkSize, base);
    const std::int64_t retries = std::max<std::int64_t>(maxRetries, 0);
    auto session = makeDiscSession(headers);
    auto size = fetchTotalSize(url, headers, session, retries, requestTimeout, time);
    if (!size || *size < 1) {
        session->invalidateAndCancel();
        return nullptr;
    }
    return std::shared_ptr<HTTPDiscIOReader>(
        new HTTPDiscIOReader(url, std::move(headers), session, requestTimeout, base, largest, retries, *size, time));
}

HTTPDiscIOReader::HTTPDiscIOReader(platform::URL url, std::map<std::string, std::string> headers,
                                   std::shared_ptr<platform::URLSession> session, double requestTimeout,
                                   std::int64_t baseChunkSize, std::int64_t maxChunkSize, std::int64_t maxRetries,
                                   std::int64_t totalSize, platform::Clock& clock)
    : url_(std::move(url)),
      extraHeaders_(std::move(headers)),
      session_(std::move(session)),
      requestTimeout_(requestTimeout),
      baseChunkSize_(baseChunkSize),
      maxChunkSize_(maxChunkSize),
      maxRetries_(maxRetries),
      totalSize_(totalSize),
      clock_(&clock),
      currentChunkSize_(baseChunkSize) {}

HTTPDiscIOReader::~HTTPDiscIOReader() { session_->invalidateAndCancel(); }

std::int64_t HTTPDiscIOReader::currentChunkSize() const {
    std::lock_guard guard(lock_);
    return currentChunkSize_;
}

bool HTTPDiscIOReader::isCancelled() const {
    std::lock_guard guard(cancelLock_);
    return cancelled_;
}

void HTTPDiscIOReader::sleep(double seconds) const {
    platform::DispatchSemaphore nobody(0, *clock_);
    nobody.wait(detail::durationFromSeconds(seconds));
}

std::int32_t HTTPDiscIOReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (!buffer || size <= 0) return -1;
    std::lock_guard guard(lock_);
    if (position_ >= totalSize_) return 0;
    auto serve = [&]() -> std::int32_t {
        const std::int64_t n = std::min<std::int64_t>(
            {static_cast<std::int64_t>(buffer_.size()) - (position_ - bufferStart_), size, totalSize_ - position_});
        std::memcpy(buffer, buffer_.data() + (position_ - bufferStart_), static_cast<std::size_t>(n));
        position_ += n;
        return static_cast<std::int32_t>(n);
    };
    if (bufferStart_ >= 0 && position_ >= bufferStart_ &&
        position_ < bufferStart_ + static_cast<std::int64_t>(buffer_.size())) {
        return serve();
    }
    const std::int64_t chunk = (lastFetchEnd_ >= 0 && position_ == lastFetchEnd_)
                                   ? std::min(maxChunkSize_, 2 * currentChunkSize_)
                                   : baseChunkSize_;
    currentChunkSize_ = chunk;
    const std::int64_t length = std::min(chunk, totalSize_ - position_);
    if (changed_) return -1;
    auto headers = extraHeaders_;
    if (const auto ifRange = validator_ ? validator_->ifRangeValue() : std::nullopt) headers["If-Range"] = *ifRange;
    for (std::int64_t attempt = 1;; ++attempt) {
        if (isCancelled()) return -1;
        auto response = fetchRange(url_, headers, session_, position_, length, requestTimeout_,
                                   [this](const std::shared_ptr<platform::URLSessionDataTask>& task) {
                                       std::lock_guard cancelGuard(cancelLock_);
                                       runningTask_ = task;
                                       if (cancelled_) task->cancel();
                                   });
        {
            std::lock_guard cancelGuard(cancelLock_);
            runningTask_.reset();
        }
        if (response && (response->status == 200 || response->status == 206)) {
            const auto total = response->status == 206 && response->contentRange ? totalSize(*response->contentRange)
                                                                                 : std::nullopt;
            if (!validator_) validator_ = response->validator;
            if ((validator_ && response->validator && validator_->contradictedBy(*response->validator)) ||
                (total && *total != totalSize_)) {
                changed_ = true;
                EngineLog::emit("[HTTPDiscIOReader] " + url_.lastPathComponent() +
                                    ": the image changed on the origin while it was read; its reads fail",
                                EngineLog::Category::demux);
                return -1;
            }
        }
        bool accepted = false;
        if (response && !response->body.empty()) {
            if (response->status == 206) {
                // The bytes must be the ones asked for: a Content-Range that starts elsewhere is refused.
                auto start = response->contentRange ? contentRangeStart(*response->contentRange) : std::nullopt;
                accepted = start && *start == position_;
            } else if (response->status == 200) {
                accepted = position_ == 0;  // an origin that ignored the Range: its first bytes are right at 0
            }
        }
        if (accepted) {
            bufferStart_ = position_;
            buffer_ = std::move(response->body);
            lastFetchEnd_ = position_ + static_cast<std::int64_t>(buffer_.size());
            return serve();
        }
        if (attempt > maxRetries_) return -1;
        sleep(std::min(1.0, static_cast<double>(attempt) * 0.25));
    }
}

std::int64_t HTTPDiscIOReader::seek(std::int64_t offset, std::int32_t whence) {
    if (whence == seekSize) return totalSize_;
    std::lock_guard guard(lock_);
    std::int64_t target;
    switch (whence) {
        case seekSet: target = offset; break;
        case seekCur: target = position_ + offset; break;
        case seekEnd: target = totalSize_ + offset; break;
        default: return -1;
    }
    if (target < 0) return -1;
    position_ = target;
    return target;
}

void HTTPDiscIOReader::close() { session_->invalidateAndCancel(); }

void HTTPDiscIOReader::cancel() {
    std::shared_ptr<platform::URLSessionDataTask> running;
    {
        std::lock_guard guard(cancelLock_);
        cancelled_ = true;
        running = runningTask_;
    }
    if (running) running->cancel();
}

std::shared_ptr<IOReader> HTTPDiscIOReader::makeIndependentReader() {
    return make(url_, extraHeaders_, baseChunkSize_, maxChunkSize_, maxRetries_, requestTimeout_, clock_);
}

}  // namespace halvex
