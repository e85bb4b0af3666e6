/*
 * Builds the facade's errors, each with its kind, its finished text and, where the case has one,
 * its payload, and maps reload refusals to raw names and to human text. A factory creates the
 * error through the private constructor, writes the localized description and stores the payload
 * last; the refusal error takes its wording from description(). Both switches over the refusal and
 * the list in the reverse lookup are kept by hand, so a new refusal has to be added in all three.
 */
#include "HalvexEngine/facade/HalvexEngineError.h"

namespace halvex {

std::string_view rawValue(SessionReloadRefusal value) {
    switch (value) {
        case SessionReloadRefusal::noActiveSession: return "noActiveSession";
        case SessionReloadRefusal::customSourceNotSeekable: return "customSourceNotSeekable";
        case SessionReloadRefusal::softwarePathCannotRepresentSource: return "softwarePathCannotRepresentSource";
        case SessionReloadRefusal::demuxedAudioLiveIsNativeOnly: return "demuxedAudioLiveIsNativeOnly";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer. With no
    // default label in the switch, a compiler can still warn when an enumerator has no case.
    return "noActiveSession";
}

// Searches by comparing with rawValue(), so the names are spelled in one place only. The match is
// exact, case included: "noActiveSession" is found, "noactivesession" and an empty text give none.
// An enumerator left out of this list would never be found, although rawValue() knows it.
std::optional<SessionReloadRefusal> sessionReloadRefusalFromRawValue(std::string_view raw) {
    for (auto value : {SessionReloadRefusal::noActiveSession, SessionReloadRefusal::customSourceNotSeekable,
                       SessionReloadRefusal::softwarePathCannotRepresentSource,
                       SessionReloadRefusal::demuxedAudioLiveIsNativeOnly}) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

std::string_view description(SessionReloadRefusal value) {
    switch (value) {
        case SessionReloadRefusal::noActiveSession: return "no active session";
        case SessionReloadRefusal::customSourceNotSeekable: return "the custom source is not seekable";
        case SessionReloadRefusal::softwarePathCannotRepresentSource:
            return "the software path cannot represent this source's Dolby Vision signal";
        case SessionReloadRefusal::demuxedAudioLiveIsNativeOnly:
            return "this live source's audio is delivered separately and merged on the native path only";
    }
    return "no active session";
}

HalvexEngineError::HalvexEngineError(Kind kind) : kind_(kind) {}

HalvexEngineError HalvexEngineError::dolbyVisionUnplayableOnSoftwarePath(std::string profile) {
    HalvexEngineError error(Kind::dolbyVisionUnplayableOnSoftwarePath);
    error.setLocalizedDescription("Dolby Vision Profile " + profile +
                                  " has no compatible base layer and cannot be color-correctly decoded on the "
                                  "software playback path");
    // Moved only after the text above has read it; moved earlier, the profile could be missing
    // from the message.
    error.profile_ = std::move(profile);
    return error;
}

HalvexEngineError HalvexEngineError::loadIdentityNotCorrectable(std::vector<std::string> fields) {
    HalvexEngineError error(Kind::loadIdentityNotCorrectable);
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ", ";
        // Fields "a" and "b" give "LoadOptions.a, LoadOptions.b": the separator goes before every
        // name but the first.
        text += "LoadOptions." + fields[i];
    }
    // Exactly one field takes the singular wording ("names", "change it"). The count is read here,
    // so the vector may be moved into the error only afterwards.
    text += fields.size() == 1 ? " names the session and cannot be changed by a session-preserving reload; load the "
                                 "source again to change it"
                               : " name the session and cannot be changed by a session-preserving reload; load the "
                                 "source again to change them";
    error.setLocalizedDescription(std::move(text));
    error.fields_ = std::move(fields);
    return error;
}

HalvexEngineError HalvexEngineError::sessionNotReloadable(SessionReloadRefusal refusal) {
    HalvexEngineError error(Kind::sessionNotReloadable);
    error.setLocalizedDescription("The session cannot be rebuilt at its current position: " +
                                  std::string(description(refusal)));
    error.refusal_ = refusal;
    return error;
}

HalvexEngineError HalvexEngineError::noVideoStream() {
    HalvexEngineError error(Kind::noVideoStream);
    error.setLocalizedDescription("No video stream in source");
    return error;
}

HalvexEngineError HalvexEngineError::noAudioStream() {
    HalvexEngineError error(Kind::noAudioStream);
    error.setLocalizedDescription("No audio stream in source");
    return error;
}

HalvexEngineError HalvexEngineError::hlsPlaylistOnRawLivePath() {
    HalvexEngineError error(Kind::hlsPlaylistOnRawLivePath);
    error.setLocalizedDescription(
        "HLS playlist supplied to the raw live path. Use LoadOptions.nativeRemoteHLS or HLSLiveIngestReader for m3u8 "
        "sources.");
    return error;
}

}  // namespace halvex
