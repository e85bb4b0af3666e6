// Native subtitle renditions of a session: one cue store per embedded text subtitle track, filled
// from the pump's tap (each tapped packet decoded by libavcodec's text decoder of the track) and
// served as WebVTT by the provider. Bitmap tracks get no rendition.
#include <algorithm>
#include <cctype>

#include "HalvexEngine/ffmpeg/FFmpegHandles.h"
#include "HalvexEngine/remux/RemuxDemuxer.h"
#include "HalvexEngine/remux/private/HLSVideoEngineState.h"
#include "HalvexEngine/subtitles/CanonicalLanguageCode.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace halvex {

using session::log;

namespace session {

// The text of one decoded ASS event line ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,
// Effect,Text"): the Text field without override blocks, with \N and \n as line breaks.
std::string assEventText(std::string_view line) {
    // Only the first eight commas separate fields, so commas in the spoken text survive:
    // "0,0,Default,,0,0,0,,Hi, you" gives "Hi, you".
    std::size_t commas = 0, at = 0;
    while (at < line.size() && commas < 8) {
        if (line[at++] == ',') ++commas;
    }
    // A line with too few fields has no Text field, and the empty result makes decode() skip the
    // cue.
    if (commas < 8) return {};
    std::string text;
    bool inOverride = false;
    for (std::size_t i = at; i < line.size(); ++i) {
        const char c = line[i];
        // Everything up to the closing brace is dropped, so a block that is never closed swallows
        // the rest of the line. "{\i1}Hi\Nyou" becomes "Hi", a line break and "you".
        if (inOverride) {
            inOverride = c != '}';
        } else if (c == '{') {
            inOverride = true;
        } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == 'N' || line[i + 1] == 'n')) {
            text += '\n';
            ++i;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == 'h') {
            text += ' ';
            ++i;
        } else if (c != '\r') {
            text += c;
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Only trailing breaks and spaces are cut. A line made of override blocks alone comes out
    // empty.
    return text;
}

// The codec context and the cue counter carry over from packet to packet, and the class has no
// lock of its own: the tap observer calls decode() under subtitleTapLock.
class TextSubtitleDecoder {
public:
    // Null means that libavcodec has no decoder for the track or that its context could not be set
    // up; the track then gets no route.
    static std::shared_ptr<TextSubtitleDecoder> open(const AVStream& stream) {
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        if (!codec) return nullptr;
        ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
        if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return nullptr;
        // Has to be set before avcodec_open2, because it tells the decoder the unit of the
        // packets' timestamps.
        context->pkt_timebase = stream.time_base;
        if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
        auto decoder = std::make_shared<TextSubtitleDecoder>();
        decoder->context_ = std::move(context);
        return decoder;
    }

    std::vector<SubtitleCue> decode(const AVPacket& packet, TimeBase timeBase) {
        std::vector<SubtitleCue> cues;
        // Cue times are built from the pts, so a packet without one cannot be placed on the
        // timeline.
        if (!isSetTimestamp(packet.pts) || !timeBase.isValid()) return cues;
        AVSubtitle subtitle{};
        int got = 0;
        auto* input = const_cast<AVPacket*>(&packet);
        if (avcodec_decode_subtitle2(context_.get(), &subtitle, &got, input) < 0 || !got) return cues;
        // Display times are milliseconds relative to the packet. The packet's own duration is
        // preferred for the end: with 1 ms ticks, pts 5000 and duration 2000 give a cue from 5.0
        // to 7.0 s.
        const double start = packet.pts * timeBase.tickSeconds() + subtitle.start_display_time / 1000.0;
        double end = packet.duration > 0
                         ? packet.pts * timeBase.tickSeconds() + packet.duration * timeBase.tickSeconds()
                         : start + subtitle.end_display_time / 1000.0;
        // With neither a duration nor an end display time the cue would be empty, so it is shown
        // for three seconds: 5.0 to 8.0 s.
        if (end <= start) end = start + 3;
        for (unsigned i = 0; i < subtitle.num_rects; ++i) {
            const AVSubtitleRect* rect = subtitle.rects[i];
            std::string text;
            // ASS rects carry a whole event line that needs unpacking, while plain text rects are
            // taken as they are.
            if (rect->type == SUBTITLE_ASS && rect->ass) text = assEventText(rect->ass);
            if (rect->type == SUBTITLE_TEXT && rect->text) text = rect->text;
            if (text.empty()) continue;
            SubtitleCue cue;
            // Ids start at 1 and continue across packets; rects without text use none up.
            cue.id = ++nextID_;
            cue.startTime = start;
            cue.endTime = end;
            cue.body = SubtitleCue::Body::text(std::move(text));
            cues.push_back(std::move(cue));
        }
        // Releases the rects. The cues hold their own copies of the text and outlive them.
        avsubtitle_free(&subtitle);
        return cues;
    }

private:
    ffmpeg::CodecContext context_;
    long nextID_ = 0;
};

}  // namespace session

namespace {

// Matches parts of libavcodec's codec name, so "hdmv_pgs_subtitle" and "dvd_subtitle" both count
// as bitmap. A codec that matches none of the parts is treated as text.
bool isBitmapSubtitleCodec(int codecID) {
    std::string name = avcodec_get_name(static_cast<AVCodecID>(codecID));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* bitmap : {"pgs", "hdmv", "dvb_sub", "dvbsub", "dvd_sub", "dvdsub", "vobsub", "xsub"}) {
        if (name.find(bitmap) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Attaches one store per text subtitle track and routes each track's packets to its store.
void HLSVideoEngine::attachAllNativeSubtitleStores() {
    auto& s = *state_;
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        // The copied shared_ptr keeps this demuxer alive while its streams are walked without the
        // lock, even if the session's own pointer is replaced meanwhile.
        std::lock_guard guard(s.restartLock);
        demuxer = s.demuxer;
    }
    if (!demuxer) return;
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    std::vector<std::optional<std::string>> languages;
    std::map<std::int32_t, session::SubtitleTapRoute> routes;
    for (int i = 0; i < demuxer->streamCount(); ++i) {
        const AVStream* stream = demuxer->stream(i);
        if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (isBitmapSubtitleCodec(stream->codecpar->codec_id)) continue;
        const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "language", nullptr, 0);
        std::optional<std::string> language;
        if (tag && tag->value) language = canonicalLanguageCode(std::string_view(tag->value));
        auto store = std::make_shared<NativeSubtitleCueStore>();
        // Store and language are pushed together so that equal positions describe the same track.
        // This happens before the decoder is tried: a track whose decoder fails to open keeps its
        // store but gets no packets from the tap.
        stores.push_back(store);
        languages.push_back(language);
        if (auto decoder = session::TextSubtitleDecoder::open(*stream)) {
            routes[i] = session::SubtitleTapRoute{std::move(decoder), store};
        }
    }
    // Without text tracks the session's stores, languages and routes stay as they were.
    if (stores.empty()) return;
    std::string list;
    for (const auto& language : languages)
        list += (list.empty() ? "" : ", ") + ("\"" + language.value_or("und") + "\"");
    log("[HLSVideoEngine] #15 auto-attached " + std::to_string(stores.size()) +
        " native subtitle store(s) for the WebVTT rendition (langs=[" + list + "])");
    {
        // Both lists change under one lock, so a reader holding restartLock never sees them with
        // different lengths.
        std::lock_guard guard(s.restartLock);
        s.nativeSubtitleStores = std::move(stores);
        s.nativeSubtitleLanguages = std::move(languages);
    }
    std::string armed;
    // Has to run before the routes are moved into the session below.
    for (const auto& [index, route] : routes) armed += (armed.empty() ? "" : ", ") + std::to_string(index);
    {
        std::lock_guard guard(s.subtitleTapLock);
        s.subtitleTapRoutes = std::move(routes);
    }
    if (!armed.empty()) log("[HLSVideoEngine] subtitle pump tap armed for streams [" + armed + "]");
}

// Takes the stream indices from the routes as they stand now, so attachAllNativeSubtitleStores()
// has to run first; otherwise the set is empty and no observer is installed.
void session::wireSubtitleTap(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine::State& s,
                              HLSSegmentProducer::Inputs& inputs) {
    std::set<std::int32_t> tapped;
    {
        std::lock_guard guard(s.subtitleTapLock);
        for (const auto& [index, route] : s.subtitleTapRoutes) tapped.insert(index);
    }
    inputs.subtitleTapStreamIndices = tapped;
    if (tapped.empty()) return;
    // The weak pointer keeps the observer from extending the session's life; packets that arrive
    // after the session is gone are ignored.
    inputs.subtitleTapObserver = [weak](std::int32_t streamIndex, const AVPacket& packet, TimeBase timeBase) {
        auto session = weak.lock();
        if (!session) return;
        auto& state = sessionState(*session);
        // Held through decoding and appending: it keeps the route from being replaced while in use
        // and lets one packet at a time into the stateful decoder.
        std::lock_guard guard(state.subtitleTapLock);
        const auto route = state.subtitleTapRoutes.find(streamIndex);
        if (route == state.subtitleTapRoutes.end()) return;
        auto cues = route->second.decoder->decode(packet, timeBase);
        if (cues.empty()) return;
        // The store's lock is taken inside subtitleTapLock. Code that needs both must keep this
        // order, or the two threads can deadlock.
        std::lock_guard storeGuard(route->second.store->lock);
        route->second.store->append(cues);
    };
}

}  // namespace halvex
