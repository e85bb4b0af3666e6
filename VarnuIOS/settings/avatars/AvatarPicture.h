#pragma once
// Decides whether bytes are a picture the app can show (PNG, JPEG, GIF or WebP with a readable
// size) and wraps them for an Image node. Pure; any thread.
#include <memory>

#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"

namespace varnu {

// The picture, or null when the bytes are no picture of a known format.
std::shared_ptr<const platform::ui::Bitmap> decodeAvatarPicture(const platform::Data& bytes);

}  // namespace varnu
