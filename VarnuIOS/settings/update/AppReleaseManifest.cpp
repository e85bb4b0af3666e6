// The release manifest's strict decoding and its validation, and the release host setting.
#include "VarnuIOS/settings/update/AppReleaseManifest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/settings/update/AppUpdateError.h"
#include "VarnuIOS/settings/update/AppUpdateService.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"

#ifndef VARNU_RELEASE_DEFAULT_HOST
// Applies only when the build sets no host of its own. The ending .invalid is reserved and never
// resolves, so such a build reaches no server until a host is configured.
#define VARNU_RELEASE_DEFAULT_HOST "releases.varnu.invalid"
#endif

namespace varnu {

using platform::JSON;

namespace {

// Being noreturn is part of the contract: integer() ends in this call without a return value, and
// callers go on as if the value were usable. It must always throw.
[[noreturn]] void undecodable(std::string_view key) {
    throw AppReleaseManifestDecodingError("the release manifest has no usable \"" + std::string(key) + "\"");
}

// Treats a missing key and an explicit null alike. The returned reference points into `object` and
// lives only as long as it does.
const JSON& required(const JSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) undecodable(key);
    return *it;
}

std::string text(const JSON& object, const char* key) {
    const JSON& value = required(object, key);
    if (!value.is_string()) undecodable(key);
    return value.get<std::string>();
}

// A JSON number that is a whole signed 64-bit value (1 and 1.0 alike; 1.5 is none).
std::int64_t integer(const JSON& object, const char* key) {
    const JSON& value = required(object, key);
    if (value.is_number_integer()) {
        // The parser keeps non-negative integers as unsigned, so 9223372036854775808 arrives
        // intact and is refused here instead of turning negative in the conversion.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            undecodable(key);
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bounds lie just inside the signed 64-bit range, about ±9.22e18, because converting a
        // double beyond it is undefined. 3.0 passes as 3; 1e30 is refused.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    undecodable(key);
}

// One message for every failed rule, of a different type from the decoding error, so callers can
// tell a manifest of the wrong shape from one with unacceptable values.
[[noreturn]] void incomplete() { throw AppUpdateError("公网版本信息不完整，请稍后重试。"); }

// Walks the parts between dots, each of which needs at least one character and numeric ones only.
// "1.10.2" passes; "1..2", ".1" and "1." fail on an empty part.
bool isDottedNumber(std::string_view version) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                                          : dot - start);
        if (part.empty()) return false;
        for (char32_t scalar : platform::unicodeScalars(part)) {
            if (!platform::numericValue(scalar)) return false;
        }
        if (dot == std::string_view::npos) return true;
        // After a trailing dot `start` equals the length, which substr still accepts; it gives the
        // empty part that the next round refuses.
        start = dot + 1;
    }
}

// The cast matters: passing a negative char to isxdigit is undefined.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Checks shape and types only; whether the values are acceptable is left to validate(). Keys not
// read here are ignored, and the first unusable one ends the decoding with its name in the
// exception.
AppReleaseManifest AppReleaseManifest::decode(const platform::Data& json) {
    auto parsed = platform::parseJSON(json);
    if (!parsed || !parsed->is_object())
        throw AppReleaseManifestDecodingError("the release manifest is no JSON object");
    const JSON& object = *parsed;
    const std::int64_t schemaVersion = integer(object, "schemaVersion");
    std::string platformName = text(object, "platform");
    std::string bundleIdentifier = text(object, "bundleIdentifier");
    std::string versionName = text(object, "versionName");
    const std::int64_t buildNumber = integer(object, "buildNumber");
    std::string minimumOSVersion = text(object, "minimumOSVersion");
    const JSON& isSigned = required(object, "signed");
    if (!isSigned.is_boolean()) undecodable("signed");
    const JSON& notes = required(object, "releaseNotes");
    if (!notes.is_array()) undecodable("releaseNotes");
    std::vector<std::string> releaseNotes;
    for (const JSON& note : notes) {
        // A single entry that is not text refuses the whole manifest, while an empty list is
        // accepted.
        if (!note.is_string()) undecodable("releaseNotes");
        releaseNotes.push_back(note.get<std::string>());
    }
    const JSON& artifact = required(object, "artifact");
    if (!artifact.is_object()) undecodable("artifact");
    std::string fileName = text(artifact, "fileName");
    const std::int64_t size = integer(artifact, "size");
    std::string sha256 = text(artifact, "sha256");
    // A missing address and one that does not parse are both reported under "url".
    auto url = platform::URL::parse(text(artifact, "url"));
    if (!url) undecodable("url");
    // Filled by position, so the order has to follow the field order of the struct. Swapping two
    // strings here would still compile.
    return AppReleaseManifest{schemaVersion,
                              std::move(platformName),
                              std::move(bundleIdentifier),
                              std::move(versionName),
                              buildNumber,
                              std::move(minimumOSVersion),
                              isSigned.get<bool>(),
                              std::move(releaseNotes),
                              Artifact{std::move(fileName), size, std::move(sha256), std::move(*url)}};
}

// Throws at the first rule broken and returns quietly when all hold; it changes nothing, so a
// manifest fresh from decode() has to pass through here before its values are relied on.
void AppReleaseManifest::validate(std::string_view expected, std::string_view releaseHost) const {
    if (schemaVersion != 1) incomplete();
    if (platform != "ios") incomplete();
    if (bundleIdentifier != expected) incomplete();
    if (buildNumber <= 0) incomplete();
    if (versionName.empty() || !isDottedNumber(versionName)) incomplete();
    if (artifact.size <= 0) incomplete();
    // 64 hex digits are the 256 bits of the digest. Letters of either case pass the loop below, so
    // a comparison with a computed digest has to allow for both.
    if (artifact.sha256.size() != 64) incomplete();
    if (artifact.fileName.find('/') != std::string::npos || artifact.fileName.find('\\') != std::string::npos)
        incomplete();
    for (char c : artifact.sha256) {
        if (!isHexDigit(c)) incomplete();
    }
    if (!AppUpdateService::isTrustedReleaseURL(artifact.url, releaseHost)) incomplete();
    // The name must be the last part of the address: one ending in "/ios/app.ipa" needs the file
    // name "app.ipa".
    if (artifact.fileName != artifact.url.lastPathComponent()) incomplete();
    // Lowercased first, so "IPA" passes too.
    if (platform::lowercased(artifact.url.pathExtension()) != "ipa") incomplete();
}

// Returns the host in lower case, or an empty text when the setting is no bare host name.
// "Releases.Example" becomes "releases.example"; a text with a scheme, port or path is refused for
// its ':' or '/'.
std::string releaseHostFromSetting(std::string_view setting) {
    // The empty test has to come first, since front() and back() are undefined on an empty text.
    if (setting.empty() || setting.front() == '.' || setting.front() == '-' || setting.back() == '.') return {};
    std::string host;
    for (char c : setting) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '-' && c != '.') return {};
        host.push_back(static_cast<char>(std::tolower(byte)));
    }
    return host;
}

// Worked out once, on the first call, and the same for the rest of the process, so the environment
// variable must be set before then. The static initialisation is thread-safe and the reference
// stays valid.
const std::string& appReleaseHost() {
    static const std::string host = [] {
        if (const char* setting = std::getenv("VARNU_RELEASE_HOST"); setting && *setting) {
            // An unusable setting counts like a missing one and falls through to the build's
            // default.
            if (std::string chosen = releaseHostFromSetting(setting); !chosen.empty()) return chosen;
        }
        std::string fallback = releaseHostFromSetting(VARNU_RELEASE_DEFAULT_HOST);
        // The last resort covers a build default that is itself unusable, so the host is never
        // empty.
        return fallback.empty() ? std::string("releases.varnu.invalid") : fallback;
    }();
    return host;
}

}  // namespace varnu
