// AVIOReader: construction, open, the two AVIOContext callbacks, cancel and close, hooks.
#include "HalvexEngine/io/AVIOReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/SourcePrewarmStore.h"
#include "HalvexEngine/io/SuffixRangeSupport.h"
#include "HalvexEngine/io/TrustRefusal.h"
#include "HalvexEngine/io/private/DetachedThread.h"
#include "HalvexEngine/io/private/ReaderDelegates.h"
#include "HalvexEngine/io/private/ReaderState.h"
#include "HalvexEngine/io/private/ReaderText.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDataTask.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace halvex {
namespace {

// 256 KiB, the size of the buffer that open() gives the AVIO context.
constexpr int kAVIOBufferSize = 262144;
// One budget used by several waits of an open. They can follow one another: a warm head that stays
// unconfirmed for 15 s is dropped, and the cold connection that replaces it then gets 15 s of its
// own.
constexpr double kOpenWaitSeconds = 15;
// The read deadline's value while none is armed. It is the largest nanosecond count there is, so
// readDeadlinePassed() stays false without a separate flag.
constexpr std::int64_t kDistantFuture = std::numeric_limits<std::int64_t>::max();
// Header values shorter than this are left as they are in log lines. The minimum also keeps empty
// values out of secretValues_, which redacted() depends on.
constexpr std::size_t kMinimumMaskedValueLength = 6;
// How much of the end of a warm head that names no version the open's first connection reads
// again. A file replaced by another of the same size answers with the same total, so only its
// bytes tell it apart; a few KiB of compressed media differ between any two files.
constexpr std::int64_t kWarmOverlapBytes = 4096;

// A function-local static, so it is built on first use whatever the order in which the program's
// other statics are set up.
std::atomic<int>& processThrottleKbps() {
    static std::atomic<int> kbps{0};
    return kbps;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

AVIOReader::Configuration AVIOReader::demuxerOpenConfiguration(const platform::URL& url, const HTTPHeaderMap& headers,
                                                               bool isLive, const DemuxerOpenProfile& profile) {
    // Starts from the defaults the Configuration constructor sets and overrides what the profile
    // decides. The request headers are not yet filtered here; make() does that.
    Configuration c(url);
    c.extraHeaders = headers;
    c.label = profile.readerLabel;
    c.chunkSize = profile.avioChunkSize;
    c.prefetchEnabled = profile.avioPrefetch;
    c.isLive = isLive;
    c.sequentialOnly = profile.avioSequentialOnly;
    c.chunkRequestTimeout = profile.avioRequestTimeout;
    // A profile that asks for zero or fewer still gets one.
    c.chunkMaxRetries = std::max(profile.avioMaxRetries, 1);
    // An absent bound stays at the configuration's default, while a bound of zero or less becomes
    // 1, so a first request is not asked for an empty range.
    if (profile.boundedInitialFetch) c.boundedInitialFetch = std::max<std::int64_t>(*profile.boundedInitialFetch, 1);
    // 64 MiB for live, 16 MiB otherwise. The constructor sizes the window's storage from this, so
    // with its 8 MiB of slack a reader that is not live reserves up to 24 MiB.
    c.winHighWater = isLive ? 67108864 : 16777216;
    c.heldConnectionEnabled = profile.avioHeldConnection;
    c.throttleKbps = sourceThrottleKbps();
    c.continuity = profile.continuity;
    return c;
}

// Prefetch is off, so unless the defaults make it sequential, open() takes the chunked path: it
// asks for the size first, then fetches one chunk of at most 64 KiB. The ProbeControl is checked
// before anything is allocated, which lets a probe that was already stopped end without a request.
AVIOReader::Configuration AVIOReader::probeConfiguration(const platform::URL& url, const HTTPHeaderMap& headers,
                                                         std::shared_ptr<ProbeControl> control) {
    Configuration c(url);
    c.extraHeaders = headers;
    c.label = "probe";
    c.chunkSize = 65536;
    c.prefetchEnabled = false;
    c.chunkRequestTimeout = 2;
    c.chunkMaxRetries = 1;
    c.probeControl = std::move(control);
    c.throttleKbps = sourceThrottleKbps();
    return c;
}

// Prefetch is on, so open() goes through openWindowed() unless the defaults make the reader
// sequential, with 4 MiB chunks and a longer request timeout than a probe has.
AVIOReader::Configuration AVIOReader::sidecarConfiguration(const platform::URL& url, const HTTPHeaderMap& headers) {
    Configuration c(url);
    c.extraHeaders = headers;
    c.label = "source";
    c.chunkSize = 4194304;
    c.prefetchEnabled = true;
    c.chunkRequestTimeout = 35;
    c.chunkMaxRetries = 3;
    c.throttleKbps = sourceThrottleKbps();
    return c;
}

// Negative values become 0, which throttle() takes as no limit. The number is copied into a
// configuration when that is built, so readers that exist already keep their old rate.
void AVIOReader::setSourceThrottleKbpsForTesting(int kbps) { processThrottleKbps() = std::max(kbps, 0); }
int AVIOReader::sourceThrottleKbps() { return processThrottleKbps().load(); }

// Readers have to be owned by a shared_ptr, because scheduleStreamingGET() hands its thread a
// weak_from_this(). The headers are filtered before construction, so extraHeaders_ holds just the
// accepted ones. Refused names are logged afterwards, since the log call needs the finished reader
// for its label and masking.
std::shared_ptr<AVIOReader> AVIOReader::make(Configuration configuration) {
    std::vector<std::string> refused;
    HTTPHeaderMap safe = safeHeaderMap(configuration.extraHeaders, &refused);
    configuration.extraHeaders = std::move(safe);
    std::shared_ptr<AVIOReader> reader(new AVIOReader(std::move(configuration)));
    for (const auto& name : refused) {
        reader->log("[AVIOReader] " + reader->label_ + " refused the load header \"" + detail::printableText(name, 64) +
                    "\": its name or value cannot go into a request head (CR, LF or NUL)");
    }
    return reader;
}

// Hooks and stores left null in the configuration fall back to the shared ones. streamCond_,
// winCond_, closeWake_ and callbacks_ are built from *clock_, so clock_ has to be declared before
// them in the class: members are initialised in the order of declaration, not in the order of this
// list.
AVIOReader::AVIOReader(Configuration c)
    : url_(c.url),
      extraHeaders_(c.extraHeaders),
      label_(c.label),
      chunkSize_(std::max(c.chunkSize, 1)),
      prefetchEnabled_(c.prefetchEnabled),
      boundedInitialFetch_(c.boundedInitialFetch),
      isLive_(c.isLive),
      sequentialOnly_(c.sequentialOnly),
      chunkRequestTimeout_(c.chunkRequestTimeout),
      chunkMaxRetries_(c.chunkMaxRetries),
      throttleKbps_(std::max(c.throttleKbps, 0)),
      pinIdleSeconds_(c.pinIdleSeconds),
      connStallTimeout_(c.connStallTimeout),
      winHighWater_(c.winHighWater),
      heldConnectionEnabled_(c.heldConnectionEnabled),
      heldPausedBudgetSeconds_(c.heldPausedBudgetSeconds),
      tailPrefetchWaitBudgetForTesting_(c.tailPrefetchWaitBudgetForTesting),
      probeControl_(c.probeControl),
      clock_(c.clock ? c.clock : &platform::systemClock()),
      budget_(c.budget ? c.budget : OriginRequestBudget::shared()),
      slotWaits_(std::make_shared<OriginRequestBudget::WaitCancel>()),
      prewarmStore_(c.prewarmStore ? c.prewarmStore : &SourcePrewarmStore::shared()),
      sizeCache_(c.sizeCache ? c.sizeCache : ReaderSizeCache::shared()),
      suffixRanges_(c.suffixRangeSupport ? c.suffixRangeSupport : SuffixRangeSupport::shared()),
      playIntentProvider_(std::move(c.playIntentProvider)),
      onNetworkPhaseChanged_(std::move(c.onNetworkPhaseChanged)),
      prefetchGate_(std::make_shared<detail::PrefetchGate>()),
      streamCond_(*clock_),
      winCond_(*clock_),
      readDeadlineNs_(kDistantFuture),
      closeWake_(*clock_),
      callbacks_(std::make_shared<detail::CallbackGate>(*clock_)) {
    // Every accepted header value of six bytes or more is masked in log lines, whatever its header
    // is called.
    for (const auto& [name, value] : extraHeaders_) {
        if (value.size() >= kMinimumMaskedValueLength) secretValues_.push_back(value);
    }
    // A reader that takes over from an earlier one starts with that reader's version and size, so
    // that a file changed in between can be told apart. Live sources skip this.
    if (c.continuity && !isLive_) {
        validator_ = c.continuity->validator;
        continuitySize_ = c.continuity->size;
        lastEndingOffset_ = c.continuity->lastEndingOffset;
    }
    // Longer values first, so a value that contains another is masked whole.
    std::sort(secretValues_.begin(), secretValues_.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // The window holds up to the high water ahead (and one delivery past it) and up to 6 MiB
    // behind before a trim (and one read): its storage is made that size once, not doubled past it.
    window_.setCapacityHint(static_cast<std::size_t>(std::max<std::int64_t>(winHighWater_, 0)) + 8 * 1048576);
    // One instant serves all the clocks, so the idle and stall times measured before the first
    // byte count from construction and not from the clock's zero.
    const TimePoint start = now();
    lastNetworkDeliveryAt_ = start;
    lastDeliveryAt_ = start;
    nextFaultedRefillAt_ = TimePoint::min();
    connStartedAt_ = start;
    tailPrefetchStartedAt_ = start;
}

// close() does its work once, so destroying a reader that was closed by hand is fine.
AVIOReader::~AVIOReader() { close(); }

// ---- small helpers -----------------------------------------------------------------------------

double AVIOReader::msSince(TimePoint start) const { return detail::secondsFromDuration(now() - start) * 1000; }

// The deadline is kept as a plain nanosecond count, so it can be checked here without taking a
// lock.
bool AVIOReader::readDeadlinePassed() const { return now().count() >= readDeadlineNs_.load(); }

// The search resumes 10 characters on, the length of "<redacted>", so the placeholder itself is
// not searched. Without that, a header value of "redacted" would be found inside its own
// replacement again and again. An empty value would match at every position and grow the line
// without end, which is why the constructor's minimum length matters here.
std::string AVIOReader::redacted(std::string line) const {
    for (const auto& secret : secretValues_) {
        for (auto at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 10)) {
            line.replace(at, secret.size(), "<redacted>");
        }
    }
    return line;
}

void AVIOReader::log(const std::string& text, bool verbose) const {
    EngineLog::emit(redacted(text), EngineLog::Category::demux,
                    verbose ? EngineLog::Level::verbose : EngineLog::Level::info);
}

void AVIOReader::logEngine(const std::string& text) const {
    EngineLog::emit(redacted(text), EngineLog::Category::engine);
}

// Reports a phase when it differs from the last one reported. The observer is copied under the
// lock and called after it is released, so it may itself call setOnNetworkPhaseChanged() without a
// deadlock.
void AVIOReader::setNetworkPhase(ReaderNetworkPhase phase) {
    std::function<void(ReaderNetworkPhase)> observer;
    {
        std::lock_guard guard(networkPhaseLock_);
        if (networkPhaseGate_ && *networkPhaseGate_ == phase) return;
        networkPhaseGate_ = phase;
        observer = onNetworkPhaseChanged_;
    }
    if (observer) observer(phase);
}

void AVIOReader::setOnNetworkPhaseChanged(std::function<void(ReaderNetworkPhase)> observer) {
    std::lock_guard guard(networkPhaseLock_);
    onNetworkPhaseChanged_ = std::move(observer);
    // Forgets the last phase, so the new observer is told the next one even if it equals what the
    // old observer heard last.
    networkPhaseGate_.reset();
}

void AVIOReader::setPlayIntentProvider(std::function<bool()> provider) {
    std::lock_guard guard(playIntentLock_);
    playIntentProvider_ = std::move(provider);
}

// Counts bytes that came from the network, not bytes handed to the demuxer, and moves the time of
// the last delivery along with them.
void AVIOReader::recordNetworkDelivery(std::int64_t bytes) {
    cumulativeBytesFetched_ += bytes;
    std::lock_guard guard(deliveryClockLock_);
    lastNetworkDeliveryAt_ = now();
}

// Errors that are no trust refusal are ignored. The first refusal's code is kept and logged once,
// and later ones change nothing. failOpenIfRefused() reads the code and puts it before any HTTP
// status.
void AVIOReader::noteTransportSecurityFailure(const std::exception_ptr& error) {
    auto code = trustRefusalCode(error);
    if (!code) return;
    bool first = false;
    {
        std::lock_guard guard(streamCond_.mutex());
        first = transportSecurityCode_ == 0;
        if (first) transportSecurityCode_ = *code;
    }
    if (first) {
        log("[AVIOReader] " + label_ + " TLS refused (NSURLError " + std::to_string(*code) +
            "): " + trustRefusalMessage(*code));
    }
}

// Copies from the start of the window, whatever position_ is. That is the start of the file just
// when the connection began at offset 0, so the open uses this for a cold start and takes the warm
// head's own bytes otherwise. The result is shorter than n when the window holds less.
std::vector<std::uint8_t> AVIOReader::readHead(std::size_t n) {
    std::lock_guard guard(winCond_.mutex());
    const std::size_t take = std::min(n, window_.size());
    std::vector<std::uint8_t> out(take);
    if (take) window_.copy(0, out.data(), take);
    return out;
}

// Takes seconds and returns the milliseconds really spent. The test is written so that NaN counts
// as no sleep, like zero and negative values. cancel() and close() end the sleep early, while a
// wake from armReadDeadline() sends the loop back to wait for the rest.
double AVIOReader::sleepUnlessClosed(double seconds) {
    if (!(seconds > 0)) return 0;
    const TimePoint start = now();
    const TimePoint deadline = closeWake_.deadlineAfterSeconds(seconds);
    std::unique_lock lock(closeWake_.mutex());
    while (!isClosed() && now() < deadline) closeWake_.waitUntil(lock, deadline);
    return msSince(start);
}

// ---- AVIOProvider state ------------------------------------------------------------------------

AVIOContext* AVIOReader::context() const { return context_.get(); }

std::int64_t AVIOReader::cumulativeBytesFetched() const { return cumulativeBytesFetched_.load(); }

// A live reader counts as seekable even though its size is unknown; open() clears the context's
// seekable field just for readers that are neither live nor of known size.
bool AVIOReader::isSeekable() const {
    std::lock_guard guard(winCond_.mutex());
    return isLive_ || fileSize_ > 0;
}

// fileSize_ is 0 before an answer and may be negative after a failed probe; both read as unknown.
std::optional<std::int64_t> AVIOReader::knownSize() const {
    std::lock_guard guard(winCond_.mutex());
    if (fileSize_ <= 0) return std::nullopt;
    return fileSize_;
}

// The new deadline is stored before the two notifies, so a thread woken by them sees it when it
// checks again. The fired flag is cleared first, so it speaks of this deadline and not of an
// earlier one.
void AVIOReader::armReadDeadline(double seconds) {
    readDeadlineFired_ = false;
    readDeadlineNs_ = closeWake_.deadlineAfterSeconds(seconds).count();
    {
        std::lock_guard guard(winCond_.mutex());
        winCond_.notifyAll();
    }
    std::lock_guard guard(closeWake_.mutex());
    closeWake_.notifyAll();
}

// Leaves readDeadlineFired_ as it is, so whether the last deadline cut a read short can still be
// asked after clearing it.
void AVIOReader::clearReadDeadline() { readDeadlineNs_ = kDistantFuture; }

void AVIOReader::endOpenPhase() {
    std::lock_guard guard(winCond_.mutex());
    openPhaseActive_ = false;
}

AVIOReader::WindowState AVIOReader::windowState() const {
    std::lock_guard guard(winCond_.mutex());
    WindowState state;
    state.windowBytes = static_cast<std::int64_t>(window_.size());
    // With the window starting at 1000, 500 bytes in it and the position at 1200, 300 bytes are
    // ahead. A position before the window counts all 500. One past its end gives a negative
    // number.
    state.bytesAhead = state.windowBytes - std::max<std::int64_t>(0, position_ - winStart_);
    state.endedByBackpressure = connEndedByBackpressure_;
    state.heldConnectionWaiting = heldConnectionWaiting_;
    return state;
}

std::optional<std::chrono::nanoseconds> AVIOReader::timeSinceUnplannedReconnect() const {
    std::lock_guard guard(winCond_.mutex());
    if (!lastUnplannedReconnectAt_) return std::nullopt;
    return std::max(now() - *lastUnplannedReconnectAt_, std::chrono::nanoseconds::zero());
}

std::optional<platform::URL> AVIOReader::resolvedURL() const {
    std::lock_guard guard(resolvedURLLock_);
    return resolvedURL_;
}

std::int64_t AVIOReader::connectionGeneration() const {
    std::lock_guard guard(winCond_.mutex());
    return connGeneration_;
}

// connStatus_ is 0 while no answer has come, and that is returned as no status.
std::optional<int> AVIOReader::connectionAnswerStatus() const {
    std::lock_guard guard(winCond_.mutex());
    if (connStatus_ == 0) return std::nullopt;
    return connStatus_;
}

std::int64_t AVIOReader::currentPosition() const {
    std::lock_guard guard(winCond_.mutex());
    return position_;
}

// Waits for the detached threads counted in prefetchGate_. It must not be called from one of them:
// that thread's own count drops after its work returns, so it would wait for itself.
void AVIOReader::waitForPrefetchWork() {
    std::unique_lock lock(prefetchGate_->mutex);
    prefetchGate_->idle.wait(lock, [&] { return prefetchGate_->running == 0; });
}

// ---- open --------------------------------------------------------------------------------------

void AVIOReader::open() {
    // This check and the allocation below stand outside the try block: nothing has been started
    // yet that a failure would have to stop.
    if (probeControl_) probeControl_->check();
    context_ = platform::ffmpeg::makeIOContext(kAVIOBufferSize, false, this, &readCallback, nullptr, &seekCallback);
    if (!context_) throw AVIOReaderError::allocationFailed();
    try {
        // Three ways to open: one streaming GET read in order, the window filled by a persistent
        // connection, or single chunks fetched on demand. The last asks for the size first and
        // falls back to the streaming GET when there is none.
        if (sequentialOnly_) {
            scheduleStreamingGET();
            waitForStreamStart();
            failOpenIfRefused(0);
        } else if (prefetchEnabled_) {
            openWindowed();
        } else {
            const std::int64_t size = probeSize();
            {
                std::lock_guard guard(winCond_.mutex());
                fileSize_ = size;
            }
            if (size <= 0) {
                scheduleStreamingGET();
                waitForStreamStart();
                // Status 0 means there is no earlier answer to blame: a stream that ended empty
                // without a status of its own does not fail the open here.
                failOpenIfRefused(0);
            } else if (auto bytes = fetchChunk(0, std::min<std::int64_t>(chunkSize_, size))) {
                // The first chunk is kept for the demuxer's first reads. If this fetch fails the
                // open still succeeds with an empty buffer.
                std::lock_guard guard(bufferLock_);
                currentBuffer_ = std::move(*bytes);
                currentOffset_ = 0;
            }
        }
        // Tells libavformat not to rely on seeking when the size is unknown. context_ is tested
        // again because a close during the open may have freed it.
        if (!isLive_ && !knownSize() && context_) context_->seekable = 0;
    } catch (...) {
        // Nothing stays allocated behind a failed open.
        cancel();
        // cancel() first, to stop the transfers and wake the waits, then close(), which frees the
        // context and buffers and waits for the callbacks to finish.
        close();
        throw;
    }
}

// Returns on the first bytes, the end of the stream, a close, or after 15 s. The caller isn't told
// which, so failOpenIfRefused() looks at the state afterwards. streamBytesRead_ is tested too
// because the buffer may be empty again once its bytes were read.
void AVIOReader::waitForStreamStart() {
    const TimePoint deadline = streamCond_.deadlineAfterSeconds(kOpenWaitSeconds);
    std::unique_lock lock(streamCond_.mutex());
    while (streamBuffer_.empty() && streamBytesRead_ == 0 && !streamEnded_ && !isClosed()) {
        if (!streamCond_.waitUntil(lock, deadline) && now() >= deadline) break;
    }
}

// Picks the most telling reason: a TLS refusal, then the stream's own refused status, then the
// status passed in. That last one counts just when the stream ended without a byte. With 403
// passed in, an empty ended stream throws HTTP 403, while a stream still waiting after 15 s throws
// nothing and is left to the reads.
void AVIOReader::failOpenIfRefused(int status) {
    int refused, tls;
    bool ended, deliveredNothing;
    {
        std::lock_guard guard(streamCond_.mutex());
        refused = streamRefusedStatus_;
        ended = streamEnded_;
        deliveredNothing = streamBuffer_.empty() && streamBytesRead_ == 0;
        tls = transportSecurityCode_;
    }
    if (tls != 0) {
        log("[AVIOReader] " + label_ + " source unreachable: " + trustRefusalMessage(tls) + "; failing the open typed");
        throw AVIOReaderError::transportSecurityFailed(tls);
    }
    int failing = refused != 0 ? refused : (ended && deliveredNothing ? status : 0);
    if (failing == 0) return;
    log("[AVIOReader] " + label_ + " source refused: HTTP " + std::to_string(failing) + "; failing the open typed");
    throw AVIOReaderError::httpStatus(failing);
}

// True if the window holds bytes, even when the connection has ended since. False covers a
// timeout, an end without data and a close alike.
bool AVIOReader::waitForFirstByte(double seconds) {
    const TimePoint deadline = winCond_.deadlineAfterSeconds(seconds);
    std::unique_lock lock(winCond_.mutex());
    while (window_.empty() && !connEnded_ && !isClosed()) {
        if (!winCond_.waitUntil(lock, deadline) && now() >= deadline) break;
    }
    return !window_.empty();
}

// Puts a prewarmed head, tail, size and version in place of what a first connection would have
// found. It starts no connection itself: it reports where one should begin and leaves warmProof_
// at awaiting when the head doesn't cover the whole file. All of that state is set before
// openWindowed() connects, so the answer can be checked against it.
bool AVIOReader::adoptPrewarmedSource(bool& adoptedHasTail, std::int64_t& connectionStart,
                                      std::vector<std::uint8_t>& first16) {
    if (isLive_) return false;
    auto warm = prewarmStore_->takeWarmSource(url_);
    if (!warm) return false;
    // Usable only if the head begins at byte 0, holds something and comes with the file's total
    // length; otherwise the open is cold.
    if (warm->head.start != 0 || warm->head.isEmpty() || warm->contentLength <= 0) return false;
    // The same URL may answer differently to other headers, so bytes fetched with a different set
    // are not used.
    if (warm->requestHeaders != extraHeaders_) {
        log("[AVIOReader] " + label_ +
            " a warm exists for this URL but was fetched with different headers; opening cold (#551)");
        return false;
    }
    // A head short of the whole file is used once the first connection's answer shows it is of the
    // file being read (awaitWarmProof); the size is remembered then.
    const bool needsProof = warm->head.end() < warm->contentLength;
    // Without a version to compare, the answer's total alone would take a file replaced by one of
    // the same size for the warm one: the connection then starts a little inside the head.
    const std::int64_t headLength = warm->head.length();
    // For a head of 1,000,000 bytes in a 50,000,000 byte file, a warm without a version connects
    // at 995,904 and one with a version at 1,000,000. A head of 3,000 bytes without a version is
    // shorter than the overlap, so it is read again from 0.
    const std::int64_t overlap = needsProof && !warm->validator ? std::min(kWarmOverlapBytes, headLength) : 0;
    connectionStart = headLength - overlap;
    {
        std::lock_guard guard(winCond_.mutex());
        headSpan_ = warm->head.data();
        tailSpan_ = warm->tail;
        fileSize_ = warm->contentLength;
        adoptedWarmSize_ = warm->contentLength;
        warmProof_ = needsProof ? WarmProof::awaiting : WarmProof::none;
        warmOverlapStart_ = overlap > 0 ? connectionStart : -1;
    }
    {
        std::lock_guard guard(validatorLock_);
        // The reader's previous version is set aside so awaitWarmProof() can put it back if the
        // warm is dropped.
        validatorBeforeWarm_ = std::exchange(validator_, warm->validator);
    }
    if (!needsProof) sizeCache_->remember(warm->contentLength, url_);
    if (warm->resolvedURL) cacheResolvedURL(*warm->resolvedURL);
    log("[AVIOReader] " + label_ + " adopted a prewarmed source: head=" + std::to_string(headLength) + "B tail=" +
        std::to_string(warm->tail ? warm->tail->length() : 0) + "B of " + std::to_string(warm->contentLength) +
        "B; the data connection starts at " + std::to_string(connectionStart) + " (#551)");
    if (overlap > 0) {
        log("[AVIOReader] " + label_ + " the warm names no version: its last " + std::to_string(overlap) +
            "B are read again to tell it is of the file served now (#551)");
    }
    adoptedHasTail = warm->tail.has_value();
    const auto& head = warm->head.data();
    // The playlist check needs the file's first bytes. After a warm open the window begins near
    // the end of the head or is empty, so readHead() could not supply them.
    first16.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(16, head.size())));
    return true;
}

// Three stages: adopt a warm source and have the first connection confirm it, or connect cold at
// offset 0; reject a playlist body; then make sure there is a size. Without a size the reader ends
// up in sequential mode. A missing first byte alone doesn't fail the open, since the read loop
// reconnects.
void AVIOReader::openWindowed() {
    {
        std::lock_guard guard(winCond_.mutex());
        openPhaseActive_ = true;
    }
    bool adoptedHasTail = false;
    std::int64_t connectionStart = 0;
    std::vector<std::uint8_t> first16;
    bool adopted = adoptPrewarmedSource(adoptedHasTail, connectionStart, first16);
    bool awaitingProof = false;
    if (adopted) {
        std::lock_guard guard(winCond_.mutex());
        awaitingProof = warmProof_ == WarmProof::awaiting;
    }
    // A tail asked for while the warm is unproven would be checked against the warm's version.
    if (!awaitingProof && (!adopted || !adoptedHasTail)) startTailPrefetch();
    if (awaitingProof) {
        // The open's wait counts from before its connection starts, as that connection's own
        // watchdogs do: a thread that reaches the wait late must not let them end the connection
        // first and leave the wait with a reason it did not see.
        const TimePoint proofDeadline = winCond_.deadlineAfterSeconds(kOpenWaitSeconds);
        startConnection(connectionStart, boundedInitialFetch_);
        adopted = awaitWarmProof(proofDeadline);
        // When the warm was dropped its tail went with it, so a tail is fetched even if the warm
        // had brought one.
        if (!adopted || !adoptedHasTail) startTailPrefetch();
    }

    bool firstDataSeen = false;
    if (!adopted) {
        startConnection(0, boundedInitialFetch_);
        firstDataSeen = waitForFirstByte(kOpenWaitSeconds);
        // A server error or a rate limit at the start is retried as it would be mid-file.
        if (!firstDataSeen && !isLive_) firstDataSeen = retryRefusedFirstConnection();
        first16 = readHead(16);
    } else {
        // The warm head counts as the first data, so its bytes go through the same playlist check
        // as a cold answer.
        firstDataSeen = true;
    }

    bool sizeUnknownBranch = false;
    if (isLive_) {
        if (firstDataSeen && bodyLooksLikeHLSPlaylist(first16)) {
            log("[AVIOReader] HLS playlist body on the raw live path (HV#140); stopping here. A URL source is routed "
                "onto the "
                "live ingest by load() (HV#363); a custom reader keeps the typed rejection.");
            throw AVIOReaderError::hlsPlaylistOnRawLivePath();
        }
    } else {
        if (firstDataSeen && bodyLooksLikeHLSPlaylist(first16)) {
            log("[AVIOReader] HLS playlist body on the VOD loopback path (HV#154); rerouting to the native remote-HLS "
                "bypass.");
            throw AVIOReaderError::hlsPlaylistOnVODPath();
        }
        std::int64_t size;
        // The status is read before the connection is ended below, as the status of a refused
        // first answer decides how to go on.
        int status;
        {
            std::unique_lock lock(winCond_.mutex());
            size = fileSize_;
            status = connStatus_;
        }
        // The sizeless connection and its bytes go before another request is made. What follows
        // begins again at offset 0, either as a streaming GET or as a new connection.
        if (size <= 0) endConnectionAndClearWindow();
        if (size <= 0) {
            sizeUnknownBranch = true;
            if (!firstDataSeen && isExpiryStatus(status)) {
                log("[AVIOReader] " + label_ + " data connection refused status=" + std::to_string(status) +
                    " at offset 0; skipping the size probes, trying one unranged GET");
                // Marks the size as unknown and leaves status as it is. If the unranged GET also
                // ends without a byte, failOpenIfRefused() then throws the status of the first
                // answer.
                size = -1;
            } else {
                log("[AVIOReader] Data connection resolved no size, falling back to probe", true);
                size = probeSize();
                if (probeControl_) probeControl_->check();
                // The probes have asked the origin again, so the first connection's status no
                // longer decides how the open fails.
                status = 0;
            }
            {
                std::lock_guard guard(winCond_.mutex());
                fileSize_ = size;
            }
            if (size <= 0) {
                scheduleStreamingGET();
                waitForStreamStart();
                failOpenIfRefused(status);
                return;  // the reader serves in sequential mode
            }
            // With the size now known, the connection starts over at 0 without the bound on the
            // first fetch.
            startConnection(0, std::nullopt);
            if (!waitForFirstByte(kOpenWaitSeconds)) {
                log("[AVIOReader] Persistent open (post-probe): no data within 15s, proceeding to read-loop reconnect");
            }
        }
    }

    if (adopted) {
        int refusedStatus = 0;
        {
            std::lock_guard guard(winCond_.mutex());
            // The other half of awaitWarmProof() returning true for a refused source: the warm
            // bytes could be served, but the connection behind them was refused, so the open fails
            // with its status. Without this the failure would surface mid-file.
            if (connEnded_ && isExpiryStatus(connStatus_)) refusedStatus = connStatus_;
        }
        if (refusedStatus) {
            log("[AVIOReader] " + label_ + " the warm open found the source already refused: HTTP " +
                std::to_string(refusedStatus) + "; failing the open typed (#551)");
            throw AVIOReaderError::httpStatus(refusedStatus);
        }
    }
    if (!firstDataSeen && !sizeUnknownBranch) {
        log("[AVIOReader] Persistent open: no first byte within 15s, proceeding to read-loop reconnect");
    }
}

// Takes the transfer out under the lock, so no second caller can cancel it or release its ticket
// as well. The generation goes up with it, as in cancel() and close(). The ticket is released
// last, when the window is already empty.
void AVIOReader::endConnectionAndClearWindow() {
    std::shared_ptr<PersistentTransfer> taken;
    {
        std::lock_guard guard(winCond_.mutex());
        ++connGeneration_;
        taken = std::move(activeTransfer_);
        connEnded_ = true;
        winCond_.notifyAll();
    }
    // Cancelled first: a held connection waiting for bytes to read into the window lets go of
    // its room.
    if (taken) taken->cancel();
    {
        std::unique_lock lock(winCond_.mutex());
        awaitWindowCopiesLocked(lock, false);
        window_.clear();
    }
    if (taken) taken->releaseTicket();
}

// Waits until the first connection's answer, and the overlap where there is one, settles whether
// the warm belongs to the file served now. True keeps the warm, false means it has been removed
// completely and the caller must connect from 0. The exception is a refused source, where true is
// returned and openWindowed() throws the status.
bool AVIOReader::awaitWarmProof(TimePoint deadline) {
    WarmProof proof;
    bool ended;
    int status;
    std::int64_t warmSize;
    std::int64_t mismatchAt;
    {
        std::unique_lock lock(winCond_.mutex());
        while ((warmProof_ == WarmProof::awaiting || warmProof_ == WarmProof::comparing) && !connEnded_ &&
               !isClosed()) {
            if (!winCond_.waitUntil(lock, deadline) && now() >= deadline) break;
        }
        proof = warmProof_;
        // Read and cleared in one step, so the offset is not reported a second time.
        mismatchAt = std::exchange(warmMismatchAt_, -1);
        ended = connEnded_;
        // A status counts once the connection has ended; until then the reason logged below is the
        // timeout.
        status = connEnded_ ? connStatus_ : 0;
        warmSize = adoptedWarmSize_.value_or(0);
        if (proof == WarmProof::proven) {
            // From here on another size or version is a change of the file while it is read.
            adoptedWarmSize_.reset();
            warmProof_ = WarmProof::none;
            warmOverlapStart_ = -1;
        }
    }
    if (proof == WarmProof::proven) {
        sizeCache_->remember(warmSize, url_);
        return true;
    }
    // A refusal of the source itself fails the open, as it would without the warm.
    if (proof == WarmProof::awaiting && isExpiryStatus(status)) return true;
    // These branches differ only in what they log; each falls through to the same removal. A
    // closed reader logs no timeout, because its wait was cut short by the close.
    if (proof == WarmProof::awaiting && !isClosed()) {
        const std::string why = !ended   ? "no answer within " + detail::decimalText(kOpenWaitSeconds) + "s"
                                : status ? "its first connection ended with HTTP " + std::to_string(status)
                                         : std::string("its first connection ended without an answer");
        log("[AVIOReader] " + label_ + " the warm went unconfirmed (" + why + "); dropping the prewarmed bytes (#551)");
    } else if (proof == WarmProof::refuted && mismatchAt >= 0) {
        log("[AVIOReader] " + label_ + " the warm's bytes from " + std::to_string(mismatchAt) +
            " differ from this connection's; dropping the prewarmed bytes (#551)");
    } else if (proof == WarmProof::comparing && !isClosed()) {
        const std::string why = !ended
                                    ? "the bytes it shares with the warm head did not come within " +
                                          detail::decimalText(kOpenWaitSeconds) + "s"
                                    : std::string(
                                          "its first connection ended before the bytes it shares with the warm head");
        log("[AVIOReader] " + label_ + " the warm went unconfirmed (" + why + "); dropping the prewarmed bytes (#551)");
    }
    // The open starts over as if there had been no warm: nothing of it (bytes, size, version) is
    // kept, so every byte read is of the file the origin serves now (or, for a reader taking over
    // from an earlier one, of the version that one read).
    endConnectionAndClearWindow();
    {
        std::lock_guard guard(winCond_.mutex());
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity.
        std::vector<std::uint8_t>().swap(headSpan_);
        tailSpan_.reset();
        fileSize_ = 0;
        adoptedWarmSize_.reset();
        warmProof_ = WarmProof::none;
        warmOverlapStart_ = -1;
    }
    std::lock_guard guard(validatorLock_);
    // Brings back the version held before the warm was adopted: none, or the one an earlier reader
    // handed over.
    validator_ = std::exchange(validatorBeforeWarm_, std::nullopt);
    return false;
}

// A fresh answer is remembered for the URL. If the probe finds nothing, an earlier remembered size
// is used so the source stays seekable, and with neither the probe's value of zero or less goes to
// the caller, which then streams.
std::int64_t AVIOReader::probeSize() {
    const std::int64_t size = probeSizes();
    if (size >= 1) {
        sizeCache_->remember(size, url_);
        return size;
    }
    if (auto remembered = sizeCache_->size(url_); remembered && *remembered >= 1) {
        log("[AVIOReader] size probe empty; reusing cached " + std::to_string(*remembered) +
            " bytes to keep seekability (#112)");
        return *remembered;
    }
    return size;
}

void AVIOReader::scheduleStreamingGET() {
    // The thread holds its own reference to the gate and a weak one to the reader. The reader can
    // therefore be destroyed while the thread runs, and the count is still lowered on a live gate.
    auto gate = prefetchGate_;
    {
        std::lock_guard guard(gate->mutex);
        // Counted before the thread starts, so a waitForPrefetchWork() called right afterwards
        // cannot miss it.
        gate->running += 1;
    }
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    detail::startDetachedThread("com.halvexengine.avio.prefetch", [weak, gate] {
        runStreamingGET(weak);
        std::lock_guard guard(gate->mutex);
        gate->running -= 1;
        gate->idle.notify_all();
    });
}

// ---- the callbacks -----------------------------------------------------------------------------

int AVIOReader::readCallback(void* opaque, std::uint8_t* buffer, int size) {
    // opaque is the plain this pointer given to makeIOContext() and doesn't keep the reader alive.
    // The context must not be used after the reader is gone; close() frees it.
    if (!opaque || !buffer) return -1;
    return static_cast<AVIOReader*>(opaque)->read(buffer, size);
}

std::int64_t AVIOReader::seekCallback(void* opaque, std::int64_t offset, int whence) {
    if (!opaque) return -1;
    return static_cast<AVIOReader*>(opaque)->seek(offset, whence);
}

std::int32_t AVIOReader::read(std::uint8_t* buffer, std::int32_t count) {
    if (isClosed()) return -1;
    if (readDeadlinePassed()) {
        // Lets a read that failed on the deadline be told from one that failed because the reader
        // was closed, as both return -1.
        readDeadlineFired_ = true;
        return -1;
    }
    std::int64_t size;
    {
        std::lock_guard guard(winCond_.mutex());
        // Copied out so that winCond_ is free during the read and the throttle's sleep.
        size = fileSize_;
    }
    std::int32_t result;
    // Live or a known size with prefetch reads from the window, a known size without prefetch
    // reads chunks, and everything else reads the streaming GET in order. The size is looked at on
    // each call, so the mode follows what the open found out.
    if (isLive_ || size > 0) {
        if (prefetchEnabled_) result = readWindowed(buffer, count);
        else if (size < 1) result = readSequential(buffer, count);
        else result = readChunked(buffer, count);
    } else {
        result = readSequential(buffer, count);
    }
    return throttle(result);
}

// Holds reads to the configured rate by delaying their return. At 8000 kbps a second carries 8000
// * 125 = 1,000,000 bytes, so a read of 262,144 bytes costs about 0.26 s. Errors and empty results
// pass without delay.
std::int32_t AVIOReader::throttle(std::int32_t result) {
    if (result <= 0 || throttleKbps_ < 1) return result;
    TimePoint wake;
    const TimePoint current = now();
    {
        std::lock_guard guard(throttleLock_);
        const double seconds = static_cast<double>(result) / (static_cast<double>(throttleKbps_) * 125.0);
        // The virtual clock is first brought up to the present, so idle time earns no credit for a
        // later burst. Reads in quick succession add their costs to it and wait longer each time.
        throttleVClock_ = std::max(throttleVClock_, current) + detail::durationFromSeconds(seconds);
        wake = throttleVClock_;
    }
    // Slept outside throttleLock_, and cut short by cancel() or close().
    if (wake > current) sleepUnlessClosed(detail::secondsFromDuration(wake - current));
    return result;
}

// Moves the position without making a request; the next read deals with the new place. How far a
// seek may go depends on the mode: windowed and chunked readers go to any offset from 0, while a
// sequential one cannot go back over bytes already read.
std::int64_t AVIOReader::seek(std::int64_t offset, std::int32_t whence) {
    std::int64_t target;
    std::int64_t size;
    {
        std::lock_guard guard(winCond_.mutex());
        size = fileSize_;
        switch (whence) {
            case SEEK_SET: target = offset; break;
            case SEEK_CUR: target = offset + position_; break;
            case SEEK_END:
                if (size < 0) return -1;
                target = offset + size;
                break;
            // A question about the size, not a move: position_ stays where it is, and -1 says the
            // size is unknown.
            case AVSEEK_SIZE: return size > 0 ? size : -1;
            default: return -1;
        }
        // A negative position is no offset of the source.
        if (target < 0) return -1;
        if ((isLive_ || size > 0) && prefetchEnabled_) {
            position_ = target;
            // Wakes threads waiting on the window so that they look at the new position.
            winCond_.notifyAll();
            return target;
        }
    }
    if (size > 0) {
        {
            std::lock_guard guard(winCond_.mutex());
            position_ = target;
        }
        std::lock_guard guard(bufferLock_);
        const auto length = static_cast<std::int64_t>(currentBuffer_.size());
        // A chunk at offset 65,536 with 65,536 bytes covers up to 131,071. A seek to 100,000 keeps
        // it, and one to 131,072 drops it and marks the new offset as the start of the empty
        // buffer.
        if (target < currentOffset_ || target >= currentOffset_ + length) {
            currentBuffer_.clear();
            currentOffset_ = target;
        }
        return target;
    }
    {
        std::lock_guard guard(streamCond_.mutex());
        // With 5,000 bytes read, a target of 4,999 is refused and 5,000 or more is accepted.
        if (target < streamBytesRead_) return -1;  // those bytes are gone
    }
    std::lock_guard guard(winCond_.mutex());
    position_ = target;
    return target;
}

// ---- cancel and close --------------------------------------------------------------------------

void AVIOReader::cancel() {
    // Stops the reader without freeing its context or buffers, so it can be called from another
    // thread while a read is blocked; close() does the freeing. The flag is set before the
    // notifies, because the woken waits test it to decide whether to stop.
    isClosed_ = true;
    slotWaits_->raise();
    callbacks_->endSleeps();  // the size probes' stagger
    std::shared_ptr<platform::URLSessionDataTask> streaming;
    bool suspended = false;
    {
        std::lock_guard guard(streamCond_.mutex());
        // Copied, not moved: the task stays with the reader for close() to take.
        streaming = streamingTask_;
        // Cleared as it is read, so a suspended task is resumed once, here or in close(), and not
        // by both.
        suspended = std::exchange(streamingTaskSuspended_, false);
        streamCond_.notifyAll();
    }
    if (streaming) {
        if (suspended) streaming->resume();
        streaming->cancel();
    }
    std::shared_ptr<PersistentTransfer> transfer;
    std::shared_ptr<platform::URLSessionDataTask> tail;
    {
        std::lock_guard guard(winCond_.mutex());
        ++connGeneration_;
        transfer = std::move(activeTransfer_);
        connEnded_ = true;
        // The tail fetch is taken out under the lock and cancelled after it, so no cancel call is
        // made with winCond_ held.
        tail = std::move(tailPrefetchTask_);
        tailPrefetchInFlight_ = false;
        openPhaseActive_ = false;
        winCond_.notifyAll();
    }
    if (transfer) {
        transfer->cancel();
        transfer->releaseTicket();
    }
    if (tail) tail->cancel();
    cancelWatchdogTimers();  // their checks end at once on a cancelled reader
    // Notified under the mutex: a sleeper holds it from its check of isClosed() until it waits, so
    // the wake cannot fall between the two.
    std::lock_guard guard(closeWake_.mutex());
    closeWake_.notifyAll();
}

// Frees everything, in an order that matters: stop new work, cancel the transfers, wait for copies
// into or out of the window, free the window, then wait for the callbacks. cancel() need not come
// first. A second caller returns at once, even if the first is still at work.
void AVIOReader::close() {
    if (isFullyClosed_.exchange(true)) return;
    isClosed_ = true;
    slotWaits_->raise();
    // context() returns null from here on, and a pointer taken from it earlier is dead. No thread
    // may still be reading through the context at this point.
    context_.reset();  // the context's current buffer with it
    {
        std::lock_guard guard(bufferLock_);
        std::vector<std::uint8_t>().swap(currentBuffer_);
    }
    detourCache_.removeAll();
    std::shared_ptr<platform::URLSessionDataTask> streaming;
    std::shared_ptr<platform::URLSession> session;
    bool suspended = false;
    {
        std::lock_guard guard(streamCond_.mutex());
        // Set together with the release of the buffer, so a thread woken from streamCond_ finds
        // the stream ended and doesn't wait for more bytes.
        streamEnded_ = true;
        streamBuffer_.release();
        streaming = std::move(streamingTask_);
        session = std::move(streamingSession_);
        suspended = std::exchange(streamingTaskSuspended_, false);
        streamCond_.notifyAll();
    }
    if (streaming) {
        if (suspended) streaming->resume();
        streaming->cancel();
    }
    if (session) session->invalidateAndCancel();
    std::shared_ptr<PersistentTransfer> transfer;
    std::shared_ptr<platform::URLSessionDataTask> tail;
    {
        std::lock_guard guard(winCond_.mutex());
        ++connGeneration_;
        connEnded_ = true;
        transfer = std::move(activeTransfer_);
        winCond_.notifyAll();
    }
    // Cancelled before the window goes: a held connection waiting for bytes to read into the
    // window lets go of its room.
    if (transfer) transfer->cancel();
    {
        std::unique_lock lock(winCond_.mutex());
        // The window's storage is freed only after the copies that use it are done. The transfer
        // was cancelled above, otherwise this wait could last as long as the connection keeps its
        // room.
        awaitWindowCopiesLocked(lock, true);
        window_.release();
        std::vector<std::uint8_t>().swap(headSpan_);
        tailSpan_.reset();
        openPhaseActive_ = false;
        tail = std::move(tailPrefetchTask_);
        tailPrefetchInFlight_ = false;
        winCond_.notifyAll();
    }
    if (tail) tail->cancel();
    // The ticket goes back after the transfer is cancelled and the window is freed.
    if (transfer) transfer->releaseTicket();
    // The watchdogs watch a connection that is gone: their timers would only wait out their 5 s
    // and 20 s on the clock for nothing.
    cancelWatchdogTimers();
    {
        // Ends the sleeps of throttle() and other users of sleepUnlessClosed(), which see
        // isClosed_ set at the top.
        std::lock_guard guard(closeWake_.mutex());
        closeWake_.notifyAll();
    }
    // Last: every wait of a callback was woken above. From here on nothing of the reader runs on
    // another thread, so the owner may let go of the clock and the hooks it gave.
    callbacks_->shut();
}

}  // namespace halvex
