#pragma once
// EmbyLandscapeImage: the landscape artwork of an item (episode stills, backdrops of the item or
// its series) filling its frame through the poster cache. Until the hero subsystem's artwork
// chooser lands it shows the first address the item carries: its landscape artwork list, its
// backdrop, else its poster; `height` (the largest image height the chooser asks the server for)
// is kept for it. The image handler receives each decoded picture shown. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Bitmap.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"

namespace varnu {

struct PosterImage;

class EmbyLandscapeImage : public platform::ui::View {
public:
    using ImageHandler = std::function<void(std::shared_ptr<const PosterImage>)>;
    EmbyLandscapeImage(EmbyMediaItem item, int height, ImageHandler onImage = {})
        : item_(std::move(item)), height_(height), onImage_(std::move(onImage)) {}

    // The address shown for the item: none when it carries none.
    static std::optional<std::string> artworkAddress(const EmbyMediaItem& item);

    platform::ui::Node body() override;

private:
    EmbyMediaItem item_;
    int height_;
    ImageHandler onImage_;
};

}  // namespace varnu
