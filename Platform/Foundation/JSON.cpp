#include "Platform/Foundation/JSON.h"

#include <nlohmann/json.hpp>

namespace platform {

std::optional<JSON> parseJSON(std::string_view text) {
    JSON value = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<JSON> parseJSON(const Data& bytes) {
    JSON value = JSON::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace platform
