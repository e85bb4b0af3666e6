#pragma once
// The small, stateless rules by which the engine's HTTP code reads requests and answers: the body
// length a request asks for, Retry-After, Content-Range, the "#EXTM3U" sniff, the timing of each
// HTTP exchange of a task and the slow-first-byte line, and the phrase that tells where a refused
// answer came from. Pure functions of their arguments; any thread. Malformed or missing headers
// give the empty answers stated (nothing, 0, false, ""), never a failure.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace platform {
class URLRequest;
class HTTPURLResponse;
struct URLSessionTaskTransactionMetrics;
}  // namespace platform

namespace halvex {

// A refusal, everywhere in the engine's HTTP code: 429, 503 or 509.
bool isRefusalStatus(int status);
// The statuses that say a URL (a pinned redirect target, a signed link) has expired or is not
// ours to read: 401, 402, 403, 404, 407, 410, 451.
bool isExpiryStatus(int status);

// 0 for a HEAD request (any case); else the length of a single closed "Range" (bytes=a-b); nothing
// without a Range header or for any other range form.
std::optional<std::int64_t> expectedBodyLength(const platform::URLRequest& request);
// b - a + 1 of "bytes=a-b" (case-insensitive unit, blanks around allowed, a >= 0, b >= a); nothing
// for several ranges, an open-ended or a suffix range, or anything malformed.
std::optional<std::int64_t> closedRangeLength(std::string_view value);

// The "Retry-After" header in whole or decimal seconds, clamped to 0 ... 15; 0 when absent, not a
// decimal number (an HTTP date is not read) or not positive.
double retryAfterSeconds(const platform::HTTPURLResponse& response);

// True when the bytes (after a UTF-8 byte order mark and leading blanks, tabs and line breaks)
// begin with "#EXTM3U" exactly.
bool bodyLooksLikeHLSPlaylist(std::span<const std::uint8_t> bytes);

// The number after the last "/" of a Content-Range value, trimmed of blanks and tabs, read as a
// decimal integer (optional sign); nothing without "/", for "*" or for text that is no number.
std::optional<std::int64_t> contentRangeCompleteLength(std::string_view contentRange);
// The start of a 206's Content-Range when it describes exactly `expectedLength` bytes (the span a
// suffix range asked for); nothing otherwise. The complete length is not read.
std::optional<std::int64_t> suffixRangeStart(const platform::HTTPURLResponse& response, std::int64_t expectedLength);
// The size of the resource: a 206's Content-Range complete length (when above 0), or a 2xx's
// Content-Length when `requestedOffset` is 0 (and the length is above 0); nothing otherwise.
std::optional<std::int64_t> completeLength(const platform::HTTPURLResponse& response, std::int64_t requestedOffset);

// Where a refused answer came from, as a phrase appended to the reader's "rejected response" line:
// the source itself, the pinned target, the target this reader dropped and the source minted
// again, a target an earlier reader dropped, or a target resolved freshly; "" without a respondent.
std::string respondentProvenance(const std::optional<platform::URL>& respondent, const platform::URL& source,
                                 const std::optional<platform::URL>& pinned,
                                 const std::optional<platform::URL>& droppedThisSession,
                                 const std::set<std::string>& droppedEarlier);

// One HTTP exchange of a task (the first request or a redirect hop) with its timings.
struct HopTiming {
    std::string host;
    int port = 0;
    std::optional<int> status;
    double ttfbMs = 0;   // response start - fetch start
    double totalMs = 0;  // response end - fetch start

    // Nothing when the exchange lacks a host, a fetch start, a response start or a response end,
    // or names a scheme other than http/https without a port.
    static std::optional<HopTiming> from(const platform::URLSessionTaskTransactionMetrics& metrics);
    // "host:port status=206 ttfb=12ms total=30ms" (status only when known; whole milliseconds).
    std::string description() const;
};

// "[AVIOReader] slow first byte: task=<ms>ms over <n> hops: <hop> -> <hop>" when the hops' times to
// first byte add up to more than 1000 ms; nothing otherwise.
std::optional<std::string> slowFirstByteLine(const std::vector<HopTiming>& hops, double taskSeconds);

// Swift's Int(text): an optional sign and decimal digits, nothing else, within 64 bits; nothing
// otherwise ("+-5", " 5", "" and "9223372036854775808" give nothing).
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);
// The text without leading and trailing blanks and tabs.
std::string_view trimBlanks(std::string_view text);

}  // namespace halvex
