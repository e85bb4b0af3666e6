/*
 * Exercises small descriptive types and helpers one at a time: how metadata text is cleaned, how
 * font attachments are recognised, how channel counts map to platform layout tags, and how pixel
 * format codes are printed. The tests share no state.
 */
#include "HalvexEngine/model/AudioChannelLayout.h"
#include "HalvexEngine/model/FontAttachment.h"
#include "HalvexEngine/model/MediaMetadata.h"
#include "HalvexEngine/model/SoftwareDecodeProbeResult.h"
#include "HalvexEngine/model/TrackInfo.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(MediaMetadataTest, TrimsAndFallsBackToAlbumArtist) {
    // Text that trims to nothing becomes absent rather than an empty string, as "  " and "\n" do
    // here. With no artist given, the fourth argument is trimmed and takes its place: " Band "
    // becomes "Band".
    auto m = MediaMetadata::from(std::string("  "), std::nullopt, std::string("\n"), std::string(" Band "), std::nullopt);
    EXPECT_FALSE(m.title);
    EXPECT_EQ(m.artist, "Band");
    EXPECT_FALSE(m.album);
    EXPECT_TRUE(m.hasDisplayMetadata());
    // The no-break space U+00A0 is trimmed like ordinary white space. A given artist, "A", wins
    // over the fallback "B".
    auto both = MediaMetadata::from(std::string("T\u00a0"), std::string("A"), std::nullopt, std::string("B"), std::nullopt);
    EXPECT_EQ(both.artist, "A");
    EXPECT_EQ(both.title, "T");
    // Artwork bytes alone do not count as display metadata; some text is needed.
    MediaMetadata artworkOnly{std::nullopt, std::nullopt, std::nullopt, std::vector<std::uint8_t>{1, 2}};
    EXPECT_FALSE(artworkOnly.hasDisplayMetadata());
}

TEST(FontAttachmentTest, RecognisesFontsByMimeOrExtension) {
    struct Case { const char* file; const char* mime; bool font; };
    // A font MIME type is matched without regard to case and suffices even for a .bin name. With a
    // generic or empty type the extension decides, but a specific type such as image/png overrules
    // .ttf.
    const Case cases[] = {
        {"a.bin", "APPLICATION/X-FONT-OTF", true},
        {"COLLECTION.TTC", "application/octet-stream", true},
        {"plain.otf", "", true},
        {"picture.ttf", "image/png", false},
        {"noext", "application/octet-stream", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FontAttachment::isFont(c.file, c.mime), c.font) << c.file;
}

TEST(TrackInfoTest, EveryFieldTakesPartInEquality) {
    TrackInfo a;
    a.id = 2;
    a.name = "English";
    TrackInfo b = a;
    b.isNativelyRenderedSubtitle = true;
    EXPECT_NE(a, b);
}

TEST(AudioChannelLayoutTest, TagsFollowTheChannelCount) {
    // DVD_4 is a three-channel layout; its digit is not a channel count.
    EXPECT_EQ(audioChannelLayoutTag(3), platform::kAudioChannelLayoutTag_DVD_4);
    EXPECT_EQ(audioChannelLayoutTag(6), platform::kAudioChannelLayoutTag_MPEG_5_1_A);
    EXPECT_EQ(audioChannelLayoutTag(4), platform::kAudioChannelLayoutTag_MPEG_4_0_A);
    EXPECT_EQ(audioChannelLayoutTag(5), platform::kAudioChannelLayoutTag_MPEG_5_0_A);
    // The MPEG layouts are their own kinds, not the quadraphonic or pentagonal ones.
    EXPECT_EQ(audioChannelLayoutTag(4) >> 16, 115u);
    // A tag holds the layout kind in its upper 16 bits and the channel count in the lower 16, so
    // the shift leaves the kind alone.
    EXPECT_EQ(audioChannelLayoutTag(5) >> 16, 117u);
    // Past eight channels the count is ORed into the discrete tag. Zero channels give that tag
    // with a count of 0.
    EXPECT_EQ(audioChannelLayoutTag(9), platform::kAudioChannelLayoutTag_DiscreteInOrder | 9);
    EXPECT_EQ(audioChannelLayoutTag(0), platform::kAudioChannelLayoutTag_DiscreteInOrder);
    for (long n = 1; n <= 8; ++n) EXPECT_EQ(platform::AudioChannelLayoutTag_GetNumberOfChannels(audioChannelLayoutTag(n)), n);
}

TEST(SoftwareDecodeProbeResultTest, PixelFormatTextShowsDotsForUnprintableBytes) {
    // The code is read from its highest byte down: 0x34, 0x32, 0x30, 0x76 give "420v". The hex
    // part is not zero-padded, so 0x01763130 prints as 0x1763130.
    EXPECT_EQ(SoftwareDecodeProbeResult::pixelFormatText(0x34323076), "420v (0x34323076)");
    EXPECT_EQ(SoftwareDecodeProbeResult::pixelFormatText(0x01763130), ".v10 (0x1763130)");
}

}  // namespace
}  // namespace halvex
