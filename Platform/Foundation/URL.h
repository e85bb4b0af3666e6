#pragma once
// URL: one parsed RFC 3986 URI reference, as the platform's URL. An immutable value; any thread.
//
// `absoluteString()` is the text exactly as given to parse() (nothing is normalised, the host
// keeps its letter case), or the recomposed text of a resolution. Component getters decode
// percent escapes except query() and fragment(), which stay encoded as the platform's do. Scheme
// and host compare without regard to case only through origin(). Invalid input gives
// std::nullopt, never a crash.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URIReference.h"
#include "Platform/Foundation/URLOrigin.h"
#include "Platform/Foundation/URLQueryItem.h"

namespace platform {

class URL {
public:
    // Absent when `text` is not a valid URI reference: characters RFC 3986 does not allow where
    // they stand (spaces, non-ASCII, "<>\"{}|\\^`"), malformed "%" escapes, a bad scheme, port
    // (above 65535) or IP literal, or an empty text. Relative references (no scheme) are valid
    // URLs.
    static std::optional<URL> parse(std::string_view text);
    // `text` resolved against `base` (RFC 3986 section 5; an empty text gives `base` without its
    // fragment); absent when `text` is invalid or `base` has no scheme.
    static std::optional<URL> parse(std::string_view text, const URL& base);
    // "file://" + the absolute form of `path`, each segment percent-encoded.
    static URL fileURL(const std::filesystem::path& path);

    const std::string& absoluteString() const { return string_; }
    std::optional<URL> resolving(std::string_view reference) const { return parse(reference, *this); }

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    std::optional<std::string> host() const;  // without IPv6 brackets; absent without authority
    std::optional<int> port() const { return parts_.port; }
    std::string path() const;                 // decoded; the encoded text when it does not decode
    const std::string& percentEncodedPath() const { return parts_.path; }
    const std::optional<std::string>& query() const { return parts_.query; }        // encoded
    const std::optional<std::string>& fragment() const { return parts_.fragment; }  // encoded
    std::vector<URLQueryItem> queryItems() const;  // URLComponents rules; empty without a query

    bool isFileURL() const;  // scheme "file" in any case
    // Scheme, lower-cased host and port (default port by scheme); absent without scheme or host.
    std::optional<URLOrigin> origin() const;
    bool isSameOrigin(const URL& other) const;

    std::string lastPathComponent() const;  // decoded; "/" for the root path, "" for no path
    std::string pathExtension() const;      // text after the last "." of lastPathComponent
    // Appends "/" (unless the path already ends with one) and `component`, percent-encoded with
    // urlPathAllowed ("/" inside it stays a separator). Query and fragment are kept.
    URL appendingPathComponent(std::string_view component) const;

    bool operator==(const URL& other) const { return string_ == other.string_; }

private:
    URL(std::string text, detail::URIReference parts) : string_(std::move(text)), parts_(std::move(parts)) {}
    friend class URLComponents;
    std::string string_;
    detail::URIReference parts_;
};

// Default port of a scheme given in lower case: http/ws 80, https/wss 443, ftp 21.
std::optional<int> defaultPort(std::string_view lowercasedScheme);

}  // namespace platform
