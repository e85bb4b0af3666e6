#include "VarnuIOS/resources/MobilePosterPreview.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/resources/SitePosterImage.h"

namespace varnu {

using namespace platform::ui;

Node MobilePosterPreview::body() {
    auto presented = presented_.binding();
    const bool hasAddress = !url_.empty();
    auto open = [presented, hasAddress] {
        if (hasAddress) presented.set(true);
    };
    Node content = content_;
    content.onLongPressGesture(0.5, 10, open).accessibilityAction("预览海报", open);
    content.sheet(presented, [url = url_, presented, roomWidth = roomWidth_.binding(),
                              roomHeight = roomHeight_.binding()] {
        // The poster keeps 16 points from the edges of the room the sheet offers, measured by the
        // scroll view that fills it; until it has been, the window's size stands in.
        Node page = GeometryReader([url, roomWidth, roomHeight](const GeometryProxy& window) {
            const double width = roomWidth.get() > 0 ? roomWidth.get() : window.width;
            const double height = roomHeight.get() > 0 ? roomHeight.get() : window.height;
            Node poster = view<SitePosterImage>(url, std::string("photo"), false, ContentMode::fit);
            poster.frame(std::min(std::max(width - 32, 0.0), 400.0), std::min(std::max(height - 32, 0.0), 600.0))
                .accessibilityIdentifier("poster.preview.image");
            // Once measured, the room fills what the sheet offers and the poster stands at its centre.
            Node room = ZStack({poster});
            room.frame(FrameLimits{.minWidth = roomWidth.get() > 0 ? std::optional<double>(width) : std::nullopt,
                                   .maxWidth = infinity,
                                   .minHeight = roomHeight.get() > 0 ? std::optional<double>(height) : std::nullopt,
                                   .maxHeight = infinity});
            Node scroll = ScrollView(room, Axis::vertical, false);
            scroll.onScrollGeometryChange([roomWidth, roomHeight](const ScrollGeometry& geometry) {
                if (geometry.containerWidth > 0 && std::abs(geometry.containerWidth - roomWidth.get()) > 0.5)
                    roomWidth.set(geometry.containerWidth);
                if (geometry.containerHeight > 0 && std::abs(geometry.containerHeight - roomHeight.get()) > 0.5)
                    roomHeight.set(geometry.containerHeight);
            });
            Node layers = ZStack({Fill(AppTheme::pageBackground()).ignoresSafeArea(), scroll});
            layers.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
            return layers;
        });
        Node close = Button("关闭", [presented] { presented.set(false); });
        close.accessibilityIdentifier("poster.preview.close");
        close.attribute("toolbarPlacement", "confirmationAction");
        page.navigationTitle("海报预览").navigationBarTitleDisplayMode("inline").toolbar({close});
        Node stack = NavigationStack(page);
        // The sheet hangs from a poster inside a card's plain button, whose style it would take on:
        // its bar's 关闭 would then read as a label in the card's text colour, not as the bar's button.
        stack.buttonStyle("automatic")
            .presentationDragIndicator(Visibility::visible)
            .accessibilityIdentifier("poster.preview");
        return stack;
    });
    return content;
}

Node mobilePosterPreview(Node content, std::string url) {
    return view<MobilePosterPreview>(std::move(content), std::move(url));
}

}  // namespace varnu
