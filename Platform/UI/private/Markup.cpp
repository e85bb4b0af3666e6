/*
 * Builds HTML as plain strings. Style gathers CSS declarations, and Tag collects classes, style,
 * attributes and content separately, so its setters can be chained in any order before appendTo
 * writes them in their fixed places. Text and attribute values are escaped; names and html()
 * content are written as given.
 */
#include "Platform/UI/private/Markup.h"

#include <cstdio>

namespace platform::ui {

// Escaping both quote characters lets one result serve in element text and in quoted attribute
// values.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

void Style::set(std::string_view property, std::string value) {
    std::string key = std::string(property) + ":";
    // Steps from declaration to declaration, so "color" never matches inside "background-color".
    // In "width:10px;color:red;" the match is at 11 and only "red" is replaced, keeping the order.
    // Values must hold no ';', which ends a declaration here.
    for (std::size_t at = 0; at < props_.size();) {
        std::size_t end = props_.find(';', at);
        if (props_.compare(at, key.size(), key) == 0) {
            props_.replace(at + key.size(), end - at - key.size(), value);
            return;
        }
        at = end + 1;
    }
    props_ += key + value + ";";
}

// Functions add up in call order, which matters in CSS: moving then rotating differs from rotating
// then moving.
void Style::transform(std::string function) { transforms_ += (transforms_.empty() ? "" : " ") + function; }
void Style::filter(std::string function) { filters_ += (filters_.empty() ? "" : " ") + function; }

std::string Style::css() const {
    std::string out = props_;
    if (!transforms_.empty()) out += "transform:" + transforms_ + ";";
    if (!filters_.empty()) out += "filter:" + filters_ + ";";
    return out;
}

Tag::Tag(std::string_view name) : name_(name) {}

Tag& Tag::attr(std::string_view name, std::string_view value) {
    attrs_ += ' ';
    attrs_ += name;
    attrs_ += "=\"";
    appendEscaped(attrs_, value);
    attrs_ += '"';
    return *this;
}

Tag& Tag::attr(std::string_view name, double value) {
    char buffer[32];
    // %g keeps six significant digits and drops trailing zeros: 0.50 gives "0.5", 12.3456789 gives
    // "12.3457".
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return attr(name, std::string_view(buffer));
}

Tag& Tag::flag(std::string_view name, bool on) {
    if (on) {
        attrs_ += ' ';
        attrs_ += name;
    }
    return *this;
}

Tag& Tag::cls(std::string_view names) {
    if (names.empty()) return *this;
    if (!classes_.empty()) classes_ += ' ';
    classes_ += names;
    return *this;
}

Tag& Tag::style(const Style& style) {
    // Takes the CSS as it is now and replaces any earlier style, whereas cls adds to the classes.
    style_ = style.css();
    return *this;
}

Tag& Tag::text(std::string_view text) {
    appendEscaped(content_, text);
    return *this;
}

Tag& Tag::html(std::string_view markup) {
    // Not escaped, so the caller must pass finished markup. It shares content_ with text(), so the
    // two appear in call order.
    content_ += markup;
    return *this;
}

Tag& Tag::empty() {
    void_ = true;
    return *this;
}

void Tag::appendTo(std::string& out) const {
    out += '<';
    out += name_;
    if (!classes_.empty()) {
        out += " class=\"";
        appendEscaped(out, classes_);
        out += '"';
    }
    if (!style_.empty()) {
        out += " style=\"";
        appendEscaped(out, style_);
        out += '"';
    }
    out += attrs_;
    out += '>';
    // A tag marked by empty() gets no closing tag, and any content given to it is not written.
    if (void_) return;
    out += content_;
    out += "</";
    out += name_;
    out += '>';
}

std::string Tag::str() const {
    std::string out;
    appendTo(out);
    return out;
}

}  // namespace platform::ui
