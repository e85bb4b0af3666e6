#pragma once
// One GET whose body is read with a ceiling: a declared length beyond it is refused before any byte
// is read, a body that goes past it is cut there, and the body of an answer with an error status is
// never read (nothing uses its text, and an origin may send one slowly or without end). Used by the
// HLS ingest readers and the audio tap's remote fetches; any thread.
#include <cstddef>
#include <cstdint>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLRequest;
class URLSession;
}  // namespace platform

namespace halvex::ingest {

// One answer. `status` is the HTTP status; `body` is read only for a status in 200...299 and holds at
// most the ceiling; `overCeiling` tells that the declared length or the body went beyond it (the
// transfer was then cut).
struct Fetched {
    int status = 0;
    platform::URL url;  // the URL that answered, after redirects
    platform::Data body;
    bool overCeiling = false;
    std::int64_t declaredLength = -1;
};

// Sends `request` on `session` and reads the body up to `ceiling` bytes. Transport errors are
// thrown as the session reports them (URLError; cancellation of the calling task cancels the
// transfer).
platform::Task<Fetched> fetch(platform::URLSession& session, platform::URLRequest request, std::size_t ceiling);

}  // namespace halvex::ingest
