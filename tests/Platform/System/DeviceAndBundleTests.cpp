/*
 * Checks the device description and the bundle's info dictionary, both of which start with
 * defaults, accept test values and return to the defaults on reset(). The vendor identifier is
 * different: Device keeps it in the UserDefaults it was given, so it lasts as long as that store
 * does.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Bundle.h"
#include "Platform/System/Device.h"
#include "tests/support/core/TestEnvironment.h"

namespace device_and_bundle_tests {

using namespace platform;

namespace {

TEST(DeviceTest, DescribesAPhoneByDefaultAndTakesTestValues) {
    UserDefaults defaults("");
    Device device(&defaults);
    EXPECT_EQ(device.model(), "iPhone");
    EXPECT_EQ(device.systemName(), "iOS");
    // Only asks for some version, so the default can change without breaking the test.
    EXPECT_FALSE(device.systemVersion().empty());
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::phone);
    device.setSystemVersion("17.0.1");
    device.setUserInterfaceIdiom(UserInterfaceIdiom::pad);
    EXPECT_EQ(device.systemVersion(), "17.0.1");
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::pad);
    device.reset();
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::phone);
}

TEST(DeviceTest, IdentifierForVendorPersistsAcrossLaunches) {
    varnu::testing::ScratchDirectory dir("device");
    auto file = dir / "defaults.json";
    UUID first;
    {
        // The inner scope destroys this store and device before the file is opened again, so the
        // identifier can only come back from disk.
        UserDefaults defaults(file);
        Device device(&defaults);
        first = device.identifierForVendor();
        EXPECT_EQ(device.identifierForVendor(), first);
    }
    UserDefaults reopened(file);
    Device again(&reopened);
    EXPECT_EQ(again.identifierForVendor(), first);
    EXPECT_EQ(reopened.stringForKey(Device::identifierForVendorKey), first.uuidString());
}

TEST(DeviceTest, UnreadableStoredIdentifierIsReplaced) {
    UserDefaults defaults("");
    // This text can't be parsed as a UUID. The device must produce a new identifier and write it
    // over the bad one, or each launch would meet the same unreadable value.
    defaults.setString(Device::identifierForVendorKey, "not-a-uuid");
    Device device(&defaults);
    auto id = device.identifierForVendor();
    EXPECT_EQ(defaults.stringForKey(Device::identifierForVendorKey), id.uuidString());
}

TEST(BundleTest, IdentityAndVersionsWithDefaults) {
    Bundle bundle;
    EXPECT_EQ(bundle.bundleIdentifier(), "com.varnu.ios");
    EXPECT_TRUE(bundle.stringForInfoDictionaryKey(Bundle::shortVersionKey).has_value());
    EXPECT_TRUE(bundle.stringForInfoDictionaryKey(Bundle::versionKey).has_value());
}

TEST(BundleTest, NonTextOrMissingEntriesReadAsNone) {
    Bundle bundle;
    // A number stays in the dictionary as it is, but the string lookup yields nothing instead of
    // converting it to "3".
    bundle.setInfoDictionaryValue(Bundle::shortVersionKey, 3);
    bundle.removeInfoDictionaryValue(Bundle::versionKey);
    EXPECT_FALSE(bundle.stringForInfoDictionaryKey(Bundle::shortVersionKey).has_value());
    EXPECT_FALSE(bundle.stringForInfoDictionaryKey(Bundle::versionKey).has_value());
    EXPECT_EQ(bundle.infoDictionary().at("CFBundleShortVersionString"), 3);
    bundle.setInfoDictionaryValue(Bundle::shortVersionKey, "2.4");
    // Spelling the key out also pins the text behind shortVersionKey.
    EXPECT_EQ(bundle.stringForInfoDictionaryKey("CFBundleShortVersionString"), "2.4");
    bundle.reset();
    // The version entry was removed above, so finding it again shows that reset() restores removed
    // entries too.
    EXPECT_TRUE(bundle.stringForInfoDictionaryKey(Bundle::versionKey).has_value());
}

}  // namespace

}  // namespace device_and_bundle_tests
