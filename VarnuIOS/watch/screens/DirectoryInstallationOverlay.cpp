/*
 * Draws the catalog installation's progress over the app, in one of three forms chosen from a
 * shared state object: nothing, a small corner pill, or a dimmed full-screen card. The body
 * observes that state and picks the form, while the pill and the card's close button write back to
 * it through expand and collapse. Neither of those starts or stops the installation; they change
 * only what is shown.
 */
#include "VarnuIOS/watch/screens/DirectoryInstallationOverlay.h"

#include "VarnuIOS/catalog/DirectoryInstallationState.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

void DirectoryInstallationOverlay::collapse(DirectoryInstallationState& state) {
    state.visible = false;
    // Before completion the state stays active, so the body falls back to the pill. Once complete,
    // closing the card also clears active, and the pill goes too.
    if (*state.complete) state.active = false;
}

void DirectoryInstallationOverlay::expand(DirectoryInstallationState& state) { state.visible = true; }

Node DirectoryInstallationOverlay::body() {
    auto state = state_;
    // All the fields are observed before the first return, so the hidden and pill forms watch the
    // same set as the card.
    const bool active = observe(state->active).get();
    const bool visible = observe(state->visible).get();
    const bool initial = observe(state->initial).get();
    const std::string phase = observe(state->phase).get();
    const std::int64_t done = observe(state->done).get(), total = observe(state->total).get();
    const bool failed = observe(state->failed).get(), complete = observe(state->complete).get();
    if (!active) return EmptyView();

    if (!visible) {
        Node pill = Button(Label(state->statusText(), complete ? "checkmark.circle" : "arrow.down.circle"),
                           [state] { expand(*state); });
        pill.buttonStyle("plain")
            .font(Font::caption())
            .padding(10)
            .background(AppTheme::surface(), Shape::capsule(RoundedCornerStyle::continuous))
            .attribute("material", "regular")
            .accessibilityIdentifier("catalogInstall.pill");
        Node corner = VStack({Spacer(), HStack({pill, Spacer()})});
        corner.padding(12);
        return corner;
    }

    std::vector<Node> rows;
    rows.push_back(Text(initial ? "首次安装影视数据库" : "影视数据库更新").font(Font::title2().bold()));
    rows.push_back(Text(phase).font(Font::headline()).accessibilityIdentifier("catalogInstall.phase"));
    // The guard keeps the division from a zero total: 30 of 120 gives 0.25, while a total of 0
    // shows the spinner, or no indicator at all after a failure.
    if (total >= 1) {
        rows.push_back(ProgressView(static_cast<double>(done) / static_cast<double>(total)));
        rows.push_back(Text("已校验 " + std::to_string(done) + " / " + std::to_string(total) + " 个作品")
                           .font(Font::caption())
                           .accessibilityIdentifier("catalogInstall.count"));
    } else if (!failed) {
        rows.push_back(ProgressView());
    }
    rows.push_back(Text("数据将保存到本机存储，建议预留600 "
                        "MB。完整数据库会跨版本复用；后台下载不阻止浏览和观影，播放期间暂停同步。")
                       .font(Font::subheadline())
                       .foregroundStyle(AppTheme::inkMuted()));
    std::vector<Node> buttons;
    if (failed) {
        auto retry = retry_;
        // The callback may be empty, in which case the press does nothing.
        Node again = Button("重试", [retry] {
            if (retry) retry();
        });
        again.accessibilityIdentifier("catalogInstall.retry");
        buttons.push_back(again);
    }
    buttons.push_back(Spacer());
    // The label is fixed at drawing time, but collapse reads complete again when pressed.
    Node close = Button(complete ? "完成" : "收起，后台下载", [state] { collapse(*state); });
    close.buttonStyle("borderedProminent").accessibilityIdentifier("catalogInstall.close");
    buttons.push_back(close);
    rows.push_back(HStack(VerticalAlignment::center, std::nullopt, std::move(buttons)));
    Node card = VStack(HorizontalAlignment::leading, 16, std::move(rows));
    card.padding(24)
        .frame(FrameLimits{.maxWidth = 420})
        .background(AppTheme::surface(), Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .attribute("material", "regular")
        .padding(20)
        .accessibilityIdentifier("catalogInstall.card");
    return ZStack({Fill(Color::black().opacity(0.3)).ignoresSafeArea(), card});
}

}  // namespace varnu
