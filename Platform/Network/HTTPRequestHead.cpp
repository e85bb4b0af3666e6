/*
 * Turns the raw bytes of a request head into strings the struct owns, then answers field lookups
 * by scanning the kept lines. A reader finds the end of the head with headEnd and hands the bytes
 * to parse, which cuts lines, checks the request line and splits it. Field lines are stored
 * unchecked and are only taken apart when field or fields asks for a name.
 */
#include "Platform/Network/HTTPRequestHead.h"

#include <cctype>

namespace platform {

std::optional<std::size_t> HTTPRequestHead::headEnd(std::string_view bytes, std::size_t from) {
    const auto at = bytes.find("\r\n\r\n", from);
    if (at == std::string_view::npos) return std::nullopt;
    // For "GET / HTTP/1.1" and its terminator the match is at 14, so the result is 18. A caller
    // resuming a search must start 3 bytes before the new data, or it misses a terminator split
    // between reads.
    return at + 4;
}

HTTPRequestHead HTTPRequestHead::parse(std::string bytes) {
    HTTPRequestHead head;
    std::string_view rest(bytes);
    if (const auto end = headEnd(rest)) rest = rest.substr(0, *end - 4);
    std::vector<std::string_view> lines;
    for (;;) {
        const auto at = rest.find("\r\n");
        // With no CR LF left, substr takes the whole remainder, so at least one line is pushed and
        // lines.front() exists even for empty input.
        lines.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 2);
    }
    head.requestLine = std::string(lines.front());
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) head.fieldLines.emplace_back(lines[i]);

    bool usable = true;
    for (char c : head.requestLine) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) usable = false;
    }
    // Method, target and the rest, split on runs of spaces.
    std::vector<std::string_view> pieces;
    std::string_view line(head.requestLine);
    while (usable && !line.empty() && pieces.size() < 3) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty()) break;
        // The third piece takes everything left, inner spaces included: "GET  /a HTTP/1.1 x" gives
        // "GET", "/a" and "HTTP/1.1 x".
        if (pieces.size() == 2) {
            pieces.push_back(line);
            break;
        }
        const auto space = line.find(' ');
        pieces.push_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space);
    }
    if (!usable || pieces.size() < 2) {
        head.malformed = true;
    } else {
        head.method = std::string(pieces[0]);
        head.target = std::string(pieces[1]);
        if (pieces.size() > 2) head.version = std::string(pieces[2]);
        const auto question = head.target.find('?');
        // "/a?x=1?y" gives path "/a" and query "x=1?y"; without a "?" the whole target is the
        // path.
        head.path = head.target.substr(0, question);
        head.query = question == std::string::npos ? std::string() : head.target.substr(question + 1);
    }
    // Moved last, because rest and lines are views into bytes.
    head.bytes = std::move(bytes);
    return head;
}

namespace {

// The trimmed value of `line` when it is a field line named `name` (any case).
std::optional<std::string_view> valueIfNamed(std::string_view line, std::string_view name) {
    // The colon must directly follow the name, so "Host" matches neither "Hostname: a" nor "Host :
    // a". "Host:" does match, with an empty value.
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return std::nullopt;
    }
    std::string_view value(line);
    value.remove_prefix(name.size() + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
}

}  // namespace

std::optional<std::string> HTTPRequestHead::field(std::string_view name) const {
    for (const auto& line : fieldLines) {
        if (const auto value = valueIfNamed(line, name)) return std::string(*value);
    }
    return std::nullopt;
}

std::vector<std::string> HTTPRequestHead::fields(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& line : fieldLines) {
        if (const auto value = valueIfNamed(line, name)) values.emplace_back(*value);
    }
    return values;
}

std::string sanitizedHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so bytes from 128 up are kept; tabs are dropped along with CR and
        // LF.
        if (byte >= 32 && byte != 127) out.push_back(c);
    }
    return out;
}

}  // namespace platform
