#include "VarnuIOS/watch/views/PosterBitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <utility>

#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"

namespace varnu {

namespace {

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void appendChunk(std::string& out, std::string_view type, std::string_view body) {
    appendBigEndian(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t typeAt = out.size();
    out.append(type);
    out.append(body);
    const auto* crcStart = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), crcStart, static_cast<uInt>(type.size() + body.size()));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

platform::Data encodePosterPNG(const PosterImage& image) {
    if (image.width < 1 || image.height < 1) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    if (image.bytesPerRow < rowBytes) return {};
    const std::size_t lastRowEnd = image.bytesPerRow * static_cast<std::size_t>(image.height - 1) + rowBytes;
    if (image.pixels.size() < lastRowEnd) return {};

    // Each scanline is a filter byte (0: none) and the row's RGBA bytes.
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');
        const auto* row = image.pixels.data() + image.bytesPerRow * static_cast<std::size_t>(y);
        raw.append(reinterpret_cast<const char*>(row), rowBytes);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    packed.resize(packedSize);

    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(image.width));
    appendBigEndian(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace

    std::string file("\x89PNG\r\n\x1a\n", 8);
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", packed);
    appendChunk(file, "IEND", {});
    return platform::Data(file.begin(), file.end());
}

namespace {

struct Entry {
    std::weak_ptr<const PosterImage> image;
    std::shared_ptr<const platform::ui::Bitmap> bitmap;
};
std::mutex lock;
std::list<Entry> recent;  // most recently asked first

std::shared_ptr<const platform::ui::Bitmap> recentBitmap(const std::shared_ptr<const PosterImage>& image) {
    std::lock_guard guard(lock);
    auto found = std::find_if(recent.begin(), recent.end(),
                              [&](const Entry& entry) { return entry.image.lock() == image; });
    if (found == recent.end()) return nullptr;
    recent.splice(recent.begin(), recent, found);
    return found->bitmap;
}

}  // namespace

std::shared_ptr<const platform::ui::Bitmap> encodedPosterBitmap(const std::shared_ptr<const PosterImage>& image) {
    return image ? recentBitmap(image) : nullptr;
}

std::shared_ptr<const platform::ui::Bitmap> posterBitmap(const std::shared_ptr<const PosterImage>& image) {
    if (!image) return nullptr;
    const auto same = [&](const Entry& entry) { return entry.image.lock() == image; };
    if (auto held = recentBitmap(image)) return held;
    auto bitmap = std::make_shared<platform::ui::Bitmap>();
    if (!image->encoded.empty()) {
        // The file as it came: no pixels encoded again, and the window sends what the server sent.
        bitmap->mimeType = image->encodedMimeType;
        bitmap->bytes = image->encoded;
    } else {
        platform::Data png = encodePosterPNG(*image);
        if (png.empty()) return nullptr;
        bitmap->mimeType = "image/png";
        bitmap->bytes.assign(png.begin(), png.end());
    }
    bitmap->pixelWidth = image->width;
    bitmap->pixelHeight = image->height;
    std::lock_guard guard(lock);
    // Another caller may have encoded the same poster meanwhile: keep the first picture.
    if (auto found = std::find_if(recent.begin(), recent.end(), same); found != recent.end()) return found->bitmap;
    recent.push_front(Entry{image, bitmap});
    while (recent.size() > posterBitmapMemoCount) recent.pop_back();
    return bitmap;
}

}  // namespace varnu
