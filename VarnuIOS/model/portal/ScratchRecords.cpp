// Strict decoding of the scratch records: integers must be JSON integers within range, flags JSON
// booleans, texts strings; an optional key may be absent or null.
#include "VarnuIOS/model/portal/ScratchRecords.h"

#include <limits>

#include "Platform/Foundation/JSONDecoding.h"

namespace varnu {

using platform::JSON;

namespace {

using platform::decodeJSONInteger;
using platform::memberCodingPath;
using platform::optionalJSONMember;
using platform::requiredJSONMember;

int scratchSmallInteger(const JSON& object, const char* key, const std::string& path) {
    // The int limits are checked on the wide value before the cast, so the narrowing cannot change
    // the number; a value outside them is a decoding error.
    return static_cast<int>(decodeJSONInteger(requiredJSONMember(object, key, path), memberCodingPath(path, key),
                                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

ScratchCell scratchCell(const JSON& value, const std::string& path) {
    platform::decodeJSONObject(value, path);
    ScratchCell cell;
    cell.position = scratchSmallInteger(value, "position", path);
    cell.opened = platform::requiredJSONBool(value, "opened", path);
    // An absent or null key leaves the field empty, which stays distinct from a prize of 0; a
    // value of the wrong type still throws.
    if (auto* prize = optionalJSONMember(value, "prize"))
        cell.prize = decodeJSONInteger(*prize, memberCodingPath(path, "prize"));
    if (auto* net = optionalJSONMember(value, "net")) cell.net = decodeJSONInteger(*net, memberCodingPath(path, "net"));
    return cell;
}

ScratchCard scratchCard(const JSON& value, const std::string& path) {
    platform::decodeJSONObject(value, path);
    ScratchCard card;
    card.id = decodeJSONInteger(requiredJSONMember(value, "id", path), memberCodingPath(path, "id"));
    card.status = platform::requiredJSONText(value, "status", path);
    card.expiresAt = platform::decodeJSONNumber(requiredJSONMember(value, "expiresAt", path),
                                                memberCodingPath(path, "expiresAt"));
    // Each element goes through scratchCell, so one bad cell fails the whole card. The number of
    // cells and their positions are not checked here.
    card.cells = platform::decodeJSONElements<ScratchCell>(requiredJSONMember(value, "cells", path),
                                                           memberCodingPath(path, "cells"), scratchCell);
    return card;
}

}  // namespace

int ScratchCard::unopenedCount() const {
    int n = 0;
    for (const auto& cell : cells) n += cell.opened ? 0 : 1;
    return n;
}

// Derived from the unopened count, so the two always add up to the number of cells: nine cells
// with four unopened give 5.
int ScratchCard::openedCount() const { return static_cast<int>(cells.size()) - unopenedCount(); }

std::int64_t ScratchCard::openedNet() const {
    std::int64_t sum = 0;
    for (const auto& cell : cells) {
        // A net value on a cell that is not opened yet is left out of the sum.
        if (!cell.opened || !cell.net) continue;
        std::int64_t next = 0;
        // On overflow the builtin stores a wrapped value, which is replaced by a limit. A sum can
        // overflow only when both terms have the same sign, so the sign of this net tells which
        // limit. The hold applies per step: at the maximum, adding 1 stays there, and a following
        // -5 gives the maximum less 5.
        if (__builtin_add_overflow(sum, *cell.net, &next))
            next = *cell.net > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        sum = next;
    }
    return sum;
}

ScratchSnapshot decodeScratchSnapshot(const JSON& object) {
    const std::string path = "scratch";
    ScratchSnapshot snapshot;
    snapshot.cost = decodeJSONInteger(requiredJSONMember(object, "cost", path), memberCodingPath(path, "cost"));
    snapshot.idleSeconds = scratchSmallInteger(object, "idleSeconds", path);
    // No card is a valid state and leaves the field empty, but a card that is present must decode
    // fully, or the error leaves this function and no snapshot is returned.
    if (auto* card = optionalJSONMember(object, "card"))
        snapshot.card = scratchCard(*card, memberCodingPath(path, "card"));
    return snapshot;
}

}  // namespace varnu
