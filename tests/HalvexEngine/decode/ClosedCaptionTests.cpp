// The caption byte path: cc_data triplets, NAL framing from configuration records, A/53 SEI
// extraction (Annex B and length-prefixed, escaped, H.264 and HEVC), presentation reordering and the
// CEA-608 state machine; with a corruption loop over the SEI parser.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "HalvexEngine/decode/A53ReorderBuffer.h"
#include "HalvexEngine/decode/A53SEIParser.h"
#include "HalvexEngine/decode/CEA608Decoder.h"
#include "tests/HalvexEngine/decode/UserDataSEI.h"
#include "tests/support/core/ByteCorruption.h"

namespace halvex {
namespace closed_caption_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Triplet = CCDataParser::CCTriplet;

// Sets bit 7 when the number of one bits is even, for 7-bit input. 0x14 has two and becomes 0x94,
// 0x20 has one and stays, and 0 becomes 0x80.
std::uint8_t odd(std::uint8_t c) {
    return std::popcount(static_cast<unsigned>(c)) % 2 ? c : static_cast<std::uint8_t>(c | 0x80);
}

// A T.35 payload carrying the given constructs (cc_valid set).
Bytes t35(const std::vector<Triplet>& triplets, std::uint8_t flags = 0x40) {
    // The triplet count shares a byte with the flags and fills its low five bits: two triplets
    // with the default flag give 0x42. More than 31 triplets would spill into the flag bits.
    Bytes payload{0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, static_cast<std::uint8_t>(flags | triplets.size()), 0xFF};
    for (const auto& t : triplets) {
        // The upper five bits are set as markers, 0x04 marks the triplet valid and the low two
        // bits hold the type, so type 1 gives 0xFD.
        payload.push_back(static_cast<std::uint8_t>(0xF8 | 0x04 | t.type));
        payload.push_back(t.data0);
        payload.push_back(t.data1);
    }
    payload.push_back(0xFF);
    return payload;
}

// An SEI NAL unit (header included, escaped) holding one registered user-data message.
Bytes seiNAL(const Bytes& payload, bool hevc, int hevcType = 39) {
    // An HEVC header has two bytes with the type shifted left by one, so 39 becomes 0x4E and 40
    // becomes 0x50. H.264 has a single byte, 0x06.
    return halvex::testing::userDataSEI(hevc ? Bytes{static_cast<std::uint8_t>(hevcType << 1), 0x01} : Bytes{0x06},
                                        payload);
}

Bytes annexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& unit : units) {
        // Each unit gets the four-byte start code, the first one included.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes lengthPrefixed(const std::vector<Bytes>& units, int size) {
    Bytes out;
    for (const auto& unit : units) {
        // Writes the length big-endian: 300 in two bytes is 01 2C. A unit too long for the field
        // would lose its upper bits, so the caller picks a size that fits.
        for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * i)));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

TEST(CCDataParser, KeepsValidWholeTripletsOnly) {
    // 0xFC is a valid triplet of type 0. 0xF9 lacks the valid bit 0x04 and is dropped, 0xFD is
    // valid with type 1, and 0xFE is valid but has one data byte where two are needed.
    const Bytes bytes{0xFC, 0x94, 0x20, 0xF9, 0x80, 0x80, 0xFD, 0x41, 0x42, 0xFE, 0x01};
    EXPECT_EQ(CCDataParser::parse(bytes.data(), bytes.size()),
              (std::vector<Triplet>{{0, 0x94, 0x20}, {1, 0x41, 0x42}}));
}

TEST(VideoNALFraming, ReadsTheLengthSizeFromConfigurationRecords) {
    // The low two bits of byte 4 hold the length size minus one: 0xFD ends in 01, so the size is
    // 2.
    const Bytes avcC{1, 0x64, 0, 0x1F, 0xFD, 0xE1, 0};
    Bytes hvcC(23, 0);
    hvcC[0] = 1;
    // In this record the same two bits sit in byte 21: 0x0F ends in 11, so the size is 4. That
    // makes 22 bytes the shortest usable record, as the cases show.
    hvcC[21] = 0x0F;
    Bytes unversioned = avcC;
    unversioned[0] = 0;
    struct Case {
        std::string name;
        bool isHEVC;
        Bytes record;
        std::optional<int> size;
    };
    const std::vector<Case> cases{
        {"avcC", false, avcC, 2},
        // The fixed header without the SPS count is no usable record: libavcodec refuses it too.
        {"avcC of 5 bytes", false, Bytes(avcC.begin(), avcC.begin() + 5), std::nullopt},
        {"avcC of 6 bytes", false, Bytes(avcC.begin(), avcC.begin() + 6), std::nullopt},
        {"unversioned avcC", false, unversioned, std::nullopt},
        {"Annex-B parameter sets", false, Bytes{0, 0, 0, 1, 0x67, 0x64, 0, 0x1F}, std::nullopt},
        {"hvcC", true, hvcC, 4},
        {"hvcC of 22 bytes", true, Bytes(hvcC.begin(), hvcC.begin() + 22), 4},
        {"hvcC of 21 bytes", true, Bytes(hvcC.begin(), hvcC.begin() + 21), std::nullopt},
        {"an avcC read as hvcC", true, avcC, std::nullopt},
        {"nothing", false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoNALFraming::nalLengthSize(c.isHEVC, c.record.data(), c.record.size()), c.size) << c.name;
        const auto framing = VideoNALFraming::fromExtradata(c.isHEVC, c.record);
        // A record without a usable length size falls back to Annex B framing and raises no error.
        EXPECT_EQ(framing, c.size ? VideoNALFraming::lengthPrefixed(*c.size) : VideoNALFraming::annexB()) << c.name;
    }
    // A null pointer must be refused even when the length says there are bytes.
    EXPECT_EQ(VideoNALFraming::nalLengthSize(false, nullptr, 7), std::nullopt);
}

TEST(A53SEIParser, FindsCaptionsInEachFramingAndCodec) {
    const std::vector<Triplet> captions{{0, 0x94, 0x20}, {0, 0xC8, 0x49}};
    const Bytes slice{0x65, 0x88, 0x84, 0x00};
    struct Case {
        const char* name;
        Bytes packet;
        A53SEIParser::CodecKind codec;
        VideoNALFraming framing;
        std::vector<Triplet> expected;
    };
    // Caption bytes 00 00 01 inside the payload are escaped on the wire and unescaped by the parser.
    const std::vector<Triplet> zeros{{0, 0x00, 0x00}, {0, 0x01, 0x80}};
    // The slice is longer than 65,535 bytes and carries its marker deep inside, so a 16-bit length
    // or a search limited to the packet's start would get one of the last two cases wrong.
    Bytes markedSlice(70'000, 0x5A);
    markedSlice[0] = 0x65;
    const Bytes inSlice = t35(captions);
    // The whole caption payload is copied, triplets included, so a plain byte search would return
    // captions from the picture data.
    std::copy(inSlice.begin(), inSlice.end(), markedSlice.begin() + 40'000);
    const Case cases[] = {
        {"h264 annex b", annexB({seiNAL(t35(captions), false), slice}), A53SEIParser::CodecKind::h264,
         VideoNALFraming::annexB(), captions},
        {"h264 length 4", lengthPrefixed({seiNAL(t35(captions), false), slice}, 4), A53SEIParser::CodecKind::h264,
         VideoNALFraming::lengthPrefixed(4), captions},
        {"hevc prefix", lengthPrefixed({seiNAL(t35(captions), true, 39)}, 2), A53SEIParser::CodecKind::hevc,
         VideoNALFraming::lengthPrefixed(2), captions},
        {"hevc suffix", annexB({seiNAL(t35(captions), true, 40)}), A53SEIParser::CodecKind::hevc,
         VideoNALFraming::annexB(), captions},
        {"escaped", annexB({seiNAL(t35(zeros), false)}), A53SEIParser::CodecKind::h264, VideoNALFraming::annexB(),
         zeros},
        {"cc_count 0", annexB({seiNAL(t35({}), false)}), A53SEIParser::CodecKind::h264, VideoNALFraming::annexB(), {}},
        {"no process flag",
         annexB({seiNAL(t35(captions, 0x00), false)}),
         A53SEIParser::CodecKind::h264,
         VideoNALFraming::annexB(),
         {}},
        {"wrong codec",
         annexB({seiNAL(t35(captions), false)}),
         A53SEIParser::CodecKind::hevc,
         VideoNALFraming::annexB(),
         {}},
        // The identifier's bytes in a picture's slice are no message, and a message after a
        // picture is found however long the picture.
        {"marker in a slice",
         lengthPrefixed({markedSlice}, 4),
         A53SEIParser::CodecKind::h264,
         VideoNALFraming::lengthPrefixed(4),
         {}},
        {"message after a long slice", lengthPrefixed({markedSlice, seiNAL(t35(captions), false)}, 4),
         A53SEIParser::CodecKind::h264, VideoNALFraming::lengthPrefixed(4), captions},
    };
    for (const auto& c : cases) {
        // In the wrong-codec case the H.264 header byte 0x06 read as HEVC gives type 3, which is
        // neither of the SEI types 39 and 40, so nothing is found.
        EXPECT_EQ(A53SEIParser::extractCCData(c.packet.data(), c.packet.size(), c.codec, c.framing), c.expected)
            << c.name;
    }
}

TEST(A53SEIParser, SurvivesTruncatedAndCorruptedPackets) {
    const Bytes packet = annexB(
        {seiNAL(t35({{0, 0x94, 0x20}, {0, 0xC8, 0x49}, {1, 0x80, 0x80}}), false), {0x65, 0x88}});
    const Bytes prefixed = lengthPrefixed({seiNAL(t35({{0, 0x94, 0x2F}}), true)}, 4);
    std::mt19937 random(32);
    // The first 64 rounds cut the packet to as many bytes as the round number, starting with none;
    // the later ones corrupt the full packet.
    for (int round = 0; round < 20000; ++round) {
        const Bytes& source = round % 2 ? packet : prefixed;
        const Bytes bytes = round < 64
                                ? Bytes(source.begin(), source.begin() + std::min<std::size_t>(round, source.size()))
                                : varnu::testing::corruptBytes(source, random);
        // Just size 4 matches the prefixed packet. With 1 and 2 the parser reads wrong lengths
        // from intact bytes, which it also has to survive.
        for (int size : {1, 2, 4}) {
            // The codec changes with the round modulo 3 and the framing modulo 2, so both codecs
            // meet both framings, matching the packet or not.
            const auto triplets = A53SEIParser::extractCCData(
                bytes.data(), bytes.size(), round % 3 ? A53SEIParser::CodecKind::h264 : A53SEIParser::CodecKind::hevc,
                round % 2 ? VideoNALFraming::annexB() : VideoNALFraming::lengthPrefixed(size));
            // Each triplet takes three bytes of the packet, so 30 bytes can yield at most 10. More
            // would mean bytes read twice or from outside.
            EXPECT_LE(triplets.size() * 3, bytes.size());
        }
    }
}

TEST(A53ReorderBuffer, ReleasesInPresentationOrderOnceDecodeTimePassed) {
    A53ReorderBuffer buffer;
    const A53ReorderBuffer::Pair a{1, 1};
    const A53ReorderBuffer::Pair b{2, 2};
    const A53ReorderBuffer::Pair c{3, 3};
    // The arguments after the pairs are presentation and decode time. At decode time 0.00 the
    // entry for 0.10 has to wait, since an earlier one may still arrive.
    EXPECT_TRUE(buffer.push({a}, 0.10, 0.00).empty());
    // b arrives after a but is due at 0.03, which the decode time has reached, so it leaves first
    // while a stays.
    auto released = buffer.push({b}, 0.03, 0.03);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].pts, 0.03);
    released = buffer.push({c}, 0.07, 0.07);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].pairs, std::vector<A53ReorderBuffer::Pair>{c});
    EXPECT_TRUE(buffer.push({}, 0.20, std::nullopt).empty());  // no decode time, nothing released
    // A push without pairs still advances the decode time: 0.10 reaches a, the first entry pushed
    // and the last to be released.
    released = buffer.push({}, 0.13, 0.10);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].pts, 0.10);

    A53ReorderBuffer jump;
    jump.push({a}, 11.0, 10.0);
    EXPECT_EQ(jump.pending.size(), 1u);
    jump.push({b}, 5.5, 5.0);  // more than a second back: everything pending goes
    ASSERT_EQ(jump.pending.size(), 1u);
    EXPECT_EQ(jump.pending[0].pts, 5.5);
    // The highest decode time must fall along with the jump. Left at 10.0 it would release the
    // entry for 5.5 at once.
    EXPECT_EQ(jump.maxDTS, 5.0);

    A53ReorderBuffer flood;
    // 513 pushes without a decode time give nothing a reason to leave. The buffer ends up empty
    // with its flag set and doesn't grow without bound.
    for (int i = 0; i <= 512; ++i) flood.push({a}, 100.0 + i, std::nullopt);
    EXPECT_TRUE(flood.pending.empty());
    EXPECT_TRUE(flood.overflowed);
}

// Feeds text characters two per pair.
void type(CEA608Decoder& decoder, std::string_view text, std::vector<CEA608Decoder::Action>* actions = nullptr) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // An odd number of characters is filled up with a null, so HELLO is sent as HE, LL and O
        // with 0x80.
        const auto second = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : std::uint8_t{0};
        auto out = decoder.decode(odd(static_cast<std::uint8_t>(text[i])), odd(second));
        if (actions) actions->insert(actions->end(), out.begin(), out.end());
    }
}
// Adds parity to both bytes, so the tests can write control codes in their 7-bit form.
std::vector<CEA608Decoder::Action> control(CEA608Decoder& decoder, std::uint8_t c1, std::uint8_t c2) {
    return decoder.decode(odd(c1), odd(c2));
}
using Action = CEA608Decoder::Action;

TEST(CEA608Decoder, PopOnCaptionShowsAtEndOfCaptionAndClears) {
    CEA608Decoder decoder;
    EXPECT_TRUE(control(decoder, 0x14, 0x20).empty());  // RCL
    EXPECT_TRUE(control(decoder, 0x14, 0x2E).empty());  // ENM
    EXPECT_TRUE(control(decoder, 0x14, 0x70).empty());  // row 14
    std::vector<Action> actions;
    type(decoder, "HELLO", &actions);
    // Pop-on text is loaded out of sight, so typing must report nothing until the end-of-caption
    // code shows it.
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(control(decoder, 0x14, 0x2F), std::vector<Action>{Action::display("HELLO")});  // EOC
    // A second swap of the two memories would take the caption off the screen again, which is why
    // the repetition must be ignored.
    EXPECT_TRUE(control(decoder, 0x14, 0x2F).empty());  // the repeated transmission acts once
    EXPECT_EQ(control(decoder, 0x14, 0x2C), std::vector<Action>{Action::clear()});  // EDM
}

TEST(CEA608Decoder, RollUpScrollsWithinItsWindow) {
    CEA608Decoder decoder;
    control(decoder, 0x14, 0x26);  // RU3 at base row 14
    std::vector<std::vector<Action>> reports;
    for (std::string_view line : {"A", "B", "C"}) {
        std::vector<Action> typed;
        type(decoder, line, &typed);
        EXPECT_TRUE(typed.empty());
        // The carriage return reports the rows as they stand after the scroll, including the line
        // just finished; typing alone reports nothing.
        reports.push_back(control(decoder, 0x14, 0x2D));  // CR
        // The null pair must leave no character behind: the next line still starts in an empty
        // row, as the exact texts below show.
        control(decoder, 0x00, 0x00);                     // padding between codes
    }
    EXPECT_EQ(reports[0], std::vector<Action>{Action::display("A")});
    EXPECT_EQ(reports[1], std::vector<Action>{Action::display("A\nB")});
    // The window has three rows and the new bottom one is empty, so two lines of text remain and A
    // has rolled off the top.
    EXPECT_EQ(reports[2], std::vector<Action>{Action::display("B\nC")});
}

TEST(CEA608Decoder, ParityRepeatsExtendedCharactersAndTheLastColumn) {
    CEA608Decoder decoder;
    control(decoder, 0x14, 0x29);  // paint-on: writes show on the next render
    control(decoder, 0x14, 0x70);
    type(decoder, "E");
    // An extended character takes the place of the one before it, so the row still holds one
    // character and the cursor stays behind it.
    control(decoder, 0x12, 0x20);                                                             // Á replaces E
    EXPECT_EQ(control(decoder, 0x14, 0x24), std::vector<Action>{Action::display("\u00C1")});  // DER renders
    // An even-parity second byte shows as a block; an even-parity first byte drops the pair.
    decoder.decode(odd('x'), 0x41);  // 0x41 has even parity
    decoder.decode(0x41, odd('y'));
    EXPECT_EQ(control(decoder, 0x14, 0x24), std::vector<Action>{Action::display("\u00C1x\u2588")});
    // A control pair repeated at once acts once; after a character pair it acts again.
    EXPECT_EQ(decoder.cursorColumn(), 3);
    control(decoder, 0x14, 0x21);  // BS
    control(decoder, 0x14, 0x21);  // its repetition
    EXPECT_EQ(decoder.cursorColumn(), 2);
    // q and r go to columns 2 and 3. The backspace after them is no repetition any more: it erases
    // r and puts the cursor back from 4 to 3.
    decoder.decode(odd('q'), odd('r'));
    EXPECT_EQ(control(decoder, 0x14, 0x21), std::vector<Action>{Action::display("\u00C1xq")});
    EXPECT_EQ(decoder.cursorColumn(), 3);

    CEA608Decoder longRow;
    control(longRow, 0x14, 0x29);
    control(longRow, 0x14, 0x70);
    type(longRow, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");  // 35 characters
    // A row has 32 columns, 0 to 31, and the cursor stops at the last one.
    EXPECT_EQ(longRow.cursorColumn(), 31);
    // The letters and 01234 fill the first 31 columns. 5, 6, 7 and 8 then overwrite each other in
    // the last column, so the row ends in 48.
    EXPECT_EQ(control(longRow, 0x14, 0x2D), std::vector<Action>{Action::display("ABCDEFGHIJKLMNOPQRSTUVWXYZ012348")});
}

}  // namespace
}  // namespace closed_caption_tests
}  // namespace halvex
