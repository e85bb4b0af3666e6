// Demuxer: opening, stream probing and its repairs, closing.
#include "HalvexEngine/decode/Demuxer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <sstream>

#include "HalvexEngine/decode/CustomIOReaderBridge.h"
#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/decode/HeaderDescribedStreams.h"
#include "HalvexEngine/decode/private/DemuxerText.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/ffmpeg/FFmpegProtocols.h"
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/io/HTTPDiscIOReader.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/PathMarks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

namespace {

// Opens a media source, probes its streams, adjusts what libavformat reports about them and tears
// everything down again. Byte sources, disc titles included, meet in the provider overload of
// open(), which builds a context over custom I/O, while other URLs are opened by libavformat; both
// routes hand their context to adoptOpenedContainer(), which runs the probe. cancel(), close() and
// the interrupt callback share cancelled_, which is not set back to false here, so a cancelled or
// closed demuxer stays that way. providerLock_ covers the pointers cancel() picks up from another
// thread, and accessLock_ covers the context while it is closed.
constexpr EngineLogEmitter demuxerLog{EngineLog::Category::demux};

}  // namespace

// A kind other than openFailed and streamInfoFailed takes the last text, so a kind added later
// would be described as "read failed" until it gets a branch here.
DemuxerError::DemuxerError(Kind kind, std::int32_t code) : kind_(kind), code_(code) {
    const char* stage = kind == Kind::openFailed         ? "open failed"
                        : kind == Kind::streamInfoFailed ? "stream info failed"
                                                         : "read failed";
    setLocalizedDescription(std::string("Demuxer: ") + stage + " (" + ffmpegErrorDescription(code) + ")");
}

Demuxer::Demuxer(DemuxerRepairHooks hooks) : hooks_(std::move(hooks)) {}

// Harmless after an explicit close(): by then the context and provider are null and the list of
// owned readers is empty.
Demuxer::~Demuxer() { close(); }

void Demuxer::setOnNetworkPhaseChanged(std::function<void(ReaderNetworkPhase)> observer) {
    onNetworkPhaseChanged_ = std::move(observer);
    if (httpReader_) httpReader_->setOnNetworkPhaseChanged(onNetworkPhaseChanged_);
}

void Demuxer::setPlayIntentProvider(std::function<bool()> provider) {
    playIntentProvider_ = std::move(provider);
    if (httpReader_) httpReader_->setPlayIntentProvider(playIntentProvider_);
}

void Demuxer::recordOpenStage(DemuxerOpenStage stage) {
    if (platform::pathMarking()) {
        platform::pathMark(stage == DemuxerOpenStage::sourceOpened      ? "demuxer: source opened"
                           : stage == DemuxerOpenStage::containerOpened ? "demuxer: container opened"
                                                                        : "demuxer: streams probed");
    }
    // Runs inside the open on the opening thread. An observer that is slow at containerOpened
    // delays the stream probe, which starts only after it returns.
    if (onOpenProgress_) onOpenProgress_(stage);
}

// ---- the four ways in ------------------------------------------------------------------------

void Demuxer::open(const platform::URL& url, const HTTPHeaders& httpHeaders, const DemuxerOpenProfile& profile,
                   bool isLive, std::optional<int> discTitleID) {
    // Stored before the dispatch because openRemote(), allocateContext() and probeStreams() take
    // the profile from the member, not from an argument.
    openProfile_ = profile;
    if (isLive) {
        // With no audit source, probeStreams() leaves out the Dolby Vision audit, so a live URL is
        // not audited.
        auditSource_.reset();
    } else {
        auditSource_.emplace(url, httpHeaders);
    }
    const std::string scheme = url.scheme().value_or("");
    if (scheme == "http" || scheme == "https") {
        openRemote(url, httpHeaders, isLive, discTitleID);
        return;
    }
    if (url.isFileURL()) {
        // Any local file is offered to disc recognition, whatever its extension. One that is not a
        // disc comes back as false with its reader closed, and openDirect() then opens the path
        // anew; a file the reader cannot open goes there too.
        if (auto file = FileIOReader::open(url)) {
            if (openOwnedDiscImage(file, url, discTitleID, isLive)) return;
        }
    }
    openDirect(url);
}

void Demuxer::openRemote(const platform::URL& url, const HTTPHeaders& httpHeaders, bool isLive,
                         std::optional<int> discTitleID) {
    if (!isLive) {
        std::string extension = url.pathExtension();
        // Lowercased so that "ISO" matches "iso". The unsigned char parameter matters: passing a
        // negative char to tolower is undefined.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (extension == "iso" || extension == "img" || extension == "udf") {
            // An origin that does not tell the image's size gives no reader: the image is streamed.
            if (auto image = HTTPDiscIOReader::make(url, httpHeaders, 262144, 8388608, 3, 30.0)) {
                // False means the image was not recognised and its reader is already closed, so
                // control falls through to the plain HTTP source below.
                if (openOwnedDiscImage(image, url, discTitleID, false)) return;
            }
        }
    }
    auto configuration = AVIOReader::demuxerOpenConfiguration(url, httpHeaders, isLive, openProfile_);
    configuration.probeControl = probeControl_;
    configuration.onNetworkPhaseChanged = onNetworkPhaseChanged_;
    configuration.playIntentProvider = playIntentProvider_;
    auto reader = AVIOReader::make(std::move(configuration));
    {
        // Known to cancel() from here on: a cancel during the reader's open ends its wait.
        std::lock_guard guard(providerLock_);
        httpReader_ = reader;
    }
    // Pairs with cancel(), which sets the flag before it looks for a reader. A cancel that ran
    // before the reader was published found nothing to stop, but its flag is seen here; a later
    // one finds httpReader_. Testing before publishing would leave a gap between the two.
    if (cancelled_.load()) reader->cancel();
    try {
        open(std::shared_ptr<AVIOProvider>(reader), nullptr, isLive);
    } catch (...) {
        std::lock_guard guard(providerLock_);
        // No provider means the source never opened or was dropped again, so the reader is
        // released. If a provider is still installed, the failure came later, for example in the
        // stream probe, and close() releases both.
        if (!avioProvider_) httpReader_.reset();
        throw;
    }
}

void Demuxer::open(std::shared_ptr<IOReader> reader, const std::optional<std::string>& formatHint,
                   const DemuxerOpenProfile& profile, bool isLive, std::optional<int> discTitleID,
                   const std::optional<std::string>& cacheKey,
                   std::optional<std::pair<platform::URL, HTTPHeaders>> auditSource) {
    openProfile_ = profile;
    auditSource_ = std::move(auditSource);
    if (reader->discImageProbeEnabled()) {
        // Recognition reads where the file systems keep their descriptors; a reader that is not a disc
        // goes back to where it stood (a live reader reads on from there, a time-seekable one is
        // not rewound by the bridge).
        const std::int64_t standing = reader->seek(0, IOReader::seekCur);
        std::optional<DiscRecognition::Result> disc = DiscRecognition::recognize(reader, discTitleID, cacheKey);
        if (disc) {
            // The first isLive fills preservesSourcePosition and decides how the bridge treats the
            // title reader's position; the second is the live flag of the common open. Images the
            // demuxer opened itself pass false for the first.
            openRecognisedDisc(disc->reader, disc->formatHint, std::move(disc->titles), disc->selectedTitleIndex,
                               std::move(disc->clipTimeline), isLive, isLive);
            return;
        }
        // A negative value means the position could not be learned, so there is no place to return
        // to.
        if (standing >= 0) reader->seek(standing, IOReader::seekSet);
    }
    const AVInputFormat* format = formatHint ? av_find_input_format(formatHint->c_str()) : nullptr;
    open(std::make_shared<CustomIOReaderBridge>(std::move(reader), isLive), format, isLive);
}

bool Demuxer::openOwnedDiscImage(const std::shared_ptr<IOReader>& image, const platform::URL& url,
                                 std::optional<int> discTitleID, bool isLive) {
    std::optional<DiscRecognition::Result> disc;
    try {
        // The URL text serves as the recognition's cache key here, whereas a caller's reader
        // brings its own key or none.
        disc = DiscRecognition::recognize(image, discTitleID, url.absoluteString());
    } catch (...) {
        image->cancel();
        image->close();
        throw;
    }
    if (!disc) {
        image->cancel();
        image->close();
        return false;
    }
    // The URL names the whole image, not the title about to be opened, so it is dropped as an
    // audit source and the stream probe skips the audit.
    auditSource_.reset();
    ownedReaders_.push_back(image);  // closed after the title reader that reads it
    openRecognisedDisc(disc->reader, disc->formatHint, std::move(disc->titles), disc->selectedTitleIndex,
                       std::move(disc->clipTimeline), false, isLive);
    return true;
}

void Demuxer::openRecognisedDisc(std::shared_ptr<IOReader> titleReader, const std::string& formatHint,
                                 std::vector<DiscTitle> titles, int selectedIndex, std::vector<ClipSpan> clipTimeline,
                                 bool preservesSourcePosition, bool isLive) {
    configureDiscTitles(std::move(titles), selectedIndex, std::move(clipTimeline));
    // Put at the front because close() walks the list in order: with an image already stored,
    // [image] becomes [title, image], and the title reader closes before the reader it reads from.
    ownedReaders_.insert(ownedReaders_.begin(), titleReader);  // recognition made it: ours to close
    const AVInputFormat* format = av_find_input_format(formatHint.c_str());
    open(std::make_shared<CustomIOReaderBridge>(std::move(titleReader), preservesSourcePosition), format, isLive);
}

void Demuxer::configureDiscTitles(std::vector<DiscTitle> titles, int selectedIndex,
                                  std::vector<ClipSpan> clipTimeline) {
    discTitles_ = std::move(titles);
    selectedDiscTitleIndex_ = selectedIndex;
    // An index outside the list, or an empty list, gives an empty language map instead of an
    // access past the end: index 2 with two titles yields no languages.
    const bool inRange = selectedIndex >= 0 && selectedIndex < static_cast<int>(discTitles_.size());
    discStreamLanguages_ = inRange ? discTitles_[static_cast<std::size_t>(selectedIndex)].streamLanguages
                                   : std::map<int, std::string>{};
    clipTimeline_ = std::move(clipTimeline);
    lastClipIndex_ = 0;
    lastReadClipIdx_ = -1;
    clipBase0Sec_ = NAN;
    clipResolvedShiftSec_.clear();
    // Clip 0 is the reference with shift 0 and the others start as NAN, meaning not resolved yet:
    // three clips give {0, NAN, NAN}. The test keeps element 0 from being written in an empty
    // vector.
    if (!clipTimeline_.empty()) {
        clipResolvedShiftSec_.assign(clipTimeline_.size(), NAN);
        clipResolvedShiftSec_[0] = 0.0;
    }
    diagLastLoggedClipIndex_ = -1;
    diagPrevFoldedSec_ = NAN;
}

// Returns null when memory runs out; both callers turn that into openFailed(-1). The context keeps
// a raw pointer to this demuxer for its interrupt callback, so it must not outlive it.
AVFormatContext* Demuxer::allocateContext() {
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return nullptr;
    context->probesize = openProfile_.probesize;
    context->max_analyze_duration = openProfile_.maxAnalyzeDuration;
    context->interrupt_callback.callback = &Demuxer::interruptCallback;
    context->interrupt_callback.opaque = this;
    return context;
}

// libavformat polls this during blocking work, and a nonzero result aborts the operation. Since
// the caller is C code, no exception may pass through it: a throw from check() becomes 1, and
// throwIfProbeFailed() raises the stored failure once libavformat has returned.
int Demuxer::interruptCallback(void* opaque) {
    auto* demuxer = static_cast<Demuxer*>(opaque);
    if (demuxer->cancelled_.load()) return 1;
    if (!demuxer->probeControl_) return 0;
    try {
        demuxer->probeControl_->check();
        return 0;
    } catch (...) {
        return 1;
    }
}

void Demuxer::open(std::shared_ptr<AVIOProvider> provider, const AVInputFormat* inputFormat, bool isLive) {
    provider->open();  // throws with nothing left to clean up
    // Until this call cancel() can reach only an HTTP reader; a custom reader's provider becomes
    // visible to it here. It has to precede the flag test below, so that a cancel is caught on one
    // side or the other.
    setProvider(provider);
    if (cancelled_.load()) provider->cancel();  // a cancel() that came while the source opened
    recordOpenStage(DemuxerOpenStage::sourceOpened);

    // A new context counts from byte 0, while a retained live reader may stand further on. Only
    // custom, seekable live readers need the two brought together; none of the outcomes below
    // stops the open.
    if (isLive && provider->isSeekable() && provider->isCustomReader()) {
        const auto position = provider->readerPosition();
        if (!position) {
            demuxerLog(
                "[Demuxer] live reopen: the retained reader does not report its position, so the source is "
                "read from its base");
        } else if (*position > 0) {
            // The context is fresh (nothing buffered, at 0) and the reader already stands at p: the
            // axis is moved without touching the reader. avio_seek would serve a short forward seek
            // by reading, and dropping, p bytes of the live source.
            AVIOContext* io = provider->context();
            std::int64_t landed = -1;
            // Equal pointers mean an empty buffer, so avio_tell() returns pos itself: with the
            // reader at 188000, pos is set to 188000 and landed matches. With bytes buffered,
            // setting pos alone would misplace them, hence the real seek.
            if (io->buf_ptr == io->buf_end) {
                io->pos = *position;
                landed = avio_tell(io);
            } else {
                landed = avio_seek(io, *position, SEEK_SET);
            }
            // Asked again to find out whether aligning the context moved the reader, which decides
            // between the last two log messages.
            const auto after = provider->readerPosition();
            const std::string p = std::to_string(*position);
            if (landed != *position) {
                demuxerLog("[Demuxer] live reopen could not align to " + p + " bytes (avio_seek -> " +
                           std::to_string(landed) + ")");
            } else if (!after || *after == *position) {
                demuxerLog("[Demuxer] live reopen aligned to the reader's cursor at " + p + " bytes");
            } else {
                demuxerLog("[Demuxer] live reopen aligned the axis to " + p + " bytes, but the reader then reported " +
                           std::to_string(*after) +
                           ": its position report and its SEEK_SET argument are on different axes, so the source has "
                           "been repositioned by the alignment (see docs/formats.md, custom byte sources)");
            }
        }
    }

    // For failures before a context is adopted. Clearing the provider also releases httpReader_
    // through setProvider(), so a later cancel() does not reach a closed source.
    const auto dropProvider = [this] {
        avioProvider_->close();
        setProvider(nullptr);
    };
    platform::ffmpeg::InputFormatContext context(allocateContext());
    if (!context) {
        dropProvider();
        throw DemuxerError::openFailed(-1);
    }
    context->pb = provider->context();
    // Marks pb as the caller's, so closing the context leaves it alone and the provider remains
    // the one to close it.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;

    platform::ffmpeg::Dictionary options;
    options.set("fflags", "+genpts");
    // For transport and program streams libavformat would otherwise estimate the duration by
    // reading timestamps near the end. That means a jump a sequential or live source should not
    // make, and needless work when the duration is declared.
    if (openProfile_.avioSequentialOnly || isLive || openProfile_.declaredDurationSeconds) {
        options.set("skip_estimate_duration_from_pts", "1");
    }
    // The main bytes arrive through pb; this list limits what libavformat may open by itself, such
    // as a URL named inside the container. A custom reader gets the no-protocol list.
    options.set("protocol_whitelist", provider->isCustomReader() ? kNoFFmpegProtocols : kRemoteFFmpegProtocols);
    const int result = platform::ffmpeg::openInput(context, nullptr, inputFormat, &options);
    if (result < 0) {
        // Cleanup comes first because the next call may throw. If it returns, no probe control has
        // failed and libavformat's own code is reported.
        dropProvider();
        throwIfProbeFailed();
        throw DemuxerError::openFailed(result);
    }
    adoptOpenedContainer(context.release());
    // Reached only after the stream probe has succeeded, so the provider's open phase spans
    // probing as well as the header.
    provider->endOpenPhase();
}

// No provider exists on this path, so cancel() works through the flag alone: the interrupt
// callback sees it and makes libavformat give up.
void Demuxer::openDirect(const platform::URL& url) {
    platform::ffmpeg::InputFormatContext context(allocateContext());
    if (!context) throw DemuxerError::openFailed(-1);
    platform::ffmpeg::Dictionary options;
    options.set("fflags", "+genpts");
    options.set("protocol_whitelist", ffmpegProtocolWhitelist(url).c_str());
    const std::string location = url.isFileURL() ? url.path() : url.absoluteString();
    const int result = platform::ffmpeg::openInput(context, location.c_str(), nullptr, &options);
    if (result < 0) {
        throwIfProbeFailed();
        throw DemuxerError::openFailed(result);
    }
    adoptOpenedContainer(context.release());
}

// Kept from here on (a failing stream probe leaves it for close()).
void Demuxer::adoptOpenedContainer(AVFormatContext* context) {
    // Stored before the probe, because ownership has already left the caller's handle; if the
    // probe throws, this member is what lets close() free the context.
    formatContext_ = context;
    recordOpenStage(DemuxerOpenStage::containerOpened);
    probeStreams();
    recordOpenStage(DemuxerOpenStage::streamsProbed);
}

// A probe control that failed interrupted libavformat: its own failure is the open's.
void Demuxer::throwIfProbeFailed() {
    if (!probeControl_) return;
    if (auto failure = probeControl_->failure()) std::rethrow_exception(failure);
}

// ---- stream probing ---------------------------------------------------------------------------

void Demuxer::probeStreams() {
    unresolvableAudioStreams_.clear();
    // Leaves out more than the pass: the duration override, the Dolby Vision audit and the FourCC
    // marking below are skipped too.
    if (openProfile_.skipStreamInfo) return;
    AVFormatContext* context = formatContext_;

    // Attached pictures and audio without a decoder would keep stream probing reading up to the whole
    // budget for parameters it can never find.
    int reclassified = 0;
    std::vector<int> retyped;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            // This change is permanent, unlike the audio retyping below: the index does not go
            // into retyped, so the picture stays an attachment.
            stream->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
            ++reclassified;
            continue;
        }
        const AVCodecParameters* parameters = stream->codecpar;
        // All conditions must hold. A stream that already has 48000 Hz and 2 channels is left
        // alone even without a decoder, since nothing is missing, and one with no codec id is left
        // for the pass to identify.
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->codec_id != AV_CODEC_ID_NONE &&
            (parameters->sample_rate == 0 || parameters->ch_layout.nb_channels == 0) &&
            !avcodec_find_decoder(parameters->codec_id)) {
            unresolvableAudioStreams_.push_back({static_cast<int>(i), avcodec_get_name(parameters->codec_id)});
            stream->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
            retyped.push_back(static_cast<int>(i));
        }
    }
    attachedPictureStreamsReclassified_ = reclassified;
    if (!unresolvableAudioStreams_.empty()) {
        std::string list;
        for (const auto& entry : unresolvableAudioStreams_) {
            if (!list.empty()) list += ' ';
            list += std::to_string(entry.index) + "=" + entry.codec;
        }
        demuxerLog("[Demuxer] no decoder for audio stream(s) " + list + "; not probed, source plays without them");
    }

    // An MP4 whose header describes every stream needs no pass (it would decode a picture for what
    // the track's records already say).
    int result = 0;
    // The header is consulted only if no stream was retyped above; otherwise the short-circuit
    // goes straight to the full pass.
    if (retyped.empty() && reclassified == 0 && describeStreamsFromHeader(*context)) {
        demuxerLog("[Demuxer] streams described by the header; stream-info pass left out");
    } else {
        result = avformat_find_stream_info(context, nullptr);
    }
    // Done before the result is tested, so the audio types are back even when the pass failed and
    // the open throws.
    for (int index : retyped) {
        if (index < static_cast<int>(context->nb_streams)) {
            context->streams[index]->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        }
    }
    if (result < 0) {
        throwIfProbeFailed();
        throw DemuxerError::streamInfoFailed(result);
    }

    // Must follow the pass, which would otherwise overwrite the declared duration and bit rate
    // with its own estimates.
    applyTrustedTransportStreamMetadata();
    if (openProfile_.auditsRecordlessDolbyVision && auditSource_ && hooks_.auditRecordlessDolbyVision) {
        const int best = bestVideoStreamIndex();
        if (best >= 0 && context->streams[best]->codecpar) {
            hooks_.auditRecordlessDolbyVision(*context->streams[best], auditSource_->first.absoluteString(),
                                              auditSource_->second);
        }
    }
    markFourCCCarriedStreams();
}

void Demuxer::applyTrustedTransportStreamMetadata() {
    const auto& declared = openProfile_.declaredDurationSeconds;
    // Rejects NaN, zero and negative values. The upper bound is the largest 64-bit microsecond
    // count in seconds, so the multiplication by 1000000 and the cast further down cannot
    // overflow.
    if (!declared || !(*declared > 0) || !std::isfinite(*declared) || *declared >= 9223372036854.775) return;
    const auto name = formatName();
    if (!name || name->find("mpegts") == std::string::npos) return;
    AVFormatContext* context = formatContext_;
    const double d = *declared;
    const double dUs = d * 1000000.0;
    const auto size = avioProvider_ ? avioProvider_->knownSize() : std::nullopt;
    if (size && *size > 0) {
        // Average rate from size and declared length: 900000000 bytes over 3600 s gives 2000000
        // bit/s.
        const double rate = static_cast<double>(*size) * 8.0 / d;
        if (rate > 0 && std::isfinite(rate)) context->bit_rate = static_cast<std::int64_t>(rate);
    } else if (context->duration > 0 && context->bit_rate > 0) {
        // Without a size, the old duration times the old rate stands for the total bits, spread
        // over the declared length: 1000 s at 4000000 bit/s, declared as 2000 s, gives 2000000.
        // Both durations are in microseconds, so the units cancel. It has to run before the
        // duration is replaced.
        const double rate = static_cast<double>(context->duration) * static_cast<double>(context->bit_rate) / dUs;
        if (rate > 0 && std::isfinite(rate)) context->bit_rate = static_cast<std::int64_t>(rate);
    }
    context->duration = static_cast<std::int64_t>(dUs);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const auto type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        // From microseconds to the stream's own ticks: 60 s is 60000000, which at 1/90000 becomes
        // 5400000.
        stream->duration = av_rescale_q(context->duration, AVRational{1, 1000000}, stream->time_base);
    }
    demuxerLog("[Demuxer] trusted TS metadata: duration=" + demuxtext::shortestDouble(d) +
               "s bitrate=" + std::to_string(context->bit_rate));
}

void Demuxer::markFourCCCarriedStreams() {
    generatedPTSStreams_.clear();
    const auto name = formatName();
    if (!name) return;
    const bool matroska = demuxtext::formatNameIsMatroska(*name);
    const bool avi = demuxtext::formatNameIsAVI(*name);
    if (!matroska && !avi) return;
    AVFormatContext* context = formatContext_;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        // With no video delay the decoder does not reorder, so decode order is already
        // presentation order and the generated PTS can stay. The value may come from the
        // stream-info pass, which is why this runs last.
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO || parameters->video_delay <= 0) continue;
        // In Matroska a zero tag means the track was not carried by FourCC, so it is passed over;
        // AVI tracks are not put to this test.
        if (matroska && parameters->codec_tag == 0) continue;
        const auto codec = parameters->codec_id;
        if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_AV1) continue;
        // Only records the index; readPacket() clears the PTS of packets from these streams.
        generatedPTSStreams_.insert(static_cast<int>(i));
        demuxerLog("[Demuxer] HV#407 stream=" + std::to_string(i) + " in " + *name +
                   " is FourCC-carried (tag=" + demuxtext::fourCCText(parameters->codec_tag) +
                   " videoDelay=" + std::to_string(parameters->video_delay) +
                   "); the container carries no PTS, so the +genpts axis is decode order. Clearing PTS, the "
                   "decoder's reorder owns presentation.");
    }
}

// ---- lifecycle ----------------------------------------------------------------------------------

void Demuxer::cancel() {
    // Set before the lock is taken, so an opening thread that installs its source afterwards still
    // finds the flag.
    cancelled_.store(true);
    std::shared_ptr<AVIOProvider> provider;
    {
        std::lock_guard guard(providerLock_);
        provider = avioProvider_;
        if (!provider) provider = httpReader_;  // still opening
    }
    // Called after the lock is released, so a slow cancel does not hold up setProvider(). The
    // local shared_ptr keeps the provider alive even if close() drops it meanwhile.
    if (provider) provider->cancel();
}

void Demuxer::setProvider(std::shared_ptr<AVIOProvider> provider) {
    std::lock_guard guard(providerLock_);
    avioProvider_ = std::move(provider);
    if (!avioProvider_) httpReader_.reset();
}

void Demuxer::close() {
    cancelled_.store(true);
    std::shared_ptr<AVIOProvider> provider = avioProvider_;
    // Must come before accessLock_: a reading thread may hold that lock while blocked on input,
    // and cancelling makes its read return. In the other order, close() would wait as long as the
    // read does.
    if (provider) provider->cancel();
    {
        std::lock_guard guard(accessLock_);
        // The context goes before its provider because its pb belongs to the provider and must
        // still be valid while the container closes.
        if (formatContext_) avformat_close_input(&formatContext_);
        formatContext_ = nullptr;
        compositionRepair_.reset();
        compositionRepairEvaluated_ = false;
    }
    if (provider) {
        // Closing runs from the outside in: context, provider, title reader, then image reader, so
        // nothing is closed while a layer above still reads from it.
        provider->close();
        setProvider(nullptr);
    }
    // The readers the demuxer made itself (a disc title's reader, the image reader under it); a
    // caller's reader stays open.
    for (const auto& reader : ownedReaders_) reader->close();
    // Emptied so that a second close(), such as the destructor's, does not close the same readers
    // again.
    ownedReaders_.clear();
}

}  // namespace halvex
