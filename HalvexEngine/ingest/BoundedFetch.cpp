/*
 * Streams a response into memory and stops at the ceiling. A status outside 200 to 299 or too
 * large a declared length ends it before any body is read; otherwise pieces are gathered until the
 * stream ends or overflows.
 */
#include "HalvexEngine/ingest/BoundedFetch.h"

#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionByteStream.h"

namespace halvex::ingest {

platform::Task<Fetched> fetch(platform::URLSession& session, platform::URLRequest request, std::size_t ceiling) {
    auto stream = co_await session.bytes(request);
    Fetched fetched{stream->response().statusCode(),
                    stream->response().url(),
                    {},
                    false,
                    stream->response().expectedContentLength()};
    if (fetched.status < 200 || fetched.status > 299) {
        stream->cancel();
        co_return fetched;
    }
    if (fetched.declaredLength > static_cast<std::int64_t>(ceiling)) {
        stream->cancel();
        fetched.overCeiling = true;
        co_return fetched;
    }
    if (fetched.declaredLength > 0) fetched.body.reserve(static_cast<std::size_t>(fetched.declaredLength));
    for (;;) {
        auto piece = co_await stream->next();
        if (!piece) break;
        // Cannot wrap, as the body never grows past the ceiling. With ceiling 10 and 8 bytes held,
        // a piece of 5 adds 2 and sets overCeiling; a piece of 2 fits exactly and does not.
        const std::size_t room = ceiling - fetched.body.size();
        if (piece->size() > room) {
            fetched.body.insert(fetched.body.end(), piece->begin(), piece->begin() + static_cast<std::ptrdiff_t>(room));
            fetched.overCeiling = true;
            stream->cancel();
            break;
        }
        fetched.body.insert(fetched.body.end(), piece->begin(), piece->end());
    }
    co_return fetched;
}

}  // namespace halvex::ingest
