/*
 * Builds the inputs of the video and audio decode suites and captures engine log lines while a
 * test runs. Most fixtures are encoded by ffmpeg through MediaFixtures::make. The captioned H.264
 * and the E-AC-3 with its extension go further: their encoded bytes are read back, edited and
 * written beside the others. Those edited files are used as they stand once they exist, so they
 * have to appear under their final name only when complete.
 */
#include "tests/HalvexEngine/decode/VideoDecodeTestSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "HalvexEngine/decode/EAC3JOCSignal.h"
#include "tests/HalvexEngine/decode/UserDataSEI.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace halvex::testing {

using varnu::testing::MediaFixtures;

std::unique_ptr<Demuxer> openFile(const std::filesystem::path& path) {
    auto demuxer = std::make_unique<Demuxer>();
    demuxer->open(platform::URL::fileURL(path), {}, DemuxerOpenProfile{});
    return demuxer;
}

// A negative index keeps the packets of all streams. The demuxer is read to its end, so a caller
// must seek before reading from it again.
std::vector<PacketHandle> packetsOf(Demuxer& demuxer, int index) {
    std::vector<PacketHandle> packets;
    while (auto packet = demuxer.readPacket()) {
        if (index < 0 || packet->stream_index == index) packets.push_back(std::move(packet));
    }
    return packets;
}

// The payload is allocated at its new size first; then the timestamps, flags and other properties
// are copied from the original, so the two packets differ in their bytes alone. Returns null if
// the allocation fails.
PacketHandle withBytes(const AVPacket& packet, const std::vector<std::uint8_t>& bytes) {
    PacketHandle copy = makePacket();
    if (av_new_packet(copy.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), copy->data);
    av_packet_copy_props(copy.get(), &packet);
    copy->stream_index = packet.stream_index;
    return copy;
}

std::vector<std::uint8_t> bytesOf(const AVPacket& packet) {
    return std::vector<std::uint8_t>(packet.data, packet.data + packet.size);
}

// The earlier handler is saved before the new one is installed. The new handler captures `this`,
// so the object must stay where it is until its destructor puts the old one back, and nested
// captures must end in reverse order.
LogLines::LogLines() : previous_(EngineLog::handler()), lines_(std::make_shared<std::vector<std::string>>()) {
    EngineLog::setHandler([this](const std::string& line) {
        std::lock_guard guard(lock_);
        lines_->push_back(line);
    });
}

LogLines::~LogLines() { EngineLog::setHandler(previous_); }

// Returns a copy made under the lock, so callers can walk it while other threads go on logging.
std::vector<std::string> LogLines::lines() const {
    std::lock_guard guard(lock_);
    return *lines_;
}

long LogLines::count(const std::string& prefix) const {
    long n = 0;
    // rfind with position 0 can match only at the start of the line, so text further along does
    // not count. Each comparison adds 0 or 1.
    for (const auto& line : lines()) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Quantiser 0 makes the encode lossless, so the decoded white can be compared exactly, and without
// B-frames the pictures are coded in display order.
std::filesystem::path whiteH264() {
    return MediaFixtures::make("white-h264.ts",
                               {"-f", "lavfi", "-i", "color=c=white:size=320x240:rate=25", "-frames:v", "10", "-c:v",
                                "libx264", "-qp", "0", "-bf", "0", "-pix_fmt", "yuv420p"});
}

std::filesystem::path whiteHEVC10() {
    return MediaFixtures::make("white-hevc10.mp4",
                               {"-f", "lavfi", "-i", "color=c=white:size=320x240:rate=25", "-frames:v", "10", "-c:v",
                                "libx265", "-x265-params", "log-level=error:lossless=1:bframes=0", "-pix_fmt",
                                "yuv420p10le", "-tag:v", "hvc1"});
}

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes under a temporary name and renames, so a half-written file is never found at the final
// path. The unnamed stream is closed at the end of its statement, before the rename.
void writeAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    const auto temporary = path.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(temporary, path);
}

// A byte string as single bits, the highest bit of the first byte at index 0, so fields can be
// inserted at positions that are not on a byte boundary.
class Bits {
public:
    explicit Bits(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            for (int i = 7; i >= 0; --i) bits_.push_back((b >> i) & 1);
        }
    }
    // Adds the low `count` bits of `value`, highest first: value 5 with count 4 inserts 0, 1, 0,
    // 1. Everything from `at` on moves back by `count`.
    void insert(std::size_t at, std::uint32_t value, int count) {
        std::vector<bool> add;
        for (int i = count - 1; i >= 0; --i) add.push_back((value >> i) & 1);
        bits_.insert(bits_.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
    }
    void set(std::size_t at, bool value) { bits_[at] = value; }
    std::size_t size() const { return bits_.size(); }
    // Bits beyond the last whole byte are dropped, so insertions have to add up to a multiple of
    // eight.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(bits_.size() / 8, 0);
        for (std::size_t i = 0; i < out.size() * 8; ++i) {
            if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

}  // namespace

// An existing raw file is reused without a look at `pairs`, so each list of pairs needs a name of
// its own.
std::filesystem::path captionedH264(const std::string& name,
                                    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
    const auto raw = MediaFixtures::directory() / (name + ".h264");
    if (!std::filesystem::exists(raw)) {
        // One slice per picture is required, because the insertion counts a picture at each slice.
        // Without B-frames, the pair at index n also belongs to the nth picture shown.
        const auto plain = MediaFixtures::make("caption-base.h264",
                                               {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v",
                                                "libx264", "-bf", "0", "-x264-params", "slices=1", "-pix_fmt",
                                                "yuv420p", "-f", "h264"});
        writeAll(raw, withCaptionSEIs(readAll(plain), [&](std::size_t picture) {
                     // Pictures after the last pair carry 0x80 0x80, the CEA-608 null pair with
                     // its parity bits set.
                     return picture < pairs.size() ? pairs[picture] : std::pair<std::uint8_t, std::uint8_t>{0x80, 0x80};
                 }));
    }
    // Raw H.264 has no timestamps: the transport stream gives every picture one.
    return MediaFixtures::make(name + ".ts", {"-r", "25", "-i", raw.string(), "-c", "copy"});
}

std::filesystem::path eac3Plain() {
    return MediaFixtures::make("surround.eac3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                                                 "-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "eac3",
                                                 "-b:a", "384k", "-f", "eac3"});
}

std::filesystem::path eac3WithJOC() {
    const auto target = MediaFixtures::directory() / "surround-joc.eac3";
    if (std::filesystem::exists(target)) return target;
    const auto bytes = readAll(eac3Plain());
    std::vector<std::uint8_t> out;
    const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
    // Walks the source frame by frame. Each frame comes out longer than it went in, so `at`
    // advances by the size read and not by the size written.
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        auto info = EAC3JOCSignal::parseFrame(bytes.data() + at, bytes.size() - at);
        if (!info || info->frameSize > bytes.size() - at) throw std::runtime_error("unreadable E-AC-3 fixture");
        Bits bits(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(at + info->frameSize)));
        // addbsie = 1, addbsil = 1 (two bytes): flag_ec3_extension_type_a, complexity index 16. The
        // 22 new bits and 10 padding bits before the error check keep the frame whole 16-bit words.
        bits.set(info->addbsiePosition, true);
        // The 22 bits are six for the length field, holding 1, and then the two bytes 0x01 and
        // 0x10: 000001 00000001 00010000.
        bits.insert(info->addbsiePosition + 1, (1u << 16) | (0x01u << 8) | 0x10u, 22);
        // The last 17 bits, one reserved bit and the 16-bit check, must stay at the end, so the
        // padding goes in front of them. 22 + 10 = 32 bits lengthen the frame by four bytes.
        bits.insert(bits.size() - 17, 0, 10);
        auto frame = bits.bytes();
        // The header stores the frame's length in 16-bit words, minus one, in 11 bits: three in
        // byte 2 and eight in byte 3. A frame grown from 1536 to 1540 bytes has 770 words, so 769
        // (0x301) is stored as 3 and 0x01.
        const std::size_t words = frame.size() / 2 - 1;
        frame[2] = static_cast<std::uint8_t>((frame[2] & 0xF8) | ((words >> 8) & 0x07));
        frame[3] = static_cast<std::uint8_t>(words & 0xFF);
        // The check starts after the two-byte sync word and leaves out its own two bytes, hence
        // the size minus 4. The length field must already be updated, because it is covered too.
        const std::uint32_t crc = av_crc(table, 0, frame.data() + 2, frame.size() - 4);
        // Tries the check in both byte orders. The right one is known by the CRC coming out as
        // zero when it is run over the data and the stored check together.
        for (std::uint32_t candidate : {crc, ((crc & 0xFF) << 8) | (crc >> 8)}) {
            frame[frame.size() - 2] = static_cast<std::uint8_t>(candidate >> 8);
            frame[frame.size() - 1] = static_cast<std::uint8_t>(candidate);
            if (av_crc(table, 0, frame.data() + 2, frame.size() - 2) == 0) break;
        }
        out.insert(out.end(), frame.begin(), frame.end());
        at += info->frameSize;
    }
    writeAll(target, out);
    return target;
}

}  // namespace halvex::testing
