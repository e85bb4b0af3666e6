#pragma once
// A page of one button that opens the app's player screen of an item over it, as a detail page
// does: the root of a window for the walks through the player and for the benchmarks of the
// screen. Test support only.
#include <memory>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu::testing {

// The page's root, with `model` in its environment: a button labelled `label` (identifier "open")
// that covers the page with the player screen of `item`.
platform::ui::Node playerOpenerPage(std::shared_ptr<EmbyModel> model, EmbyMediaItem item,
                                    const std::string& label = "打开影片");

}  // namespace varnu::testing
