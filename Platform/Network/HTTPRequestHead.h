#pragma once
// One HTTP/1.1 request head as a loopback server reads it: the request line split into method,
// target, path and query, and the header field lines. Parsing is framing only: what a server
// accepts (methods, paths, tokens, header values) is its own to judge.
//
// The head ends at the first CR LF CR LF; lines are split at CR LF only, so a bare CR or LF stays
// inside the line it came in (a header value holding one is never taken for a second field). A
// request line holding a control character (CR, LF, NUL, DEL and the like) or fewer than two pieces
// is malformed: a server answers or closes it, and never routes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HTTPRequestHead {
    std::string bytes;  // the head as received, up to and including CR LF CR LF
    std::string requestLine;
    bool malformed = false;  // the request line is unusable: the pieces below are empty
    std::string method;      // as sent (any case)
    std::string target;
    std::string path;                     // the target up to its first "?"
    std::string query;                    // after the first "?"; empty without one
    std::string version;                  // the rest of the request line ("HTTP/1.1"), maybe empty
    std::vector<std::string> fieldLines;  // after the request line, up to the first empty one

    // The value of the first field line named `name` (any case; no blank before the colon),
    // trimmed of spaces and tabs; nothing when no line is.
    std::optional<std::string> field(std::string_view name) const;
    // The values of every field line named `name`, in order, trimmed alike.
    std::vector<std::string> fields(std::string_view name) const;

    // Parses `bytes` (a head up to and including its CR LF CR LF, or without it).
    static HTTPRequestHead parse(std::string bytes);
    // Where the head in `bytes` ends: the index just past the first CR LF CR LF, searching from
    // `from`; nothing when it is not there yet.
    static std::optional<std::size_t> headEnd(std::string_view bytes, std::size_t from = 0);
};

// Every byte below 32 and 127 removed: a value that may be written into a response header line.
std::string sanitizedHeaderValue(std::string_view value);

}  // namespace platform
