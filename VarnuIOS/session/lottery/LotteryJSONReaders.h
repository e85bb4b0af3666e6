#pragma once
// Strict readers of portal JSON shared by the lottery and red-packet records (a private header:
// only .cpp files include it, as it brings nlohmann in). A missing key or null where a value is
// required, or a value of another JSON type, throws platform::DecodingError naming the key.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/DecodingError.h"

namespace varnu::lottery_json {

using nlohmann::json;
using platform::DecodingError;

inline const json& lotteryMember(const json& object, const char* key, const std::string& path) {
    if (!object.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(DecodingError::Kind::keyNotFound, path + key);
    if (it->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, path + key);
    return *it;
}

inline const json* lotteryOptional(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] inline void lotteryMismatch(const std::string& path) {
    throw DecodingError(DecodingError::Kind::typeMismatch, path);
}

inline std::string lotteryText(const json& value, const std::string& path) {
    if (!value.is_string()) lotteryMismatch(path);
    return value.get<std::string>();
}

// An integer; a whole floating-point value inside the 64-bit range reads as that integer (the
// platform decoder reads 12.0 as 12); a fraction or a boolean never does.
inline std::int64_t lotteryInteger(const json& value, const std::string& path) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) lotteryMismatch(path);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            lotteryMismatch(path);
        return static_cast<std::int64_t>(d);
    }
    lotteryMismatch(path);
}

inline bool lotteryBool(const json& value, const std::string& path) {
    if (!value.is_boolean()) lotteryMismatch(path);
    return value.get<bool>();
}

inline std::string text(const json& o, const char* key, const std::string& path) {
    return lotteryText(lotteryMember(o, key, path), path + key);
}
inline std::int64_t integer(const json& o, const char* key, const std::string& path) {
    return lotteryInteger(lotteryMember(o, key, path), path + key);
}
inline bool flag(const json& o, const char* key, const std::string& path) {
    return lotteryBool(lotteryMember(o, key, path), path + key);
}

template <class T, class F>
std::vector<T> lotteryArray(const json& value, const std::string& path, F decode) {
    if (!value.is_array()) lotteryMismatch(path);
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        out.push_back(decode(value[i], path + "[" + std::to_string(i) + "]."));
    return out;
}

inline void requireObject(const json& value, const std::string& path) {
    if (!value.is_object()) lotteryMismatch(path.empty() ? path : path.substr(0, path.size() - 1));
}

}  // namespace varnu::lottery_json
