/*
 * Builds the exceptions for the ways opening a decoder can fail. The constructor is private, so
 * new errors come from the static factories, which set kind, number and text together so that the
 * three always match. message() and what() read the same stored string.
 */
#pragma once
// What opening a video decoder throws. Its message is the text the engine logs and shows.
#include <cstdint>
#include <exception>
#include <string>

namespace halvex {

class VideoDecoderError : public std::exception {
public:
    enum class Kind {
        unsupportedCodec,
        formatDescriptionFailed,
        sessionCreationFailed,
        noCodecParameters,
        noExtradata
    };

    // The unsigned id is widened to 64 bits, so a large id stays positive in value(). Id 27 gives
    // "Unsupported video codec (id: 27)".
    static VideoDecoderError unsupportedCodec(std::uint32_t id) {
        return {Kind::unsupportedCodec, static_cast<std::int64_t>(id),
                "Unsupported video codec (id: " + std::to_string(id) + ")"};
    }
    static VideoDecoderError formatDescriptionFailed(std::int32_t status) {
        return {Kind::formatDescriptionFailed, status, "Format description failed (" + std::to_string(status) + ")"};
    }
    static VideoDecoderError sessionCreationFailed(std::int32_t status) {
        return {Kind::sessionCreationFailed, status, "Decoder session failed (" + std::to_string(status) + ")"};
    }
    static VideoDecoderError noCodecParameters() { return {Kind::noCodecParameters, 0, "No codec parameters"}; }
    static VideoDecoderError noExtradata() { return {Kind::noExtradata, 0, "Missing codec extradata"}; }

    Kind kind() const { return kind_; }
    // The codec id or status the case carries (0 for the cases without one).
    std::int64_t value() const { return value_; }
    const std::string& message() const { return message_; }
    // The pointer refers to message_, so it is valid only while this exception object lives
    // unchanged.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    VideoDecoderError(Kind kind, std::int64_t value, std::string message)
        : kind_(kind), value_(value), message_(std::move(message)) {}
    Kind kind_;
    std::int64_t value_;
    std::string message_;
};

}  // namespace halvex
