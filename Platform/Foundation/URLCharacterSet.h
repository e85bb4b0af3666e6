#pragma once
// A set of ASCII characters that may stay unescaped in one URL component, and the
// percent-encoding calls that use it. Bytes outside ASCII are always escaped. Escapes are written
// with upper-case hexadecimal digits.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URLCharacterSet {
public:
    URLCharacterSet() = default;
    explicit URLCharacterSet(std::string_view characters);

    // The platform's component sets:
    static const URLCharacterSet& urlUserAllowed();      // unreserved, sub-delims
    static const URLCharacterSet& urlPasswordAllowed();  // unreserved, sub-delims
    static const URLCharacterSet& urlHostAllowed();      // unreserved, sub-delims, ":", "[", "]"
    static const URLCharacterSet& urlPathAllowed();      // unreserved, sub-delims but ";", ":", "@", "/"
    static const URLCharacterSet& urlQueryAllowed();     // unreserved, sub-delims, ":", "@", "/", "?"
    static const URLCharacterSet& urlFragmentAllowed();  // same as the query set
    static const URLCharacterSet& asciiAlphanumerics();  // A-Z, a-z, 0-9 only
    static const URLCharacterSet& unreserved();          // A-Z, a-z, 0-9, "-", ".", "_", "~"

    bool contains(char c) const;
    URLCharacterSet adding(std::string_view characters) const;
    URLCharacterSet removing(std::string_view characters) const;

private:
    std::array<bool, 128> allowed_{};
};

// Escapes every byte of `text` (taken as UTF-8) that is not in `allowed` as "%XX".
std::string addingPercentEncoding(std::string_view text, const URLCharacterSet& allowed);

// Decodes every "%XX". Absent when an escape is malformed ("%", "%4", "%zz") or the decoded bytes
// are not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

}  // namespace platform
