/*
 * Builds each reader failure through a named factory that fixes its kind, payload and English text
 * together. The private constructor hands the text to the platform error base and keeps kind and
 * payload for comparison.
 */
#include "HalvexEngine/io/AVIOReaderError.h"

#include "HalvexEngine/io/TrustRefusal.h"

namespace halvex {

AVIOReaderError::AVIOReaderError(Kind kind, int payload, std::string text)
    : platform::Error(std::move(text)), kind_(kind), payload_(payload) {}

AVIOReaderError AVIOReaderError::httpStatus(int status) {
    return AVIOReaderError(Kind::httpStatus, status,
                           "Origin answered HTTP " + std::to_string(status) + " for the source");
}

AVIOReaderError AVIOReaderError::transportSecurityFailed(int code) {
    // The text is derived from the code, while the raw code stays in the payload, so callers can
    // still tell refusals apart.
    return AVIOReaderError(Kind::transportSecurityFailed, code, trustRefusalMessage(code));
}

AVIOReaderError AVIOReaderError::allocationFailed() {
    // Equality compares payloads too, so the constant 0 makes two errors of this kind equal.
    return AVIOReaderError(Kind::allocationFailed, 0, "Failed to allocate AVIO buffer");
}

AVIOReaderError AVIOReaderError::noResponse() {
    return AVIOReaderError(Kind::noResponse, 0, "No response from server");
}

AVIOReaderError AVIOReaderError::requestTimeout() {
    return AVIOReaderError(Kind::requestTimeout, 0, "Request timed out");
}

AVIOReaderError AVIOReaderError::hlsPlaylistOnRawLivePath() {
    return AVIOReaderError(Kind::hlsPlaylistOnRawLivePath, 0, "HLS playlist supplied to the raw live path");
}

AVIOReaderError AVIOReaderError::hlsPlaylistOnVODPath() {
    return AVIOReaderError(Kind::hlsPlaylistOnVODPath, 0, "HLS playlist supplied to the VOD loopback path");
}

}  // namespace halvex
