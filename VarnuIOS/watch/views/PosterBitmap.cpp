/*
 * Turns a decoded poster into the bitmap a view can show, and remembers recent results by picture.
 * posterBitmap reuses a remembered bitmap, else takes the file's own bytes, else encodes the
 * pixels as PNG; encodedPosterBitmap just asks the memo.
 */
#include "VarnuIOS/watch/views/PosterBitmap.h"

#include <string>
#include <utility>

#include "Platform/UI/BitmapEncoding.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"

namespace varnu {

platform::Data encodePosterPNG(const PosterImage& image) {
    if (image.width < 1 || image.height < 1) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    if (image.bytesPerRow < rowBytes) return {};
    // The last row need not carry its padding: 2 by 3 pixels at 12 bytes per row need 12 * 2 + 8 =
    // 32 bytes, not 36.
    const std::size_t lastRowEnd = image.bytesPerRow * static_cast<std::size_t>(image.height - 1) + rowBytes;
    if (image.pixels.size() < lastRowEnd) return {};

    // Each scanline is a filter byte (0: none) and the row's RGBA bytes.
    std::string raw;
    // The extra byte per row is the filter byte: 2 by 3 pixels take 9 * 3 = 27 bytes.
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');
        // Steps by bytesPerRow but copies rowBytes, which leaves out any padding between rows.
        const auto* row = image.pixels.data() + image.bytesPerRow * static_cast<std::size_t>(y);
        raw.append(reinterpret_cast<const char*>(row), rowBytes);
    }
    const std::string file = platform::ui::encodedRGBAPNG(static_cast<std::size_t>(image.width),
                                                          static_cast<std::size_t>(image.height), 8, raw);
    return platform::Data(file.begin(), file.end());
}

namespace {

// Made at the first call and shared by both functions below, so what one keeps the other finds.
platform::ui::RecentBitmaps& recentPosterBitmaps() {
    static platform::ui::RecentBitmaps recent(posterBitmapMemoCount);
    return recent;
}

}  // namespace

std::shared_ptr<const platform::ui::Bitmap> encodedPosterBitmap(const std::shared_ptr<const PosterImage>& image) {
    return recentPosterBitmaps().find(image);
}

std::shared_ptr<const platform::ui::Bitmap> posterBitmap(const std::shared_ptr<const PosterImage>& image) {
    if (!image) return nullptr;
    if (auto held = recentPosterBitmaps().find(image)) return held;
    auto bitmap = std::make_shared<platform::ui::Bitmap>();
    if (!image->encoded.empty()) {
        // The file as it came: no pixels encoded again, and the window sends what the server sent.
        bitmap->mimeType = image->encodedMimeType;
        bitmap->bytes = image->encoded;
    } else {
        platform::Data png = encodePosterPNG(*image);
        // Empty data means that the size or the pixel buffer did not fit; nothing is remembered
        // then, and the caller gets null.
        if (png.empty()) return nullptr;
        bitmap->mimeType = "image/png";
        bitmap->bytes.assign(png.begin(), png.end());
    }
    // The size comes from the decoded picture in both cases, also when the bytes are the file's
    // own.
    bitmap->pixelWidth = image->width;
    bitmap->pixelHeight = image->height;
    // Another caller may have encoded the same poster meanwhile: the first picture stays.
    return recentPosterBitmaps().keep(image, std::move(bitmap));
}

}  // namespace varnu
