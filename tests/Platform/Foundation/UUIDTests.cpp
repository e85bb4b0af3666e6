// UUID: random version 4, the platform's upper-case text, case-insensitive parsing, equality and
// hashing.
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/UUID.h"

using platform::UUID;

TEST(UUID, NewValuesAreUpperCaseVersion4Text) {
    const platform::Regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 200; ++i) {
        const UUID uuid;
        EXPECT_TRUE(shape.hasMatch(uuid.uuidString())) << uuid.uuidString();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UUID, ParsesEitherCaseToTheSameValue) {
    const auto upper = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(std::hash<UUID>{}(*upper), std::hash<UUID>{}(*lower));
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
}

TEST(UUID, RoundTripsThroughItsText) {
    const UUID uuid;
    EXPECT_EQ(UUID::fromString(uuid.uuidString()), uuid);
}

TEST(UUID, RefusesMalformedText) {
    for (const char* text : {
             "", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
             " E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
             "E621E1F8-C36C-495A-93FC0-C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
             "E621E1F8_C36C_495A_93FC_0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::fromString(text).has_value()) << text;
    }
}
