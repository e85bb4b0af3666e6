#include "Platform/Media/PixelRepack.h"

#include <cstring>

namespace platform {

namespace {

bool isNV12(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
}
bool isP010(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
}
bool isEightBit(Planar420Layout layout) {
    return layout == Planar420Layout::yuv420p8 || layout == Planar420Layout::nv12;
}

const std::uint8_t* row(const Planar420Source& source, int plane, std::size_t y) {
    return source.planes[static_cast<std::size_t>(plane)] +
           source.bytesPerRow[static_cast<std::size_t>(plane)] * static_cast<std::ptrdiff_t>(y);
}

}  // namespace

bool canRepackPlanar420(Planar420Layout layout, OSType pixelFormat) {
    return isEightBit(layout) ? isNV12(pixelFormat) : isP010(pixelFormat);
}

bool repackPlanar420(const Planar420Source& source, CVPixelBuffer& destination) {
    if (!canRepackPlanar420(source.layout, destination.pixelFormatType())) return false;
    if (destination.width() != source.width || destination.height() != source.height) return false;
    const bool threePlanes = source.layout == Planar420Layout::yuv420p8 ||
                             source.layout == Planar420Layout::yuv420p10le;
    for (int p = 0; p < (threePlanes ? 3 : 2); ++p) {
        if (!source.planes[static_cast<std::size_t>(p)]) return false;
    }
    const std::size_t width = source.width;
    const std::size_t height = source.height;
    const std::size_t chromaWidth = (width + 1) / 2;
    const std::size_t chromaHeight = (height + 1) / 2;
    std::uint8_t* lumaOut = destination.baseAddressOfPlane(0);
    std::uint8_t* chromaOut = destination.baseAddressOfPlane(1);
    const std::size_t lumaStride = destination.bytesPerRowOfPlane(0);
    const std::size_t chromaStride = destination.bytesPerRowOfPlane(1);

    switch (source.layout) {
        case Planar420Layout::nv12:
            for (std::size_t y = 0; y < height; ++y) std::memcpy(lumaOut + y * lumaStride, row(source, 0, y), width);
            for (std::size_t y = 0; y < chromaHeight; ++y) {
                std::memcpy(chromaOut + y * chromaStride, row(source, 1, y), chromaWidth * 2);
            }
            return true;
        case Planar420Layout::p010le:
            for (std::size_t y = 0; y < height; ++y) {
                std::memcpy(lumaOut + y * lumaStride, row(source, 0, y), width * 2);
            }
            for (std::size_t y = 0; y < chromaHeight; ++y) {
                std::memcpy(chromaOut + y * chromaStride, row(source, 1, y), chromaWidth * 4);
            }
            return true;
        case Planar420Layout::yuv420p8:
            for (std::size_t y = 0; y < height; ++y) std::memcpy(lumaOut + y * lumaStride, row(source, 0, y), width);
            for (std::size_t y = 0; y < chromaHeight; ++y) {
                const std::uint8_t* u = row(source, 1, y);
                const std::uint8_t* v = row(source, 2, y);
                std::uint8_t* out = chromaOut + y * chromaStride;
                for (std::size_t x = 0; x < chromaWidth; ++x) {
                    out[2 * x] = u[x];
                    out[2 * x + 1] = v[x];
                }
            }
            return true;
        case Planar420Layout::yuv420p10le:
            for (std::size_t y = 0; y < height; ++y) {
                const std::uint8_t* in = row(source, 0, y);
                std::uint8_t* out = lumaOut + y * lumaStride;
                for (std::size_t x = 0; x < width; ++x) {
                    std::uint16_t sample;
                    std::memcpy(&sample, in + 2 * x, 2);
                    sample = static_cast<std::uint16_t>(sample << 6);
                    std::memcpy(out + 2 * x, &sample, 2);
                }
            }
            for (std::size_t y = 0; y < chromaHeight; ++y) {
                const std::uint8_t* u = row(source, 1, y);
                const std::uint8_t* v = row(source, 2, y);
                std::uint8_t* out = chromaOut + y * chromaStride;
                for (std::size_t x = 0; x < chromaWidth; ++x) {
                    std::uint16_t cb;
                    std::uint16_t cr;
                    std::memcpy(&cb, u + 2 * x, 2);
                    std::memcpy(&cr, v + 2 * x, 2);
                    cb = static_cast<std::uint16_t>(cb << 6);
                    cr = static_cast<std::uint16_t>(cr << 6);
                    std::memcpy(out + 4 * x, &cb, 2);
                    std::memcpy(out + 4 * x + 2, &cr, 2);
                }
            }
            return true;
    }
    return false;
}

}  // namespace platform
