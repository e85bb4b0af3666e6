// PortalError's descriptions and equality, which failures spend a request key, and the rule that
// allows a second send after a transport failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/portal/PortalRetryRule.h"

namespace portal_error_tests {

using namespace varnu;
using platform::JSON;

TEST(PortalError, ServerShowsItsMessageEvenWhenEmpty) {
    EXPECT_EQ(PortalError::server("余额不足", 400, "insufficient").localizedDescription(), "余额不足");
    EXPECT_EQ(PortalError::server("", 500, "").localizedDescription(), "");
    // what() carries the same message, so code that catches only std::exception still gets the
    // text.
    EXPECT_STREQ(PortalError::server("x", 1, "").what(), "x");
}

TEST(PortalError, InvalidResponseShowsFixedText) {
    EXPECT_EQ(PortalError::invalidResponse().localizedDescription(), "服务器返回了无法识别的数据");
    // There is no HTTP status in this case, so the code reads as zero.
    EXPECT_EQ(PortalError::invalidResponse().statusCode(), 0);
}

TEST(PortalError, EqualityComparesCaseAndEveryServerField) {
    EXPECT_EQ(PortalError::invalidResponse(), PortalError::invalidResponse());
    EXPECT_EQ(PortalError::server("m", 403, "c"), PortalError::server("m", 403, "c"));
    // This line and the two below change one field each: code, status, message.
    EXPECT_NE(PortalError::server("m", 403, "c"), PortalError::server("m", 403, "d"));
    EXPECT_NE(PortalError::server("m", 403, "c"), PortalError::server("m", 401, "c"));
    EXPECT_NE(PortalError::server("m", 403, "c"), PortalError::server("n", 403, "c"));
    // All fields are empty or zero and the status codes agree, so only the case itself tells the
    // two apart.
    EXPECT_NE(PortalError::server("", 0, ""), PortalError::invalidResponse());
}

// A refusal spends a request's key; no answer, a 5xx or another failure keeps it for the next press.
TEST(PortalError, OnlyARefusalCountsAsAnswered) {
    EXPECT_TRUE(portalAnswered(std::make_exception_ptr(PortalError::server("余额不足", 400, "insufficient"))));
    // A status of zero still counts as a refusal when the portal sent the error.
    EXPECT_TRUE(portalAnswered(std::make_exception_ptr(PortalError::server("未登录", 0, ""))));
    // 499 and 500 mark the edge: below 500 the portal has refused, from 500 on the key is kept.
    EXPECT_TRUE(portalAnswered(std::make_exception_ptr(PortalError::server("", 499, ""))));
    EXPECT_FALSE(portalAnswered(std::make_exception_ptr(PortalError::server("", 500, ""))));
    EXPECT_FALSE(portalAnswered(std::make_exception_ptr(PortalError::server("", 503, ""))));
    EXPECT_FALSE(portalAnswered(std::make_exception_ptr(PortalError::invalidResponse())));
    EXPECT_FALSE(portalAnswered(std::make_exception_ptr(std::runtime_error("lost"))));
}

// A GET without a body may be sent twice, in whatever letter case it is written. The other methods
// in the table need a body object with "requestKey" at its top level. Only the key's presence
// counts, so an empty or null value passes, while a nested key or an array element does not.
TEST(PortalRetryRule, MethodAndBodyDecide) {
    struct Case {
        const char* method;
        const char* body;  // nullptr: no body
        bool expected;
    };
    const Case cases[] = {
        {"GET", nullptr, true},
        {"get", nullptr, true},
        {"Get", nullptr, true},
        {"HEAD", nullptr, false},
        {"POST", nullptr, false},
        {"POST", "{}", false},
        {"POST", R"({"amount":1})", false},
        {"POST", R"({"requestKey":""})", true},
        {"POST", R"({"requestKey":null})", true},
        {"DELETE", R"({"requestKey":"ios_1"})", true},
        {"PUT", R"({"nested":{"requestKey":"ios_1"}})", false},
        {"POST", R"(["requestKey"])", false},
    };
    for (const auto& c : cases) {
        std::optional<JSON> body;
        // The parsed body lives in the optional outside this line, so the pointer passed below
        // stays valid for the call; without a body the rule gets nullptr, not an empty object.
        if (c.body) body = JSON::parse(c.body);
        EXPECT_EQ(isRetryablePortalRequest(c.method, body ? &*body : nullptr), c.expected)
            << c.method << " " << (c.body ? c.body : "(none)");
    }
}

}  // namespace portal_error_tests
