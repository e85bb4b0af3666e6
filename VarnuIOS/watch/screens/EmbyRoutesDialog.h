#pragma once
// EmbyRoutesDialog: the sheet on which the member manages the addresses (routes) of the
// community's Emby server: each saved route with its live connection test (online and latency, or
// why not), the active and the recommended one, a tap to switch, a confirmed delete, an add form
// for pasted addresses (one per line) and the cloud backup dialog laid over it. Everything comes
// from the environment's EmbyModel and every change is one of its operations; the dialog keeps
// only its form and three presentation values. A task keyed by the route ids measures the routes
// while the dialog is shown. Main executor only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbyRouteHealth.h"

namespace varnu {

class EmbyRoutesDialog : public platform::ui::View {
public:
    // The route the list recommends: the first reachable route of least latency; none when none
    // is reachable.
    static std::optional<std::string> recommendedRouteID(const std::vector<EmbyRoute>& routes,
                                                         const std::map<std::string, EmbyRouteHealth>& health);
    // "连接测试：正在测试…", "连接测试：在线 · 延迟 <n> ms" or "连接测试：不可用 · <message>".
    static std::string healthText(const EmbyRouteHealth& health);
    // The health shown for a route without a measurement.
    static EmbyRouteHealth untestedHealth() { return EmbyRouteHealth{false, false, 0, "未测速"}; }
    // Whether a measurement of a saved route is running (entries of removed routes do not count).
    static bool isTesting(const std::vector<EmbyRoute>& routes, const std::map<std::string, EmbyRouteHealth>& health);

    platform::ui::Node body() override;

private:
    platform::ui::State<bool> showCloudManagement_{this, false};
    platform::ui::State<std::string> routeName_{this, std::string()};
    platform::ui::State<std::string> routeURLs_{this, std::string()};
    platform::ui::State<std::optional<EmbyRoute>> routeToRemove_{this, std::nullopt};
};

}  // namespace varnu
