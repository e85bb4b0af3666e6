#pragma once
// Strict readers of catalog JSON. Catalog documents are read leniently (a member that is missing or
// of another JSON type counts as absent), but where a rule asks for "an integer" or "a text" only
// that JSON type counts: no number read from a text, no boolean read as a number. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

// A JSON integer within the signed 64-bit range (no fraction, no text, no boolean).
std::optional<std::int64_t> jsonInteger(const platform::JSON& value);
std::optional<std::int64_t> jsonInteger(const platform::JSON& object, std::string_view key);

// A JSON text.
std::optional<std::string> jsonText(const platform::JSON& object, std::string_view key);

// The member `key` of `object` when it is an object / an array; nullptr otherwise.
const platform::JSON* jsonObject(const platform::JSON& object, std::string_view key);
const platform::JSON* jsonArray(const platform::JSON& object, std::string_view key);

}  // namespace varnu
