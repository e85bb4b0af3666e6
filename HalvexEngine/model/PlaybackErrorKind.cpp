/*
 * Stores a kind as a bare JSON string; reading a non-string value throws and leaves the kind
 * unchanged.
 */
#include "HalvexEngine/model/PlaybackErrorKind.h"

#include <nlohmann/json.hpp>

namespace halvex {

void to_json(platform::JSON& json, const PlaybackErrorKind& kind) { json = kind.rawValue; }

void from_json(const platform::JSON& json, PlaybackErrorKind& kind) { kind.rawValue = json.get<std::string>(); }

}  // namespace halvex
