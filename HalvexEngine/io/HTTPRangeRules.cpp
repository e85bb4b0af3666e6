/*
 * Turns HTTP header text, status codes and task timings into numbers, yes-or-no answers and log
 * phrases. The integer fields go through parseDecimalInteger, so the rules for signs and overflow
 * sit in one place, while Retry-After takes decimals through parseDecimalNumber. Content-Range is
 * read from two sides: completeLength takes the total after the slash, suffixRangeStart the bounds
 * before it. HopTiming::from turns one exchange's metrics into a hop, and slowFirstByteLine joins
 * the hops' descriptions into one log line.
 */
#include "HalvexEngine/io/HTTPRangeRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "HalvexEngine/io/OriginKey.h"
#include "HalvexEngine/io/private/ReaderText.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionTaskMetrics.h"

namespace halvex {
namespace {

// Folds ASCII letters alone, so the result does not depend on the process locale: 'B' (66) becomes
// 'b' (98), and bytes above 127 stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// A decimal floating-point number, the whole text: sign, digits, an optional fraction and exponent.
std::optional<double> parseDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits are counted on both sides of the point together, so "5." and ".5" pass while "." and
    // "+" have none and fail.
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise. The scan above has
    // already refused forms strtod would accept, such as leading blanks, hexadecimal, "inf" or
    // "nan".
    std::string copy(text);
    double value = std::strtod(copy.c_str(), nullptr);
    // A well-formed text can still be too large for a double: "1e999" becomes infinite and gives
    // nothing.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Splits at the first `separator`, dropping empty pieces (so "/100" gives one piece).
std::vector<std::string_view> splitOnceOmittingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    auto at = text.find(separator);
    // Without a separator, at is npos and the first piece is the whole text. "900-999" gives "900"
    // and "999"; "-5" gives the single piece "5", which a caller that needs two bounds refuses.
    std::string_view first = text.substr(0, at);
    if (!first.empty()) pieces.push_back(first);
    if (at != std::string_view::npos) {
        std::string_view rest = text.substr(at + 1);
        if (!rest.empty()) pieces.push_back(rest);
    }
    return pieces;
}

long roundedMs(double ms) { return std::lround(ms); }

}  // namespace

bool isRefusalStatus(int status) { return status == 429 || status == 503 || status == 509; }

// No status belongs both to this set and to the one of isRefusalStatus, so the two answers are
// never true together.
bool isExpiryStatus(int status) {
    switch (status) {
        case 401:
        case 402:
        case 403:
        case 404:
        case 407:
        case 410:
        case 451: return true;
        default: return false;
    }
}

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Read without a sign, because the magnitude of the lowest 64-bit integer,
    // 9223372036854775808, fits an unsigned value but not a signed one.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars accepts no sign for an unsigned type, which refuses "+-5" after the first sign is
    // removed. Comparing end with the end of the text refuses trailing characters, as in "12x".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maximum + 1) return std::nullopt;
        // The minimum is returned by name, since its magnitude cannot be cast to the signed type
        // and then negated.
        return magnitude == maximum + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maximum) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> closedRangeLength(std::string_view value) {
    value = trimBlanks(value);
    if (!startsWithIgnoringCase(value, "bytes=")) return std::nullopt;
    std::string_view rest = value.substr(6);
    if (rest.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = rest.find('-');
    // A second dash is refused here, so a negative bound such as the one in "bytes=5--3" does not
    // reach the number parser.
    if (dash == std::string_view::npos || rest.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    std::string_view a = rest.substr(0, dash), b = rest.substr(dash + 1);
    if (a.empty() || b.empty()) return std::nullopt;
    auto start = parseDecimalInteger(a);
    auto end = parseDecimalInteger(b);
    // end - start cannot overflow (0 <= start <= end); its successor can.
    if (!start || !end || *start < 0 || *end < *start) return std::nullopt;
    // "bytes=0-9223372036854775807" describes 2^63 bytes, one more than the result type holds. An
    // ordinary "bytes=100-199" gives 199 - 100 + 1 = 100.
    if (*end - *start == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return *end - *start + 1;
}

std::optional<std::int64_t> expectedBodyLength(const platform::URLRequest& request) {
    std::string method = request.httpMethod;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    // Tested before Range, because an answer to HEAD carries no body whatever range was asked for.
    if (method == "HEAD") return 0;
    auto range = request.value("Range");
    if (!range) return std::nullopt;
    return closedRangeLength(*range);
}

double retryAfterSeconds(const platform::HTTPURLResponse& response) {
    auto header = response.value("Retry-After");
    if (!header) return 0;
    auto value = parseDecimalNumber(trimBlanks(*header));
    if (!value || *value <= 0) return 0;
    // The cap bounds how long an origin can ask a caller to wait: "120" gives 15, "1.5" stays 1.5.
    return std::min(*value, 15.0);
}

bool bodyLooksLikeHLSPlaylist(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    static constexpr std::string_view tag = "#EXTM3U";
    // The skipping loop stops at the end of the bytes at the latest, so i does not exceed the size
    // and this unsigned subtraction cannot wrap.
    if (bytes.size() - i < tag.size()) return false;
    return std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
}

std::optional<std::int64_t> contentRangeCompleteLength(std::string_view contentRange) {
    auto slash = contentRange.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view total = trimBlanks(contentRange.substr(slash + 1));
    if (total == "*") return std::nullopt;
    // A signed total is parsed as it stands, so "bytes 0-0/-5" gives -5; the caller must test the
    // sign, as completeLength does.
    return parseDecimalInteger(total);
}

std::optional<std::int64_t> suffixRangeStart(const platform::HTTPURLResponse& response, std::int64_t expectedLength) {
    auto header = response.value("Content-Range");
    if (!header) return std::nullopt;
    std::string text = *header;
    // Each pass removes six characters, so the loop ends. "bytes 900-999/1000" becomes
    // "900-999/1000", and with an expectedLength of 100 the function returns 900.
    for (auto at = text.find("bytes "); at != std::string::npos; at = text.find("bytes ")) text.erase(at, 6);
    auto beforeTotal = splitOnceOmittingEmpty(text, '/');
    if (beforeTotal.empty()) return std::nullopt;
    auto bounds = splitOnceOmittingEmpty(beforeTotal.front(), '-');
    if (bounds.size() != 2) return std::nullopt;
    auto start = parseDecimalInteger(trimBlanks(bounds[0]));
    auto end = parseDecimalInteger(trimBlanks(bounds[1]));
    if (!start || !end || *start < 0 || *end < *start) return std::nullopt;
    // The lower limit is tested first, so that expectedLength - 1 cannot overflow; comparing
    // differences avoids adding 1 to a span that may already be the maximum.
    if (expectedLength < 1 || *end - *start != expectedLength - 1) return std::nullopt;
    return *start;
}

std::optional<std::int64_t> completeLength(const platform::HTTPURLResponse& response, std::int64_t requestedOffset) {
    const int status = response.statusCode();
    if (status == 206) {
        auto header = response.value("Content-Range");
        if (!header) return std::nullopt;
        auto total = contentRangeCompleteLength(*header);
        // A 206 with no usable total gives nothing rather than its Content-Length, which counts
        // the part sent and not the whole resource.
        if (total && *total > 0) return total;
        return std::nullopt;
    }
    // At another offset a plain 2xx is not taken as telling the size, even when it carries a
    // length.
    if (status >= 200 && status <= 299 && requestedOffset == 0) {
        auto length = response.expectedContentLength();
        if (length > 0) return length;
    }
    return std::nullopt;
}

std::string respondentProvenance(const std::optional<platform::URL>& respondent, const platform::URL& source,
                                 const std::optional<platform::URL>& pinned,
                                 const std::optional<platform::URL>& droppedThisSession,
                                 const std::set<std::string>& droppedEarlier) {
    if (!respondent) return {};
    auto host = respondent->host();
    auto key = originKey(*respondent);
    if (!host || !key) return {};
    // The order of the tests decides the phrase when origins coincide: the source comes before the
    // pinned target, then this session's drop, then the earlier ones. Origins are compared by key,
    // while the phrase shows the bare host.
    if (key == originKey(source)) return " from the source itself (" + *host + "), not a redirect target";
    if (pinned && key == originKey(*pinned)) return " from the pinned target " + *host;
    if (droppedThisSession && key == originKey(*droppedThisSession)) {
        return " from " + *host + ", the target this session dropped and the source minted again";
    }
    if (droppedEarlier.count(*key)) {
        std::string phrase = " from " + *host + ", a target an earlier window dropped and the source minted again";
        if (!droppedThisSession) phrase += " (a drop this reader did not make)";
        return phrase;
    }
    return " from " + *host + ", a target the source resolved freshly";
}

std::optional<HopTiming> HopTiming::from(const platform::URLSessionTaskTransactionMetrics& metrics) {
    if (!metrics.requestURL) return std::nullopt;
    auto host = metrics.requestURL->host();
    // The three dates are dereferenced below, so an exchange that lacks one, for instance because
    // it failed before a response, gives no hop.
    if (!host || !metrics.fetchStartDate || !metrics.responseStartDate || !metrics.responseEndDate) return std::nullopt;
    HopTiming hop;
    hop.host = *host;
    // An explicit port is taken whatever the scheme; the scheme matters only when the port has to
    // be derived from it.
    if (auto port = metrics.requestURL->port()) {
        hop.port = *port;
    } else {
        const std::string scheme = detail::asciiLowered(metrics.requestURL->scheme().value_or(""));
        if (scheme == "https") hop.port = 443;
        else if (scheme == "http") hop.port = 80;
        else return std::nullopt;
    }
    hop.status = metrics.statusCode;
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    hop.ttfbMs = ms(*metrics.fetchStartDate, *metrics.responseStartDate);
    hop.totalMs = ms(*metrics.fetchStartDate, *metrics.responseEndDate);
    return hop;
}

std::string HopTiming::description() const {
    std::string text = host + ":" + std::to_string(port);
    if (status) text += " status=" + std::to_string(*status);
    text += " ttfb=" + std::to_string(roundedMs(ttfbMs)) + "ms";
    text += " total=" + std::to_string(roundedMs(totalMs)) + "ms";
    return text;
}

std::optional<std::string> slowFirstByteLine(const std::vector<HopTiming>& hops, double taskSeconds) {
    if (hops.empty()) return std::nullopt;
    double sum = 0;
    for (const auto& hop : hops) sum += hop.ttfbMs;
    // Hops of 600 ms and 500 ms add up to 1100 and give a line, although neither is slow alone; a
    // sum of exactly 1000 gives none.
    if (!(sum > 1000)) return std::nullopt;
    std::string line = "[AVIOReader] slow first byte: task=" + std::to_string(roundedMs(taskSeconds * 1000)) +
                       "ms over " + std::to_string(hops.size()) + " hops: ";
    for (std::size_t i = 0; i < hops.size(); ++i) {
        if (i) line += " -> ";
        line += hops[i].description();
    }
    return line;
}

}  // namespace halvex
