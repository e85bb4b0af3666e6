/*
 * Presents an engine demuxer as a packet source by forwarding calls to a shared Demuxer and
 * reshaping what comes back. A source is made by opening a URL, by opening a caller's byte reader,
 * or by wrapping a demuxer that is already open; the two opens install the standard repair hooks.
 * A process-wide opener slot, guarded by a mutex, can replace the URL open and falls back to it
 * when empty. Demuxer errors are translated to PacketSourceError, and an atomic flag set by
 * cancel() makes reads end in a cancellation error instead.
 */
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"

#include <limits>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/remux/repair/StandardDemuxerRepairHooks.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

PacketSourceError::PacketSourceError(Kind kind, int code, std::string message)
    : platform::Error(std::move(message)), kind_(kind), code_(code) {}

namespace {

// A function-local static is built on first use and thread-safely, so the lock is ready even when
// an opener is installed during another file's static initialization.
std::mutex& openerLock() {
    static std::mutex lock;
    return lock;
}

RepairedPacketSourceOpening::Opener& installedOpener() {
    static RepairedPacketSourceOpening::Opener opener;
    return opener;
}

// Used for opens and reads alike. A kind other than the two open failures becomes readFailed, so a
// new demuxer kind needs its own case here to be told apart.
PacketSourceError translated(const DemuxerError& error) {
    const auto kind = error.kind() == DemuxerError::Kind::openFailed         ? PacketSourceError::Kind::openFailed
                      : error.kind() == DemuxerError::Kind::streamInfoFailed ? PacketSourceError::Kind::streamInfoFailed
                                                                             : PacketSourceError::Kind::readFailed;
    return PacketSourceError(kind, error.code(), error.localizedDescription());
}

}  // namespace

std::unique_ptr<DemuxerPacketSource> DemuxerPacketSource::open(const PacketSourceOpenRequest& request) {
    auto url = platform::URL::parse(request.url);
    // A plain path such as /media/a.mkv has no scheme and is turned into a file URL; a string with
    // a scheme is used as parsed.
    if (!url || !url->scheme()) url = platform::URL::fileURL(request.url);
    auto demuxer = std::make_shared<Demuxer>(standardDemuxerRepairHooks());
    try {
        demuxer->open(*url, request.httpHeaders, request.profile, request.isLive);
    } catch (const DemuxerError& error) {
        throw translated(error);
    }
    return std::make_unique<DemuxerPacketSource>(std::move(demuxer));
}

std::unique_ptr<DemuxerPacketSource> DemuxerPacketSource::open(
    std::shared_ptr<IOReader> reader, const std::string& formatHint, const DemuxerOpenProfile& profile, bool isLive,
    std::optional<std::pair<platform::URL, std::map<std::string, std::string>>> auditSource) {
    auto demuxer = std::make_shared<Demuxer>(standardDemuxerRepairHooks());
    try {
        demuxer->open(std::move(reader), formatHint, profile, isLive, std::nullopt, std::nullopt,
                      std::move(auditSource));
    } catch (const DemuxerError& error) {
        throw translated(error);
    }
    return std::make_unique<DemuxerPacketSource>(std::move(demuxer));
}

// The cancelled flag belongs to this wrapper and starts false, but cancel() also reaches the
// shared demuxer and so affects its other owners.
DemuxerPacketSource::DemuxerPacketSource(std::shared_ptr<Demuxer> demuxer) : demuxer_(std::move(demuxer)) {}
DemuxerPacketSource::~DemuxerPacketSource() = default;

std::unique_ptr<RepairedPacketSource> RepairedPacketSourceOpening::open(const PacketSourceOpenRequest& request) {
    Opener opener;
    {
        std::lock_guard guard(openerLock());
        // The opener is copied under the lock and called after it is released. An open can block
        // on the network, and an opener that itself calls setOpener() would deadlock if the lock
        // were still held.
        opener = installedOpener();
    }
    if (opener) return opener(request);
    return DemuxerPacketSource::open(request);
}

void RepairedPacketSourceOpening::setOpener(Opener opener) {
    std::lock_guard guard(openerLock());
    installedOpener() = std::move(opener);
}

int DemuxerPacketSource::streamCount() const { return demuxer_->streamCount(); }
const AVStream* DemuxerPacketSource::stream(int index) const { return demuxer_->stream(index); }
int DemuxerPacketSource::bestVideoStreamIndex() const { return demuxer_->bestVideoStreamIndex(); }
int DemuxerPacketSource::bestAudioStreamIndex() const { return demuxer_->bestAudioStreamIndex(); }
std::string DemuxerPacketSource::formatName() const { return demuxer_->formatName().value_or(""); }
void DemuxerPacketSource::setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) {
    demuxer_->setEnabledStreams(streams, keyframesOnlyIndex);
}

bool DemuxerPacketSource::seek(int streamIndex, std::int64_t timestamp) {
    return demuxer_->seek(streamIndex, timestamp);
}
bool DemuxerPacketSource::seek(double seconds) { return demuxer_->seek(seconds); }
bool DemuxerPacketSource::isVideoStream(int index) const { return demuxer_->isVideoStream(index); }

double DemuxerPacketSource::durationSeconds() const {
    const double seconds = demuxer_->durationSeconds();
    // The comparison is false for zero, negative values and NaN, so each of them comes out as NaN.
    // Callers must test with isnan, since NaN compares unequal even to itself.
    return seconds > 0 ? seconds : std::numeric_limits<double>::quiet_NaN();
}

std::vector<TrackInfo> DemuxerPacketSource::subtitleTracks() const { return demuxer_->subtitleTracks(); }
std::vector<TrackInfo> DemuxerPacketSource::audioTracks() const { return demuxer_->audioTracks(); }

std::int64_t DemuxerPacketSource::bytesFetched() const {
    const auto& provider = demuxer_->avioProvider();
    // Without a byte provider the count is 0, which a caller cannot tell from a provider that has
    // fetched nothing yet.
    return provider ? provider->cumulativeBytesFetched() : 0;
}

std::shared_ptr<AVIOProvider> DemuxerPacketSource::byteProvider() const { return demuxer_->avioProvider(); }

std::optional<std::string> DemuxerPacketSource::sourceDefect() const {
    const auto& provider = demuxer_->avioProvider();
    return provider ? provider->sourceDefect() : std::nullopt;
}

std::optional<SourceContinuity> DemuxerPacketSource::sourceContinuity() const {
    const auto& provider = demuxer_->avioProvider();
    return provider ? provider->sourceContinuity() : std::nullopt;
}

std::int64_t DemuxerPacketSource::containerBitRate() const {
    const AVFormatContext* context = demuxer_->formatContext();
    // A missing context or a rate that is not positive gives 0, meaning unknown.
    return context && context->bit_rate > 0 ? context->bit_rate : 0;
}

const H264TimestampRepairSession* DemuxerPacketSource::repairSession() const {
    std::lock_guard guard(demuxer_->accessLock());
    return demuxer_->compositionRepairSession();
}

void DemuxerPacketSource::setSourceHooks(std::function<void(ReaderNetworkPhase)> onNetworkPhaseChanged,
                                         std::function<bool()> playIntentProvider) {
    demuxer_->setOnNetworkPhaseChanged(std::move(onNetworkPhaseChanged));
    demuxer_->setPlayIntentProvider(std::move(playIntentProvider));
}

// Turns an age into a point in time: an age of 3 s read when the steady clock shows 100 s gives 97
// s. Each call takes a fresh now, so two results for the same reconnect can differ slightly and
// should not be compared for equality.
std::optional<std::chrono::steady_clock::time_point> DemuxerPacketSource::lastUnplannedReconnectAt() const {
    const auto age = demuxer_->timeSinceUnplannedReconnect();
    if (!age) return std::nullopt;
    // The byte source says how long ago on its own clock; the pump compares with the steady clock.
    return std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(*age);
}

PacketHandle DemuxerPacketSource::nextRepairedPacket() {
    // Handed to the demuxer so that it can poll for cancellation during the read. The flag is
    // never cleared, so a cancelled source stays cancelled.
    const auto goOn = [this] { return !cancelled_.load(); };
    if (!goOn()) throw platform::CancellationError();
    try {
        PacketHandle packet = demuxer_->readRepairedPacket(goOn);
        // A cancel that lands during a successful read still wins: the packet is dropped and the
        // caller sees the cancellation.
        if (!goOn()) throw platform::CancellationError();
        return packet;
    } catch (const DemuxerError& error) {
        // Cancelling can itself make the read fail, so the flag is checked before the failure is
        // reported as a read error.
        if (!goOn()) throw platform::CancellationError();
        throw translated(error);
    }
}

void DemuxerPacketSource::cancel() {
    // The flag is set before the demuxer is interrupted, so a read woken by the interruption
    // already finds it set and reports a cancellation.
    cancelled_.store(true);
    demuxer_->cancel();
}

}  // namespace halvex
