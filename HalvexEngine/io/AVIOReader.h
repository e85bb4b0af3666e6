#pragma once
// The HTTP byte source under the demuxer: turns one remote media URL (http or https) into the
// seekable byte stream libavformat reads through a custom AVIOContext. The demuxer builds one per
// network open of a source (playback, probes through ProbeHTTPReader, sidecar subtitle files).
//
// Three read modes, fixed by the configuration and the size known after open():
//  - window mode (prefetchEnabled, and the source live or of known size): one long-lived data
//    connection at a time (a held HTTP/1.1 connection or a URL-session data task) fills an
//    in-memory window bounded by winHighWater ahead of the read position; reads come from the
//    window, the retained head and tail spans, or 4 MiB detour blocks; stalls, refusals and
//    failures are retried with back-off until a streak limit, then reads fail.
//  - sequential mode (sequentialOnly, or no size could be learnt): one streaming GET front to
//    back; seeks behind the retained bytes fail.
//  - chunked mode (no prefetch, size known: the probe reader): each read that misses the current
//    chunk fetches one ranged chunk.
//
// Ownership: made through make() into a std::shared_ptr; the demuxer (or ProbeHTTPReader) owns it
// for one open. Transfers, watchdogs and probe threads hold it weakly. The AVIOContext's opaque
// pointer is the raw reader: the owner keeps the reader alive while the context exists. One of
// those threads may still hold the reader when its owner lets go, so close() is where the reader
// stops using what it was given: once it returns, no thread of the reader reads the configured
// clock or calls a hook, and the owner may destroy them. close() waits for a callback already under
// way (short: hooks must not wait for the thread that closes); later ones leave untouched.
//
// Threads: open(), read(), seek() (the two AVIOContext callbacks) and close() run on the
// demuxer's thread, one at a time. cancel(), armReadDeadline(), clearReadDeadline(),
// endOpenPhase(), windowState(), knownSize() and the hook setters come from any thread. Window
// bytes arrive on the URL session's engine thread (data tasks) and on each held connection's own
// thread, endings on delegate queues and held threads; they wake the reading thread through the
// window condition. Every wait is bounded (stall 20 s, open 15 s,
// stream 15 s, tail budget, read deadline) on the configured clock and ends at once on cancel().
//
// Results of read(): a positive byte count; 0 for a request of 0 bytes in window mode;
// AVERROR_EOF at the end of a source whose end is known to have been reached; AVERROR(EIO) when a
// live source is lost, a streaming GET was refused, or a stream stalled or ended short (a caller
// may retry: the reader waits again); -1 when the reader is cancelled or closed, its read deadline
// passed, or it gave up reconnecting. A read that copied bytes before it had to stop returns that
// count; the failure shows on the next read. Results of seek(): the new position; the size (or -1)
// for AVSEEK_SIZE; -1 for an unknown whence (AVSEEK_FORCE included), SEEK_END without a size, or a
// sequential target behind the retained bytes.
//
// The load's headers go to the source's own origin only (never to a redirect target on another
// origin); unsafe header names or values are refused at construction; every log line of the
// reader masks the load's header values besides the engine log's own redaction.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/ConnStartLogGate.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/DetourBlockCache.h"
#include "HalvexEngine/io/HeldSourceConnection.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/ResidentSpan.h"
#include "HalvexEngine/io/SlowReadTrace.h"
#include "HalvexEngine/io/SourceContinuity.h"
#include "HalvexEngine/io/SourceValidator.h"
#include "HalvexEngine/io/private/ByteWindow.h"
#include "HalvexEngine/io/private/CallbackGate.h"
#include "HalvexEngine/io/private/ClockCondition.h"
#include "HalvexEngine/model/ReaderNetworkPhase.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLError.h"

namespace platform {
class URLSession;
class URLSessionDataTask;
class URLSessionTask;
class URLRequest;
}  // namespace platform

namespace halvex {

class ProbeControl;
class PersistentTransfer;
class SourcePrewarmStore;
class ReaderSizeCache;
class SuffixRangeSupport;
struct DemuxerOpenProfile;
namespace detail {
class PersistentReadDelegate;
struct TailPrefetchOutcome;
struct ProbeSizeState;
struct PrefetchGate;
}  // namespace detail

class AVIOReader final : public AVIOProvider,
                         public HeldSourceConnectionDelegate,
                         public std::enable_shared_from_this<AVIOReader> {
public:
    // The construction arguments. The three builders below fill them for the demuxer's open, the
    // probe reader and a sidecar subtitle file; the seams at the end are for tests.
    struct Configuration {
        platform::URL url;
        HTTPHeaderMap extraHeaders;
        std::string label = "pump";
        int chunkSize = 4194304;
        bool prefetchEnabled = true;
        bool isLive = false;
        bool sequentialOnly = false;
        double chunkRequestTimeout = 35;
        int chunkMaxRetries = 3;
        std::optional<std::int64_t> boundedInitialFetch;
        std::int64_t winHighWater = 16777216;
        bool heldConnectionEnabled = false;
        std::shared_ptr<ProbeControl> probeControl;
        int throttleKbps = 0;
        double pinIdleSeconds = 60;
        double connStallTimeout = 20;
        double heldPausedBudgetSeconds = 300;
        std::optional<double> tailPrefetchWaitBudgetForTesting;
        std::function<void(ReaderNetworkPhase)> onNetworkPhaseChanged;
        std::function<bool()> playIntentProvider;
        // Where time, request slots, prewarmed sources and what readers learnt of origins before
        // (sizes, suffix-range support) come from: the system clock, the process's budget, the
        // shared prewarm store and the shared memories unless set.
        platform::Clock* clock = nullptr;
        std::shared_ptr<OriginRequestBudget> budget;
        SourcePrewarmStore* prewarmStore = nullptr;
        std::shared_ptr<ReaderSizeCache> sizeCache;
        std::shared_ptr<SuffixRangeSupport> suffixRangeSupport;
        // What an earlier reader of this source learnt (a reopen): its version, size and where its
        // bytes stopped once.
        std::optional<SourceContinuity> continuity;

        explicit Configuration(platform::URL url) : url(std::move(url)) {}
    };

    // The demuxer's network open: the profile's label, chunk, window mode, time-out, retries (at
    // least 1), first range (at least 1), held connection; high water 64 MiB live, 16 MiB otherwise.
    static Configuration demuxerOpenConfiguration(const platform::URL& url, const HTTPHeaderMap& headers, bool isLive,
                                                  const DemuxerOpenProfile& profile);
    // The probe reader: "probe", chunked mode with 64 KiB chunks, 2 s, 1 retry, the probe's control.
    static Configuration probeConfiguration(const platform::URL& url, const HTTPHeaderMap& headers,
                                            std::shared_ptr<ProbeControl> control);
    // A sidecar subtitle file: "source", window mode, 4 MiB, 35 s, 3 retries.
    static Configuration sidecarConfiguration(const platform::URL& url, const HTTPHeaderMap& headers);

    static std::shared_ptr<AVIOReader> make(Configuration configuration);
    ~AVIOReader() override;
    AVIOReader(const AVIOReader&) = delete;
    AVIOReader& operator=(const AVIOReader&) = delete;

    // The process-wide read throttle copied into readers made afterwards (kilobits per second;
    // negative values become 0, 0 is off). The engine facade forwards its test setting here.
    static void setSourceThrottleKbpsForTesting(int kbps);
    static int sourceThrottleKbps();

    // ---- AVIOProvider ----------------------------------------------------------------------
    AVIOContext* context() const override;
    std::int64_t cumulativeBytesFetched() const override;
    bool isSeekable() const override;
    // Builds the context, learns the size and reaches the first byte. Throws AVIOReaderError
    // (httpStatus for a source refused with 401/402/403/404/407/410/451 or a refused streaming GET;
    // transportSecurityFailed for a TLS refusal, which wins over a status; allocationFailed;
    // hlsPlaylistOnVODPath / hlsPlaylistOnRawLivePath when the body is a playlist), or the probe
    // control's error. No byte within 15 s is not an error: the first read reconnects.
    void open() override;
    void cancel() override;
    void armReadDeadline(double seconds) override;
    void clearReadDeadline() override;
    bool readDeadlineFired() const override { return readDeadlineFired_.load(); }
    std::optional<std::int64_t> knownSize() const override;
    std::optional<std::string> sourceDefect() const override;
    std::optional<SourceContinuity> sourceContinuity() const override;
    bool isCustomReader() const override { return false; }
    std::optional<std::int64_t> readerPosition() const override { return std::nullopt; }
    void close() override;
    void endOpenPhase() override;

    // ---- the AVIOContext callbacks (demuxer's thread) --------------------------------------
    std::int32_t read(std::uint8_t* buffer, std::int32_t count);
    std::int64_t seek(std::int64_t offset, std::int32_t whence);
    static int readCallback(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekCallback(void* opaque, std::int64_t offset, int whence);

    // ---- hooks and state for the engine ----------------------------------------------------
    // The observer hears each change of network phase once (flowing, reconnecting, exhausted),
    // outside the reader's locks; replacing it resets the gate so the next report always passes.
    void setOnNetworkPhaseChanged(std::function<void(ReaderNetworkPhase)> observer);
    // Whether playback means to play: a held connection with a full window waits while it says
    // true and is ended after heldPausedBudgetSeconds while it says false (or is absent).
    void setPlayIntentProvider(std::function<bool()> provider);

    struct WindowState {
        std::int64_t windowBytes = 0;
        std::int64_t bytesAhead = 0;
        bool endedByBackpressure = false;
        // A held connection waits for room in a full window (its pause budget runs when playback
        // does not mean to play).
        bool heldConnectionWaiting = false;
    };
    WindowState windowState() const;
    // How long ago, on the reader's clock, the last stall or fault reconnect was (a wall clock set
    // meanwhile changes nothing); nothing before the first.
    std::optional<std::chrono::nanoseconds> timeSinceUnplannedReconnect() const;

    const platform::URL& url() const { return url_; }
    const std::string& label() const { return label_; }
    const HTTPHeaderMap& extraHeaders() const { return extraHeaders_; }
    // The pinned redirect target, when one is pinned.
    std::optional<platform::URL> resolvedURL() const;
    std::int64_t connectionGeneration() const;
    // The HTTP status of the latest connection's answer once the reader has taken it in (what it
    // says of the size, the version and an adopted warm already applied); nothing from that
    // connection's start until then. A test whose origin holds the body back waits on it before it
    // moves the reader's clock past a wait that the answer changes.
    std::optional<int> connectionAnswerStatus() const;
    std::int64_t currentPosition() const;
    // Waits until no streaming GET of this reader runs any more (ProbeHTTPReader's close).
    void waitForPrefetchWork();

    // ---- HeldSourceConnectionDelegate (a held connection's thread) -------------------------
    bool didReceiveResponse(HeldSourceConnection& connection, const platform::HTTPURLResponse& response,
                            std::int64_t generation) override;
    std::int64_t readAllowance(HeldSourceConnection& connection) override;
    void didReceiveData(HeldSourceConnection& connection, const platform::Data& bytes,
                        std::int64_t generation) override;
    void didReceiveBody(HeldSourceConnection& connection, const std::uint8_t* bytes, std::size_t count,
                        std::int64_t generation) override;
    BodyRoom reserveBody(HeldSourceConnection& connection, std::size_t count, std::int64_t generation) override;
    void didWriteBody(HeldSourceConnection& connection, const std::uint8_t* bytes, std::size_t count,
                      std::int64_t generation) override;
    void didComplete(HeldSourceConnection& connection, std::exception_ptr error) override;

private:
    friend class detail::PersistentReadDelegate;
    using TimePoint = platform::Clock::Duration;  // the clock's continuous timeline

    struct FetchResult {
        platform::Data body;
        std::optional<platform::HTTPURLResponse> response;
    };
    enum class DetourOutcome { servedFromCache, servedFromFetch, rateLimited, notServed };
    struct DetourResult {
        DetourOutcome outcome = DetourOutcome::notServed;
        std::int64_t bytes = 0;
        double retryAfter = 0;
    };
    enum class DetourBlockStatus { bytes, rateLimited, failed };
    struct DetourBlock {
        DetourBlockStatus status = DetourBlockStatus::failed;
        platform::Data bytes;
        double retryAfter = 0;
    };

    explicit AVIOReader(Configuration configuration);

    // AVIOReader.cpp: open, close, callbacks, hooks.
    bool isClosed() const { return isClosed_.load(); }
    TimePoint now() const { return clock_->continuous(); }
    double msSince(TimePoint start) const;
    bool readDeadlinePassed() const;
    // The line with every load-header value (of six or more characters) replaced by "<redacted>".
    std::string redacted(std::string line) const;
    void log(const std::string& text, bool verbose = false) const;
    void logEngine(const std::string& text) const;
    void setNetworkPhase(ReaderNetworkPhase phase);
    void recordNetworkDelivery(std::int64_t bytes);
    void noteTransportSecurityFailure(const std::exception_ptr& error);
    std::vector<std::uint8_t> readHead(std::size_t n);
    // `connectionStart` is where the open's first connection starts: the head's end, or a few KiB
    // before it for a warm that names no version (those bytes, read again, show whether the warm
    // is of the file the origin serves now).
    bool adoptPrewarmedSource(bool& adoptedHasTail, std::int64_t& connectionStart, std::vector<std::uint8_t>& first16);
    // After an adopted warm's first connection: waits (until `deadline`, the open's wait counted
    // from that connection's start) for its answer (and
    // the bytes it shares with the warm head) to show that the warm is of the file being opened.
    // True when the warm stays in use (shown so,
    // or the source refused outright, which the open then fails on); false when it was dropped and
    // the reader stands empty, with no size or version, for a fresh open.
    bool awaitWarmProof(TimePoint deadline);
    // Ends the current connection and empties the window (the generation raised, the transfer
    // taken out, cancelled and its slot given back).
    void endConnectionAndClearWindow();
    std::int64_t probeSize();
    void scheduleStreamingGET();
    void waitForStreamStart();
    void failOpenIfRefused(int status);
    void openWindowed();
    bool waitForFirstByte(double seconds);
    // Sleeps on the clock until the time passed or the reader is closed; returns the ms slept.
    double sleepUnlessClosed(double seconds);
    std::int32_t throttle(std::int32_t result);

    // AVIOReader+Read.cpp: the three read paths, refill and reconnect policy.
    std::int32_t readWindowed(std::uint8_t* buffer, std::int32_t count);
    std::int32_t readSequential(std::uint8_t* buffer, std::int32_t count);
    std::int32_t readChunked(std::uint8_t* buffer, std::int32_t count);
    std::int64_t serveFromResidentSpansLocked(std::uint8_t* buffer, std::int64_t count, bool& fromHead);
    DetourResult detourRead(std::uint8_t* buffer, std::int64_t count, std::int64_t offset, bool fetch);
    void plannedReconnect(std::int64_t offset, SlowReadTrace& trace);
    void timedReconnect(std::int64_t offset, SlowReadTrace& trace);
    void trimWindowLocked();
    bool noteUnproductiveReconnect(int status);
    // A connection stopped delivering at `offset` (ended unasked, stalled, or answered without a
    // byte there): true when that makes the origin short of its size (a second stop at the same
    // place, or a 416 below the size), which fails reads from there.
    bool endsShortOfItsSize(std::int64_t offset, std::int64_t size, int status, std::int64_t requestedOffset);
    bool scheduleFaultedRefill(std::int64_t offset, std::int64_t readAheadBytes, int status, double retryAfter);
    static double backoffDelay(int streak, double retryAfter);
    double backoff(int streak, double retryAfter);
    void reportSlowRead(TimePoint startedAt, SlowReadTrace& trace, std::int64_t position, std::int64_t generation,
                        std::int64_t staleBytes);

    // AVIOReader+Headers.cpp: pin, headers, refusals, chunk fetch with fallback.
    void cacheResolvedURL(const std::optional<platform::URL>& target);
    void dropResolvedURL(const std::string& reason);
    std::string resolvedURLDropSuffix() const;
    void reportRefusal(int status, std::optional<double> retryAfter, const std::optional<platform::URL>& url);
    bool originIsSerialized() const;
    HTTPHeaderMap requestHeaders(const std::optional<platform::URL>& target) const;
    void applyHeaders(platform::URLRequest& request) const;
    platform::URL effectiveURL() const;
    std::optional<platform::Data> fetchChunk(std::int64_t offset, std::int64_t length);
    bool dropPinnedURLIfStale(bool rateLimited);
    // The If-Range value every ranged request carries once the source's version is known.
    std::optional<std::string> ifRangeValue() const;
    // Checks an answer (200 or 206) of any request against the version the reader reads: the
    // first answer's validator is kept; a later one naming other bytes (another entity tag or
    // date, another size) marks the source changed and returns true, and its bytes must be dropped.
    bool answerIsOfAnotherVersion(const platform::HTTPURLResponse& response, std::int64_t requestedOffset);
    // Records a defect no retry mends (the first one stays): an origin short of its size (reads
    // from `shortFrom` on fail at once), or, without it, a source that changed (reads that need the
    // network fail at once; bytes already held, all of the version opened, are still served).
    void markDefect(std::optional<std::int64_t> shortFrom, std::string text, const std::string& logLine);
    void markSilentFrom(std::int64_t offset);
    bool isDefective() const {
        return sourceChanged_.load() || failReadsFrom_.load() != std::numeric_limits<std::int64_t>::max();
    }
    // The open's retries of a first connection refused by a server error or a rate limit, through
    // the same streaks and back-off as a refused connection mid-file; true once one delivered.
    bool retryRefusedFirstConnection();

    // AVIOReader+Connection.cpp: connection start, the four handlers, watchdogs, streaming GET.
    void startConnection(std::int64_t offset, std::optional<std::int64_t> length);
    // Waits (holding winCond_'s lock) until no copy into the window is in flight, and no copy out
    // of it either when `andReader` is set: before the window's storage is cut, cleared or freed.
    void awaitWindowCopiesLocked(std::unique_lock<std::mutex>& lock, bool andReader);
    bool handleResponse(const platform::HTTPURLResponse& response, const std::optional<platform::URL>& respondent,
                        std::int64_t generation);
    void handleData(const std::uint8_t* bytes, std::size_t count, std::int64_t generation);
    // The two halves of handleData around a copy into the window outside its lock: room behind the
    // window's end (none for a connection no longer current: its bytes are counted as dropped),
    // then the bytes written there published (0 ends the reservation without bytes).
    std::optional<detail::ByteWindow::Spans> reserveWindowRoom(std::size_t count, std::int64_t generation);
    // While a warm is compared (winCond_ held): the bytes just put in the window at `offset`
    // against the warm head's, settling the proof once they differ or reach the head's end.
    void compareWithWarmHeadLocked(std::int64_t offset, const std::uint8_t* bytes, std::size_t count);
    void publishWindowBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t generation);
    void connectionEnded(std::exception_ptr error, std::int64_t generation);
    std::int64_t allowanceFor(std::int64_t generation);
    void armFirstByteWatchdog(std::int64_t generation, const platform::URL& url);
    void checkFirstByte(std::int64_t generation, const platform::URL& url);
    void armDeliveryGapWatchdog(std::int64_t generation, double after);
    void checkDeliveryGap(std::int64_t generation);
    // Puts a watchdog's timer in `slot` in place of the one it held (that one belongs to an earlier
    // connection or has fired); none once closed. close() cancels both.
    void replaceWatchdogTimer(platform::Clock::TimerID& slot, platform::Clock::Duration deadline,
                              std::function<void()> fire);
    void cancelWatchdogTimers();
    static void runStreamingGET(const std::weak_ptr<AVIOReader>& weak);

    // AVIOReader+Fetch.cpp: tickets, size probes, chunk requests, ranged fetch, detour blocks,
    // tail prefetch.
    std::optional<OriginRequestBudget::Ticket> acquireOriginTicket(const platform::URL& url, const std::string& label,
                                                                   double deadline);
    std::int64_t probeSizes();
    std::optional<std::int64_t> probeSizeWithRange(const std::string& rangeValue);
    std::int64_t probeSizeWithHEAD();
    std::optional<platform::Data> requestChunk(std::int64_t offset, std::int64_t length, bool viaSource);
    bool fetchShouldAbandon() const;
    // Cancels a request the reader stopped waiting for; under a probe control it then waits until
    // the task has called back for the last time.
    void cancelAbandonedTask(platform::URLSessionTask& task, const std::shared_ptr<bool>& done);
    FetchResult fetchRange(const platform::URLRequest& request, double timeout,
                           std::optional<OriginRequestBudget::Ticket>* heldTicket = nullptr);
    DetourBlock fetchDetourBlock(std::int64_t offset, std::int64_t length);
    void startTailPrefetch();
    void finishTailPrefetch(const detail::TailPrefetchOutcome& outcome, const platform::URL& url);

    // ---- configuration (fixed at construction) ----
    const platform::URL url_;
    const HTTPHeaderMap extraHeaders_;
    const std::string label_;
    const int chunkSize_;
    const bool prefetchEnabled_;
    const std::optional<std::int64_t> boundedInitialFetch_;
    const bool isLive_;
    const bool sequentialOnly_;
    const double chunkRequestTimeout_;
    const int chunkMaxRetries_;
    const int throttleKbps_;
    const double pinIdleSeconds_;
    const double connStallTimeout_;
    const std::int64_t winHighWater_;
    const bool heldConnectionEnabled_;
    const double heldPausedBudgetSeconds_;
    const std::optional<double> tailPrefetchWaitBudgetForTesting_;
    const std::shared_ptr<ProbeControl> probeControl_;
    platform::Clock* const clock_;
    const std::shared_ptr<OriginRequestBudget> budget_;
    // Raised by cancel() and close(): a thread waiting for an origin slot stops waiting (a probe
    // waiting there would otherwise hold close() for its whole wait).
    const std::shared_ptr<OriginRequestBudget::WaitCancel> slotWaits_;
    SourcePrewarmStore* const prewarmStore_;
    const std::shared_ptr<ReaderSizeCache> sizeCache_;
    const std::shared_ptr<SuffixRangeSupport> suffixRanges_;
    std::vector<std::string> secretValues_;  // load header values masked in log lines

    // ---- hooks ----
    mutable std::mutex playIntentLock_;
    std::function<bool()> playIntentProvider_;
    mutable std::mutex networkPhaseLock_;
    std::function<void(ReaderNetworkPhase)> onNetworkPhaseChanged_;
    std::optional<ReaderNetworkPhase> networkPhaseGate_;

    // ---- pin ----
    mutable std::mutex resolvedURLLock_;
    std::optional<platform::URL> resolvedURL_;
    std::optional<platform::URL> droppedResolvedURL_;

    mutable std::mutex deliveryClockLock_;
    TimePoint lastNetworkDeliveryAt_;
    std::atomic<std::int64_t> cumulativeBytesFetched_{0};

    // ---- the AVIOContext (with its buffer) ----
    platform::ffmpeg::IOContext context_;

    // ---- chunked mode (bufferLock_) ----
    std::mutex bufferLock_;
    std::vector<std::uint8_t> currentBuffer_;
    std::int64_t currentOffset_ = 0;

    // ---- sequential mode (streamLock_ = streamCond_.mutex()) ----
    std::shared_ptr<detail::PrefetchGate> prefetchGate_;
    detail::ClockCondition streamCond_;
    detail::ByteWindow streamBuffer_;
    std::int64_t streamBytesRead_ = 0;
    bool streamEnded_ = false;
    bool streamFailed_ = false;  // the streaming GET ended with an error of its own (not a cancel)
    std::int64_t streamExpectedBytes_ = -1;
    int streamRefusedStatus_ = 0;
    int transportSecurityCode_ = 0;
    std::shared_ptr<platform::URLSession> streamingSession_;
    std::shared_ptr<platform::URLSessionDataTask> streamingTask_;
    bool streamingTaskSuspended_ = false;

    // ---- window mode (winCond_) ----
    mutable detail::ClockCondition winCond_;
    std::int64_t position_ = 0;
    std::int64_t fileSize_ = -1;
    detail::ByteWindow window_;
    std::int64_t winStart_ = 0;
    bool connEnded_ = false;
    int connStatus_ = 0;
    double connRetryAfter_ = 0;
    std::int64_t connGeneration_ = 0;
    std::shared_ptr<PersistentTransfer> activeTransfer_;
    bool connEndedByBackpressure_ = false;
    bool heldConnectionWaiting_ = false;
    std::int64_t postEndDeliveryBytes_ = 0;
    bool postEndOvershootLogged_ = false;
    TimePoint lastDeliveryAt_;
    TimePoint nextFaultedRefillAt_;
    std::optional<std::int64_t> connRangeEnd_;
    ConnStartLogGate connStartLogGate_;
    bool connEndedAtRangeEnd_ = false;
    bool connEndedBySilence_ = false;  // the delivery-gap watchdog ended it: a slow origin, not a cut
    std::int64_t connRequestedOffset_ = 0;
    bool liveOffsetsUnsatisfiable_ = false;
    std::int64_t staleGenDroppedBytes_ = 0;
    TimePoint connStartedAt_;
    bool connFirstDataSeen_ = false;
    std::vector<std::uint8_t> headSpan_;
    std::optional<ResidentSpan> tailSpan_;
    std::shared_ptr<platform::URLSessionDataTask> tailPrefetchTask_;
    bool tailPrefetchInFlight_ = false;
    TimePoint tailPrefetchStartedAt_;
    std::optional<std::int64_t> adoptedWarmSize_;
    // Whether the open's first connection showed the adopted warm to be of the file it reads: its
    // answer names the same size (and the same version, when both carry validators), and, for a
    // warm that names no version, its first bytes equal the warm head's last ones (`comparing`:
    // the answer passed, those bytes are awaited); else the warm's bytes would be joined to
    // another file's.
    enum class WarmProof { none, awaiting, comparing, proven, refuted };
    WarmProof warmProof_ = WarmProof::none;
    // Where the first connection after such a warm starts, inside the head (-1: at its end), and
    // where its bytes first differed from the head's (-1: nowhere yet).
    std::int64_t warmOverlapStart_ = -1;
    std::int64_t warmMismatchAt_ = -1;
    double lastFirstDataMs_ = 0;
    bool openPhaseActive_ = false;
    std::optional<TimePoint> lastUnplannedReconnectAt_;
    std::int64_t readerWakeAt_ = 0;  // the window end a waiting read needs before it is woken; 0: any byte
    // The copies into and out of the window run outside winCond_'s lock (ByteWindow's reserve,
    // commit and spans): the reading thread copies out while this is set; threads that must change
    // the window's storage wait for the copies in flight and count themselves here.
    bool windowReaderCopying_ = false;
    int windowCopyWaiters_ = 0;

    // A defect of the source: an origin shorter than it declared (reads from failReadsFrom_ on fail
    // at once) or a file that changed while it was read; the text says why. Any thread.
    std::atomic<std::int64_t> failReadsFrom_{std::numeric_limits<std::int64_t>::max()};
    std::atomic<bool> sourceChanged_{false};
    mutable std::mutex defectLock_;
    std::optional<std::string> defect_;

    // ---- the version read (validatorLock_) ----
    mutable std::mutex validatorLock_;
    std::optional<SourceValidator> validator_;
    std::optional<SourceValidator> validatorBeforeWarm_;  // given back when an adopted warm is dropped
    std::int64_t continuitySize_ = -1;                    // the size an earlier reader of this source learnt

    // Where the last connection that stopped unasked left the window (written by the reading
    // thread, read by sourceContinuity()).
    std::atomic<std::int64_t> lastEndingOffset_{-1};

    // ---- the reading thread's own ----
    int unproductiveReconnects_ = 0;
    std::int64_t bytesAtLastReconnect_ = 0;
    int rateLimitStreak_ = 0;
    DetourBlockCache detourCache_;
    std::int64_t detourRunNextExpected_ = -1;
    std::int64_t detourRunBytes_ = 0;
    bool headSpanServeLogged_ = false;
    bool headSpanPlaybackServeLogged_ = false;
    bool tailSpanServeLogged_ = false;

    // ---- watchdog timers (the first byte's and the delivery gap's) ----
    std::mutex watchdogLock_;
    platform::Clock::TimerID firstByteTimer_ = 0;
    platform::Clock::TimerID deliveryGapTimer_ = 0;

    // ---- throttle, probe drain, closing, deadline ----
    std::mutex throttleLock_;
    TimePoint throttleVClock_{0};
    std::mutex probeDrainLock_;
    bool drainingProbeRequest_ = false;
    std::atomic<bool> isClosed_{false};
    std::atomic<bool> isFullyClosed_{false};
    std::atomic<std::int64_t> readDeadlineNs_;
    std::atomic<bool> readDeadlineFired_{false};
    // Wakes every sleep and fetch wait of the reader on cancel(), close() and a new read deadline.
    mutable detail::ClockCondition closeWake_;
    // The passes of the threads that call back into the reader; close() shuts it. Shared with the
    // size probes' threads, which sleep holding a pass but not the reader.
    const std::shared_ptr<detail::CallbackGate> callbacks_;
};

}  // namespace halvex
