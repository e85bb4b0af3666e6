#include "Platform/AVFoundation/ProgressiveAudioPlayer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "Platform/AVFoundation/AVError.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/private/HLSHTTP.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/Media/CoreAudioTypes.h"
#include "Platform/Network/URLError.h"

namespace platform {

namespace {

using ProgressiveInput = ffmpeg::InputFormatContext;

// The player's errors read in the app's language (Simplified Chinese), as the phone words them for
// an app localized in it alone.
NSError progressiveError(long code, const std::string& description) {
    return NSError(std::string(AVFoundationErrorDomain), code, description);
}

// A whole file is read from its own address alone. A demuxer that opens addresses of its own (an
// HLS or DASH list, a concat script, which FFmpeg takes for any content that reads as one) would go
// to hosts the answer names with the asset's header fields: FFmpeg hands the input's options,
// "headers" among them, to every nested open. Only the input's own address opens.
int openOnlyTheInput(AVFormatContext* context, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    static const auto defaultOpen = [] {
        AVFormatContext* plain = avformat_alloc_context();
        auto open = plain ? plain->io_open : nullptr;
        avformat_free_context(plain);
        return open;
    }();
    if (!defaultOpen || !context->url || !url || std::strcmp(context->url, url) != 0) return AVERROR(EPERM);
    return defaultOpen(context, pb, url, flags, options);
}

// Opens `url` with the protocols its kind may use; the asset's headers ride remote requests to its
// own origin only (a header whose name or value holds CR or LF is never sent). FFmpeg's HTTP
// follows a redirect with every header it was given, to any host: so the address is first
// resolved by the platform's session, which keeps the headers within the origin, and FFmpeg reads
// where it ended, with the headers only when that is the asset's origin and then with no redirect
// of its own. Throws AVError.
ProgressiveInput openProgressiveInput(const URL& url, const std::map<std::string, std::string>& headers, Clock& clock) {
    const bool local = url.isFileURL();
    std::string target = local ? url.path() : url.absoluteString();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", local ? "file" : "http,https,tcp,tls,crypto", 0);
    if (!local) {
        // A connection that ends before the length the answer stated is no end of the file: the
        // read goes on at once with a ranged request from where it stopped (an origin that accepts
        // ranges). Should that one end there too, the read fails and the item with it.
        av_dict_set(&options, "reconnect", "1", 0);
        av_dict_set(&options, "reconnect_delay_max", "0", 0);
    }
    std::map<std::string, std::string> sent;
    for (const auto& [name, value] : headers) {
        if ((name + value).find_first_of("\r\n") == std::string::npos && !name.empty()) sent.emplace(name, value);
    }
    if (!local && !sent.empty()) {
        std::optional<URL> resolved;
        try {
            resolved = std::make_shared<hls::HTTPAccess>(url, sent, clock)->resolve(target);
        } catch (const std::exception&) {
            av_dict_free(&options);
            throw AVError(progressiveError(AVErrorFileFormatNotRecognized, "无法打开媒体。"));
        }
        target = resolved->absoluteString();
        std::string lines;
        if (resolved->isSameOrigin(url)) {
            for (const auto& [name, value] : sent) lines += name + ": " + value + "\r\n";
        }
        if (!lines.empty()) {
            av_dict_set(&options, "headers", lines.c_str(), 0);
            av_dict_set(&options, "max_redirects", "0", 0);
        }
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        av_dict_free(&options);
        throw AVError(progressiveError(AVErrorFileFormatNotRecognized, "无法打开媒体。"));
    }
    raw->io_open = openOnlyTheInput;
    const int opened = avformat_open_input(&raw, target.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        throw AVError(progressiveError(AVErrorFileFormatNotRecognized, "无法打开媒体。"));
    }
    ProgressiveInput input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        throw AVError(progressiveError(AVErrorFileFormatNotRecognized, "无法读取媒体。"));
    }
    return input;
}

double progressiveDuration(const AVFormatContext& input) {
    return input.duration > 0 ? static_cast<double>(input.duration) / AV_TIME_BASE : 0;
}

std::vector<std::shared_ptr<AVAssetTrack>> progressiveTracks(const AVFormatContext& input) {
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& stream = *input.streams[i];
        AVAssetTrack::Description d;
        d.trackID = static_cast<int>(i) + 1;
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            d.mediaType = std::string(AVMediaTypeAudio);
        } else if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            d.mediaType = std::string(AVMediaTypeVideo);
            d.naturalSize = CGSize{static_cast<double>(stream.codecpar->width),
                                   static_cast<double>(stream.codecpar->height)};
            d.isPlayable = false;  // pictures of an audio file are never decoded here
        } else {
            continue;
        }
        if (const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0)) {
            d.languageCode = std::string(language->value);
        }
        tracks.push_back(std::make_shared<AVAssetTrack>(std::move(d)));
    }
    return tracks;
}

}  // namespace

struct ProgressiveAudioPlayer::Impl : public AudioSink::Listener, public std::enable_shared_from_this<Impl> {
    explicit Impl(AVPlaybackContext c) : context(std::move(c)), clock(*context.clock) {}

    AVPlaybackContext context;
    Clock& clock;
    std::shared_ptr<void> timebaseObservation;

    std::mutex lock;
    std::condition_variable changed;
    // Under lock.
    bool stopping = false;    // the backend stops: every thread ends
    bool runStop = false;     // the decoder run ends (a seek or stop)
    std::uint64_t wakes = 0;  // counts wake-ups, so a waiter sees any change
    bool ready = false;       // opened and reported ready
    bool failed = false;
    std::optional<NSError> failure;  // a failure after ready, for the watcher to say
    float rate = 0;
    bool immediate = false;
    bool decodeEnded = false;  // the run delivered its last sample
    double outputEnd = 0;      // end of the last sample delivered
    bool endReported = false;
    std::optional<AVPlayerTimeControlStatus> reportedStatus;
    // The member's rate changes and seeks so far: the watcher's end, decided before one of them,
    // leaves what it asked for standing.
    std::uint64_t controlChanges = 0;
    // Held while the end's pause is published and while a rate change is taken, so that neither
    // falls between the other's check and its report (recursive: the reporter's observers may
    // change the rate on this thread).
    std::recursive_mutex statusLock;

    std::thread decoder;
    std::thread watcher;

    void audioSinkReadyForMoreMediaData() override { wake(); }

    void wake() {
        {
            std::lock_guard guard(lock);
            ++wakes;
        }
        changed.notify_all();
    }

    // Never called with `lock` held: the reporter's observers may call back into the backend.
    void reportStatus(AVPlayerTimeControlStatus status) {
        {
            std::lock_guard guard(lock);
            if (reportedStatus == status) return;
            reportedStatus = status;
        }
        std::optional<std::string> reason;
        if (status == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) {
            reason = "AVPlayerWaitingToMinimizeStallsReason";
        }
        context.reporter.setTimeControlStatus(status, reason);
    }

    // ---- the decoder run (its own thread) ----
    void run(double startSeconds, bool firstRun) {
        try {
            ProgressiveInput input = openProgressiveInput(context.asset->url(), context.asset->httpHeaderFields(),
                                                          clock);
            const int audioIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (audioIndex < 0) throw AVError(progressiveError(AVErrorDecodeFailed, "媒体中没有声音。"));
            AVStream& stream = *input->streams[audioIndex];
            const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
            ffmpeg::CodecContext decoderContext(codec ? avcodec_alloc_context3(codec) : nullptr);
            if (!decoderContext || avcodec_parameters_to_context(decoderContext.get(), stream.codecpar) < 0 ||
                avcodec_open2(decoderContext.get(), codec, nullptr) < 0) {
                throw AVError(progressiveError(AVErrorDecodeFailed, "无法解码声音。"));
            }
            for (unsigned i = 0; i < input->nb_streams; ++i) {
                if (static_cast<int>(i) != audioIndex) input->streams[i]->discard = AVDISCARD_ALL;
            }
            if (firstRun) {
                const double duration = progressiveDuration(*input);
                context.reporter.setDuration(duration > 0 ? CMTimeMakeWithSeconds(duration, 90000) : kCMTimeIndefinite);
                context.reporter.setTracks(progressiveTracks(*input));
                if (duration > 0) {
                    const CMTimeRanges whole{
                        CMTimeRangeFromTimeToTime(kCMTimeZero, CMTimeMakeWithSeconds(duration, 90000))};
                    context.reporter.setSeekableTimeRanges(whole);
                }
            }
            if (startSeconds > 0) {
                const std::int64_t target = static_cast<std::int64_t>(startSeconds * AV_TIME_BASE);
                av_seek_frame(input.get(), -1, target, AVSEEK_FLAG_BACKWARD);
            }
            if (firstRun) {
                {
                    std::lock_guard guard(lock);
                    ready = true;
                }
                context.reporter.readyToPlay();
                wake();
            }
            decode(*input, stream, *decoderContext, startSeconds);
        } catch (const AVError& error) {
            bool wasReady = false;
            {
                std::lock_guard guard(lock);
                failed = true;
                wasReady = ready;
                if (wasReady) failure = error.error();
            }
            // A failure while playing is the watcher's to say: it alone sets the timeline going.
            if (!wasReady) context.reporter.failed(error.error());
            wake();
        }
    }

    void decode(AVFormatContext& input, AVStream& stream, AVCodecContext& decoderContext, double skipBefore) {
        ffmpeg::Packet packet(av_packet_alloc());
        ffmpeg::Frame frame(av_frame_alloc());
        ffmpeg::ResampleContext resampler;
        CMFormatDescriptionRef description;
        int channels = 0, sampleRate = 0;
        const double origin = stream.start_time != AV_NOPTS_VALUE ? av_q2d(stream.time_base) * stream.start_time : 0;

        auto configure = [&](const AVFrame& f) {
            if (resampler) return true;
            AVChannelLayout inputLayout{};
            if (f.ch_layout.nb_channels > 0) {
                av_channel_layout_copy(&inputLayout, &f.ch_layout);
            } else {
                av_channel_layout_default(&inputLayout, 2);
            }
            channels = inputLayout.nb_channels > 8 ? 2 : inputLayout.nb_channels;
            sampleRate = f.sample_rate > 0 ? f.sample_rate : 48000;
            AVChannelLayout outputLayout{};
            av_channel_layout_default(&outputLayout, channels);
            SwrContext* raw = nullptr;
            const int made = swr_alloc_set_opts2(&raw, &outputLayout, AV_SAMPLE_FMT_FLT, sampleRate, &inputLayout,
                                                 static_cast<AVSampleFormat>(f.format), sampleRate, 0, nullptr);
            av_channel_layout_uninit(&outputLayout);
            av_channel_layout_uninit(&inputLayout);
            resampler.reset(raw);
            if (made < 0 || !resampler || swr_init(resampler.get()) < 0) {
                resampler.reset();
                return false;
            }
            AudioChannelLayout layout;
            layout.mChannelLayoutTag = channels == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
            if (channels > 2)
                layout.mChannelLayoutTag = kAudioChannelLayoutTag_DiscreteInOrder |
                                           static_cast<std::uint32_t>(channels);
            return CMAudioFormatDescriptionCreate(AudioStreamBasicDescription::float32Interleaved(
                                                      sampleRate, static_cast<std::uint32_t>(channels)),
                                                  &layout, {}, {}, description) == noErr;
        };

        auto deliver = [&](AVFrame& f) -> bool {
            const std::int64_t ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
            if (ts == AV_NOPTS_VALUE || f.nb_samples <= 0 || !configure(f)) return true;
            const int capacity = swr_get_out_samples(resampler.get(), f.nb_samples);
            if (capacity <= 0) return true;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels) *
                                            4);
            std::uint8_t* out[1] = {bytes.data()};
            const int converted = swr_convert(resampler.get(), out, capacity,
                                              const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
            if (converted <= 0) return true;
            std::int64_t frames = converted;
            double start = av_q2d(stream.time_base) * static_cast<double>(ts) - origin;
            if (start < skipBefore) {
                const std::int64_t cut = std::min<std::int64_t>(frames,
                                                                std::llround((skipBefore - start) * sampleRate));
                if (cut >= frames) return true;
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut * channels * 4));
                frames -= cut;
                start += static_cast<double>(cut) / sampleRate;
            }
            bytes.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * 4);
            CMBlockBufferRef block;
            if (CMBlockBufferCreateWithMemoryBlock(std::move(bytes), block) != noErr) return true;
            CMSampleBufferRef sample;
            const CMSampleTimingInfo timing{CMTimeMake(1, sampleRate), CMTimeMakeWithSeconds(start, 90000),
                                            kCMTimeInvalid};
            if (CMSampleBufferCreate(block, true, description, frames, {timing}, {}, sample) != noErr) return true;
            const double end = start + static_cast<double>(frames) / sampleRate;
            // Wait for room in the sink (or for the run to end).
            std::unique_lock guard(lock);
            while (!runStop && !stopping && !context.audioOutput->isReadyForMoreMediaData()) {
                const std::uint64_t seen = wakes;
                waitUntil(changed, guard, clock, clock.deadlineAfter(std::chrono::milliseconds(50)),
                          [&] { return runStop || stopping || wakes != seen; });
            }
            if (runStop || stopping) return false;
            guard.unlock();
            context.audioOutput->enqueue(sample);
            guard.lock();
            outputEnd = std::max(outputEnd, end);
            guard.unlock();
            changed.notify_all();
            return true;
        };

        auto receiveAll = [&]() -> bool {
            while (avcodec_receive_frame(&decoderContext, frame.get()) >= 0) {
                const bool more = deliver(*frame);
                av_frame_unref(frame.get());
                if (!more) return false;
            }
            return true;
        };

        while (true) {
            {
                std::lock_guard guard(lock);
                if (runStop || stopping) return;
            }
            const int read = av_read_frame(&input, packet.get());
            if (read < 0) {
                // A read that failed (the file's bytes stopped short of its stated length, and the
                // ranged read on from there brought none) is not the end of the file.
                if (input.pb && input.pb->error < 0 && input.pb->error != AVERROR_EOF) {
                    throw AVError(NSError(NSURLErrorDomain, URLError::networkConnectionLost,
                                          URLError::descriptionFor(URLError::networkConnectionLost)));
                }
                break;
            }
            if (packet->stream_index == stream.index) {
                avcodec_send_packet(&decoderContext, packet.get());
                av_packet_unref(packet.get());
                if (!receiveAll()) return;
            } else {
                av_packet_unref(packet.get());
            }
        }
        avcodec_send_packet(&decoderContext, nullptr);
        if (!receiveAll()) return;
        {
            std::lock_guard guard(lock);
            decodeEnded = true;
        }
        wake();
    }

    // ---- the watcher (its own thread): the player's state on the clock ----
    // Decides under `lock`, acts without it (the timebase's observers and the reporter's take it).
    void watch() {
        enum class Act { none, end, paused, waiting, stall, play, fail };
        double reportedLoadedEnd = -1;
        // The wake-ups counted when it last looked: one since (a press while it acted) is looked
        // at at once.
        std::uint64_t seen = 0;
        while (true) {
            Act act = Act::none;
            double now = 0, end = 0;
            float playRate = 0;
            std::uint64_t decidedOn = 0;
            std::optional<NSError> error;
            {
                std::unique_lock guard(lock);
                waitUntil(changed, guard, clock, clock.deadlineAfter(std::chrono::milliseconds(20)),
                          [&] { return stopping || wakes != seen; });
                seen = wakes;
                if (stopping) return;
                if (!ready) continue;
                if (failed && !failure) continue;
                decidedOn = controlChanges;
                now = context.timebase->seconds();
                end = outputEnd;
                playRate = rate;
                const bool moving = context.timebase->rate() != 0;
                // A failed read first plays out the sound it delivered (at the member's pace: a
                // pause holds it), then fails where that sound ends.
                if (failure && now >= outputEnd - 0.02) {
                    error = std::move(failure);
                    failure.reset();
                    act = Act::fail;
                } else if (decodeEnded && now >= outputEnd - 0.02 && rate > 0) {
                    if (!endReported) {
                        endReported = true;
                        rate = 0;
                        act = Act::end;
                    }
                } else if (rate <= 0) {
                    act = Act::paused;
                } else if (!decodeEnded && !failure && !immediate && outputEnd - now < 0.5 && !moving) {
                    act = Act::waiting;
                } else if (!decodeEnded && now >= outputEnd - 0.02 && moving) {
                    act = Act::stall;
                } else {
                    immediate = false;
                    act = Act::play;
                }
            }
            switch (act) {
                case Act::none: break;
                case Act::fail:
                    // The item stops where its sound stopped and says why; it never says an end.
                    context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(std::min(now, end), 90000));
                    reportStatus(AVPlayerTimeControlStatus::paused);
                    context.reporter.failedToPlayToEnd(*error);
                    context.reporter.failed(*error);
                    break;
                case Act::end:
                    // The pause at the end is the watcher's own: a rate change or a seek the member
                    // made since it was decided (a replay pressed at the end: a seek, then play)
                    // stands, and the next look says what holds. The end was played all the same.
                    if (!controlChangedSince(decidedOn))
                        context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(end, 90000));
                    {
                        std::lock_guard status(statusLock);
                        if (!controlChangedSince(decidedOn)) {
                            reportStatus(AVPlayerTimeControlStatus::paused);
                            context.reporter.setPlayerRate(0);
                        }
                    }
                    context.reporter.playedToEnd();
                    break;
                case Act::paused:
                    if (context.timebase->rate() != 0) context.timebase->setRate(0);
                    reportStatus(AVPlayerTimeControlStatus::paused);
                    break;
                case Act::waiting: reportStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate); break;
                case Act::stall:
                    // The sound ran dry: the timeline waits where it ends.
                    context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(end, 90000));
                    reportStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
                    context.reporter.playbackStalled();
                    break;
                case Act::play:
                    if (context.timebase->rate() != playRate && !controlChangedSince(decidedOn))
                        context.timebase->setRate(playRate);
                    {
                        // A pause or another rate asked for since it was decided holds: the next
                        // look (at once: the press woke it) sets the timeline and says so.
                        std::lock_guard status(statusLock);
                        if (!controlChangedSince(decidedOn)) reportStatus(AVPlayerTimeControlStatus::playing);
                    }
                    break;
            }
            if (act != Act::none && act != Act::end && act != Act::fail && end != reportedLoadedEnd) {
                reportedLoadedEnd = end;
                context.reporter.setLoadedTimeRanges(
                    {CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(now, 90000),
                                               CMTimeMakeWithSeconds(std::max(now, end), 90000))});
            }
        }
    }

    bool controlChangedSince(std::uint64_t decidedOn) {
        std::lock_guard guard(lock);
        return controlChanges != decidedOn;
    }

    // A rate change or a seek of the member's (on the player's thread).
    void controlChange(const std::function<void()>& underLock) {
        std::lock_guard status(statusLock);
        {
            std::lock_guard guard(lock);
            ++controlChanges;
            if (underLock) underLock();
        }
    }

    void startRun(double at, bool firstRun) {
        {
            std::lock_guard guard(lock);
            runStop = false;
            decodeEnded = false;
            outputEnd = at;
            endReported = false;
        }
        auto self = shared_from_this();
        decoder = std::thread([self, at, firstRun] { self->run(at, firstRun); });
    }

    void endRun() {
        {
            std::lock_guard guard(lock);
            runStop = true;
            ++wakes;
        }
        changed.notify_all();
        if (decoder.joinable()) decoder.join();
    }
};

bool ProgressiveAudioPlayer::isProgressiveURL(const URL& url) {
    if (url.isFileURL()) {
        std::string extension = url.pathExtension();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return extension != "m3u8" && extension != "m3u";
    }
    const auto& scheme = url.scheme();
    if (!scheme) return false;
    std::string lower = *scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "http" && lower != "https") return false;
    std::string extension = url.pathExtension();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Only names of whole media files: anything else (playlists, gateway paths) stays HLS.
    static const std::vector<std::string> mediaFiles = {"m4a", "m4b",  "mp4", "mp3",  "aac",  "flac", "wav",
                                                        "aif", "aiff", "caf", "ogg",  "oga",  "opus", "mka",
                                                        "mkv", "webm", "ac3", "eac3", "alac", "wma"};
    return std::find(mediaFiles.begin(), mediaFiles.end(), extension) != mediaFiles.end();
}

AVAssetProperties ProgressiveAudioPlayer::loadAssetProperties(const AVURLAsset& asset) {
    ProgressiveInput input = openProgressiveInput(asset.url(), asset.httpHeaderFields(), systemClock());
    if (av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) < 0) {
        throw AVError(progressiveError(AVErrorDecodeFailed, "媒体中没有声音。"));
    }
    AVAssetProperties properties;
    properties.isPlayable = true;
    const double duration = progressiveDuration(*input);
    properties.duration = duration > 0 ? CMTimeMakeWithSeconds(duration, 90000) : kCMTimeIndefinite;
    properties.tracks = progressiveTracks(*input);
    return properties;
}

ProgressiveAudioPlayer::ProgressiveAudioPlayer(AVPlaybackContext context)
    : impl_(std::make_shared<Impl>(std::move(context))) {}

ProgressiveAudioPlayer::~ProgressiveAudioPlayer() { stop(); }

void ProgressiveAudioPlayer::start() {
    Impl& i = *impl_;
    i.context.audioOutput->setTimebase(i.context.timebase);
    if (Clock* master = i.context.audioOutput->masterClock()) i.context.timebase->setSourceClock(*master);
    i.context.audioOutput->addListener(std::weak_ptr<AudioSink::Listener>(impl_));
    i.context.audioOutput->setVolume(i.context.volume);
    i.context.audioOutput->setMuted(i.context.muted);
    std::weak_ptr<Impl> weak = impl_;
    i.timebaseObservation = i.context.timebase->addObserver([weak] {
        if (auto self = weak.lock()) self->wake();
    });
    i.reportStatus(AVPlayerTimeControlStatus::paused);
    i.watcher = std::thread([self = impl_] { self->watch(); });
    i.startRun(0, true);
}

void ProgressiveAudioPlayer::setRate(float rate) {
    Impl& i = *impl_;
    {
        std::lock_guard status(i.statusLock);
        i.controlChange([&] { i.rate = rate; });
        // The player wrote the rate before it reached here: an end's pause decided before may have
        // been published since.
        i.context.reporter.setPlayerRate(rate);
    }
    if (rate <= 0) i.context.timebase->setRate(0);
    i.wake();
}

void ProgressiveAudioPlayer::playImmediately(float rate) {
    Impl& i = *impl_;
    {
        std::lock_guard status(i.statusLock);
        i.controlChange([&] {
            i.rate = rate;
            i.immediate = true;
        });
        i.context.reporter.setPlayerRate(rate);
    }
    i.wake();
}

void ProgressiveAudioPlayer::seek(CMTime time, CMTime, CMTime, std::function<void(bool)> completion) {
    Impl& i = *impl_;
    const double target = std::max(0.0, CMTimeGetSeconds(time));
    bool ready = false;
    {
        std::lock_guard guard(i.lock);
        ready = i.ready && !i.failed;
    }
    if (!ready) {
        if (completion) completion(false);
        return;
    }
    i.controlChange({});
    i.endRun();
    i.context.audioOutput->flush();
    i.context.timebase->setRateAndTime(0, CMTimeMakeWithSeconds(target, 90000));
    i.startRun(target, false);
    i.context.reporter.timeJumped();
    i.wake();
    if (completion) completion(true);
}

void ProgressiveAudioPlayer::cancelPendingSeeks() {}

void ProgressiveAudioPlayer::setVolume(float volume, bool muted) {
    impl_->context.audioOutput->setVolume(volume);
    impl_->context.audioOutput->setMuted(muted);
}

void ProgressiveAudioPlayer::selectMediaOption(const AVMediaSelectionGroup&,
                                               const std::optional<AVMediaSelectionOption>&) {}

void ProgressiveAudioPlayer::setPreferredForwardBufferDuration(double) {}

void ProgressiveAudioPlayer::stop() {
    Impl& i = *impl_;
    {
        std::lock_guard guard(i.lock);
        if (i.stopping) return;
        i.stopping = true;
        i.runStop = true;
        ++i.wakes;
    }
    i.changed.notify_all();
    if (i.decoder.joinable()) i.decoder.join();
    if (i.watcher.joinable()) i.watcher.join();
    i.timebaseObservation.reset();
    i.context.timebase->setRate(0);
    releaseMasterClock(*i.context.timebase, *i.context.audioOutput, *i.context.clock);
    i.context.audioOutput->flush();
}

}  // namespace platform
