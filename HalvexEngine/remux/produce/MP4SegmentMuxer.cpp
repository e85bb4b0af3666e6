/*
 * Turns packets into fragmented-MP4 segment files with FFmpeg's "mp4" muxer. FFmpeg's output
 * passes through State::writeCallback to a FragmentSplitter, which sends the header to
 * relayInitSegment and the fragment bytes to ByteCounter, the writer of the current staging file.
 * The constructor opens that file and writes the header, write() adds packets, cutSegment()
 * flushes and moves on to a new file under the same format context, and finalize() ends the stream
 * and frees FFmpeg's state. A flush waits until the audio sample entry can be written, which for
 * some codecs takes an audio packet first.
 */
#include "HalvexEngine/remux/produce/MP4SegmentMuxer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/log/FFmpegLogBridge.h"
#include "HalvexEngine/remux/produce/FragmentSplitter.h"
#include "HalvexEngine/remux/produce/InitSegmentEdits.h"
#include "HalvexEngine/remux/produce/OutputTimestampSanitizer.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UUID.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/opt.h>
}

namespace halvex {
namespace {

// Also the ceiling for one "moof": 3600 trun entries of 16 bytes are 57,600 bytes, which leaves
// 7,936 of the 65,536 for the box headers. The two constants have to change together.
constexpr int kIOBufferSize = 65536;
// FFmpeg writes a fragment's "moof" into the write buffer and seeks back within it to fill in the box
// sizes; on a byte context that cannot seek, a "moof" larger than the buffer would go out with wrong
// sizes (and wrong sample offsets). A trun entry takes at most 16 bytes, so a fragment is flushed
// before it holds more samples than fit: TrueHD alone brings 1,200 access units a second.
constexpr int kMaxSamplesPerFragment = 3600;
// With frag_custom a fragment ends where flushFragment asks for it. delay_moov holds the "moov"
// back until the first flush, which is why that flush is done twice. frag_discont makes a fragment
// start at its packets' own timestamps, and primeMoov has to set it again after its flush.
constexpr const char* kMovflags = "+empty_moov+default_base_moof+frag_custom+delay_moov+frag_discont";

constexpr EngineLogEmitter muxerLog{EngineLog::Category::session};

// The environment is read once, on the first call; a later change has no effect. The variable
// counts as set with any value, even an empty one.
bool nalSanitizerDisabled() {
    static const bool disabled = std::getenv("HALVEX_DISABLE_NAL_SANITIZER") != nullptr;
    return disabled;
}

// A four-character tag with the first character in the low byte; nothing unless exactly four ASCII
// characters.
std::optional<std::uint32_t> parseTag(const std::optional<std::string>& text) {
    if (!text || text->size() != 4) return std::nullopt;
    for (char c : *text) {
        // char may be signed, so without the cast a byte such as 0xE9 would be negative and pass
        // this test.
        if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
    }
    // "hvc1" becomes 0x31637668: 'h' (0x68) in the low byte, '1' (0x31) in the high one.
    return MKTAG((*text)[0], (*text)[1], (*text)[2], (*text)[3]);
}

// The inverse of parseTag: 0x31637668 gives "hvc1". The bytes are not tested here, so
// describeCodecTag checks that they are printable before it uses the text.
std::string tagText(std::uint32_t tag) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    return text;
}

// What `code` means depends on the kind: an errno for the staging file, an FFmpeg error for the
// others that print it. Stream creation and the byte context have no code to show.
std::string kindText(MP4SegmentMuxer::MuxerError::Kind kind, int code) {
    using Kind = MP4SegmentMuxer::MuxerError::Kind;
    const auto number = std::to_string(code);
    switch (kind) {
        case Kind::allocFailed: return "MP4SegmentMuxer: avformat_alloc_output_context2 failed (" + number + ")";
        case Kind::copyParametersFailed: return "MP4SegmentMuxer: avcodec_parameters_copy failed (" + number + ")";
        case Kind::writeHeaderFailed: return "MP4SegmentMuxer: avformat_write_header failed (" + number + ")";
        case Kind::openStagingFileFailed: return "MP4SegmentMuxer: open() staging file failed errno=" + number;
        case Kind::streamCreationFailed: return "MP4SegmentMuxer: avformat_new_stream failed";
        case Kind::avioAllocFailed: return "MP4SegmentMuxer: avio_alloc_context failed";
    }
    return "MP4SegmentMuxer: failed";
}

bool isVideoHEVC(const AVCodecParameters& parameters) { return parameters.codec_id == AV_CODEC_ID_HEVC; }

// The NAL length-prefix size a configuration record declares (first byte 1): avcC byte 4, hvcC
// byte 21; nothing for Annex-B or unknown framing.
std::optional<int> nalLengthPrefixSize(const AVCodecParameters& parameters,
                                       const std::optional<std::vector<std::uint8_t>>& override) {
    // The override comes first because configureStreamsAndWriteHeader puts it in place of the
    // stream's extradata; the prefix size has to match the record that ends up in the header.
    const std::uint8_t* bytes = override ? override->data() : parameters.extradata;
    // A negative extradata_size is raised to 0 before the cast, which would otherwise turn it into
    // a huge length.
    const std::size_t size = override ? override->size() : static_cast<std::size_t>(std::max(parameters.extradata_size, 0));
    if (!bytes || size == 0 || bytes[0] != 1) return std::nullopt;
    // The low two bits hold the size minus one: 0xFF & 3 is 3, so the prefix is 4 bytes.
    if (parameters.codec_id == AV_CODEC_ID_H264 && size > 4) return (bytes[4] & 3) + 1;
    if (isVideoHEVC(parameters) && size > 22) return (bytes[21] & 3) + 1;
    return std::nullopt;
}

// Writes fragment bytes to the staging file and counts them. Sticky failure: after one failed write
// nothing more is written.
struct ByteCounter {
    // -1 means no open file; write() then drops its bytes without recording a failure.
    int fd = -1;
    std::int64_t bytesWrittenCurrentSegment = 0;
    // Not cleared between segments. cutSegment and finalize read it after their flush to tell a
    // file that is short from a complete one.
    bool writeFailed = false;
    int writeErrno = 0;
    // Atomic, as is fragmentCuts, so the totals can be read while another thread writes. Relaxed
    // order is enough because no other data is published through them.
    std::atomic<std::int64_t> lifetimeFragmentBytes{0};
    std::atomic<std::int64_t> fragmentCuts{0};

    void write(const std::uint8_t* bytes, std::size_t count) {
        if (writeFailed || fd < 0) return;
        while (count > 0) {
            // The system may take fewer bytes than asked, so the loop moves on by `n` and tries
            // again with the rest; an interrupted call is repeated unchanged.
            const ssize_t n = ::write(fd, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeFailed = true;
                // A return of 0 sets no errno, so EIO stands for it.
                writeErrno = n < 0 ? errno : EIO;
                return;
            }
            bytes += n;
            count -= static_cast<std::size_t>(n);
            bytesWrittenCurrentSegment += n;
            lifetimeFragmentBytes.fetch_add(n, std::memory_order_relaxed);
        }
    }
};

// "<dir>/staging-<index>-<8 characters of a UUID>.tmp", created 0600 (it becomes the segment file).
std::pair<std::filesystem::path, int> openStagingFile(const std::filesystem::path& sessionDir, std::int64_t index) {
    // The random part keeps the name apart from a file left behind under the same index.
    const auto path = sessionDir / ("staging-" + std::to_string(index) + "-" + platform::UUID().uuidString().substr(0, 8) + ".tmp");
    const int fd = platform::FileLocations::openPrivateFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    // The second value carries either the descriptor or the negated errno, so callers test for a
    // value below 0 and negate it to get the errno back.
    return {path, fd < 0 ? -errno : fd};
}

// The error_code overload does not throw, so this can run on failure paths without replacing the
// error being reported.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// What the stream set-up decided beyond FFmpeg's own state: the sample-entry rename to apply to the
// init segment.
struct StreamSetup {
    std::optional<std::pair<std::string, std::string>> sampleEntryRename;  // written type -> wanted type
};

// Adds the record to the video stream's side data as FFmpeg 5.1 keeps it, per the policy. The 5.1
// record is exactly the eight fields of AVDOVIDecoderConfigurationRecord, so the rewrites act on the
// fields themselves (a length test would never pass on this build).
void attachDoviRecord(AVStream& stream, const std::array<std::uint8_t, 8>& source, DoviConfigPolicy policy) {
    if (policy == DoviConfigPolicy::strip) return;
    std::size_t size = 0;
    AVDOVIDecoderConfigurationRecord* record = av_dovi_alloc(&size);
    // Without memory the stream simply goes on without the record; this is not reported as an
    // error.
    if (!record) return;
    record->dv_version_major = source[0];
    record->dv_version_minor = source[1];
    record->dv_profile = source[2];
    record->dv_level = source[3];
    record->rpu_present_flag = source[4];
    record->el_present_flag = source[5];
    record->bl_present_flag = source[6];
    record->dv_bl_signal_compatibility_id = source[7];
    // Versions, level and the other two flags stay as the source has them. A source with profile
    // 7, enhancement-layer flag 1 and compatibility id 6 goes out as 8, 0 and 1.
    if (policy == DoviConfigPolicy::rewriteToProfile81) {
        record->dv_profile = 8;
        record->dv_bl_signal_compatibility_id = 1;
        record->el_present_flag = 0;
    } else if (policy == DoviConfigPolicy::rewriteToProfile5) {
        record->dv_profile = 5;
        record->dv_bl_signal_compatibility_id = 0;
        record->el_present_flag = 0;
    }
    // On success the stream owns the record and frees it with its side data, so it is freed here
    // only when the call fails.
    if (av_stream_add_side_data(&stream, AV_PKT_DATA_DOVI_CONF, reinterpret_cast<std::uint8_t*>(record), size) < 0) {
        av_free(record);
    }
}

// A source-container tag the "mp4" muxer maps to another codec while it has a tag of its own for
// this one is cleared, so the canonical sample entry is written.
void clearRejectedSourceTag(const AVFormatContext& format, AVCodecParameters& parameters, const char* kind) {
    const std::uint32_t tag = parameters.codec_tag;
    // With no tag there is nothing to clear, and without a tag table there is nothing to compare
    // it with.
    if (tag == 0 || !format.oformat->codec_tag) return;
    if (av_codec_get_id(format.oformat->codec_tag, tag) == parameters.codec_id) return;
    // When the muxer has no tag of its own for this codec, clearing would gain nothing; the source
    // tag stays and the header write decides.
    if (av_codec_get_tag(format.oformat->codec_tag, parameters.codec_id) == 0) return;
    // Zero leaves the choice of tag to the muxer. The old value stays in `tag` for the log line
    // below.
    parameters.codec_tag = 0;
    const char* name = avcodec_get_name(parameters.codec_id);
    muxerLog(std::string("[MP4SegmentMuxer] ") + kind + " codec_tag " + MP4SegmentMuxer::describeCodecTag(tag) +
             " is a source-container tag the mp4 muxer rejects for " + (name ? name : "?") +
             "; cleared so the canonical sample entry is written (stream-copy stays available)");
}

// FLAC's STREAMINFO may declare a minimum block size of 15 or less, which strict players refuse
// in dfLa; it is raised to the maximum block size.
void clampFLACBlockSize(AVCodecParameters& parameters) {
    // STREAMINFO is 34 bytes long, so anything shorter is left alone.
    if (parameters.codec_id != AV_CODEC_ID_FLAC || parameters.extradata_size <= 33 || !parameters.extradata) return;
    const std::uint8_t* bytes = parameters.extradata;
    const int minimum = (bytes[0] << 8) | bytes[1];
    const int maximum = (bytes[2] << 8) | bytes[3];
    // A minimum of 0 with a maximum of 4096 is changed to 4096 and 4096. When the maximum is
    // itself 15 or less, copying it would not help, so the data stays as it is.
    if (minimum > 15 || maximum <= 15) return;
    auto* copy = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(parameters.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return;
    std::memcpy(copy, bytes, static_cast<std::size_t>(parameters.extradata_size));
    copy[0] = bytes[2];
    copy[1] = bytes[3];
    // `bytes` points into the buffer freed here, so everything needed from it has to be copied
    // before this line. The freed data belongs to the stream's own copy of the parameters, not to
    // the caller's.
    av_free(parameters.extradata);
    parameters.extradata = copy;
    muxerLog("[MP4SegmentMuxer] FLAC STREAMINFO min_blocksize=" + std::to_string(minimum) +
             " is illegal, clamped to max_blocksize=" + std::to_string(maximum) +
             " so dfLa passes CoreMedia validation");
}

bool replaceExtradata(AVCodecParameters& parameters, const std::vector<std::uint8_t>& bytes) {
    // Allocated before the old extradata is freed, so a failure leaves the parameters unchanged.
    // FFmpeg's readers may run past the end of extradata, hence the zeroed padding.
    auto* copy = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return false;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    av_freep(&parameters.extradata);
    parameters.extradata = copy;
    parameters.extradata_size = static_cast<int>(bytes.size());
    return true;
}

// The stream configuration and header, shared by the muxer and the acceptance probe. Throws
// MuxerError; FFmpeg's own complaint (captured from its log) becomes the error's reason.
StreamSetup configureStreamsAndWriteHeader(AVFormatContext& format, const MP4SegmentMuxer::VideoConfig& video,
                                           const std::optional<MP4SegmentMuxer::AudioDescription>& audio) {
    using Kind = MP4SegmentMuxer::MuxerError::Kind;
    // Created before the first FFmpeg call, so that messages logged on the way to a refused header
    // are there to be added to the error.
    FFmpegErrorCapture capture;
    StreamSetup setup;
    // Lets the muxer write codecs and boxes that it refuses or leaves out at the normal compliance
    // level.
    format.strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

    // Video is created before audio. The constructor and write() find the streams through
    // videoOutputStreamIndex and audioOutputStreamIndex, so this order has to agree with those
    // constants.
    AVStream* videoStream = avformat_new_stream(&format, nullptr);
    if (!videoStream) throw MP4SegmentMuxer::MuxerError(Kind::streamCreationFailed, 0);
    if (!video.codecpar) throw MP4SegmentMuxer::MuxerError(Kind::copyParametersFailed, AVERROR(EINVAL), "no video parameters");
    if (int rc = avcodec_parameters_copy(videoStream->codecpar, video.codecpar); rc < 0) {
        throw MP4SegmentMuxer::MuxerError(Kind::copyParametersFailed, rc);
    }
    // Only a request: the muxer may pick another time base while writing the header, so the
    // constructor reads the final one back afterwards.
    videoStream->time_base = AVRational{video.timeBase.num, video.timeBase.den};
    if (const auto tag = parseTag(video.codecTagOverride)) {
        const std::string wanted = tagText(*tag);
        // A wanted "dvh1" is written as "hvc1" and remembered as the pair "hvc1" -> "dvh1", which
        // relayInitSegment applies once the header bytes come out.
        if (const auto muxable = muxableSampleEntryType(wanted)) {
            videoStream->codecpar->codec_tag = MKTAG((*muxable)[0], (*muxable)[1], (*muxable)[2], (*muxable)[3]);
            setup.sampleEntryRename = std::make_pair(std::string(*muxable), wanted);
        } else {
            // Any other tag goes to the muxer as given; if the muxer does not accept it, the
            // header write fails and the error carries the reason.
            videoStream->codecpar->codec_tag = *tag;
        }
    } else {
        // Also reached when an override is present but parseTag turns it down, for example because
        // it has three characters.
        clearRejectedSourceTag(format, *videoStream->codecpar, "video");
    }
    if (video.doviRecord) attachDoviRecord(*videoStream, *video.doviRecord, video.doviConfig);
    if (video.colorOverride) {
        videoStream->codecpar->color_primaries = static_cast<AVColorPrimaries>(video.colorOverride->primaries);
        videoStream->codecpar->color_trc = static_cast<AVColorTransferCharacteristic>(video.colorOverride->trc);
        videoStream->codecpar->color_space = static_cast<AVColorSpace>(video.colorOverride->space);
        videoStream->codecpar->color_range = static_cast<AVColorRange>(video.colorOverride->range);
    }
    if (video.extradataOverride && !replaceExtradata(*videoStream->codecpar, *video.extradataOverride)) {
        throw MP4SegmentMuxer::MuxerError(Kind::copyParametersFailed, AVERROR(ENOMEM));
    }

    if (audio) {
        AVStream* audioStream = avformat_new_stream(&format, nullptr);
        if (!audioStream) throw MP4SegmentMuxer::MuxerError(Kind::streamCreationFailed, 0);
        if (!audio->codecpar) throw MP4SegmentMuxer::MuxerError(Kind::copyParametersFailed, AVERROR(EINVAL), "no audio parameters");
        if (int rc = avcodec_parameters_copy(audioStream->codecpar, audio->codecpar); rc < 0) {
            throw MP4SegmentMuxer::MuxerError(Kind::copyParametersFailed, rc);
        }
        audioStream->time_base = AVRational{audio->timeBase.num, audio->timeBase.den};
        if (audio->language) av_dict_set(&audioStream->metadata, "language", audio->language->c_str(), 0);
        clearRejectedSourceTag(format, *audioStream->codecpar, "audio");
        clampFLACBlockSize(*audioStream->codecpar);
    }

    // The last two options keep FFmpeg from moving the timeline: no edit list is written and
    // negative timestamps are not shifted, so segments keep the times their packets carried.
    platform::ffmpeg::Dictionary options;
    options.set("movflags", kMovflags);
    options.set("use_editlist", "0");
    options.set("avoid_negative_ts", "disabled");
    if (int rc = avformat_write_header(&format, options.slot()); rc < 0) {
        std::string reason = ffmpegErrorDescription(rc);
        if (!capture.joined().empty()) reason += "; " + capture.joined();
        throw MP4SegmentMuxer::MuxerError(Kind::writeHeaderFailed, rc, reason);
    }
    return setup;
}

}  // namespace

MP4SegmentMuxer::MuxerError::MuxerError(Kind kind, int code, std::string reason)
    : platform::Error(kindText(kind, code) + (reason.empty() ? "" : ": " + reason)), kind_(kind), code_(code) {}

// The state of one muxer. It lives on the heap at a fixed address because the byte context and the
// splitter's callbacks hold a raw pointer to it.
struct MP4SegmentMuxer::State {
    std::int64_t currentSegmentIndex = 0;
    std::filesystem::path sessionDir;
    std::filesystem::path currentStagingPath;
    // The byte context outlives the format context that writes through it (declared first).
    platform::ffmpeg::IOContext pb;
    platform::ffmpeg::OutputFormatContext formatContext;
    bool headerWritten = false;
    OutputTimestampSanitizer timestampSanitizer;
    // Set by the first flush, whether from flushFragment or primeMoov; from then on the audio
    // entry is settled and no flush has to wait for it.
    bool moovFlushed = false;
    bool audioPacketWritten = false;
    // True for AC-3, E-AC-3 and TrueHD, whose sample entry the muxer can fill in only from the
    // contents of an audio packet.
    bool audioNeedsParsedPacketForMoov = false;
    std::optional<int> videoNALLengthPrefixSize;
    int truncatedVideoSamples = 0;
    // Set when the next staging file does not open or the primed fragment cannot be discarded, and
    // not cleared again. Callers see it through isWedged().
    bool isWedged = false;
    TimeBase muxerVideoTimeBase{1, 1};
    TimeBase muxerAudioTimeBase{1, 1};
    bool haveAudio = false;
    double audioDelaySeconds = 0;
    // The delay in ticks of the muxer's audio time base, added to each audio packet that has
    // timestamps; 0 means none.
    std::int64_t audioDelayTicks = 0;
    // The longest span of video dts to hold in one fragment, in the muxer's video time base; 0
    // means no limit by time.
    std::int64_t maxBufferedFragmentTicks = 0;
    // The dts of the video packet that opened the current window, or noTimestamp when no video has
    // arrived since the last cut. write() also takes a set value as a sign that video is waiting.
    std::int64_t fragmentWindowFirstVideoDts = noTimestamp;
    // Counts the packets of both streams since the last flush.
    int samplesInFragment = 0;
    std::unique_ptr<FragmentSplitter> splitter;
    ByteCounter byteCounter;
    InitSegmentHandler onInitSegment;
    std::optional<std::pair<std::string, std::string>> sampleEntryRename;
    std::string lastFailure;

    ~State() {
        // The format context goes first because it still points to the byte context. Nothing is
        // written to finish the file here; that is finalize's work.
        formatContext.reset();
        pb.reset();
        closeDescriptor();
    }

    // May be called repeatedly: the descriptor is closed once and then marked as absent, so
    // ByteCounter ignores bytes that arrive later.
    void closeDescriptor() {
        if (byteCounter.fd >= 0) ::close(byteCounter.fd);
        byteCounter.fd = -1;
    }

    static int writeCallback(void* opaque, std::uint8_t* buffer, int size) {
        if (!opaque || !buffer || size < 1) return -1;
        // A failed disk write is not reported to FFmpeg. ByteCounter remembers it, and the next
        // cut or finalize turns it into a failure.
        static_cast<State*>(opaque)->splitter->feed(buffer, size);
        return size;
    }

    void relayInitSegment(const std::vector<std::uint8_t>& header) {
        std::vector<std::uint8_t> bytes = header;
        // Both edits return nothing when they do not apply, and the bytes then stay as they were.
        // Each one walks the boxes afresh, so the rename finds the right offset even after the 12
        // bytes are cut out.
        if (auto stripped = strippingEmptyVideoSdtp(bytes)) bytes = std::move(*stripped);
        if (sampleEntryRename) {
            if (auto renamed = renamingVideoSampleEntry(bytes, sampleEntryRename->first, sampleEntryRename->second)) {
                bytes = std::move(*renamed);
            }
        }
        if (onInitSegment) onInitSegment(std::move(bytes));
    }

    bool audioEntryReady() const { return !audioNeedsParsedPacketForMoov || audioPacketWritten || moovFlushed; }

    // Drains the interleaving queue and writes a fragment (twice while the "moov" is not out: the
    // first flush emits it, the second the buffered samples).
    void flushFragment() {
        if (!formatContext || !headerWritten || byteCounter.fd < 0) return;
        // Flushing now would make the muxer write the "moov" before it knows the audio entry. The
        // sample count is left alone, so once the limit is reached write() tries again with each
        // packet.
        if (!audioEntryReady()) return;
        samplesInFragment = 0;
        av_interleaved_write_frame(formatContext.get(), nullptr);
        av_write_frame(formatContext.get(), nullptr);
        if (!moovFlushed) {
            moovFlushed = true;
            av_write_frame(formatContext.get(), nullptr);
        }
        // Pushes what is left in the write buffer through the splitter to the file. Without this,
        // the byte count read by cutSegment would miss the end of the fragment.
        avio_flush(formatContext->pb);
    }

    void freeFFmpegState() {
        // finalize closes the descriptor before it calls this, so fragment bytes flushed here no
        // longer reach a file.
        if (formatContext && formatContext->pb) avio_flush(formatContext->pb);
        formatContext.reset();
        pb.reset();
    }

    void primeMoov(const std::vector<std::uint8_t>& frame);
};

MP4SegmentMuxer::MP4SegmentMuxer(std::int64_t segmentIndex, const std::filesystem::path& sessionDir,
                                 const VideoConfig& video, const std::optional<AudioDescription>& audio,
                                 const std::optional<std::vector<std::uint8_t>>& audioMoovPrimeFrame,
                                 double maxBufferedFragmentSeconds, double audioDelaySeconds,
                                 InitSegmentHandler onInitSegment)
    : state_(std::make_unique<State>()) {
    // A failure from here on leaves as a MuxerError, with no staging file left behind once one has
    // been opened.
    State& s = *state_;
    s.currentSegmentIndex = segmentIndex;
    s.sessionDir = sessionDir;
    s.haveAudio = audio.has_value();
    s.audioDelaySeconds = audioDelaySeconds;
    s.onInitSegment = std::move(onInitSegment);
    if (audio && audio->codecpar) {
        const auto id = audio->codecpar->codec_id;
        s.audioNeedsParsedPacketForMoov = id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_TRUEHD;
    }
    if (video.codecpar) s.videoNALLengthPrefixSize = nalLengthPrefixSize(*video.codecpar, video.extradataOverride);

    auto [path, fd] = openStagingFile(sessionDir, segmentIndex);
    if (fd < 0) throw MuxerError(MuxerError::Kind::openStagingFileFailed, -fd);
    s.currentStagingPath = path;
    s.byteCounter.fd = fd;
    State* raw = &s;
    // Has to exist before the header is written, because writeCallback uses it without a check.
    s.splitter = std::make_unique<FragmentSplitter>(
        [raw](const std::vector<std::uint8_t>& header) { raw->relayInitSegment(header); },
        [raw](const std::uint8_t* bytes, std::size_t count) { raw->byteCounter.write(bytes, count); });

    // Throws in every case, so the lines after a call to it do not run. It removes the staging
    // file itself because State's destructor only closes the descriptor.
    const auto fail = [&](MuxerError error) {
        s.formatContext.reset();
        s.pb.reset();
        s.closeDescriptor();
        removeQuietly(s.currentStagingPath);
        throw error;
    };
    AVFormatContext* allocated = nullptr;
    if (int rc = avformat_alloc_output_context2(&allocated, nullptr, "mp4", "segment.m4s"); rc < 0 || !allocated) {
        fail(MuxerError(MuxerError::Kind::allocFailed, rc < 0 ? rc : AVERROR(ENOMEM)));
    }
    s.formatContext.reset(allocated);
    s.pb = platform::ffmpeg::makeIOContext(kIOBufferSize, true, raw, nullptr, &State::writeCallback, nullptr);
    if (!s.pb) fail(MuxerError(MuxerError::Kind::avioAllocFailed, 0));
    // Tells the muxer that the output is a plain stream. It can then go back only within the write
    // buffer, which is where the limits on buffer size and samples come from.
    s.pb->seekable = 0;
    s.formatContext->pb = s.pb.get();

    try {
        s.sampleEntryRename = configureStreamsAndWriteHeader(*s.formatContext, video, audio).sampleEntryRename;
    } catch (const MuxerError& error) {
        fail(error);
    }
    s.headerWritten = true;

    // Read after the header is written, since the muxer may have replaced the time bases asked
    // for.
    const AVRational videoTB = s.formatContext->streams[videoOutputStreamIndex]->time_base;
    s.muxerVideoTimeBase = TimeBase{videoTB.num, videoTB.den};
    if (s.haveAudio) {
        const AVRational audioTB = s.formatContext->streams[audioOutputStreamIndex]->time_base;
        s.muxerAudioTimeBase = TimeBase{audioTB.num, audioTB.den};
        if (std::isfinite(audioDelaySeconds) && audioDelaySeconds != 0 && s.muxerAudioTimeBase.isValid()) {
            // A delay of 0.25 s at 1/48000 is 12,000 ticks.
            const double ticks = std::round(audioDelaySeconds * audioTB.den / audioTB.num);
            // Converting a double beyond the 64-bit range is undefined, so a delay that large is
            // ignored and the ticks stay 0.
            if (std::fabs(ticks) < 9.0e18) s.audioDelayTicks = static_cast<std::int64_t>(ticks);
        }
        if (s.audioDelayTicks != 0) {
            char milliseconds[32];
            std::snprintf(milliseconds, sizeof milliseconds, "%+.0f ms", audioDelaySeconds * 1000);
            muxerLog("[MP4SegmentMuxer] HV#464 cutting seg" + std::to_string(segmentIndex) + "+ with audio delay " +
                     milliseconds + " (" + std::to_string(s.audioDelayTicks) + " ticks @ " +
                     std::to_string(audioTB.den) + "/" + std::to_string(audioTB.num) + ")");
        }
    }
    if (maxBufferedFragmentSeconds > 0 && s.muxerVideoTimeBase.isValid()) {
        // Two seconds at 1/16000 are 32,000 ticks; a fraction of a tick is dropped.
        s.maxBufferedFragmentTicks =
            static_cast<std::int64_t>(maxBufferedFragmentSeconds * videoTB.den / videoTB.num);
    }
    // Priming needs a written header, so it comes last. Codecs whose entry does not depend on a
    // packet have no use for it.
    if (s.haveAudio && s.audioNeedsParsedPacketForMoov && audioMoovPrimeFrame && !audioMoovPrimeFrame->empty()) {
        s.primeMoov(*audioMoovPrimeFrame);
    }
}

// Feeds one audio frame to the muxer so that the "moov" comes out at once, then empties the file
// of the fragment this made. The first cut then need not wait for real audio.
void MP4SegmentMuxer::State::primeMoov(const std::vector<std::uint8_t>& frame) {
    if (moovFlushed || byteCounter.fd < 0) return;
    // The flag is already set at this point. Setting it again tests that the same call will work
    // after the flush, while giving up still costs nothing.
    if (!formatContext->priv_data || av_opt_set(formatContext->priv_data, "movflags", "+frag_discont", 0) < 0) {
        muxerLog(
            "[MP4SegmentMuxer] HV#222 cannot re-arm +frag_discont on this build; skipping the moov prime (a prime "
            "without it would place the first real audio fragment at tfdt 0)");
        return;
    }
    PacketHandle packet = makePacket();
    if (!packet || av_new_packet(packet.get(), static_cast<int>(frame.size())) < 0) return;
    std::memcpy(packet->data, frame.data(), frame.size());
    packet->stream_index = audioOutputStreamIndex;
    // These zero timestamps bypass timestampSanitizer, so the first real audio packet is not
    // measured against them.
    packet->pts = 0;
    packet->dts = 0;
    packet->duration = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
    // On failure both flags stay false, so cutSegment answers with a deferral until a real audio
    // packet is written.
    if (int rc = av_interleaved_write_frame(formatContext.get(), packet.get()); rc < 0) {
        muxerLog("[MP4SegmentMuxer] HV#222 moov prime write failed (" + std::to_string(rc) +
                 "); first cut will defer instead");
        return;
    }
    // The same double flush as in flushFragment, which would return early here because
    // audioPacketWritten is still false.
    av_interleaved_write_frame(formatContext.get(), nullptr);
    av_write_frame(formatContext.get(), nullptr);
    moovFlushed = true;
    av_write_frame(formatContext.get(), nullptr);
    audioPacketWritten = true;
    // The flush has used up the flag; without it the first real audio fragment would start at 0
    // instead of its own timestamp.
    av_opt_set(formatContext->priv_data, "movflags", "+frag_discont", 0);
    // Has to come before the truncation, or primed bytes still in the buffer would land in the
    // emptied file later.
    avio_flush(formatContext->pb);
    // Truncating does not move the file position, so without the seek the next write would leave a
    // gap of zeros at the front. The init segment is not lost, as it goes to the handler and not
    // to this file.
    if (::ftruncate(byteCounter.fd, 0) != 0 || ::lseek(byteCounter.fd, 0, SEEK_SET) != 0) {
        muxerLog("[MP4SegmentMuxer] HV#222 could not discard the primed fragment (errno=" + std::to_string(errno) +
                 "); wedging");
        isWedged = true;
    }
    byteCounter.bytesWrittenCurrentSegment = 0;
    muxerLog("[MP4SegmentMuxer] HV#222 moov primed from a " + std::to_string(frame.size()) +
             " B audio frame; primed fragment discarded");
}

// Defined here because the unique_ptr needs the complete State to destroy it.
MP4SegmentMuxer::~MP4SegmentMuxer() = default;

// Changes the packet in place (timestamps, perhaps its size) and returns FFmpeg's result with the
// timestamps it was given. After finalize there is no format context and the result is -1.
MP4SegmentMuxer::WriteResult MP4SegmentMuxer::write(AVPacket& packet) {
    State& s = *state_;
    if (!s.formatContext) return {-1, noTimestamp, noTimestamp};
    const bool isAudio = packet.stream_index == audioOutputStreamIndex;
    // Applied before the sanitizer, so that it judges the timestamps that are really written. An
    // unset timestamp stays unset.
    if (isAudio && s.audioDelayTicks != 0) {
        if (packet.pts != AV_NOPTS_VALUE) packet.pts += s.audioDelayTicks;
        if (packet.dts != AV_NOPTS_VALUE) packet.dts += s.audioDelayTicks;
    }
    const auto sanitized = s.timestampSanitizer.sanitize(packet.stream_index, packet.pts, packet.dts);
    packet.pts = sanitized.pts;
    packet.dts = sanitized.dts;
    // Checked before this packet is counted, so the packet that meets a full fragment becomes the
    // first of the next one.
    if (s.samplesInFragment >= kMaxSamplesPerFragment) s.flushFragment();
    ++s.samplesInFragment;
    if (isAudio) {
        const int rc = av_write_frame(s.formatContext.get(), &packet);
        s.audioPacketWritten = true;
        // Video is already waiting and this packet has just made the audio entry possible, so the
        // "moov" and the waiting samples go out now and not at the next cut.
        if (s.audioNeedsParsedPacketForMoov && !s.moovFlushed && isSetTimestamp(s.fragmentWindowFirstVideoDts)) {
            s.flushFragment();
        }
        return {rc, sanitized.pts, sanitized.dts};
    }
    if (isSetTimestamp(packet.dts)) {
        if (!isSetTimestamp(s.fragmentWindowFirstVideoDts)) {
            // The first video packet after a cut only opens the window; there is no span to
            // measure yet.
            s.fragmentWindowFirstVideoDts = packet.dts;
        } else if (s.maxBufferedFragmentTicks > 0 && packet.dts >= s.fragmentWindowFirstVideoDts &&
                   packet.dts - s.fragmentWindowFirstVideoDts >= s.maxBufferedFragmentTicks) {
            // Runs before the packet is written, so the packet starts the new fragment. With a
            // limit of 32,000 and a window opened at 90,000, the packet at 122,000 triggers the
            // flush and opens the next window.
            s.flushFragment();
            s.fragmentWindowFirstVideoDts = packet.dts;
        }
    }
    if (s.videoNALLengthPrefixSize && packet.size > 0 && packet.data && !nalSanitizerDisabled()) {
        const std::uint8_t* data = packet.data;
        const std::size_t size = static_cast<std::size_t>(packet.size);
        // Start codes mean Annex-B data, which has no length prefixes to follow, so the check
        // below is skipped.
        const bool annexB = (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
                            (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
        if (!annexB) {
            const std::size_t prefix = static_cast<std::size_t>(*s.videoNALLengthPrefixSize);
            std::size_t whole = 0;
            // Steps from one length prefix to the next; `whole` ends up as the bytes in complete
            // units. With 4-byte prefixes and 20 bytes, a unit of length 5 brings it to 9; if the
            // next prefix says 10, only 7 bytes remain, so the walk stops and the sample is cut to
            // 9.
            while (size - whole >= prefix) {
                std::size_t length = 0;
                for (std::size_t i = 0; i < prefix; ++i) length = (length << 8) | data[whole + i];
                // The loop condition guarantees at least `prefix` bytes, so the subtraction cannot
                // wrap. A length of 0 ends the chain too.
                if (length == 0 || length > size - whole - prefix) break;
                whole += prefix + length;
            }
            if (whole != size) {
                ++s.truncatedVideoSamples;
                // The first five are logged and then each hundredth, so a damaged stream does not
                // flood the log.
                if (s.truncatedVideoSamples <= 5 || s.truncatedVideoSamples % 100 == 0) {
                    muxerLog("[MP4SegmentMuxer] #561 video sample at dts=" + std::to_string(packet.dts) +
                             " carries an incomplete NAL chain: " + std::to_string(size) + " bytes, " +
                             std::to_string(whole) + " of them complete; cut to the last whole unit (#" +
                             std::to_string(s.truncatedVideoSamples) + " this muxer)");
                }
                // Not even one unit is complete, so the sample is dropped. The result is 0, not an
                // error, and the unset timestamps show that nothing was written.
                if (whole == 0) {
                    av_packet_unref(&packet);
                    return {0, noTimestamp, noTimestamp};
                }
                packet.size = static_cast<int>(whole);
            }
        }
    }
    const int rc = av_write_frame(s.formatContext.get(), &packet);
    return {rc, sanitized.pts, sanitized.dts};
}

// Ends the current segment and opens the file for the next. The format context carries on, so the
// new segment holds fragments but no header of its own.
MP4SegmentMuxer::CutOutcome MP4SegmentMuxer::cutSegment(std::int64_t nextIndex) {
    State& s = *state_;
    if (!s.formatContext || !s.headerWritten || s.byteCounter.fd < 0) {
        s.lastFailure = "no open segment";
        return CutOutcome::failed();
    }
    // Nothing has been touched yet: the segment stays open, and the caller can go on writing and
    // ask for the cut again later.
    if (!s.audioEntryReady()) return CutOutcome::deferredAwaitingAudioSampleEntry();
    s.flushFragment();
    s.fragmentWindowFirstVideoDts = noTimestamp;
    const auto finished = s.currentStagingPath;
    const auto bytes = s.byteCounter.bytesWrittenCurrentSegment;
    // Read after the flush, which is when most of a fragment's bytes reach the disk and a write
    // may fail.
    const bool writeFailed = s.byteCounter.writeFailed;
    s.closeDescriptor();
    s.byteCounter.bytesWrittenCurrentSegment = 0;
    if (writeFailed || bytes == 0) {
        s.lastFailure = writeFailed ? "staging write failed: " + platform::errnoText(s.byteCounter.writeErrno)
                                    : "no bytes were written";
        removeQuietly(finished);
        // No further file is opened after a failure, so later cuts find no descriptor and fail
        // with "no open segment".
        return CutOutcome::failed();
    }
    s.byteCounter.fragmentCuts.fetch_add(1, std::memory_order_relaxed);
    auto [path, fd] = openStagingFile(s.sessionDir, nextIndex);
    if (fd < 0) {
        muxerLog("[MP4SegmentMuxer] open next staging file seg-" + std::to_string(nextIndex) +
                 " FAILED: " + platform::errnoText(-fd));
        s.lastFailure = "next staging file did not open: " + platform::errnoText(-fd);
        // The finished segment is still good and is returned as completed; only the next one has
        // nowhere to go. currentStagingPath keeps naming the finished file.
        s.isWedged = true;
    } else {
        s.byteCounter.fd = fd;
        s.currentStagingPath = path;
        s.currentSegmentIndex = nextIndex;
    }
    return CutOutcome::completed(finished, bytes);
}

// Returns the last segment's path and size, or nothing, with the reason in lastFailure. The
// staging file is handed over or removed, and FFmpeg's state is freed on both paths.
std::optional<std::pair<std::filesystem::path, std::int64_t>> MP4SegmentMuxer::finalize() {
    State& s = *state_;
    std::optional<std::pair<std::filesystem::path, std::int64_t>> result;
    if (s.formatContext && s.headerWritten && s.audioEntryReady()) {
        if (s.byteCounter.fd >= 0) {
            s.flushFragment();
            // The flush comes first so that the buffered samples are written as a fragment before
            // the muxer is told to end the file.
            av_write_trailer(s.formatContext.get());
            avio_flush(s.formatContext->pb);
        }
        const auto bytes = s.byteCounter.bytesWrittenCurrentSegment;
        // Noted before closeDescriptor sets the descriptor to -1.
        const bool opened = s.byteCounter.fd >= 0;
        s.closeDescriptor();
        if (opened && bytes > 0 && !s.byteCounter.writeFailed) {
            result = std::make_pair(s.currentStagingPath, bytes);
        } else {
            s.lastFailure = s.byteCounter.writeFailed
                                ? "staging write failed: " + platform::errnoText(s.byteCounter.writeErrno)
                            : opened ? "no bytes were written"
                                     : "no open segment";
            // Without an open descriptor, currentStagingPath may name a segment that cutSegment
            // has already handed out, so it must not be deleted.
            if (opened) removeQuietly(s.currentStagingPath);
        }
    } else {
        const bool opened = s.byteCounter.fd >= 0;
        s.closeDescriptor();
        if (opened) removeQuietly(s.currentStagingPath);
        s.lastFailure = s.headerWritten ? "the audio sample entry never got a parsed packet" : "no header was written";
    }
    s.byteCounter.bytesWrittenCurrentSegment = 0;
    // From here on write() returns -1 and cutSegment() fails, because both look for the format
    // context first.
    s.freeFFmpegState();
    return result;
}

std::int64_t MP4SegmentMuxer::currentSegmentIndex() const { return state_->currentSegmentIndex; }
const std::filesystem::path& MP4SegmentMuxer::currentStagingPath() const { return state_->currentStagingPath; }
bool MP4SegmentMuxer::isWedged() const { return state_->isWedged; }
int MP4SegmentMuxer::truncatedVideoSamples() const { return state_->truncatedVideoSamples; }
TimeBase MP4SegmentMuxer::muxerVideoTimeBase() const { return state_->muxerVideoTimeBase; }
TimeBase MP4SegmentMuxer::muxerAudioTimeBase() const { return state_->muxerAudioTimeBase; }
bool MP4SegmentMuxer::haveAudio() const { return state_->haveAudio; }
bool MP4SegmentMuxer::moovFlushed() const { return state_->moovFlushed; }
std::int64_t MP4SegmentMuxer::lifetimeFragmentBytes() const {
    return state_->byteCounter.lifetimeFragmentBytes.load(std::memory_order_relaxed);
}
std::int64_t MP4SegmentMuxer::fragmentCuts() const {
    return state_->byteCounter.fragmentCuts.load(std::memory_order_relaxed);
}
std::string MP4SegmentMuxer::lastFailureDescription() const { return state_->lastFailure; }

// Runs the same stream set-up as the constructor but into memory, so nothing touches the disk.
// Returns 0 when the muxer takes the configuration and a negative value when it does not.
int MP4SegmentMuxer::probeAcceptance(const VideoConfig& video, const std::optional<AudioDescription>& audio) {
    AVFormatContext* allocated = nullptr;
    if (int rc = avformat_alloc_output_context2(&allocated, nullptr, "mp4", "probe.m4s"); rc < 0 || !allocated) {
        return rc < 0 ? rc : -1;
    }
    platform::ffmpeg::OutputFormatContext format(allocated);
    if (int rc = avio_open_dyn_buf(&format->pb); rc < 0) return rc;
    int result = 0;
    try {
        configureStreamsAndWriteHeader(*format, video, audio);
    } catch (const MuxerError& error) {
        // Only these two kinds carry an FFmpeg error worth passing on. The others become -1, since
        // their code can be 0, which would read as acceptance.
        result = (error.kind() == MuxerError::Kind::copyParametersFailed ||
                  error.kind() == MuxerError::Kind::writeHeaderFailed) && error.code() < 0
                     ? error.code()
                     : -1;
    }
    std::uint8_t* buffer = nullptr;
    // Closing hands over the collected bytes, which are of no interest here but have to be freed.
    avio_close_dyn_buf(format->pb, &buffer);
    av_free(buffer);
    // Cleared so that the format context does not keep a pointer to the closed byte context when
    // it is destroyed.
    format->pb = nullptr;
    return result;
}

std::string MP4SegmentMuxer::describeCodecTag(std::uint32_t tag) {
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        const auto byte = (tag >> (8 * i)) & 0xFF;
        // One byte outside the printable ASCII range is enough to show the whole tag as a number:
        // 0x0000001b has three zero bytes and is printed in hexadecimal.
        if (byte < 0x20 || byte > 0x7E) printable = false;
    }
    if (printable) return "'" + tagText(tag) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", tag);
    return text;
}

}  // namespace halvex
