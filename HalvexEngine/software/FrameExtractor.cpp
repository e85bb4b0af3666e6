/*
 * Serves still-picture requests as coroutines that move between two places: the executor, which
 * owns the cache, the current token and the idle timer, and the decode queue, where posted jobs
 * open, read and close the context. A request checks the shutdown flag, the cache and the yield
 * rule in that order, then cancels its predecessor, posts a job and returns to the executor to
 * store the picture. The yield state is a separate lock-guarded object; it reaches the extractor
 * just as a callback.
 */
#include "HalvexEngine/software/FrameExtractor.h"

#include <chrono>
#include <cmath>
#include <future>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;
using software_text::fixed;
using software_text::log;

namespace {

// Counted from the latest re-arming: requests served at 0 s and 8 s put the release at 18 s.
constexpr auto idleInterval = 10s;

constexpr EngineLogEmitter verbose{EngineLog::Category::swPlayback, EngineLog::Level::verbose};

// A running total, so the caller reads it before and after a decode and logs the difference. It is
// 0 while there is no demuxer or byte provider.
std::int64_t bytesFetched(const FrameDecodeContext& context) {
    const auto& demuxer = context.demuxer();
    return demuxer && demuxer->avioProvider() ? demuxer->avioProvider()->cumulativeBytesFetched() : 0;
}

}  // namespace

// The context becomes shared here because each posted job captures a reference of its own.
FrameExtractor::FrameExtractor(std::unique_ptr<FrameDecodeContext> context, std::function<bool()> yieldWhile,
                               Clock& clock)
    : clock_(clock),
      context_(std::move(context)),
      decodeQueue_(std::make_unique<DispatchQueue>("com.halvexengine.frameextractor", QualityOfService::utility)),
      yieldWhile_(std::move(yieldWhile)) {}

std::shared_ptr<FrameExtractor> FrameExtractor::make(const URL& url, std::map<std::string, std::string> httpHeaders,
                                                     std::optional<int> selectTitleID, std::function<bool()> yieldWhile,
                                                     Clock* clock) {
    return make(std::make_unique<FrameDecodeContext>(url, std::move(httpHeaders), selectTitleID), std::move(yieldWhile),
                clock);
}

// The healthy run starts from 0, so samples noted under an earlier session do not count for this
// one. While the session lives, shouldYield() stays true until three healthy samples have
// followed.
void ExtractorYieldState::attach(std::weak_ptr<const void> session, std::function<bool()> restartInFlight) {
    std::lock_guard guard(lock_);
    session_ = std::move(session);
    restartInFlight_ = std::move(restartInFlight);
    consecutiveHealthyTicks_ = 0;
}

void ExtractorYieldState::detach() {
    std::lock_guard guard(lock_);
    session_.reset();
    restartInFlight_ = nullptr;
    consecutiveHealthyTicks_ = 0;
}

void ExtractorYieldState::noteForwardBuffer(std::optional<double> seconds) {
    std::lock_guard guard(lock_);
    // The limit itself counts as healthy: samples of 4.0, 3.0 and 2.9 s give runs of 1, 2 and 0.
    // Non-finite values also end the run.
    const bool healthy = seconds && std::isfinite(*seconds) && *seconds >= FrameExtractor::yieldMinForwardBufferSeconds;
    consecutiveHealthyTicks_ = healthy ? consecutiveHealthyTicks_ + 1 : 0;
}

int ExtractorYieldState::consecutiveHealthyTicks() const {
    std::lock_guard guard(lock_);
    return consecutiveHealthyTicks_;
}

// Copies the fields under the lock and calls the query after releasing it, so a query that comes
// back into this object cannot deadlock. The locked pointer keeps the session alive until the
// query has returned.
bool ExtractorYieldState::shouldYield() const {
    std::shared_ptr<const void> session;
    std::function<bool()> restartInFlight;
    int healthy = 0;
    {
        std::lock_guard guard(lock_);
        session = session_.lock();
        restartInFlight = restartInFlight_;
        healthy = consecutiveHealthyTicks_;
    }
    if (!session) return false;
    // An empty query counts as no restart. Runs of 0, 1 and 2 then yield, and 3 does not.
    return FrameExtractor::shouldYield(restartInFlight && restartInFlight(), healthy);
}

namespace {

// Without a state the result is an empty function, which extractFrame() tests for before calling.
// Otherwise the closure shares ownership, so the state lives at least as long as the extractor
// using it.
std::function<bool()> yieldingTo(std::shared_ptr<ExtractorYieldState> state) {
    if (!state) return {};
    return [state] { return state->shouldYield(); };
}

}  // namespace

std::shared_ptr<FrameExtractor> FrameExtractor::makeForLoad(const FrameExtractorLoadSource& load,
                                                            std::shared_ptr<ExtractorYieldState> yield, Clock* clock) {
    if (load.isCustomSource) {
        std::shared_ptr<IOReader> independent = load.reader ? load.reader->makeIndependentReader() : nullptr;
        // There is no fallback to the URL for a custom source, even if one is set.
        if (!independent) return nullptr;
        return make(std::make_unique<FrameDecodeContext>(std::move(independent), load.formatHint),
                    yieldingTo(std::move(yield)), clock);
    }
    if (!load.url) return nullptr;
    return make(*load.url, load.httpHeaders, load.discTitleID, yieldingTo(std::move(yield)), clock);
}

std::shared_ptr<FrameExtractor> FrameExtractor::makeForURL(const URL& url,
                                                           std::map<std::string, std::string> httpHeaders,
                                                           std::shared_ptr<ExtractorYieldState> yield, Clock* clock) {
    return make(url, std::move(httpHeaders), std::nullopt, yieldingTo(std::move(yield)), clock);
}

// The other factories end here, so a null clock is replaced in one place. The constructor is
// private, hence plain new; shared ownership is required by weak_from_this() in
// scheduleIdleRelease().
std::shared_ptr<FrameExtractor> FrameExtractor::make(std::unique_ptr<FrameDecodeContext> context,
                                                     std::function<bool()> yieldWhile, Clock* clock) {
    return std::shared_ptr<FrameExtractor>(new FrameExtractor(std::move(context), std::move(yieldWhile),
                                                              clock ? *clock : AVFoundationEnvironment::clock()));
}

FrameExtractor::~FrameExtractor() {
    idleTask_.reset();
    // Cancelled before the queue is reset, so a job that has not begun returns at its first check
    // instead of opening the source.
    if (currentToken_) currentToken_->cancel();
    // The queue ends its job first; the context closes with the last reference.
    decodeQueue_.reset();
}

template <class T>
Task<T> FrameExtractor::runOnQueue(std::function<T()> job) {
    // A bare pointer: the extractor must stay alive until the awaited task has finished.
    DispatchQueue* queue = decodeQueue_.get();
    auto wait = [queue, job = std::move(job)] {
        std::promise<T> promise;
        auto future = promise.get_future();
        queue->async([&promise, &job] {
            // A void promise takes no value, so void jobs need their own branch here and at the
            // await below.
            if constexpr (std::is_void_v<T>) {
                job();
                promise.set_value();
            } else {
                promise.set_value(job());
            }
        });
        return future.get();
    };
    if constexpr (std::is_void_v<T>) {
        co_await blocking(std::move(wait));
    } else {
        T result = co_await blocking(std::move(wait));
        co_return result;
    }
}

Task<FrameExtractor::Image> FrameExtractor::thumbnail(double seconds, int maxWidth) {
    co_return co_await extractFrame(seconds, FrameMode::thumbnail, maxWidth, std::nullopt);
}

Task<FrameExtractor::Image> FrameExtractor::snapshot(double seconds, std::optional<CGSize> maxSize) {
    co_return co_await extractFrame(seconds, FrameMode::snapshot, 0, maxSize);
}

// A null image stands for shut down, yielded, cancelled, failed open and failed decode alike; the
// result does not tell them apart.
Task<FrameExtractor::Image> FrameExtractor::extractFrame(double seconds, FrameMode mode, int maxWidth,
                                                         std::optional<CGSize> maxSize) {
    co_await resumeOn(executor_);
    if (isShutDown_) co_return nullptr;
    // Asked before the yield rule, so a cached thumbnail is served even while playback is starved.
    // A hit leaves a running decode alone.
    if (Image cached = cache_.lookup(mode, seconds)) {
        scheduleIdleRelease();
        co_return cached;
    }
    if (mode == FrameMode::thumbnail && yieldWhile_ && yieldWhile_()) {
        verbose("[FrameExtractor] thumbnail yielded: playback pipeline starved");
        co_return nullptr;
    }
    // Both modes share this slot, so a snapshot also cancels a thumbnail and the reverse. If A, B
    // and C are posted quickly, A and B find their tokens cancelled.
    if (currentToken_) currentToken_->cancel();
    auto token = std::make_shared<CancelToken>();
    currentToken_ = token;
    std::shared_ptr<FrameDecodeContext> context = context_;
    ++decodesStarted_;
    std::function<FrameResult()> job = [context, token, seconds, mode, maxWidth, maxSize]() -> FrameResult {
        if (token->isCancelled()) return {};
        const auto start = std::chrono::steady_clock::now();
        const bool reopened = !context->isOpen;
        if (!context->isOpen) {
            try {
                context->open();
                // Set after open() has returned, so a throwing open does not mark the context as
                // open.
                context->isOpen = true;
            } catch (const std::exception& error) {
                context->close();
                log(std::string("[FrameExtractor] open failed: ") + error.what());
                return {};
            }
        }
        // Read after the open, so the logged bytes cover the decode alone, while `took` includes
        // the open.
        const std::int64_t before = bytesFetched(*context);
        Image image = context->decodeFrame(seconds, mode, maxWidth, maxSize, [token] { return token->isCancelled(); });
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        verbose(std::string("[FrameExtractor] miss mode=") + (mode == FrameMode::thumbnail ? "thumbnail" : "snapshot") +
                " t=" + fixed(seconds, 3) + "s took=" + fixed(took, 1) +
                "ms bytes=" + std::to_string(bytesFetched(*context) - before) + " reopened=" + (reopened ? "y" : "n") +
                " image=" + (image ? "ok" : "nil") + " cancelled=" + (token->isCancelled() ? "y" : "n"));
        return FrameResult{std::move(image)};
    };
    FrameResult result = co_await runOnQueue<FrameResult>(std::move(job));
    Image image = std::move(result.image);
    co_await resumeOn(executor_);
    // A picture whose token was cancelled meanwhile still goes to its caller but is not cached.
    // This also keeps a decode overtaken by shutdown() from refilling the cleared cache.
    if (image && !token->isCancelled()) cache_.insert(image, mode, seconds);
    scheduleIdleRelease();
    co_return image;
}

// Spares the next request the open. It carries no token, so a later request waits behind it on the
// queue instead of cancelling it. A failure is left for that request to meet again and log.
Task<void> FrameExtractor::prewarm() {
    co_await resumeOn(executor_);
    if (isShutDown_) co_return;
    std::shared_ptr<FrameDecodeContext> context = context_;
    std::function<void()> job = [context] {
        if (context->isOpen) return;
        try {
            context->open();
            context->isOpen = true;
        } catch (...) {
            context->close();
        }
    };
    co_await runOnQueue<void>(std::move(job));
    co_await resumeOn(executor_);
    scheduleIdleRelease();
}

Task<void> FrameExtractor::shutdown() {
    co_await resumeOn(executor_);
    idleTask_.reset();
    // Set on the executor before the close is posted, so later requests return early and queue
    // nothing behind it.
    isShutDown_ = true;
    if (currentToken_) currentToken_->cancel();
    cache_.clear();
    std::shared_ptr<FrameDecodeContext> context = context_;
    std::function<void()> job = [context] { context->close(); };
    co_await runOnQueue<void>(std::move(job));
}

// Replacing the timer drops the previous one. The callback holds a weak reference, since a strong
// one would let the extractor and its timer keep each other alive.
void FrameExtractor::scheduleIdleRelease() {
    std::weak_ptr<FrameExtractor> weak = weak_from_this();
    idleTask_ = std::make_unique<DispatchTimer>(executor_, clock_, [weak] {
        if (auto extractor = weak.lock()) extractor->releaseIdleResources();
    });
    idleTask_->scheduleOnce(idleInterval);
}

void FrameExtractor::releaseIdleResources() {
    cache_.clear();
    std::shared_ptr<FrameDecodeContext> context = context_;
    // Posted without waiting; on the serial queue the close runs after any decode already there.
    decodeQueue_->async([context] { context->close(); });
}

}  // namespace halvex
