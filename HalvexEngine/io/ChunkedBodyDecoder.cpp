/*
 * Turns an HTTP chunked body, arriving in arbitrary pieces, back into plain bytes. decode() runs a
 * state machine over the buffered input: size line, data, the CRLF after the data, then the
 * trailer once a zero size is read. takeLine() and the data step only advance consumed_, and
 * compact() drops the used prefix at the end. State, remaining_ and the buffer persist between
 * calls, so decoding resumes wherever the input ran out.
 */
#include "HalvexEngine/io/ChunkedBodyDecoder.h"

#include <algorithm>

#include "HalvexEngine/log/RepairedUTF8.h"

namespace halvex {
namespace {

std::string chunkedDescribe(ChunkedBodyDecoder::ChunkedError::Kind kind, const std::string& line) {
    using Kind = ChunkedBodyDecoder::ChunkedError::Kind;
    switch (kind) {
        case Kind::badChunkSize: return "bad chunk size line: " + line;
        case Kind::expectedChunkTerminator: return "expected a chunk terminator, got: " + line;
        case Kind::lineTooLong: return "chunked body line longer than the limit: " + line;
    }
    return line;
}

// A chunk size: hexadecimal digits with an optional "+", at most 16 significant digits.
std::optional<std::uint64_t> parseHexSize(const std::string& text) {
    // "1a" gives 1, then 1 * 16 + 10 = 26. Empty text, a lone "+" or any other character gives
    // nullopt.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Checked before the shift, so the result never exceeds INT64_MAX; leading zeros leave
        // value at 0 and do not count towards the limit.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) >> 4)) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string trimmedBlanks(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

}  // namespace

ChunkedBodyDecoder::ChunkedError::ChunkedError(Kind kind, std::string line)
    : platform::Error(chunkedDescribe(kind, line)), kind_(kind), line_(std::move(line)) {}

// Returns the next line without its CRLF, or nullopt with nothing consumed when no full CRLF is
// buffered; a CR whose LF has yet to arrive is therefore searched again next time.
std::optional<std::string> ChunkedBodyDecoder::takeLine() {
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_);
    static constexpr std::uint8_t crlf[] = {'\r', '\n'};
    auto at = std::search(begin, buffer_.end(), std::begin(crlf), std::end(crlf));
    if (at == buffer_.end()) {
        // Without this limit, input that never sends a CRLF would grow the buffer endlessly. The
        // 64-byte excerpt relies on maxLineLength being at least 63.
        if (bufferedBytes() > maxLineLength) {
            std::string head(begin, begin + 64);
            throw ChunkedError(ChunkedError::Kind::lineTooLong, detail::repairedUTF8(head.data(), head.size()) + "...");
        }
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(at - begin);
    if (length > maxLineLength) {
        std::string head(begin, begin + 64);
        throw ChunkedError(ChunkedError::Kind::lineTooLong, detail::repairedUTF8(head.data(), head.size()) + "...");
    }
    std::string line(begin, at);
    // The 2 skips the CRLF itself.
    consumed_ += length + 2;
    return detail::repairedUTF8(line.data(), line.size());
}

// Erasing once per decode() avoids shifting the whole buffer for every line or chunk.
void ChunkedBodyDecoder::compact() {
    if (consumed_ == 0) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
}

// Returns at most maxLength bytes. nullopt means no bytes came out: more input is needed, the body
// has ended, or maxLength is 0. With "5\r\nhello\r\n0\r\n\r\n" buffered and maxLength 3,
// successive calls give "hel", "lo", then nullopt.
std::optional<std::vector<std::uint8_t>> ChunkedBodyDecoder::decode(std::size_t maxLength) {
    std::vector<std::uint8_t> out;
    while (out.size() < maxLength) {
        if (state_ == State::size) {
            auto line = takeLine();
            if (!line) break;
            // Blank lines before a size are skipped, not treated as errors.
            if (line->empty()) continue;
            std::string sizeText = *line;
            // Chunk extensions are cut off: "5;x=1" is parsed as "5".
            if (auto semicolon = sizeText.find(';'); semicolon != std::string::npos) sizeText.resize(semicolon);
            auto size = parseHexSize(trimmedBlanks(sizeText));
            if (!size) throw ChunkedError(ChunkedError::Kind::badChunkSize, *line);
            if (*size == 0) {
                state_ = State::trailer;
            } else {
                state_ = State::data;
                remaining_ = *size;
            }
        } else if (state_ == State::data) {
            const std::size_t available = bufferedBytes();
            if (available == 0) break;
            // Bounded by the input at hand, the room left in out and the rest of the chunk, so a
            // chunk may span several calls.
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>({static_cast<std::uint64_t>(available), maxLength - out.size(), remaining_}));
            auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_);
            out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(take));
            consumed_ += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = State::dataTerminator;
        } else if (state_ == State::dataTerminator) {
            auto line = takeLine();
            if (!line) break;
            if (!line->empty()) throw ChunkedError(ChunkedError::Kind::expectedChunkTerminator, *line);
            state_ = State::size;
        } else if (state_ == State::trailer) {
            const std::size_t before = consumed_;
            auto line = takeLine();
            if (!line) break;
            // Counts the CRLFs as well, and adds up across calls, so many short trailer lines
            // still reach the limit.
            trailerBytes_ += consumed_ - before;
            if (trailerBytes_ > maxTrailerBytes)
                throw ChunkedError(ChunkedError::Kind::lineTooLong, "(trailer section)");
            // The empty line ends the body; later calls leave any further bytes undecoded.
            if (line->empty()) state_ = State::done;
        } else {
            break;
        }
    }
    compact();
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace halvex
