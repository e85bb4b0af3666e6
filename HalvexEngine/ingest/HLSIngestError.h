#pragma once
// The one error vocabulary of the HLS ingest code: the playlist parser, the live and VOD ingest
// readers and the carriage probe throw it, and the live reader publishes its terminal error as
// one. A plain value (copyable, comparable); any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex {

class HLSIngestError : public platform::Error {
public:
    // Declaration order of the cases.
    enum class Kind {
        playlistUnreachable,       // payload: status (-1 when there was no HTTP answer)
        playlistInvalid,           // payload: reason
        segmentDecryptFailed,      // payload: reason
        encryptedNotSupported,
        unsupportedSegmentFormat,
        ingestStalled,
        demuxedAudioNotSupported,
    };

    static HLSIngestError playlistUnreachable(std::int64_t status);
    static HLSIngestError playlistInvalid(std::string reason);
    static HLSIngestError segmentDecryptFailed(std::string reason);
    static HLSIngestError encryptedNotSupported();
    static HLSIngestError unsupportedSegmentFormat();
    static HLSIngestError ingestStalled();
    static HLSIngestError demuxedAudioNotSupported();

    Kind kind() const { return kind_; }
    std::int64_t status() const { return status_; }         // playlistUnreachable only, else 0
    const std::string& reason() const { return reason_; }   // playlistInvalid / segmentDecryptFailed

    // "playlistUnreachable(404)", "playlistInvalid(no segments)", "encryptedNotSupported", ...
    const std::string& description() const { return description_; }
    // The localized-error text: the same as description() and localizedDescription().
    const std::string& errorDescription() const { return description_; }
    const std::string& message() const { return description_; }

    // Same case with equal payloads.
    bool operator==(const HLSIngestError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && reason_ == other.reason_;
    }

private:
    HLSIngestError(Kind kind, std::int64_t status, std::string reason);
    Kind kind_;
    std::int64_t status_;
    std::string reason_;
    std::string description_;
};

}  // namespace halvex
