#pragma once
// Making pictures for Image nodes from pixels the app holds (decoded posters, subtitle bitmaps):
// the PNG form of RGBA scanlines, and a small memo that hands the same picture back for the same
// source object while it lives, so the page keeps one address per picture and nothing is encoded
// twice. The encoder is pure; the memo is thread-safe.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/UI/Bitmap.h"

namespace platform::ui {

// A PNG file of RGBA scanlines (colour type 6, no interlace): `scanlines` holds, for each of the
// `height` rows, a filter byte and the row's `width` pixels of four samples of `bitDepth` bits (8,
// or 16 big-endian). `cicp`: the four bytes of a cICP chunk naming the colour space, or empty.
// Empty when the sizes do not agree or compression fails.
std::string encodedRGBAPNG(std::size_t width, std::size_t height, int bitDepth, std::string_view scanlines,
                           std::string_view cicp = {});

// The pictures made of the most recently asked sources, at most `capacity`, the most recent first.
// A source is known by its object: a picture is handed back only while the source it was made of
// lives, and a source that is gone takes no room.
class RecentBitmaps {
public:
    explicit RecentBitmaps(std::size_t capacity) : capacity_(capacity) {}

    // The picture made of the source, or null; a hit becomes the most recent.
    std::shared_ptr<const Bitmap> find(const std::shared_ptr<const void>& source);
    // Keeps the picture made of the source and returns it, or the one another caller kept for the
    // same source meanwhile (the first stays, so every view shows one picture).
    std::shared_ptr<const Bitmap> keep(const std::shared_ptr<const void>& source,
                                       std::shared_ptr<const Bitmap> picture);

private:
    struct Entry {
        std::weak_ptr<const void> source;
        std::shared_ptr<const Bitmap> picture;
    };
    std::list<Entry>::iterator findLocked(const std::shared_ptr<const void>& source);

    const std::size_t capacity_;
    std::mutex lock_;
    std::list<Entry> recent_;
};

}  // namespace platform::ui
