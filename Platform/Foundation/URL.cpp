/*
 * Builds immutable URL values that hold a text and its parsed parts side by side. The factories
 * fill both together: parsing keeps the given text, while resolving and appending work on parts
 * and take the text from recompose. Getters read the parts, decoding on each call where they
 * decode, whereas equality compares the text alone. Origin comparison is separate and works on
 * lower-cased copies.
 */
#include "Platform/Foundation/URL.h"

#include <algorithm>
#include <cctype>

#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"

namespace platform {
namespace {

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Decoding fails for bytes that are not UTF-8, and the encoded text is returned instead. The
// result does not show which happened: "%FF" and "%25FF" both come back as "%FF".
std::optional<std::string> decoded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto plain = removingPercentEncoding(*text)) return plain;
    return text;
}

}  // namespace

std::optional<int> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<URL> URL::parse(std::string_view text) {
    // parseURIReference accepts an empty text as an empty path, so it is refused here. The
    // overload with a base lets it through, as an empty reference has a meaning there.
    if (text.empty()) return std::nullopt;  // as the platform: an empty text is no URL
    auto parts = detail::parseURIReference(text);
    if (!parts) return std::nullopt;
    return URL(std::string(text), std::move(*parts));
}

std::optional<URL> URL::parse(std::string_view text, const URL& base) {
    auto reference = detail::parseURIReference(text);
    if (!reference) return std::nullopt;
    auto target = detail::resolve(base.parts_, *reference);
    if (!target) return std::nullopt;
    auto string = detail::recompose(*target);
    if (!string) return std::nullopt;
    return URL(std::move(*string), std::move(*target));
}

URL URL::fileURL(const std::filesystem::path& path) {
    // A relative path is taken from the process's current directory at the time of the call.
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
    // "/" is in the allowed set, so the whole path is encoded in one go. "%" is not, so a file
    // named "100%" becomes "100%25".
    std::string encoded = addingPercentEncoding(absolute.generic_string(), URLCharacterSet::urlPathAllowed());
    detail::URIReference parts;
    parts.scheme = "file";
    parts.hasAuthority = true;
    parts.path = encoded;
    return URL("file://" + encoded, std::move(parts));
}

std::optional<std::string> URL::user() const { return decoded(parts_.user); }
std::optional<std::string> URL::password() const { return decoded(parts_.password); }

std::optional<std::string> URL::host() const {
    if (!parts_.hasAuthority) return std::nullopt;
    return decoded(parts_.host);
}

std::string URL::path() const {
    if (auto plain = removingPercentEncoding(parts_.path)) return *plain;
    return parts_.path;
}

std::vector<URLQueryItem> URL::queryItems() const {
    if (!parts_.query) return {};
    return URLComponents::decodeQueryItems(*parts_.query);
}

bool URL::isFileURL() const { return parts_.scheme && asciiLowercased(*parts_.scheme) == "file"; }

std::optional<URLOrigin> URL::origin() const {
    if (!parts_.scheme || !parts_.hasAuthority || parts_.host.empty()) return std::nullopt;
    URLOrigin origin;
    origin.scheme = asciiLowercased(*parts_.scheme);
    origin.host = asciiLowercased(*host());
    origin.port = parts_.port ? parts_.port : defaultPort(origin.scheme);
    return origin;
}

std::string URLOrigin::serialized() const {
    // The host is kept without brackets, so a colon in it is the sign that they must be added
    // again.
    std::string text = scheme + "://" + (host.find(':') == std::string::npos ? host : "[" + host + "]");
    if (port && port != defaultPort(scheme)) text += ":" + std::to_string(*port);
    return text;
}

// A URL without an origin matches nothing, not even itself.
bool URL::isSameOrigin(const URL& other) const {
    auto a = origin();
    auto b = other.origin();
    return a && b && *a == *b;
}

std::string URL::lastPathComponent() const {
    std::string p = path();
    if (p.empty()) return "";
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Must come before the split, which would return an empty text for the root path. "/a/b//" has
    // already lost its trailing slashes and gives "b".
    if (p == "/") return "/";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    size_t dot = last.rfind('.');
    // A leading dot marks no extension and a trailing one leaves nothing after it, so ".profile"
    // and "name." both give "". "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
    return last.substr(dot + 1);
}

URL URL::appendingPathComponent(std::string_view component) const {
    detail::URIReference parts = parts_;
    std::string encoded = addingPercentEncoding(component, URLCharacterSet::urlPathAllowed());
    // With neither authority nor path, the component is added bare, so a relative URL stays
    // relative.
    bool needsSeparator = parts.hasAuthority || !parts.path.empty();
    if (needsSeparator) {
        if (parts.path.empty() || parts.path.back() != '/') parts.path += '/';
        // Leading slashes of the component are dropped because the path already ends with one:
        // "/a/" and "/b" give "/a/b".
        size_t skip = encoded.find_first_not_of('/');
        encoded.erase(0, skip == std::string::npos ? encoded.size() : skip);
    }
    parts.path += encoded;
    auto text = detail::recompose(parts);
    // Appending "a:b" to "?q" would put a colon in the first segment without a scheme; recompose
    // refuses that, and the URL comes back unchanged.
    if (!text) return *this;
    return URL(std::move(*text), std::move(parts));
}

}  // namespace platform
