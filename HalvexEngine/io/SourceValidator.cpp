/*
 * Reads the version headers of an HTTP answer and compares two answers' versions. of() trims both
 * headers and drops blank ones, and the other two methods work on that result, preferring the
 * entity tag to the date.
 */
#include "HalvexEngine/io/SourceValidator.h"

#include <string_view>

#include "Platform/Network/HTTPURLResponse.h"

namespace halvex {
namespace {

std::optional<std::string> trimmedHeader(const platform::HTTPURLResponse& response, std::string_view name) {
    auto value = response.value(name);
    if (!value) return std::nullopt;
    const auto first = value->find_first_not_of(" \t");
    // A header of only spaces and tabs counts as absent.
    if (first == std::string::npos) return std::nullopt;
    const auto last = value->find_last_not_of(" \t");
    return value->substr(first, last - first + 1);
}

bool isWeakTag(std::string_view tag) { return tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/'; }

std::string_view opaqueTag(std::string_view tag) { return isWeakTag(tag) ? tag.substr(2) : tag; }

}  // namespace

std::optional<SourceValidator> SourceValidator::of(const platform::HTTPURLResponse& response) {
    SourceValidator validator{trimmedHeader(response, "ETag"), trimmedHeader(response, "Last-Modified")};
    if (!validator.entityTag && !validator.lastModified) return std::nullopt;
    return validator;
}

std::optional<std::string> SourceValidator::ifRangeValue() const {
    if (entityTag && !isWeakTag(*entityTag)) return entityTag;
    return lastModified;
}

bool SourceValidator::contradictedBy(const SourceValidator& answer) const {
    // W/"a1" and "a1" agree here. When both sides have tags the dates are not consulted, even if
    // they differ.
    if (entityTag && answer.entityTag) return opaqueTag(*entityTag) != opaqueTag(*answer.entityTag);
    if (lastModified && answer.lastModified) return *lastModified != *answer.lastModified;
    return false;
}

}  // namespace halvex
