#pragma once
// Private to the Emby client: the pieces every request and answer share.
#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URLQueryItem.h"

namespace varnu::emby {

// The largest answer body read; a longer one is refused as unrecognisable.
inline constexpr std::size_t largestAnswer = 64 * 1024 * 1024;
inline constexpr double requestTimeout = 60;
inline constexpr const char* unrecognisedAnswer = "Emby 返回无法识别的响应";

// The standard answer: the body as a JSON object (an empty object when it is not one); throws
// ZeroRerid authorization for 401 and 403, ZeroRerid message (the answer's non-empty "Message",
// else "Emby 请求失败（<status>）") for any other status outside 2xx.
platform::JSON readAnswer(const platform::Data& body, int status);

// One id as a path segment: characters outside the path set, and "/", percent-encoded (ids of
// letters, digits and "-" stay as they are).
std::string pathSegment(std::string_view id);

// The "Items" of an answer as objects (anything else: none).
std::vector<const platform::JSON*> items(const platform::JSON& answer);

// Whether a text may travel inside a header value.
bool isHeaderSafe(std::string_view value);

// Whether a failure only says that the work was cancelled (CancellationError, URLError cancelled,
// or the current task cancelled).
bool isCancellation(const std::exception_ptr& error);

}  // namespace varnu::emby
