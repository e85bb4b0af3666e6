// Version labels from release names and stream facts, and their memo in the key-value defaults.
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/private/StoredJSON.h"

namespace varnu {

using platform::JSON;
using platform::Regex;

namespace {

constexpr auto ci = Regex::Options::caseInsensitive;

// Returns group 1 of the first match, so a pattern passed here must have its wanted text in the
// first capturing group; other groups in these patterns are written (?:...) for that reason.
std::optional<std::string> capture(const Regex& pattern, std::string_view text) {
    auto match = pattern.firstMatch(text);
    if (!match) return std::nullopt;
    return match->group(1);
}

// A text that parses in full as a decimal number.
std::optional<double> decimalNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    // strtod stops at the first character it cannot read, so stopping early means there was more
    // than a number: "24P" gives none.
    if (end != text->c_str() + text->size()) return std::nullopt;
    return value;
}

// Rejects NaN, infinities, zero and negative rates, so a stream without a real rate falls through
// to the next source. 240 itself is accepted.
bool usableRate(double rate) { return std::isfinite(rate) && rate > 0 && rate <= 240; }

// Splits before decoding, so an encoded slash (%2F) inside a file name does not cut the name in
// two. Empty pieces are dropped, so a trailing slash still yields the last real name. A text that
// cannot be decoded is used as it stands. The pieces are views into the normalized string, which
// must outlive them.
std::string percentDecodedLastComponent(std::string_view path) {
    std::string normalized = text::slashes(path);
    auto pieces = text::split(normalized, '/');
    std::string last = pieces.empty() ? std::string() : std::string(pieces.back());
    return platform::removingPercentEncoding(last).value_or(last);
}

// Skips empty parts, so a fact that was not found leaves no double separator in the label.
std::string joined(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

// Counts without an entry give an empty text, which audioLabel takes as a sign to look for the
// layout in the text instead.
std::string EmbyVersionLabelCache::channelLabel(std::int64_t count) {
    switch (count) {
        case 1: return "1.0";
        case 2: return "2.0";
        case 3: return "3.0";
        case 4: return "4.0";
        case 6: return "5.1";
        case 8: return "7.1";
        default: return {};
    }
}

// Prints three decimals, then strips zeros and a bare point. 24 goes "24.000", "24.", "24fps";
// 23.976 stays whole. The zeros stop at the point, so 60 ends as "60fps" and not "6fps".
std::string EmbyVersionLabelCache::frameRateLabel(double rate) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", rate);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + "fps";
}

std::string EmbyVersionLabelCache::sourceLabel(const EmbyMediaItem& item, std::string_view text, std::string_view container,
                                                std::string_view path) {
    std::string_view filePath = path.empty() ? std::string_view(item.path) : path;
    // The disc test runs before any word of the name counts, first with the caller's container,
    // then with the item's own container and video type. Either one is enough.
    if (EmbyDiscIndex::isDiscSource(filePath, container, "") || EmbyDiscIndex::isDiscSource(filePath, item.container, item.videoType))
        return "原盘";
    static const Regex remux(R"(\bREMUX\b)", ci);
    static const Regex web(R"(\bWEB(?:[ ._\-]?(?:DL|RIP))?\b)", ci);
    static const Regex bluRay(R"(\b(?:BLU[ ._\-]?RAY|BDRIP|BRRIP)\b)", ci);
    static const Regex hdtv(R"(\bHDTV\b)", ci);
    static const Regex dvd(R"(\bDVD(?:RIP)?\b)", ci);
    // The order decides when a name holds several words: "BLURAY REMUX" must give "REMUX", so that
    // test comes before the BluRay one.
    if (remux.hasMatch(text)) return "REMUX";
    if (web.hasMatch(text)) return "Web";
    if (bluRay.hasMatch(text)) return "BluRay";
    if (hdtv.hasMatch(text)) return "HDTV";
    if (dvd.hasMatch(text)) return "DVD";
    return {};
}

// Finds the codec first, then the channels, then Atmos, and joins them as in "TrueHD7.1 Atmos".
// With a stream, only the stream's own texts are read. Without one, the release text must already
// be in upper case, because the plain contains tests below are case-sensitive; versionLabel passes
// it that way.
std::string EmbyVersionLabelCache::audioLabel(const EmbyPlaybackStream* stream, std::string_view releaseText,
                                               const std::vector<std::string>& audioCodecs) {
    std::string audioText;
    std::string codecWord;
    if (stream) {
        audioText = text::upper(stream->codec + " " + stream->profile + " " + stream->title + " " + stream->displayTitle);
        codecWord = text::lower(stream->codec);
    } else {
        audioText = std::string(releaseText) + " ";
        // The item's codec list helps only when it has one entry; with several there is no telling
        // which belongs to this version.
        if (audioCodecs.size() == 1) {
            audioText += text::upper(audioCodecs.front());
            codecWord = text::lower(audioCodecs.front());
        }
    }
    static const Regex ddp(R"(\b(?:DDP|E[ ._\-]?AC[ ._\-]?3|DD\+))", ci);
    static const Regex dtsMA(R"(DTS[ ._\-]?(?:HD[ ._\-]?)?MA|MASTER AUDIO)", ci);
    static const Regex dtsHD(R"(DTS[ ._\-]?HD|\bHRA\b)", ci);
    static const Regex dd(R"(\b(?:AC[ ._\-]?3|DD)(?=\d|\b))", ci);
    std::string codec;
    // DDP is tested before DD because the DD pattern also matches inside "DD+" and "E-AC-3", which
    // would then lose their plus.
    if (codecWord == "eac3" || codecWord == "e-ac-3" || codecWord == "ec-3" || ddp.hasMatch(audioText)) {
        codec = "DDP";
    } else if (codecWord == "truehd" || text::contains(audioText, "TRUEHD")) {
        codec = "TrueHD";
    } else if (text::contains(codecWord, "dts") || text::contains(audioText, "DTS")) {
        // Goes from the narrowest name to the widest: "DTS-HD MA" also matches the DTS-HD pattern,
        // and each of these texts contains "DTS".
        if (dtsMA.hasMatch(audioText)) codec = "DTS-HD MA";
        else if (dtsHD.hasMatch(audioText)) codec = "DTS-HD";
        else if (text::contains(audioText, "DTS:X")) codec = "DTS:X";
        else codec = "DTS";
    } else if (codecWord == "ac3" || codecWord == "ac-3" || dd.hasMatch(audioText)) {
        codec = "DD";
    } else if (codecWord.starts_with("pcm") || text::contains(audioText, "LPCM")) {
        codec = "PCM";
    } else {
        for (const char* word : {"AAC", "FLAC", "OPUS", "MP3"}) {
            if (text::contains(audioText, word)) {
                codec = word;
                break;
            }
        }
        // A codec none of the rules know is shown by its own name in capitals, for example
        // "vorbis" as "VORBIS".
        if (codec.empty()) {
            if (stream) codec = text::upper(stream->codec);
            else if (audioCodecs.size() == 1) codec = text::upper(audioCodecs.front());
        }
    }
    // Without a codec the whole audio part is dropped, even when channels or Atmos could be read.
    if (codec.empty()) return {};

    static const Regex layout(R"(([1-9]\.[012]))");
    // The number must follow a codec word directly, apart from spaces, dots, underscores and
    // hyphens, so "AAC2.0" gives 2.0 while an unrelated number elsewhere in a file name is not
    // taken for a layout.
    static const Regex named(R"((?:DDP|DD|TRUEHD|DTS(?:[ ._\-]?HD[ ._\-]?(?:MA)?)?|AAC|FLAC|PCM)[ ._\-]*(\d\.[012]))", ci);
    std::string channels;
    if (stream) {
        // The layout text goes before the count: "5.1(side)" gives 5.1, while "stereo" holds no
        // digits and falls to the count, where 2 gives "2.0".
        if (auto found = capture(layout, stream->channelLayout)) channels = *found;
        if (channels.empty()) channels = channelLabel(stream->channels);
    }
    if (channels.empty()) {
        if (auto found = capture(named, audioText)) channels = *found;
    }
    std::string suffix = (stream && stream->isAtmos) || text::contains(audioText, "ATMOS") ? " Atmos" : "";
    return codec + channels + suffix;
}

// Weighs the stream's own facts first, then the release name, and the item's HDR flag last. The
// result is one of "SDR", "DV", "HDR DV", "HDR" or empty.
std::string EmbyVersionLabelCache::dynamicRangeLabel(const EmbyPlaybackStream* stream, std::string_view releaseText, bool itemHasHDR) {
    std::string facts = stream ? text::upper(stream->videoRangeType + " " + stream->videoRange + " " + stream->title + " " + stream->displayTitle)
                               : std::string();
    std::string transfer = stream ? text::upper(stream->colorTransfer) : std::string();
    static const Regex dolbyVision(R"((?:DOVI|DO[ _\-]?VI|DOLBY[ ._\-]*VISION|\bDV\b))", ci);
    static const Regex releaseHint(R"(HDR(?:10|PLUS|\b)|HLG)", ci);
    // Plain "HDR" is deliberately no hint here: facts of "DOVI HDR" give "DV", while
    // "DOVIWITHHDR10" gives "HDR DV", because only the second names a separate HDR layer.
    static const Regex factHint(R"(HDR10|WITH[ _\-]?HDR|HLG)", ci);
    static const Regex sdrWord(R"(\bSDR\b)", ci);
    const bool factsSayDV = dolbyVision.hasMatch(facts);
    // A stream that says SDR ends the matter, even when the release name says HDR. Dolby Vision
    // facts are exempt, since their texts can mention SDR as well.
    if (!factsSayDV && text::contains(facts, "SDR")) return "SDR";
    const bool dv = dolbyVision.hasMatch(facts + " " + std::string(releaseText));
    const bool hint = releaseHint.hasMatch(releaseText) || factHint.hasMatch(facts);
    if (dv) return hint ? "HDR DV" : "DV";
    // A transfer name with 2084 is the PQ curve, as in "smpte2084", and HLG is the other HDR
    // curve.
    if (hint || text::contains(facts, "HDR") || text::contains(transfer, "2084") || text::contains(transfer, "HLG")) return "HDR";
    if (text::contains(facts, "SDR") || text::contains(transfer, "709") || sdrWord.hasMatch(releaseText)) return "SDR";
    // The flag belongs to the item as a whole, so it is used only when there is no video stream to
    // ask.
    if (!stream && itemHasHDR) return "HDR";
    return {};
}

// A label supplied with the item wins outright. Otherwise the parts are gathered in display order:
// source, resolution, audio, dynamic range, frame rate and "Pure". Each part prefers stream facts
// and falls back to the release text, for example "BluRay 1080P DTS5.1 24fps".
std::string EmbyVersionLabelCache::versionLabel(const EmbyMediaItem& item, const std::optional<std::vector<EmbyPlaybackStream>>& streams,
                                                std::string_view path, std::string_view name, std::string_view container) {
    // With a path, only the first version of that very path may supply a label; if its label is
    // absent or empty, the label is worked out below. The catalog label speaks for the item
    // itself, so it is used only when no path is given.
    if (!path.empty()) {
        if (item.resourceVersions) {
            for (const auto& version : *item.resourceVersions) {
                if (version.path != path) continue;
                if (version.label && !version.label->empty()) return *version.label;
                break;
            }
        }
    } else if (item.serverCatalogLabel && !item.serverCatalogLabel->empty()) {
        return *item.serverCatalogLabel;
    }

    const std::vector<EmbyPlaybackStream>* list = nullptr;
    // The caller's streams go before those kept with the item. The pointers picked below point
    // into the chosen list, which must stay unchanged until the end of the call.
    if (streams && !streams->empty()) list = &*streams;
    else if (item.versionStreams) list = &*item.versionStreams;
    const EmbyPlaybackStream* video = nullptr;
    const EmbyPlaybackStream* audio = nullptr;
    const EmbyPlaybackStream* firstAudio = nullptr;
    if (list) {
        for (const auto& stream : *list) {
            std::string type = text::lower(stream.type);
            if (!video && type == "video") video = &stream;
            if (type == "audio") {
                if (!firstAudio) firstAudio = &stream;
                // The first default audio track is taken; when none is marked, the first audio
                // track stands in for it.
                if (!audio && stream.isDefault) audio = &stream;
            }
        }
    }
    if (!audio) audio = firstAudio;

    std::string filePath = path.empty() ? item.path : std::string(path);
    std::string release = text::upper(filePath + " " + std::string(name));
    // An underscore counts as a word character, so \b would not match around "2160P" in "_2160P_".
    // Spaces in its place let the word patterns work.
    std::replace(release.begin(), release.end(), '_', ' ');

    std::vector<std::string> parts;
    parts.push_back(sourceLabel(item, release, container, path));

    std::string resolution;
    if (video && (video->width >= 1 || video->height >= 1)) {
        // Width or height is enough, because wide pictures are cropped in height: 1920x800 is
        // still "1080P". Sizes below 720P are named by their height, so 960x540 gives "540P".
        if (video->width >= 3840 || video->height >= 2160) resolution = "4K";
        else if (video->width >= 1920 || video->height >= 1080) resolution = "1080P";
        else if (video->width >= 1280 || video->height >= 720) resolution = "720P";
        else if (video->height >= 1) resolution = std::to_string(video->height) + "P";
    } else {
        static const Regex uhd(R"(\b(?:4K|2160P|UHD)\b)", ci);
        static const Regex lines(R"(\b(1080|720|576|480)P\b)", ci);
        if (item.has4K || uhd.hasMatch(release)) resolution = "4K";
        else if (auto found = capture(lines, release)) resolution = *found + "P";
    }
    parts.push_back(resolution);
    parts.push_back(audioLabel(audio, release, item.audioCodecs));
    parts.push_back(dynamicRangeLabel(video, release, item.hasHDR));

    std::string frameRate;
    std::optional<double> rate;
    if (video) {
        if (usableRate(video->averageFrameRate)) rate = video->averageFrameRate;
        else if (usableRate(video->realFrameRate)) rate = video->realFrameRate;
    }
    if (rate) {
        frameRate = frameRateLabel(*rate);
    } else {
        static const Regex fps(R"((?:^|[ ._\-])(\d{1,3}(?:\.\d{1,3})?)\s*FPS\b)", ci);
        // Two digits, or three starting with 1 or 2, keep line counts out: "60P" and "120P" are
        // rates, while "720P" and "1080P" do not match.
        static const Regex progressive(R"((?:^|[ ._\-])(\d{2}(?:\.\d{1,3})?|[12]\d{2})P\b)", ci);
        // The first pattern that finds a number decides. If that number is out of range, as in
        // "300FPS", the second pattern is not tried and the label gets no rate.
        for (const Regex* pattern : {&fps, &progressive}) {
            auto value = decimalNumber(capture(*pattern, release));
            if (!value) continue;
            if (usableRate(*value)) frameRate = frameRateLabel(*value);
            break;
        }
    }
    parts.push_back(frameRate);

    // Looks only at the file's own name, so a folder called "pure" does not count.
    std::string last = text::lower(percentDecodedLastComponent(filePath));
    parts.push_back(text::contains(last, "pure") ? "Pure" : "");

    std::string label = joined(parts, ' ');
    return label.empty() ? "版本信息待获取" : label;
}

// --- The memo ----------------------------------------------------------------------------------------

std::string EmbyVersionLabelCache::digest(const std::vector<std::string>& texts) {
    std::string encoded;
    try {
        // Encoding the texts as a JSON array keeps their borders: "ab", "c" and "a", "bc" give
        // different digests, which plain joining would not.
        encoded = platform::JSONEncoder().encodeToString(JSON(texts));
    } catch (const platform::JSONEncoder::InvalidValue&) {
        encoded.clear();
    }
    return platform::SHA256::hexDigest(encoded);
}

// Builds the storage key from server, user, item and version. The access token and device id are
// left out, so signing in again finds the same entries. Changing any step here makes the stored
// entries unreachable.
std::string EmbyVersionLabelCache::key(std::string_view itemID, std::string_view versionID, const EmbySession& session) {
    std::string server = session.serverURL;
    if (auto components = platform::URLComponents::parse(session.serverURL)) {
        // Spellings of one server are brought together: credentials, query and fragment go, and
        // scheme and host are lower-cased. The path keeps its case. An address that cannot be
        // parsed is used as written, apart from the slashes trimmed below.
        components->setUser(std::nullopt);
        components->setPassword(std::nullopt);
        components->setQuery(std::nullopt);
        components->setFragment(std::nullopt);
        if (components->scheme()) components->setScheme(text::lower(*components->scheme()));
        if (auto host = components->host()) components->setHost(text::lower(*host));
        if (auto rebuilt = components->string()) server = *rebuilt;
    }
    server = text::trimmingCharacter(server, '/');
    return std::string(keyPrefix) + digest({server, session.userID, std::string(itemID), std::string(versionID)});
}

std::string EmbyVersionLabelCache::label(const EmbyMediaItem& item, std::string_view versionID,
                                         const EmbySession& session, const std::vector<EmbyPlaybackStream>& streams,
                                         std::string_view path, std::string_view name,
                                         std::string_view container) const {
    // Here the item is both the one described and the one that owns the entry. Without a path, the
    // item's own path identifies the file.
    return label({item, item.id, versionID, session, streams, path, name, container, path.empty() ? item.path : path,
                  item.container});
}

std::string EmbyVersionLabelCache::label(const MemoRequest& request) const {
    const EmbyMediaItem& item = request.subject;
    const auto& streams = request.streams;
    // Worked out on every call, before the memo is read. What the memo adds is the fuller label of
    // an earlier call that had streams.
    const std::string computed = versionLabel(item, streams, request.path, request.name, request.container);
    platform::UserDefaults& store = defaults ? *defaults : platform::UserDefaults::standard();
    const std::string storageKey = key(request.owningItemID, request.versionID, request.session);

    // Kept apart from the fingerprint because the second reuse rule below compares the file alone,
    // after the other inputs have changed.
    const std::string fileIdentity = digest({std::string(request.filePath), std::string(request.fileContainer)});
    std::string versionLabels;
    bool anyVersionLabel = false;
    if (item.resourceVersions) {
        for (const auto& version : *item.resourceVersions) {
            if (!version.label) continue;
            if (!versionLabels.empty()) versionLabels += "|";
            versionLabels += *version.label;
            anyVersionLabel = anyVersionLabel || !version.label->empty();
        }
    }
    std::string streamText;
    try {
        JSON list = JSON::array();
        for (const auto& stream : streams) list.push_back(stream.toJSON());
        streamText = platform::JSONEncoder().encodeToString(list);
    } catch (const platform::JSONEncoder::InvalidValue&) {
        streamText.clear();
    }
    std::string codecs;
    for (const auto& codec : item.audioCodecs) codecs += (codecs.empty() ? "" : ",") + codec;
    // Covers the inputs listed here, so a change in one of them makes the entry stale. The leading
    // format text stands for the label rules: when the wording of labels changes, it and
    // currentFormatRevision must both change, or old labels keep being returned.
    const std::string fingerprint = digest({"format-v3-catalog", item.serverCatalogLabel.value_or(""), versionLabels,
                                            fileIdentity, std::string(request.name), std::string(request.container),
                                            streamText, codecs, item.has4K ? "true" : "false",
                                            item.hasHDR ? "true" : "false"});

    // Stays empty when nothing is stored or the data does not parse; both reuse rules then fail
    // and a new entry is written.
    std::optional<Entry> entry;
    if (auto data = store.dataForKey(storageKey)) {
        if (auto json = platform::parseJSON(*data)) {
            entry = stored::decode([&] {
                Entry e;
                e.fingerprint = stored::text(*json, "fingerprint");
                e.fileIdentity = stored::text(*json, "fileIdentity");
                e.label = stored::text(*json, "label");
                e.hasStreams = stored::flag(*json, "hasStreams");
                e.formatRevision = stored::optional(*json, "formatRevision", stored::asInteger);
                return e;
            });
        }
    }
    if (entry && entry->fingerprint == fingerprint) return entry->label;
    const bool catalogLabel = item.serverCatalogLabel && !item.serverCatalogLabel->empty();
    // Keeps a label made from streams when this call has none. An entry "BluRay 1080P DTS5.1
    // 24fps" is returned although the name alone now gives "1080P", and it is not overwritten. It
    // must come from the current format and the same file, though a container item is excused from
    // the file test. Any label supplied by the server rules this out, so that the server's wording
    // shows at once.
    if (entry && streams.empty() && entry->hasStreams && entry->formatRevision == currentFormatRevision &&
        !catalogLabel && !anyVersionLabel && (entry->fileIdentity == fileIdentity || request.containerItem))
        return entry->label;

    JSON stored{{"fingerprint", fingerprint},
                {"fileIdentity", fileIdentity},
                {"label", computed},
                {"hasStreams", !streams.empty()},
                {"formatRevision", currentFormatRevision}};
    // A value the encoder refuses leaves the store as it was; the caller still gets the computed
    // label.
    try {
        store.setData(storageKey, platform::JSONEncoder().encode(stored));
    } catch (const platform::JSONEncoder::InvalidValue&) {
    }
    return computed;
}

}  // namespace varnu
