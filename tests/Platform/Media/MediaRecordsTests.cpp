// The Core Media / Core Video records the engine's decoders, renderers and hosts share: pixel
// buffers and their pools, format descriptions, sample buffers, time ranges.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/Media/CMTimeRange.h"
#include "Platform/Media/CVPixelBuffer.h"
#include "Platform/Media/CVPixelBufferPool.h"

namespace platform {
namespace {

// A failed creation is recorded with EXPECT because the ASSERT macros return without a value and
// can't be used in a function that returns one. The caller gets the reference either way, so a
// test that must stop on failure has to check it, as the layout test does.
CVPixelBufferRef makeBuffer(std::size_t width, std::size_t height, OSType format) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(width, height, format, buffer), kCVReturnSuccess);
    return buffer;
}

// The expected layout for one format. The three vectors run in parallel with one entry per plane,
// so a chunky format lists one entry even though its planeCount is 0. minimumRowBytes is the row
// before any alignment padding.
struct PlaneCase {
    const char* name;
    OSType format;
    std::size_t width, height;
    std::size_t planeCount;  // as the platform counts (0 for chunky)
    std::vector<std::size_t> planeWidths, planeHeights, minimumRowBytes;
};

TEST(CVPixelBufferTest, LaysOutThePlanesOfEachFormat) {
    // Halved chroma sizes round up: 321 gives 161 and 241 gives 121. The second plane of a
    // biplanar format holds pairs of chroma samples, so NV12's 960 pairs need 1920 bytes, as much
    // as a luma row. Ten-bit samples take two bytes each, which doubles P010's rows to 3840. BGRA
    // needs 17 * 4 = 68.
    const std::vector<PlaneCase> cases = {
        {"I420 odd size",
         kCVPixelFormatType_420YpCbCr8Planar,
         321,
         241,
         3,
         {321, 161, 161},
         {241, 121, 121},
         {321, 161, 161}},
        {"NV12",
         kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
         1920,
         1080,
         2,
         {1920, 960},
         {1080, 540},
         {1920, 1920}},
        {"P010",
         kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange,
         1920,
         1080,
         2,
         {1920, 960},
         {1080, 540},
         {3840, 3840}},
        {"yuv420p10",
         kCVPixelFormatType_420YpCbCr10PlanarVideoRange,
         320,
         240,
         3,
         {320, 160, 160},
         {240, 120, 120},
         {640, 320, 320}},
        {"BGRA", kCVPixelFormatType_32BGRA, 17, 3, 0, {17}, {3}, {68}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = makeBuffer(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->planeCount(), c.planeCount);
        std::size_t total = 0;
        // The loop runs over the expected widths, not planeCount, which is 0 for BGRA and would
        // skip its only plane.
        for (std::size_t p = 0; p < c.planeWidths.size(); ++p) {
            EXPECT_EQ(buffer->widthOfPlane(p), c.planeWidths[p]);
            EXPECT_EQ(buffer->heightOfPlane(p), c.planeHeights[p]);
            // The minimum and the multiple of 64 work together: a 321-byte row needs at least 384
            // bytes, and BGRA's 68 needs at least 128.
            EXPECT_GE(buffer->bytesPerRowOfPlane(p), c.minimumRowBytes[p]);
            EXPECT_EQ(buffer->bytesPerRowOfPlane(p) % 64, 0u);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->baseAddressOfPlane(p)) % 64, 0u);
            total += buffer->bytesPerRowOfPlane(p) * buffer->heightOfPlane(p);
        }
        // The size is exactly the sum of the padded planes, with nothing extra between or after
        // them.
        EXPECT_EQ(buffer->dataSize(), total);
        // The largest format here has planes 0 to 2, so index 3 is out of range for each case and
        // must give null.
        EXPECT_EQ(buffer->baseAddressOfPlane(3), nullptr);
        // The planes are writable end to end.
        const std::size_t last = c.planeWidths.size() - 1;
        buffer->baseAddressOfPlane(last)[buffer->bytesPerRowOfPlane(last) * buffer->heightOfPlane(last) - 1] = 7;
    }
}

TEST(CVPixelBufferTest, RefusesUnknownFormatsAndImpossibleSizes) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(16, 16, fourCharCode("zzzz"), buffer), kCVReturnInvalidPixelFormat);
    EXPECT_EQ(CVPixelBufferCreate(0, 16, kCVPixelFormatType_32BGRA, buffer), kCVReturnInvalidSize);
    // This is no overflow: 16 BGRA pixels make a 64-byte row, and 1 << 20 such rows come to 64
    // MiB. The size is refused all the same.
    EXPECT_EQ(CVPixelBufferCreate(16, 1u << 20, kCVPixelFormatType_32BGRA, buffer), kCVReturnInvalidSize);
    // The reference started out null, and none of the three refusals may put a buffer in it.
    EXPECT_FALSE(buffer);
}

TEST(CVPixelBufferTest, BorrowedPlanesKeepTheirOwnerUntilTheBufferGoes) {
    // Room for a 64x4 biplanar picture: four luma rows of 64 bytes, then two chroma rows of 32
    // pairs, also 64 bytes each. That is 256 + 128 = 384 bytes.
    auto storage = std::make_shared<std::vector<std::uint8_t>>(64 * 4 + 64 * 2, 0);
    // A weak reference sees whether the storage is alive without keeping it alive itself.
    std::weak_ptr<std::vector<std::uint8_t>> watch = storage;
    // The format has two planes, so the third description stays zeroed.
    std::array<CVPlaneDescription, 3> planes{};
    planes[0] = {storage->data(), 64};
    planes[1] = {storage->data() + 64 * 4, 64};
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreateWithPlanarBytes(64, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, planes,
                                                 storage, buffer),
              kCVReturnSuccess);
    // The plane address is the caller's own memory, so the bytes were borrowed and not copied.
    EXPECT_EQ(buffer->baseAddressOfPlane(1), storage->data() + 256);
    // From here the buffer holds the only strong reference to the storage, so the storage must
    // live exactly as long as the buffer does.
    storage.reset();
    EXPECT_FALSE(watch.expired());
    buffer.reset();
    EXPECT_TRUE(watch.expired());

    // Rows shorter than the plane's width are refused.
    auto small = std::make_shared<std::vector<std::uint8_t>>(1024, 0);
    planes[0] = {small->data(), 32};
    EXPECT_EQ(CVPixelBufferCreateWithPlanarBytes(64, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, planes, small,
                                                 buffer),
              kCVReturnInvalidArgument);
}

TEST(CVPixelBufferTest, AttachmentsCarryIntoTheImageDescription) {
    auto buffer = makeBuffer(720, 480, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    buffer->setAttachment(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_2020,
                          kCVAttachmentMode_ShouldPropagate);
    buffer->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                          kCVAttachmentMode_ShouldPropagate);
    buffer->setAttachment(kCVImageBufferPixelAspectRatioKey,
                          MediaDictionary{{std::string(kCVImageBufferPixelAspectRatioHorizontalSpacingKey), 32},
                                          {std::string(kCVImageBufferPixelAspectRatioVerticalSpacingKey), 27}},
                          kCVAttachmentMode_ShouldPropagate);
    // This one is marked not to propagate, and it is looked for twice below: it must be missing
    // from the image description and from the copied buffer.
    buffer->setAttachment("private", 1, kCVAttachmentMode_ShouldNotPropagate);

    CMFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(*buffer, description), noErr);
    EXPECT_EQ(description->mediaType(), kCMMediaType_Video);
    EXPECT_EQ(description->mediaSubType(), kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    EXPECT_EQ((description->dimensions()), (CMVideoDimensions{720, 480}));
    // The next check dereferences this result, so a missing extension has to stop the test here.
    ASSERT_NE(description->extension(kCMFormatDescriptionExtension_TransferFunction), nullptr);
    EXPECT_EQ(*description->extension(kCMFormatDescriptionExtension_TransferFunction)->asString(),
              kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    EXPECT_EQ(description->extension("private"), nullptr);
    // The pixel format is the video-range one and no attachment says otherwise.
    EXPECT_EQ(description->extensions().flag(kCMFormatDescriptionExtension_FullRangeVideo), false);
    // The first argument applies the pixel aspect ratio: 720 * 32 / 27 is about 853.3. With it
    // off, the width stays at the coded 720.
    EXPECT_DOUBLE_EQ(description->presentationDimensions(true, false).width, 720.0 * 32 / 27);
    EXPECT_DOUBLE_EQ(description->presentationDimensions(false, false).width, 720.0);
    // The buffer still carries its private attachment, which the description lacks, so an
    // attachment that doesn't propagate doesn't spoil the match.
    EXPECT_TRUE(CMVideoFormatDescriptionMatchesImageBuffer(*description, *buffer));

    // A changed tag no longer matches, and a removed one leaves the description.
    buffer->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_2100_HLG,
                          kCVAttachmentMode_ShouldPropagate);
    // The description was made while the buffer was tagged PQ and keeps that value; the buffer now
    // says HLG.
    EXPECT_FALSE(CMVideoFormatDescriptionMatchesImageBuffer(*description, *buffer));
    buffer->removeAttachment(kCVImageBufferPixelAspectRatioKey);
    EXPECT_FALSE(buffer->attachment(kCVImageBufferPixelAspectRatioKey));
    EXPECT_EQ(buffer->stringAttachment(kCVImageBufferTransferFunctionKey),
              std::string(kCVImageBufferTransferFunction_ITU_R_2100_HLG));

    auto copy = makeBuffer(720, 480, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    // Only the attachments marked ShouldPropagate cross over, so the colour primaries arrive and
    // the private one doesn't.
    CVBufferPropagateAttachments(*buffer, *copy);
    EXPECT_TRUE(copy->attachment(kCVImageBufferColorPrimariesKey));
    EXPECT_FALSE(copy->attachment("private"));
}

TEST(CMFormatDescriptionTest, CleanApertureAndHeightenedPixels) {
    MediaDictionary extensions;
    extensions.set(kCMFormatDescriptionExtension_CleanAperture,
                   MediaDictionary{{std::string(kCVImageBufferCleanApertureWidthKey), 1916},
                                   {std::string(kCVImageBufferCleanApertureHeightKey), 1076}});
    extensions.set(kCMFormatDescriptionExtension_PixelAspectRatio,
                   MediaDictionary{{std::string(kCVImageBufferPixelAspectRatioHorizontalSpacingKey), 3},
                                   {std::string(kCVImageBufferPixelAspectRatioVerticalSpacingKey), 4}});
    CMFormatDescriptionRef d;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCMVideoCodecType_HEVC, 1920, 1080, extensions, d), noErr);
    const CGSize shown = d->presentationDimensions(true, true);
    EXPECT_DOUBLE_EQ(shown.width, 1916);
    // The clean aperture cuts 1920x1080 to 1916x1076 first, and the ratio is applied to the
    // result. Pixels of 3:4 are taller than wide, so the height grows, 1076 * 4 / 3 or about
    // 1434.7, and the width stays at 1916. The 32:27 pixels in the test above are wider than tall
    // and stretch the width instead.
    EXPECT_DOUBLE_EQ(shown.height, 1076.0 * 4 / 3);
    // A codec type of 0 and a negative width are each refused; the other arguments are the same
    // kind that succeed above.
    EXPECT_EQ(CMVideoFormatDescriptionCreate(0, 1, 1, {}, d), kCMFormatDescriptionError_InvalidParameter);
    EXPECT_EQ(CMVideoFormatDescriptionCreate(kCMVideoCodecType_H264, -1, 1, {}, d),
              kCMFormatDescriptionError_InvalidParameter);
}

TEST(CMFormatDescriptionTest, AudioDescriptionsKeepStreamAndLayout) {
    const auto pcm = AudioStreamBasicDescription::float32Interleaved(48000, 6);
    EXPECT_EQ(pcm.mFormatFlags, 9u);
    // Interleaved, so one frame holds a sample for each channel: 6 * 4 bytes = 24.
    EXPECT_EQ(pcm.mBytesPerFrame, 24u);
    EXPECT_TRUE(pcm.isFloat32Interleaved());
    AudioChannelLayout layout;
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_MPEG_5_1_A;
    EXPECT_EQ(layout.byteSize(), 32u);

    CMFormatDescriptionRef d;
    ASSERT_EQ(CMAudioFormatDescriptionCreate(pcm, &layout, {}, {}, d), noErr);
    EXPECT_EQ(d->mediaType(), kCMMediaType_Audio);
    EXPECT_EQ(d->mediaSubType(), kAudioFormatLinearPCM);
    ASSERT_NE(d->streamBasicDescription(), nullptr);
    EXPECT_EQ(d->streamBasicDescription()->mChannelsPerFrame, 6u);
    EXPECT_EQ(d->channelLayout()->mChannelLayoutTag, kAudioChannelLayoutTag_MPEG_5_1_A);

    CMFormatDescriptionRef same;
    ASSERT_EQ(CMAudioFormatDescriptionCreate(pcm, &layout, {}, {}, same), noErr);
    // The two descriptions come from separate calls, and the comparison is between the objects,
    // not the references, so equal contents are enough.
    EXPECT_EQ(*d, *same);

    // A stereo layout on a six-channel stream, a zero rate: refused.
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    EXPECT_EQ(CMAudioFormatDescriptionCreate(pcm, &layout, {}, {}, d), kCMFormatDescriptionError_InvalidParameter);
    auto silent = pcm;
    silent.mSampleRate = 0;
    // No layout is passed here, so the zero sample rate alone causes the refusal.
    EXPECT_EQ(CMAudioFormatDescriptionCreate(silent, nullptr, {}, {}, d), kCMFormatDescriptionError_InvalidParameter);
    // A layout described channel by channel counts its descriptions.
    AudioChannelLayout described;
    described.mChannelDescriptions.resize(3);
    EXPECT_EQ(described.numberOfChannels(), 3u);
    // A 12-byte header and three descriptions of 20 bytes each make 72. The layout above, which
    // has only a tag, came to 32 because the structure always has room for one description: 12 +
    // 20.
    EXPECT_EQ(described.byteSize(), 72u);
}

TEST(CVPixelBufferPoolTest, RecyclesBuffersAndBoundsWhatIsOut) {
    CVPixelBufferPoolRef pool;
    // The minimum count of 1 matters at the flush below, where it decides how many idle buffers
    // stay.
    ASSERT_EQ(CVPixelBufferPool::create(
                  {.minimumBufferCount = 1},
                  {.pixelFormatType = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, .width = 64, .height = 32},
                  pool),
              kCVReturnSuccess);
    CVPixelBufferRef first;
    ASSERT_EQ(pool->createPixelBuffer(first), kCVReturnSuccess);
    first->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2,
                         kCVAttachmentMode_ShouldPropagate);
    // The raw pointer is kept only to compare addresses later. It doesn't hold a reference, so the
    // reset below is still the last release.
    CVPixelBuffer* firstAddress = first.get();
    first.reset();
    // Releasing the last reference hands the buffer back to the pool instead of freeing it.
    EXPECT_EQ(pool->idleBufferCount(), 1u);

    // The same buffer comes back, attachments and all (callers overwrite or remove what they set).
    CVPixelBufferRef again;
    ASSERT_EQ(pool->createPixelBuffer(again), kCVReturnSuccess);
    EXPECT_EQ(again.get(), firstAddress);
    EXPECT_TRUE(again->attachment(kCVImageBufferYCbCrMatrixKey));

    CVPixelBufferRef second, refused;
    // The number is an allocation threshold for this call. One buffer is already out in "again",
    // so this request makes two and just fits.
    ASSERT_EQ(pool->createPixelBuffer(2, second), kCVReturnSuccess);
    // A third buffer would pass the threshold of 2, so the call fails and leaves the reference
    // null, and the count of buffers out stays at two.
    EXPECT_EQ(pool->createPixelBuffer(2, refused), kCVReturnWouldExceedAllocationThreshold);
    EXPECT_FALSE(refused);
    EXPECT_EQ(pool->outstandingBufferCount(), 2u);

    again.reset();
    second.reset();
    EXPECT_EQ(pool->idleBufferCount(), 2u);
    // Flushing drops idle buffers only down to the pool's minimum, so two become one.
    pool->flush();
    EXPECT_EQ(pool->idleBufferCount(), 1u);

    // A buffer may outlive its pool.
    CVPixelBufferRef survivor;
    ASSERT_EQ(pool->createPixelBuffer(survivor), kCVReturnSuccess);
    // With the pool gone, the buffer's memory must still be writable, and its release must work
    // with no pool to return to.
    pool.reset();
    survivor->baseAddressOfPlane(0)[0] = 1;
    survivor.reset();

    // The bad format is reported when the pool is made, not at the first buffer, and with a
    // different code from the one CVPixelBufferCreate gives for the same format.
    EXPECT_EQ(CVPixelBufferPool::create({}, {.pixelFormatType = fourCharCode("zzzz"), .width = 2, .height = 2}, pool),
              kCVReturnInvalidPixelBufferAttributes);
}

// Stereo 32-bit float at 48 kHz, so one frame is 2 * 4 = 8 bytes. The sample buffer tests below
// size their data by this. As in makeBuffer, a failure is recorded but doesn't stop the caller.
CMFormatDescriptionRef pcmDescription() {
    CMFormatDescriptionRef d;
    EXPECT_EQ(CMAudioFormatDescriptionCreate(AudioStreamBasicDescription::float32Interleaved(48000, 2), nullptr, {}, {},
                                             d),
              noErr);
    return d;
}

TEST(CMSampleBufferTest, CreationChecksCountsAndSizes) {
    CMBlockBufferRef data;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(std::vector<std::uint8_t>(100, 1), data), noErr);
    // The fields are duration, presentation time and decode time, in that order. The decode time
    // is left invalid.
    const CMSampleTimingInfo t{CMTimeMake(1, 30), CMTimeMake(0, 30), kCMTimeInvalid};
    struct Case {
        const char* name;
        CMItemCount samples;
        std::size_t timingEntries;
        std::vector<std::size_t> sizes;
        bool withData;
        OSStatus expected;
    };
    // The data block is 100 bytes, and the sizes are weighed against it: 30 + 30 + 40 = 100 fits,
    // while 60 + 60 = 120 doesn't. A single size stands for every sample, so {60} with two samples
    // is also 120. Timing works the same way: one entry is shared by all samples, or there is one
    // for each, so two entries for three samples fit neither form. An empty size list is accepted.
    const std::vector<Case> cases = {
        {"one sample", 1, 1, {100}, true, noErr},
        {"three samples, shared timing", 3, 1, {30, 30, 40}, true, noErr},
        {"three samples, per-sample timing", 3, 3, {}, true, noErr},
        {"two timing entries for three samples", 3, 2, {}, true, kCMSampleBufferError_InvalidEntryCount},
        {"sizes past the data", 2, 1, {60, 60}, true, kCMSampleBufferError_InvalidEntryCount},
        {"one size for every sample, past the data", 2, 1, {60}, true, kCMSampleBufferError_InvalidEntryCount},
        {"samples without data", 1, 1, {}, false, kCMSampleBufferError_RequiredParameterMissing},
        {"negative count", -1, 0, {}, true, kCMSampleBufferError_InvalidMediaFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each case starts from null; otherwise a buffer from an
        // earlier success would hide what a refusal leaves behind.
        CMSampleBufferRef sample;
        const OSStatus status = CMSampleBufferCreate(c.withData ? data : nullptr, true, pcmDescription(), c.samples,
                                                     std::vector<CMSampleTimingInfo>(c.timingEntries, t), c.sizes,
                                                     sample);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(sample != nullptr, c.expected == noErr);
    }
    CMSampleBufferRef sample;
    // Data without a format description is refused with the same code as samples without data.
    EXPECT_EQ(CMSampleBufferCreate(data, true, nullptr, 1, {}, {}, sample),
              kCMSampleBufferError_RequiredParameterMissing);
}

TEST(CMSampleBufferTest, PCMDurationAndRetimedCopies) {
    CMBlockBufferRef data;
    // 1024 stereo float frames of 8 bytes each.
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(std::vector<std::uint8_t>(1024 * 8, 0), data), noErr);
    CMSampleBufferRef pcm;
    // For PCM each frame is one sample, so the single timing entry gives the length of one frame,
    // 1/48000 s, and the time of the first, 480000/48000 = 10 s. The whole buffer then lasts
    // 1024/48000 s and ends at 480000 + 1024 = 481024.
    ASSERT_EQ(CMSampleBufferCreate(data, true, pcmDescription(), 1024,
                                   {{CMTimeMake(1, 48000), CMTimeMake(480000, 48000), kCMTimeInvalid}}, {}, pcm),
              noErr);
    EXPECT_EQ(pcm->duration(), CMTimeMake(1024, 48000));
    EXPECT_EQ(pcm->endPresentationTimeStamp(), CMTimeMake(481024, 48000));
    pcm->setAttachment("tag", "x", kCMAttachmentMode_ShouldPropagate);

    // Declared with plain auto, this is a copy, so changing the time below can't reach the
    // original buffer.
    auto timing = pcm->sampleTimingInfoArray();
    // The shift is 0.12 * 90000 = 10800 ticks on another timescale than the buffer's, which
    // CMTimeAdd reconciles: 10 s + 0.12 s = 10.12 s.
    timing[0].presentationTimeStamp = CMTimeAdd(timing[0].presentationTimeStamp, CMTimeMakeWithSeconds(0.12, 90000));
    CMSampleBufferRef shifted;
    ASSERT_EQ(CMSampleBufferCreateCopyWithNewTiming(*pcm, timing, shifted), noErr);
    EXPECT_NEAR(shifted->presentationTimeStamp().seconds(), 10.12, 1e-9);
    EXPECT_EQ(shifted->dataBuffer(), pcm->dataBuffer());  // the bytes are shared, not copied
    EXPECT_TRUE(shifted->attachment("tag"));
    EXPECT_EQ(pcm->presentationTimeStamp(), CMTimeMake(480000, 48000));  // the original keeps its time
    // Two entries for 1024 samples are neither one shared entry nor one per sample, so the copy is
    // refused by the rule used at creation.
    EXPECT_EQ(CMSampleBufferCreateCopyWithNewTiming(*pcm, std::vector<CMSampleTimingInfo>(2), shifted),
              kCMSampleBufferError_InvalidEntryCount);
}

TEST(CMSampleBufferTest, PicturesCarryTheirDescriptionAndPerSampleFlags) {
    auto picture = makeBuffer(320, 240, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    CMFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(*picture, description), noErr);
    CMSampleBufferRef sample;
    // A picture may have an unknown duration: it is passed as invalid here and reads back as
    // invalid below, not as zero. The presentation time is 900/90000 = 0.01 s.
    const CMSampleTimingInfo timing{kCMTimeInvalid, CMTimeMake(900, 90000), kCMTimeInvalid};
    ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(picture, description, timing, sample), noErr);
    EXPECT_TRUE(sample->dataIsReady());
    EXPECT_EQ(sample->imageBuffer(), picture);
    EXPECT_FALSE(sample->dataBuffer());
    EXPECT_FALSE(sample->duration().isValid());

    sample->setAttachment(kCMSampleAttachmentKey_HDR10PlusPerFrameData, std::vector<std::uint8_t>{0xB5, 0x00},
                          kCMAttachmentMode_ShouldPropagate);
    // Starts at the opposite of the expected value, so the check below passes only if the lookup
    // really wrote the mode.
    CMAttachmentMode mode = kCMAttachmentMode_ShouldNotPropagate;
    auto payload = sample->attachment(kCMSampleAttachmentKey_HDR10PlusPerFrameData, &mode);
    // Both parts are needed: the attachment must exist, and it must hold bytes rather than another
    // kind of value, before its size is read.
    ASSERT_TRUE(payload && payload->asData());
    EXPECT_EQ(payload->asData()->size(), 2u);
    EXPECT_EQ(mode, kCMAttachmentMode_ShouldPropagate);

    EXPECT_FALSE(sample->sampleAttachmentsArray());
    // Without any per-sample flags, a sample counts as a sync sample.
    EXPECT_TRUE(sample->isSyncSample());
    // Passing true creates the array if there is none yet, as is the case here, with one
    // dictionary for each sample. The callback gets a pointer to it and edits it in place. An
    // ASSERT that fails in the callback leaves only the callback, not the test.
    sample->withSampleAttachmentsArray(true, [](std::vector<MediaDictionary>* samples) {
        ASSERT_NE(samples, nullptr);
        ASSERT_EQ(samples->size(), 1u);
        (*samples)[0].set(kCMSampleAttachmentKey_DependsOnOthers, true);
    });
    // A sample that depends on others can't be decoded on its own, so setting that flag ends its
    // sync status.
    EXPECT_FALSE(sample->isSyncSample());

    // A description of another size does not fit the picture.
    CMFormatDescriptionRef other;
    // The pixel format is the same as the picture's, so 640x480 against 320x240 is the only
    // difference.
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 640, 480, {}, other),
              noErr);
    EXPECT_EQ(CMSampleBufferCreateReadyWithImageBuffer(picture, other, timing, sample),
              kCMSampleBufferError_InvalidMediaFormat);
}

TEST(CMTimeRangeTest, ContainmentAndEnds) {
    const auto range = CMTimeRangeMake(CMTimeMake(10, 1), CMTimeMake(5, 1));
    EXPECT_TRUE(range.isValid());
    EXPECT_EQ(CMTimeRangeGetEnd(range), CMTimeMake(15, 1));
    EXPECT_TRUE(CMTimeRangeContainsTime(range, CMTimeMake(10, 1)));
    // The range is half-open: 10 s is inside and the end, 15 s, is not. Ranges laid end to end
    // therefore never both contain the moment where they meet.
    EXPECT_FALSE(CMTimeRangeContainsTime(range, CMTimeMake(15, 1)));
    // 9/2 - 3 = 3/2, so the range starts at 3 s and lasts 1.5 s.
    EXPECT_EQ(CMTimeRangeFromTimeToTime(CMTimeMake(3, 1), CMTimeMake(9, 2)),
              CMTimeRangeMake(CMTimeMake(3, 1), CMTimeMake(3, 2)));
    // An end before the start gives an invalid range, not one with a negative duration.
    EXPECT_FALSE(CMTimeRangeFromTimeToTime(CMTimeMake(3, 1), CMTimeMake(2, 1)).isValid());
    EXPECT_TRUE(std::isnan(CMTimeRangeEndSeconds(kCMTimeRangeInvalid)));
    // The picture-in-picture "everything" range: from -inf, infinitely long.
    const auto unbounded = CMTimeRangeMake(kCMTimeNegativeInfinity, kCMTimePositiveInfinity);
    // Infinite times are valid values, unlike kCMTimeInvalid, so a range made of them is valid
    // too.
    EXPECT_TRUE(unbounded.isValid());
    EXPECT_TRUE(kCMTimeRangeZero.isEmpty());
}

TEST(MediaValueTest, NumbersTextAndNestedDictionaries) {
    EXPECT_EQ(MediaValue(3).asInteger(), 3);
    // A floating-point value reads as an integer only when nothing is lost: 3.0 gives 3, while 3.5
    // gives no value.
    EXPECT_EQ(MediaValue(3.0).asInteger(), 3);
    EXPECT_FALSE(MediaValue(3.5).asInteger());
    EXPECT_EQ(MediaValue(2).asDouble(), 2.0);
    // A boolean is a kind of its own and doesn't read as 1.
    EXPECT_FALSE(MediaValue(true).asInteger());
    // Equality is stricter than conversion: an integer and a floating-point value differ even when
    // the number is the same.
    EXPECT_FALSE(MediaValue(1) == MediaValue(1.0));
    const MediaDictionary inner{{"a", 1}, {"b", "x"}};
    // Dictionaries compare by content, so one built separately with the same entries is equal.
    EXPECT_EQ(MediaValue(inner), MediaValue(MediaDictionary{{"a", 1}, {"b", "x"}}));
    EXPECT_FALSE(MediaValue(inner) == MediaValue(MediaDictionary{{"a", 2}}));
    EXPECT_EQ(fourCharCodeText(kCMVideoCodecType_HEVC), "hvc1");
    // The four bytes, 1 to 4, are control characters, and each is shown as a dot.
    EXPECT_EQ(fourCharCodeText(0x01020304), "....");
}

}  // namespace
}  // namespace platform
