/*
 * Splits a URI reference into percent-encoded parts, joins parts back into text, and resolves one
 * reference against another. Parsing cuts the text at its delimiters, checks the pieces before
 * storing them, and gives up at the first that fails. Resolution works on parts that are already
 * split and leaves the text to recompose, which refuses combinations that would read back as
 * something else. Escapes are checked but not decoded here, and the functions share no state.
 */
#include "Platform/Foundation/URIReference.h"

#include <arpa/inet.h>

#include <cctype>

namespace platform::detail {
namespace {

// The cast matters: a UTF-8 byte above 127 is negative where char is signed, and passing a
// negative value to isalnum is undefined.
bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
// Accepted in each component that goes through validComponent. Characters allowed in only some
// components, such as ":" or "/", come in through its `extra` argument instead.
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Checks every character against `extra` (besides unreserved and sub-delims) and every "%" for two
// hexadecimal digits.
template <typename Extra>
bool validComponent(std::string_view text, Extra extra) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // i + 2 is the index of the second digit and must lie inside the text. In "a%4" i is 1
            // and the size is 3, so 3 >= 3 refuses it before anything is read past the end.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra(c)) continue;
        return false;
    }
    // Empty text arrives here without a single check, so an empty host, path, query or fragment is
    // valid.
    return true;
}

}  // namespace

// "h2+x" passes and "2h" fails, since the first character must be a letter. The empty test has to
// come before scheme[0] is read.
bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The user name ends at the first ":", so a colon inside it must be escaped; a password may hold
// further plain colons.
bool isValidUserInfoPart(std::string_view text, bool allowColon) {
    return validComponent(text, [&](char c) { return allowColon && c == ':'; });
}

bool isValidRegName(std::string_view text) {
    return validComponent(text, [](char) { return false; });
}

// Takes the text between the brackets, not the brackets themselves. 45 characters is the longest
// written IPv6 address, one that ends in a dotted IPv4 part.
bool isValidIPv6Literal(std::string_view text) {
    if (text.empty() || text.size() > 45) return false;
    if (text[0] == 'v' || text[0] == 'V') {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        size_t dot = text.find('.');
        // At least one digit must stand before the dot and one character after it: "v1.a" passes,
        // "v.a" has its dot at index 1, and "v1." ends at its dot.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= text.size()) return false;
        for (size_t i = 1; i < dot; ++i)
            if (!isHex(text[i])) return false;
        for (size_t i = dot + 1; i < text.size(); ++i) {
            char c = text[i];
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
        }
        return true;
    }
    // inet_pton needs a null-terminated string, which a view does not promise. It returns 1 only
    // for a well-formed address; 0 and -1 both mean failure.
    std::string copy(text);
    in6_addr addr{};
    return ::inet_pton(AF_INET6, copy.c_str(), &addr) == 1;
}

// "/" is accepted because the whole path is checked at once, not segment by segment. A "?" or "#"
// must be escaped.
bool isValidPath(std::string_view text) {
    return validComponent(text, [](char c) { return c == ':' || c == '@' || c == '/'; });
}

bool isValidQueryOrFragment(std::string_view text) {
    return validComponent(text, [](char c) { return c == ':' || c == '@' || c == '/' || c == '?'; });
}

std::optional<URIReference> parseURIReference(std::string_view text) {
    URIReference out;
    std::string_view rest = text;

    // Appendix B: ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
    size_t stop = rest.find_first_of(":/?#");
    // A colon ends a scheme only when no "/", "?" or "#" comes before it. "a/b:c" is therefore all
    // path, while "1a:b" is refused for its bad scheme rather than read as a path.
    if (stop != std::string_view::npos && rest[stop] == ':' && stop > 0) {
        std::string_view scheme = rest.substr(0, stop);
        if (!isValidScheme(scheme)) return std::nullopt;
        out.scheme = std::string(scheme);
        rest.remove_prefix(stop + 1);
    } else if (stop == 0 && !rest.empty() && rest[0] == ':') {
        return std::nullopt;  // empty scheme
    }

    // The fragment must go before the query, because it may itself hold "?": "a#b?c" has the
    // fragment "b?c" and no query.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!isValidQueryOrFragment(fragment)) return std::nullopt;
        out.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        std::string_view query = rest.substr(q + 1);
        if (!isValidQueryOrFragment(query)) return std::nullopt;
        // "a?" stores a present but empty query, which differs from an absent one: recompose
        // writes its "?" back.
        out.query = std::string(query);
        rest = rest.substr(0, q);
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // The query and fragment are already gone, so only "/" or the end closes the authority.
        // The slash stays with the path, which is thus empty or begins with "/".
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        out.hasAuthority = true;

        // Splitting at the last "@" leaves an earlier one in the user information, where
        // validation refuses it, as in "a@b@h".
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            size_t colon = userinfo.find(':');
            std::string_view user = userinfo.substr(0, colon);
            if (!isValidUserInfoPart(user, false)) return std::nullopt;
            out.user = std::string(user);
            if (colon != std::string_view::npos) {
                std::string_view password = userinfo.substr(colon + 1);
                if (!isValidUserInfoPart(password, true)) return std::nullopt;
                out.password = std::string(password);
            }
        }

        std::string_view portText;
        bool hasPort = false;
        // An address holds colons of its own, so the port is looked for only after the closing
        // bracket.
        if (!authority.empty() && authority[0] == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view literal = authority.substr(1, close - 1);
            if (!isValidIPv6Literal(literal)) return std::nullopt;
            out.host = std::string(literal);
            out.hostIsIPv6 = true;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                portText = after.substr(1);
                hasPort = true;
            }
        } else {
            // In "a:b:80" the last colon starts the port, and the host "a:b" then fails the name
            // check.
            size_t colon = authority.rfind(':');
            std::string_view host = authority.substr(0, colon);
            if (!isValidRegName(host)) return std::nullopt;
            out.host = std::string(host);
            if (colon != std::string_view::npos) {
                portText = authority.substr(colon + 1);
                hasPort = true;
            }
        }
        if (hasPort && !portText.empty()) {
            // Five digits keep the value below 100000, so the int cannot overflow. Leading zeros
            // count: "00080" is port 80, "000080" is refused.
            if (portText.size() > 5) return std::nullopt;
            int port = 0;
            for (char c : portText) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            out.port = port;
        }
    }

    if (!isValidPath(rest)) return std::nullopt;
    out.path = std::string(rest);
    return out;
}

// Only the scheme is validated again; the other parts are copied as they stand and must already be
// encoded. User, password, host and port are written only when hasAuthority is set.
std::optional<std::string> recompose(const URIReference& parts) {
    std::string out;
    if (parts.scheme) {
        if (!isValidScheme(*parts.scheme)) return std::nullopt;
        out += *parts.scheme;
        out += ':';
    }
    if (parts.hasAuthority) {
        // Without the slash, host "h" and path "x" would read back as the host "hx".
        if (!parts.path.empty() && parts.path[0] != '/') return std::nullopt;
        out += "//";
        if (parts.user) {
            out += *parts.user;
            if (parts.password) {
                out += ':';
                out += *parts.password;
            }
            out += '@';
        } else if (parts.password) {
            // A password without a user becomes ":p@", which parses back with an empty user
            // instead of an absent one.
            out += ':';
            out += *parts.password;
            out += '@';
        }
        if (parts.hostIsIPv6) {
            out += '[';
            out += parts.host;
            out += ']';
        } else {
            out += parts.host;
        }
        if (parts.port) {
            out += ':';
            out += std::to_string(*parts.port);
        }
    } else {
        if (parts.path.substr(0, 2) == "//") return std::nullopt;
        if (!parts.scheme) {
            // "a:b/c" would read back with the scheme "a", so it is refused; "a/b:c" passes
            // because its colon comes after the first slash.
            std::string_view first = std::string_view(parts.path).substr(0, parts.path.find('/'));
            if (first.find(':') != std::string_view::npos) return std::nullopt;
        }
    }
    out += parts.path;
    if (parts.query) {
        out += '?';
        out += *parts.query;
    }
    if (parts.fragment) {
        out += '#';
        out += *parts.fragment;
    }
    return out;
}

// Each pass consumes a prefix of the input and moves at most one segment to the output. For
// "/a/b/../c", "/a" and "/b" are copied, "/../" drops "/b" again, and "/c" gives "/a/c".
std::string removeDotSegments(std::string_view in) {
    // RFC 3986 section 5.2.4, on a view of the input.
    std::string out;
    // Erases the last slash and what follows it. On empty output it does nothing, so surplus ".."
    // segments vanish: "/../a" becomes "/a".
    auto popLastSegment = [&out] {
        size_t last = out.rfind('/');
        out.erase(last == std::string::npos ? 0 : last);
    };
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            // Removes two of the three characters, because the second slash begins the next
            // segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            out += '/';
            in = {};
        } else if (in.substr(0, 4) == "/../") {
            in.remove_prefix(3);
            popLastSegment();
        } else if (in == "/..") {
            // The slash is put back so that the result still names a directory: "/a/b/.." becomes
            // "/a/".
            popLastSegment();
            out += '/';
            in = {};
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search skips a leading slash; otherwise it would find that one at 0, consume
            // nothing and loop forever.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

std::optional<URIReference> resolve(const URIReference& base, const URIReference& r) {
    if (!base.scheme) return std::nullopt;
    URIReference t;
    // The authority moves as one unit, so a port or user of the base is never joined to the host
    // of the reference.
    auto copyAuthority = [&](const URIReference& from) {
        t.hasAuthority = from.hasAuthority;
        t.user = from.user;
        t.password = from.password;
        t.host = from.host;
        t.hostIsIPv6 = from.hostIsIPv6;
        t.port = from.port;
    };
    if (r.scheme) {
        t.scheme = r.scheme;
        copyAuthority(r);
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.hasAuthority) {
            copyAuthority(r);
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = base.path;
                // Tests presence, not content: a bare "?" replaces the base query with an empty
                // one.
                t.query = r.query ? r.query : base.query;
            } else {
                if (r.path[0] == '/') {
                    t.path = removeDotSegments(r.path);
                } else {
                    std::string merged;
                    if (base.hasAuthority && base.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        // Keeps the base up to and including its last slash, so "/a/b" with "c"
                        // gives "/a/c". Without a slash the whole base path is replaced.
                        size_t slash = base.path.rfind('/');
                        merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
            copyAuthority(base);
        }
        t.scheme = base.scheme;
    }
    t.fragment = r.fragment;
    return t;
}

}  // namespace platform::detail
