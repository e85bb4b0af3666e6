#pragma once
// PlayerOptionPage: the option panels of the player screen. The screen keeps the one open page in
// its `optionPage`; the rate, gravity, chapter and version pages open the compact popover, the
// audio and subtitle pages the stream picker, the episode page the episode picker, the disc-title
// page the option sheet. A plain value; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace varnu {

enum class PlayerOptionPage { playbackRate, aspectRatio, audio, subtitle, chapter, episode, discTitle, variant };

// "playbackRate", "aspectRatio", "audio", "subtitle", "chapter", "episode", "discTitle", "variant".
std::string_view rawValue(PlayerOptionPage page);
// Exactly one of the eight raw values, else none.
std::optional<PlayerOptionPage> playerOptionPageFromRawValue(std::string_view raw);
// The identity of a presentation driven by an optional page: the raw value.
inline std::string id(PlayerOptionPage page) { return std::string(rawValue(page)); }

}  // namespace varnu
