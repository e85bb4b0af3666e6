#pragma once
// EmbyPlayerRoutePopover: the player's route panel. Lists the saved routes of the Emby server with
// their measured health, marks the route in use, shows the running switch (a spinner on its target
// row and its message), and starts a switch through `onSelect` when a reachable other route is
// tapped. Opening it measures every route once; its button measures again. It keeps no state: the
// routes, health and active route come from the environment's EmbyModel, the switch state from the
// screen. Main executor only.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbyRouteHealth.h"

namespace varnu {

class EmbyPlayerRoutePopover : public platform::ui::View {
public:
    EmbyPlayerRoutePopover(std::optional<std::string> switchingRouteID, std::string switchMessage,
                           std::function<void(const EmbyRoute&)> onSelect)
        : switchingRouteID(std::move(switchingRouteID)),
          switchMessage(std::move(switchMessage)),
          onSelect(std::move(onSelect)) {}

    std::optional<std::string> switchingRouteID;
    std::string switchMessage;
    std::function<void(const EmbyRoute&)> onSelect;

    // A route of `routes` whose health record is being measured.
    static bool isTesting(const std::vector<EmbyRoute>& routes, const std::map<std::string, EmbyRouteHealth>& health);
    // The route's record, or testing false, reachable false, 0 ms, "未测速".
    static EmbyRouteHealth health(const std::map<std::string, EmbyRouteHealth>& health, const std::string& routeID);
    // "测速中", "<latency> ms" or the record's message.
    static std::string statusText(const EmbyRouteHealth& health);
    // Reachable, not the current route, not measured now, and no switch running.
    static bool isSelectable(const EmbyRouteHealth& health, bool isCurrent, bool switching);

    platform::ui::Node body() override;
};

}  // namespace varnu
