#include "HalvexEngine/remux/repair/KeyframeKind.h"

#include "HalvexEngine/remux/repair/NALUnitWalker.h"

namespace halvex {

std::string_view rawValue(KeyframeKind kind) {
    switch (kind) {
        case KeyframeKind::idr: return "idr";
        case KeyframeKind::cleanRandomAccess: return "cleanRandomAccess";
        case KeyframeKind::recoveryPoint: return "recoveryPoint";
        case KeyframeKind::unknown: break;
    }
    return "unknown";
}

KeyframeKind keyframeKind(std::span<const std::uint8_t> payload, VideoNALFraming framing, bool isHEVC) {
    KeyframeKind kind = KeyframeKind::unknown;
    walkNALUnits(payload, framing, [&](std::span<const std::uint8_t> unit) {
        if (unit.empty()) return true;
        if (isHEVC) {
            const int type = (unit[0] >> 1) & 0x3F;
            if (type > 31) return true;  // parameter sets, SEI, delimiters: not a picture yet
            if (type >= 16 && type <= 20) {
                kind = KeyframeKind::idr;  // BLA_W_LP, BLA_W_RADL, BLA_N_LP, IDR_W_RADL, IDR_N_LP
            } else if (type == 21) {
                kind = KeyframeKind::cleanRandomAccess;
            }
            return false;
        }
        const int type = unit[0] & 0x1F;
        if (type == 5) {
            kind = KeyframeKind::idr;
            return false;
        }
        if (type >= 1 && type <= 4) {
            kind = KeyframeKind::recoveryPoint;
            return false;
        }
        return true;
    });
    return kind;
}

}  // namespace halvex
