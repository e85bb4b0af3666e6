/*
 * Decides from the method and body alone, testing the method first so that a GET passes whatever
 * its body holds.
 */
#include "VarnuIOS/portal/PortalRetryRule.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>

namespace varnu {

bool isRetryablePortalRequest(std::string_view method, const platform::JSON* body) {
    std::string upper(method);
    // std::toupper is undefined for negative char values, hence the unsigned char parameter.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "GET") return true;
    if (body == nullptr || !body->is_object() || body->empty()) return false;
    return body->contains("requestKey");
}

}  // namespace varnu
