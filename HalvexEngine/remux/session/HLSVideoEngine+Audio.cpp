// The session's audio route: the stream choice, the classification of its codec, then stream copy
// (probed against the MP4 muxer), the bridge, or video alone, building the session's first producer.
#include <algorithm>
#include <cctype>

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/log/FFmpegRuntimeCheck.h"
#include "HalvexEngine/model/EngineTestHooks.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "HalvexEngine/subtitles/CanonicalLanguageCode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace halvex {

using session::log;

namespace {

// The range check comes first, so an index from the host's override, negative or past the last
// stream, is refused before the demuxer is asked for it. The test reads the codec type and not the
// codec id, so an audio stream whose codec is still unknown passes.
bool isAudioStream(const RemuxDemuxer& demuxer, std::int32_t index) {
    if (index < 0 || index >= demuxer.streamCount()) return false;
    const AVStream* stream = demuxer.stream(index);
    return stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// libavformat's choice of audio (a stream for the hearing or visually impaired, such as an audio
// description, ranks below the others). A live probe may leave every audio stream without
// parameters, and libavformat then chooses none: a live session takes the first audio stream.
std::int32_t bestAudioStream(const RemuxDemuxer& demuxer, bool live) {
    const std::int32_t best = demuxer.bestAudioStreamIndex();
    // A negative result goes back as it is for a session that is not live, and the caller reads a
    // negative index as "no audio".
    if (best >= 0 || !live) return best;
    for (int i = 0; i < demuxer.streamCount(); ++i) {
        if (!isAudioStream(demuxer, i)) continue;
        log("[HLSVideoEngine] audio: av_find_best_stream found no usable audio (live probe left empty codecpar?); "
            "falling back to first audio-type stream " +
            std::to_string(i));
        return i;
    }
    return -1;
}

// AudioBridge::codecName answers "id " and a number for a codec it has no name for. rfind with
// position 0 can match at the start alone, so this is a prefix test and does not search the rest
// of the text.
bool hasCodecName(int codecID) { return AudioBridge::codecName(codecID).rfind("id ", 0) != 0; }

// FFmpeg's name of a codec upper-cased ("EAC3", "FLAC"), or "id " and the number.
std::string upperName(int codecID) {
    std::string text = AudioBridge::codecName(codecID);
    if (!hasCodecName(codecID)) return text;
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The label of the chosen stream's codec in the pipeline description ("TRUEHD", "MP3", ...).
std::string codecLabel(int codecID) { return hasCodecName(codecID) ? upperName(codecID) : "audio"; }

// Closes the bridge under its own operation lock. Both callers have let go of restartLock by then,
// so this file does not hold the two locks together; keep it so when adding a call.
void closeBridge(AudioBridge& bridge) {
    std::lock_guard guard(bridge.opLock());
    bridge.close();
}

// Length of one audio frame in ticks of timeBase, rounded down and at least 1. For example 1536
// samples at 48000 Hz in 1/90000 give 1536 * 90000 / 48000 = 2880, and 1024 samples at 44100 Hz in
// 1/1000 give 23. The product is taken in 64 bits and before the division, which keeps the
// precision. An unknown rate or time base gives 1, so the result is never zero and the division
// never has a zero divisor.
std::int64_t frameTicks(int frameSize, int sampleRate, AVRational timeBase) {
    if (sampleRate <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return 1;
    return std::max<std::int64_t>((static_cast<std::int64_t>(frameSize) * timeBase.den) /
                                      (static_cast<std::int64_t>(sampleRate) * timeBase.num),
                                  1);
}

}  // namespace

// Works down a ladder: stream copy, then the bridge, then video alone. A rung that fails falls
// through to the next, and the fields describing the delivery are written once the rung's producer
// exists. Exceptions leave from three places: a failed parameter copy, a companion demuxer without
// a working pipeline, and the last makeProducer, which has no rung below it.
std::shared_ptr<HLSSegmentProducer> HLSVideoEngine::routeAudioAndMakeProducer() {
    auto& s = *state_;
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        // The shared pointer is copied under the lock and used after it, so the demuxer stays
        // alive here even if the session's state is given another one meanwhile.
        std::lock_guard guard(s.restartLock);
        demuxer = s.sideAudioDemuxer ? s.sideAudioDemuxer : s.demuxer;  // a live source's separate audio
    }
    // Stream choice.
    const std::int32_t automatic = bestAudioStream(*demuxer, s.config.isLiveSession);
    std::int32_t index = automatic;
    // A requested index that is not an audio stream is not an error: the automatic choice stands
    // and the log records both numbers.
    if (const auto requested = s.config.audioSourceStreamIndexOverride) {
        if (isAudioStream(*demuxer, *requested)) {
            index = *requested;
            log("[HLSVideoEngine] audio: override accepted, sourceStreamIndex=" + std::to_string(*requested) +
                " (auto would have picked " + std::to_string(automatic) + ")");
        } else {
            log("[HLSVideoEngine] audio: override sourceStreamIndex=" + std::to_string(*requested) +
                " invalid (not an audio stream), falling back to auto=" + std::to_string(automatic));
        }
    }
    // From here on a null stream means that the source has no audio to route; classification, copy
    // and bridge all test it or depend on it.
    const AVStream* stream = index >= 0 ? demuxer->stream(index) : nullptr;
    std::optional<std::string> language;
    if (stream) {
        // With flags 0 the key has to match as a whole, though not in case. Without the tag the
        // language stays empty and the track is declared without one.
        const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "language", nullptr, 0);
        if (tag && tag->value) language = canonicalLanguageCode(std::string_view(tag->value));
    }

    // Classification.
    bool preRoutedToBridge = false;
    std::optional<HLSSegmentProducer::AudioConfig> candidate;
    std::string audioCodecs;
    bool atmos = false;
    // This has to run before the classification below, which reads the same parameters for the
    // profile test, the synthesised configuration and the frame duration. With a sample rate of 0
    // that duration would come out as 1 tick.
    if (stream && s.config.isLiveSession && stream->codecpar->codec_id == AV_CODEC_ID_AAC &&
        stream->codecpar->sample_rate == 0) {
        // A live probe that saw no audio frame leaves the parameters empty; every copy and the bridge
        // read them from the stream, and the pump has not started, so they are filled in place.
        AVCodecParameters& empty = *stream->codecpar;
        empty.sample_rate = 48'000;
        if (empty.ch_layout.nb_channels < 1) {
            // The old layout is released before the default is written, since a custom layout can
            // own an allocated channel map. Two channels give plain stereo.
            av_channel_layout_uninit(&empty.ch_layout);
            av_channel_layout_default(&empty.ch_layout, 2);
        }
        // FFmpeg marks an unknown profile with a negative number, while 0 is a real one (AAC
        // Main), hence the test for below zero. The value 1 is AAC-LC.
        if (empty.profile < 0) empty.profile = 1;
        log("[HLSVideoEngine] audio: AAC stream had no codec parameters from the live probe; assuming 48 kHz stereo "
            "AAC-LC (media-server live transcode default)");
    }
    // Classification ends in one of two ways: candidate is filled and stream copy is tried, or it
    // stays empty and the bridge comes next. A codec outside the routing table also leaves it
    // empty, so the bridge still gets its chance.
    if (stream) {
        const AVCodecParameters& parameters = *stream->codecpar;
        const auto family = audioCodecCompat(parameters.codec_id);
        // This value feeds the log line further down and nothing else. bridgeAudioAndMakeProducer
        // makes the real choice with an equivalent test (more than 2 channels), so a change to one
        // belongs in both.
        const bool bridgeEAC3 = parameters.ch_layout.nb_channels >= 3 &&
                                s.config.audioBridgeMode == AudioBridgeMode::surroundCompat;
        // AAC without extradata is taken to be ADTS, where each frame carries its own header. AAC
        // that brings its configuration skips the HE-AAC test and is copied as it is.
        const bool adts = family == AudioCodecCompat::aac && (!parameters.extradata || parameters.extradata_size <= 0);
        // 4 and 28 are FFmpeg's profiles for HE-AAC and HE-AAC v2. The frame size catches streams
        // whose profile was not recognised: SBR doubles the 1024 samples of a core frame to 2048.
        if (adts && (parameters.profile == 4 || parameters.profile == 28 || parameters.frame_size == 2048)) {
            preRoutedToBridge = true;
            log("[HLSVideoEngine] audio: HE-AAC (profile=" + std::to_string(parameters.profile) + " frameSize=" +
                std::to_string(parameters.frame_size) + "), ADTS stream-copy would mis-signal SBR, bridging instead");
        } else if (family == AudioCodecCompat::unsupported) {
            log("[HLSVideoEngine] audio: codec id=" + std::to_string(parameters.codec_id) +
                " is not in the routing table, no stream-copy decision to make; the bridge cascade decides whether "
                "it plays");
        } else if (!hlsCodecsString(family).empty()) {
            // The copy is private to the session, so the synthesised configuration goes into it
            // and the demuxer's own parameters stay as they were. A failed copy ends the session
            // start here and does not try the bridge.
            auto copy = session::copyCodecParameters(parameters);
            if (!copy) throw HLSVideoEngineError::openFailed("audio codecpar copy failed");
            bool stripAdts = false;
            // Headers are stripped only when the configuration that replaces them was built. If
            // the synthesis fails, the frames keep their headers and the muxer probe decides about
            // the track as it stands.
            if (adts && synthesizeAACAudioSpecificConfig(*copy)) {
                stripAdts = true;
                log("[HLSVideoEngine] audio: AAC/ADTS from TS, synthesised ASC + stripping ADTS for fMP4 stream-copy "
                    "(no FLAC bridge)");
            }
            int frameSize = parameters.frame_size;
            // When the demuxer reports no frame size, the usual one of the codec is used: 1536
            // samples for AC-3 and E-AC-3, 4096 for FLAC and ALAC, 1024 for the rest.
            if (frameSize < 1) {
                frameSize = family == AudioCodecCompat::ac3 || family == AudioCodecCompat::eac3    ? 1536
                            : family == AudioCodecCompat::flac || family == AudioCodecCompat::alac ? 4096
                                                                                                   : 1024;
            }
            s.audioFallbackDurationPts = frameTicks(frameSize, parameters.sample_rate, stream->time_base);
            // Profile 30 is FFmpeg's mark for E-AC-3 with Atmos objects. The flag does not change
            // how the track is copied; it selects the log texts, the description and the Atmos
            // state of the session.
            atmos = family == AudioCodecCompat::eac3 && parameters.profile == 30;
            audioCodecs = std::string(hlsCodecsString(family));
            const TimeBase timeBase{stream->time_base.num, stream->time_base.den};
            HLSSegmentProducer::AudioConfig config;
            config.codecpar = copy.get();
            // A copied track keeps the source's clock, so all three time bases are equal here. On
            // the bridge path the first two are the encoder's.
            config.timeBase = timeBase;
            config.inputTimeBase = timeBase;
            config.sourceTimeBase = timeBase;
            config.sourceStreamIndex = index;
            config.stripAacAdts = stripAdts;
            config.language = language;
            candidate = config;
            {
                std::lock_guard guard(s.restartLock);
                // config.codecpar is a raw pointer, so the session must keep the owner for as long
                // as a producer may use it. Moving the owner does not move the parameters, and the
                // candidate's pointer stays valid.
                s.ownedCodecParams.push_back(std::move(copy));
            }
            log("[HLSVideoEngine] audio: codec=" + std::string(rawValue(family)) + " \u2192 stream-copy as `" +
                audioCodecs + "` " + (atmos ? "[JOC=Atmos] " : "") +
                "(fallback duration=" + std::to_string(s.audioFallbackDurationPts) + " in audioTb " +
                std::to_string(timeBase.num) + "/" + std::to_string(timeBase.den) + ")");
        } else {
            preRoutedToBridge = true;
            log("[HLSVideoEngine] audio: codec=" + std::string(rawValue(family)) + " (bridge required), decoding + " +
                upperName(bridgeEAC3 ? AV_CODEC_ID_EAC3 : AV_CODEC_ID_FLAC) + " re-encode");
        }
    }

    // A test that asks for a failing audio pipeline gets neither stream copy nor the bridge.
    const bool forcedToFail = EngineTestHooks::forceAudioPipelineFailure();
    // With both rungs skipped the session ends as video alone, or throws when a companion demuxer
    // supplies the audio.
    if (forcedToFail) log("[HLSVideoEngine] TEST-ONLY: audio pipeline forced to fail, skipping stream-copy and bridge");

    // Stream copy, probed against the muxer first.
    if (!forcedToFail && !preRoutedToBridge && candidate) {
        std::optional<HLSSegmentProducer::StreamConfig> video;
        {
            std::lock_guard guard(s.restartLock);
            video = s.savedVideoConfig;
        }
        // The probe describes the video with the same tag and extradata overrides as the saved
        // config, so the verdict covers the pair of tracks and not the audio alone. The video
        // config therefore has to be saved before this method runs.
        MP4SegmentMuxer::VideoConfig probeVideo;
        probeVideo.codecpar = video->codecpar;
        probeVideo.timeBase = video->timeBase;
        probeVideo.codecTagOverride = video->codecTagOverride;
        probeVideo.extradataOverride = video->extradataOverride;
        MP4SegmentMuxer::AudioDescription probeAudio{candidate->codecpar, candidate->timeBase, candidate->language};
        const int accepted = MP4SegmentMuxer::probeAcceptance(probeVideo, probeAudio);
        // A negative result is a refusal, zero or more an acceptance. Atmos gets its own warning
        // because re-encoding loses the objects; both refusals then fall through to the bridge.
        if (accepted < 0 && atmos) {
            log("[HLSVideoEngine] WARNING: Atmos downgrade, EAC3+JOC stream-copy probe rejected by mp4 muxer (ret=" +
                std::to_string(accepted) +
                "). Falling back to FLAC bridge: bed channels stay lossless, but object "
                "metadata is lost. Source: " +
                std::to_string(stream->codecpar->profile) +
                " profile, channels=" + std::to_string(stream->codecpar->ch_layout.nb_channels) +
                ", codec_tag=" + MP4SegmentMuxer::describeCodecTag(stream->codecpar->codec_tag) +
                ". The source container's codec_tag is already sanitised for the mp4 muxer (HV#382), so the cause is "
                "elsewhere; the muxer's own error line above this one names it.");
        } else if (accepted < 0) {
            log("[HLSVideoEngine] audio stream-copy probe failed (ret=" + std::to_string(accepted) +
                "), retrying with FLAC bridge");
        } else {
            {
                std::lock_guard guard(s.restartLock);
                // makeProducer takes no audio argument, so the config is stored first. If it
                // throws, this value stays until the bridge overwrites it or the video-only path
                // clears it.
                s.savedAudioConfig = candidate;
            }
            try {
                auto producer = makeProducer(s.initialProducerBaseIndex, 0, true);
                if (atmos) {
                    log("[HLSVideoEngine] EAC3+JOC Atmos: stream-copy engaged; DD+/JOC bitstream preserved for the "
                        "downstream renderer (HDMI passthrough / AirPods spatial; plain Bluetooth A2DP / LE downmixes "
                        "natively)");
                }
                std::lock_guard guard(s.restartLock);
                s.audioPipelineDescription = atmos ? "Stream-copy (EAC3+JOC Atmos)"
                                                   : "Stream-copy (" + upperName(stream->codecpar->codec_id) + ")";
                s.audioDelivery = AudioDelivery::streamCopy;
                s.audioCodecsString = audioCodecs;
                s.audioIsAtmosStreamCopy = atmos;
                s.activeAudioSourceStreamIndex = index;
                return producer;
            } catch (const std::exception& error) {
                log("[HLSVideoEngine] makeProducer failed after stream-copy probe succeeded (" +
                    std::string(error.what()) + "), retrying with FLAC bridge");
            }
        }
    }

    // The bridge, with one cascade to the other encoder when the linked FFmpeg lacks the first.
    if (!forcedToFail && stream) {
        if (auto producer = bridgeAudioAndMakeProducer(index, language)) return producer;
    }

    // Video alone; a session whose only audio is a demuxed companion does not start without it.
    {
        std::lock_guard guard(s.restartLock);
        if (s.sideAudioDemuxer) {
            throw HLSVideoEngineError::openFailed(
                "demuxed-audio companion present but no audio pipeline could be built");
        }
    }
    // Separates a source without audio from one whose audio could not be delivered, so that a host
    // can react to the second.
    const AudioDelivery delivery = stream ? AudioDelivery::droppedNoPipeline : AudioDelivery::noAudioInSource;
    {
        std::lock_guard guard(s.restartLock);
        // Clears what a failed attempt may have left, such as the copy config of a producer that
        // threw, before the video-only producer is made.
        s.savedAudioConfig.reset();
        s.audioBridge.reset();
        s.audioPipelineDescription.reset();
        s.audioCodecsString.clear();
        s.audioDelivery = delivery;
        s.activeAudioSourceStreamIndex = -1;
    }
    log("[HLSVideoEngine] audio delivery = " + std::string(halvex::rawValue(delivery)) +
        (stream ? ": the source has audio and none of it could be delivered, the session plays video-only (a host "
                  "with a fallback ladder demotes here)"
                : ": the source carries no audio to deliver"));
    return makeProducer(s.initialProducerBaseIndex, 0, true);
}

// Returns null for the failures it handles, so the caller can go on to video alone. The order
// matters: create the bridge, copy its encoder's parameters, store both, make the producer, and
// then publish the description.
std::shared_ptr<HLSSegmentProducer> HLSVideoEngine::bridgeAudioAndMakeProducer(
    std::int32_t index, const std::optional<std::string>& language) {
    auto& s = *state_;
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        std::lock_guard guard(s.restartLock);
        demuxer = s.sideAudioDemuxer ? s.sideAudioDemuxer : s.demuxer;  // a live source's separate audio
    }
    const AVStream* stream = demuxer ? demuxer->stream(index) : nullptr;
    if (!stream || !stream->codecpar) return nullptr;
    const AVCodecParameters& parameters = *stream->codecpar;
    const TimeBase sourceTimeBase{stream->time_base.num, stream->time_base.den};
    // The first bridge below is built from the mode alone, without this value, which serves to
    // work out the fallback and to name it in the log. In surroundCompat mode 6 channels give EAC3
    // with FLAC as second; stereo gives FLAC with EAC3 as second.
    const int first = s.config.audioBridgeMode == AudioBridgeMode::surroundCompat &&
                              parameters.ch_layout.nb_channels > 2
                          ? AV_CODEC_ID_EAC3
                          : AV_CODEC_ID_FLAC;
    const int second = first == AV_CODEC_ID_EAC3 ? AV_CODEC_ID_FLAC : AV_CODEC_ID_EAC3;

    std::shared_ptr<AudioBridge> bridge;
    bool cascaded = false;
    try {
        // The inner try handles a missing encoder alone. Any other bridge error is rethrown, and
        // it lands in the outer catch together with a failure of the second bridge, so there is a
        // single retry.
        try {
            bridge = std::make_shared<AudioBridge>(parameters, sourceTimeBase, s.config.audioBridgeMode);
        } catch (const AudioBridge::AudioBridgeError& error) {
            if (error.kind() != AudioBridge::AudioBridgeError::Kind::encoderNotFound) throw;
            const int other = error.codecID() == AV_CODEC_ID_EAC3 ? AV_CODEC_ID_FLAC : AV_CODEC_ID_EAC3;
            log("[HLSVideoEngine] " + AudioBridge::codecName(error.codecID()) + " bridge encoder absent from " +
                FFmpegRuntimeCheck::libavcodecSummary() + ", cascading to " + AudioBridge::codecName(other));
            cascaded = true;
            bridge = std::make_shared<AudioBridge>(parameters, sourceTimeBase, s.config.audioBridgeMode, second);
        }
    } catch (const std::exception& error) {
        log("[HLSVideoEngine] ERROR: AudioBridge init failed (" + std::string(error.what()) +
            "), no working bridge encoder, falling back to SILENT video-only");
        return nullptr;
    }
    // The muxer declares the track from a copy the session owns, so the parameters outlive the bridge.
    session::OwnedCodecParameters encoderParameters;
    if (const AVCodecParameters* declared = bridge->encoderCodecpar()) {
        encoderParameters = session::copyCodecParameters(*declared);
    }
    // Reached with nothing both when the bridge declares no parameters and when copying them
    // fails. The bridge is not yet in the session's state, so closing it is all the cleanup
    // needed.
    if (!encoderParameters) {
        closeBridge(*bridge);
        return nullptr;
    }
    // Asked of the bridge itself and not taken from first, because the cascade may have changed
    // the encoder.
    const bool eac3 = bridge->outputCodecID() == AV_CODEC_ID_EAC3;
    HLSSegmentProducer::AudioConfig config;
    config.codecpar = encoderParameters.get();
    // The track and the packets handed to it run on the encoder's clock, while sourceTimeBase
    // keeps the clock of the demuxed packets.
    config.timeBase = bridge->encoderTimeBase();
    config.inputTimeBase = bridge->encoderTimeBase();
    config.sourceTimeBase = sourceTimeBase;
    config.sourceStreamIndex = index;
    config.bridge = bridge;
    config.stripAacAdts = false;
    config.language = language;
    {
        // Config, bridge and the owner of the parameters are stored under one lock, so code
        // holding that lock does not see a config without its bridge.
        std::lock_guard guard(s.restartLock);
        s.ownedCodecParams.push_back(std::move(encoderParameters));
        s.savedAudioConfig = config;
        s.audioBridge = bridge;
    }
    try {
        auto producer = makeProducer(s.initialProducerBaseIndex, 0, true);
        const std::string description = codecLabel(parameters.codec_id) + " \u2192 " + (eac3 ? "EAC3" : "FLAC") +
                                        " bridge";
        {
            std::lock_guard guard(s.restartLock);
            s.audioPipelineDescription = description;
            // These are the codec names that playlists and MP4 sample entries use, and the mixed
            // case of fLaC is part of the name.
            s.audioCodecsString = eac3 ? "ec-3" : "fLaC";
            s.audioDelivery = AudioDelivery::bridged;
            s.audioIsAtmosStreamCopy = false;
            s.activeAudioSourceStreamIndex = index;
        }
        if (cascaded) {
            log("[HLSVideoEngine] audio bridge cascaded " + AudioBridge::codecName(first) + " \u2192 " +
                AudioBridge::codecName(bridge->outputCodecID()) + " (configured encoder absent); " + description);
        }
        return producer;
    } catch (const std::exception& error) {
        log("[HLSVideoEngine] " + AudioBridge::codecName(bridge->outputCodecID()) + " bridge header write failed (" +
            std::string(error.what()) + "), falling back to video-only");
        {
            std::lock_guard guard(s.restartLock);
            // The state lets go of the bridge first, and it is closed after the lock is released,
            // so whoever takes the lock next does not find a closed bridge there. The local
            // pointer keeps it alive until then.
            s.savedAudioConfig.reset();
            s.audioBridge.reset();
        }
        closeBridge(*bridge);
        return nullptr;
    }
}

}  // namespace halvex
