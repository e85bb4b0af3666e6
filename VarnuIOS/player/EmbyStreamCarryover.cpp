/*
 * Finds which stream in a new list stands for an earlier choice, when the two lists may number
 * their streams differently. One entry point compares a known stream by language, then title, then
 * codec; the other has only a remembered number and falls back to a ranking of Chinese tracks.
 * Both reduce text to a common form before comparing, and ties go to the stream that comes first.
 */
#include "VarnuIOS/player/EmbyStreamCarryover.h"

#include <algorithm>
#include <map>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"

namespace varnu {

namespace {

std::string lowercasedCode(std::string_view language) {
    auto code = platform::lowercased(language);
    std::replace(code.begin(), code.end(), '_', '-');
    return code;
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view m) { return text.find(m) != std::string::npos; });
}

bool isAnyOf(const std::string& code, std::initializer_list<std::string_view> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

const std::string& nameOf(const EmbyPlaybackStream& stream) {
    return stream.displayTitle.empty() ? stream.title : stream.displayTitle;
}

}  // namespace

std::string normalizedLanguage(std::string_view language) {
    const auto code = lowercasedCode(language);
    std::string first;
    // Finds the first part that is not empty: "-eng" has its dash at 0, so the search restarts at
    // 1 and yields "eng". Clamping to the size turns "no dash" into "up to the end"; empty text
    // leaves `first` empty.
    for (std::size_t start = 0; start <= code.size();) {
        auto dash = std::min(code.find('-', start), code.size());
        if (dash > start) {
            first = code.substr(start, dash - start);
            break;
        }
        start = dash + 1;
    }
    static const std::map<std::string, std::string, std::less<>> table{
        {"und", ""},   {"unk", ""},   {"unknown", ""}, {"zxx", ""},   {"eng", "en"}, {"zho", "zh"}, {"chi", "zh"},
        {"cmn", "zh"}, {"jpn", "ja"}, {"kor", "ko"},   {"fra", "fr"}, {"fre", "fr"}, {"deu", "de"}, {"ger", "de"},
    };
    // A code the table lacks passes through as it is, so "en" and "eng" meet at "en".
    auto it = table.find(first);
    return it == table.end() ? first : it->second;
}

std::string titleMatchKey(std::string_view title) {
    std::u32string kept;
    for (char32_t scalar : platform::unicodeScalars(platform::lowercased(title))) {
        if (platform::isAlphanumeric(scalar)) kept.push_back(scalar);
    }
    return platform::utf8(kept);
}

int chineseSubtitleRank(const EmbyPlaybackStream& stream) {
    const auto text = platform::lowercased(stream.displayTitle + " " + stream.title + " " + stream.language);
    const auto code = lowercasedCode(stream.language);
    // "简体中文" also contains "简体", so the longer marker must be tested first or rank 1 could not be
    // reached. The order of the tests is therefore not the order of preference.
    if (containsAny(text, {"简体中文", "簡體中文"})) return 1;
    if (containsAny(text, {"简英", "簡英"})) return 2;
    if (containsAny(text, {"简体", "簡體"})) return 0;
    if (containsAny(text, {"繁英"})) return 4;
    if (containsAny(text, {"繁体", "繁體"})) return 3;
    if (containsAny(text, {"simplified"}) || isAnyOf(code, {"zh-cn", "zh-hans", "chs"})) return 5;
    if (containsAny(text, {"traditional"}) || isAnyOf(code, {"zh-tw", "zh-hk", "zh-hant", "cht"})) return 6;
    if (containsAny(text, {"chinese", "中文"}) || isAnyOf(code, {"zh", "chi", "zho"})) return 7;
    return 100;
}

std::optional<std::int64_t> bestMatch(const EmbyPlaybackStream& selected,
                                      const std::vector<EmbyPlaybackStream>& streams) {
    if (streams.empty()) return std::nullopt;
    std::vector<const EmbyPlaybackStream*> candidates;
    if (const auto language = normalizedLanguage(selected.language); !language.empty()) {
        for (const auto& stream : streams) {
            if (normalizedLanguage(stream.language) == language) candidates.push_back(&stream);
        }
    }
    // Once one stream shares the language, this block always returns, so title and codec alone
    // decide only when the language is unknown or absent from the list.
    if (!candidates.empty()) {
        const auto codec = platform::lowercased(selected.codec);
        for (const auto* c : candidates) {
            // An empty codec must not count as a match, even when the selected one is empty too.
            if (!c->codec.empty() && platform::lowercased(c->codec) == codec && c->isForced == selected.isForced)
                return c->index;
        }
        for (const auto* c : candidates) {
            if (c->isForced == selected.isForced) return c->index;
        }
        return candidates.front()->index;
    }
    // A title of punctuation alone gives an empty key, which would equal every other such title.
    if (const auto key = titleMatchKey(nameOf(selected)); !key.empty()) {
        for (const auto& stream : streams) {
            if (titleMatchKey(nameOf(stream)) == key) return stream.index;
        }
    }
    if (!selected.codec.empty()) {
        const auto codec = platform::lowercased(selected.codec);
        for (const auto& stream : streams) {
            if (platform::lowercased(stream.codec) == codec) return stream.index;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> carriedStreamIndex(std::int64_t index, const std::vector<EmbyPlaybackStream>& streams,
                                               bool selectionStored) {
    for (const auto& stream : streams) {
        if (stream.index == index) return index;
    }
    if (selectionStored || streams.empty()) return std::nullopt;
    const EmbyPlaybackStream* best = nullptr;
    int bestRank = 0;
    for (const auto& stream : streams) {
        const int rank = chineseSubtitleRank(stream);
        // The null test admits the first stream whatever its rank; after that only a strictly
        // lower rank replaces it.
        if (!best || rank < bestRank) best = &stream, bestRank = rank;
    }
    return bestRank < 100 ? best->index : streams.front().index;
}

}  // namespace varnu
