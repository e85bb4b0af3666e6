/*
 * Builds the two kinds of session-start error: each factory composes the message for the base
 * class, then fills in the details of its own kind and leaves the other kind's at their defaults.
 */
#include "HalvexEngine/remux/HLSVideoEngineError.h"

namespace halvex {

HLSVideoEngineError HLSVideoEngineError::openFailed(const std::string& reason) {
    HLSVideoEngineError error(Kind::openFailed, "Remux session could not be opened: " + reason);
    error.reason_ = reason;
    return error;
}

HLSVideoEngineError HLSVideoEngineError::unsupportedDVProfile(int profile, int compatID) {
    HLSVideoEngineError error(Kind::unsupportedDVProfile, "Unsupported Dolby Vision profile " + std::to_string(profile) +
                                                              " (compatibility id " + std::to_string(compatID) + ")");
    error.profile_ = profile;
    error.compatID_ = compatID;
    return error;
}

}  // namespace halvex
