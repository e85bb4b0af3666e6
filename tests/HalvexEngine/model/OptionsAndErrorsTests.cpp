/*
 * Checks the conversion of load option enums to and from their raw strings, the adjustment of
 * display capabilities, and the identity, JSON form and construction of playback errors. The enums
 * accept a closed set of exact spellings, whereas an error kind wraps whatever string it is given.
 */
#include "HalvexEngine/model/DisplayCapabilities.h"
#include "HalvexEngine/model/LoadOptionEnums.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace halvex {
namespace {

TEST(LoadOptionEnumsTest, RawValuesAreCaseSensitive) {
    EXPECT_EQ(decodePathFromRawValue("software"), DecodePath::software);
    EXPECT_FALSE(decodePathFromRawValue("Software"));
    // The raw value differs from the enumerator's name here, because auto is a reserved word in
    // C++. Text conversion must go through these functions, not the identifier.
    EXPECT_EQ(rawValue(DeinterlaceMode::autoMode), "auto");
    EXPECT_EQ(deinterlaceModeFromRawValue("auto"), DeinterlaceMode::autoMode);
    EXPECT_EQ(deinterlaceFieldRateFromRawValue("frame"), DeinterlaceFieldRate::frame);
    EXPECT_EQ(dolbyVisionHandlingFromRawValue("baseLayerOnly"), DolbyVisionHandling::baseLayerOnly);
    // The size is asserted first because the next lines index elements 0 and 1.
    ASSERT_EQ(allAudioBridgeModes().size(), 2u);
    EXPECT_EQ(allAudioBridgeModes()[0], AudioBridgeMode::surroundCompat);
    EXPECT_EQ(rawValue(allAudioBridgeModes()[1]), "lossless");
}

TEST(DisplayCapabilitiesTest, HostAssertionRaisesHdrAndDolbyVisionOnly) {
    // The four flags are positional. Asserting true raises the first two and leaves the others as
    // they were; asserting false returns the capabilities unchanged instead of clearing anything.
    DisplayCapabilities hlgOnly{false, false, false, true};
    EXPECT_EQ(hlgOnly.applyingHostAssertion(true), (DisplayCapabilities{true, true, false, true}));
    EXPECT_EQ(hlgOnly.applyingHostAssertion(false), hlgOnly);
    DisplayCapabilities all{true, true, true, true};
    // Dropping Dolby Vision clears the second flag alone, so HDR support survives it.
    EXPECT_EQ(all.droppingDolbyVision(), (DisplayCapabilities{true, false, true, true}));
}

TEST(PlaybackErrorTest, KindIsAnOpenStringVocabulary) {
    PlaybackErrorKind custom("somethingNew");
    EXPECT_EQ(custom.rawValue, "somethingNew");
    EXPECT_EQ(PlaybackErrorKind::sourceRateLimited().rawValue, "sourceRateLimited");
    EXPECT_EQ(PlaybackErrorKind("sourceRefused"), PlaybackErrorKind::sourceRefused());
    // Two kinds built separately from the same text collapse into one entry, which requires the
    // hash and the equality to agree on the string.
    std::unordered_set<PlaybackErrorKind> kinds{custom, PlaybackErrorKind("somethingNew")};
    EXPECT_EQ(kinds.size(), 1u);
}

TEST(PlaybackErrorTest, KindSurvivesEncodingAsItsRawStringAlone) {
    const PlaybackErrorKind kind("vendor.custom/Kind \u00e9");
    // The slash, the space and the non-ASCII letter must come through the round trip intact. The
    // kind is encoded as a bare JSON string, not as an object with a rawValue member.
    platform::JSON encoded = kind;
    EXPECT_TRUE(encoded.is_string());
    EXPECT_EQ(encoded.dump(), "\"vendor.custom/Kind \u00e9\"");
    EXPECT_EQ(platform::JSON::parse(encoded.dump()).get<PlaybackErrorKind>(), kind);
    EXPECT_EQ(platform::JSON(PlaybackErrorKind::sourceRateLimited()), platform::JSON("sourceRateLimited"));
}

// Stands in for a platform error with a known domain and a negative code, so the test can follow
// both into PlaybackErrorInfo.
struct FakeError : PlatformErrorInfo {
    std::string errorDomain() const override { return "NSURLErrorDomain"; }
    std::int64_t errorCode() const override { return -1001; }
    std::string localizedDescription() const override { return "请求超时。"; }
};

TEST(PlaybackErrorTest, InfoTakesDomainAndCodeFromThePlatformError) {
    FakeError error;
    auto info = PlaybackErrorInfo::make(PlaybackErrorKind::sourceOpenFailed(), &error, "Failed to load: x");
    EXPECT_EQ(info.underlyingDomain, "NSURLErrorDomain");
    EXPECT_EQ(info.underlyingCode, -1001);
    // A null error is accepted and leaves domain and code absent, rather than as an empty string
    // and 0.
    auto bare = PlaybackErrorInfo::make(PlaybackErrorKind::sourceOpenFailed(), nullptr, "Failed to load: x");
    EXPECT_FALSE(bare.underlyingDomain);
    EXPECT_FALSE(bare.underlyingCode);
    // This overload takes the code directly. The two infos differ in 404 against 403 alone, so the
    // code must take part in equality.
    auto a = PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(), "m", std::nullopt, 404);
    auto b = PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(), "m", std::nullopt, 403);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halvex
