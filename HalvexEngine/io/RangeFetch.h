#pragma once
// The prewarm's one network operation: fetch exactly one byte range of a remote source with one
// HTTP GET and return the bytes with what the server said about the source, or refuse with a
// short reason. Strict: an origin that ignores Range, answers another range or sends less than its
// Content-Range announced is refused, never half-accepted; more than announced is dropped. Polite:
// it takes an origin ticket without waiting (none free: refused) and books 429/503/509 answers.
// Asynchronous: cancelling the awaiting task cancels the GET. Delegate events run on the session's
// queue; the outcome is handed over exactly once whichever of completion and await comes first.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "HalvexEngine/io/SourceValidator.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLSession;
}

namespace halvex {

class OriginRequestBudget;

// A refused prewarm GET; localizedDescription() is the reason shown as the prewarm's `declined`.
class PrewarmDecline : public platform::Error {
public:
    explicit PrewarmDecline(std::string reason) : platform::Error(reason), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class RangeFetch {
public:
    struct Result {
        platform::Data body;                          // exactly end - start + 1 bytes
        std::pair<std::int64_t, std::int64_t> range;  // first and last byte, as Content-Range said
        std::int64_t total = 0;                       // the source's length, as Content-Range said
        std::optional<platform::URL> respondedURL;    // after redirects
        std::optional<SourceValidator> validator;     // the version that answered
    };

    // Throws PrewarmDecline with one of the reasons of the prewarm's failure table.
    static platform::Task<Result> run(platform::URL url, std::map<std::string, std::string> extraHeaders,
                                      std::int64_t requestedStart, std::int64_t requestedLength, std::string label,
                                      std::shared_ptr<platform::URLSession> session,
                                      std::shared_ptr<OriginRequestBudget> budget);

    // One session for all prewarm GETs: ephemeral, 60 s per task, 2 connections per host, no cache.
    static const std::shared_ptr<platform::URLSession>& prewarmURLSession();

    // "bytes a-b/total" (lower-case unit, one space) with a <= b < total; nothing otherwise ("*" too).
    struct ContentRange {
        std::int64_t start = 0, end = 0, total = 0;
    };
    static std::optional<ContentRange> parseContentRange(std::string_view value);

    RangeFetch() = delete;
};

}  // namespace halvex
