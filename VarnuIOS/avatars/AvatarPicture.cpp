/*
 * Checks avatar bytes against the three avatar bounds with the shared bitmap decoder, for portal
 * downloads, stored files and picked photos alike.
 */
#include "VarnuIOS/avatars/AvatarPicture.h"

#include "Platform/UI/BitmapDecoding.h"

namespace varnu {

std::shared_ptr<const platform::ui::Bitmap> decodeAvatarPicture(const platform::Data& bytes) {
    static constexpr platform::ui::BitmapBounds bounds{maximumAvatarPictureBytes, maximumAvatarPictureSide,
                                                       maximumAvatarPicturePixels};
    return platform::ui::decodeBitmap(bytes, bounds);
}

}  // namespace varnu
