#include "Platform/AVFoundation/DisposablePictures.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <algorithm>

namespace platform::hls {

DisposablePictures::DisposablePictures(int codec, const std::uint8_t* header, std::size_t size) {
    if (codec == AV_CODEC_ID_H264) kind_ = Kind::h264;
    if (codec == AV_CODEC_ID_HEVC) kind_ = Kind::hevc;
    // A configuration record (its version is 1) says how long the units' length fields are; a
    // header of start codes, or none, leaves the packets in start codes too.
    if (!header || size == 0 || header[0] != 1) return;
    if (kind_ == Kind::h264 && size >= 7) lengthSize_ = (header[4] & 3) + 1;
    if (kind_ == Kind::hevc && size >= 23) {
        lengthSize_ = (header[21] & 3) + 1;
        const int layers = (header[21] >> 3) & 7;  // 0: not known
        if (layers > 0) highestLayer_ = layers - 1;
    }
    if (lengthSize_ == 3) lengthSize_ = 0;  // no such size: not a record read right
    if (lengthSize_ == 0) kind_ = Kind::none;
}

bool DisposablePictures::isSlice(const std::uint8_t* unit, std::size_t length) const {
    if (kind_ == Kind::h264) {
        const int type = length >= 1 ? unit[0] & 0x1f : 0;
        return type >= 1 && type <= 5;
    }
    if (length < 2) return false;
    const int type = (unit[0] >> 1) & 0x3f;
    const int layer = ((unit[0] & 1) << 5) | (unit[1] >> 3);
    return type < 32 && layer == 0;
}

bool DisposablePictures::firstSlice(const std::uint8_t* data, std::size_t size, const std::uint8_t*& unit,
                                    std::size_t& length) const {
    if (lengthSize_ > 0) {
        const auto fieldSize = static_cast<std::size_t>(lengthSize_);
        for (std::size_t at = 0; size - at >= fieldSize;) {
            std::size_t n = 0;
            for (std::size_t k = 0; k < fieldSize; ++k) n = (n << 8) | data[at + k];
            at += fieldSize;
            if (n == 0 || n > size - at) return false;
            if (isSlice(data + at, n)) {
                unit = data + at;
                length = n;
                return true;
            }
            at += n;
        }
        return false;
    }
    // Start codes (00 00 01, with any zeros before): a unit runs to the next one.
    std::size_t at = 0;
    const auto nextStart = [&](std::size_t from) {
        for (std::size_t k = from; k + 3 <= size; ++k) {
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        }
        return size;
    };
    for (at = nextStart(0); at < size;) {
        const std::size_t begin = at + 3;
        // A slice's header is all that is read of it: the rest of the packet is not searched.
        if (size - begin >= 2 && isSlice(data + begin, size - begin)) {
            unit = data + begin;
            length = size - begin;
            return true;
        }
        at = nextStart(begin);
    }
    return false;
}

bool DisposablePictures::disposable(const std::uint8_t* data, std::size_t size) {
    if (kind_ == Kind::none || !data || size == 0) return false;
    const std::uint8_t* unit = nullptr;
    std::size_t length = 0;
    if (!firstSlice(data, size, unit, length)) return false;
    if (kind_ == Kind::h264) return (unit[0] >> 5) == 0;  // nal_ref_idc 0
    const int type = (unit[0] >> 1) & 0x3f;
    const int layer = (unit[1] & 7) - 1;  // nuh_temporal_id_plus1 - 1
    if (layer < 0) return false;          // malformed
    highestLayer_ = std::max(highestLayer_, layer);
    // TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and the reserved non-reference types up to 14.
    return type <= 14 && type % 2 == 0 && layer == highestLayer_;
}

}  // namespace platform::hls
