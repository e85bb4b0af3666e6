#include "VarnuIOS/settings/avatars/AvatarPicture.h"

#include <optional>
#include <string_view>

namespace varnu {
namespace {

// Fixed-size fields of untrusted picture bytes. Every read names its offset and checks it
// against the bytes; a read past the end gives nothing, never a byte of something else.
class PictureBytes {
public:
    explicit PictureBytes(const platform::Data& bytes) : bytes_(bytes) {}

    bool hasTag(std::size_t at, std::string_view tag) const {
        if (at > bytes_.size() || bytes_.size() - at < tag.size()) return false;
        for (std::size_t i = 0; i < tag.size(); ++i) {
            if (bytes_[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
        }
        return true;
    }
    std::optional<std::uint32_t> bigEndian(std::size_t at, int width) const { return read(at, width, true); }
    std::optional<std::uint32_t> littleEndian(std::size_t at, int width) const { return read(at, width, false); }
    std::optional<std::uint8_t> byte(std::size_t at) const {
        if (at >= bytes_.size()) return std::nullopt;
        return bytes_[at];
    }

private:
    std::optional<std::uint32_t> read(std::size_t at, int width, bool bigEndianOrder) const {
        const auto count = static_cast<std::size_t>(width);
        if (at > bytes_.size() || bytes_.size() - at < count) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t b = bytes_[at + i];
            value |= bigEndianOrder ? b << (8 * (count - 1 - i)) : b << (8 * i);
        }
        return value;
    }

    const platform::Data& bytes_;
};

struct PictureHeader {
    const char* mimeType;
    std::uint32_t width;
    std::uint32_t height;
};

std::optional<PictureHeader> header(const char* mimeType, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
    if (!width || !height) return std::nullopt;
    return PictureHeader{mimeType, *width, *height};
}

std::optional<PictureHeader> pngHeader(const PictureBytes& b) {
    // Signature, then the IHDR chunk: length (4), "IHDR", width (4), height (4).
    if (!b.hasTag(0, "\x89PNG\r\n\x1a\n") || !b.hasTag(12, "IHDR")) return std::nullopt;
    return header("image/png", b.bigEndian(16, 4), b.bigEndian(20, 4));
}

std::optional<PictureHeader> gifHeader(const PictureBytes& b) {
    if (!b.hasTag(0, "GIF87a") && !b.hasTag(0, "GIF89a")) return std::nullopt;
    return header("image/gif", b.littleEndian(6, 2), b.littleEndian(8, 2));
}

std::optional<PictureHeader> webpHeader(const PictureBytes& b) {
    // "RIFF" size "WEBP", then the first chunk: fourcc at 12, size at 16, payload from 20.
    if (!b.hasTag(0, "RIFF") || !b.hasTag(8, "WEBP")) return std::nullopt;
    constexpr std::size_t payload = 20;
    if (b.hasTag(12, "VP8 ")) {
        // Lossy: a 3-byte frame tag, the start code 9d 01 2a, then 14-bit width and height.
        if (!b.hasTag(payload + 3, "\x9d\x01\x2a")) return std::nullopt;
        auto width = b.littleEndian(payload + 6, 2);
        auto height = b.littleEndian(payload + 8, 2);
        if (!width || !height) return std::nullopt;
        return PictureHeader{"image/webp", *width & 0x3fff, *height & 0x3fff};
    }
    if (b.hasTag(12, "VP8L")) {
        // Lossless: the signature 0x2f, then width - 1 and height - 1 in 14 bits each.
        if (b.byte(payload) != std::uint8_t{0x2f}) return std::nullopt;
        auto bits = b.littleEndian(payload + 1, 4);
        if (!bits) return std::nullopt;
        return PictureHeader{"image/webp", (*bits & 0x3fff) + 1, ((*bits >> 14) & 0x3fff) + 1};
    }
    if (b.hasTag(12, "VP8X")) {
        // Extended: flags (animation is 0x02), 3 reserved bytes, canvas width - 1 and height - 1
        // in 24 bits each. An animation holds several frames: no still picture.
        auto flags = b.byte(payload);
        if (!flags || (*flags & 0x02) != 0) return std::nullopt;
        auto width = b.littleEndian(payload + 4, 3);
        auto height = b.littleEndian(payload + 7, 3);
        if (!width || !height) return std::nullopt;
        return PictureHeader{"image/webp", *width + 1, *height + 1};
    }
    return std::nullopt;
}

std::optional<PictureHeader> jpegHeader(const PictureBytes& b) {
    if (b.byte(0) != std::uint8_t{0xFF} || b.byte(1) != std::uint8_t{0xD8}) return std::nullopt;
    // Walk the segments (marker, 2-byte length) to the first start-of-frame, which carries the
    // height and width after its precision byte.
    std::size_t at = 2;
    for (;;) {
        auto lead = b.byte(at);
        auto marker = b.byte(at + 1);
        auto length = b.bigEndian(at + 2, 2);
        if (lead != std::uint8_t{0xFF} || !marker || !length) return std::nullopt;
        if (*marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 && *marker != 0xC8 && *marker != 0xCC) {
            auto height = b.bigEndian(at + 5, 2);
            auto width = b.bigEndian(at + 7, 2);
            return header("image/jpeg", width, height);
        }
        if (*length < 2) return std::nullopt;
        at += 2 + *length;
    }
}

bool withinBounds(const PictureHeader& h) {
    return h.width >= 1 && h.height >= 1 && h.width <= maximumAvatarPictureSide && h.height <= maximumAvatarPictureSide &&
           std::uint64_t{h.width} * h.height <= maximumAvatarPicturePixels;
}

}  // namespace

std::shared_ptr<const platform::ui::Bitmap> decodeAvatarPicture(const platform::Data& bytes) {
    if (bytes.size() > maximumAvatarPictureBytes) return nullptr;
    const PictureBytes b(bytes);
    std::optional<PictureHeader> found = pngHeader(b);
    if (!found) found = gifHeader(b);
    if (!found) found = webpHeader(b);
    if (!found) found = jpegHeader(b);
    if (!found || !withinBounds(*found)) return nullptr;
    auto bitmap = std::make_shared<platform::ui::Bitmap>();
    bitmap->mimeType = found->mimeType;
    bitmap->pixelWidth = static_cast<int>(found->width);
    bitmap->pixelHeight = static_cast<int>(found->height);
    bitmap->bytes.assign(bytes.begin(), bytes.end());
    return bitmap;
}

}  // namespace varnu
