#pragma once
// Still pictures for the live scrub bar. While a live source plays with a rewind ring, the host
// asks for the picture at a scrub position: the extractor takes from the ring the few packets that
// picture needs (its keyframe through a short reorder tail), decodes them with a single-threaded
// decoder of its own (never the playback decoder, so stills never disturb playback), keeps the
// frame at or before the target (or else the earliest) and turns it into an image of bounded width
// with the source's pixel aspect applied.
//
// Made and opened by the host's live load; still() runs on the host's still queue, one call at a
// time. The decoder's frame callback may run on the decoder's thread: the collector has its own
// lock. Destroying the extractor closes its decoder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "HalvexEngine/decode/DeinterlaceFilter.h"
#include "Platform/Media/CGImage.h"
#include "Platform/Media/CVPixelBuffer.h"

struct AVStream;

namespace halvex {

class PacketRingBuffer;
class SoftwareVideoDecoder;

class SoftwareStillExtractor {
public:
    // How many packets a still may need.
    struct Limits {
        int maxPackets = 900;
        double maxSpanSeconds = 12;
        int reorderTail = 4;
        bool operator==(const Limits&) const = default;
    };

    // The decoded frame closest to a target: the latest at or before it, and the earliest seen.
    class FrameCollector {
    public:
        struct Frame {
            platform::CVPixelBufferRef pixelBuffer;
            double seconds = 0;
        };
        explicit FrameCollector(double target) : target_(target) {}
        void offer(platform::CVPixelBufferRef pixelBuffer, double seconds);
        // The frame at or before the target, else the earliest.
        std::optional<Frame> best() const;

    private:
        mutable std::mutex lock_;
        const double target_;
        std::optional<Frame> atOrBefore_;
        std::optional<Frame> earliest_;
    };

    SoftwareStillExtractor(DeinterlaceConfig deinterlace, std::int32_t videoStreamIndex, double timeBaseSeconds,
                           Limits limits);
    ~SoftwareStillExtractor();
    SoftwareStillExtractor(const SoftwareStillExtractor&) = delete;
    SoftwareStillExtractor& operator=(const SoftwareStillExtractor&) = delete;

    // Opens the decoder on the video stream (throws its open error) and marks the extractor open.
    void open(const AVStream& videoStream);
    void close();
    bool isOpen() const;

    // The picture at `seconds` on the ring's time axis, at most `maxWidth` pixels wide; none when
    // the extractor is not open, the width is below 1, the ring has no packets for it or nothing
    // decodes.
    std::shared_ptr<const platform::CGImage> still(double seconds, int maxWidth, const PacketRingBuffer& ring);

    // A pixel buffer as an opaque RGBA image at most `maxWidth` wide, its height following the
    // picture's pixel aspect; none for an unknown format or a zero size.
    static std::shared_ptr<const platform::CGImage> image(const platform::CVPixelBuffer& pixelBuffer, int maxWidth);

private:
    const std::shared_ptr<SoftwareVideoDecoder> decoder_;
    const std::int32_t videoStreamIndex_;
    const double timeBaseSeconds_;
    const Limits limits_;
    mutable std::mutex openLock_;
    bool isOpen_ = false;
};

}  // namespace halvex
