/*
 * Turns a game snapshot into a card with a grid of emote buttons and a short list of recent talk.
 * body() returns an empty view when the snapshot has neither, and otherwise either part may be
 * empty by itself. Control leaves through the stored callback, which receives the pressed emote;
 * the panel adds no line of its own, so new talk shows only when it is built with a newer
 * snapshot.
 */
#include "VarnuIOS/games/views/GameCloudLinePanel.h"

#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

std::string GameCloudLinePanel::sourceMark(std::string_view senderSource) {
    // Lowercasing first makes "APP" and "app" the same. Whatever matches neither name, an empty
    // source included, gets the last mark.
    const std::string source = platform::lowercased(senderSource);
    if (source == "app") return "📱";
    if (source == "web") return "🌐";
    return "✈️";
}

Node GameCloudLinePanel::body() {
    if (snapshot_.emotes.empty() && snapshot_.cloudLines.empty()) return EmptyView();
    Node header = HStack(VerticalAlignment::center, 8,
                         {Text("云端台词").font(Font::headline()).foregroundStyle(GameTheme::accent()), Spacer(),
                          Text("网页、APP、TG 同桌同步").font(Font::caption2()).foregroundStyle(GameTheme::secondaryText())});
    std::vector<Node> buttons;
    for (const auto& emote : snapshot_.emotes) {
        Node face = Text(emote.icon + " " + emote.label);
        face.font(Font::caption().bold())
            .foregroundStyle(GameTheme::primaryText())
            .padding(EdgeSet::vertical(), 9)
            .frame(FrameLimits{.maxWidth = infinity})
            .overlay(RoundedRectangle(12, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1));
        // The action owns copies of the callback and the emote, so it does not depend on this view
        // or the loop variable when it is pressed later. The callback is tested first because
        // calling an empty std::function throws.
        auto send = send_;
        const PortalGameEmote chosen = emote;
        Node button = Button(face, [send, chosen] {
            if (send) send(chosen);
        });
        button.buttonStyle("plain").disabled(!enabled_).id(emote.key).accessibilityIdentifier("cloudLine.emote." + emote.key);
        buttons.push_back(button);
    }
    Node grid = LazyVGrid({GridItem::flexible(10), GridItem::flexible(10), GridItem::flexible(10)}, 8, std::move(buttons));
    std::vector<Node> lines;
    const auto& all = snapshot_.cloudLines;
    // The sizes are unsigned, so the comparison must come before the subtraction or a short list
    // would wrap to a huge index. With 8 lines `first` is 3 and the loop visits 7, 6, 5, 4, 3;
    // with 2 lines it visits 1, 0. The index is compared before it is lowered, which lets the body
    // reach index 0.
    const std::size_t first = all.size() > shownLines ? all.size() - shownLines : 0;
    for (std::size_t i = all.size(); i-- > first;) {
        const PortalCloudLine& line = all[i];
        Node block = VStack(HorizontalAlignment::leading, 4,
                            {Text(line.icon + " " + line.headline).font(Font::caption().bold()).foregroundStyle(GameTheme::gold()),
                             Text("“" + line.line + "”").font(Font::subheadline()).foregroundStyle(GameTheme::primaryText()),
                             Text(sourceMark(line.senderSource) + " " + line.senderName)
                                 .font(Font::caption2())
                                 .foregroundStyle(GameTheme::secondaryText())});
        block.padding(11)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(GameTheme::field())
            .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
            .id(line.id)
            .accessibilityIdentifier("cloudLine.line." + line.id);
        lines.push_back(block);
    }
    // The lines go in as a group, not a stack, so they take the card's own spacing of 10.
    Node card = VStack(HorizontalAlignment::leading, 10, {header, grid, Group(std::move(lines))});
    card.padding(16)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(card);
    finished.overlay(RoundedRectangle(20, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
        .accessibilityIdentifier("cloudLines");
    return finished;
}

}  // namespace varnu
