#include "Platform/AVFoundation/private/HLSPipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <thread>

#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/aes.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/DecodeEffort.h"
#include "Platform/AVFoundation/DisposablePictures.h"
#include "Platform/AVFoundation/HLSFragmentInterleaver.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/Media/CVPixelBufferPool.h"

namespace platform::hls {
namespace {

constexpr AVRational kTicks{1, 90000};
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaximumInitBytes = 16 * 1024 * 1024;

using PacketPtr = ffmpeg::Packet;
using ParametersPtr = std::shared_ptr<AVCodecParameters>;

ParametersPtr copyParameters(const AVCodecParameters* source) {
    ParametersPtr copy(avcodec_parameters_alloc(), ffmpeg::CodecParametersDeleter());
    if (!copy || avcodec_parameters_copy(copy.get(), source) < 0) return nullptr;
    return copy;
}

bool sameParameters(const AVCodecParameters* a, const AVCodecParameters* b) {
    if (!a || !b) return a == b;
    return a->codec_id == b->codec_id && a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 ||
            std::memcmp(a->extradata, b->extradata, static_cast<std::size_t>(a->extradata_size)) == 0) &&
           a->width == b->width && a->height == b->height && a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->format == b->format;
}

double ticksToSeconds(std::int64_t ticks) { return static_cast<double>(ticks) / 90000.0; }
std::int64_t secondsToTicks(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 90000.0)); }

FourCharCode videoFourCC(const AVCodecParameters& p) {
    switch (p.codec_id) {
        case AV_CODEC_ID_H264: return kCMVideoCodecType_H264;
        case AV_CODEC_ID_HEVC: {
            // A Dolby Vision configuration record on the stream marks a Dolby Vision track.
            return kCMVideoCodecType_HEVC;
        }
        case AV_CODEC_ID_AV1: return kCMVideoCodecType_AV1;
        case AV_CODEC_ID_VP9: return kCMVideoCodecType_VP9;
        case AV_CODEC_ID_MPEG4: return kCMVideoCodecType_MPEG4Video;
        default: return fourCharCode("????");
    }
}

FourCharCode audioFormatID(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_AAC: return kAudioFormatMPEG4AAC;
        case AV_CODEC_ID_AC3: return kAudioFormatAC3;
        case AV_CODEC_ID_EAC3: return kAudioFormatEnhancedAC3;
        case AV_CODEC_ID_FLAC: return kAudioFormatFLAC;
        case AV_CODEC_ID_OPUS: return kAudioFormatOpus;
        case AV_CODEC_ID_MP3: return kAudioFormatMPEGLayer3;
        case AV_CODEC_ID_ALAC: return kAudioFormatAppleLossless;
        default: return fourCharCode("????");
    }
}

AudioChannelLayoutTag layoutTagFor(int channels) {
    switch (channels) {
        case 1: return kAudioChannelLayoutTag_Mono;
        case 2: return kAudioChannelLayoutTag_Stereo;
        case 6: return kAudioChannelLayoutTag_MPEG_5_1_A;
        case 7: return kAudioChannelLayoutTag_MPEG_6_1_A;
        case 8: return kAudioChannelLayoutTag_MPEG_7_1_C;
        default: return kAudioChannelLayoutTag_DiscreteInOrder | static_cast<std::uint32_t>(channels);
    }
}

std::optional<std::string_view> primariesTag(int value) {
    switch (value) {
        case AVCOL_PRI_BT709: return kCVImageBufferColorPrimaries_ITU_R_709_2;
        case AVCOL_PRI_BT2020: return kCVImageBufferColorPrimaries_ITU_R_2020;
        case AVCOL_PRI_SMPTE432: return kCVImageBufferColorPrimaries_P3_D65;
        default: return std::nullopt;
    }
}

std::optional<std::string_view> transferTag(int value) {
    switch (value) {
        case AVCOL_TRC_BT709: return kCVImageBufferTransferFunction_ITU_R_709_2;
        case AVCOL_TRC_SMPTE2084: return kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
        case AVCOL_TRC_ARIB_STD_B67: return kCVImageBufferTransferFunction_ITU_R_2100_HLG;
        default: return std::nullopt;
    }
}

std::optional<std::string_view> matrixTag(int value) {
    switch (value) {
        case AVCOL_SPC_BT709: return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return kCVImageBufferYCbCrMatrix_ITU_R_2020;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
        default: return std::nullopt;
    }
}

MediaDictionary colourExtensions(const AVCodecParameters& p) {
    MediaDictionary extensions;
    if (auto v = primariesTag(p.color_primaries)) extensions.set(kCMFormatDescriptionExtension_ColorPrimaries, *v);
    if (auto v = transferTag(p.color_trc)) extensions.set(kCMFormatDescriptionExtension_TransferFunction, *v);
    if (auto v = matrixTag(p.color_space)) extensions.set(kCMFormatDescriptionExtension_YCbCrMatrix, *v);
    extensions.set(kCMFormatDescriptionExtension_FullRangeVideo, p.color_range == AVCOL_RANGE_JPEG);
    if (p.sample_aspect_ratio.num > 0 && p.sample_aspect_ratio.den > 0 &&
        p.sample_aspect_ratio.num != p.sample_aspect_ratio.den) {
        extensions.set(kCMFormatDescriptionExtension_PixelAspectRatio,
                       MediaDictionary{
                           {std::string(kCVImageBufferPixelAspectRatioHorizontalSpacingKey), p.sample_aspect_ratio.num},
                           {std::string(kCVImageBufferPixelAspectRatioVerticalSpacingKey), p.sample_aspect_ratio.den}});
    }
    if (p.extradata && p.extradata_size > 0) {
        const char* atom = p.codec_id == AV_CODEC_ID_H264 ? "avcC" : p.codec_id == AV_CODEC_ID_HEVC ? "hvcC" : nullptr;
        if (atom && p.extradata[0] == 1) {
            extensions.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                           MediaDictionary{
                               {atom, std::vector<std::uint8_t>(p.extradata, p.extradata + p.extradata_size)}});
        }
    }
    return extensions;
}

// Whether a run's streams are known from its container's header alone, so that the stream-info
// pass can be left out: a fragmented MP4's initialization section gives each track's size,
// configuration record, colour, rate and channels. The pass would decode pictures only to learn
// what the decoder finds again (an H.264 stream's reorder delay: up to seven pictures, several
// milliseconds before the first one shows). Any other container, codec or stream kind, or a
// record that is missing, is probed as before.
bool describedByItsHeader(const AVFormatContext& format) {
    if (!format.iformat || !format.iformat->name || !std::strstr(format.iformat->name, "mp4")) return false;
    if (format.nb_streams == 0) return false;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        const AVCodecParameters& p = *stream.codecpar;
        if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
            if (p.codec_id != AV_CODEC_ID_H264 && p.codec_id != AV_CODEC_ID_HEVC) return false;
            if (p.width <= 0 || p.height <= 0 || !p.extradata || p.extradata_size <= 0) return false;
            if (stream.avg_frame_rate.num <= 0 || stream.avg_frame_rate.den <= 0) return false;
        } else if (p.codec_type == AVMEDIA_TYPE_AUDIO) {
            if (p.codec_id == AV_CODEC_ID_NONE || p.sample_rate <= 0 || p.ch_layout.nb_channels <= 0) return false;
            if (p.codec_id == AV_CODEC_ID_AAC && (!p.extradata || p.extradata_size <= 0)) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::shared_ptr<AVAssetTrack> makeTrack(const AVStream& stream, int trackID, bool video) {
    const AVCodecParameters& p = *stream.codecpar;
    AVAssetTrack::Description d;
    d.trackID = trackID;
    if (const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0)) {
        d.languageCode = language->value;
    }
    CMFormatDescriptionRef description;
    if (video) {
        d.mediaType = std::string(AVMediaTypeVideo);
        CMVideoFormatDescriptionCreate(videoFourCC(p), p.width, p.height, colourExtensions(p), description);
        if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
            d.nominalFrameRate = static_cast<float>(av_q2d(stream.avg_frame_rate));
        } else if (stream.r_frame_rate.num > 0 && stream.r_frame_rate.den > 0) {
            d.nominalFrameRate = static_cast<float>(av_q2d(stream.r_frame_rate));
        }
        d.naturalSize = CGSize{static_cast<double>(p.width), static_cast<double>(p.height)};
    } else {
        d.mediaType = std::string(AVMediaTypeAudio);
        AudioStreamBasicDescription asbd;
        asbd.mSampleRate = p.sample_rate > 0 ? p.sample_rate : 48000;
        asbd.mFormatID = audioFormatID(p.codec_id);
        asbd.mChannelsPerFrame = static_cast<std::uint32_t>(std::max(1, p.ch_layout.nb_channels));
        asbd.mFramesPerPacket = static_cast<std::uint32_t>(std::max(0, p.frame_size));
        asbd.mBitsPerChannel = static_cast<std::uint32_t>(std::max(0, p.bits_per_raw_sample));
        AudioChannelLayout layout;
        layout.mChannelLayoutTag = layoutTagFor(static_cast<int>(asbd.mChannelsPerFrame));
        std::vector<std::uint8_t> cookie;
        if (p.extradata && p.extradata_size > 0) cookie.assign(p.extradata, p.extradata + p.extradata_size);
        CMAudioFormatDescriptionCreate(asbd, &layout, std::move(cookie), {}, description);
    }
    if (description) d.formatDescriptions.push_back(description);
    return std::make_shared<AVAssetTrack>(std::move(d));
}

// The item's error reads in the app's language (Simplified Chinese), as the phone words the
// player's errors for an app localized in it alone: `shown` is what the member may see. The error
// under it and the error log's comment keep `detail`, the developer's words.
LoadFailure mediaFailure(long code, std::string shown, std::string detail, const std::string& uri, Clock& clock,
                         long mediaCode) {
    LoadFailure f;
    f.retryable = false;
    f.error = NSError(std::string(AVFoundationErrorDomain), code, std::move(shown),
                      std::make_shared<const NSError>(std::string(CoreMediaErrorDomain), mediaCode, detail));
    f.event.date = clock.now();
    f.event.uri = uri;
    f.event.errorStatusCode = mediaCode;
    f.event.errorDomain = std::string(CoreMediaErrorDomain);
    f.event.errorComment = std::move(detail);
    return f;
}

// AES-128 CBC over one segment, fed as its bytes arrive: whole blocks are decrypted at once, the last
// one is held back until the segment ends, when its PKCS#7 padding is checked and removed.
class SegmentDecryptor {
public:
    SegmentDecryptor(const std::string& key, const std::array<std::uint8_t, 16>& iv) : aes_(av_aes_alloc()), iv_(iv) {
        if (!aes_ || key.size() != 16 ||
            av_aes_init(aes_, reinterpret_cast<const std::uint8_t*>(key.data()), 128, 1) < 0)
            throw std::runtime_error("AES-128 could not be set up");
    }
    ~SegmentDecryptor() { av_free(aes_); }
    SegmentDecryptor(const SegmentDecryptor&) = delete;
    SegmentDecryptor& operator=(const SegmentDecryptor&) = delete;

    // Appends the plaintext of the blocks that are certainly not the last.
    void push(const std::uint8_t* data, std::size_t count, std::string& out) {
        pending_.append(reinterpret_cast<const char*>(data), count);
        if (pending_.size() <= kBlock) return;
        const std::size_t blocks = (pending_.size() - 1) / kBlock;  // leaves 1 to 16 bytes
        const std::size_t at = out.size();
        out.resize(at + blocks * kBlock);
        av_aes_crypt(aes_, reinterpret_cast<std::uint8_t*>(out.data() + at),
                     reinterpret_cast<const std::uint8_t*>(pending_.data()), static_cast<int>(blocks), iv_.data(), 1);
        pending_.erase(0, blocks * kBlock);
    }
    // The segment ended: appends the last block without its padding; false when the segment was not
    // whole blocks or the padding is not PKCS#7 (a wrong key, a truncated or altered segment).
    bool finish(std::string& out) {
        if (pending_.size() != kBlock) return false;
        std::uint8_t block[kBlock];
        av_aes_crypt(aes_, block, reinterpret_cast<const std::uint8_t*>(pending_.data()), 1, iv_.data(), 1);
        pending_.clear();
        const std::size_t padding = block[kBlock - 1];
        if (padding < 1 || padding > kBlock) return false;
        for (std::size_t i = kBlock - padding; i < kBlock; ++i) {
            if (block[i] != padding) return false;
        }
        out.append(reinterpret_cast<const char*>(block), kBlock - padding);
        return true;
    }

private:
    static constexpr std::size_t kBlock = 16;
    AVAES* aes_;
    std::array<std::uint8_t, 16> iv_;
    std::string pending_;
};

// The IV of a segment: the key's own, else the media sequence number big-endian in 16 bytes.
std::array<std::uint8_t, 16> ivFor(const SegmentKey& key, std::int64_t sequence) {
    if (key.iv) return *key.iv;
    std::array<std::uint8_t, 16> iv{};
    auto value = static_cast<std::uint64_t>(sequence);
    for (int i = 15; i >= 8; --i, value >>= 8)
        iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    return iv;
}

LoadFailure decryptionFailure(std::string shown, std::string detail, const std::string& uri, Clock& clock) {
    return mediaFailure(AVErrorContentIsUnavailable, std::move(shown), std::move(detail), uri, clock,
                        CoreMediaErrorSegmentUnreadable);
}

// A segment this player cannot read: encrypted by a method (or key format) it does not decrypt.
bool undecryptable(const Segment& segment) { return segment.encrypted && !segment.key; }

// One packet or marker on its way to a decoder.
struct QueuedPacket {
    PacketPtr packet;          // null for a marker
    ParametersPtr parameters;  // a run begins: the stream's parameters, time base and offset
    AVRational timeBase{1, 90000};
    std::int64_t offsetTicks = 0;
    bool end = false;        // the last packet of the presentation came before this
    double itemSeconds = 0;  // the packet's item time (for the queue's span)
};

// What a decoder thread's decoder was opened for and the timing of the packets it is fed. A marker
// that changes either first drains the decoder (what it holds belongs to the old timing); only new
// parameters make the decoder anew.
struct DecoderFeed {
    ParametersPtr parameters;
    AVRational timeBase{1, 90000};
    std::int64_t offsetTicks = 0;

    // Takes the marker's parameters and timing; true when the decoder must be made anew for them.
    template <class Drain>
    bool adopt(const QueuedPacket& marker, bool decoderOpen, Drain&& drain) {
        const bool reopen = !decoderOpen || !sameParameters(parameters.get(), marker.parameters.get());
        if (reopen || offsetTicks != marker.offsetTicks || av_cmp_q(timeBase, marker.timeBase) != 0) drain();
        timeBase = marker.timeBase;
        offsetTicks = marker.offsetTicks;
        if (reopen) parameters = marker.parameters;
        return reopen;
    }
};

// Ends a decoder's run: what it holds comes out through `receiveAll`, then it is readied again.
template <class ReceiveAll>
void drainDecoder(AVCodecContext* context, ReceiveAll&& receiveAll) {
    if (!context) return;
    avcodec_send_packet(context, nullptr);
    receiveAll();
    avcodec_flush_buffers(context);
}

// Hands one packet to the decoder, taking out what it holds first when it is full.
template <class ReceiveAll>
void decodePacket(AVCodecContext* context, const AVPacket* packet, ReceiveAll&& receiveAll) {
    if (avcodec_send_packet(context, packet) == AVERROR(EAGAIN)) {
        receiveAll();
        avcodec_send_packet(context, packet);
    }
    receiveAll();
}

class PacketQueue {
public:
    void configure(double maximumSeconds, std::size_t maximumBytes, std::atomic<std::size_t>* sharedBytes) {
        maximumSeconds_ = maximumSeconds;
        maximumBytes_ = maximumBytes;
        sharedBytes_ = sharedBytes;
    }
    // Waits while full; false when stopped. `beyondSpan`: the packet may go past the queue's span
    // (not past the byte ceiling), for a stream whose partner in the container lies further on.
    bool push(QueuedPacket item, const std::atomic<bool>& stop, std::atomic<bool>& full, bool beyondSpan = false) {
        std::unique_lock lock(lock_);
        const bool marker = !item.packet;
        changed_.wait(lock, [&] {
            const bool fits = marker || items_.empty() ||
                              ((beyondSpan || spanLocked() < maximumSeconds_) && sharedBytes_->load() < maximumBytes_);
            full = !fits;
            return stop.load() || closed_ || fits;
        });
        full = false;
        if (stop || closed_) return false;
        if (item.packet) *sharedBytes_ += static_cast<std::size_t>(item.packet->size);
        items_.push_back(std::move(item));
        if (!marker) peakSpan_ = std::max(peakSpan_, spanLocked());
        changed_.notify_all();
        return true;
    }
    // `waited`: set when nothing was queued at the call (what takes from here keeps up with it).
    std::optional<QueuedPacket> pop(const std::atomic<bool>& stop, bool* waited = nullptr) {
        std::unique_lock lock(lock_);
        if (waited) *waited = items_.empty() && !closed_;
        changed_.wait(lock, [&] { return stop.load() || closed_ || !items_.empty(); });
        if (stop || items_.empty()) return std::nullopt;
        QueuedPacket item = std::move(items_.front());
        items_.pop_front();
        if (item.packet) *sharedBytes_ -= static_cast<std::size_t>(item.packet->size);
        changed_.notify_all();
        return item;
    }
    void close() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // The longest span of packets it held at once.
    double peakSpan() const {
        std::lock_guard guard(lock_);
        return peakSpan_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        for (auto& item : items_) {
            if (item.packet) *sharedBytes_ -= static_cast<std::size_t>(item.packet->size);
        }
        items_.clear();
    }

private:
    double spanLocked() const {
        double first = kInfinity, last = -kInfinity;
        for (const auto& item : items_) {
            if (!item.packet) continue;
            first = std::min(first, item.itemSeconds);
            last = std::max(last, item.itemSeconds);
        }
        return last > first ? last - first : 0;
    }
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<QueuedPacket> items_;
    bool closed_ = false;
    double maximumSeconds_ = 30;
    double peakSpan_ = 0;
    std::size_t maximumBytes_ = 64 * 1024 * 1024;
    std::atomic<std::size_t>* sharedBytes_ = nullptr;
};

}  // namespace

// ---- SegmentList ----

void SegmentList::update(const MediaPlaylist& fresh) {
    {
        std::lock_guard guard(lock_);
        if (!loaded_ || playlist_.segments.empty()) {
            playlist_ = fresh;
            loaded_ = true;
        } else {
            MediaPlaylist merged = fresh;
            std::map<std::int64_t, double> known;
            for (const auto& s : playlist_.segments) known[s.sequence] = s.start;
            double shift = std::numeric_limits<double>::quiet_NaN();
            for (const auto& s : merged.segments) {
                if (auto found = known.find(s.sequence); found != known.end()) {
                    shift = found->second - s.start;
                    break;
                }
            }
            if (std::isnan(shift) && !merged.segments.empty()) {
                const auto& last = playlist_.segments.back();
                shift = last.start + last.duration - merged.segments.front().start;
            }
            if (std::isnan(shift)) shift = 0;
            for (auto& s : merged.segments) s.start += shift;
            merged.totalDuration = merged.segments.empty()
                                       ? 0
                                       : merged.segments.back().start + merged.segments.back().duration;
            playlist_ = std::move(merged);
        }
    }
    changed_.notify_all();
}

MediaPlaylist SegmentList::snapshot() const {
    std::lock_guard guard(lock_);
    return playlist_;
}

bool SegmentList::isLive() const {
    std::lock_guard guard(lock_);
    return !playlist_.endList;
}

double SegmentList::targetDuration() const {
    std::lock_guard guard(lock_);
    return playlist_.targetDuration;
}

std::optional<Segment> SegmentList::segmentAt(double time) const {
    std::lock_guard guard(lock_);
    return segmentAtLocked(time);
}

std::optional<Segment> SegmentList::segmentAtLocked(double time) const {
    if (playlist_.segments.empty()) return std::nullopt;
    for (const auto& s : playlist_.segments) {
        if (time < s.start + s.duration - 1e-6) return s;
    }
    return playlist_.segments.back();
}

std::optional<Segment> SegmentList::waitForSegmentAt(double time, const std::atomic<bool>& stop) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return stop.load() || !playlist_.segments.empty() || playlist_.endList; });
    if (stop) return std::nullopt;
    return segmentAtLocked(time);
}

std::optional<Segment> SegmentList::waitForSegment(std::int64_t sequence, const std::atomic<bool>& stop) {
    std::unique_lock lock(lock_);
    while (true) {
        if (stop) return std::nullopt;
        const auto& segments = playlist_.segments;
        if (!segments.empty()) {
            if (sequence < segments.front().sequence) return std::nullopt;
            if (sequence <= segments.back().sequence) {
                return segments[static_cast<std::size_t>(sequence - segments.front().sequence)];
            }
        }
        if (playlist_.endList && loaded_) return std::nullopt;
        changed_.wait(lock);
    }
}

std::optional<std::pair<double, double>> SegmentList::seekableWindow() const {
    std::lock_guard guard(lock_);
    if (playlist_.segments.empty()) return std::nullopt;
    const double start = playlist_.segments.front().start;
    const double end = playlist_.segments.back().start + playlist_.segments.back().duration;
    if (playlist_.endList) return std::pair<double, double>{start, end};
    return std::pair<double, double>{start, std::max(start, end - 3 * playlist_.targetDuration)};
}

double SegmentList::liveEdgeStart() const {
    std::optional<std::pair<double, double>> window = seekableWindow();
    if (!window) return 0;
    auto segment = segmentAt(window->second);
    return segment ? segment->start : window->first;
}

void SegmentList::wakeAll() {
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

// ---- TimelineOffsets ----

void TimelineOffsets::set(std::int64_t domain, std::int64_t offsetTicks) {
    {
        std::lock_guard guard(lock_);
        offsets_.emplace(domain, offsetTicks);
    }
    changed_.notify_all();
}

std::optional<std::int64_t> TimelineOffsets::get(std::int64_t domain) const {
    std::lock_guard guard(lock_);
    auto found = offsets_.find(domain);
    return found == offsets_.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
}

std::optional<std::int64_t> TimelineOffsets::wait(std::int64_t domain, const std::atomic<bool>& stop,
                                                  const std::atomic<bool>& released) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return stop.load() || released.load() || offsets_.count(domain) > 0; });
    auto found = offsets_.find(domain);
    return found == offsets_.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
}

void TimelineOffsets::wakeAll() {
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

// ---- Pipeline ----

struct Pipeline::Impl {
    explicit Impl(PipelineConfig c) : config(std::move(c)) {
        videoQueue.configure(config.forwardBufferSeconds, config.maximumQueuedBytes, &queuedBytes);
        audioQueue.configure(config.forwardBufferSeconds, config.maximumQueuedBytes, &queuedBytes);
    }

    PipelineConfig config;
    std::atomic<bool> stop{false};
    std::atomic<bool> mainFeedDone{false};  // releases an audio feed waiting for the main feed's offset
    std::atomic<std::size_t> queuedBytes{0};
    PacketQueue videoQueue;
    PacketQueue audioQueue;
    std::vector<std::thread> threads;

    mutable std::mutex stateLock;
    // Per kind: whether the presentation carries it (known once a run opened), how far it is
    // demuxed, whether its feed and its output ended, and where the output ended.
    struct KindState {
        std::optional<bool> present;
        double demuxedEnd = -kInfinity;
        bool feedDone = false;
        bool outputEnded = false;
        double outputEnd = -kInfinity;
        bool landed = false;
    };
    KindState kinds[2];
    int feedsRunning = 0;
    bool landedReported = false;
    bool failed = false;
    bool tracksReported = false;
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    CGSize presentationSize;
    std::atomic<bool> videoQueueFull{false};
    std::atomic<bool> audioQueueFull{false};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> decoded{0};
    std::atomic<std::int64_t> lighter{0};  // pictures decoded without part of their loop filter
    bool firstPictureSent = false;         // video decoder thread only
    // How much of its work the video decoder does: what its pictures met at the sink tells whether
    // it keeps up (DecodeEffort). Video decoder thread only.
    DecodeEffort effort;

    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    std::uint64_t wakes = 0;

    KindState& kind(TrackKind k) { return kinds[k == TrackKind::video ? 0 : 1]; }

    // AES-128 keys by URI, fetched once per pipeline (with the asset's header fields only when the
    // key lies on the asset's origin, as every request of the access).
    std::mutex keyLock;
    std::map<std::string, std::string> keys;
    static constexpr std::size_t kKeyCacheLimit = 64;

    // The 16 bytes of `key`. Throws LoadFailed (retryable as the transfer was) or LoadCancelled.
    std::string keyFor(const SegmentKey& key) {
        {
            std::lock_guard guard(keyLock);
            if (auto found = keys.find(key.uri); found != keys.end()) return found->second;
        }
        auto body = config.http->fetch(key.uri, 64, std::nullopt, config.generation);
        if (body.bytes.size() != 16) {
            throw LoadFailed(decryptionFailure("无法使用片段的密钥。", "The segment's key could not be used.", key.uri,
                                               *config.clock));
        }
        std::lock_guard guard(keyLock);
        if (keys.size() >= kKeyCacheLimit) keys.clear();
        keys.emplace(key.uri, body.bytes);
        return body.bytes;
    }

    void changed() { config.listener->pipelineChanged(config.generation); }

    void reportFailure(const LoadFailure& failure, bool fatal) {
        if (fatal) {
            std::lock_guard guard(stateLock);
            failed = true;
        }
        config.listener->loadFailure(config.generation, failure, fatal);
    }

    // Marks a kind present or absent, and reports the tracks once both feeds spoke.
    void setPresence(TrackKind k, bool present, const std::shared_ptr<AVAssetTrack>& track, CGSize size) {
        bool report = false;
        std::vector<std::shared_ptr<AVAssetTrack>> snapshot;
        CGSize reportedSize;
        {
            std::lock_guard guard(stateLock);
            if (kind(k).present) return;
            kind(k).present = present;
            if (present && track) tracks.push_back(track);
            if (k == TrackKind::video && present) presentationSize = size;
            if (kinds[0].present && kinds[1].present && !tracksReported) {
                tracksReported = true;
                report = true;
                snapshot = tracks;
                std::sort(snapshot.begin(), snapshot.end(),
                          [](const auto& a, const auto& b) { return a->trackID() < b->trackID(); });
                reportedSize = presentationSize;
            }
        }
        if (report) config.listener->streamsOpened(config.generation, snapshot, reportedSize);
        checkLanded();
        changed();
    }

    void checkLanded() {
        bool report = false;
        {
            std::lock_guard guard(stateLock);
            if (landedReported) return;
            for (const auto& k : kinds) {
                if (!k.present) return;
                if (*k.present && !k.landed && !k.outputEnded) return;
            }
            landedReported = true;
            report = true;
        }
        if (report) config.listener->landed(config.generation);
    }

    void wake() {
        {
            std::lock_guard guard(wakeLock);
            ++wakes;
        }
        wakeCondition.notify_all();
    }

    // Waits until woken, stopped, or the timeline reaches `deadline` item seconds (when it runs).
    void waitForChange(std::uint64_t seen, double deadline) {
        std::unique_lock lock(wakeLock);
        if (stop || wakes != seen) return;
        std::optional<Clock::Duration> when;
        if (std::isfinite(deadline)) when = config.timebase->sourceTimeFor(CMTimeMakeWithSeconds(deadline, 90000));
        if (when) {
            waitUntil(wakeCondition, lock, config.timebase->sourceClock(), *when,
                      [&] { return stop.load() || wakes != seen; });
        } else {
            wakeCondition.wait(lock, [&] { return stop.load() || wakes != seen; });
        }
    }
    std::uint64_t wakeCount() {
        std::lock_guard guard(wakeLock);
        return wakes;
    }

    void feed(std::shared_ptr<SegmentList> list, bool main);
    bool runFeed(const std::shared_ptr<SegmentList>& list, bool main, const Segment& first, bool& firstRun,
                 std::int64_t& next);
    void videoDecoder();
    void audioDecoder();
    void deliverVideo(AVFrame* frame, AVRational timeBase, std::int64_t offsetTicks);
    bool deliverPicture(const CMSampleBufferRef& sample, double start, double end);
    bool deliverAudio(const CMSampleBufferRef& sample, double start, double end);
    void outputEnded(TrackKind k);
    void noteOutput(TrackKind k, double start, double end);
};

namespace {

// Reads one run of continuous segments (same discontinuity domain, same init map) as one stream
// for libavformat. Retries a failed segment from where it stopped, with growing pauses on the
// injected clock; gives up (fatal) after the configured number of attempts.
struct RunReader {
    Pipeline::Impl* impl;
    SegmentList* list;
    Segment current;
    std::string init;
    std::size_t initPosition = 0;
    std::unique_ptr<ByteStream> stream;
    std::int64_t segmentBytes = 0;                // of the segment's bytes as served (the ciphertext of a keyed one)
    std::unique_ptr<SegmentDecryptor> decryptor;  // while a keyed segment is read
    std::string plain;                            // decrypted bytes not yet handed on
    std::size_t plainPosition = 0;
    // The run's movie fragments, when its initialization section describes them: each unkeyed
    // segment is then read with its tracks' runs interleaved in time.
    std::optional<std::vector<FragmentTrackInfo>> fragmentTracks;
    std::unique_ptr<FragmentInterleaver> interleaver;  // while such a segment is read
    int attempts = 0;
    double longestSegment = 0;            // the longest listed duration of the run's segments so far
    bool reachedEnd = false;              // no segment follows (finished list or the window slid)
    std::optional<std::int64_t> breakAt;  // the next run begins at this sequence number
    bool failed = false;

    // false: give up
    bool retryAfter(const LoadFailure& failure) {
        impl->reportFailure(failure, false);
        if (!failure.retryable || attempts >= impl->config.segmentRetries) {
            impl->reportFailure(failure, true);
            failed = true;
            return false;
        }
        // A growing pause on the injected clock, cut short by a stop.
        const auto pause = std::chrono::seconds(1 << std::min(attempts, 5));
        ++attempts;
        Clock& clock = *impl->config.clock;
        const auto deadline = clock.deadlineAfter(pause);
        std::unique_lock lock(impl->wakeLock);
        waitUntil(impl->wakeCondition, lock, clock, deadline, [&] { return impl->stop.load(); });
        return !impl->stop;
    }

    int read(std::uint8_t* into, int size) {
        while (true) {
            if (impl->stop || failed) return AVERROR_EXIT;
            if (plainPosition < plain.size()) {
                const std::size_t n = std::min(plain.size() - plainPosition, static_cast<std::size_t>(size));
                std::memcpy(into, plain.data() + plainPosition, n);
                plainPosition += n;
                return static_cast<int>(n);
            }
            // The run is over: libavformat may ask again, the answer stays the same.
            if (reachedEnd || breakAt) return AVERROR_EOF;
            if (initPosition < init.size()) {
                const std::size_t n = std::min(init.size() - initPosition, static_cast<std::size_t>(size));
                std::memcpy(into, init.data() + initPosition, n);
                initPosition += n;
                return static_cast<int>(n);
            }
            bool segmentDone = false;
            try {
                if (fragmentTracks && !current.key) {
                    if (!interleaver) interleaver = std::make_unique<FragmentInterleaver>(*fragmentTracks, opener());
                    const std::size_t n = interleaver->read(into, static_cast<std::size_t>(size));
                    if (n > 0) return static_cast<int>(n);
                } else {
                    if (current.key && !decryptor) {
                        decryptor = std::make_unique<SegmentDecryptor>(impl->keyFor(*current.key),
                                                                       ivFor(*current.key, current.sequence));
                    }
                    if (!stream) {
                        stream = impl->config.http->open(current.uri, current.byteRange, segmentBytes,
                                                         impl->config.generation);
                    }
                    if (!decryptor) {
                        const std::size_t n = stream->read(into, static_cast<std::size_t>(size));
                        if (n > 0) {
                            segmentBytes += static_cast<std::int64_t>(n);
                            return static_cast<int>(n);
                        }
                    } else {
                        std::uint8_t cipher[16 * 1024];
                        const std::size_t n = stream->read(cipher,
                                                           std::min(sizeof cipher, static_cast<std::size_t>(size)));
                        plain.clear();
                        plainPosition = 0;
                        if (n > 0) {
                            segmentBytes += static_cast<std::int64_t>(n);
                            decryptor->push(cipher, n, plain);
                            continue;
                        }
                        const bool whole = decryptor->finish(plain);
                        decryptor.reset();
                        if (!whole) {
                            impl->reportFailure(decryptionFailure("无法解密片段。",
                                                                  "The segment could not be decrypted.", current.uri,
                                                                  *impl->config.clock),
                                                true);
                            failed = true;
                            return AVERROR(EIO);
                        }
                    }
                }
                segmentDone = true;
            } catch (const LoadFailed& e) {
                stream.reset();
                if (!retryAfter(e.failure())) return AVERROR(EIO);
                continue;
            } catch (const LoadCancelled&) {
                return AVERROR_EXIT;
            } catch (const std::runtime_error& e) {
                impl->reportFailure(decryptionFailure("无法解密片段。", e.what(), current.uri, *impl->config.clock),
                                    true);
                failed = true;
                return AVERROR(EIO);
            }
            if (!segmentDone) continue;
            // The segment is read: go on with the next one of the run (after its last plaintext).
            stream.reset();
            interleaver.reset();
            segmentBytes = 0;
            attempts = 0;
            auto next = list->waitForSegment(current.sequence + 1, impl->stop);
            if (!next) {
                if (!impl->stop) reachedEnd = true;
                continue;
            }
            if (next->discontinuity || next->map != current.map || undecryptable(*next)) {
                breakAt = next->sequence;
                continue;
            }
            current = *next;
            longestSegment = std::max(longestSegment, current.duration);
        }
    }

    // The current segment's bytes from a position on (to its end, or to `to`) for the interleaver.
    SegmentOpener opener() {
        struct StreamSource : SegmentByteSource {
            explicit StreamSource(std::unique_ptr<ByteStream> s) : stream(std::move(s)) {}
            std::size_t read(std::uint8_t* into, std::size_t size) override { return stream->read(into, size); }
            std::unique_ptr<ByteStream> stream;
        };
        return [http = impl->config.http, uri = current.uri, range = current.byteRange,
                group = impl->config.generation](std::int64_t from, std::optional<std::int64_t> to,
                                                 bool mayDecline) -> std::unique_ptr<SegmentByteSource> {
            std::optional<ByteRange> wanted = range;
            std::int64_t skip = from;
            if (to) {
                wanted = ByteRange{*to - from, (range ? range->offset : 0) + from};
                skip = 0;
            }
            try {
                return std::make_unique<StreamSource>(http->open(uri, wanted, skip, group));
            } catch (const LoadFailed&) {
                if (!mayDecline) throw;
                return nullptr;
            }
        };
    }

    static int readPacket(void* opaque, std::uint8_t* buffer, int size) {
        return static_cast<RunReader*>(opaque)->read(buffer, size);
    }
};

// Nested opens (external references of a container) are refused: only the segments given load.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

void Pipeline::Impl::feed(std::shared_ptr<SegmentList> list, bool main) {
    std::int64_t next = -1;
    bool firstRun = true;
    bool ended = false;
    // A list still growing may list nothing yet: its first segment is waited for, not taken as the end.
    if (auto first = list->waitForSegmentAt(config.startTime, stop)) {
        next = first->sequence;
    } else {
        ended = !stop;
    }
    while (!stop && !ended) {
        auto segment = list->waitForSegment(next, stop);
        if (!segment) {
            ended = !stop;
            break;
        }
        if (undecryptable(*segment)) {
            reportFailure(mediaFailure(AVErrorContentIsUnavailable, "不支持加密的片段。",
                                       "Encrypted segments are not supported.", segment->uri, *config.clock,
                                       CoreMediaErrorSegmentUnreadable),
                          true);
            break;
        }
        std::int64_t after = -1;
        if (!runFeed(list, main, *segment, firstRun, after)) break;
        if (after < 0) {
            ended = !stop;
            break;
        }
        next = after;
    }
    if (main) {
        mainFeedDone = true;
        config.offsets->wakeAll();
    }
    // Kinds this feed would have carried but never saw are absent.
    if (main) {
        if (config.wantVideo) setPresence(TrackKind::video, false, nullptr, {});
        if (config.wantAudio && !config.audio) setPresence(TrackKind::audio, false, nullptr, {});
    } else if (config.wantAudio) {
        setPresence(TrackKind::audio, false, nullptr, {});
    }
    if (!ended || stop) return;
    // The end of the presentation: the decoders drain after what is queued.
    std::atomic<bool> ignoredFull{false};
    {
        std::lock_guard guard(stateLock);
        if (main && config.wantVideo) kind(TrackKind::video).feedDone = true;
        if ((main && !config.audio) || !main) kind(TrackKind::audio).feedDone = true;
    }
    if (main && config.wantVideo)
        videoQueue.push(QueuedPacket{nullptr, nullptr, {1, 90000}, 0, true, 0}, stop, ignoredFull);
    if (((main && !config.audio) || !main) && config.wantAudio) {
        audioQueue.push(QueuedPacket{nullptr, nullptr, {1, 90000}, 0, true, 0}, stop, ignoredFull);
    }
    changed();
}

bool Pipeline::Impl::runFeed(const std::shared_ptr<SegmentList>& list, bool main, const Segment& first, bool& firstRun,
                             std::int64_t& next) {
    RunReader reader;
    reader.impl = this;
    reader.list = list.get();
    reader.current = first;
    reader.longestSegment = first.duration;
    if (first.map) {
        while (!stop) {
            try {
                reader.init = config.http
                                  ->fetch(first.map->uri, kMaximumInitBytes, first.map->byteRange, config.generation)
                                  .bytes;
                if (first.map->key) {
                    SegmentDecryptor decryptor(keyFor(*first.map->key), ivFor(*first.map->key, first.sequence));
                    std::string plain;
                    decryptor.push(reinterpret_cast<const std::uint8_t*>(reader.init.data()), reader.init.size(),
                                   plain);
                    if (!decryptor.finish(plain)) {
                        reportFailure(decryptionFailure("无法解密初始化片段。",
                                                        "The initialization section could not be decrypted.",
                                                        first.map->uri, *config.clock),
                                      true);
                        return false;
                    }
                    reader.init = std::move(plain);
                }
                reader.fragmentTracks = fragmentTracksOf(reader.init);
                break;
            } catch (const LoadFailed& e) {
                if (!reader.retryAfter(e.failure())) return false;
            } catch (const LoadCancelled&) {
                return false;
            } catch (const std::runtime_error& e) {
                reportFailure(decryptionFailure("无法解密初始化片段。", e.what(), first.map->uri, *config.clock), true);
                return false;
            }
        }
        if (stop) return false;
    }

    // The I/O context outlives the format context (declared first): closing the input leaves custom
    // I/O to its owner.
    constexpr int kBufferSize = 64 * 1024;
    ffmpeg::IOContext io = ffmpeg::makeIOContext(kBufferSize, false, &reader, &RunReader::readPacket, nullptr, nullptr);
    if (!io) return false;
    ffmpeg::InputFormatContext format(avformat_alloc_context());
    if (!format) return false;
    io->seekable = 0;
    format->pb = io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseNestedOpen;
    format->format_whitelist = av_strdup("mpegts,mov,aac,ac3,eac3,mp3,flac");
    format->probesize = 5 * 1024 * 1024;
    format->max_analyze_duration = 3 * AV_TIME_BASE;
    const int opened = ffmpeg::openInput(format, nullptr, nullptr, nullptr);
    if (opened < 0) {
        // avformat_open_input has freed the format context; the I/O context goes with `io`.
        if (stop || reader.failed) return false;
        reportFailure(mediaFailure(AVErrorFileFormatNotRecognized, "无法将片段读取为媒体。",
                                   "The segment could not be read as media.", first.uri, *config.clock,
                                   CoreMediaErrorSegmentUnreadable),
                      !reader.reachedEnd);
        next = reader.reachedEnd ? -1 : first.sequence + 1;
        return !stop && reader.reachedEnd;
    }
    if (!describedByItsHeader(*format) && avformat_find_stream_info(format.get(), nullptr) < 0 &&
        (stop || reader.failed)) {
        return false;
    }

    // The streams this feed delivers.
    int videoIndex = -1, audioIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* s = format->streams[i];
        s->discard = AVDISCARD_ALL;
        const auto type = s->codecpar->codec_type;
        if (main && config.wantVideo && type == AVMEDIA_TYPE_VIDEO && videoIndex < 0 &&
            !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            videoIndex = static_cast<int>(i);
        } else if (type == AVMEDIA_TYPE_AUDIO && audioIndex < 0 && config.wantAudio && (!main || !config.audio)) {
            audioIndex = static_cast<int>(i);
        }
    }
    if (videoIndex >= 0) format->streams[videoIndex]->discard = AVDISCARD_DEFAULT;
    if (audioIndex >= 0) format->streams[audioIndex]->discard = AVDISCARD_DEFAULT;

    if (firstRun) {
        firstRun = false;
        if (main && config.wantVideo) {
            if (videoIndex >= 0) {
                AVStream* s = format->streams[videoIndex];
                const AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio
                                                                      : s->codecpar->sample_aspect_ratio;
                double width = s->codecpar->width;
                if (sar.num > 0 && sar.den > 0) width = width * sar.num / sar.den;
                setPresence(TrackKind::video, true, makeTrack(*s, 1, true),
                            CGSize{width, static_cast<double>(s->codecpar->height)});
            } else {
                setPresence(TrackKind::video, false, nullptr, {});
            }
        }
        if (config.wantAudio && (!main || !config.audio)) {
            if (audioIndex >= 0) {
                setPresence(TrackKind::audio, true, makeTrack(*format->streams[audioIndex], 2, false), {});
            } else {
                setPresence(TrackKind::audio, false, nullptr, {});
            }
        }
    }
    if (videoIndex < 0 && audioIndex < 0) {
        next = reader.breakAt.value_or(-1);
        return true;
    }

    // The timeline offset of this domain: decided by the main feed from the first timestamps of
    // the run, taken over by the audio rendition's feed.
    std::deque<PacketPtr> held;
    std::optional<std::int64_t> offset = config.offsets->get(first.discontinuitySequence);
    if (!offset && !main) {
        // The main feed decides the domain's offset; once it has finished, this feed decides.
        offset = config.offsets->wait(first.discontinuitySequence, stop, mainFeedDone);
    }
    if (stop) return false;

    const std::int64_t segmentStartTicks = secondsToTicks(first.start);
    // How far one stream of the run may lead the other past the queue's span: a segment's worth
    // (the playlist's target duration, or the longest segment of the run when that is longer) and a
    // margin for segments a little longer than announced. Taken as the run goes on, not once at its
    // start: a list that is still growing may list longer segments, and a larger target duration,
    // on a later load than the one this run began with.
    auto fragmentLagLimit = [&] { return std::max({list->targetDuration(), reader.longestSegment, 1.0}) + 1.0; };
    auto itemTicksOf = [&](const AVStream* s, std::int64_t ts) {
        return av_rescale_q(ts, s->time_base, kTicks) - *offset;
    };
    bool sentParameters = false;
    auto sendParameters = [&]() -> bool {
        sentParameters = true;
        if (videoIndex >= 0) {
            AVStream* s = format->streams[videoIndex];
            QueuedPacket marker{nullptr, copyParameters(s->codecpar), s->time_base, *offset, false, 0};
            if (!videoQueue.push(std::move(marker), stop, videoQueueFull)) return false;
        }
        if (audioIndex >= 0) {
            AVStream* s = format->streams[audioIndex];
            QueuedPacket marker{nullptr, copyParameters(s->codecpar), s->time_base, *offset, false, 0};
            if (!audioQueue.push(std::move(marker), stop, audioQueueFull)) return false;
        }
        return true;
    };
    auto route = [&](PacketPtr packet) -> bool {
        AVStream* s = format->streams[packet->stream_index];
        const bool video = packet->stream_index == videoIndex;
        const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        double itemSeconds = ts != AV_NOPTS_VALUE ? ticksToSeconds(itemTicksOf(s, ts)) : 0;
        double duration = packet->duration > 0 ? av_q2d(s->time_base) * static_cast<double>(packet->duration) : 0;
        // A container read in file order may hold a whole fragment of one stream before the other's
        // (an fMP4 fragment keeps its video run ahead of its audio run). While the other stream of
        // this feed has not reached this packet's time, this one may go past the queue's span:
        // otherwise a fragment longer than the span fills this queue before the other stream
        // shows, the decoders wait for a timeline that waits for both, and nothing ever starts.
        // A lag longer than a segment is no fragment's: the span holds again (memory stays bounded).
        bool beyondSpan = false;
        const double lagLimit = videoIndex >= 0 && audioIndex >= 0 ? fragmentLagLimit() : 0;
        {
            std::lock_guard guard(stateLock);
            auto& k = kind(video ? TrackKind::video : TrackKind::audio);
            if (ts != AV_NOPTS_VALUE) k.demuxedEnd = std::max(k.demuxedEnd, itemSeconds + duration);
            if (videoIndex >= 0 && audioIndex >= 0 && ts != AV_NOPTS_VALUE) {
                const double partnerEnd = std::max(kind(video ? TrackKind::audio : TrackKind::video).demuxedEnd,
                                                   first.start);
                beyondSpan = partnerEnd < itemSeconds && itemSeconds - partnerEnd <= lagLimit;
            }
        }
        QueuedPacket item{std::move(packet), nullptr, s->time_base, *offset, false, itemSeconds};
        const bool pushed = video ? videoQueue.push(std::move(item), stop, videoQueueFull, beyondSpan)
                                  : audioQueue.push(std::move(item), stop, audioQueueFull, beyondSpan);
        return pushed;
    };

    // A target inside this run (a seek): the video decode starts at the last sync sample at or before
    // it, not at the run's first packet; what lies before that sample would be decoded only to be
    // dropped. Video packets wait here from each sync sample on until one is decoded after the
    // target (no later packet can then be a sync sample at or before it), then go on together.
    bool seekingSyncSample = videoIndex >= 0 && config.skipBefore > first.start;
    std::vector<PacketPtr> fromSyncSample;
    auto releaseFromSyncSample = [&]() -> bool {
        seekingSyncSample = false;
        for (auto& waiting : fromSyncSample) {
            if (!route(std::move(waiting))) return false;
        }
        fromSyncSample.clear();
        return true;
    };
    auto routeFromSyncSample = [&](PacketPtr packet) -> bool {
        if (!seekingSyncSample || packet->stream_index != videoIndex) return route(std::move(packet));
        const AVStream* s = format->streams[videoIndex];
        const std::int64_t decodeTs = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const std::int64_t presentTs = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (decodeTs != AV_NOPTS_VALUE && ticksToSeconds(itemTicksOf(s, decodeTs)) > config.skipBefore) {
            return releaseFromSyncSample() && route(std::move(packet));
        }
        if ((packet->flags & AV_PKT_FLAG_KEY) && presentTs != AV_NOPTS_VALUE &&
            ticksToSeconds(itemTicksOf(s, presentTs)) <= config.skipBefore) {
            fromSyncSample.clear();
        }
        fromSyncSample.push_back(std::move(packet));
        return true;
    };

    std::size_t packetsSinceChange = 0;
    while (!stop) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) return false;
        const int got = av_read_frame(format.get(), packet.get());
        if (got == AVERROR_EOF || got == AVERROR_EXIT || stop || reader.failed) break;
        if (got < 0) {
            if (got == AVERROR(EAGAIN)) continue;
            // Damaged media: what was read stands; the next run starts after this segment.
            reportFailure(mediaFailure(AVErrorDecodeFailed, "片段中有无法读取的媒体。",
                                       "A segment holds unreadable media.", reader.current.uri, *config.clock,
                                       CoreMediaErrorSegmentUnreadable),
                          false);
            reader.breakAt = reader.current.sequence + 1;
            break;
        }
        if (packet->stream_index != videoIndex && packet->stream_index != audioIndex) continue;
        if (!offset) {
            // Hold the first packets until each delivered stream showed a timestamp.
            held.push_back(std::move(packet));
            bool videoSeen = videoIndex < 0, audioSeen = audioIndex < 0;
            std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
            std::int64_t earliestVideo = std::numeric_limits<std::int64_t>::max();
            for (const auto& p : held) {
                const std::int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
                if (ts == AV_NOPTS_VALUE) continue;
                const std::int64_t ticks = av_rescale_q(ts, format->streams[p->stream_index]->time_base, kTicks);
                earliest = std::min(earliest, ticks);
                if (p->stream_index == videoIndex) {
                    videoSeen = true;
                    earliestVideo = std::min(earliestVideo, ticks);
                }
                if (p->stream_index == audioIndex) audioSeen = true;
            }
            if (!((videoSeen && audioSeen) || held.size() >= 300)) continue;
            // The first picture stands at the segment's start: audio that leads it (an encoder's
            // priming samples, stream-copied before the first picture) falls before the start and is
            // trimmed there, so the item's time is the source's own and a target on a sync sample
            // is reached from that sample.
            if (earliestVideo != std::numeric_limits<std::int64_t>::max()) earliest = earliestVideo;
            if (earliest == std::numeric_limits<std::int64_t>::max()) earliest = segmentStartTicks;
            config.offsets->set(first.discontinuitySequence, earliest - segmentStartTicks);
            offset = config.offsets->get(first.discontinuitySequence);
            if (!sendParameters()) return false;
            while (!held.empty()) {
                PacketPtr p = std::move(held.front());
                held.pop_front();
                if (!routeFromSyncSample(std::move(p))) return false;
            }
            continue;
        }
        if (!sentParameters && !sendParameters()) return false;
        if (!routeFromSyncSample(std::move(packet))) return false;
        if (++packetsSinceChange % 64 == 0) changed();
    }
    if (stop) return false;
    // A run cut short before any timestamp: the held packets still go (the domain keeps offset 0).
    if (!offset && !held.empty()) {
        config.offsets->set(first.discontinuitySequence, 0);
        offset = config.offsets->get(first.discontinuitySequence);
        if (!sendParameters()) return false;
        while (!held.empty()) {
            PacketPtr p = std::move(held.front());
            held.pop_front();
            if (!routeFromSyncSample(std::move(p))) return false;
        }
    }
    if (!releaseFromSyncSample()) return false;
    changed();
    if (reader.failed) return false;
    next = reader.reachedEnd ? -1 : reader.breakAt.value_or(-1);
    return true;
}

void Pipeline::Impl::noteOutput(TrackKind k, double start, double end) {
    {
        std::lock_guard guard(stateLock);
        auto& state = kind(k);
        state.outputEnd = std::max(state.outputEnd, end);
        if (!state.landed && start >= config.skipBefore - 0.5) state.landed = true;
    }
    checkLanded();
}

void Pipeline::Impl::outputEnded(TrackKind k) {
    {
        std::lock_guard guard(stateLock);
        kind(k).outputEnded = true;
    }
    checkLanded();
    changed();
}

// Hands one picture to the sink once it is ready for more; a picture whose time passed meanwhile
// is dropped. false: stopped.
bool Pipeline::Impl::deliverPicture(const CMSampleBufferRef& sample, double start, double end) {
    bool waitedForRoom = false;
    while (!stop) {
        const std::uint64_t seen = wakeCount();
        const double rate = config.timebase->rate();
        if (config.videoSink->isReadyForMoreMediaData()) {
            // How far ahead of its time the picture goes tells the decoder's pace: taken at once
            // with its lead running short, the decoder is not keeping up, and does less now, while
            // the pictures it decodes are still in time, rather than once they reach the page late
            // (each of those cost its whole way there, and the next ones their time).
            effort.handedOver(start, end, config.timebase->seconds(), rate, !waitedForRoom,
                              config.videoSink->startLead());
            config.videoSink->enqueue(sample);
            ++decoded;
            noteOutput(TrackKind::video, start, end);
            return true;
        }
        const double now = config.timebase->seconds();
        if (rate > 0 && end <= now) {
            ++dropped;
            effort.droppedLate();
            return true;
        }
        effort.waitedForRoom(start, end, now, rate);
        waitedForRoom = true;
        waitForChange(seen, rate > 0 ? end : kInfinity);
    }
    return false;
}

bool Pipeline::Impl::deliverAudio(const CMSampleBufferRef& sample, double start, double end) {
    while (!stop) {
        const std::uint64_t seen = wakeCount();
        if (config.audioSink->isReadyForMoreMediaData()) {
            config.audioSink->enqueue(sample);
            noteOutput(TrackKind::audio, start, end);
            return true;
        }
        const double rate = config.timebase->rate();
        if (rate > 0 && end <= config.timebase->seconds()) return true;
        waitForChange(seen, rate > 0 ? end : kInfinity);
    }
    return false;
}

void Pipeline::Impl::deliverVideo(AVFrame* frame, AVRational timeBase, std::int64_t offsetTicks) {
    std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (ts == AV_NOPTS_VALUE) {
        ++dropped;
        return;
    }
    const std::int64_t itemTicks = av_rescale_q(ts, timeBase, kTicks) - offsetTicks;
    const double start = ticksToSeconds(itemTicks);
    double duration = frame->pkt_duration > 0 ? av_q2d(timeBase) * static_cast<double>(frame->pkt_duration) : 0;
    if (duration <= 0 || duration > 1) duration = 1.0 / 30;
    const double end = start + duration;
    if (end <= config.skipBefore) return;  // before the seek target: decoded only to reach it

    // The picture's planes are shared with libavcodec's frame, not copied.
    OSType format = 0;
    const bool full = frame->color_range == AVCOL_RANGE_JPEG;
    switch (frame->format) {
        case AV_PIX_FMT_YUV420P:
            format = full ? kCVPixelFormatType_420YpCbCr8PlanarFullRange : kCVPixelFormatType_420YpCbCr8Planar;
            break;
        case AV_PIX_FMT_YUVJ420P: format = kCVPixelFormatType_420YpCbCr8PlanarFullRange; break;
        case AV_PIX_FMT_NV12:
            format = full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                          : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
            break;
        case AV_PIX_FMT_P010LE:
            format = full ? kCVPixelFormatType_420YpCbCr10BiPlanarFullRange
                          : kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
            break;
        case AV_PIX_FMT_YUV420P10LE: format = kCVPixelFormatType_420YpCbCr10PlanarVideoRange; break;
        default: break;
    }
    CVPixelBufferRef image;
    if (format != 0) {
        std::shared_ptr<AVFrame> owner(av_frame_clone(frame), ffmpeg::FrameDeleter());
        if (!owner) return;
        std::array<CVPlaneDescription, 3> planes{};
        for (int p = 0; p < 3; ++p) {
            if (owner->data[p] && owner->linesize[p] > 0)
                planes[p] = {owner->data[p], static_cast<std::size_t>(owner->linesize[p])};
        }
        if (CVPixelBufferCreateWithPlanarBytes(static_cast<std::size_t>(frame->width),
                                               static_cast<std::size_t>(frame->height), format, planes, owner,
                                               image) != kCVReturnSuccess) {
            ++dropped;
            return;
        }
    } else {
        // Other layouts (4:2:2, 4:4:4, 12-bit, ...) are converted to NV12 or P010.
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        const bool deep = descriptor && descriptor->comp[0].depth > 8;
        const AVPixelFormat target = deep ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
        if (CVPixelBufferCreate(static_cast<std::size_t>(frame->width), static_cast<std::size_t>(frame->height),
                                deep ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                                     : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                image) != kCVReturnSuccess) {
            ++dropped;
            return;
        }
        ffmpeg::ScaleContext scaler(sws_getContext(frame->width, frame->height,
                                                   static_cast<AVPixelFormat>(frame->format), frame->width,
                                                   frame->height, target, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            ++dropped;
            return;
        }
        std::uint8_t* planes[4] = {image->baseAddressOfPlane(0), image->baseAddressOfPlane(1), nullptr, nullptr};
        int strides[4] = {static_cast<int>(image->bytesPerRowOfPlane(0)),
                          static_cast<int>(image->bytesPerRowOfPlane(1)), 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    }
    if (auto v = primariesTag(frame->color_primaries))
        image->setAttachment(kCVImageBufferColorPrimariesKey, *v, kCVAttachmentMode_ShouldPropagate);
    if (auto v = transferTag(frame->color_trc))
        image->setAttachment(kCVImageBufferTransferFunctionKey, *v, kCVAttachmentMode_ShouldPropagate);
    if (auto v = matrixTag(frame->colorspace))
        image->setAttachment(kCVImageBufferYCbCrMatrixKey, *v, kCVAttachmentMode_ShouldPropagate);
    if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0 &&
        frame->sample_aspect_ratio.num != frame->sample_aspect_ratio.den) {
        image->setAttachment(kCVImageBufferPixelAspectRatioKey,
                             MediaDictionary{{std::string(kCVImageBufferPixelAspectRatioHorizontalSpacingKey),
                                              frame->sample_aspect_ratio.num},
                                             {std::string(kCVImageBufferPixelAspectRatioVerticalSpacingKey),
                                              frame->sample_aspect_ratio.den}},
                             kCVAttachmentMode_ShouldPropagate);
    }
    CMFormatDescriptionRef description;
    if (CMVideoFormatDescriptionCreateForImageBuffer(*image, description) != noErr) return;
    CMSampleBufferRef sample;
    const CMSampleTimingInfo timing{CMTimeMakeWithSeconds(duration, 90000), CMTimeMake(itemTicks, 90000),
                                    kCMTimeInvalid};
    if (CMSampleBufferCreateReadyWithImageBuffer(image, description, timing, sample) != noErr) return;
    // The first picture of a run shows at once, so a paused player shows where it landed even when
    // that picture begins a little after the target.
    if (!firstPictureSent) {
        firstPictureSent = true;
        sample->withSampleAttachmentsArray(true, [](std::vector<MediaDictionary>* samples) {
            if (samples && !samples->empty()) (*samples)[0].set(kCMSampleAttachmentKey_DisplayImmediately, true);
        });
    }
    deliverPicture(sample, start, end);
}

void Pipeline::Impl::videoDecoder() {
    ffmpeg::CodecContext context;
    DecoderFeed feed;
    ffmpeg::Frame frame(av_frame_alloc());
    std::optional<DisposablePictures> disposable;
    auto receiveAll = [&] {
        while (!stop && context) {
            const int r = avcodec_receive_frame(context.get(), frame.get());
            if (r < 0) break;
            deliverVideo(frame.get(), feed.timeBase, feed.offsetTicks);
            av_frame_unref(frame.get());
        }
    };
    auto drain = [&] { drainDecoder(context.get(), receiveAll); };
    bool waited = false;
    while (auto item = videoQueue.pop(stop, &waited)) {
        // A decoder that waits for what it decodes is not the one behind: the pictures come late
        // from the feed, and leaving any out would gain nothing.
        if (waited) effort.waitedForPackets();
        if (item->end) {
            drain();
            outputEnded(TrackKind::video);
            return;
        }
        if (item->parameters) {
            if (!feed.adopt(*item, context != nullptr, drain)) continue;
            const ParametersPtr& parameters = feed.parameters;
            disposable.emplace(parameters->codec_id, parameters->extradata,
                               static_cast<std::size_t>(std::max(0, parameters->extradata_size)));
            const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
            context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
            if (!context || avcodec_parameters_to_context(context.get(), parameters.get()) < 0) {
                context.reset();
                reportFailure(mediaFailure(AVErrorDecodeFailed, "无法解码视频。", "The video cannot be decoded.", {},
                                           *config.clock, CoreMediaErrorSegmentUnreadable),
                              true);
                changed();
                return;
            }
            context->thread_count = std::max(1, config.decoderThreads);
            context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
            context->pkt_timebase = feed.timeBase;
            if (avcodec_open2(context.get(), codec, nullptr) < 0) {
                context.reset();
                reportFailure(mediaFailure(AVErrorDecodeFailed, "无法打开视频解码器。",
                                           "The video decoder could not be opened.", {}, *config.clock,
                                           CoreMediaErrorSegmentUnreadable),
                              true);
                changed();
                return;
            }
            continue;
        }
        if (!context || !item->packet) continue;
        // Behind its timeline while playing, the decoder leaves out what nothing refers to (the
        // picture counted as dropped), until it is ahead again.
        // (Every picture is read: the temporal layers seen tell which may go.)
        const bool mayGo = disposable &&
                           disposable->disposable(item->packet->data,
                                                  static_cast<std::size_t>(std::max(0, item->packet->size)));
        const bool playing = config.timebase->rate() > 0;
        const DecodeEffort::Level level = playing ? effort.level() : DecodeEffort::Level::full;
        if (level == DecodeEffort::Level::leaveOut && mayGo) {
            ++dropped;
            continue;
        }
        // Taken with the packet (each frame thread reads it as it starts the picture).
        context->skip_loop_filter = level == DecodeEffort::Level::full ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
        if (level != DecodeEffort::Level::full && mayGo) ++lighter;
        decodePacket(context.get(), item->packet.get(), receiveAll);
    }
}

void Pipeline::Impl::audioDecoder() {
    ffmpeg::CodecContext context;
    ffmpeg::ResampleContext resampler;
    DecoderFeed feed;
    int outputChannels = 0, outputRate = 0;
    AVChannelLayout inputLayout{};
    int inputFormat = -1, inputRate = 0;
    CMFormatDescriptionRef description;
    ffmpeg::Frame frame(av_frame_alloc());

    auto configure = [&](const AVFrame& f) -> bool {
        const int channels = f.ch_layout.nb_channels > 0 ? f.ch_layout.nb_channels : 2;
        const int rate = f.sample_rate > 0 ? f.sample_rate : 48000;
        if (resampler && inputFormat == f.format && inputRate == rate &&
            av_channel_layout_compare(&inputLayout, &f.ch_layout) == 0) {
            return true;
        }
        av_channel_layout_uninit(&inputLayout);
        if (f.ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&inputLayout, &f.ch_layout);
        } else {
            av_channel_layout_default(&inputLayout, channels);
        }
        outputChannels = channels > 8 ? 2 : channels;
        outputRate = rate;
        AVChannelLayout outputLayout{};
        av_channel_layout_default(&outputLayout, outputChannels);
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(&raw, &outputLayout, AV_SAMPLE_FMT_FLT, outputRate, &inputLayout,
                                             static_cast<AVSampleFormat>(f.format), rate, 0, nullptr);
        av_channel_layout_uninit(&outputLayout);
        resampler.reset(raw);
        if (made < 0 || !resampler || swr_init(resampler.get()) < 0) {
            resampler.reset();
            return false;
        }
        inputFormat = f.format;
        inputRate = rate;
        AudioChannelLayout layout;
        layout.mChannelLayoutTag = layoutTagFor(outputChannels);
        description.reset();
        return CMAudioFormatDescriptionCreate(AudioStreamBasicDescription::float32Interleaved(
                                                  outputRate, static_cast<std::uint32_t>(outputChannels)),
                                              &layout, {}, {}, description) == noErr;
    };

    auto deliverFrame = [&](AVFrame& f) {
        const std::int64_t ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
        if (ts == AV_NOPTS_VALUE || f.nb_samples <= 0 || !configure(f)) return;
        const std::int64_t capacity = swr_get_out_samples(resampler.get(), f.nb_samples);
        if (capacity <= 0) return;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(outputChannels) *
                                        4);
        std::uint8_t* out[1] = {bytes.data()};
        const int converted = swr_convert(resampler.get(), out, static_cast<int>(capacity),
                                          const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
        if (converted <= 0) return;
        std::int64_t frames = converted;
        double start = ticksToSeconds(av_rescale_q(ts, feed.timeBase, kTicks) - feed.offsetTicks);
        // Before the seek target: cut the samples that lie before it.
        if (start < config.skipBefore) {
            const std::int64_t cut = std::min<std::int64_t>(frames,
                                                            std::llround((config.skipBefore - start) * outputRate));
            if (cut >= frames) return;
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut * outputChannels * 4));
            frames -= cut;
            start += static_cast<double>(cut) / outputRate;
        }
        bytes.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(outputChannels) * 4);
        CMBlockBufferRef block;
        if (CMBlockBufferCreateWithMemoryBlock(std::move(bytes), block) != noErr) return;
        CMSampleBufferRef sample;
        const CMSampleTimingInfo timing{CMTimeMake(1, outputRate), CMTimeMakeWithSeconds(start, 90000), kCMTimeInvalid};
        if (CMSampleBufferCreate(block, true, description, frames, {timing}, {}, sample) != noErr) return;
        deliverAudio(sample, start, start + static_cast<double>(frames) / outputRate);
    };
    auto receiveAll = [&] {
        while (!stop && context) {
            if (avcodec_receive_frame(context.get(), frame.get()) < 0) break;
            deliverFrame(*frame);
            av_frame_unref(frame.get());
        }
    };
    auto drain = [&] { drainDecoder(context.get(), receiveAll); };
    while (auto item = audioQueue.pop(stop)) {
        if (item->end) {
            drain();
            outputEnded(TrackKind::audio);
            break;
        }
        if (item->parameters) {
            if (!feed.adopt(*item, context != nullptr, drain)) continue;
            const ParametersPtr& parameters = feed.parameters;
            const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
            context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
            if (!context || avcodec_parameters_to_context(context.get(), parameters.get()) < 0 ||
                avcodec_open2(context.get(), codec, nullptr) < 0) {
                context.reset();
                reportFailure(mediaFailure(AVErrorDecodeFailed, "无法解码音频。", "The audio cannot be decoded.", {},
                                           *config.clock, CoreMediaErrorSegmentUnreadable),
                              true);
                changed();
                break;
            }
            context->pkt_timebase = feed.timeBase;
            continue;
        }
        if (!context || !item->packet) continue;
        decodePacket(context.get(), item->packet.get(), receiveAll);
    }
    av_channel_layout_uninit(&inputLayout);
}

Pipeline::Pipeline(PipelineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Pipeline::~Pipeline() { stop(); }

void Pipeline::start() {
    Impl& i = *impl_;
    const PipelineConfig& c = i.config;
    // Kinds not asked for are absent from the start.
    if (!c.wantVideo) i.kinds[0].present = false;
    if (!c.wantAudio) i.kinds[1].present = false;
    {
        std::lock_guard guard(i.stateLock);
        i.feedsRunning = c.audio ? 2 : 1;
    }
    // Named, so a reading of where the CPU went (and a profile) tells them apart; libavcodec's own
    // workers take their decoder's name.
    const auto startNamed = [&i](const char* name, auto body) {
        i.threads.emplace_back([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name);
            body();
        });
    };
    startNamed("hls feed", [&i, list = c.main] { i.feed(list, true); });
    if (c.audio && c.wantAudio) startNamed("hls audio feed", [&i, list = c.audio] { i.feed(list, false); });
    if (c.wantVideo) startNamed("hls video", [&i] { i.videoDecoder(); });
    if (c.wantAudio) startNamed("hls audio", [&i] { i.audioDecoder(); });
}

void Pipeline::stop() {
    Impl& i = *impl_;
    if (i.stop.exchange(true)) {
        for (auto& t : i.threads) {
            if (t.joinable()) t.join();
        }
        return;
    }
    i.config.http->cancelGroup(i.config.generation);
    i.videoQueue.close();
    i.audioQueue.close();
    i.config.main->wakeAll();
    if (i.config.audio) i.config.audio->wakeAll();
    i.config.offsets->wakeAll();
    i.wake();
    for (auto& t : i.threads) {
        if (t.joinable()) t.join();
    }
    i.threads.clear();
    i.videoQueue.clear();
    i.audioQueue.clear();
}

PipelineReading Pipeline::reading() const {
    const Impl& i = *impl_;
    PipelineReading r;
    std::lock_guard guard(i.stateLock);
    double buffered = kInfinity;
    bool anyPresent = false;
    bool allKnown = true;
    bool feedsDone = true;
    bool outputsDone = true;
    double outputEnd = -kInfinity;
    for (const auto& k : i.kinds) {
        if (!k.present) {
            allKnown = false;
            continue;
        }
        if (!*k.present) continue;
        anyPresent = true;
        buffered = std::min(buffered, k.feedDone ? kInfinity : k.demuxedEnd);
        feedsDone = feedsDone && k.feedDone;
        outputsDone = outputsDone && k.outputEnded;
        outputEnd = std::max(outputEnd, k.outputEnd);
    }
    r.bufferedEnd = anyPresent && allKnown ? buffered : -kInfinity;
    r.feedsFinished = allKnown && anyPresent && feedsDone;
    r.outputsEnded = allKnown && (anyPresent ? outputsDone : true);
    r.outputEnd = outputEnd;
    const auto& video = i.kinds[0];  // the video kind
    r.videoPresent = video.present.value_or(false);
    r.videoOutputEnded = video.outputEnded;
    r.videoOutputEnd = video.outputEnd;
    r.queueFull = i.videoQueueFull || i.audioQueueFull;
    r.failed = i.failed;
    r.droppedFrames = i.dropped;
    r.decodedFrames = i.decoded;
    r.lighterFrames = i.lighter;
    r.peakQueuedVideoSeconds = i.videoQueue.peakSpan();
    r.peakQueuedAudioSeconds = i.audioQueue.peakSpan();
    return r;
}

std::uint64_t Pipeline::generation() const { return impl_->config.generation; }

void Pipeline::wake() { impl_->wake(); }

bool decodesCodec(const std::string& entry) {
    const std::string family = codecFamily(entry);
    AVCodecID id = AV_CODEC_ID_NONE;
    if (family == "avc1" || family == "avc3") id = AV_CODEC_ID_H264;
    else if (family == "hvc1" || family == "hev1" || family == "dvh1" || family == "dvhe") id = AV_CODEC_ID_HEVC;
    else if (family == "av01") id = AV_CODEC_ID_AV1;
    else if (family == "vp09") id = AV_CODEC_ID_VP9;
    else if (family == "ac-3") id = AV_CODEC_ID_AC3;
    else if (family == "ec-3") id = AV_CODEC_ID_EAC3;
    else if (family == "fLaC" || family == "flac") id = AV_CODEC_ID_FLAC;
    else if (family == "Opus" || family == "opus") id = AV_CODEC_ID_OPUS;
    else if (family == "mp4a") {
        // mp4a.40.x is AAC, mp4a.69 / mp4a.6B MP3, mp4a.a5 AC-3, mp4a.a6 E-AC-3.
        const std::string rest = entry.size() > 5 ? entry.substr(5) : std::string();
        if (rest.rfind("40", 0) == 0) id = AV_CODEC_ID_AAC;
        else if (rest == "69" || rest == "6B" || rest == "6b") id = AV_CODEC_ID_MP3;
        else if (rest == "a5" || rest == "A5") id = AV_CODEC_ID_AC3;
        else if (rest == "a6" || rest == "A6") id = AV_CODEC_ID_EAC3;
    } else if (family == "wvtt" || family == "stpp") {
        return true;  // subtitles the player does not decode but that do not stop the variant
    }
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

}  // namespace platform::hls
