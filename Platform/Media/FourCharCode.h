#pragma once
// The platform's four-character codes (codec, media and pixel-format types) and the status codes
// its media calls return. Plain values.
#include <cstdint>
#include <string>

namespace platform {

using FourCharCode = std::uint32_t;
using OSType = FourCharCode;
using OSStatus = std::int32_t;
using CVReturn = std::int32_t;

constexpr FourCharCode fourCharCode(const char (&text)[5]) {
    return (static_cast<FourCharCode>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(text[3]));
}

// The four bytes, most significant first, as text (a byte outside printable ASCII as ".").
std::string fourCharCodeText(FourCharCode code);

constexpr OSStatus noErr = 0;

// Format descriptions.
constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
constexpr OSStatus kCMFormatDescriptionError_AllocationFailed = -12711;
// Sample buffers.
constexpr OSStatus kCMSampleBufferError_AllocationFailed = -12730;
constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;
constexpr OSStatus kCMSampleBufferError_InvalidEntryCount = -12744;
constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
// Block buffers.
constexpr OSStatus kCMBlockBufferBadLengthParameterErr = -12704;
// Pixel buffers and pools.
constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnInvalidArgument = -6661;
constexpr CVReturn kCVReturnAllocationFailed = -6662;
constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
constexpr CVReturn kCVReturnInvalidSize = -6681;
constexpr CVReturn kCVReturnInvalidPixelBufferAttributes = -6682;
constexpr CVReturn kCVReturnPoolAllocationFailed = -6690;
constexpr CVReturn kCVReturnWouldExceedAllocationThreshold = -6689;

// Media types (CMFormatDescription::mediaType()).
constexpr FourCharCode kCMMediaType_Video = fourCharCode("vide");
constexpr FourCharCode kCMMediaType_Audio = fourCharCode("soun");
constexpr FourCharCode kCMMediaType_Subtitle = fourCharCode("sbtl");
constexpr FourCharCode kCMMediaType_ClosedCaption = fourCharCode("clcp");
constexpr FourCharCode kCMMediaType_Text = fourCharCode("text");
constexpr FourCharCode kCMMediaType_Metadata = fourCharCode("meta");

// Video codec types (the media subtype of a compressed video description).
constexpr FourCharCode kCMVideoCodecType_H264 = fourCharCode("avc1");
constexpr FourCharCode kCMVideoCodecType_HEVC = fourCharCode("hvc1");
constexpr FourCharCode kCMVideoCodecType_HEVCWithAlpha = fourCharCode("muxa");
constexpr FourCharCode kCMVideoCodecType_DolbyVisionHEVC = fourCharCode("dvh1");
constexpr FourCharCode kCMVideoCodecType_AV1 = fourCharCode("av01");
constexpr FourCharCode kCMVideoCodecType_VP9 = fourCharCode("vp09");
constexpr FourCharCode kCMVideoCodecType_MPEG4Video = fourCharCode("mp4v");

}  // namespace platform
