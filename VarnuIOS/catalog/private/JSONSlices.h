#pragma once
// Reading large JSON documents without building their tree: a document is checked once for being
// JSON (no value is stored), and its objects and arrays are then walked as slices of the text, so a
// caller keeps only the pieces it needs and the rest stays the bytes it already holds. Used by the
// summary delta merge, whose documents reach 32 MiB. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnu::json_slices {

// Throws CocoaError propertyListReadCorrupt unless `text` is one JSON value as the platform's reader
// takes it (platform::isJSON).
void validate(std::string_view text);

struct Member {
    std::string key;         // decoded
    std::string_view value;  // the value's text
};

// For text already validated: the members of an object in order, the elements of an array in
// order, or none when the value is of another kind.
std::optional<std::vector<Member>> objectMembers(std::string_view value);
std::optional<std::vector<std::string_view>> arrayElements(std::string_view value);
// The decoded text of a string value; none for any other value.
std::optional<std::string> text(std::string_view value);
bool isObject(std::string_view value);

}  // namespace varnu::json_slices
