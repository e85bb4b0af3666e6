#include "VarnuIOS/resources/MobilePosterPreview.h"

#include <algorithm>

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
    content.sheet(presented, [url = url_, presented] {
        // The sheet offers about the window's size; the poster keeps 16 points from its edges.
        Node page = GeometryReader([url](const GeometryProxy& size) {
            Node poster = view<SitePosterImage>(url, std::string("photo"), false, ContentMode::fit);
            poster
                .frame(std::min(std::max(size.width - 32, 0.0), 400.0),
                       std::min(std::max(size.height - 32, 0.0), 600.0))
                .accessibilityIdentifier("poster.preview.image");
            Node layers = ZStack({Fill(AppTheme::pageBackground()).ignoresSafeArea(), poster});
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
