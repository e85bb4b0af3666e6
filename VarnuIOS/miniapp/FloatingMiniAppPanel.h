#pragma once
// FloatingMiniAppPanel: the floating window's open panel: the title bar that carries the move drag
// (with "隐藏" over the player and "关闭"), the section switch, the section's content and the corner
// handle that carries the resize drag. It is drawn at its displayed layout: the layout its host
// keeps, moved or grown by the drag in progress and kept inside the canvas. Made by
// FloatingMiniAppView only; main executor only.
#include <functional>
#include <memory>
#include <optional>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/miniapp/FloatingMiniAppLayout.h"
#include "VarnuIOS/miniapp/FloatingMiniAppView.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;

class FloatingMiniAppPanel : public platform::ui::View {
public:
    struct Inputs {
        std::shared_ptr<AppModel> model;
        FloatingMiniAppSection section = FloatingMiniAppSection::games;
        PortalGameKind selectedGame = PortalGameKind::zhajinhua;
        double panelOpacity = 0.91;
        FloatingMiniAppLayout layout;  // the frame clamped by the host
        std::function<void(FloatingMiniAppSection)> onSectionChange;
        std::function<void(PortalGameKind)> onGameChange;
        std::function<void()> onOpenFullScreen;
        std::function<void()> onClose;
        std::function<void()> onHide;  // over the player only
        FloatingMiniAppSize canvas;
        std::function<void(FloatingMiniAppSize)> onMoveEnded;
        std::function<void(FloatingMiniAppSize)> onResizeEnded;
        platform::UserDefaults* defaults = nullptr;
    };
    // A drag of the title bar or of the corner handle: where the press began (in the window's
    // points, which stay put while the panel moves under the pointer) and whether it has travelled
    // the point that starts a drag. Changes no pixel by itself.
    struct Drag {
        std::optional<FloatingMiniAppPoint> start;
        bool dragging = false;
    };

    explicit FloatingMiniAppPanel(Inputs inputs) : in_(std::move(inputs)) {}
    platform::ui::Node body() override;

    // The frame the panel is drawn at right now: its layout and canvas with its two drag
    // translations.
    FloatingMiniAppLayout displayedLayout() const;
    // `layout` (already clamped by its host) moved by a running move drag, else grown by a running
    // resize drag, each clamped to `canvas`; with no drag running, `layout` as it is.
    static FloatingMiniAppLayout displayedLayout(const FloatingMiniAppLayout& layout, const FloatingMiniAppSize& canvas,
                                                 const FloatingMiniAppSize& moveTranslation,
                                                 const FloatingMiniAppSize& resizeTranslation);

private:
    Inputs in_;
    platform::ui::State<FloatingMiniAppSize> moveTranslation_{this, FloatingMiniAppSize{}};
    platform::ui::State<FloatingMiniAppSize> resizeTranslation_{this, FloatingMiniAppSize{}};
    platform::ui::StateObject<Drag> moveDrag_{this, [] { return std::make_shared<Drag>(); }};
    platform::ui::StateObject<Drag> resizeDrag_{this, [] { return std::make_shared<Drag>(); }};
};

}  // namespace varnu
