#pragma once
// HTTPURLResponse: the head of one HTTP answer: the URL that answered, status, protocol version
// and every header line as received (each Set-Cookie kept apart). Header lookups ignore case.
// A value record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Network/HTTPHeaderFields.h"

namespace platform {

class HTTPURLResponse {
public:
    HTTPURLResponse() = default;
    HTTPURLResponse(std::string url, int statusCode, std::string httpVersion, HTTPHeaderFields headers)
        : url_(std::move(url)), statusCode_(statusCode), httpVersion_(std::move(httpVersion)), headers_(std::move(headers)) {}

    const std::string& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const std::string& httpVersion() const { return httpVersion_; }  // "HTTP/1.1", "HTTP/2"

    // The header's value; several lines of one name joined with ", ".
    std::optional<std::string> value(std::string_view field) const { return headers_.value(field); }
    // Every line of that name, in order ("Set-Cookie" gives each cookie line).
    std::vector<std::string> values(std::string_view field) const { return headers_.values(field); }
    const HTTPHeaderFields& headerLines() const { return headers_; }
    // One entry per name (the first spelling met), values joined with ", ".
    std::map<std::string, std::string> allHeaderFields() const;

    // Content-Length when it is a whole number, else -1.
    std::int64_t expectedContentLength() const;
    // The media type of Content-Type, lower-cased, without parameters.
    std::optional<std::string> mimeType() const;

    bool operator==(const HTTPURLResponse&) const = default;

private:
    std::string url_;
    int statusCode_ = 0;
    std::string httpVersion_;
    HTTPHeaderFields headers_;
};

}  // namespace platform
