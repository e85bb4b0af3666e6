/*
 * Parses claim replies and checks that amount and claimed are read from the nested result object.
 */
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnu {
namespace {

using platform::JSON;

// A negative amount becomes 0 and 12.7 is cut to 12. Text counts for neither field, and an amount
// beside a non-object result is ignored.
TEST(EmbySilverDropClaimTests, ReadsTheResultObject) {
    struct Case {
        const char* reply;
        EmbySilverDropClaimResult result;
    } cases[] = {
        {R"({"result":{"amount":120,"claimed":true}})", {120, true}},
        {R"({"result":{"amount":-5,"claimed":1}})", {0, true}},
        {R"({"result":{"amount":"120","claimed":"true"}})", {0, false}},
        {R"({"result":{"amount":12.7,"claimed":0}})", {12, false}},
        {R"({"result":"ok","amount":5})", {0, false}},
        {"{}", {0, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(EmbySilverDropClaimResult::fromJSON(JSON::parse(c.reply)), c.result) << c.reply;
}

}  // namespace
}  // namespace varnu
