/*
 * Builds each failure from a kind, an English message and the raw values behind it. The factories
 * pass the kind and message to the private constructor, then fill in the fields that belong to
 * that kind. Fields of other kinds keep their defaults, zero or an empty string, so check kind()
 * before trusting them.
 */
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"

namespace halvex {

HLSVideoEngineError HLSVideoEngineError::openFailed(const std::string& reason) {
    HLSVideoEngineError error(Kind::openFailed, "HLSVideoEngine: open failed (" + reason + ")");
    error.reason_ = reason;
    return error;
}

HLSVideoEngineError HLSVideoEngineError::unsupportedCodec(std::uint32_t rawCodecID) {
    // The id is printed in decimal, and the same number is kept for rawCodecID().
    HLSVideoEngineError error(Kind::unsupportedCodec, "HLSVideoEngine: unsupported codec id " +
                                                          std::to_string(rawCodecID) +
                                                          " (only HEVC and H.264 supported)");
    error.rawCodecID_ = rawCodecID;
    return error;
}

HLSVideoEngineError HLSVideoEngineError::unsupportedDVProfile(int profile, int compatID) {
    // Profile 8 with compatibility id 1 reads as "8.1" in the message.
    HLSVideoEngineError error(Kind::unsupportedDVProfile, "HLSVideoEngine: unsupported Dolby Vision profile " +
                                                              std::to_string(profile) + "." + std::to_string(compatID));
    error.profile_ = profile;
    error.compatID_ = compatID;
    return error;
}

HLSVideoEngineError HLSVideoEngineError::muxerInit(const std::string& underlying) {
    HLSVideoEngineError error(Kind::muxerInit, "HLSVideoEngine: muxer init failed (" + underlying + ")");
    // Shares reason_ with openFailed, so only kind() or the message tells the two apart.
    error.reason_ = underlying;
    return error;
}

// Carries no extra values: reason() stays empty and the numeric accessors return 0.
HLSVideoEngineError HLSVideoEngineError::noVideoStream() {
    return HLSVideoEngineError(Kind::noVideoStream, "HLSVideoEngine: source has no video stream");
}

HLSVideoEngineError HLSVideoEngineError::zeroDuration() {
    return HLSVideoEngineError(Kind::zeroDuration,
                               "HLSVideoEngine: source has zero duration (cannot build segment plan)");
}

HLSVideoEngineError HLSVideoEngineError::alreadyStarted() {
    return HLSVideoEngineError(Kind::alreadyStarted, "HLSVideoEngine: session already started");
}

HLSVideoEngineError HLSVideoEngineError::notStarted() {
    return HLSVideoEngineError(Kind::notStarted, "HLSVideoEngine: session not started");
}

}  // namespace halvex
