/*
 * Builds format descriptions and derives sizes and configuration records from them. The creation
 * functions clear the caller's reference, check the arguments, fill a private object and only then
 * hand it out as const, so a refused call leaves null. Descriptions of pictures take their
 * extensions from one helper, which the matching test runs again on the buffer it is given. The
 * reading methods treat an extension that is absent or unusable as not given.
 */
#include "Platform/Media/CMFormatDescription.h"

#include <array>

#include "Platform/Media/CVPixelBuffer.h"

namespace platform {
namespace {

// The picture attachments that describe the format of an image buffer.
constexpr std::array<std::string_view, 5> kImageDescriptionKeys{kCVImageBufferColorPrimariesKey,
                                                                kCVImageBufferTransferFunctionKey,
                                                                kCVImageBufferYCbCrMatrixKey,
                                                                kCVImageBufferPixelAspectRatioKey,
                                                                kCVImageBufferCleanApertureKey};

// Serves both the making of a description and the test against a buffer, so a key added here
// changes both together; added on one side only, it would stop every match. An absent tag is left
// out, not stored empty. Range and bit depth come from the pixel layout and are set whatever the
// attachments hold.
MediaDictionary imageBufferExtensions(const CVPixelBuffer& buffer) {
    MediaDictionary extensions;
    const MediaDictionary propagated = buffer.attachments(CVAttachmentMode::shouldPropagate);
    for (std::string_view key : kImageDescriptionKeys) {
        if (const MediaValue* value = propagated.value(key)) extensions.set(key, *value);
    }
    extensions.set(kCMFormatDescriptionExtension_FullRangeVideo, buffer.layout().fullRange);
    extensions.set(kCMFormatDescriptionExtension_BitsPerComponent, buffer.layout().bitsPerComponent);
    return extensions;
}

}  // namespace

CGSize CMFormatDescription::presentationDimensions(bool usePixelAspectRatio, bool useCleanAperture) const {
    double width = dimensions_.width;
    double height = dimensions_.height;
    // The aperture goes first, so that the ratio below scales the cut size and not the coded one.
    // Its width and height count only as a pair: if either is missing, not a number or not
    // positive, both coded dimensions stay.
    if (useCleanAperture) {
        if (const MediaDictionary* aperture = extensions_.dictionary(kCMFormatDescriptionExtension_CleanAperture)) {
            const MediaValue* w = aperture->value(kCVImageBufferCleanApertureWidthKey);
            const MediaValue* h = aperture->value(kCVImageBufferCleanApertureHeightKey);
            if (w && h && w->asDouble() && h->asDouble() && *w->asDouble() > 0 && *h->asDouble() > 0) {
                width = *w->asDouble();
                height = *h->asDouble();
            }
        }
    }
    if (usePixelAspectRatio) {
        if (const MediaDictionary* ratio = extensions_.dictionary(kCMFormatDescriptionExtension_PixelAspectRatio)) {
            auto h = ratio->integer(kCVImageBufferPixelAspectRatioHorizontalSpacingKey);
            auto v = ratio->integer(kCVImageBufferPixelAspectRatioVerticalSpacingKey);
            // The platform widens the picture for a ratio above one and heightens it below one.
            if (h && v && *h > 0 && *v > 0) {
                // One side grows and the other stays: 1440 x 1080 with spacing 4:3 gives 1440 * 4
                // / 3 = 1920 by 1080, while 720 x 480 with 8:9 keeps 720 and gives 480 * 9 / 8 =
                // 540. Equal spacings take the first branch and change nothing.
                if (*h >= *v) {
                    width = width * static_cast<double>(*h) / static_cast<double>(*v);
                } else {
                    height = height * static_cast<double>(*v) / static_cast<double>(*h);
                }
            }
        }
    }
    return CGSize{width, height};
}

// The bytes belong to this description, so the caller must keep it alive while using them. Null
// covers three cases: no atoms dictionary, no such atom, or a value that is not bytes.
const std::vector<std::uint8_t>* CMFormatDescription::sampleDescriptionExtensionAtom(std::string_view atom) const {
    const MediaDictionary* atoms = extensions_.dictionary(
        kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
    const MediaValue* value = atoms ? atoms->value(atom) : nullptr;
    return value ? value->asData() : nullptr;
}

OSStatus CMFormatDescriptionCreate(FourCharCode mediaType, FourCharCode mediaSubType, MediaDictionary extensions,
                                   CMFormatDescriptionRef& description) {
    description.reset();
    if (mediaType == 0) return kCMFormatDescriptionError_InvalidParameter;
    std::shared_ptr<CMFormatDescription> made(new CMFormatDescription());
    made->mediaType_ = mediaType;
    made->mediaSubType_ = mediaSubType;
    made->extensions_ = std::move(extensions);
    description = std::move(made);
    return noErr;
}

OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        MediaDictionary extensions, CMFormatDescriptionRef& description) {
    description.reset();
    // Zero width or height passes; only a negative one is refused.
    if (codecType == 0 || width < 0 || height < 0) return kCMFormatDescriptionError_InvalidParameter;
    std::shared_ptr<CMFormatDescription> made(new CMFormatDescription());
    made->mediaType_ = kCMMediaType_Video;
    made->mediaSubType_ = codecType;
    made->dimensions_ = {width, height};
    made->extensions_ = std::move(extensions);
    description = std::move(made);
    return noErr;
}

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(const CVPixelBuffer& imageBuffer,
                                                      CMFormatDescriptionRef& description) {
    return CMVideoFormatDescriptionCreate(imageBuffer.pixelFormatType(), static_cast<std::int32_t>(imageBuffer.width()),
                                          static_cast<std::int32_t>(imageBuffer.height()),
                                          imageBufferExtensions(imageBuffer), description);
}

// Extensions are compared as a whole: a description with one extra entry, such as a format name,
// does not match even when pixel format and size agree. The buffer's extensions are gathered only
// after the cheaper comparisons have passed.
bool CMVideoFormatDescriptionMatchesImageBuffer(const CMFormatDescription& description, const CVPixelBuffer& buffer) {
    return description.mediaType() == kCMMediaType_Video && description.mediaSubType() == buffer.pixelFormatType() &&
           description.dimensions() == CMVideoDimensions{static_cast<std::int32_t>(buffer.width()),
                                                         static_cast<std::int32_t>(buffer.height())} &&
           description.extensions() == imageBufferExtensions(buffer);
}

OSStatus CMAudioFormatDescriptionCreate(const AudioStreamBasicDescription& streamDescription,
                                        const AudioChannelLayout* layout, std::vector<std::uint8_t> magicCookie,
                                        MediaDictionary extensions, CMFormatDescriptionRef& description) {
    description.reset();
    // The negated comparison also refuses a sample rate that is NaN, which a test for `<= 0` would
    // let through.
    if (streamDescription.mFormatID == 0 || !(streamDescription.mSampleRate > 0) ||
        streamDescription.mChannelsPerFrame == 0) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    if (layout) {
        // A layout that reports zero channels makes no claim and goes with any stream; otherwise
        // the counts must agree, so a layout of 6 is refused for a stream of 2.
        const std::uint32_t named = layout->numberOfChannels();
        if (named != 0 && named != streamDescription.mChannelsPerFrame)
            return kCMFormatDescriptionError_InvalidParameter;
    }
    std::shared_ptr<CMFormatDescription> made(new CMFormatDescription());
    made->mediaType_ = kCMMediaType_Audio;
    made->mediaSubType_ = streamDescription.mFormatID;
    made->streamDescription_ = streamDescription;
    if (layout) made->channelLayout_ = *layout;
    made->magicCookie_ = std::move(magicCookie);
    made->extensions_ = std::move(extensions);
    description = std::move(made);
    return noErr;
}

}  // namespace platform
