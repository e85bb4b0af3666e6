#pragma once
// Decides whether bytes are a picture the app can show (PNG, JPEG, GIF or WebP with a readable
// size, a still WebP only) within the avatar bounds, and wraps them for an Image node. Only the
// container's header is read: nothing is decoded for bytes that fail. Pure; any thread.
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
