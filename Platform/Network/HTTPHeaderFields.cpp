/*
 * Stores header lines in arrival order and finds them by linear, case-blind name comparison. set
 * and add hold names to the token rule, while append takes any non-empty name without CR, LF or
 * NUL, so received lines can be kept as they came. Each of the three checks its input before
 * touching the list, so a refused field leaves the list unchanged.
 */
#include "Platform/Network/HTTPHeaderFields.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace platform {

bool headerNameEquals(std::string_view a, std::string_view b) {
    // The size test must come first, since std::equal reads as many characters from b as a has.
    // The casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool HTTPHeaderFields::isValidName(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    // ASCII letters and digits only, whatever the process locale says about other bytes.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos;
    });
}

bool HTTPHeaderFields::isValidValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void HTTPHeaderFields::set(std::string_view name, std::optional<std::string_view> value) {
    if (!isValidName(name) || (value && !isValidValue(*value))) {
        throw std::invalid_argument("header field refused: name or value is not safe to send");
    }
    auto first = std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return headerNameEquals(l.first, name); });
    if (first == lines_.end()) {
        if (value) lines_.emplace_back(std::string(name), std::string(*value));
        return;
    }
    // An index is kept because erase invalidates the iterator. No earlier line has this name, so
    // the index still holds afterwards: setting X in A, X, B, x takes index 1, leaves A, B, and
    // yields A, X, B.
    std::size_t at = static_cast<std::size_t>(first - lines_.begin());
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(), [&](const Line& l) { return headerNameEquals(l.first, name); }),
                 lines_.end());
    if (value) lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line(std::string(name), std::string(*value)));
}

// Only the first matching line grows, and it keeps its own spelling of the name.
void HTTPHeaderFields::add(std::string_view name, std::string_view value) {
    if (!isValidName(name) || !isValidValue(value)) {
        throw std::invalid_argument("header field refused: name or value is not safe to send");
    }
    for (auto& line : lines_) {
        if (headerNameEquals(line.first, name)) {
            line.second += ", ";
            line.second += value;
            return;
        }
    }
    lines_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::append(std::string name, std::string value) {
    if (name.empty() || !isValidValue(name) || !isValidValue(value)) {
        throw std::invalid_argument("header field refused: name or value is not safe to keep");
    }
    lines_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [n, v] : lines_) {
        if (!headerNameEquals(n, name)) continue;
        // Testing the optional, not the text, keeps an empty first value: "" followed by "b" gives
        // ", b". An absent name stays nullopt.
        if (out) {
            *out += ", ";
            *out += v;
        } else {
            out = v;
        }
    }
    return out;
}

std::vector<std::string> HTTPHeaderFields::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : lines_) {
        if (headerNameEquals(n, name)) out.push_back(v);
    }
    return out;
}

bool HTTPHeaderFields::contains(std::string_view name) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return headerNameEquals(l.first, name); });
}

}  // namespace platform
