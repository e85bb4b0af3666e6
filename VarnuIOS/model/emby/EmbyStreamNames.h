#pragma once
// The names a member reads for a stream's codes: a language code as the server or a container
// writes it ("chi", "eng", "zh-Hans") and a channel layout ("stereo", "5.1(side)"), worded in
// Chinese. Pure functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnu {

// The Chinese name of a language code ("chi" and "zho" → "中文", "eng" → "英语"); the bibliographic
// ISO 639-2 codes are read as their terminology twins. Empty for an undetermined language ("und",
// "zxx", ...) and for a code the locale data cannot name, which is then returned upper-cased.
std::string mediaLanguageName(std::string_view code);

// The Chinese name of a channel layout ("mono" → "单声道", "stereo" → "立体声", "5.1(side)" →
// "5.1 环绕声"); a layout with no Chinese name stays as written, and an empty layout is named from
// `channels` alone when that count has a usual layout (1, 2, 6, 8), else empty.
std::string channelLayoutName(std::string_view layout, std::int64_t channels);

}  // namespace varnu
