#pragma once
// Renders a window as HTML with CSS that shows its modifiers faithfully enough for a person to
// judge the screen: stacks as flexbox, frames, padding, fonts, colours of the window's scheme,
// shapes with fill, stroke and shadow, gradients, presented sheets and alerts, charts as SVG.
// Controls carry `data-id` (the element's identity) and `data-ev` (the event they send) so the
// window host can send taps and typing back. Main executor only (reads the window's elements).
#include <string>

namespace platform::ui {

class Window;
struct Element;

class HtmlRenderer {
public:
    // The window's content: the root element followed by the presented layers.
    static std::string renderBody(const Window& window);
    // A full page: style sheet, the body inside <div id="root">, and `script` (inline) at the end.
    static std::string renderPage(const Window& window, const std::string& title, const std::string& script = {});
    static std::string styleSheet();
    // Text made safe for HTML content and attribute values.
    static std::string escape(const std::string& text);
};

}  // namespace platform::ui
