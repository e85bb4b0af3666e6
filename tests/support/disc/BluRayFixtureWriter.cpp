/*
 * Builds Blu-ray playlist and clip information files in memory from plain spec structs. Both
 * writers append big-endian fields to one growing buffer and return its bytes without touching the
 * disk. Section starts and lengths depend on what is written, so most go out as zeros first and
 * are patched in place later; the patched starts are offsets from the beginning of the file.
 * Nothing is validated: numbers too large for a field lose their high bits, and strings are cut or
 * padded to the field width.
 */
#include "tests/support/disc/BluRayFixtureWriter.h"

namespace varnu::testing {
namespace {

struct Writer {
    std::vector<unsigned char> bytes;
    void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    // No mask is needed, since u8 keeps just the low byte: 0x1011 goes out as 10 11, and bits
    // above the sixteenth are dropped.
    void u16(unsigned v) { u8(v >> 8); u8(v); }
    void u32(std::uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); }
    // Pads with spaces and cuts longer strings, so "en" in a three-byte field becomes "en " and
    // the fields after it keep their offsets.
    void text(const std::string& s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<unsigned char>(s[i]) : ' ');
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    std::size_t size() const { return bytes.size(); }
    // Overwrites four bytes that must already be in the buffer; it neither grows it nor checks
    // `at`. The shifts run 24, 16, 8, 0, so the high byte comes first.
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    void put16(std::size_t at, unsigned v) {
        bytes[at] = static_cast<unsigned char>(v >> 8);
        bytes[at + 1] = static_cast<unsigned char>(v);
    }
};

// Includes 0x90 and 0x91, but callers treat those two apart because their language follows the
// coding type directly, with no format byte between.
bool hasLanguage(std::uint8_t coding) {
    return (coding >= 0x80 && coding <= 0x86) || coding == 0xA1 || coding == 0xA2 || coding == 0x03 ||
           coding == 0x04 || coding == 0x90 || coding == 0x91 || coding == 0x92;
}

// Appends 16 bytes: a length of 9 with its 9 bytes, then a length of 5 with its 5. Each branch
// must add exactly four bytes after the coding type, or a reader would miss the start of the next
// stream.
void streamEntry(Writer& w, const MPLSStreamSpec& s) {
    // stream_entry: length 9 (type 1: PID + 6 reserved bytes)
    w.u8(9);
    w.u8(s.streamType);
    w.u16(s.pid);
    w.zeros(6);
    // stream_attributes: length 5
    w.u8(5);
    w.u8(s.codingType);
    if (s.codingType == 0x90 || s.codingType == 0x91) {
        w.text(s.language, 3);
        w.u8(0);
    } else if (hasLanguage(s.codingType)) {
        w.u8(0x31);  // audio format (stereo) / 48 kHz
        w.text(s.language, 3);
    } else {
        w.u8(0x61);  // 1080i / 25 Hz
        w.zeros(3);
    }
}

}  // namespace

MPLSItemSpec fixturePlayItem(const std::string& clip, std::uint32_t in, std::uint32_t out) {
    MPLSItemSpec spec;
    spec.clipID = clip;
    spec.inTime = in;
    spec.outTime = out;
    spec.video = {{1, 0x1011, 0x1B, ""}};
    spec.audio = {{1, 0x1100, 0x81, "eng"}};
    spec.presentationGraphics = {{1, 0x1200, 0x90, "fra"}};
    return spec;
}

std::vector<unsigned char> writeMPLS(const MPLSSpec& spec) {
    Writer w;
    w.text("MPLS0200", 8);
    // The slots lie at offsets 8, 12 and 16. The last stays zero, as no extension data is written.
    w.zeros(4 * 3);  // PlayList, PlayListMark, ExtensionData start addresses (patched)
    w.zeros(20);
    // AppInfoPlayList
    w.u32(14);
    w.u8(0);
    w.u8(1);   // sequential playback
    w.u16(0);
    w.zeros(8);  // UO mask
    w.u16(0x4000);  // random access flag off, audio mix on
    // The header takes 40 bytes and AppInfoPlayList 18 (a length field and its 14 bytes), so this
    // is 58 whatever the spec holds.
    const auto playListStart = w.size();
    w.put32(8, static_cast<std::uint32_t>(playListStart));
    w.u32(0);  // length (patched)
    w.u16(0);
    w.u16(static_cast<unsigned>(spec.items.size()));
    w.u16(0);  // sub-paths
    for (const auto& item : spec.items) {
        const auto itemStart = w.size();
        w.u16(0);  // length (patched)
        w.text(item.clipID, 5);
        w.text("M2TS", 4);
        w.u8(0);
        w.u8((item.angles > 0 ? 0x10 : 0) | 0x01);  // multi-angle flag, connection condition 1
        w.u8(0);                                    // ref_to_STC_id
        w.u32(item.inTime);
        w.u32(item.outTime);
        w.zeros(8);  // UO mask
        w.u8(0);
        w.u8(0);  // still mode
        w.u16(0);
        // The count includes the item's own clip: angles = 3 writes 3 and then two more 10-byte
        // entries, which repeat the same clip ID. With 0 the block must be absent, to agree with
        // the cleared flag above.
        if (item.angles > 0) {
            w.u8(static_cast<unsigned>(item.angles));
            w.u8(0);
            for (int a = 1; a < item.angles; ++a) {
                w.text(item.clipID, 5);
                w.text("M2TS", 4);
                w.u8(0);
            }
        }
        // STN_table
        const auto stnStart = w.size();
        w.u16(0);
        w.u16(0);
        // The entries below must follow in the order of these counts: video, audio, graphics.
        w.u8(static_cast<unsigned>(item.video.size()));
        w.u8(static_cast<unsigned>(item.audio.size()));
        w.u8(static_cast<unsigned>(item.presentationGraphics.size()));
        w.u8(0);  // IG
        w.u8(0);  // secondary audio
        w.u8(0);  // secondary video
        w.u8(0);  // PiP PG
        w.zeros(5);
        for (const auto& s : item.video) streamEntry(w, s);
        for (const auto& s : item.audio) streamEntry(w, s);
        for (const auto& s : item.presentationGraphics) streamEntry(w, s);
        // Lengths leave out their own two bytes. With three streams and no angles the table is 16
        // + 48 = 64 bytes and stores 62, and the whole item is 98 bytes and stores 96.
        w.put16(stnStart, static_cast<unsigned>(w.size() - stnStart - 2));
        w.put16(itemStart, static_cast<unsigned>(w.size() - itemStart - 2));
    }
    w.put32(playListStart, static_cast<std::uint32_t>(w.size() - playListStart - 4));
    const auto markStart = w.size();
    w.put32(12, static_cast<std::uint32_t>(markStart));
    // Computed up front rather than patched: 2 bytes of count and 14 per mark (1 + 1 + 2 + 4 + 2 +
    // 4). A change to the mark fields must change the 14 too.
    w.u32(static_cast<std::uint32_t>(2 + 14 * spec.marks.size()));
    w.u16(static_cast<unsigned>(spec.marks.size()));
    for (const auto& mark : spec.marks) {
        w.u8(0);
        w.u8(mark.type);
        w.u16(mark.itemRef);
        w.u32(mark.time);
        w.u16(0xFFFF);  // entry ES PID
        w.u32(0);       // duration
    }
    return w.bytes;
}

// ClipInfo has no slot in the header; it simply starts at 40, right behind it. The other sections
// have theirs at 8, 12, 16 and 20, and the slot at 24 stays zero.
std::vector<unsigned char> writeCLPI(const CLPISpec& spec) {
    Writer w;
    w.text("HDMV0200", 8);
    w.zeros(4 * 5);  // SequenceInfo, ProgramInfo, CPI, ClipMark, ExtensionData start addresses
    w.zeros(12);
    // ClipInfo
    const auto clipInfo = w.size();
    w.u32(0);
    w.u16(0);
    w.u8(1);  // Clip_stream_type: AV stream
    w.u8(1);  // application_type: main TS for a movie
    w.u32(0);
    w.u32(48000000 / 8);  // TS_recording_rate (bytes per second)
    w.u32(spec.sourcePacketCount);
    w.zeros(128);
    // Covers the rest of the block: 1 + 4 + 25 bytes.
    w.u16(30);  // TS_type_info_block
    w.u8(0x80);
    w.text("HDMV", 4);
    w.zeros(25);
    w.put32(clipInfo, static_cast<std::uint32_t>(w.size() - clipInfo - 4));
    // SequenceInfo
    const auto sequenceInfo = w.size();
    w.put32(8, static_cast<std::uint32_t>(sequenceInfo));
    w.u32(0);
    w.u8(0);
    w.u8(1);   // ATC sequences
    w.u32(0);  // SPN_ATC_start
    w.u8(1);   // STC sequences
    w.u8(0);   // offset_STC_id
    w.u16(spec.pcrPID);
    w.u32(0);  // SPN_STC_start
    w.u32(spec.presentationStart);
    w.u32(spec.presentationEnd);
    w.put32(sequenceInfo, static_cast<std::uint32_t>(w.size() - sequenceInfo - 4));
    // ProgramInfo
    const auto programInfo = w.size();
    w.put32(12, static_cast<std::uint32_t>(programInfo));
    w.u32(0);
    w.u8(0);
    w.u8(1);   // programs
    w.u32(0);  // SPN_program_sequence_start
    w.u16(0x0100);  // program map PID
    w.u8(static_cast<unsigned>(spec.streams.size()));
    w.u8(0);  // number_of_groups
    for (const auto& s : spec.streams) {
        w.u16(s.pid);
        // Counts the coding type and the four bytes that each branch below adds.
        w.u8(5);
        w.u8(s.codingType);
        if (hasLanguage(s.codingType) && s.codingType != 0x90 && s.codingType != 0x91) {
            w.u8(0x31);
            w.text(s.language, 3);
        } else if (s.codingType == 0x90 || s.codingType == 0x91) {
            w.text(s.language, 3);
            w.u8(0);
        } else {
            w.u8(0x61);
            w.zeros(3);
        }
    }
    w.put32(programInfo, static_cast<std::uint32_t>(w.size() - programInfo - 4));
    // CPI (no EP map) and ClipMark, both empty
    w.put32(16, static_cast<std::uint32_t>(w.size()));
    w.u32(0);
    w.put32(20, static_cast<std::uint32_t>(w.size()));
    w.u32(0);
    return w.bytes;
}

}  // namespace varnu::testing
