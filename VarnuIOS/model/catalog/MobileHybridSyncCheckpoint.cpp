/*
 * Keeps the back-off after failed syncs and stores it as JSON. Dates travel as plain seconds, and
 * the same reference date must be used in both directions.
 */
#include "VarnuIOS/model/catalog/MobileHybridSyncCheckpoint.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "VarnuIOS/model/catalog/CatalogJSON.h"

namespace varnu {

using platform::Date;
using platform::JSON;

void MobileHybridSyncCheckpoint::recordFailure(Date now) {
    static constexpr std::array<double, 4> delays = {60, 300, 900, 1800};
    const std::int64_t before = failures;
    // The delay is picked from the count before this failure: count 0 waits 60 s and becomes 1,
    // count 3 waits 1,800 s and becomes 4, and later failures stay there. Clamping keeps the index
    // inside the table even for a negative or huge stored count.
    const std::size_t index = static_cast<std::size_t>(std::clamp<std::int64_t>(before, 0, 3));
    failures = before >= 4 ? 4 : before + 1;  // min(f + 1, 4) without overflow at the top
    retryAt = now.addingTimeInterval(delays[index]);
}

JSON MobileHybridSyncCheckpoint::toJSON() const {
    JSON object = {{"updating", updating}, {"failures", failures}};
    if (checkedAt) object["checkedAt"] = checkedAt->timeIntervalSinceReferenceDate();
    if (retryAt) object["retryAt"] = retryAt->timeIntervalSinceReferenceDate();
    return object;
}

std::optional<MobileHybridSyncCheckpoint> MobileHybridSyncCheckpoint::fromJSON(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    auto updating = object.find("updating");
    if (updating == object.end() || !updating->is_boolean()) return std::nullopt;
    auto failures = jsonInteger(object, "failures");
    if (!failures) return std::nullopt;
    MobileHybridSyncCheckpoint checkpoint;
    checkpoint.updating = updating->get<bool>();
    checkpoint.failures = *failures;
    // Returns false only for a present value that is neither null nor a number; a missing date
    // leaves the field empty and decoding goes on.
    auto date = [&](const char* key, std::optional<Date>& field) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) return true;
        if (!found->is_number()) return false;
        field = Date(found->get<double>());
        return true;
    };
    if (!date("checkedAt", checkpoint.checkedAt) || !date("retryAt", checkpoint.retryAt)) return std::nullopt;
    return checkpoint;
}

}  // namespace varnu
