#pragma once
// CachedRemoteImage: one remote picture (poster, backdrop, cast photo) shown through the poster
// cache: a spinner in the theme's teal while it loads, the picture scaled into the frame (fit or
// fill, its own aspect ratio kept), and the empty artwork with the given symbol when there is no
// address or the load failed. A stale disk copy is shown at once and refreshed quietly: the fresh
// picture replaces it when the download succeeds, and it stays on screen when the download fails.
// A new address restarts the load with the old picture shown until the new answer arrives; an
// answer for an address the view no longer shows is dropped. A picture the cache holds in memory
// (and the window already has) shows in the view's first frame. While nothing is shown yet, the
// spinner lies under an awaited picture (Platform/UI/AwaitedPicture.h): the window's page asks for
// it at once and gets it as soon as the cache has answered, beside the render that takes the
// spinner away; the address stays while that picture is shown.
//
// The cache is the environment's EmbyPosterImageCache when an ancestor provides one (tests), else
// the process's shared one. A picture the cache does not hold in memory waits for its turn in the
// load order (PosterLoadOrder: the environment's or the shared one), where the page's report of
// whether the picture is in sight places it. An image handler, when given, receives every decoded picture the
// view comes to show (the stale copy, then the fresh one) on the window's executor. The load runs as the view's task keyed by the address, on the window's
// executor; its state changes only there and only while that task is current.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/watch/views/PosterLoadOrder.h"

namespace varnu {

struct PosterImage;

class CachedRemoteImage : public platform::ui::View {
public:
    using ImageHandler = std::function<void(std::shared_ptr<const PosterImage>)>;
    CachedRemoteImage(std::optional<platform::URL> url, platform::ui::ContentMode contentMode,
                      std::string placeholderSymbol, ImageHandler onImage = {})
        : url_(std::move(url)),
          contentMode_(contentMode),
          placeholderSymbol_(std::move(placeholderSymbol)),
          onImage_(std::move(onImage)) {}
    // An address text: none when it is empty or does not parse.
    static std::optional<platform::URL> address(const std::string& text);
    // The load rank of the pictures below `node` (PosterLoadOrder::Place::setRank): where the
    // screen guesses they stand before the page reports it; and the rank an environment gives (0
    // when none is set).
    static void setLoadRank(platform::ui::Node& node, int rank);
    static int loadRank(const platform::ui::EnvironmentValues& environment);
    static constexpr const char* loadRankKey = "varnu.posterLoadRank";

    platform::ui::Node body() override;

private:
    std::optional<platform::URL> url_;
    platform::ui::ContentMode contentMode_;
    std::string placeholderSymbol_;
    ImageHandler onImage_;
    platform::ui::State<std::shared_ptr<const platform::ui::Bitmap>> image_{this, nullptr};
    platform::ui::State<bool> failed_{this, false};
    // The picture's standing in the load order, for the view's life (the page's reports change it
    // without a render).
    platform::ui::StateObject<PosterLoadOrder::Place> place_{this,
                                                             [] { return std::make_shared<PosterLoadOrder::Place>(); }};
    // The picture the page asks for while the view loads it, with the address it is of; failed
    // when the view goes or shows another address, so that no request stays held for it.
    struct Awaited {
        std::string address;
        std::shared_ptr<platform::ui::AwaitedPicture> picture;
        void reset(std::string to = {});
        ~Awaited() { reset(); }
    };
    platform::ui::StateObject<Awaited> awaited_{this, [] { return std::make_shared<Awaited>(); }};
};

}  // namespace varnu
