#pragma once
// Private to the Emby client: the pieces every request and answer share.
#include <nlohmann/json.hpp>

#include <algorithm>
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

// A 2xx answer of an item query, its "Items" read one element at a time while the body is parsed,
// so a long answer never stands whole in memory. `read(object)` turns each object of "Items" into
// an optional value. The result: the answer object without its items (an empty object when the
// body is no JSON object), the values read, and the number of objects "Items" held. As for any
// answer, "Items" that is not a list of objects counts as no items (nothing read is kept).
template <class T>
struct ItemsAnswer {
    platform::JSON answer = platform::JSON::object();
    std::vector<T> values;
    std::size_t objectCount = 0;
};

template <class T, class Read>
ItemsAnswer<T> readItemsAnswer(const platform::Data& body, Read read) {
    using platform::JSON;
    ItemsAnswer<T> result;
    // What the app's JSON reader refuses (a zero byte, nesting past its limit) is no answer here
    // either, as for every other answer.
    if (body.empty() || !platform::isWithinJSONReaderLimits(body)) return result;
    bool topIsObject = false;
    bool inItems = false;
    bool itemsUsable = true;
    std::string lastKey;
    JSON::parser_callback_t callback = [&](int depth, JSON::parse_event_t event, JSON& parsed) {
        if (depth == 0 && event == JSON::parse_event_t::object_start) topIsObject = true;
        if (!topIsObject) return true;
        if (depth == 1) {
            if (event == JSON::parse_event_t::key) {
                lastKey = parsed.get<std::string>();
                if (lastKey == "Items") {  // a repeated key: the last one stands
                    result.values.clear();
                    result.objectCount = 0;
                    itemsUsable = true;
                }
            } else if (event == JSON::parse_event_t::array_start) {
                inItems = lastKey == "Items";
            } else if (event == JSON::parse_event_t::array_end) {
                inItems = false;
            } else if (event == JSON::parse_event_t::value && lastKey == "Items") {
                itemsUsable = false;  // "Items" is no list at all
            }
            return true;
        }
        if (depth == 2 && inItems) {
            if (event == JSON::parse_event_t::object_end) {
                ++result.objectCount;
                if (itemsUsable) {
                    if (auto value = read(static_cast<const JSON&>(parsed))) result.values.push_back(std::move(*value));
                }
                return false;
            }
            if (event == JSON::parse_event_t::value || event == JSON::parse_event_t::array_end) {
                itemsUsable = false;
                return false;
            }
        }
        return true;
    };
    JSON parsed = JSON::parse(body.begin(), body.end(), callback, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return ItemsAnswer<T>{};
    result.answer = std::move(parsed);
    if (!itemsUsable) {
        result.values.clear();
        result.objectCount = 0;
    }
    return result;
}

// Whether a text may travel inside a header value.
bool isHeaderSafe(std::string_view value);

// Whether a failure only says that the work was cancelled (CancellationError, URLError cancelled,
// or the current task cancelled).
bool isCancellation(const std::exception_ptr& error);

}  // namespace varnu::emby
