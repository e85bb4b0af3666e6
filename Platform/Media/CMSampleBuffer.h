#pragma once
// Media samples as Core Media hands them between decoders, renderers and hosts: a format
// description, per-sample timing, and either the samples' bytes (a block buffer: compressed
// packets, PCM) or one decoded picture (an image buffer). Buffer attachments and the per-sample
// attachment dictionaries may change after creation (a renderer tags a picture before enqueueing
// it); they are guarded by the buffer's lock. Timing, data and format never change: re-timing makes
// a copy (CMSampleBufferCreateCopyWithNewTiming). Shared by reference (CMSampleBufferRef).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/CMTime.h"
#include "Platform/Media/CVPixelBuffer.h"
#include "Platform/Media/MediaValue.h"

namespace platform {

struct CMSampleTimingInfo {
    CMTime duration = kCMTimeInvalid;
    CMTime presentationTimeStamp = kCMTimeInvalid;
    CMTime decodeTimeStamp = kCMTimeInvalid;
    bool operator==(const CMSampleTimingInfo&) const = default;
};

using CMItemCount = std::int64_t;

// Immutable bytes shared between sample buffers (a packet, a run of PCM).
class CMBlockBuffer {
public:
    explicit CMBlockBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t dataLength() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};
using CMBlockBufferRef = std::shared_ptr<const CMBlockBuffer>;

// Takes the block (the platform copies into a block it then owns; here the caller hands it over).
// kCMBlockBufferBadLengthParameterErr for an empty block.
OSStatus CMBlockBufferCreateWithMemoryBlock(std::vector<std::uint8_t> block, CMBlockBufferRef& blockBuffer);

// Per-sample attachment keys (in the dictionaries of sampleAttachmentsArray()).
inline constexpr std::string_view kCMSampleAttachmentKey_NotSync = "NotSync";
inline constexpr std::string_view kCMSampleAttachmentKey_DependsOnOthers = "DependsOnOthers";
inline constexpr std::string_view kCMSampleAttachmentKey_DisplayImmediately = "DisplayImmediately";
inline constexpr std::string_view kCMSampleAttachmentKey_DoNotDisplay = "DoNotDisplay";
// Buffer attachment keys.
inline constexpr std::string_view kCMSampleAttachmentKey_HDR10PlusPerFrameData = "HDR10PlusPerFrameData";  // bytes
inline constexpr std::string_view kCMSampleBufferAttachmentKey_ResetDecoderBeforeDecoding =
    "ResetDecoderBeforeDecoding";
inline constexpr std::string_view kCMSampleBufferAttachmentKey_DrainAfterDecoding = "DrainAfterDecoding";
inline constexpr std::string_view kCMSampleBufferAttachmentKey_EndsPreviousSampleDuration =
    "EndsPreviousSampleDuration";

class CMSampleBuffer;
using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;

class CMSampleBuffer {
public:
    CMSampleBuffer(const CMSampleBuffer&) = delete;
    CMSampleBuffer& operator=(const CMSampleBuffer&) = delete;

    bool dataIsReady() const { return dataReady_; }
    const CMFormatDescriptionRef& formatDescription() const { return format_; }
    CMItemCount numSamples() const { return numSamples_; }

    // The timing entries as given: none, one for every sample, or one per sample.
    const std::vector<CMSampleTimingInfo>& sampleTimingInfoArray() const { return timing_; }
    // The first sample's times (invalid without timing).
    CMTime presentationTimeStamp() const;
    CMTime decodeTimeStamp() const;
    // The whole buffer's duration: one entry's duration times the sample count, or the sum of the
    // entries' durations; invalid when any duration is.
    CMTime duration() const;
    // presentationTimeStamp + duration (invalid when either is).
    CMTime endPresentationTimeStamp() const;

    const std::vector<std::size_t>& sampleSizeArray() const { return sizes_; }
    std::size_t totalSampleSize() const;

    // Exactly one of the two is present for a sample buffer with media.
    const CMBlockBufferRef& dataBuffer() const { return data_; }
    const CVImageBufferRef& imageBuffer() const { return image_; }

    // Buffer attachments (CMGetAttachment / CMSetAttachment). Any thread.
    std::optional<MediaValue> attachment(std::string_view key, CMAttachmentMode* mode = nullptr) const;
    void setAttachment(std::string_view key, MediaValue value, CMAttachmentMode mode);
    void removeAttachment(std::string_view key);
    MediaDictionary attachments(CMAttachmentMode mode) const;

    // The per-sample attachment dictionaries (CMSampleBufferGetSampleAttachmentsArray): absent
    // until made, and made empty (one per sample) when `createIfNecessary`. `change` runs under
    // the buffer's lock; it gets null when the array does not exist and was not to be made.
    void withSampleAttachmentsArray(bool createIfNecessary,
                                    const std::function<void(std::vector<MediaDictionary>*)>& change);
    std::optional<std::vector<MediaDictionary>> sampleAttachmentsArray() const;
    // Whether sample `index` is a sync sample: no NotSync and no DependsOnOthers flag set true.
    bool isSyncSample(std::size_t index = 0) const;

private:
    friend OSStatus CMSampleBufferCreate(CMBlockBufferRef, bool, CMFormatDescriptionRef, CMItemCount,
                                         std::vector<CMSampleTimingInfo>, std::vector<std::size_t>, CMSampleBufferRef&);
    friend OSStatus CMSampleBufferCreateReadyWithImageBuffer(CVImageBufferRef, CMFormatDescriptionRef,
                                                             const CMSampleTimingInfo&, CMSampleBufferRef&);
    friend OSStatus CMSampleBufferCreateCopyWithNewTiming(const CMSampleBuffer&, std::vector<CMSampleTimingInfo>,
                                                          CMSampleBufferRef&);
    CMSampleBuffer() = default;

    bool dataReady_ = false;
    CMFormatDescriptionRef format_;
    CMItemCount numSamples_ = 0;
    std::vector<CMSampleTimingInfo> timing_;
    std::vector<std::size_t> sizes_;
    CMBlockBufferRef data_;
    CVImageBufferRef image_;
    mutable std::mutex lock_;
    CMAttachmentSet attachments_;
    std::optional<std::vector<MediaDictionary>> sampleAttachments_;
};

// Samples in bytes. kCMSampleBufferError_RequiredParameterMissing without a format description or,
// when samples are counted, without data; kCMSampleBufferError_InvalidEntryCount for a timing or
// size array that is neither empty, one entry nor one per sample, or sizes that add up to more
// than the data holds; kCMSampleBufferError_InvalidMediaFormat for a negative count.
OSStatus CMSampleBufferCreate(CMBlockBufferRef dataBuffer, bool dataReady, CMFormatDescriptionRef formatDescription,
                              CMItemCount numSamples, std::vector<CMSampleTimingInfo> sampleTimingArray,
                              std::vector<std::size_t> sampleSizeArray, CMSampleBufferRef& sampleBuffer);
// One ready picture. kCMSampleBufferError_RequiredParameterMissing without either;
// kCMSampleBufferError_InvalidMediaFormat when the description does not match the picture.
OSStatus CMSampleBufferCreateReadyWithImageBuffer(CVImageBufferRef imageBuffer,
                                                  CMFormatDescriptionRef formatDescription,
                                                  const CMSampleTimingInfo& sampleTiming,
                                                  CMSampleBufferRef& sampleBuffer);
// The same samples (data shared, attachments copied) with new timing entries;
// kCMSampleBufferError_InvalidEntryCount as for creation.
OSStatus CMSampleBufferCreateCopyWithNewTiming(const CMSampleBuffer& original,
                                               std::vector<CMSampleTimingInfo> sampleTimingArray,
                                               CMSampleBufferRef& sampleBuffer);

}  // namespace platform
