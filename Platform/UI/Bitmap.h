#pragma once
// An encoded picture (PNG, JPEG, ...) that an Image node shows. Immutable once made; shared freely.
#include <string>

namespace platform::ui {

struct Bitmap {
    std::string mimeType;   // "image/png", "image/jpeg"
    std::string bytes;      // the encoded file
    int pixelWidth = 0;
    int pixelHeight = 0;
};

}  // namespace platform::ui
