#pragma once
// The tolerant JSON value readers that every hand-written portal reader shares. Each takes the
// value found under one key of a decoded reply (`jsonValue(object, key)`; nullptr when the key is
// missing) and never fails: a missing key, a null, a value of the wrong type or an unparsable
// text gives the stated fallback. JSON booleans count as the numbers 1 and 0, as they arrive on
// the phone. Integer texts must be strict decimal: an optional single sign, then digits only,
// within the signed 64-bit range. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

// The value under `key` when `object` is an object that has the key (a null value included);
// nullptr otherwise.
const platform::JSON* jsonValue(const platform::JSON& object, std::string_view key);
// Whether `object` is an object that has `key`, whatever its value.
bool jsonHasKey(const platform::JSON& object, std::string_view key);

// A non-empty text; anything else (an empty text too) gives the fallback.
std::string jsonString(const platform::JSON* value, std::string_view fallback);
// A number's 64-bit value (fraction cut toward zero, true 1, false 0) or a strict decimal text;
// anything else gives 0 or the fallback.
std::int64_t jsonInt64(const platform::JSON* value);
std::int64_t jsonInt64(const platform::JSON* value, std::int64_t fallback);
// A number or boolean: non-zero is true. A text: its lower-case form is "true", "1" or "yes".
// Anything else: false.
bool jsonBool(const platform::JSON* value);
// A number or boolean: non-zero is true. Texts and anything else: false.
bool jsonNumberFlag(const platform::JSON* value);

// Whether the value is a JSON number (booleans included).
bool jsonIsNumber(const platform::JSON* value);
// A JSON number's 64-bit value (booleans included); none for texts and anything else.
std::optional<std::int64_t> jsonNumberInt64(const platform::JSON* value);

// The value when it is a JSON object; nullptr otherwise.
const platform::JSON* jsonObjectOrNull(const platform::JSON* value);
// The value when it is a JSON object; otherwise a shared empty object.
const platform::JSON& jsonObject(const platform::JSON* value);
// The elements of an array whose every element is an object; any other value, or an array with
// one stray element, gives an empty list. The pointers point into `value`.
std::vector<const platform::JSON*> jsonObjectList(const platform::JSON* value);
// Whether the value is an array whose every element is an object (an empty array is one).
bool isJSONObjectList(const platform::JSON* value);
// Whether the value is an array whose every element is a text (an empty array is one).
bool isJSONTextList(const platform::JSON* value);

}  // namespace varnu
