#pragma once
// The typed failure of the HTTP byte source. AVIOReader::open() throws it when a source cannot be
// opened (refused, unreachable over TLS, out of memory, an HLS playlist where media bytes were
// expected); the reader's bounded ranged fetch fails with it when a request gets no response or
// times out. Each case carries a fixed English text: localizedDescription() and description() are
// the same text, wherever the error is shown or logged. A plain value; any thread.
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex {

class AVIOReaderError : public platform::Error {
public:
    enum class Kind {
        httpStatus,
        transportSecurityFailed,
        allocationFailed,
        noResponse,
        requestTimeout,
        hlsPlaylistOnRawLivePath,
        hlsPlaylistOnVODPath,
    };

    // "Origin answered HTTP <status> for the source".
    static AVIOReaderError httpStatus(int status);
    // The TLS failure code of the platform's URL loading (-1201 ... -1206; others get the generic text).
    static AVIOReaderError transportSecurityFailed(int code);
    static AVIOReaderError allocationFailed();
    static AVIOReaderError noResponse();
    static AVIOReaderError requestTimeout();
    static AVIOReaderError hlsPlaylistOnRawLivePath();
    static AVIOReaderError hlsPlaylistOnVODPath();

    Kind kind() const { return kind_; }
    // The HTTP status (httpStatus) or the TLS code (transportSecurityFailed); 0 for the others.
    int payload() const { return payload_; }
    const std::string& description() const { return localizedDescription(); }

    // Same case and, for the first two, the same payload.
    bool operator==(const AVIOReaderError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    AVIOReaderError(Kind kind, int payload, std::string text);
    Kind kind_;
    int payload_;
};

}  // namespace halvex
