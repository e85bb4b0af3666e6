/*
 * Maps option pages to their raw strings and back through one table, so both directions agree.
 */
#include "VarnuIOS/player/screen/PlayerOptionPage.h"

#include <array>
#include <utility>

namespace varnu {

namespace {
// A new page needs a row here and a larger array size; without its row, rawValue() gives an empty
// view and the reverse lookup finds nothing. The views point at string literals, so returned
// values do not dangle.
constexpr std::array<std::pair<PlayerOptionPage, std::string_view>, 8> optionPageRawValues{{
    {PlayerOptionPage::playbackRate, "playbackRate"},
    {PlayerOptionPage::aspectRatio, "aspectRatio"},
    {PlayerOptionPage::audio, "audio"},
    {PlayerOptionPage::subtitle, "subtitle"},
    {PlayerOptionPage::chapter, "chapter"},
    {PlayerOptionPage::episode, "episode"},
    {PlayerOptionPage::discTitle, "discTitle"},
    {PlayerOptionPage::variant, "variant"},
}};
}  // namespace

std::string_view rawValue(PlayerOptionPage page) {
    for (const auto& [value, raw] : optionPageRawValues)
        if (value == page) return raw;
    return {};
}

std::optional<PlayerOptionPage> playerOptionPageFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : optionPageRawValues)
        if (text == raw) return value;
    return std::nullopt;
}

}  // namespace varnu
