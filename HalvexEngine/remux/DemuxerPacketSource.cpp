/*
 * Lets a Demuxer be read through the packet source interface, turning its errors into
 * PacketSourceError and forwarding the stream queries. RepairedPacketSourceOpening::open() is the
 * way in that can be redirected: it runs the installed opener, or opens a DemuxerPacketSource when
 * there is none. Once cancelled, a source reports cancellation in place of a packet or a demuxer
 * error.
 */
#include "HalvexEngine/remux/DemuxerPacketSource.h"

#include <mutex>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/remux/DemuxerRepairHooks.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

namespace {

std::mutex& openerLock() {
    static std::mutex lock;
    return lock;
}

// Empty until setOpener() is called. The reference may only be used while openerLock() is held.
RepairedPacketSourceOpening::Opener& installedOpener() {
    static RepairedPacketSourceOpening::Opener opener;
    return opener;
}

// Any kind other than the two open failures becomes readFailed; the code and the text are kept.
PacketSourceError translated(const DemuxerError& error) {
    const auto kind = error.kind() == DemuxerError::Kind::openFailed         ? PacketSourceError::Kind::openFailed
                      : error.kind() == DemuxerError::Kind::streamInfoFailed ? PacketSourceError::Kind::streamInfoFailed
                                                                             : PacketSourceError::Kind::readFailed;
    return PacketSourceError(kind, error.code(), error.localizedDescription());
}

}  // namespace

std::unique_ptr<DemuxerPacketSource> DemuxerPacketSource::open(const PacketSourceOpenRequest& request) {
    auto url = platform::URL::parse(request.url);
    // A plain path such as /media/a.ts has no scheme and is taken as a local file.
    if (!url || !url->scheme()) url = platform::URL::fileURL(request.url);
    auto demuxer = std::make_shared<Demuxer>(DemuxerRepairHooks::standard());
    try {
        demuxer->open(*url, request.httpHeaders, request.profile);
    } catch (const DemuxerError& error) {
        throw translated(error);
    }
    return std::make_unique<DemuxerPacketSource>(std::move(demuxer));
}

DemuxerPacketSource::DemuxerPacketSource(std::shared_ptr<Demuxer> demuxer) : demuxer_(std::move(demuxer)) {}
DemuxerPacketSource::~DemuxerPacketSource() = default;

std::unique_ptr<RepairedPacketSource> RepairedPacketSourceOpening::open(const PacketSourceOpenRequest& request) {
    // Copied under the lock but called after its release, so a slow open does not hold up
    // setOpener() and an opener may itself call it without a deadlock.
    Opener opener;
    {
        std::lock_guard guard(openerLock());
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
std::string DemuxerPacketSource::formatName() const { return demuxer_->formatName().value_or(""); }
void DemuxerPacketSource::setEnabledStreams(const std::set<int>& streams) { demuxer_->setEnabledStreams(streams); }

PacketHandle DemuxerPacketSource::nextRepairedPacket() {
    const auto goOn = [this] { return !cancelled_.load(); };
    if (!goOn()) throw platform::CancellationError();
    try {
        PacketHandle packet = demuxer_->readRepairedPacket(goOn);
        if (!goOn()) throw platform::CancellationError();
        return packet;
    } catch (const DemuxerError& error) {
        if (!goOn()) throw platform::CancellationError();
        throw translated(error);
    }
}

void DemuxerPacketSource::cancel() {
    // The flag is set first, so a read that the demuxer's cancel breaks off finds it set and ends
    // as a cancellation, not as readFailed. Nothing clears it again.
    cancelled_.store(true);
    demuxer_->cancel();
}

}  // namespace halvex
