#pragma once
// What the views that show a picture through the poster cache share: the cache they read through
// and the picture in the window's form, made off the main executor. Main executor only.
#include <memory>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Bitmap.h"

namespace platform::ui {
struct EnvironmentValues;
}

namespace varnu {

class EmbyPosterImageCache;
struct PosterImage;

// The environment's EmbyPosterImageCache when an ancestor provides one (tests), else the
// process's shared one.
std::shared_ptr<EmbyPosterImageCache> posterImageCacheOf(const platform::ui::EnvironmentValues& environment);

// posterBitmap() of the image, null for none: the file as it came is taken at once, an encoding
// runs on the shared pool (not queued behind its decodes when there is nothing to encode).
platform::Task<std::shared_ptr<const platform::ui::Bitmap>> posterPicture(std::shared_ptr<const PosterImage> image);

}  // namespace varnu
