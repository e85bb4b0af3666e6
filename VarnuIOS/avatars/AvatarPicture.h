#pragma once
// The avatar's bounds on the shared picture check (platform::ui::decodeBitmap): PNG, JPEG, GIF or a
// still WebP with a readable size, wrapped for an Image node. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"

namespace varnu {

// Bounds of an avatar picture, on download and before anything shows it.
inline constexpr std::size_t maximumAvatarPictureBytes = 5 * 1024 * 1024;
inline constexpr std::uint32_t maximumAvatarPictureSide = 8192;           // pixels, each side
inline constexpr std::uint64_t maximumAvatarPicturePixels = 25'000'000;  // width × height

// The picture, or null when the bytes are no picture of a known format or pass a bound.
std::shared_ptr<const platform::ui::Bitmap> decodeAvatarPicture(const platform::Data& bytes);

}  // namespace varnu
