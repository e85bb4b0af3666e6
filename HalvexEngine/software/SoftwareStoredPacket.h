#pragma once
// A value copy of one FFmpeg packet (timestamps, stream, flags, time base, payload and side data)
// that the software read-ahead parks on disk and the decode loop turns back into a packet. Its
// serialised form is an Apple binary property list (bplist00) whose top object is a dictionary of
// exactly the keys "pts", "dts", "duration", "position", "streamIndex", "flags",
// "timeBaseNumerator", "timeBaseDenominator" (integers), "bytes" (data) and "sideData" (an array of
// dictionaries with "type" and "bytes").
//
// Plain value; any thread. Decoding reads untrusted bytes through a checked cursor and throws
// SoftwareStoredPacket::DecodeError for anything malformed (never reads outside the bytes).
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/ffmpeg/PacketHandle.h"

struct AVPacket;

namespace halvex {

struct SoftwareStoredPacket {
    struct SideData {
        std::uint32_t type = 0;  // AVPacketSideDataType
        std::vector<std::uint8_t> bytes;
        bool operator==(const SideData&) const = default;
    };

    class PacketError : public std::exception {
    public:
        enum class Kind { invalidPacket, allocationFailed };
        explicit PacketError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override {
            return kind_ == Kind::invalidPacket ? "SoftwareStoredPacket: invalid packet"
                                                : "SoftwareStoredPacket: allocation failed";
        }

    private:
        Kind kind_;
    };

    // A serialised form that is not a property list of the shape above.
    class DecodeError : public std::exception {
    public:
        explicit DecodeError(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    std::int64_t position = -1;
    std::int32_t streamIndex = 0;
    std::int32_t flags = 0;
    std::int32_t timeBaseNumerator = 0;
    std::int32_t timeBaseDenominator = 1;
    std::vector<std::uint8_t> bytes;
    std::vector<SideData> sideData;

    bool operator==(const SoftwareStoredPacket&) const = default;

    // Copies a packet; PacketError(invalidPacket) for a negative size or side-data count, a null
    // payload or side-data array where one is announced, or a side-data item with a size and no data.
    static SoftwareStoredPacket make(const AVPacket& packet);
    // A new packet the caller owns (counted in the packet census); PacketError(allocationFailed).
    PacketHandle makePacket() const;

    std::vector<std::uint8_t> encoded() const;
    static SoftwareStoredPacket decode(std::span<const std::uint8_t> propertyList);

    bool isKeyframe() const { return (flags & 1) != 0; }
};

}  // namespace halvex
