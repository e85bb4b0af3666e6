/*
 * Runs the profile 8.1 conversion over the video stream of a source and writes the resulting NAL
 * units to a file, counting the outcomes. The parameter sets from the extradata go first because a
 * decoder needs them before the first picture. Each video packet is then inspected for its
 * enhancement layer type, converted in place and written out, in that order.
 */
#include "HalvexEngine/remux/repair/DoviConvertProbe.h"

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/remux/repair/DoviRpuConverter.h"
#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "HalvexEngine/remux/repair/RepairedPacketSource.h"
#include "Platform/Foundation/FileLocations.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

DoviConvertProbeError::DoviConvertProbeError(const std::string& path)
    : platform::Error("Dolby Vision conversion probe: cannot create " + path) {}

namespace {

// unique_ptr does not call its deleter for a null pointer, so fclose never receives one.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void writeAnnexB(std::FILE* file, std::span<const std::uint8_t> unit) {
    static const std::uint8_t startCode[4] = {0, 0, 0, 1};
    std::fwrite(startCode, 1, sizeof startCode, file);
    std::fwrite(unit.data(), 1, unit.size(), file);
}

}  // namespace

DoviConvertProbeResult DoviConvertProbe::run(const std::string& url, const std::string& outputPath,
                                             const LoadOptions& options) {
    DoviConvertProbeResult result;
    result.outputPath = outputPath;
    auto source = RepairedPacketSourceOpening::open({url, options.httpHeaders, DemuxerOpenProfile{}});
    const int video = source->bestVideoStreamIndex();
    const AVStream* stream = source->stream(video);
    // Returning before the output is opened leaves an existing file at that path untouched.
    if (!stream) return result;
    result.videoStreamFound = true;

    const int fd = platform::FileLocations::openPrivateFile(outputPath, O_WRONLY | O_CREAT | O_TRUNC);
    std::unique_ptr<std::FILE, FileClose> file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
    if (!file) {
        // On success fdopen takes over the descriptor and fclose releases it; on failure it stays
        // open and must be closed here.
        if (fd >= 0) ::close(fd);
        throw DoviConvertProbeError(outputPath);
    }
    const AVCodecParameters& parameters = *stream->codecpar;
    const std::span<const std::uint8_t> extradata(parameters.extradata,
                                                  parameters.extradata ? static_cast<std::size_t>(parameters.extradata_size) : 0);
    if (!extradata.empty() && extradata[0] == 1) {
        for (const auto& unit : DoviRpuConverter::hvcCParameterSets(extradata)) writeAnnexB(file.get(), unit);
    } else {
        // A transport stream's extradata holds the parameter sets in Annex-B form already.
        walkNALUnits(extradata, VideoNALFraming::annexB(), [&](std::span<const std::uint8_t> unit) {
            writeAnnexB(file.get(), unit);
            return true;
        });
    }

    // The packets' framing is the stream's own: length-prefixed as its hvcC record says, Annex-B
    // without one (a transport stream), so units are never cut at the wrong places.
    const VideoNALFraming framing = VideoNALFraming::fromExtradata(true, extradata);
    while (true) {
        PacketHandle packet;
        try {
            packet = source->nextRepairedPacket();
        } catch (...) {
            break;
        }
        if (!packet) break;
        if (packet->stream_index != video) continue;
        ++result.packetsProcessed;
        // Has to come before the conversion, which removes enhancement layer units and rewrites
        // the RPU. Once a type is known, later packets are not parsed for it.
        if (!result.enhancementLayerType) result.enhancementLayerType = DoviRpuConverter::enhancementLayerType(*packet, framing);
        // True also covers a packet that was left as it was, for example one without an RPU, so
        // conversions plus failures equals packetsProcessed.
        if (DoviRpuConverter::convertPacketToProfile81(*packet, framing)) {
            ++result.conversions;
        } else {
            ++result.failures;
        }
        // Taken after the conversion because that may replace the packet's buffer, and an earlier
        // view would then point at released memory. A packet whose conversion failed is written
        // too.
        const std::span<const std::uint8_t> payload(packet->data, packet->data ? static_cast<std::size_t>(packet->size) : 0);
        walkNALUnits(payload, framing, [&](std::span<const std::uint8_t> unit) {
            writeAnnexB(file.get(), unit);
            return true;
        });
    }
    return result;
}

}  // namespace halvex
