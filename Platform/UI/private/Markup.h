#pragma once
// Private to Platform/UI: the one builder of HTML and SVG markup. Every attribute value and every
// text goes through its escaping; only markup made by another Tag is taken as it is. Attribute
// and tag names are the renderer's own constants. Plain value; any thread.
//
//     Tag("button").cls("btn").attr("data-ev", "tap").flag("disabled", !enabled).html(label).str();
#include <string>
#include <string_view>

namespace platform::ui {

// Text made safe for HTML content and attribute values (& < > " ').
void appendEscaped(std::string& out, std::string_view text);
std::string escapeHTML(std::string_view text);

// CSS declarations of one element, in the order first set; a later value of a property replaces
// the earlier one. Transforms and filters accumulate.
class Style {
public:
    void set(std::string_view property, std::string value);
    void transform(std::string function);
    void filter(std::string function);
    bool empty() const { return props_.empty() && transforms_.empty() && filters_.empty(); }
    std::string css() const;

private:
    std::string props_;   // "name:value;" pairs
    std::string transforms_, filters_;
};

class Tag {
public:
    explicit Tag(std::string_view name);

    Tag& attr(std::string_view name, std::string_view value);
    Tag& attr(std::string_view name, const std::string& value) { return attr(name, std::string_view(value)); }
    Tag& attr(std::string_view name, const char* value) { return attr(name, std::string_view(value)); }
    Tag& attr(std::string_view name, double value);   // as %g; SVG coordinates
    // A boolean attribute ("disabled", "checked"), written only when `on`.
    Tag& flag(std::string_view name, bool on = true);
    // Adds class names (space separated); written as one class attribute.
    Tag& cls(std::string_view names);
    Tag& style(const Style& style);
    // Content: escaped text, or markup made by other Tags.
    Tag& text(std::string_view text);
    Tag& html(std::string_view markup);
    Tag& child(const Tag& tag) { return html(tag.str()); }
    // An element without content or end tag (<input>, <img>).
    Tag& empty();

    std::string str() const;
    void appendTo(std::string& out) const;

private:
    std::string name_, classes_, attrs_, style_, content_;
    bool void_ = false;
};

}  // namespace platform::ui
