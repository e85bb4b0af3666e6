#pragma once
// Failures of a remux session's start: a part of the session that cannot be opened, or a Dolby
// Vision profile the codec route cannot present. The message is the English text the session hands
// its host.
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex {

class HLSVideoEngineError : public platform::Error {
public:
    enum class Kind { openFailed, unsupportedDVProfile };

    static HLSVideoEngineError openFailed(const std::string& reason);
    static HLSVideoEngineError unsupportedDVProfile(int profile, int compatID);

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }  // openFailed
    int profile() const { return profile_; }              // unsupportedDVProfile
    int compatID() const { return compatID_; }

private:
    HLSVideoEngineError(Kind kind, std::string message) : platform::Error(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string reason_;
    int profile_ = 0;
    int compatID_ = 0;
};

}  // namespace halvex
