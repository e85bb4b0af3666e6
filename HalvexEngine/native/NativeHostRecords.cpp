/*
 * Turns loaded time ranges into buffer figures, and values into the text that logs and records
 * carry. The two range functions share one test for whether a range holds a position, so a
 * position whose end bufferedEnd extends gets no offset from nearestLoadedRange. rangeNote reads a
 * count and a signed offset of the same shape as that second result and words them as a sentence.
 * Only the deselect pin keeps state between calls, so its answer depends on earlier calls.
 */
#include "HalvexEngine/native/NativeHostRecords.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace halvex {

// The format must consume exactly one double, since nothing here checks it against the argument.
// Text beyond 63 characters is cut off.
std::string formatSeconds(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// NaN and infinity are answered first because their text has neither a dot nor an "e" and would
// pick up the ".0" suffix. A value of 1 prints as "1" and becomes "1.0", while one printed with an
// exponent stays as it is.
std::string floatDescription(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string result(text, error == std::errc() ? end : text);
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

double bufferedEnd(const SecondsRanges& ranges, double x) {
    if (!std::isfinite(x)) return 0;
    double end = x;
    for (const auto& [s, e] : ranges) {
        if (!std::isfinite(s) || !std::isfinite(e)) continue;
        // The test compares with x, not with the growing end, so ranges are not chained across
        // gaps: at x = 10, (8, 12) and (12.5, 20) give 12. A range from 10.5 to 14 gives 14,
        // because it starts within the one second of slack.
        if (s <= x + 1 && x <= e && e > end) end = e;
    }
    return end;
}

NearestLoadedRange nearestLoadedRange(const SecondsRanges& ranges, double x) {
    NearestLoadedRange result;
    SecondsRanges kept;
    for (const auto& range : ranges) {
        if (std::isfinite(range.first) && std::isfinite(range.second)) kept.push_back(range);
    }
    // Set before the early return, so a non-finite x still reports how many finite ranges exist.
    result.count = static_cast<int>(kept.size());
    if (!std::isfinite(x) || kept.empty()) return result;
    // All ranges are tried before any distance is measured, so one late in the list that holds x
    // still suppresses the offset.
    for (const auto& [s, e] : kept) {
        if (s <= x + 1 && x <= e) return result;
    }
    for (const auto& [s, e] : kept) {
        // Positive means the range lies ahead of x, negative behind. At x = 10, (2, 7) gives -3
        // and (14, 20) gives 4, so -3 is kept; on equal distance the earlier entry stays.
        const double offset = x < s ? s - x : e - x;
        if (!result.offset || std::fabs(offset) < std::fabs(*result.offset)) result.offset = offset;
    }
    return result;
}

std::optional<std::string> LiveJoinBufferReading::rangeNote() const {
    // NaN needs its own test because it compares false with 0 and would otherwise be explained as
    // an empty buffer.
    if (std::isnan(aheadSeconds) || aheadSeconds > 0) return std::nullopt;
    const std::string playhead = std::isfinite(playheadSeconds) ? formatSeconds("%.2f", playheadSeconds) + "s"
                                                                : "an unreadable position";
    // Stays empty for an absent or other status, and the sentence then ends after the playhead.
    std::string status;
    if (itemStatus == 1) {
        status = ", on an item AVPlayer has accepted (status readyToPlay)";
    } else if (itemStatus == 2) {
        status = ", on an item AVPlayer has failed (status failed)";
    } else if (itemStatus == 0) {
        status = ", and the item's own status has not left unknown, so AVPlayer has not accepted the media at all";
    }
    const std::string n = std::to_string(loadedRangeCount);
    if (loadedRangeCount == 0) {
        return "the item holds no loaded range at all, so nothing has been placed on its axis since it was mounted "
               "(playhead " +
               playhead + ")" + status;
    }
    if (!nearestRangeOffsetSeconds) {
        return "the item holds " + n +
               " loaded range(s) and the playhead sits inside one of them with nothing ahead of it (playhead " +
               playhead + ")" + status;
    }
    const double offset = *nearestRangeOffsetSeconds;
    if (offset > 0) {
        return "the item holds " + n + " loaded range(s) but none at the playhead: the nearest starts " +
               formatSeconds("%.2f", offset) + "s AHEAD of it (playhead " + playhead + ")" + status;
    }
    // The offset is not positive here, so it is negated to print a plain distance: -3 reads "3.00s
    // BEHIND".
    return "the item holds " + n + " loaded range(s) but none at the playhead: the nearest ended " +
           formatSeconds("%.2f", -offset) + "s BEHIND it (playhead " + playhead + ")" + status;
}

// The window runs from the previous call, not from the start of the burst, so calls 0.9 s apart
// keep counting as one burst. With the defaults the fifth call returns true and the sixth false.
// Refused calls also move the timestamp, so only a gap longer than burstWindow starts afresh.
bool NativeLegibleDeselectPin::reassert(double now) {
    if (lastReassert && now - *lastReassert > burstWindow) burst = 0;
    lastReassert = now;
    ++burst;
    return burst <= burstLimit;
}

std::string liveJoinHoldOverSentence(bool rateRolled, double elapsed) {
    std::string text = "HV#440 live join: the hold was over ";
    if (rateRolled) text += "and the rate had rolled ";
    text += "by the time the buffer reading came back " + formatSeconds("%.2f", elapsed) + "s later, ";
    text += "so no decision was taken on it";
    return text;
}

namespace {

// Packs the first character into the highest byte, so "avc1" becomes 0x61766331. The array
// reference admits only four characters plus the terminator.
constexpr std::uint32_t code(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// Mac OS Roman, bytes 0x80-0xFF, as UTF-8.
const char* const kMacRomanHigh[128] = {"Ä", "Å", "Ç", "É", "Ñ", "Ö", "Ü", "á", "à", "â", "ä", "ã", "å", "ç", "é", "è",
                                        "ê", "ë", "í", "ì", "î", "ï", "ñ", "ó", "ò", "ô", "ö", "õ", "ú", "ù", "û", "ü",
                                        "†", "°", "¢", "£", "§", "•", "¶", "ß", "®", "©", "™", "´", "¨", "≠", "Æ", "Ø",
                                        "∞", "±", "≤", "≥", "¥", "µ", "∂", "∑", "∏", "π", "∫", "ª", "º", "Ω", "æ", "ø",
                                        "¿", "¡", "¬", "√", "ƒ", "≈", "∆", "«", "»", "…", " ", "À", "Ã", "Õ", "Œ", "œ",
                                        "–", "—", "“", "”", "‘", "’", "÷", "◊", "ÿ", "Ÿ", "⁄", "€", "‹", "›", "ﬁ", "ﬂ",
                                        "‡", "·", "‚", "„", "‰", "Â", "Ê", "Á", "Ë", "È", "Í", "Î", "Ï", "Ì", "Ó", "Ô",
                                        "",  "Ò", "Ú", "Û", "Ù", "ı", "ˆ", "˜", "¯", "˘", "˙", "˚", "¸", "˝", "˛", "ˇ"};

}  // namespace

std::optional<std::string> codecName(std::optional<std::uint32_t> fourCC) {
    if (!fourCC) return std::nullopt;
    static const std::map<std::uint32_t, std::string> table{{code("hvc1"), "hevc"}, {code("hev1"), "hevc"},
                                                            {code("dvh1"), "hevc"}, {code("dvhe"), "hevc"},
                                                            {code("avc1"), "h264"}, {code("avc3"), "h264"},
                                                            {code("dvav"), "h264"}, {code("av01"), "av1"},
                                                            {code("vp09"), "vp9"},  {code("mp4v"), "mpeg4"}};
    if (auto found = table.find(*fourCC); found != table.end()) return found->second;
    std::string text;
    // Walks from the highest byte down, the order in which code() packs, so the characters come
    // out in reading order. High bytes go through the table, so the result is UTF-8 and may be
    // longer than four bytes.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((*fourCC >> shift) & 0xFF);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text += kMacRomanHigh[byte - 0x80];
        }
    }
    return text;
}

}  // namespace halvex
