/*
 * Calls HalvexEngine's static inspection functions directly and compares their answers with worked
 * cases: language matching, track choice, codec families, decoder labels, video format, frame rate
 * and stereo layout. The stream questions run on small hand-built libavformat streams, so a test
 * sets just the fields it asks about and leaves the rest at the builder's defaults. The last test
 * goes the whole way instead: it opens generated media with a Demuxer, probes it, closes it and
 * then checks the result.
 */
#include <gtest/gtest.h>

#include <memory>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/stereo3d.h>
}

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

// A libavformat stream built by hand: codec parameters, rates and side data as a container would
// leave them.
class StreamBuilder {
public:
    // The stream is allocated inside the context, so the context has to exist first. Members are
    // initialised in declaration order, which is why context_ must stay declared above stream_.
    StreamBuilder() : context_(avformat_alloc_context()), stream_(avformat_new_stream(context_, nullptr)) {
        stream_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream_->codecpar->codec_id = AV_CODEC_ID_HEVC;
    }
    // Freeing the context also frees its stream with the codec parameters and side data, so a
    // reference taken from stream() must not outlive the builder.
    ~StreamBuilder() { avformat_free_context(context_); }

    StreamBuilder& transfer(AVColorTransferCharacteristic trc) {
        stream_->codecpar->color_trc = trc;
        return *this;
    }
    // Fills the raw configuration record byte by byte: the profile sits at offset 2 and the
    // compatibility id at offset 7. A smaller size gives a truncated record; with size 4 the
    // profile is stored and the compatibility id is dropped.
    StreamBuilder& dolbyVision(std::uint8_t profile, std::uint8_t compatibility, int size = 24) {
        std::uint8_t* data = av_stream_new_side_data(stream_, AV_PKT_DATA_DOVI_CONF, static_cast<std::size_t>(size));
        // The new side data buffer does not come zeroed, so the bytes the test does not set are
        // given a definite value here.
        std::fill(data, data + size, 0);
        if (size > 2) data[2] = profile;
        if (size > 7) data[7] = compatibility;
        return *this;
    }
    StreamBuilder& rates(AVRational average, AVRational base) {
        stream_->avg_frame_rate = average;
        stream_->r_frame_rate = base;
        return *this;
    }
    StreamBuilder& stereo(int type) {
        auto* data = av_stream_new_side_data(stream_, AV_PKT_DATA_STEREO3D, sizeof(AVStereo3D));
        auto* record = reinterpret_cast<AVStereo3D*>(data);
        *record = AVStereo3D{};
        record->type = static_cast<AVStereo3DType>(type);
        return *this;
    }
    const AVStream& stream() const { return *stream_; }

private:
    AVFormatContext* context_;
    AVStream* stream_;
};

// The flags keep their TrackInfo defaults, so a test that needs a forced or hearing-impaired track
// sets that flag on the returned value.
TrackInfo track(long id, std::optional<std::string> language, std::string codec = "subrip") {
    TrackInfo info;
    info.id = id;
    info.language = std::move(language);
    info.codec = std::move(codec);
    return info;
}

TEST(InspectionHelpers, LanguageCodesMatchByGroupWithoutPrefixOrRegion) {
    struct Case {
        std::optional<std::string> first;
        std::string second;
        bool matches;
    };
    // Surrounding blanks and case are ignored, and names and codes of one language form a group:
    // "ENG" meets "english", "ger" meets "deu". A missing or blank language matches nothing. A
    // region is not stripped, so "en-us" equals "EN-US" but not "en", while "pt-br" shares a group
    // with "por" and not with "pt" or "pt-pt". An unknown code such as "xx" still matches itself.
    const Case cases[] = {
        {"  ENG\t", "english", true}, {std::nullopt, "en", false}, {"en", "  \t ", false}, {"nb", "no", false},
        {"pt-br", "por", true},       {"pt-br", "pt", false},      {"en-us", "en", false}, {"en-us", "EN-US", true},
        {"ger", "deu", true},         {"xx", "xx", true},          {"xx", "yy", false},    {"pt-pt", "pt-br", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HalvexEngine::languageCodesMatch(c.first, c.second), c.matches)
            << c.first.value_or("<nil>") << " vs " << c.second;
    }
}

TEST(InspectionHelpers, AudioIndexPrefersRequestThenLanguageOrder) {
    const std::vector<TrackInfo> tracks{track(1, "en", "aac"), track(2, "ja", "aac")};
    // Track 1 exists, so the explicit request wins although the preferred language is that of
    // track 2.
    EXPECT_EQ(HalvexEngine::resolveAudioStreamIndex(tracks, 1, {"ja"}), 1);
    // No track has id 7, so the languages decide in their given order: "ja" comes before "en" and
    // yields track 2.
    EXPECT_EQ(HalvexEngine::resolveAudioStreamIndex(tracks, 7, {"ja", "en"}), 2);
    // Without a matching language the answer is empty; it does not fall back to the first track.
    EXPECT_EQ(HalvexEngine::resolveAudioStreamIndex(tracks, std::nullopt, {"fr"}), std::nullopt);
    EXPECT_EQ(HalvexEngine::resolveAudioStreamIndex(tracks, std::nullopt, {"eng"}), 1);
}

TEST(InspectionHelpers, SubtitleChoiceTakesFirstMatchingLanguageAndLowestPenalty) {
    TrackInfo forcedText = track(3, "en");
    forcedText.isForced = true;
    TrackInfo fullPGS = track(4, "en", "hdmv_pgs_subtitle");
    TrackInfo fullText = track(5, "en");
    TrackInfo sdhText = track(6, "en");
    sdhText.isHearingImpaired = true;
    // All three tracks are English, so the penalty decides: full text beats both the forced track
    // and the bitmap one.
    EXPECT_EQ(HalvexEngine::preferredSubtitleTrack({forcedText, fullPGS, fullText}, {"eng"}), 5);
    // Here the bitmap track wins, so being for the hearing impaired costs more than being a
    // bitmap.
    EXPECT_EQ(HalvexEngine::preferredSubtitleTrack({fullPGS, sdhText}, {"en"}), 4);
    // The first language with any track decides, even when a later one has a better track.
    EXPECT_EQ(HalvexEngine::preferredSubtitleTrack({forcedText, track(9, "fr")}, {"en", "fr"}), 3);
    EXPECT_EQ(HalvexEngine::preferredSubtitleTrack({fullText}, {"de"}), std::nullopt);
}

TEST(InspectionHelpers, CodecFamiliesAndStreamCopyAudio) {
    EXPECT_FALSE(HalvexEngine::isStreamCopyAudioCodec(AV_CODEC_ID_DTS));
    EXPECT_FALSE(HalvexEngine::isStreamCopyAudioCodec(AV_CODEC_ID_TRUEHD));
    EXPECT_FALSE(HalvexEngine::isStreamCopyAudioCodec(AV_CODEC_ID_OPUS));
    // PCM is not accepted as a family: unsigned 8-bit is refused, while the 16-bit, 24-bit and
    // float layouts in the loop below pass.
    EXPECT_FALSE(HalvexEngine::isStreamCopyAudioCodec(AV_CODEC_ID_PCM_U8));
    EXPECT_FALSE(HalvexEngine::isStreamCopyAudioCodec(AV_CODEC_ID_H264));
    for (AVCodecID id : {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3,
                         AV_CODEC_ID_FLAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_EAC3, AV_CODEC_ID_PCM_S16LE,
                         AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_F32LE}) {
        EXPECT_TRUE(HalvexEngine::isStreamCopyAudioCodec(id)) << avcodec_get_name(id);
    }
    EXPECT_TRUE(HalvexEngine::isClosedCaptionCodecName("EIA_608"));
    EXPECT_TRUE(HalvexEngine::isClosedCaptionCodecName("cea_708"));
    // The whole name has to match; a known name followed by another character is refused.
    EXPECT_FALSE(HalvexEngine::isClosedCaptionCodecName("eia_608x"));
    // The probe names an EIA-608 stream after FFmpeg's decoder; the subtitle session agrees.
    const AVCodec* captionDecoder = avcodec_find_decoder(AV_CODEC_ID_EIA_608);
    // Stops the test when FFmpeg was built without this decoder, because the next checks read its
    // name through the pointer.
    ASSERT_TRUE(captionDecoder);
    EXPECT_TRUE(HalvexEngine::isClosedCaptionCodecName(captionDecoder->name));
    EXPECT_TRUE(SubtitleSession::isClosedCaptionCodecName(captionDecoder->name));
    EXPECT_TRUE(HalvexEngine::isBitmapSubtitleCodecName("hdmv_pgs_subtitle"));
    EXPECT_TRUE(HalvexEngine::isBitmapSubtitleCodecName("dvd_subtitle"));
    EXPECT_FALSE(HalvexEngine::isBitmapSubtitleCodecName("subrip"));
}

TEST(InspectionHelpers, DecoderLabels) {
    EXPECT_EQ(HalvexEngine::videoDecoderLabel(AV_CODEC_ID_HEVC, false), "VideoToolbox HEVC (HW)");
    // The flag selects the software label. AV1 then names dav1d, while H264 below gets the general
    // libavcodec label.
    EXPECT_EQ(HalvexEngine::videoDecoderLabel(AV_CODEC_ID_AV1, true), "dav1d AV1 (SW)");
    EXPECT_EQ(HalvexEngine::videoDecoderLabel(AV_CODEC_ID_H264, true), "libavcodec H264 (SW)");
    // Codec id 0 is AV_CODEC_ID_NONE, which has no label even with the software flag set.
    EXPECT_EQ(HalvexEngine::videoDecoderLabel(0, true), std::nullopt);
    const std::vector<TrackInfo> tracks{track(1, "en", "eac3")};
    EXPECT_EQ(HalvexEngine::audioDecoderLabel(1, tracks), "libavcodec EAC3 \u2192 CoreAudio");
    // The label comes from the track's codec, so an id absent from the list gives none.
    EXPECT_EQ(HalvexEngine::audioDecoderLabel(2, tracks), std::nullopt);
    EXPECT_EQ(HalvexEngine::audioDecoderLabel(-1, tracks), std::nullopt);
}

TEST(InspectionHelpers, FormatDolbyVisionRecordAndClamp) {
    StreamBuilder dv;
    dv.transfer(AVCOL_TRC_SMPTE2084).dolbyVision(8, 1);
    EXPECT_EQ(HalvexEngine::videoFormatOf(dv.stream()), VideoFormat::dolbyVision);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(HalvexEngine::dolbyVisionConfiguration(dv.stream()), (HalvexEngine::DolbyVisionRecord{8, 1}));
    // The three flags act as display support for Dolby Vision, PQ and HLG, in that order. Without
    // the first, the format drops to what the stream's transfer function stands for: PQ becomes
    // hdr10 if the second flag allows it, and otherwise sdr, even when HLG is available.
    EXPECT_EQ(HalvexEngine::clampDolbyVisionFormat(VideoFormat::dolbyVision, dv.stream(), false, true, true),
              VideoFormat::hdr10);
    EXPECT_EQ(HalvexEngine::clampDolbyVisionFormat(VideoFormat::dolbyVision, dv.stream(), false, false, true),
              VideoFormat::sdr);
    EXPECT_EQ(HalvexEngine::clampDolbyVisionFormat(VideoFormat::dolbyVision, dv.stream(), true, false, false),
              VideoFormat::dolbyVision);

    StreamBuilder dvHLG;
    dvHLG.transfer(AVCOL_TRC_ARIB_STD_B67).dolbyVision(8, 4);
    EXPECT_EQ(HalvexEngine::clampDolbyVisionFormat(VideoFormat::dolbyVision, dvHLG.stream(), false, true, true),
              VideoFormat::hlg);
    EXPECT_EQ(HalvexEngine::clampDolbyVisionFormat(VideoFormat::dolbyVision, dvHLG.stream(), false, true, false),
              VideoFormat::sdr);

    // A record too short to read still names the format, but gives no configuration.
    StreamBuilder shortRecord;
    // Four bytes reach the profile at offset 2 but not the compatibility id at offset 7.
    shortRecord.dolbyVision(5, 0, 4);
    EXPECT_EQ(HalvexEngine::videoFormatOf(shortRecord.stream()), VideoFormat::dolbyVision);
    EXPECT_EQ(HalvexEngine::dolbyVisionConfiguration(shortRecord.stream()), std::nullopt);

    StreamBuilder pq, hlg, sdr;
    pq.transfer(AVCOL_TRC_SMPTE2084);
    hlg.transfer(AVCOL_TRC_ARIB_STD_B67);
    sdr.transfer(AVCOL_TRC_BT709);
    EXPECT_EQ(HalvexEngine::videoFormatOf(pq.stream()), VideoFormat::hdr10);
    EXPECT_EQ(HalvexEngine::videoFormatOf(hlg.stream()), VideoFormat::hlg);
    EXPECT_EQ(HalvexEngine::videoFormatOf(sdr.stream()), VideoFormat::sdr);
    // Only Dolby Vision is clamped: hdr10 comes back unchanged with every flag false and an SDR
    // stream.
    EXPECT_EQ(HalvexEngine::clampDolbyVisionFormat(VideoFormat::hdr10, sdr.stream(), false, false, false),
              VideoFormat::hdr10);
}

TEST(InspectionHelpers, FrameRateFallsBackToBaseRateAndStereoTypeNeedsAFullRecord) {
    StreamBuilder average, base, none;
    // Each rate is usable here, so the average must win: 24000/1001 is about 23.976, not 48.
    average.rates({24000, 1001}, {48, 1});
    base.rates({0, 0}, {25, 1});
    // Both rates are unusable, one with a zero numerator and the other with a zero denominator, so
    // the result is empty rather than a division by zero.
    none.rates({0, 1}, {30, 0});
    EXPECT_NEAR(*HalvexEngine::frameRate(average.stream()), 23.976, 0.001);
    EXPECT_EQ(HalvexEngine::frameRate(base.stream()), 25.0);
    EXPECT_EQ(HalvexEngine::frameRate(none.stream()), std::nullopt);

    StreamBuilder stereo, truncated;
    stereo.stereo(AV_STEREO3D_FRAMESEQUENCE);
    EXPECT_EQ(HalvexEngine::stereo3DType(stereo.stream()), AV_STEREO3D_FRAMESEQUENCE);
    // Two bytes are fewer than an AVStereo3D holds, so the type must not be read from them. The
    // cast is needed because the builder hands out a const stream.
    av_stream_new_side_data(const_cast<AVStream*>(&truncated.stream()), AV_PKT_DATA_STEREO3D, 2);
    EXPECT_EQ(HalvexEngine::stereo3DType(truncated.stream()), std::nullopt);
    EXPECT_EQ(HalvexEngine::stereo3DType(none.stream()), std::nullopt);
}

TEST(InspectionHelpers, ProbeVideoStreamDescribesARealFileAndSnapsTheFrameRate) {
    struct Case {
        const char* name;
        const char* rate;
        std::optional<double> expected;
    };
    // Rates near a standard one snap to it: 23.9 becomes 23.976 and 24.1 becomes 24. For 119.88
    // the probe reports no rate at all.
    const Case cases[] = {{"rate-23_9.mp4", "23.9", 23.976},
                          {"rate-24_1.mp4", "24.1", 24.0},
                          {"rate-119_88.mp4", "119.88", std::nullopt}};
    for (const Case& c : cases) {
        const auto path = MediaFixtures::make(c.name,
                                              {"-f", "lavfi", "-i",
                                               std::string("testsrc2=size=160x120:rate=") + c.rate + ":duration=0.5",
                                               "-c:v", "libx264", "-preset", "ultrafast"});
        Demuxer demuxer;
        const auto url = platform::URL::fileURL(path);
        demuxer.open(url, {}, DemuxerOpenProfile{});
        const SourceProbe probe = HalvexEngine::probeVideoStream(demuxer, url);
        // The probe is examined after closing, so what it holds must not depend on the open
        // container.
        demuxer.close();
        EXPECT_EQ(probe.videoFrameRate.has_value(), c.expected.has_value()) << c.name;
        // Both sides are tested before they are dereferenced, so a missing rate shows up as the
        // failed check above and not as a crash.
        if (c.expected && probe.videoFrameRate) {
            EXPECT_NEAR(*probe.videoFrameRate, *c.expected, 0.001) << c.name;
        }
        EXPECT_EQ(probe.videoCodecName, "h264");
        EXPECT_EQ(probe.videoWidth, 160);
        EXPECT_FALSE(probe.isLive);
    }

    Demuxer pq;
    const auto pqURL = platform::URL::fileURL(MediaFixtures::hevcPQ());
    pq.open(pqURL, {}, DemuxerOpenProfile{});
    const SourceProbe pqProbe = HalvexEngine::probeVideoStream(pq, pqURL);
    pq.close();
    EXPECT_EQ(pqProbe.videoFormat, VideoFormat::hdr10);
    EXPECT_FALSE(pqProbe.carriesHDR10PlusMetadata);
    // The count is asserted first because the next line indexes the list.
    ASSERT_EQ(pqProbe.audioTracks.size(), 1u);
    EXPECT_EQ(pqProbe.audioTracks[0].language, "eng");

    Demuxer audio;
    const auto audioURL = platform::URL::fileURL(MediaFixtures::audioOnly());
    audio.open(audioURL, {}, DemuxerOpenProfile{});
    const SourceProbe audioProbe = HalvexEngine::probeVideoStream(audio, audioURL);
    audio.close();
    // Without a video stream the probe still succeeds: the codec id is 0, the name and rate are
    // empty, and the format rests at sdr.
    EXPECT_EQ(audioProbe.videoCodecID, 0);
    EXPECT_EQ(audioProbe.videoCodecName, std::nullopt);
    EXPECT_EQ(audioProbe.videoFormat, VideoFormat::sdr);
    EXPECT_EQ(audioProbe.videoFrameRate, std::nullopt);
}

}  // namespace
}  // namespace halvex
