#pragma once
// An immutable bitmap, as Core Graphics' image: 8-bit RGBA, premultiplied alpha, rows of
// `bytesPerRow` bytes. Shared by reference (std::shared_ptr<const CGImage>) between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class CGImage {
public:
    // Nothing when the sizes are zero or the pixel buffer is shorter than height × bytesPerRow.
    static std::shared_ptr<const CGImage> make(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                               std::vector<std::uint8_t> rgbaPixels);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    CGImage(std::size_t w, std::size_t h, std::size_t bpr, std::vector<std::uint8_t> px)
        : width_(w), height_(h), bytesPerRow_(bpr), pixels_(std::move(px)) {}
    std::size_t width_, height_, bytesPerRow_;
    std::vector<std::uint8_t> pixels_;
};

inline std::shared_ptr<const CGImage> CGImage::make(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                                    std::vector<std::uint8_t> rgbaPixels) {
    if (width == 0 || height == 0 || bytesPerRow < width * 4 || rgbaPixels.size() < height * bytesPerRow) {
        return nullptr;
    }
    return std::shared_ptr<const CGImage>(new CGImage(width, height, bytesPerRow, std::move(rgbaPixels)));
}

}  // namespace platform
