// Demuxer: what an open source holds: tracks, best and primary streams, metadata, duration, fonts,
// chapters and disc titles.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/FormatNames.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/ingest/TimeSeekableIOReader.h"
#include "HalvexEngine/io/AVIOProvider.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

namespace {

// Reads streams, tags, chapters and disc titles from an open libavformat context and turns them
// into the engine's own value types. The stream loops are bounded by streamCount(), which is 0
// without a context, so they yield empty results rather than touching a null pointer. Track lists
// are built by tracks(), which filters by media type and lets trackInfo() fill in each entry with
// the language and bitrate resolvers. The small text helpers at the top serve these methods,
// because tag values are free text. Only primaryStreamIndex(), isVideoStream() and chapters() take
// accessLock_ here; the others rely on their caller for exclusion.
std::string trimmed(std::string_view text, bool newlinesToo = true) {
    const auto space = [&](unsigned char c) {
        // With newlinesToo false a line break counts as content. streamBitrate() depends on that:
        // "1500\n" keeps its newline and then fails the whole-text number check.
        return c == ' ' || c == '\t' || (newlinesToo && (c == '\n' || c == '\r' || c == '\v' || c == '\f'));
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && space(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Keeps a missing key (nullopt) apart from a key with an empty value (empty string), so callers
// that need text must test for both. The value is copied and does not depend on the dictionary
// afterwards. With flags 0 the key must match in full, but its case does not matter.
std::optional<std::string> tag(const AVDictionary* dictionary, const char* key, int flags = 0) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, flags);
    if (!entry || !entry->value) return std::nullopt;
    return std::string(entry->value);
}

// Strict check: besides broken byte patterns it refuses sequences cut off at the end, overlong
// forms, surrogates and code points above 0x10FFFF. Empty text is valid.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length. A stray continuation byte such as
        // 0x80 matches none of the patterns, gets 0 and is refused on the next line.
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
        // The shift removes the length marker from the lead byte: the mask is 0x1F for two bytes,
        // 0x0F for three and 0x07 for four. For C3 A9 the lead leaves 3, and the loop makes (3 <<
        // 6) | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // A value that would fit in fewer bytes is an overlong form: C0 AF decodes to 0x2F, which
        // is below 0x80, so it is refused.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace

int Demuxer::streamCount() const { return formatContext_ ? static_cast<int>(formatContext_->nb_streams) : 0; }

// The bounds check also covers the closed state, since streamCount() is then 0 and no index
// passes.
AVStream* Demuxer::stream(int index) const {
    if (index < 0 || index >= streamCount()) return nullptr;
    return formatContext_->streams[index];
}

std::optional<std::string> Demuxer::formatName() const {
    if (!formatContext_ || !formatContext_->iformat || !formatContext_->iformat->name) return std::nullopt;
    return std::string(formatContext_->iformat->name);
}

// The container's tag wins unless it is blank or says undetermined; then the disc's language for
// this stream ID is used. If the disc has none either, the original tag comes back unchanged, so
// "und" can still be returned.
std::optional<std::string> Demuxer::resolveTrackLanguage(const std::optional<std::string>& language,
                                                         const std::map<int, std::string>& discLanguages,
                                                         int streamID) {
    if (language) {
        // The folded copy serves the comparison only; the caller gets the tag with its own case
        // and spacing.
        const std::string folded = lowered(trimmed(*language));
        if (!folded.empty() && folded != "und" && folded != "undetermined") return language;
    }
    if (auto found = discLanguages.find(streamID); found != discLanguages.end()) return found->second;
    return language;
}

std::int64_t Demuxer::streamBitrate(int index) const {
    const AVStream* s = stream(index);
    if (!s) return 0;
    if (s->codecpar->bit_rate > 0) return s->codecpar->bit_rate;
    // The suffix flag lets a longer key that begins with BPS match as well, for example "BPS-eng".
    if (auto bps = tag(s->metadata, "BPS", AV_DICT_IGNORE_SUFFIX)) {
        std::string text = trimmed(*bps, false);
        // std::from_chars does not accept a leading plus sign, so it is removed by hand.
        if (!text.empty() && text.front() == '+') text.erase(0, 1);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number has to fill the whole text: "1500 kb" stops early and is refused. Overflow
        // sets ec, and zero or negative values are refused too, so 0 means the rate is unknown.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty() && value > 0) return value;
    }
    return 0;
}

std::optional<TrackInfo> Demuxer::trackInfo(int index) const {
    const AVStream* s = stream(index);
    if (!s) return std::nullopt;
    const AVCodecParameters* parameters = s->codecpar;
    TrackInfo track;
    track.id = index;
    // The name of the decoder FFmpeg would pick is preferred, and it can differ from the codec's
    // own name. The codec name is used when this build has no decoder for the stream.
    if (const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id)) {
        track.codec = decoder->name;
    } else if (const char* name = avcodec_get_name(parameters->codec_id)) {
        track.codec = name;
    } else {
        track.codec = "unknown";
    }
    // The disc languages are looked up by the container's stream ID, not by the stream index
    // stored in track.id.
    track.language = resolveTrackLanguage(tag(s->metadata, "language"), discStreamLanguages_, s->id);
    if (auto title = tag(s->metadata, "title"); title && !title->empty()) {
        track.name = *title;
    } else if (track.language) {
        // Without a title the name comes from language and codec: "eng" with ac3 gives "ENG
        // (ac3)". With no language either, stream 2 becomes "Track 2 (ac3)".
        std::string upper = *track.language;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        track.name = upper + " (" + track.codec + ")";
    } else {
        track.name = "Track " + std::to_string(index) + " (" + track.codec + ")";
    }
    track.channels = parameters->ch_layout.nb_channels;
    track.bitrate = streamBitrate(index);
    track.isDefault = s->disposition & AV_DISPOSITION_DEFAULT;
    track.isForced = s->disposition & AV_DISPOSITION_FORCED;
    track.isHearingImpaired = s->disposition & AV_DISPOSITION_HEARING_IMPAIRED;
    track.isCommentary = s->disposition & AV_DISPOSITION_COMMENT;
    track.isAtmos = parameters->codec_id == AV_CODEC_ID_EAC3 && parameters->profile == 30;
    if ((parameters->codec_id == AV_CODEC_ID_ASS || parameters->codec_id == AV_CODEC_ID_SSA) && parameters->extradata &&
        parameters->extradata_size > 0) {
        // The length is passed explicitly because extradata is a sized buffer that may hold NUL
        // bytes.
        std::string header(reinterpret_cast<const char*>(parameters->extradata),
                           static_cast<std::size_t>(parameters->extradata_size));
        // A header that is not valid UTF-8 leaves assHeader unset; the track is still listed.
        if (isValidUTF8(header)) {
            // NUL bytes pass the UTF-8 check as one-byte characters, so they have to be removed
            // separately.
            header.erase(std::remove(header.begin(), header.end(), '\0'), header.end());
            track.assHeader = std::move(header);
        }
    }
    return track;
}

// Entries keep the container's stream index as their id, so an id is not a position in this list.
std::vector<TrackInfo> Demuxer::tracks(int mediaType) const {
    std::vector<TrackInfo> list;
    for (int i = 0; i < streamCount(); ++i) {
        if (formatContext_->streams[i]->codecpar->codec_type != mediaType) continue;
        if (auto track = trackInfo(i)) list.push_back(std::move(*track));
    }
    return list;
}

std::vector<TrackInfo> Demuxer::audioTracks() const { return tracks(AVMEDIA_TYPE_AUDIO); }
std::vector<TrackInfo> Demuxer::subtitleTracks() const { return tracks(AVMEDIA_TYPE_SUBTITLE); }

int Demuxer::bestStreamIndex(int mediaType) const {
    if (!formatContext_) return -1;
    // No wanted or related stream is given, so FFmpeg's own ranking decides. Its negative error
    // codes are folded into -1 below.
    const int index = av_find_best_stream(formatContext_, static_cast<AVMediaType>(mediaType), -1, -1, nullptr, 0);
    return index >= 0 ? index : -1;
}
int Demuxer::bestVideoStreamIndex() const { return bestStreamIndex(AVMEDIA_TYPE_VIDEO); }
int Demuxer::bestAudioStreamIndex() const { return bestStreamIndex(AVMEDIA_TYPE_AUDIO); }

// The whole container is searched for video before audio is considered. Attached pictures are
// skipped because cover art is exposed as a video stream: with a cover at index 0 and music at
// index 1, the answer is 1.
int Demuxer::primaryStreamIndex() {
    std::lock_guard guard(accessLock_);
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        for (int i = 0; i < streamCount(); ++i) {
            const AVStream* s = formatContext_->streams[i];
            if (s->codecpar->codec_type == type && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return i;
        }
    }
    return -1;
}

int Demuxer::firstAudioStreamIndex() const {
    for (int i = 0; i < streamCount(); ++i) {
        if (formatContext_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return i;
    }
    return -1;
}

bool Demuxer::isVideoStream(int index) {
    std::lock_guard guard(accessLock_);
    const AVStream* s = stream(index);
    return s && s->codecpar && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

std::set<int> Demuxer::subtitleStreamIndices() const {
    std::set<int> indices;
    for (int i = 0; i < streamCount(); ++i) {
        if (formatContext_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) indices.insert(i);
    }
    return indices;
}

std::set<int> Demuxer::splitDisplaySetSubtitleStreamIndices() const {
    std::set<int> indices;
    const auto name = formatName();
    // A libavformat format name can be a comma-separated list, so membership is tested instead of
    // equality.
    if (!name || !formatNameListContains(*name, "mpegts")) return indices;
    for (int i = 0; i < streamCount(); ++i) {
        const AVCodecParameters* parameters = formatContext_->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_SUBTITLE && parameters->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE) {
            indices.insert(i);
        }
    }
    return indices;
}

// Sources are tried in order: the duration declared at opening, the time-seekable reader's, the
// selected disc title's, and the container's own. A source without a positive value passes the
// question on, and 0 means unknown.
double Demuxer::durationSeconds() const {
    if (openProfile_.declaredDurationSeconds && *openProfile_.declaredDurationSeconds > 0) {
        return *openProfile_.declaredDurationSeconds;
    }
    if (TimeSeekableIOReader* reader = timeSeekableReader()) {
        const double resolved = reader->resolvedDurationSeconds();
        if (resolved > 0) return resolved;
    }
    if (selectedDiscTitleIndex_ >= 0 && selectedDiscTitleIndex_ < static_cast<int>(discTitles_.size())) {
        const auto ticks = discTitles_[static_cast<std::size_t>(selectedDiscTitleIndex_)].durationTicks;
        const double seconds = static_cast<double>(ticks) / DiscTitle::ticksPerSecond;
        if (ticks != 0 && seconds > 0) return seconds;
    }
    // The test against 1 also catches AV_NOPTS_VALUE, which is a large negative number.
    if (!formatContext_ || formatContext_->duration < 1) return 0;
    return static_cast<double>(formatContext_->duration) / AV_TIME_BASE;
}

MediaMetadata Demuxer::metadata() const {
    if (!formatContext_) return {};
    const AVDictionary* tags = formatContext_->metadata;
    std::optional<std::vector<std::uint8_t>> artwork;
    for (int i = 0; i < streamCount(); ++i) {
        const AVStream* s = formatContext_->streams[i];
        if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        // The bytes are copied, so the artwork outlives the context. If the first attached picture
        // is empty, the search still ends and no artwork is returned.
        if (s->attached_pic.data && s->attached_pic.size > 0) {
            artwork.emplace(s->attached_pic.data, s->attached_pic.data + s->attached_pic.size);
        }
        break;  // only the first attached picture counts
    }
    return MediaMetadata::from(tag(tags, "title"), tag(tags, "artist"), tag(tags, "album"), tag(tags, "album_artist"),
                               std::move(artwork));
}

std::vector<FontAttachment> Demuxer::fontAttachments() const {
    std::vector<FontAttachment> fonts;
    for (int i = 0; i < streamCount(); ++i) {
        const AVStream* s = formatContext_->streams[i];
        const AVCodecParameters* parameters = s->codecpar;
        // libavformat keeps an attachment's bytes in extradata; without them there is no font to
        // deliver, and without metadata neither name nor type.
        if (parameters->codec_type != AVMEDIA_TYPE_ATTACHMENT || !parameters->extradata ||
            parameters->extradata_size <= 0 || !s->metadata) {
            continue;
        }
        const auto filename = tag(s->metadata, "filename");
        const std::string mime = tag(s->metadata, "mimetype").value_or("");
        if (!FontAttachment::isFont(filename.value_or(""), mime)) continue;
        const std::string lowerMime = lowered(mime);
        // The extension matters only when the attachment has no filename: an unnamed font/otf
        // attachment at stream 5 becomes "font-5.otf".
        std::string extension = "ttf";
        if (lowerMime == "font/otf" || lowerMime == "application/vnd.ms-opentype" ||
            lowerMime == "application/x-font-otf") {
            extension = "otf";
        } else if (lowerMime == "font/collection") {
            extension = "ttc";
        }
        FontAttachment font;
        font.filename = filename ? *filename : "font-" + std::to_string(i) + "." + extension;
        font.mimeType = mime;
        font.data.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
        fonts.push_back(std::move(font));
    }
    return fonts;
}

std::vector<ChapterInfo> Demuxer::chapterInfos(std::vector<RawContainerChapter> chapters,
                                               std::optional<double> containerDuration) {
    // Each end is taken from the following chapter, so start order is required. The stable sort
    // keeps chapters with equal starts in container order.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const RawContainerChapter& a, const RawContainerChapter& b) { return a.start < b.start; });
    std::vector<ChapterInfo> infos;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const RawContainerChapter& chapter = chapters[i];
        double end = chapter.start;
        if (i + 1 < chapters.size()) {
            // The next start overrides the declared end, which closes gaps and overlaps. For
            // chapters 0 to 50 and 60 to 60 in a 100 second file, the first lasts 60 seconds; the
            // second has no usable end and runs 40 seconds to the container's end.
            end = chapters[i + 1].start;
        } else if (chapter.end > chapter.start) {
            end = chapter.end;
        } else if (containerDuration && *containerDuration > chapter.start) {
            end = *containerDuration;
        }
        ChapterInfo info;
        info.id = static_cast<int>(i);
        info.startSeconds = chapter.start;
        info.durationSeconds = std::max(end - chapter.start, 0.0);
        const std::string title = chapter.title ? trimmed(*chapter.title) : "";
        // Numbering follows the sorted order and starts at 1, while the id starts at 0.
        info.name = title.empty() ? "Chapter " + std::to_string(i + 1) : title;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<ChapterInfo> Demuxer::chapters() {
    std::lock_guard guard(accessLock_);
    if (!formatContext_) return {};
    std::vector<RawContainerChapter> raw;
    for (unsigned i = 0; i < formatContext_->nb_chapters; ++i) {
        const AVChapter* chapter = formatContext_->chapters[i];
        // Without a valid time base or a start the chapter cannot be placed in time, so it is left
        // out.
        if (chapter->time_base.num <= 0 || chapter->time_base.den <= 0 || chapter->start == AV_NOPTS_VALUE) continue;
        const double tb = av_q2d(chapter->time_base);
        RawContainerChapter entry;
        entry.start = std::max(static_cast<double>(chapter->start) * tb, 0.0);
        // A missing end is set to the unclamped-free start already stored, which chapterInfos()
        // reads as having no end of its own.
        entry.end = chapter->end == AV_NOPTS_VALUE ? entry.start : static_cast<double>(chapter->end) * tb;
        entry.title = tag(chapter->metadata, "title");
        raw.push_back(std::move(entry));
    }
    std::optional<double> duration;
    if (formatContext_->duration > 0) duration = static_cast<double>(formatContext_->duration) / AV_TIME_BASE;
    return chapterInfos(std::move(raw), duration);
}

std::vector<TitleInfo> Demuxer::discTitleInfos() const {
    std::vector<TitleInfo> infos;
    for (const DiscTitle& title : discTitles_) infos.push_back(DiscRecognition::titleInfo(title));
    return infos;
}

std::vector<ChapterInfo> Demuxer::discChapters() const {
    return DiscRecognition::chapterInfos(selectedDiscTitleIndex_, discTitles_);
}

// Translates the position in discTitles_ into the title's own id; the two need not be equal. An
// index outside the list means nothing is selected.
std::optional<int> Demuxer::selectedDiscTitleID() const {
    if (selectedDiscTitleIndex_ < 0 || selectedDiscTitleIndex_ >= static_cast<int>(discTitles_.size())) {
        return std::nullopt;
    }
    return discTitles_[static_cast<std::size_t>(selectedDiscTitleIndex_)].id;
}

// Without an AVIO provider the source is reported as seekable.
bool Demuxer::isSeekable() const { return avioProvider_ ? avioProvider_->isSeekable() : true; }

}  // namespace halvex
