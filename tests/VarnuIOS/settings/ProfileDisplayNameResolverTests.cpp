/*
 * Checks how a profile's display name is chosen from account JSON, a portal address and a defaults
 * store. A valid site UID leads to the site names, with a remembered name and then "Varnu <uid>"
 * as fallbacks; without one, Telegram fields are used and the store stays untouched. The
 * remembered name sits under a key made from the portal address and UID, so the store is both
 * input and output of a resolve call, and the tests examine both the returned text and what is
 * left behind.
 */
#include "VarnuIOS/settings/ProfileDisplayNameResolver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "Platform/Foundation/UserDefaults.h"

namespace varnu::profile_display_name_resolver_tests {
namespace {

using platform::JSON;

constexpr const char* kPortal = "https://portal.example";

// GoogleTest builds a new fixture for each test, so every test begins with an empty store.
struct DefaultsTest : ::testing::Test {
    platform::UserDefaults defaults{std::filesystem::path()};  // memory only
};

TEST_F(DefaultsTest, KeyIsBuiltFromTheAddressDigestAndUID) {
    // SHA-256 of "https://portal.example".
    const std::string key = rememberedForumNameKey(kPortal, 42);
    EXPECT_EQ(key.rfind("varnu.identity.forum-name.", 0), 0u);
    // The 64 is the length of a SHA-256 digest in hex, and the 3 is the length of ".42".
    EXPECT_EQ(key.size(), std::string("varnu.identity.forum-name.").size() + 64 + 3);
    EXPECT_EQ(key.substr(key.size() - 3), ".42");
    // The address is hashed as written, so a trailing slash gives another key.
    EXPECT_NE(rememberedForumNameKey("https://portal.example/", 42), key);
    EXPECT_EQ(rememberedForumNameKey("abc", 7),
              "varnu.identity.forum-name.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.7");
}

// Fractions are cut, so 42.9 gives 42. A text may carry a plus sign but no surrounding spaces, and
// zero, negatives, booleans and arrays count as no UID.
TEST_F(DefaultsTest, ReadsTheSiteUIDFromNumbersAndStrictTexts) {
    struct Case {
        const char* account;
        std::optional<std::int64_t> uid;
    } cases[] = {
        {R"({"varnuUid":42})", 42},
        {R"({"varnuUid":42.9})", 42},
        {R"({"varnuUid":"42"})", 42},
        {R"({"varnuUid":"+42"})", 42},
        {R"({"varnuUid":" 42"})", std::nullopt},
        {R"({"varnuUid":"42 "})", std::nullopt},
        {R"({"varnuUid":0})", std::nullopt},
        {R"({"varnuUid":-3})", std::nullopt},
        {R"({"varnuUid":null})", std::nullopt},
        {R"({"varnuUid":[42]})", std::nullopt},
        {R"({"varnuUid":true})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(profileSiteUID(JSON::parse(c.account)), c.uid) << c.account;
}

// Each row runs on a fresh store, optionally holding a remembered name for uid 42 first.
TEST_F(DefaultsTest, ChoosesTheNameByPrecedence) {
    // A non-blank text nickname wins after trimming, and is stored even when it reads "Varnu 42".
    // Next comes displayName if its source is "forum" (in any case) or "varnu", unless it equals
    // the placeholder "Varnu 42". Then the remembered name is used, and last the placeholder,
    // which is not stored on this path. For example, source "telegram" with "bob" yields "alice"
    // if she was remembered, else "Varnu 42".
    struct Case {
        const char* account;
        const char* remembered;  // stored for uid 42 before the call, or null
        const char* result;
        const char* storedAfter;  // what uid 42's key holds after the call, or null
    } cases[] = {
        {R"({"varnuUid":42,"varnuNickname":"  alice \n"})", nullptr, "alice", "alice"},
        {R"({"varnuUid":42,"displayNameSource":"forum","displayName":"Varnu 42"})", "alice", "alice", "alice"},
        {R"({"varnuUid":42,"displayNameSource":"forum","displayName":"Varnu 42"})", nullptr, "Varnu 42", nullptr},
        {R"({"varnuUid":"42","displayNameSource":"FORUM","displayName":"bob"})", nullptr, "bob", "bob"},
        {R"({"varnuUid":42,"displayNameSource":"varnu","displayName":"bob"})", "old", "bob", "bob"},
        {R"({"varnuUid":42,"displayNameSource":"telegram","displayName":"bob"})", "alice", "alice", "alice"},
        {R"({"varnuUid":42,"displayNameSource":"telegram","displayName":"bob"})", nullptr, "Varnu 42", nullptr},
        {R"({"varnuUid":42,"varnuNickname":"Varnu 42"})", "alice", "Varnu 42", "Varnu 42"},
        {R"({"varnuUid":42,"varnuNickname":"","displayNameSource":"forum","displayName":"carol"})", nullptr, "carol",
         "carol"},
        {R"({"varnuUid":42,"varnuNickname":7,"telegramUsername":"tg"})", nullptr, "Varnu 42", nullptr},
    };
    for (const auto& c : cases) {
        // The fixture's store would carry a name remembered by one row into the next, so each row
        // gets its own.
        platform::UserDefaults store{std::filesystem::path()};
        const std::string key = rememberedForumNameKey(kPortal, 42);
        if (c.remembered) store.setString(key, c.remembered);
        EXPECT_EQ(resolveProfileDisplayName(JSON::parse(c.account), kPortal, store), c.result) << c.account;
        auto stored = store.stringForKey(key);
        if (c.storedAfter) {
            EXPECT_EQ(stored, std::optional<std::string>(c.storedAfter)) << c.account;
        } else {
            EXPECT_FALSE(stored.has_value()) << c.account;
        }
    }
}

TEST_F(DefaultsTest, WithoutUIDUsesTelegramNamesAndTouchesNoStore) {
    // A nickname is ignored without a valid UID. First and last names are trimmed and joined by
    // one space, with an empty part dropped, and displayName needs no source here. Blank texts and
    // non-text values are skipped.
    struct Case {
        const char* account;
        const char* result;
    } cases[] = {
        {R"({"varnuUid":0,"telegramUsername":"tguser","varnuNickname":"alice"})", "tguser"},
        {R"({"varnuUid":" 42","telegramFirstName":"Ann","telegramLastName":""})", "Ann"},
        {R"({"telegramLastName":" Lee "})", "Lee"},
        {R"({"telegramFirstName":"Ann","telegramLastName":"Lee"})", "Ann Lee"},
        {R"({"displayName":" shown "})", "shown"},
        {R"({"telegramUsername":"   ","displayName":5})", "Telegram 用户"},
        {R"({})", "Telegram 用户"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveProfileDisplayName(JSON::parse(c.account), kPortal, defaults), c.result) << c.account;
    }
    // All rows share this store, so one write by any of them would show up here.
    EXPECT_TRUE(defaults.allKeys().empty());
}

TEST_F(DefaultsTest, KeepsSeparateNamesPerPortalAndUID) {
    resolveProfileDisplayName(JSON::parse(R"({"varnuUid":42,"varnuNickname":"alice"})"), "https://a.example", defaults);
    resolveProfileDisplayName(JSON::parse(R"({"varnuUid":42,"varnuNickname":"bert"})"), "https://a.example/", defaults);
    resolveProfileDisplayName(JSON::parse(R"({"varnuUid":43,"varnuNickname":"cora"})"), "https://a.example", defaults);
    // This account carries no name at all, so the answers below can come from the remembered names
    // alone; without them it would be "Varnu 42".
    const auto later = JSON::parse(R"({"varnuUid":42})");
    EXPECT_EQ(resolveProfileDisplayName(later, "https://a.example", defaults), "alice");
    EXPECT_EQ(resolveProfileDisplayName(later, "https://a.example/", defaults), "bert");
    EXPECT_EQ(resolveProfileDisplayName(JSON::parse(R"({"varnuUid":43})"), "https://a.example", defaults), "cora");
    // Two spellings of the address for uid 42 plus uid 43 make three keys, and the later lookups
    // add none.
    EXPECT_EQ(defaults.allKeys().size(), 3u);
}

}  // namespace
}  // namespace varnu::profile_display_name_resolver_tests
