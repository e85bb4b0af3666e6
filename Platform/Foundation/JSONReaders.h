#pragma once
// Tolerant readers for values of decoded JSON replies. Servers send numbers as texts, booleans as
// numbers and ids as numbers; these readers accept each such form and never throw. A missing
// member, a JSON null, a value that is not an object being searched, or a value of another kind
// gives std::nullopt; callers apply their own fallbacks.
//
// Each reader has two forms: on a value, and on the member `key` of an object.
//
// Strict decimal (texts read as integers): parseStrictDecimalInt64 of Text.h, an optional single
// "+" or "-", then one or more digits 0-9 and nothing else (no blanks, separators or decimal
// point), within the signed 64-bit range.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/Text.h"

namespace platform {

// The member `key` of `object`; nullptr when `object` is not an object, the key is missing or
// its value is null.
const JSON* jsonMember(const JSON& object, std::string_view key);

// Text only.
std::optional<std::string> readJSONText(const JSON& value);
std::optional<std::string> readJSONText(const JSON& object, std::string_view key);

// Text, or the decimal text of a number (integers plain, doubles in JSONEncoder's number form);
// booleans give nothing.
std::optional<std::string> readJSONTextOrNumber(const JSON& value);
std::optional<std::string> readJSONTextOrNumber(const JSON& object, std::string_view key);

// A number's 64-bit value (a fraction cut toward zero; true 1, false 0; nothing outside the
// signed 64-bit range), or a text in strict decimal.
std::optional<std::int64_t> readJSONInt64(const JSON& value);
std::optional<std::int64_t> readJSONInt64(const JSON& object, std::string_view key);

// A number (true 1, false 0), or a text that is a whole finite decimal number ("12", "-0.5",
// "1e3"; surrounding blanks refused).
std::optional<double> readJSONDouble(const JSON& value);
std::optional<double> readJSONDouble(const JSON& object, std::string_view key);

// A boolean; a number (non-zero is true); a text whose lower-case form is "true", "1" or "yes"
// (true) or "false", "0" or "no" (false). Any other text gives nothing.
std::optional<bool> readJSONBool(const JSON& value);
std::optional<bool> readJSONBool(const JSON& object, std::string_view key);

// A boolean or a number (non-zero is true) only; texts give nothing. For flags such as a reply's
// "ok" that must not accept the text "true".
std::optional<bool> readJSONNumberFlag(const JSON& value);
std::optional<bool> readJSONNumberFlag(const JSON& object, std::string_view key);

}  // namespace platform
