#include "Platform/Foundation/PictureHead.h"

#include <algorithm>
#include <utility>

#include "Platform/Foundation/ByteCursor.h"

namespace platform {
namespace {

// Each reader looks at the container's head only; a read past the bytes throws ByteCursorError.

std::optional<PictureHead> pngHead(ByteCursor file) {
    // Signature, then the IHDR chunk: length (4), "IHDR", width (4), height (4).
    if (!file.peekEquals("\x89PNG\r\n\x1a\n")) return std::nullopt;
    file.skip(8 + 4);
    if (!file.peekEquals("IHDR")) return std::nullopt;
    file.skip(4);
    const std::uint32_t width = file.be32();
    const std::uint32_t height = file.be32();
    return PictureHead{"image/png", width, height};
}

// The extent of a GIF's first frame (its left and top plus its width and height), read past the
// extensions before it; none when the head ends or holds another block before a frame (decoders
// then show no frame).
std::optional<std::pair<std::uint32_t, std::uint32_t>> gifFirstFrameExtent(ByteCursor file) {
    try {
        const std::uint8_t flags = file.u8();
        file.skip(2 + ((flags & 0x80) ? 3u << ((flags & 0x07) + 1) : 0u));  // and the global colours
        for (std::uint8_t block = file.u8(); block != 0x2c; block = file.u8()) {
            if (block != 0x21) return std::nullopt;
            file.skip(1);  // the extension's label, then its sub-blocks
            for (std::uint8_t length = file.u8(); length != 0; length = file.u8()) file.skip(length);
        }
        const std::uint32_t left = file.le16();
        const std::uint32_t top = file.le16();
        const std::uint32_t width = file.le16();
        const std::uint32_t height = file.le16();
        return std::pair{left + width, top + height};
    } catch (const ByteCursorError&) {
        return std::nullopt;
    }
}

std::optional<PictureHead> gifHead(ByteCursor file) {
    if (!file.peekEquals("GIF87a") && !file.peekEquals("GIF89a")) return std::nullopt;
    file.skip(6);
    std::uint32_t width = file.le16();
    std::uint32_t height = file.le16();
    // The first frame may reach past the logical screen, and decoders then make the picture as
    // large as that frame: its extent counts too.
    if (const auto extent = gifFirstFrameExtent(file)) {
        width = std::max(width, extent->first);
        height = std::max(height, extent->second);
    }
    return PictureHead{"image/gif", width, height};
}

// Past "RIFF", its size and "WEBP": the cursor at the first chunk, or none for another file.
std::optional<ByteCursor> webpFirstChunk(ByteCursor file) {
    if (!file.peekEquals("RIFF")) return std::nullopt;
    file.skip(8);
    if (!file.peekEquals("WEBP")) return std::nullopt;
    file.skip(4);
    return file;
}

// An extended header's canvas when its animation flag (0x02) is `animated`: the chunk's fourcc and
// size, flags, 3 reserved bytes, then canvas width - 1 and height - 1 in 24 bits each.
std::optional<PictureHead> vp8xHead(ByteCursor file, bool animated) {
    if (!file.peekEquals("VP8X")) return std::nullopt;
    file.skip(8);
    if (((file.u8() & 0x02) != 0) != animated) return std::nullopt;
    file.skip(3);
    const std::uint32_t width = file.le24() + 1;
    const std::uint32_t height = file.le24() + 1;
    return PictureHead{"image/webp", width, height};
}

std::optional<PictureHead> webpHead(ByteCursor file) {
    auto chunk = webpFirstChunk(file);
    if (!chunk) return std::nullopt;
    file = *chunk;
    if (file.peekEquals("VP8 ")) {
        // Lossy: a 3-byte frame tag, the start code 9d 01 2a, then 14-bit width and height.
        file.skip(8 + 3);
        if (!file.peekEquals("\x9d\x01\x2a")) return std::nullopt;
        file.skip(3);
        const std::uint32_t width = file.le16() & 0x3fffu;
        const std::uint32_t height = file.le16() & 0x3fffu;
        return PictureHead{"image/webp", width, height};
    }
    if (file.peekEquals("VP8L")) {
        // Lossless: the signature 0x2f, then width - 1 and height - 1 in 14 bits each.
        file.skip(8);
        if (file.u8() != 0x2f) return std::nullopt;
        const std::uint32_t bits = file.le32();
        return PictureHead{"image/webp", (bits & 0x3fffu) + 1, ((bits >> 14) & 0x3fffu) + 1};
    }
    // Extended: an animation holds several frames, no still picture.
    return vp8xHead(file, false);
}

std::optional<PictureHead> jpegHeadAt(ByteCursor file) {
    if (!file.peekEquals("\xff\xd8")) return std::nullopt;
    file.skip(2);
    // Segments (marker, 2-byte length counting itself) up to the first start-of-frame, which
    // carries the height and width after its precision byte. A marker may follow any number of
    // 0xFF fill bytes; TEM and the restart markers stand alone with no length, and an 0xFF 0x00
    // pair is no marker at all (decoders pass over it). Read as decoders read them, the frame
    // header read is the one they read.
    for (;;) {
        if (file.u8() != 0xFF) return std::nullopt;
        std::uint8_t marker = file.u8();
        while (marker == 0xFF) marker = file.u8();
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        const std::uint16_t length = file.be16();
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            file.skip(1);
            const std::uint32_t height = file.be16();
            const std::uint32_t width = file.be16();
            return PictureHead{"image/jpeg", width, height};
        }
        if (length < 2) return std::nullopt;
        file.skip(length - 2u);
    }
}

template <typename Reader>
std::optional<PictureHead> readHead(const Data& bytes, Reader reader) {
    try {
        return reader(ByteCursor(bytes, "picture"));
    } catch (const ByteCursorError&) {
        return std::nullopt;  // a head cut short
    }
}

}  // namespace

std::optional<PictureHead> pictureHead(const Data& bytes) {
    return readHead(bytes, [](const ByteCursor& file) -> std::optional<PictureHead> {
        for (auto reader : {pngHead, gifHead, webpHead, jpegHeadAt}) {
            if (auto found = reader(file)) return found;
        }
        return std::nullopt;
    });
}

std::optional<PictureHead> jpegHead(const Data& bytes) { return readHead(bytes, jpegHeadAt); }

std::optional<PictureHead> animatedWebPHead(const Data& bytes) {
    return readHead(bytes, [](const ByteCursor& file) -> std::optional<PictureHead> {
        const auto chunk = webpFirstChunk(file);
        return chunk ? vp8xHead(*chunk, true) : std::nullopt;
    });
}

}  // namespace platform
