#pragma once
// AppReleaseManifest: the description of a published build, the JSON object at
// "releases/ios/stable/latest.json" on the release host: format version, platform, bundle
// identifier, version name and build number, the lowest system version it runs on, whether the
// package is signed, the release notes, and the package (artifact: file name, exact size, SHA-256,
// address). Every listed key is required with its JSON type; others are ignored. A value record;
// any thread.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

// A manifest that does not decode (not a JSON object, a key missing, null or of another type, an
// address that is no URL). Its text is not shown: callers show their fallback.
class AppReleaseManifestDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AppReleaseManifest {
    struct Artifact {
        std::string fileName;
        std::int64_t size = 0;
        std::string sha256;
        platform::URL url;
        bool operator==(const Artifact&) const = default;
    };

    std::int64_t schemaVersion = 0;
    std::string platform;
    std::string bundleIdentifier;
    std::string versionName;
    std::int64_t buildNumber = 0;
    std::string minimumOSVersion;
    bool isSigned = false;  // the key "signed"
    std::vector<std::string> releaseNotes;
    Artifact artifact;

    // The manifest of a JSON document; throws AppReleaseManifestDecodingError.
    static AppReleaseManifest decode(const platform::Data& json);

    // Throws AppUpdateError "公网版本信息不完整，请稍后重试。" at the first rule that fails: schema 1,
    // platform "ios", the expected identifier, a positive build, a dotted numeric version, a positive
    // size, a 64-digit hexadecimal digest, a file name without "/" or "\" that is the last path
    // component of a trusted release address (`releaseHost`) ending in ".ipa".
    void validate(std::string_view expectedBundleIdentifier, std::string_view releaseHost) const;

    bool operator==(const AppReleaseManifest&) const = default;
};

}  // namespace varnu
