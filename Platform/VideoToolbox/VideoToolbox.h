#pragma once
// The hardware video decoder's questions as the engine asks them: which codec types the device
// decodes in hardware, video format descriptions carrying a configuration record, and decompression
// sessions that require the hardware decoder. There is no hardware decoder here: a capability table
// says what the device would decode (by default H.264, HEVC Main and Main 10; not AV1), and creating
// a session checks the configuration record by opening libavcodec's decoder with it, so a record the
// device's decoder would refuse is refused here too. Nothing is decoded by these sessions.
//
// Stateless apart from the process-wide capability table, which is guarded by a lock; any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/FourCharCode.h"

namespace platform {

constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;

// What the device decodes in hardware: codec types, and for HEVC the general profile indications
// (1 Main, 2 Main 10, ...) of the configuration record.
struct VTHardwareDecodeCapabilities {
    std::set<FourCharCode> codecTypes{kCMVideoCodecType_H264, kCMVideoCodecType_HEVC};
    std::set<int> hevcProfiles{1, 2};

    bool operator==(const VTHardwareDecodeCapabilities&) const = default;
};

VTHardwareDecodeCapabilities VTHardwareDecodeCapabilitiesOfDevice();
// Replaces the device's table (tests); the default table comes back with a default-made value.
void VTSetHardwareDecodeCapabilities(VTHardwareDecodeCapabilities capabilities);

bool VTIsHardwareDecodeSupported(FourCharCode codecType);

// A video format description with only configuration records as extensions ("avcC", "hvcC", ...:
// the sample description extension atoms); the general form is in Platform/Media.
OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        std::map<std::string, std::vector<std::uint8_t>> extensionAtoms,
                                        std::shared_ptr<const CMVideoFormatDescription>& description);

class VTDecompressionSession {
public:
    // noErr and a session when the device decodes the description's codec (and, for HEVC, its
    // profile) and its configuration record opens the decoder; kVTCouldNotFindVideoDecoderErr when
    // hardware is required and the table says no; kVTVideoDecoderBadDataErr when the record is
    // refused.
    static OSStatus create(const CMVideoFormatDescription& description, bool requireHardwareAcceleratedVideoDecoder,
                           std::unique_ptr<VTDecompressionSession>& session);
    void invalidate();
    bool isValid() const { return valid_; }

private:
    VTDecompressionSession() = default;
    bool valid_ = true;
};

}  // namespace platform
