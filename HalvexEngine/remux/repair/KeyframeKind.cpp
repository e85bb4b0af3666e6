/*
 * Classifies a keyframe packet by its first picture's NAL unit type, and reads from the encoder's
 * settings text whether its GOPs are closed or open. Both queries walk the packet's NAL units with
 * a callback that returns true to go on and false to stop, and both stop at the first slice at the
 * latest. The settings query also unescapes each SEI unit, finds the unregistered user-data
 * messages in it and matches their text word by word.
 */
#include "HalvexEngine/remux/repair/KeyframeKind.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "HalvexEngine/remux/repair/RBSPBitReader.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {
namespace {

constexpr std::uint64_t kUserDataUnregistered = 5;
constexpr std::size_t kUserDataUUIDSize = 16;

// What the text of an x264 or x265 settings message says; unstated for any other text.
EncoderGOPStatement statementOfSettings(std::string_view text) {
    // Text from the first NUL on is ignored; without a NUL, find returns npos and substr keeps
    // everything.
    text = text.substr(0, text.find('\0'));
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Whole words are compared because no-open-gop contains open-gop: a substring search would
    // take a closed x265 stream for an open one.
    const auto says = [&](std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };
    if (text.starts_with("x264 - core ")) {
        // One open setting is enough, but closed needs both settings stated as off; if either is
        // missing the result is unstated.
        if (says("open_gop=1") || says("intra_refresh=1")) return EncoderGOPStatement::open;
        if (says("open_gop=0") && says("intra_refresh=0")) return EncoderGOPStatement::closed;
    } else if (text.starts_with("x265 (build ")) {
        if (says("open-gop") || says("intra-refresh")) return EncoderGOPStatement::open;
        if (says("no-open-gop") && says("no-intra-refresh")) return EncoderGOPStatement::closed;
    }
    return EncoderGOPStatement::unstated;
}

// The statement of the first settings message among one SEI unit's messages.
EncoderGOPStatement statementOfSEI(std::span<const std::uint8_t> rbsp) {
    platform::ByteCursor messages(rbsp, "SEI");
    try {
        // A single remaining byte is left unread, since trailing bits of 0x80 would otherwise be
        // taken for a message type.
        while (messages.remaining() > 1) {
            const std::uint64_t type = seiValue(messages);
            const std::uint64_t size = seiValue(messages);
            if (size > messages.remaining()) break;
            const auto payload = messages.bytes(static_cast<std::size_t>(size));
            // The UUID comes before the text, so a payload of 16 bytes or fewer has no text to
            // read.
            if (type != kUserDataUnregistered || payload.size() <= kUserDataUUIDSize) continue;
            const auto text = payload.subspan(kUserDataUUIDSize);
            const auto statement = statementOfSettings({reinterpret_cast<const char*>(text.data()), text.size()});
            if (statement != EncoderGOPStatement::unstated) return statement;
        }
    } catch (const platform::ByteCursorError&) {
        // A type or size cut short by the end of the unit.
    }
    return EncoderGOPStatement::unstated;
}

}  // namespace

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
            // A first byte of 0x26 gives type 19 (IDR), and 0x2A gives type 21 (CRA).
            const int type = (unit[0] >> 1) & 0x3F;
            if (type > 31) return true;  // parameter sets, SEI, delimiters: not a picture yet
            if (type >= 16 && type <= 20) {
                kind = KeyframeKind::idr;  // BLA_W_LP, BLA_W_RADL, BLA_N_LP, IDR_W_RADL, IDR_N_LP
            } else if (type == 21) {
                kind = KeyframeKind::cleanRandomAccess;
            }
            // Any other slice type, such as 1, also ends the walk and leaves the kind unknown.
            return false;
        }
        const int type = unit[0] & 0x1F;
        if (type == 5) {
            kind = KeyframeKind::idr;
            return false;
        }
        // Only the unit type decides: 0x41 gives type 1 and so recoveryPoint, whatever the slice
        // holds. The answer is therefore meaningful only for a packet the caller already knows to
        // be a keyframe.
        if (type >= 1 && type <= 4) {
            kind = KeyframeKind::recoveryPoint;
            return false;
        }
        return true;
    });
    return kind;
}

EncoderGOPStatement encoderGOPStatement(std::span<const std::uint8_t> payload, VideoNALFraming framing, bool isHEVC) {
    EncoderGOPStatement statement = EncoderGOPStatement::unstated;
    walkNALUnits(payload, framing, [&](std::span<const std::uint8_t> unit) {
        const std::size_t headerSize = isHEVC ? 2 : 1;
        // Units with no body or with the forbidden bit set are skipped rather than ending the
        // walk, so a later SEI can still answer.
        if (unit.size() <= headerSize || (unit[0] & 0x80)) return true;
        const int type = isHEVC ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
        // HEVC suffix SEI (type 40) is left out: it follows the slices, where this walk has
        // already stopped.
        const bool sei = isHEVC ? type == 39 : type == 6;
        // The settings come before the picture's first slice.
        if (isHEVC ? type <= 31 : (type >= 1 && type <= 5)) return false;
        if (!sei) return true;
        if (const auto rbsp = unescapeSEI(unit.subspan(headerSize))) statement = statementOfSEI(*rbsp);
        return statement == EncoderGOPStatement::unstated;
    });
    return statement;
}

}  // namespace halvex
