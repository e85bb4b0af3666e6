#include "Platform/VideoToolbox/VideoToolbox.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace platform {
namespace {

std::mutex& capabilitiesLock() {
    static std::mutex lock;
    return lock;
}

VTHardwareDecodeCapabilities& capabilities() {
    static VTHardwareDecodeCapabilities table;
    return table;
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};

// Whether libavcodec's decoder opens with the record as its extradata (it parses the record there).
bool recordOpensDecoder(AVCodecID codecID, const std::vector<std::uint8_t>& record) {
    const AVCodec* codec = avcodec_find_decoder(codecID);
    if (!codec || record.empty()) return false;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    if (!context) return false;
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return false;
    std::memcpy(context->extradata, record.data(), record.size());
    context->extradata_size = static_cast<int>(record.size());
    // A hardware decoder refuses a record it cannot parse; libavcodec only warns unless told to fail.
    context->err_recognition |= AV_EF_EXPLODE;
    return avcodec_open2(context.get(), codec, nullptr) >= 0;
}

}  // namespace

VTHardwareDecodeCapabilities VTHardwareDecodeCapabilitiesOfDevice() {
    std::lock_guard guard(capabilitiesLock());
    return capabilities();
}

void VTSetHardwareDecodeCapabilities(VTHardwareDecodeCapabilities table) {
    std::lock_guard guard(capabilitiesLock());
    capabilities() = std::move(table);
}

bool VTIsHardwareDecodeSupported(FourCharCode codecType) {
    std::lock_guard guard(capabilitiesLock());
    return capabilities().codecTypes.count(codecType) > 0;
}

OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        std::map<std::string, std::vector<std::uint8_t>> extensionAtoms,
                                        std::shared_ptr<const CMVideoFormatDescription>& description) {
    MediaDictionary atoms;
    for (auto& [name, record] : extensionAtoms) atoms.set(name, MediaValue(std::move(record)));
    MediaDictionary extensions;
    extensions.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, std::move(atoms));
    return CMVideoFormatDescriptionCreate(codecType, width, height, std::move(extensions), description);
}

OSStatus VTDecompressionSession::create(const CMVideoFormatDescription& description, bool requireHardware,
                                        std::unique_ptr<VTDecompressionSession>& session) {
    session.reset();
    const auto table = VTHardwareDecodeCapabilitiesOfDevice();
    const FourCharCode codecType = description.mediaSubType();
    const bool hardware = table.codecTypes.count(codecType) > 0;
    if (requireHardware && !hardware) return kVTCouldNotFindVideoDecoderErr;

    AVCodecID codecID = AV_CODEC_ID_NONE;
    const char* recordName = nullptr;
    if (codecType == kCMVideoCodecType_H264) {
        codecID = AV_CODEC_ID_H264;
        recordName = "avcC";
    } else if (codecType == kCMVideoCodecType_HEVC) {
        codecID = AV_CODEC_ID_HEVC;
        recordName = "hvcC";
    }
    if (recordName) {
        const std::vector<std::uint8_t>* found = description.sampleDescriptionExtensionAtom(recordName);
        if (!found) return kVTVideoDecoderBadDataErr;
        const auto& record = *found;
        // general_profile_idc: the low five bits of the hvcC record's second byte.
        if (codecID == AV_CODEC_ID_HEVC && requireHardware &&
            (record.size() < 2 || table.hevcProfiles.count(record[1] & 0x1F) == 0)) {
            return kVTCouldNotFindVideoDecoderErr;
        }
        if (!recordOpensDecoder(codecID, record)) return kVTVideoDecoderBadDataErr;
    }
    session.reset(new VTDecompressionSession());
    return noErr;
}

void VTDecompressionSession::invalidate() { valid_ = false; }

}  // namespace platform
