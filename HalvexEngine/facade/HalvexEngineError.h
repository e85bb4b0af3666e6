#pragma once
// The errors the facade's throwing operations raise (the load, the session-preserving reloads and
// the static probes), each with the text a screen shows, and the reasons a running session cannot
// be rebuilt where it stands. Plain values; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Error.h"

namespace halvex {

// Why a session-preserving reload is refused. Raw values cross into logs.
enum class SessionReloadRefusal {
    noActiveSession,
    customSourceNotSeekable,
    softwarePathCannotRepresentSource,
    demuxedAudioLiveIsNativeOnly,
};
std::string_view rawValue(SessionReloadRefusal value);
std::optional<SessionReloadRefusal> sessionReloadRefusalFromRawValue(std::string_view raw);
// The human text ("no active session", ...).
std::string_view description(SessionReloadRefusal value);

class HalvexEngineError : public platform::Error {
public:
    enum class Kind {
        dolbyVisionUnplayableOnSoftwarePath,
        loadIdentityNotCorrectable,
        sessionNotReloadable,
        noVideoStream,
        noAudioStream,
        hlsPlaylistOnRawLivePath,
    };

    static HalvexEngineError dolbyVisionUnplayableOnSoftwarePath(std::string profile);
    static HalvexEngineError loadIdentityNotCorrectable(std::vector<std::string> fields);
    static HalvexEngineError sessionNotReloadable(SessionReloadRefusal refusal);
    static HalvexEngineError noVideoStream();
    static HalvexEngineError noAudioStream();
    static HalvexEngineError hlsPlaylistOnRawLivePath();

    Kind kind() const { return kind_; }
    // The case's payload: the profile text, the field names, the refusal (empty for other cases).
    const std::string& profile() const { return profile_; }
    const std::vector<std::string>& fields() const { return fields_; }
    std::optional<SessionReloadRefusal> refusal() const { return refusal_; }
    // Always a text (the localized description).
    const std::string& errorDescription() const { return localizedDescription(); }

private:
    explicit HalvexEngineError(Kind kind);
    Kind kind_;
    std::string profile_;
    std::vector<std::string> fields_;
    std::optional<SessionReloadRefusal> refusal_;
};

}  // namespace halvex
