/*
 * Turns stream codes into display names by folding the code to trimmed lower case, testing the
 * special cases first and falling back to a general rule last. Language codes end at the
 * platform's locale data, channel layouts at the text as written. The two functions are
 * independent and share only the constant code table.
 */
#include "VarnuIOS/model/emby/EmbyStreamNames.h"

#include <array>
#include <utility>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"

namespace varnu {

namespace {

// ISO 639-2/B codes whose terminology form is what the locale data knows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> bibliographicLanguageCodes{{
    {"chi", "zh"}, {"fre", "fr"}, {"ger", "de"}, {"dut", "nl"}, {"gre", "el"}, {"cze", "cs"}, {"slo", "sk"},
    {"rum", "ro"}, {"per", "fa"}, {"arm", "hy"}, {"baq", "eu"}, {"bur", "my"}, {"geo", "ka"}, {"ice", "is"},
    {"mac", "mk"}, {"mao", "mi"}, {"may", "ms"}, {"tib", "bo"}, {"wel", "cy"}, {"alb", "sq"},
}};

}  // namespace

std::string mediaLanguageName(std::string_view code) {
    std::string folded = platform::lowercased(platform::trimmingWhitespaceAndNewlines(code));
    // Codes that name no single language give an empty name before the locale data is asked.
    if (folded.empty() || folded == "und" || folded == "unk" || folded == "unknown" || folded == "zxx" ||
        folded == "mul" || folded == "mis")
        return {};
    // Chinese variants read as the language itself: a member asks for 中文, not 中文（简体）.
    if (folded == "cmn" || folded == "zho" || folded == "chi" || folded == "zh" || folded.starts_with("zh-") ||
        folded.starts_with("zh_"))
        return "中文";
    if (folded == "yue") return "粤语";
    // Each replacement has two letters and each table key three, so a code is replaced at most
    // once: "ger" becomes "de" and matches nothing further.
    for (const auto& [bibliographic, terminology] : bibliographicLanguageCodes)
        if (folded == bibliographic) folded = terminology;
    if (auto name = platform::languageDisplayName(folded, "zh-Hans")) return *name;
    return platform::uppercased(code);
}

std::string channelLayoutName(std::string_view layout, std::int64_t channels) {
    const std::string folded = platform::lowercased(platform::trimmingWhitespaceAndNewlines(layout));
    if (folded.empty()) {
        switch (channels) {
            case 1: return "单声道";
            case 2: return "立体声";
            case 6: return "5.1 环绕声";
            case 8: return "7.1 环绕声";
            default: return {};
        }
    }
    if (folded == "mono") return "单声道";
    if (folded == "stereo" || folded == "downmix") return "立体声";
    // "5.1", "5.1(side)", "7.1(wide)": the surround count without FFmpeg's speaker placement.
    for (std::string_view surround : {"2.1", "4.0", "4.1", "5.0", "5.1", "6.1", "7.1"}) {
        // The opening bracket is required after the count: "5.1(side)" is read as 5.1, while
        // "5.1.2" matches nothing here and is returned as written.
        if (folded == surround || folded.starts_with(std::string(surround) + "("))
            return std::string(surround) + " 环绕声";
    }
    if (folded == "quad" || folded.starts_with("quad(")) return "4.0 环绕声";
    // Returned from the original text, not the folded one, so its capitals survive.
    return std::string(platform::trimmingWhitespaceAndNewlines(layout));
}

}  // namespace varnu
