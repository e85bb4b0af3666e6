/*
 * Builds the result in one pass from the nested object; a missing key travels as a null pointer
 * into the readers, and an amount of -5 is clamped to 0.
 */
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

EmbySilverDropClaimResult EmbySilverDropClaimResult::fromJSON(const platform::JSON& reply) {
    const platform::JSON& result = jsonObject(jsonValue(reply, "result"));
    return {std::max<std::int64_t>(0, jsonNumberInt64(jsonValue(result, "amount")).value_or(0)),
            jsonNumberFlag(jsonValue(result, "claimed"))};
}

}  // namespace varnu
