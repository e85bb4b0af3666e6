#pragma once
// The pure rules the engine's load dispatch uses to choose between the native route (remux for the
// system player, hardware decoding) and the software route, from facts already read off the video
// stream. Codec ids, field orders, transfer characteristics and colour spaces are FFmpeg's values.
// Thread-safe: pure functions (the interlaced field-order set is built once).
#include <cstdint>
#include <optional>
#include <set>

namespace halvex {

// AV_FIELD_TT, AV_FIELD_BB, AV_FIELD_TB, AV_FIELD_BT.
const std::set<int>& interlacedFieldOrders();

// True when the video must take the software route: H.264 that is frame-sequential stereo 3D,
// interlaced by its field order, or coded as fields by its SPS while the container reports no field
// order; AV1 when the device cannot decode it in hardware; every codec other than H.264, HEVC, AV1
// (and "none").
bool requiresSoftwareRoute(int codecID, int fieldOrder, bool av1HardwareDecode, bool spsInterlaced,
                           std::optional<int> stereo3DType);

// True when a Dolby Vision stream's base layer can be shown without its enhancement: HEVC profiles
// 7 and 8; HEVC profile 5 and AV1 profile 10 without a compatibility id by the colour test (PQ or HLG
// in BT.2020); AV1 profile 10 with a non-zero compatibility id.
bool dolbyVisionBaseLayerPresentable(int codecID, std::optional<int> dvProfile, std::optional<int> compatibilityID,
                                     int transfer, int colorSpace);

// True when the stream cannot play on the software route: HEVC profile 5, or AV1 profile 10 with
// compatibility id 0, unless the caller presents the base layer alone.
bool dolbyVisionRequiresHardware(int codecID, std::optional<int> dvProfile, std::optional<int> compatibilityID,
                                 bool playsBaseLayerOnly);

}  // namespace halvex
