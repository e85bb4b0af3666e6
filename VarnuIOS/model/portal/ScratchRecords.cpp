// Strict decoding of the scratch records: integers must be JSON integers within range, flags JSON
// booleans, texts strings; an optional key may be absent or null.
#include "VarnuIOS/model/portal/ScratchRecords.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "Platform/Foundation/DecodingError.h"

namespace varnu {

using platform::DecodingError;
using platform::JSON;

namespace {

const JSON& scratchRequired(const JSON& object, const char* key, const std::string& path) {
    if (!object.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    auto found = object.find(key);
    if (found == object.end()) throw DecodingError(DecodingError::Kind::keyNotFound, path + "." + key);
    if (found->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, path + "." + key);
    return *found;
}

const JSON* scratchOptional(const JSON& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

template <class Int>
Int scratchInteger(const JSON& value, const std::string& path) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
    }
    throw DecodingError(DecodingError::Kind::typeMismatch, path);
}

ScratchCell scratchCell(const JSON& value, const std::string& path) {
    if (!value.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    ScratchCell cell;
    cell.position = scratchInteger<int>(scratchRequired(value, "position", path), path + ".position");
    const JSON& opened = scratchRequired(value, "opened", path);
    if (!opened.is_boolean()) throw DecodingError(DecodingError::Kind::typeMismatch, path + ".opened");
    cell.opened = opened.get<bool>();
    if (auto* prize = scratchOptional(value, "prize"))
        cell.prize = scratchInteger<std::int64_t>(*prize, path + ".prize");
    if (auto* net = scratchOptional(value, "net")) cell.net = scratchInteger<std::int64_t>(*net, path + ".net");
    return cell;
}

ScratchCard scratchCard(const JSON& value, const std::string& path) {
    if (!value.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    ScratchCard card;
    card.id = scratchInteger<std::int64_t>(scratchRequired(value, "id", path), path + ".id");
    const JSON& status = scratchRequired(value, "status", path);
    if (!status.is_string()) throw DecodingError(DecodingError::Kind::typeMismatch, path + ".status");
    card.status = status.get<std::string>();
    const JSON& expires = scratchRequired(value, "expiresAt", path);
    if (!expires.is_number()) throw DecodingError(DecodingError::Kind::typeMismatch, path + ".expiresAt");
    card.expiresAt = expires.get<double>();
    const JSON& cells = scratchRequired(value, "cells", path);
    if (!cells.is_array()) throw DecodingError(DecodingError::Kind::typeMismatch, path + ".cells");
    for (std::size_t i = 0; i < cells.size(); ++i)
        card.cells.push_back(scratchCell(cells[i], path + ".cells[" + std::to_string(i) + "]"));
    return card;
}

}  // namespace

int ScratchCard::unopenedCount() const {
    int n = 0;
    for (const auto& cell : cells) n += cell.opened ? 0 : 1;
    return n;
}

int ScratchCard::openedCount() const { return static_cast<int>(cells.size()) - unopenedCount(); }

std::int64_t ScratchCard::openedNet() const {
    std::int64_t sum = 0;
    for (const auto& cell : cells) {
        if (!cell.opened || !cell.net) continue;
        std::int64_t next = 0;
        if (__builtin_add_overflow(sum, *cell.net, &next))
            next = *cell.net > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        sum = next;
    }
    return sum;
}

ScratchSnapshot decodeScratchSnapshot(const JSON& object) {
    const std::string path = "scratch";
    ScratchSnapshot snapshot;
    snapshot.cost = scratchInteger<std::int64_t>(scratchRequired(object, "cost", path), path + ".cost");
    snapshot.idleSeconds = scratchInteger<int>(scratchRequired(object, "idleSeconds", path), path + ".idleSeconds");
    if (auto* card = scratchOptional(object, "card")) snapshot.card = scratchCard(*card, path + ".card");
    return snapshot;
}

}  // namespace varnu
