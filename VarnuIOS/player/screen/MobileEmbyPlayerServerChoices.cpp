#include "VarnuIOS/player/screen/MobileEmbyPlayerServerChoices.h"

#include "Platform/Concurrency/Task.h"

namespace varnu {

using platform::ui::Node;

bool MobileEmbyPlayerServerChoices::sameInputs(const View& previous) const {
    auto* before = dynamic_cast<const MobileEmbyPlayerServerChoices*>(&previous);
    // The context and the action belong to the one player screen; the item decides.
    return before && before->item.id == item.id && before->context.label == context.label;
}

Node MobileEmbyPlayerServerChoices::body() {
    using namespace platform::ui;
    auto me = std::static_pointer_cast<MobileEmbyPlayerServerChoices>(shared_from_this());
    std::vector<Node> parts;
    if (loading.get()) {
        Node progress = HStack(VerticalAlignment::center, 8,
                               {ProgressView(), Text("正在查找其他服务器的片源…").font(Font::subheadline()), Spacer()});
        progress.padding(EdgeInsets{9, 16, 9, 16}).accessibilityIdentifier("player.otherServers.loading");
        // The lookup belongs to the progress line: it ends with it, and a new item starts it again.
        progress.task(item.id, TaskPriority::userInitiated, [me]() -> platform::Task<void> {
            std::vector<MobileEmbyPlaybackChoice> found;
            if (me->context.alternatives) found = co_await me->context.alternatives(me->item);
            if (platform::isCancelled()) {
                // A list dropped unseen still holds play sessions on its servers.
                if (me->context.release && !found.empty()) me->context.release(std::move(found), std::nullopt);
                co_return;
            }
            me->choices = std::move(found);
            me->loading = false;
        });
        parts.push_back(std::move(progress));
    }
    for (const auto& choice : choices.get()) {
        // Laid out as the option pages' own rows: the server's mark, the label as it stands.
        Node title = Text(choice.label);
        title.font(Font::subheadline()).lineLimit(2).multilineTextAlignment(TextAlignment::leading);
        Node label = HStack(VerticalAlignment::center, 8, {Image("server.rack"), title, Spacer()});
        label.padding(EdgeInsets{9, 16, 9, 16})
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 37})
            .contentShape(Shape::rectangle());
        Node row = Button(label, [me, choice] {
            me->releaseChoices(choice.id());
            if (me->select) me->select(choice);
        });
        row.buttonStyle("plain").accessibilityIdentifier("player.otherServers." + choice.id());
        parts.push_back(std::move(row));
    }
    Node content = Group(std::move(parts));
    // The copies the member leaves without picking one end on their servers.
    content.onDisappear([me] { me->releaseChoices(std::nullopt); });
    return content;
}

void MobileEmbyPlayerServerChoices::releaseChoices(const std::optional<std::string>& kept) {
    if (released_ || choices.get().empty()) return;
    released_ = true;
    if (context.release) context.release(choices.get(), kept);
}

}  // namespace varnu
