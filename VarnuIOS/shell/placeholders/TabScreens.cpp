/*
 * Builds the page of a tab that has no screen of its own yet: its title over a fixed line, in a
 * frame that fills the space offered.
 */
#include "VarnuIOS/shell/placeholders/TabScreens.h"

namespace varnu {

using namespace platform::ui;

Node PlaceholderTab::body() {
    Node page = VStack(HorizontalAlignment::center, 12, {Text(title_).font(Font::title2().bold()), Text("即将上线").font(Font::subheadline())});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).accessibilityIdentifier(identifier_);
    return page;
}

}  // namespace varnu
