#pragma once
// Private to Platform/UI: the window's front-end as built into the binary at build time from the
// npm packages of Platform/UI/web (see build-assets.mjs). Constant data; any thread.
#include <cstddef>
#include <string_view>

namespace platform::ui::web {

// The page script: morphdom, the subtitle overlay, the rule of which picture to draw
// (picture-pick.js) and the window client (client.js).
extern const std::string_view pageScript;

// hls.js (npm, pinned by web/package-lock.json), loaded by the page for a surface it plays in <video>.
extern const std::string_view hlsScript;

// The AudioWorklet module that plays the media channel's sound (web/media-worklet.js).
extern const std::string_view audioWorkletScript;

// The worker that reads the media channels off the page's main thread (web/media-reader.js).
extern const std::string_view mediaReaderScript;

// The rule of which picture to draw (web/picture-pick.js), which the reader imports where it draws.
extern const std::string_view picturePickScript;

// One <svg> holding a <symbol id="i-<icon>"> per icon of the table, for <use href="#i-<icon>">.
extern const std::string_view iconSprite;

// A symbol name of the screens and the icon drawn for it.
struct SymbolIcon {
    std::string_view symbol;
    std::string_view icon;
};
// Sorted by symbol name.
extern const SymbolIcon symbolIcons[];
extern const std::size_t symbolIconCount;
// The icon drawn for a symbol name the table lacks.
extern const std::string_view neutralIcon;

}  // namespace platform::ui::web
