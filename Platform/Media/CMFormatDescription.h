#pragma once
// What a run of media samples is, as Core Media describes it: the media type and subtype (codec or
// pixel format), and per kind the rest: for video the coded dimensions and the extensions
// (configuration records, colour tags, pixel aspect ratio, clean aperture); for audio the stream
// description, the channel layout and the codec's magic cookie. Immutable once made and shared
// (CMFormatDescriptionRef); any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CoreAudioTypes.h"
#include "Platform/Media/FourCharCode.h"
#include "Platform/Media/MediaValue.h"

namespace platform {

class CVPixelBuffer;

// Extension keys. The colour keys are the image-buffer attachment keys (the same texts), so a
// description made for an image buffer carries the buffer's tags under the names pictures use.
inline constexpr std::string_view kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms =
    "SampleDescriptionExtensionAtoms";  // a dictionary: atom name ("avcC", "hvcC", "dvcC", ...) -> bytes
inline constexpr std::string_view kCMFormatDescriptionExtension_ColorPrimaries = "CVImageBufferColorPrimaries";
inline constexpr std::string_view kCMFormatDescriptionExtension_TransferFunction = "CVImageBufferTransferFunction";
inline constexpr std::string_view kCMFormatDescriptionExtension_YCbCrMatrix = "CVImageBufferYCbCrMatrix";
inline constexpr std::string_view kCMFormatDescriptionExtension_PixelAspectRatio = "CVPixelAspectRatio";
inline constexpr std::string_view kCMFormatDescriptionExtension_CleanAperture = "CVCleanAperture";
inline constexpr std::string_view kCMFormatDescriptionExtension_FullRangeVideo = "FullRangeVideo";  // a flag
inline constexpr std::string_view kCMFormatDescriptionExtension_BitsPerComponent = "BitsPerComponent";
inline constexpr std::string_view kCMFormatDescriptionExtension_FormatName = "FormatName";

struct CMVideoDimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const CMVideoDimensions&) const = default;
};

class CMFormatDescription {
public:
    FourCharCode mediaType() const { return mediaType_; }
    FourCharCode mediaSubType() const { return mediaSubType_; }
    const MediaDictionary& extensions() const { return extensions_; }
    const MediaValue* extension(std::string_view key) const { return extensions_.value(key); }

    // Video: the coded dimensions (0 x 0 for other media).
    CMVideoDimensions dimensions() const { return dimensions_; }
    // The dimensions as shown: widened (or heightened) by the pixel aspect ratio extension, cut to
    // the clean aperture extension, each when asked and present.
    CGSize presentationDimensions(bool usePixelAspectRatio, bool useCleanAperture) const;
    // The configuration record named `atom` ("avcC", "hvcC") among the sample description
    // extension atoms, or null.
    const std::vector<std::uint8_t>* sampleDescriptionExtensionAtom(std::string_view atom) const;

    // Audio: present only for audio descriptions.
    const AudioStreamBasicDescription* streamBasicDescription() const {
        return streamDescription_ ? &*streamDescription_ : nullptr;
    }
    const AudioChannelLayout* channelLayout() const { return channelLayout_ ? &*channelLayout_ : nullptr; }
    const std::vector<std::uint8_t>& magicCookie() const { return magicCookie_; }

    // Equal when every part is (CMFormatDescriptionEqual).
    bool operator==(const CMFormatDescription&) const = default;

private:
    friend OSStatus CMFormatDescriptionCreate(FourCharCode, FourCharCode, MediaDictionary,
                                              std::shared_ptr<const CMFormatDescription>&);
    friend OSStatus CMVideoFormatDescriptionCreate(FourCharCode, std::int32_t, std::int32_t, MediaDictionary,
                                                   std::shared_ptr<const CMFormatDescription>&);
    friend OSStatus CMAudioFormatDescriptionCreate(const AudioStreamBasicDescription&, const AudioChannelLayout*,
                                                   std::vector<std::uint8_t>, MediaDictionary,
                                                   std::shared_ptr<const CMFormatDescription>&);
    CMFormatDescription() = default;

    FourCharCode mediaType_ = 0;
    FourCharCode mediaSubType_ = 0;
    MediaDictionary extensions_;
    CMVideoDimensions dimensions_;
    std::optional<AudioStreamBasicDescription> streamDescription_;
    std::optional<AudioChannelLayout> channelLayout_;
    std::vector<std::uint8_t> magicCookie_;
};

using CMFormatDescriptionRef = std::shared_ptr<const CMFormatDescription>;
using CMVideoFormatDescription = CMFormatDescription;
using CMAudioFormatDescription = CMFormatDescription;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;
using CMAudioFormatDescriptionRef = CMFormatDescriptionRef;

// Any media (subtitles, text, metadata): kCMFormatDescriptionError_InvalidParameter for a zero type.
OSStatus CMFormatDescriptionCreate(FourCharCode mediaType, FourCharCode mediaSubType, MediaDictionary extensions,
                                   CMFormatDescriptionRef& description);
// Compressed or raw video. kCMFormatDescriptionError_InvalidParameter for a zero codec type or a
// negative dimension.
OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        MediaDictionary extensions, CMFormatDescriptionRef& description);
// The description of a picture: its pixel format and size, and as extensions the buffer's
// propagating colour, aspect, aperture and range attachments.
OSStatus CMVideoFormatDescriptionCreateForImageBuffer(const CVPixelBuffer& imageBuffer,
                                                      CMFormatDescriptionRef& description);
// Whether `description` is the one CMVideoFormatDescriptionCreateForImageBuffer would make.
bool CMVideoFormatDescriptionMatchesImageBuffer(const CMFormatDescription& description,
                                                const CVPixelBuffer& imageBuffer);
// Audio. kCMFormatDescriptionError_InvalidParameter for a zero format or a sample rate or channel
// count that is not positive, or a layout whose channel count contradicts the stream's.
OSStatus CMAudioFormatDescriptionCreate(const AudioStreamBasicDescription& streamDescription,
                                        const AudioChannelLayout* layout, std::vector<std::uint8_t> magicCookie,
                                        MediaDictionary extensions, CMFormatDescriptionRef& description);

}  // namespace platform
