/*
 * Builds sample buffers, which join media data or a picture with its format, timing, sizes and
 * attachments, and answers questions about them. The creation functions check everything before
 * handing the buffer out, so a refused call leaves the caller's reference null. Timing and size
 * arrays may be empty, hold one shared entry or hold one entry per sample, and the methods that
 * add them up depend on that rule. Attachments can change after creation, so their methods take
 * lock_; the other fields are read without it.
 */
#include "Platform/Media/CMSampleBuffer.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace platform {
namespace {

// No entries means nothing was given, and a single entry stands for all samples. For 5 samples, 0,
// 1 or 5 entries fit and 2 do not.
bool countFits(std::size_t entries, CMItemCount samples) {
    return entries == 0 || entries == 1 || static_cast<CMItemCount>(entries) == samples;
}

}  // namespace

OSStatus CMBlockBufferCreateWithMemoryBlock(std::vector<std::uint8_t> block, CMBlockBufferRef& blockBuffer) {
    blockBuffer.reset();
    if (block.empty()) return kCMBlockBufferBadLengthParameterErr;
    blockBuffer = std::make_shared<const CMBlockBuffer>(std::move(block));
    return noErr;
}

CMTime CMSampleBuffer::presentationTimeStamp() const {
    return timing_.empty() ? kCMTimeInvalid : timing_.front().presentationTimeStamp;
}

CMTime CMSampleBuffer::decodeTimeStamp() const {
    return timing_.empty() ? kCMTimeInvalid : timing_.front().decodeTimeStamp;
}

CMTime CMSampleBuffer::duration() const {
    if (timing_.empty()) return kCMTimeInvalid;
    // One entry holds the length of each sample, not of the whole buffer: 1024/48000 with 10
    // samples gives 10240/48000. A buffer of zero samples still reports the entry's own duration,
    // because the count is raised to 1.
    if (timing_.size() == 1) {
        const CMTime& one = timing_.front().duration;
        if (!one.isNumeric()) return kCMTimeInvalid;
        const CMItemCount count = std::max<CMItemCount>(numSamples_, 1);
        // The product is formed in 128 bits so that one too large for the 64-bit time value is
        // noticed and reported as positive infinity instead of wrapping.
        const __int128 value = static_cast<__int128>(one.value) * count;
        if (value > std::numeric_limits<std::int64_t>::max()) return kCMTimePositiveInfinity;
        return CMTimeMake(static_cast<std::int64_t>(value), one.timescale);
    }
    CMTime total = kCMTimeZero;
    for (const auto& entry : timing_) {
        // A single entry without a numeric duration makes the whole sum unknown; a partial total
        // is not returned.
        if (!entry.duration.isNumeric()) return kCMTimeInvalid;
        total = CMTimeAdd(total, entry.duration);
    }
    return total;
}

CMTime CMSampleBuffer::endPresentationTimeStamp() const {
    const CMTime start = presentationTimeStamp();
    const CMTime length = duration();
    // Without a usable length the end is invalid, so a caller cannot mistake the start for the
    // end.
    if (!start.isNumeric() || !length.isNumeric()) return kCMTimeInvalid;
    return CMTimeAdd(start, length);
}

std::size_t CMSampleBuffer::totalSampleSize() const {
    // A single size is per sample: 4 bytes with 1024 samples make 4096. With no sizes the sum
    // below is 0, which means that none were given and not that the data is empty.
    if (sizes_.size() == 1) return sizes_.front() * static_cast<std::size_t>(std::max<CMItemCount>(numSamples_, 0));
    return std::accumulate(sizes_.begin(), sizes_.end(), std::size_t{0});
}

std::optional<MediaValue> CMSampleBuffer::attachment(std::string_view key, CMAttachmentMode* mode) const {
    std::lock_guard guard(lock_);
    const CMAttachment* found = attachments_.find(key);
    if (!found) return std::nullopt;
    if (mode) *mode = found->mode;
    return found->value;
}

void CMSampleBuffer::setAttachment(std::string_view key, MediaValue value, CMAttachmentMode mode) {
    std::lock_guard guard(lock_);
    attachments_.set(key, std::move(value), mode);
}

void CMSampleBuffer::removeAttachment(std::string_view key) {
    std::lock_guard guard(lock_);
    attachments_.remove(key);
}

MediaDictionary CMSampleBuffer::attachments(CMAttachmentMode mode) const {
    std::lock_guard guard(lock_);
    return attachments_.values(mode);
}

void CMSampleBuffer::withSampleAttachmentsArray(bool createIfNecessary,
                                                const std::function<void(std::vector<MediaDictionary>*)>& change) {
    // The lock stays held while `change` runs, so other threads' attachment calls wait for it. The
    // array pointer must not be kept after `change` returns, since nothing guards it then.
    std::lock_guard guard(lock_);
    if (!sampleAttachments_ && createIfNecessary) {
        // One empty dictionary per sample, so that an index into the array is the sample's index.
        sampleAttachments_.emplace(static_cast<std::size_t>(std::max<CMItemCount>(numSamples_, 0)));
    }
    change(sampleAttachments_ ? &*sampleAttachments_ : nullptr);
}

// Returns a copy taken under the lock; editing it does not touch the buffer. An empty optional
// means that no array was ever created.
std::optional<std::vector<MediaDictionary>> CMSampleBuffer::sampleAttachmentsArray() const {
    std::lock_guard guard(lock_);
    return sampleAttachments_;
}

bool CMSampleBuffer::isSyncSample(std::size_t index) const {
    std::lock_guard guard(lock_);
    // A sample counts as sync unless marked otherwise, so a buffer with no array, or an index past
    // its end, gives true. Either flag below is enough to make it false.
    if (!sampleAttachments_ || index >= sampleAttachments_->size()) return true;
    const MediaDictionary& sample = (*sampleAttachments_)[index];
    return !sample.flag(kCMSampleAttachmentKey_NotSync).value_or(false) &&
           !sample.flag(kCMSampleAttachmentKey_DependsOnOthers).value_or(false);
}

OSStatus CMSampleBufferCreate(CMBlockBufferRef dataBuffer, bool dataReady, CMFormatDescriptionRef formatDescription,
                              CMItemCount numSamples, std::vector<CMSampleTimingInfo> sampleTimingArray,
                              std::vector<std::size_t> sampleSizeArray, CMSampleBufferRef& sampleBuffer) {
    sampleBuffer.reset();
    if (numSamples < 0) return kCMSampleBufferError_InvalidMediaFormat;
    // The format is required even for a buffer of zero samples, but the data block is not.
    if (!formatDescription || (numSamples > 0 && !dataBuffer)) return kCMSampleBufferError_RequiredParameterMissing;
    if (!countFits(sampleTimingArray.size(), numSamples) || !countFits(sampleSizeArray.size(), numSamples)) {
        return kCMSampleBufferError_InvalidEntryCount;
    }
    std::shared_ptr<CMSampleBuffer> made(new CMSampleBuffer());
    made->dataReady_ = dataReady;
    made->format_ = std::move(formatDescription);
    made->numSamples_ = numSamples;
    made->timing_ = std::move(sampleTimingArray);
    made->sizes_ = std::move(sampleSizeArray);
    made->data_ = std::move(dataBuffer);
    // Must follow the assignments above, because totalSampleSize reads numSamples_ and sizes_. Ten
    // samples of one size 100 need a block of at least 1000 bytes; a longer block is accepted, and
    // absent sizes add up to 0 and pass.
    if (made->data_ && made->totalSampleSize() > made->data_->dataLength())
        return kCMSampleBufferError_InvalidEntryCount;
    sampleBuffer = std::move(made);
    return noErr;
}

OSStatus CMSampleBufferCreateReadyWithImageBuffer(CVImageBufferRef imageBuffer,
                                                  CMFormatDescriptionRef formatDescription,
                                                  const CMSampleTimingInfo& sampleTiming,
                                                  CMSampleBufferRef& sampleBuffer) {
    sampleBuffer.reset();
    if (!imageBuffer || !formatDescription) return kCMSampleBufferError_RequiredParameterMissing;
    // The format must describe this very picture, extensions included. When a picture's size,
    // pixel format or propagated tags change, a description kept from earlier ones is refused and
    // a new one is needed.
    if (!CMVideoFormatDescriptionMatchesImageBuffer(*formatDescription, *imageBuffer)) {
        return kCMSampleBufferError_InvalidMediaFormat;
    }
    std::shared_ptr<CMSampleBuffer> made(new CMSampleBuffer());
    made->dataReady_ = true;
    made->format_ = std::move(formatDescription);
    made->numSamples_ = 1;
    made->timing_ = {sampleTiming};
    made->image_ = std::move(imageBuffer);
    sampleBuffer = std::move(made);
    return noErr;
}

OSStatus CMSampleBufferCreateCopyWithNewTiming(const CMSampleBuffer& original,
                                               std::vector<CMSampleTimingInfo> sampleTimingArray,
                                               CMSampleBufferRef& sampleBuffer) {
    sampleBuffer.reset();
    // The new timing is held to the original's sample count, which the copy keeps.
    if (!countFits(sampleTimingArray.size(), original.numSamples_)) return kCMSampleBufferError_InvalidEntryCount;
    std::shared_ptr<CMSampleBuffer> made(new CMSampleBuffer());
    made->dataReady_ = original.dataReady_;
    made->format_ = original.format_;
    made->numSamples_ = original.numSamples_;
    made->timing_ = std::move(sampleTimingArray);
    made->sizes_ = original.sizes_;
    made->data_ = original.data_;
    made->image_ = original.image_;
    {
        // Only the original needs locking, as no other thread can see the copy yet. Both kinds of
        // attachments are taken under one lock, so they belong to the same moment; later changes
        // to either buffer's attachments do not reach the other.
        std::lock_guard guard(original.lock_);
        made->attachments_ = original.attachments_;
        made->sampleAttachments_ = original.sampleAttachments_;
    }
    sampleBuffer = std::move(made);
    return noErr;
}

}  // namespace platform
