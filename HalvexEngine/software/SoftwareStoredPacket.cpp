/*
 * Copies an FFmpeg packet into a plain value and back, and turns that value into a binary property
 * list and back. Data runs from make through encoded to storage, then from decode through
 * makePacket to a packet that owns its memory. The key names in encoded and decode must stay in
 * step, because decode throws when one it asks for is absent. The small field readers at the top
 * do decode's presence, type and range checks, so a half-filled value never reaches the caller.
 */
#include "HalvexEngine/software/SoftwareStoredPacket.h"

#include <cstring>
#include <limits>

#include "HalvexEngine/software/private/BinaryPropertyList.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

namespace {

// Looks the key up without inserting it and tells an absent key from one of the wrong type, so the
// DecodeError text names the cause.
std::int64_t integerField(const bplist::Dictionary& dictionary, const char* key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end()) throw SoftwareStoredPacket::DecodeError(std::string("missing key ") + key);
    const std::int64_t* value = found->second.integer();
    if (!value) throw SoftwareStoredPacket::DecodeError(std::string("key ") + key + " is not an integer");
    return *value;
}

// The range is checked on the 64-bit value before narrowing. A stored 2147483648 throws here,
// whereas a bare cast would turn it into a negative number.
std::int32_t int32Field(const bplist::Dictionary& dictionary, const char* key) {
    const std::int64_t value = integerField(dictionary, key);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw SoftwareStoredPacket::DecodeError(std::string("key ") + key + " is out of range");
    }
    return static_cast<std::int32_t>(value);
}

// The reference points into the dictionary, so it is valid only while that dictionary lives;
// decode copies the bytes out at once.
const std::vector<std::uint8_t>& dataField(const bplist::Dictionary& dictionary, const char* key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end()) throw SoftwareStoredPacket::DecodeError(std::string("missing key ") + key);
    const auto* value = found->second.data();
    if (!value) throw SoftwareStoredPacket::DecodeError(std::string("key ") + key + " is not data");
    return *value;
}

bplist::Value integer(std::int64_t value) { return bplist::Value::makeInteger(value); }

}  // namespace

SoftwareStoredPacket SoftwareStoredPacket::make(const AVPacket& packet) {
    // These checks run before anything is copied, since the size and the count become pointer
    // ranges below. An empty packet with a null payload passes and gives empty bytes.
    if (packet.size < 0 || packet.side_data_elems < 0) throw PacketError(PacketError::Kind::invalidPacket);
    if (packet.size > 0 && !packet.data) throw PacketError(PacketError::Kind::invalidPacket);
    if (packet.side_data_elems > 0 && !packet.side_data) throw PacketError(PacketError::Kind::invalidPacket);
    SoftwareStoredPacket stored;
    stored.pts = packet.pts;
    stored.dts = packet.dts;
    stored.duration = packet.duration;
    stored.position = packet.pos;
    stored.streamIndex = packet.stream_index;
    stored.flags = packet.flags;
    stored.timeBaseNumerator = packet.time_base.num;
    stored.timeBaseDenominator = packet.time_base.den;
    if (packet.size > 0) stored.bytes.assign(packet.data, packet.data + packet.size);
    // An item of size zero is kept with its type and empty bytes, so the number and order of items
    // survive the round trip.
    for (int i = 0; i < packet.side_data_elems; ++i) {
        const AVPacketSideData& item = packet.side_data[i];
        if (item.size > 0 && !item.data) throw PacketError(PacketError::Kind::invalidPacket);
        SideData copy;
        copy.type = static_cast<std::uint32_t>(item.type);
        if (item.size > 0) copy.bytes.assign(item.data, item.data + item.size);
        stored.sideData.push_back(std::move(copy));
    }
    return stored;
}

PacketHandle SoftwareStoredPacket::makePacket() const {
    // av_new_packet takes the size as an int, so a larger payload has to be refused before the
    // cast.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw PacketError(PacketError::Kind::allocationFailed);
    }
    PacketHandle packet = halvex::makePacket();
    if (!packet) throw PacketError(PacketError::Kind::allocationFailed);
    // This must come before the field assignments: av_new_packet resets the packet's fields to
    // defaults and would wipe timestamps set earlier.
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        throw PacketError(PacketError::Kind::allocationFailed);  // the handle frees and counts it
    }
    if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = duration;
    packet->pos = position;
    packet->stream_index = streamIndex;
    packet->flags = flags;
    packet->time_base = AVRational{timeBaseNumerator, timeBaseDenominator};
    // av_packet_new_side_data allocates the block and attaches it to the packet, so it is freed
    // with the packet, also when a later item fails and throws.
    for (const SideData& item : sideData) {
        std::uint8_t* target = av_packet_new_side_data(packet.get(), static_cast<AVPacketSideDataType>(item.type),
                                                       item.bytes.size());
        if (!target) throw PacketError(PacketError::Kind::allocationFailed);
        if (!item.bytes.empty()) std::memcpy(target, item.bytes.data(), item.bytes.size());
    }
    return packet;
}

// Every integer is widened to 64 bits for storage, which holds the unsigned 32-bit side data type
// without loss; decode narrows them again with range checks.
std::vector<std::uint8_t> SoftwareStoredPacket::encoded() const {
    bplist::Array side;
    for (const SideData& item : sideData) {
        bplist::Dictionary entry;
        entry.emplace("type", integer(item.type));
        entry.emplace("bytes", bplist::Value::makeData(item.bytes));
        side.push_back(bplist::Value::makeDictionary(std::move(entry)));
    }
    bplist::Dictionary top;
    top.emplace("pts", integer(pts));
    top.emplace("dts", integer(dts));
    top.emplace("duration", integer(duration));
    top.emplace("position", integer(position));
    top.emplace("streamIndex", integer(streamIndex));
    top.emplace("flags", integer(flags));
    top.emplace("timeBaseNumerator", integer(timeBaseNumerator));
    top.emplace("timeBaseDenominator", integer(timeBaseDenominator));
    top.emplace("bytes", bplist::Value::makeData(bytes));
    top.emplace("sideData", bplist::Value::makeArray(std::move(side)));
    return bplist::write(bplist::Value::makeDictionary(std::move(top)));
}

SoftwareStoredPacket SoftwareStoredPacket::decode(std::span<const std::uint8_t> propertyList) {
    bplist::Value top;
    // Parser errors are rethrown as DecodeError, so malformed lists and wrongly shaped ones reach
    // the caller as the same type.
    try {
        top = bplist::read(propertyList);
    } catch (const bplist::Error& error) {
        throw DecodeError(error.what());
    }
    // The pointer refers into top, which therefore has to stay alive and unchanged until the last
    // field is read.
    const bplist::Dictionary* dictionary = top.dictionary();
    if (!dictionary) throw DecodeError("top object is not a dictionary");
    SoftwareStoredPacket stored;
    stored.pts = integerField(*dictionary, "pts");
    stored.dts = integerField(*dictionary, "dts");
    stored.duration = integerField(*dictionary, "duration");
    stored.position = integerField(*dictionary, "position");
    stored.streamIndex = int32Field(*dictionary, "streamIndex");
    stored.flags = int32Field(*dictionary, "flags");
    stored.timeBaseNumerator = int32Field(*dictionary, "timeBaseNumerator");
    stored.timeBaseDenominator = int32Field(*dictionary, "timeBaseDenominator");
    stored.bytes = dataField(*dictionary, "bytes");
    auto side = dictionary->find("sideData");
    if (side == dictionary->end()) throw DecodeError("missing key sideData");
    const bplist::Array* items = side->second.array();
    if (!items) throw DecodeError("key sideData is not an array");
    for (const bplist::Value& item : *items) {
        const bplist::Dictionary* entry = item.dictionary();
        if (!entry) throw DecodeError("side data item is not a dictionary");
        // The type is read as 64 bits and checked against 0 to 4294967295; a stored -1 throws
        // instead of wrapping to 4294967295. Keys other than the expected ones are ignored.
        const std::int64_t type = integerField(*entry, "type");
        if (type < 0 || type > std::numeric_limits<std::uint32_t>::max())
            throw DecodeError("side data type out of range");
        stored.sideData.push_back(SideData{static_cast<std::uint32_t>(type), dataField(*entry, "bytes")});
    }
    return stored;
}

}  // namespace halvex
