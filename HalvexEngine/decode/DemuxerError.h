#pragma once
// Why a Demuxer could not open or read its source: the stage and FFmpeg's (negative) error code.
// Its text, the member-facing description, is "Demuxer: open failed (<FFmpeg's text>)",
// "Demuxer: stream info failed (...)" or "Demuxer: read failed (...)".
#include <cstdint>

#include "Platform/Foundation/Error.h"

namespace halvex {

class DemuxerError : public platform::Error {
public:
    enum class Kind { openFailed, streamInfoFailed, readFailed };

    static DemuxerError openFailed(std::int32_t code) { return DemuxerError(Kind::openFailed, code); }
    static DemuxerError streamInfoFailed(std::int32_t code) { return DemuxerError(Kind::streamInfoFailed, code); }
    static DemuxerError readFailed(std::int32_t code) { return DemuxerError(Kind::readFailed, code); }

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    bool operator==(const DemuxerError& other) const { return kind_ == other.kind_ && code_ == other.code_; }

private:
    DemuxerError(Kind kind, std::int32_t code);
    Kind kind_;
    std::int32_t code_;
};

}  // namespace halvex
