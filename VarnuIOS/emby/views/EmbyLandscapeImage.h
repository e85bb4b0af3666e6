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
#include <vector>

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
    // The landscape candidates of an item in display order: its landscape artwork list, then its
    // backdrop, each sized for `height`; those that give no address and later repeats dropped.
    static std::vector<std::string> candidateURLs(const EmbyMediaItem& item, int height);
    // An Emby image address asked in the size bucket of `height` (180, 360, 720, 1200): its size
    // items ("maxHeight", "maxWidth", "height", "width", any case) replaced by one "maxHeight" at
    // the end; another address unchanged; none for an empty or unreadable text.
    static std::optional<std::string> sizedURL(const std::string& url, int height);
    static int sizeBucket(int height);

    platform::ui::Node body() override;

private:
    EmbyMediaItem item_;
    int height_;
    ImageHandler onImage_;
};

}  // namespace varnu
