#pragma once
// Failures of a remux session's start: a part of the session that cannot be opened, a codec or Dolby
// Vision profile the session cannot present, a source it cannot plan, or a call out of order. The
// message is the English text the session hands its host.
#include <cstdint>
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex {

class HLSVideoEngineError : public platform::Error {
public:
    enum class Kind {
        openFailed,
        unsupportedCodec,
        unsupportedDVProfile,
        muxerInit,
        noVideoStream,
        zeroDuration,
        alreadyStarted,
        notStarted,
    };

    static HLSVideoEngineError openFailed(const std::string& reason);
    static HLSVideoEngineError unsupportedCodec(std::uint32_t rawCodecID);
    static HLSVideoEngineError unsupportedDVProfile(int profile, int compatID);
    static HLSVideoEngineError muxerInit(const std::string& underlying);
    static HLSVideoEngineError noVideoStream();
    static HLSVideoEngineError zeroDuration();
    static HLSVideoEngineError alreadyStarted();
    static HLSVideoEngineError notStarted();

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }  // openFailed, muxerInit
    int profile() const { return profile_; }               // unsupportedDVProfile
    int compatID() const { return compatID_; }
    std::uint32_t rawCodecID() const { return rawCodecID_; }  // unsupportedCodec

private:
    HLSVideoEngineError(Kind kind, std::string message) : platform::Error(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string reason_;
    int profile_ = 0;
    int compatID_ = 0;
    std::uint32_t rawCodecID_ = 0;
};

}  // namespace halvex
