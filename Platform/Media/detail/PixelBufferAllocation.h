#pragma once
// Shared between CVPixelBuffer.cpp and CVPixelBufferPool.cpp: the checks and the plane allocation
// of a new pixel buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Media/CVPixelBuffer.h"

namespace platform::detail {

CVReturn checkGeometry(std::size_t width, std::size_t height, OSType format,
                       std::optional<CVPixelFormatLayout>& layout);
CVReturn allocatePlanes(CVPixelBuffer& buffer, std::uint8_t*& memory, std::array<std::uint8_t*, 3>& planes,
                        std::array<std::size_t, 3>& bytesPerRow);

}  // namespace platform::detail
