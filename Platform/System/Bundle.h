#pragma once
// The app bundle's identity and information dictionary: identifier "com.varnu.ios", display name
// "Varnu", short version (CFBundleShortVersionString) and build (CFBundleVersion). The version and
// build come from the deployment settings VARNU_BUNDLE_SHORT_VERSION and VARNU_BUNDLE_VERSION
// (environment) when set, else "1.0" and "1". Tests set or remove any entry, including values that
// are not texts. Thread-safe.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace platform {

class Bundle {
public:
    static constexpr std::string_view shortVersionKey = "CFBundleShortVersionString";
    static constexpr std::string_view versionKey = "CFBundleVersion";
    static constexpr std::string_view identifierKey = "CFBundleIdentifier";
    static constexpr std::string_view nameKey = "CFBundleName";

    Bundle();
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The app's bundle (process-wide, never destroyed).
    static Bundle& main();

    // The identifier entry when it is a text, else none.
    std::optional<std::string> bundleIdentifier() const;
    // The whole dictionary (a JSON object).
    JSON infoDictionary() const;
    // The entry under `key` when it is a text; none when missing or of another type.
    std::optional<std::string> stringForInfoDictionaryKey(std::string_view key) const;

    void setInfoDictionaryValue(std::string_view key, const JSON& value);
    void removeInfoDictionaryValue(std::string_view key);
    // Back to the defaults described above.
    void reset();

private:
    mutable std::mutex mutex_;
    std::unique_ptr<JSON> info_;
};

}  // namespace platform
