// The keychain stores against the keychain stand-in in a scratch directory: the stored cookie
// document, tolerant loading, create-then-update of items, UTF-8 texts and the error texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/keychain/CookieStoreError.h"
#include "VarnuIOS/keychain/KeychainCookieStore.h"
#include "VarnuIOS/keychain/KeychainErrorMessage.h"
#include "VarnuIOS/keychain/SecureTextError.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "tests/support/core/TestEnvironment.h"

namespace keychain_stores_tests {

using namespace varnu;
using namespace platform;

namespace {

// Each test gets its own keychain in a fresh scratch directory, published through
// Keychain::setShared. The two stores are handed only names, never the keychain, and they are
// built with the fixture before SetUp runs, so the tests depend on the stores finding the shared
// keychain when they are called. Tests reach the same items from both sides: through the stores,
// and directly through storeRaw and raw.
class KeychainStores : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<Keychain>(scratch.path() / "keychain");
        Keychain::setShared(keychain);
    }
    // Clears the shared pointer while the scratch directory still exists, so nothing run after
    // this test reaches a keychain whose directory has gone.
    void TearDown() override { Keychain::setShared(nullptr); }

    // Plants bytes without going through a store, so a test can load documents that save would not
    // write. It adds and never updates, so a caller planting the same account again deletes the
    // old item first. A failed ASSERT here leaves only this helper, not the calling test.
    void storeRaw(const std::string& service, const std::string& account, const std::string& bytes) {
        ASSERT_EQ(keychain->add(KeychainItem{service, account, dataFromString(bytes), KeychainAccessibility::afterFirstUnlockThisDeviceOnly}),
                  errSecSuccess);
    }
    // Reads an item past the stores. The status is dropped: when nothing is copied out, the
    // optional stays empty and the caller sees nullopt.
    std::optional<KeychainItem> raw(const std::string& service, const std::string& account) {
        std::optional<KeychainItem> item;
        keychain->copyMatching(KeychainQuery{service, account, true, true}, &item);
        return item;
    }

    // Declared before keychain, so it is destroyed after the fixture's own reference to the
    // keychain.
    varnu::testing::ScratchDirectory scratch{"keychain-stores"};
    std::shared_ptr<Keychain> keychain;
    KeychainCookieStore cookies{"com.varnu.ios.portal", "portal-cookies"};
    SecureTextStore texts{"com.varnu.ios.downloaders"};
};

// Leaves the expiry and the secure flag at their defaults; the round trip relies on that for its
// session cookie.
HTTPCookie cookie(std::string name, std::string value, std::string domain, std::string path = "/") {
    HTTPCookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = std::move(path);
    return c;
}

}  // namespace

TEST_F(KeychainStores, CookieJarRoundTripsInOrderWithExpiryAndSecureFlag) {
    auto a = cookie("varnu_portal_session", "s1", "portal.example");
    // The half second shows that fractions survive the trip through the system clock and back.
    a.expiresDate = Date(800000000.5).systemClockTime();
    a.isSecure = true;
    auto b = cookie("theme", "dark", ".example", "/api");
    cookies.save({a, b});

    auto loaded = cookies.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "varnu_portal_session");
    EXPECT_TRUE(loaded[0].isSecure);
    ASSERT_TRUE(loaded[0].expiresDate);
    EXPECT_NEAR(Date::fromSystemClock(*loaded[0].expiresDate).timeIntervalSinceReferenceDate(), 800000000.5, 1e-6);
    EXPECT_EQ(loaded[1].domain, ".example");
    EXPECT_EQ(loaded[1].path, "/api");
    EXPECT_FALSE(loaded[1].isSecure);
    EXPECT_FALSE(loaded[1].expiresDate);

    // The document: reference-date seconds, no key for a session cookie.
    auto document = JSON::parse(stringFromData(*raw("com.varnu.ios.portal", "portal-cookies")->data));
    // An exact comparison works because 800000000.5 has an exact double form.
    EXPECT_DOUBLE_EQ(document[0]["expiresAt"].get<double>(), 800000000.5);
    EXPECT_FALSE(document[1].contains("expiresAt"));
}

TEST_F(KeychainStores, FirstSaveCreatesItemThisDeviceOnlyAndLaterSavesChangeOnlyData) {
    // Saving an empty jar still creates an item, holding an empty array.
    cookies.save({});
    auto item = raw("com.varnu.ios.portal", "portal-cookies");
    ASSERT_TRUE(item);
    EXPECT_EQ(stringFromData(*item->data), "[]");
    EXPECT_EQ(item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    // An item made by someone else with another accessibility keeps it on update.
    keychain->deleteItem(cookies.baseQuery());
    ASSERT_EQ(keychain->add(KeychainItem{"com.varnu.ios.portal", "portal-cookies", dataFromString("[]"), KeychainAccessibility::whenUnlocked}),
              errSecSuccess);
    // Had save deleted and re-added the item, the accessibility would be back at
    // afterFirstUnlockThisDeviceOnly; whenUnlocked surviving shows that only the data was
    // replaced.
    cookies.save({cookie("a", "1", "h")});
    item = raw("com.varnu.ios.portal", "portal-cookies");
    EXPECT_EQ(item->accessibility, KeychainAccessibility::whenUnlocked);
    EXPECT_EQ(cookies.load().size(), 1u);
}

TEST_F(KeychainStores, CookieLoadIsTolerantButOneBadRecordDiscardsTheDocument) {
    EXPECT_TRUE(cookies.load().empty());  // no item

    struct Case {
        const char* document;
        std::size_t expected;
    };
    // Two levels of failure: a missing or wrongly typed field empties the whole result, so one
    // good record beside one whose value is the number 2 gives 0, not 1. Well-typed records that
    // make no cookie drop out singly: of the last three, the empty name and the value with a
    // semicolon go, leaving 1.
    const Case cases[] = {
        {R"([{"name":"a","value":"1","domain":"h","path":"/","secure":false,"expiresAt":null,"extra":1}])", 1},
        {R"([{"path":"/","secure":true,"domain":"h","value":"","name":"a"}])", 1},
        {R"([{"name":"a","value":"1","domain":"h","path":"/"}])", 0},  // "secure" missing
        {R"([{"name":"a","value":"1","domain":"h","path":"/","secure":false},{"name":"b","value":2,"domain":"h","path":"/","secure":false}])", 0},
        {R"([{"name":"a","value":"1","domain":"h","path":"/","secure":1}])", 0},
        {R"([{"name":"a","value":"1","domain":"h","path":"/","secure":false,"expiresAt":"soon"}])", 0},
        {R"({"name":"a"})", 0},
        {"not json", 0},
        // No cookie can be made: skipped, the others stay.
        {R"([{"name":"","value":"1","domain":"h","path":"/","secure":false},{"name":"b","value":"x;y","domain":"h","path":"/","secure":false},{"name":"c","value":"3","domain":"h","path":"/","secure":false}])", 1},
    };
    for (const auto& c : cases) {
        keychain->deleteItem(cookies.baseQuery());
        storeRaw("com.varnu.ios.portal", "portal-cookies", c.document);
        EXPECT_EQ(cookies.load().size(), c.expected) << c.document;
    }
}

// load does not filter by expiry, so callers must check isExpired themselves; 1.0 is one second
// after the 2001 reference date.
TEST_F(KeychainStores, PastExpiryStillLoads) {
    storeRaw("com.varnu.ios.portal", "portal-cookies",
             R"([{"name":"old","value":"v","domain":"h","path":"/","secure":false,"expiresAt":1.0}])");
    auto loaded = cookies.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].isExpired(std::chrono::system_clock::now()));
}

TEST_F(KeychainStores, CookieSaveFailsWithKeychainStatusWhenLocked) {
    keychain->setLocked(true);
    try {
        cookies.save({cookie("a", "1", "h")});
        FAIL() << "save succeeded on a locked keychain";
    } catch (const CookieStoreError& error) {
        EXPECT_EQ(error.status(), errSecInteractionNotAllowed);
    }
    // Unlike save, load does not throw on a locked keychain, so an empty result does not prove
    // that nothing is stored.
    EXPECT_TRUE(cookies.load().empty());
}

TEST_F(KeychainStores, SecureTextWritesReadsAndDeletes) {
    EXPECT_EQ(texts.read("qb-1"), std::nullopt);
    texts.write("密码 one", "qb-1");
    EXPECT_EQ(texts.read("qb-1"), "密码 one");
    texts.write("two", "qb-1");
    EXPECT_EQ(texts.read("qb-1"), "two");
    // Checked after the second write, so it covers the replaced item as well as the created one.
    EXPECT_EQ(raw("com.varnu.ios.downloaders", "qb-1")->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    // An empty text is a stored value, distinct from the nullopt of an absent one.
    texts.write("", "empty");
    EXPECT_EQ(texts.read("empty"), "");

    texts.remove("qb-1");
    EXPECT_EQ(texts.read("qb-1"), std::nullopt);
    texts.remove("never-stored");  // nothing to report
    EXPECT_EQ(SecureTextStore{"com.varnu.ios.site"}.read("empty"), std::nullopt);  // services are apart
}

// The byte 0xFF never occurs in UTF-8. The caller gets the same nullopt as for a missing item.
TEST_F(KeychainStores, SecureTextOfInvalidUTF8ReadsAsNothing) {
    storeRaw("com.varnu.ios.downloaders", "bad", std::string("\xff\xfe", 2));
    EXPECT_EQ(texts.read("bad"), std::nullopt);
}

TEST_F(KeychainStores, RefusedWriteCarriesStatusAndDescription) {
    keychain->setLocked(true);
    try {
        texts.write("x", "k");
        FAIL() << "write succeeded on a locked keychain";
    } catch (const SecureTextError& error) {
        EXPECT_EQ(error.status(), -25308);
        // The system's wording is looked up at run time because it can differ between platforms;
        // the expected text falls back just as the message does.
        auto system = secCopyErrorMessageString(-25308);
        EXPECT_EQ(error.localizedDescription(),
                  "钥匙串操作失败（OSStatus -25308，" + (system ? *system : std::string("未知错误")) + "）");
    }
    EXPECT_EQ(keychainErrorMessage(-1234567), "钥匙串操作失败（OSStatus -1234567，未知错误）");
}

}  // namespace keychain_stores_tests
