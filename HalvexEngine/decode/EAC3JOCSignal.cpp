/*
 * Walks the header of an E-AC-3 frame bit by bit, because the place of the extension flag depends
 * on the optional fields before it. parseFrame() reads and drops most fields through BitReader;
 * packetSignalsJOC() repeats it along a packet, stepping by the decoded frame size. Reads must
 * stay in bitstream order, since one bit too many or too few shifts everything after it.
 */
#include "HalvexEngine/decode/EAC3JOCSignal.h"

#include <span>

#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

namespace {

// Reads bits most significant first; a read past the end marks the reader failed and yields 0.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), bits_(size * 8) {}
    std::uint32_t read(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bits_) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }
    bool flag() { return read(1) != 0; }
    void skip(std::size_t count) {
        // Subtracting cannot wrap, as position_ never exceeds bits_. Running out parks the reader
        // at the end, so later reads fail too.
        if (bits_ - position_ < count) {
            failed_ = true;
            position_ = bits_;
        } else {
            position_ += count;
        }
    }
    bool failed() const { return failed_; }
    std::size_t position() const { return position_; }

private:
    const std::uint8_t* bytes_;
    std::size_t bits_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

constexpr int kBlocksPerFrame[4] = {1, 2, 3, 6};

}  // namespace

std::optional<EAC3JOCSignal::FrameInfo> EAC3JOCSignal::parseFrame(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size < 6 || bytes[0] != 0x0B || bytes[1] != 0x77) return std::nullopt;
    BitReader in(bytes + 2, size - 2);
    FrameInfo info;
    info.frameType = static_cast<int>(in.read(2));
    info.substreamID = static_cast<int>(in.read(3));
    // The field counts 16-bit words minus one: 767 gives 1536 bytes, and the range is 2 to 4096.
    info.frameSize = (in.read(11) + 1) * 2;
    const int sampleRateCode = static_cast<int>(in.read(2));
    int blocks = 6;
    if (sampleRateCode == 3) {
        in.read(2);  // fscod2
    } else {
        blocks = kBlocksPerFrame[in.read(2)];
    }
    const int channelMode = static_cast<int>(in.read(3));
    const bool lfe = in.flag();
    const int bitstreamID = static_cast<int>(in.read(5));
    // Ids up to 10 include plain AC-3, whose later fields are laid out differently; frame type 3
    // is reserved.
    if (in.failed() || bitstreamID <= 10 || bitstreamID > 16 || info.frameType == 3) return std::nullopt;
    const int programs = channelMode == 0 ? 2 : 1;  // dual mono carries two of several fields
    for (int i = 0; i < programs; ++i) {
        in.read(5);                 // dialnorm
        if (in.flag()) in.read(8);  // compr
    }
    if (info.frameType == 1 && in.flag()) in.read(16);  // chanmap
    if (in.flag()) {                                    // mixmdate
        // Odd modes above 2 have a centre channel and modes from 4 up have surrounds, so mode 7
        // reads 2 + 6 + 6 bits here.
        if (channelMode > 2) {
            in.read(2);                       // dmixmod
            if (channelMode & 1) in.read(6);  // ltrtcmixlev, lorocmixlev
            if (channelMode & 4) in.read(6);  // ltrtsurmixlev, lorosurmixlev
        }
        if (lfe && in.flag()) in.read(5);  // lfemixlevcod
        if (info.frameType == 0) {
            for (int i = 0; i < programs; ++i) {
                if (in.flag()) in.read(6);  // pgmscl
            }
            if (in.flag()) in.read(6);  // extpgmscl
            switch (in.read(2)) {       // mixdef
                case 1: in.read(5); break;
                case 2: in.read(12); break;
                // The length is 2 to 33 bytes, up to 264 bits, hence skip() instead of read(),
                // whose result holds 32.
                case 3: in.skip((in.read(5) + 2) * 8); break;
                default: break;
            }
            if (channelMode < 2) {
                for (int i = 0; i < programs; ++i) {
                    if (in.flag()) in.read(14);  // panmean, paninfo
                }
            }
            if (in.flag()) {  // frmmixcfginfoe
                for (int block = 0; block < blocks; ++block) {
                    // A one-block frame has no per-block flag, so the short circuit must leave
                    // that bit unread.
                    if (blocks == 1 || in.flag()) in.read(5);
                }
            }
        }
    }
    if (in.flag()) {  // infomdate
        in.read(5);   // bsmod, copyrightb, origbs
        if (channelMode == 2) in.read(4);
        if (channelMode >= 6) in.read(2);
        for (int i = 0; i < programs; ++i) {
            if (in.flag()) in.read(8);  // mixlevel, roomtyp, adconvtyp
        }
        if (sampleRateCode != 3) in.read(1);  // sourcefscod
    }
    if (info.frameType == 0 && blocks != 6) in.read(1);                 // convsync
    // Six-block frames carry the field with no flag before it; shorter ones spend one bit to
    // announce it.
    if (info.frameType == 2 && (blocks == 6 || in.flag())) in.read(6);  // frmsizecod
    // The reader started after the 16-bit sync word. An independent six-block stereo frame with
    // its optional flags clear gives 16 + 37 = 53.
    info.addbsiePosition = 16 + in.position();
    if (in.flag()) {  // addbsie
        const int length = static_cast<int>(in.read(6)) + 1;
        const std::uint32_t first = in.read(8);
        info.extensionTypeA = (first & 1u) != 0;
        if (info.extensionTypeA && length >= 2) info.complexityIndexTypeA = static_cast<int>(in.read(8));
    }
    // A failed read yields 0, which would pass for a clear extension flag, so a cut header is
    // reported as unreadable and not as lacking JOC.
    if (in.failed()) return std::nullopt;
    return info;
}

std::optional<bool> EAC3JOCSignal::packetSignalsJOC(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes) return std::nullopt;
    platform::ByteCursor packet(std::span(bytes, size), "E-AC-3 packet");
    std::optional<bool> found;
    while (packet.has(6)) {
        const auto rest = packet.unread();
        const auto frame = parseFrame(rest.data(), rest.size());
        if (!frame) break;
        if (frame->extensionTypeA) return true;
        // False takes at least one parsed frame; unreadable bytes after it end the loop but keep
        // this answer.
        found = false;
        // A frame longer than what is left is the packet's last (a cut packet): nothing follows it.
        if (frame->frameSize < 6 || !packet.has(frame->frameSize)) break;
        packet.skip(frame->frameSize);
    }
    return found;
}

}  // namespace halvex
