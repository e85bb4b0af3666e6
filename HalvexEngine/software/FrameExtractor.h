#pragma once
// Still pictures of the media while it plays, off the playback path: scrub-bar thumbnails and
// larger snapshots, each decoded from the source at a requested time by its own FrameDecodeContext
// (own demuxer and decoder on a separate byte source). Recent pictures come from a FrameCache; a
// newer request cancels the decode of an older one; thumbnails step aside while `yieldWhile` says
// playback is starved; the decoder is released after 10 s without requests.
//
// A serial-executor object (std::shared_ptr; every operation starts on its executor and callers
// await the result); decoding runs on the serial queue "com.halvexengine.frameextractor" of utility
// quality of service, so the executor never touches the context. Only the CancelToken (its own
// lock) is shared between them.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HalvexEngine/software/FrameDecodeContext.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Media/CGGeometry.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace halvex {

// Tells frame extractors when thumbnails must step aside for playback: one per engine facade. The
// facade attaches the loopback remux session of a native load (weakly, with its restart-in-flight
// query) and detaches it when the session goes; the playback telemetry sampler notes each sample
// of the player's forward buffer. `lock_` guards the fields; the query runs outside it.
class ExtractorYieldState {
public:
    void attach(std::weak_ptr<const void> session, std::function<bool()> restartInFlight);
    void detach();
    // One telemetry sample: healthy (one more in a row) when the forward buffer is known and at
    // least FrameExtractor::yieldMinForwardBufferSeconds, else the run starts again.
    void noteForwardBuffer(std::optional<double> seconds);
    int consecutiveHealthyTicks() const;
    // No session attached (or gone): false; else FrameExtractor::shouldYield of the session's
    // restart flag and the healthy run.
    bool shouldYield() const;

private:
    mutable std::mutex lock_;
    std::weak_ptr<const void> session_;
    std::function<bool()> restartInFlight_;
    int consecutiveHealthyTicks_ = 0;
};

// What the facade's current load gives an extractor: a custom byte source (its reader and format
// hint) or the loaded URL with the load's HTTP headers and the active disc title.
struct FrameExtractorLoadSource {
    bool isCustomSource = false;
    std::shared_ptr<IOReader> reader;
    std::optional<std::string> formatHint;
    std::optional<platform::URL> url;
    std::map<std::string, std::string> httpHeaders;
    std::optional<int> discTitleID;
};

class FrameExtractor : public std::enable_shared_from_this<FrameExtractor> {
public:
    using Image = FrameDecodeContext::Image;
    // What the work queue hands back to the serial executor.
    struct FrameResult {
        Image image;
    };

    class CancelToken {
    public:
        void cancel() { cancelled_.store(true); }
        bool isCancelled() const { return cancelled_.load(); }

    private:
        std::atomic<bool> cancelled_{false};
    };

    static constexpr double yieldMinForwardBufferSeconds = 3.0;
    static constexpr int yieldHealthyTicksRequired = 3;
    static bool shouldYield(bool restartInFlight, int consecutiveHealthyTicks) {
        return restartInFlight || consecutiveHealthyTicks < yieldHealthyTicksRequired;
    }

    // A network or local URL (hardware decoding not allowed).
    static std::shared_ptr<FrameExtractor> make(const platform::URL& url,
                                                std::map<std::string, std::string> httpHeaders,
                                                std::optional<int> selectTitleID, std::function<bool()> yieldWhile = {},
                                                platform::Clock* clock = nullptr);
    // The facade's makeFrameExtractor(): an extractor for the current load, yielding while `yield`
    // says so. A custom source gives one over an independent reader of its own (none when it cannot
    // make one); otherwise the loaded URL (none without one), hardware decoding not allowed.
    static std::shared_ptr<FrameExtractor> makeForLoad(const FrameExtractorLoadSource& load,
                                                       std::shared_ptr<ExtractorYieldState> yield,
                                                       platform::Clock* clock = nullptr);
    // The facade's makeFrameExtractor(url:httpHeaders:): no disc title.
    static std::shared_ptr<FrameExtractor> makeForURL(const platform::URL& url,
                                                      std::map<std::string, std::string> httpHeaders,
                                                      std::shared_ptr<ExtractorYieldState> yield,
                                                      platform::Clock* clock = nullptr);
    // The designated form over a context the caller built.
    static std::shared_ptr<FrameExtractor> make(std::unique_ptr<FrameDecodeContext> context,
                                                std::function<bool()> yieldWhile = {},
                                                platform::Clock* clock = nullptr);
    ~FrameExtractor();

    platform::Task<Image> thumbnail(double seconds, int maxWidth);
    platform::Task<Image> snapshot(double seconds, std::optional<platform::CGSize> maxSize);
    platform::Task<void> prewarm();
    platform::Task<void> shutdown();
    // The shared body of thumbnail() and snapshot().
    platform::Task<Image> extractFrame(double seconds, FrameMode mode, int maxWidth,
                                       std::optional<platform::CGSize> maxSize);

    // Tests and diagnostics.
    std::size_t cachedCount(FrameMode mode) const { return cache_.count(mode); }
    long decodesStarted() const { return decodesStarted_.load(); }

private:
    FrameExtractor(std::unique_ptr<FrameDecodeContext> context, std::function<bool()> yieldWhile,
                   platform::Clock& clock);
    template <class T>
    platform::Task<T> runOnQueue(std::function<T()> job);
    void scheduleIdleRelease();
    void releaseIdleResources();

    platform::Clock& clock_;
    std::shared_ptr<FrameDecodeContext> context_;
    FrameCache cache_{24, 2, 1.0};
    platform::SerialExecutor executor_{"FrameExtractor"};
    std::unique_ptr<platform::DispatchQueue> decodeQueue_;
    std::function<bool()> yieldWhile_;
    std::shared_ptr<CancelToken> currentToken_;
    bool isShutDown_ = false;
    std::unique_ptr<platform::DispatchTimer> idleTask_;  // the pending idle release
    std::atomic<long> decodesStarted_{0};
};

}  // namespace halvex
