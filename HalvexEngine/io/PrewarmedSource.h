#pragma once
// The first bytes of a remote source (and, for some containers, its trailing index object)
// fetched ahead of a load and kept in SourcePrewarmStore until the HTTP byte source of that URL
// adopts them. A value; its byte buffers are immutable shared storage.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "HalvexEngine/io/ResidentSpan.h"
#include "HalvexEngine/io/SourceValidator.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct PrewarmedSource {
    ResidentSpan head;                                  // start is always 0
    std::optional<ResidentSpan> tail;                   // a trailing object, up to the end of the source
    std::int64_t contentLength = 0;                     // the source's true length
    std::map<std::string, std::string> requestHeaders;  // exactly as the prewarm's caller gave them
    std::optional<platform::URL> resolvedURL;           // where the head response came from
    std::optional<SourceValidator> validator;           // the version the head (and tail) are of

    std::int64_t byteCount() const { return head.length() + (tail ? tail->length() : 0); }
};

}  // namespace halvex
