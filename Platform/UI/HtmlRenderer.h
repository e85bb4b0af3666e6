#pragma once
// Renders a window as HTML with CSS that shows its modifiers faithfully enough for a person to
// judge the screen: stacks as flexbox, frames, padding, fonts, colours of the window's scheme,
// shapes with fill, stroke and shadow, gradients, presented sheets and alerts, charts as SVG,
// symbols as icons of the built-in icon set, pictures by content hash.
//
// Every element carries `data-id` (its identity; wrappers that modifiers add carry `data-w`), so
// the page is patched keyed by identity instead of replaced. Controls carry `data-ev` (the event
// they send; `data-target` names the element the event is for where it is not their own id).
// Hit testing follows the framework: shapes, fills and the content of overlays and backgrounds
// take no clicks unless they are interactive or have a content shape; allowsHitTesting(false)
// and disabled controls take none; inside a button only nested controls take clicks, so a click
// lands on the innermost interactive element. Main executor only (reads the window's elements).
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

class Window;
struct Element;
struct Bitmap;

class HtmlRenderer {
public:
    struct Options {
        // The address the page loads a picture from; default "/img/<contentHash>".
        std::function<std::string(const std::shared_ptr<const Bitmap>&)> imageSource;
    };

    // The window's content: the root element followed by the presented layers.
    static std::string renderBody(const Window& window, const Options& options = {});
    // A full page: style sheet, icon sprite, the body inside <div id="root">, and `script`
    // (inline) at the end.
    static std::string renderPage(const Window& window, const std::string& title, const std::string& script = {});
    static std::string styleSheet();
    // The <svg> of symbol icons that icons in the body refer to; part of every page, outside #root.
    static std::string_view iconSprite();
    // Text made safe for HTML content and attribute values.
    static std::string escape(const std::string& text);
    // 64 lower-case hexadecimal digits of the SHA-256 of the picture's bytes.
    static std::string contentHash(const Bitmap& bitmap);
};

}  // namespace platform::ui
