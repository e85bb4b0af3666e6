#pragma once
// Private to the remux library: owners of the Dovi library's handles, so every RPU, header and data
// block is released on every path, and the one test the engine uses for an RPU NAL unit.
#include <cstdint>
#include <memory>
#include <span>

#include "Dovi/dovi.h"

namespace halvex::dovi {

struct RpuFree {
    void operator()(DoviRpuOpaque* rpu) const { dovi_rpu_free(rpu); }
};
struct HeaderFree {
    void operator()(const DoviRpuDataHeader* header) const { dovi_rpu_free_header(header); }
};
struct DataFree {
    void operator()(const DoviData* data) const { dovi_data_free(data); }
};
using Rpu = std::unique_ptr<DoviRpuOpaque, RpuFree>;
using Header = std::unique_ptr<const DoviRpuDataHeader, HeaderFree>;
using Data = std::unique_ptr<const DoviData, DataFree>;

inline Rpu parse(std::span<const std::uint8_t> unit) { return Rpu(dovi_parse_unspec62_nalu(unit.data(), unit.size())); }
inline Header header(const Rpu& rpu) { return Header(dovi_rpu_get_header(rpu.get())); }

// HEVC NAL unit type 62 (UNSPEC62, the RPU): first byte & 0x7E == 0x7C.
inline bool isRpuUnit(std::span<const std::uint8_t> unit) { return !unit.empty() && (unit[0] & 0x7E) == 0x7C; }
// HEVC NAL unit type 63 (UNSPEC63, the enhancement layer of a single-track profile 7 stream).
inline bool isEnhancementLayerUnit(std::span<const std::uint8_t> unit) {
    return !unit.empty() && ((unit[0] >> 1) & 0x3F) == 63;
}

}  // namespace halvex::dovi
