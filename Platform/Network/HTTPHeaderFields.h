#pragma once
// HTTPHeaderFields: an ordered list of header lines whose names compare without regard to case.
// Requests and responses keep their headers in one; it refuses names and values that carry CR or
// LF (header injection) and names that are not HTTP tokens. A value type.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

bool headerNameEquals(std::string_view a, std::string_view b);

class HTTPHeaderFields {
public:
    using Line = std::pair<std::string, std::string>;

    // Replaces every line of that name with one (or removes them for nullopt).
    // Throws std::invalid_argument for CR/LF in either part or a name that is not a token.
    void set(std::string_view name, std::optional<std::string_view> value);
    // Appends a value: joined with ", " to an existing line of that name, else a new line.
    void add(std::string_view name, std::string_view value);
    // Adds a line as it came, beside any of the same name (responses: every Set-Cookie stays its
    // own line). Throws std::invalid_argument for CR, LF or NUL in either part or an empty name.
    void append(std::string name, std::string value);
    void remove(std::string_view name) { set(name, std::nullopt); }

    // The value; several lines of one name come back joined with ", ".
    std::optional<std::string> value(std::string_view name) const;
    // Every line's value of that name, in order.
    std::vector<std::string> values(std::string_view name) const;
    bool contains(std::string_view name) const;
    const std::vector<Line>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }

    bool operator==(const HTTPHeaderFields&) const = default;

    // True when the text is safe to send as a header name / value. A valid name is an HTTP token
    // (RFC 9110), the same rule a request method follows.
    static bool isValidName(std::string_view name);
    static bool isValidValue(std::string_view value);

private:
    std::vector<Line> lines_;
};

}  // namespace platform
