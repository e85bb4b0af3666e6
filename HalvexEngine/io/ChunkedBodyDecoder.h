#pragma once
// Decodes an HTTP/1.1 chunked body as its bytes arrive: chunk-size lines (extensions after ";"
// ignored), chunk data, the CRLF after each chunk, and the trailer up to the empty line. Lines
// are bounded: a chunk-size, terminator or trailer line still waiting for its CRLF after 8192
// bytes, or a trailer section beyond 65536 bytes, fails the body instead of growing the buffer.
// Used by one held connection on its own thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.h"

namespace halvex {

class ChunkedBodyDecoder {
public:
    static constexpr std::size_t maxLineLength = 8192;
    static constexpr std::size_t maxTrailerBytes = 65536;

    enum class State { data, size, dataTerminator, trailer, done };

    class ChunkedError : public platform::Error {
    public:
        enum class Kind { badChunkSize, expectedChunkTerminator, lineTooLong };
        ChunkedError(Kind kind, std::string line);
        Kind kind() const { return kind_; }
        const std::string& line() const { return line_; }

    private:
        Kind kind_;
        std::string line_;
    };

    // Bytes received but not decoded yet are appended here.
    void append(const std::uint8_t* bytes, std::size_t count) { buffer_.insert(buffer_.end(), bytes, bytes + count); }
    // Decodes up to `maxLength` body bytes; nothing when none are ready. Throws ChunkedError.
    std::optional<std::vector<std::uint8_t>> decode(std::size_t maxLength);

    State state() const { return state_; }
    std::uint64_t remaining() const { return remaining_; }
    std::size_t bufferedBytes() const { return buffer_.size() - consumed_; }

private:
    std::optional<std::string> takeLine();
    void compact();

    std::vector<std::uint8_t> buffer_;
    std::size_t consumed_ = 0;
    State state_ = State::size;
    std::uint64_t remaining_ = 0;
    std::size_t trailerBytes_ = 0;
};

}  // namespace halvex
