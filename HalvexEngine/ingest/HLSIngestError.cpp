/*
 * Builds the ingest errors: each factory picks a kind and its payload, and the one private
 * constructor derives the text from them, so description and payload agree.
 */
#include "HalvexEngine/ingest/HLSIngestError.h"

namespace halvex {

HLSIngestError::HLSIngestError(Kind kind, std::int64_t status, std::string reason)
    : kind_(kind), status_(status), reason_(std::move(reason)) {
    // Reads the members, since the reason parameter has already been moved from. There is no
    // default, so a kind added without a case here would have an empty description.
    switch (kind_) {
    case Kind::playlistUnreachable: description_ = "playlistUnreachable(" + std::to_string(status_) + ")"; break;
    case Kind::playlistInvalid: description_ = "playlistInvalid(" + reason_ + ")"; break;
    case Kind::segmentDecryptFailed: description_ = "segmentDecryptFailed(" + reason_ + ")"; break;
    case Kind::encryptedNotSupported: description_ = "encryptedNotSupported"; break;
    case Kind::unsupportedSegmentFormat: description_ = "unsupportedSegmentFormat"; break;
    case Kind::ingestStalled: description_ = "ingestStalled"; break;
    case Kind::demuxedAudioNotSupported: description_ = "demuxedAudioNotSupported"; break;
    }
    // Hands the same text to the base class, for code that sees only a platform::Error.
    setLocalizedDescription(description_);
}

// The braced returns need the constructor to stay non-explicit. Unused payloads get the fixed
// values 0 and empty, which equality also compares.
HLSIngestError HLSIngestError::playlistUnreachable(std::int64_t status) { return {Kind::playlistUnreachable, status, {}}; }
HLSIngestError HLSIngestError::playlistInvalid(std::string reason) { return {Kind::playlistInvalid, 0, std::move(reason)}; }
HLSIngestError HLSIngestError::segmentDecryptFailed(std::string reason) {
    return {Kind::segmentDecryptFailed, 0, std::move(reason)};
}
HLSIngestError HLSIngestError::encryptedNotSupported() { return {Kind::encryptedNotSupported, 0, {}}; }
HLSIngestError HLSIngestError::unsupportedSegmentFormat() { return {Kind::unsupportedSegmentFormat, 0, {}}; }
HLSIngestError HLSIngestError::ingestStalled() { return {Kind::ingestStalled, 0, {}}; }
HLSIngestError HLSIngestError::demuxedAudioNotSupported() { return {Kind::demuxedAudioNotSupported, 0, {}}; }

}  // namespace halvex
