#pragma once
// What the Dolby Vision audit, the conversion probe and the HDR10+ scan need of an opened source: its
// streams, a way to keep only some of them, and its packets read through the H.264 timestamp repair
// (the same order and timestamps the producer's pump sees). The engine's Demuxer offers exactly these
// calls; until a caller hands one in, the audit and the probe open their own source through the
// process-wide opener below (a Demuxer by default, DemuxerPacketSource).
//
// One source is used by one thread at a time; cancel() alone may come from another thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "Platform/Foundation/Error.h"

struct AVStream;

namespace halvex {

struct PacketSourceOpenRequest {
    std::string url;  // an http(s) or file URL, or a local path
    std::map<std::string, std::string> httpHeaders;
    DemuxerOpenProfile profile;  // the demuxer's profile of the same use (the default: loads and probes)
    bool isLive = false;         // a live source: read on from where it stands, no duration
};

// A source that could not be opened or read. `code` is FFmpeg's (negative) or 0.
class PacketSourceError : public platform::Error {
public:
    enum class Kind { openFailed, streamInfoFailed, readFailed };
    PacketSourceError(Kind kind, int code, std::string message);
    Kind kind() const { return kind_; }
    int code() const { return code_; }

private:
    Kind kind_;
    int code_;
};

class RepairedPacketSource {
public:
    virtual ~RepairedPacketSource() = default;

    virtual int streamCount() const = 0;
    // The FFmpeg stream at `index` (owned by the source, valid while it lives); null outside.
    virtual const AVStream* stream(int index) const = 0;
    // The best video stream's index (FFmpeg's choice), -1 when there is none.
    virtual int bestVideoStreamIndex() const = 0;
    // The input format's name ("mov,mp4,m4a,3gp,3g2,mj2", ...), empty when unknown.
    virtual std::string formatName() const = 0;
    // Streams in the set are delivered, every other stream is discarded at the container.
    virtual void setEnabledStreams(const std::set<int>& streams) = 0;
    // The next packet (owned by the caller), through the timestamp-repair session when the source has
    // one; null at the end of the source. Throws PacketSourceError(readFailed) on a read failure and
    // platform::CancellationError after cancel().
    virtual PacketHandle nextRepairedPacket() = 0;
    // Unblocks a read in progress; later reads end with CancellationError. Any thread.
    virtual void cancel() = 0;
};

// The process-wide way to open a RepairedPacketSource.
class RepairedPacketSourceOpening {
public:
    using Opener = std::function<std::unique_ptr<RepairedPacketSource>(const PacketSourceOpenRequest&)>;
    // Opens through the installed opener (DemuxerPacketSource::open, the engine's Demuxer, when
    // none). Throws what the opener throws (PacketSourceError, a byte-source or disc error for the
    // default).
    static std::unique_ptr<RepairedPacketSource> open(const PacketSourceOpenRequest& request);
    // Installs an opener (the engine's demuxer, or a test's); an empty function restores the default.
    static void setOpener(Opener opener);

    RepairedPacketSourceOpening() = delete;
};

}  // namespace halvex
