/*
 * Serves the app's identity from one mutex-guarded JSON object that starts with built-in defaults.
 * Text lookups go through stringForInfoDictionaryKey, so a changed entry also changes what
 * bundleIdentifier returns. Environment settings are read only while the defaults are being built,
 * at construction and on reset().
 */
#include "Platform/System/Bundle.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace platform {

namespace {
std::string settingOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so an empty VARNU_BUNDLE_VERSION still
    // yields "1".
    return value && *value ? std::string(value) : std::string(fallback);
}

JSON defaultInfo() {
    JSON info = JSON::object();
    info[std::string(Bundle::identifierKey)] = "com.varnu.ios";
    info[std::string(Bundle::nameKey)] = "Varnu";
    info[std::string(Bundle::shortVersionKey)] = settingOr("VARNU_BUNDLE_SHORT_VERSION", "1.0");
    info[std::string(Bundle::versionKey)] = settingOr("VARNU_BUNDLE_VERSION", "1");
    return info;
}
}  // namespace

Bundle::Bundle() : info_(std::make_unique<JSON>(defaultInfo())) {}

Bundle::~Bundle() = default;

Bundle& Bundle::main() {
    static Bundle* bundle = new Bundle();
    return *bundle;
}

std::optional<std::string> Bundle::bundleIdentifier() const { return stringForInfoDictionaryKey(identifierKey); }

JSON Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    return *info_;
}

std::optional<std::string> Bundle::stringForInfoDictionaryKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = info_->find(std::string(key));
    // The type check comes before get, which throws on a mismatch; a build stored as the number 7
    // therefore reads as none, not "7".
    if (it == info_->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void Bundle::setInfoDictionaryValue(std::string_view key, const JSON& value) {
    std::lock_guard lock(mutex_);
    (*info_)[std::string(key)] = value;
}

void Bundle::removeInfoDictionaryValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    info_->erase(std::string(key));
}

void Bundle::reset() {
    std::lock_guard lock(mutex_);
    *info_ = defaultInfo();
}

}  // namespace platform
