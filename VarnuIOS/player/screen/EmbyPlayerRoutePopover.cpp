/*
 * Builds the route panel from values observed on the model and from the switch state passed in by
 * the screen. Static helpers turn each health record into a status text and an enabled state.
 * Opening the panel and pressing the retest button start the same measurement, while tapping a row
 * only calls onSelect.
 */
#include "VarnuIOS/player/screen/EmbyPlayerRoutePopover.h"

#include <memory>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

using namespace platform::ui;

namespace {
Color routePopoverCyan() { return Color::rgb(0x64D2FF); }

// A measurement of every route; the model is held weakly so a closed screen keeps nothing alive.
platform::Task<void> routePopoverMeasure(std::weak_ptr<EmbyModel> weakModel) {
    // The strong reference stays in the coroutine frame, so the model lives until the measurement
    // ends; if it is already gone, nothing is measured.
    auto model = weakModel.lock();
    if (!model) co_return;
    co_await model->refreshRouteHealth();
}
}  // namespace

bool EmbyPlayerRoutePopover::isTesting(const std::vector<EmbyRoute>& routes,
                                       const std::map<std::string, EmbyRouteHealth>& health) {
    // Walks the routes rather than the map, so a record whose route is no longer listed does not
    // count; an empty list gives false.
    for (const auto& route : routes) {
        auto found = health.find(route.id);
        if (found != health.end() && found->second.testing) return true;
    }
    return false;
}

EmbyRouteHealth EmbyPlayerRoutePopover::health(const std::map<std::string, EmbyRouteHealth>& health,
                                               const std::string& routeID) {
    auto found = health.find(routeID);
    if (found != health.end()) return found->second;
    // Not reachable, so a route without a record cannot be selected.
    return EmbyRouteHealth{false, false, 0, "未测速"};
}

std::string EmbyPlayerRoutePopover::statusText(const EmbyRouteHealth& health) {
    // Tested first: a record that is testing and still reachable with 42 ms shows the testing
    // text, not "42 ms".
    if (health.testing) return "测速中";
    if (health.reachable) return std::to_string(health.latencyMilliseconds) + " ms";
    return health.message;
}

bool EmbyPlayerRoutePopover::isSelectable(const EmbyRouteHealth& health, bool isCurrent, bool switching) {
    return health.reachable && !isCurrent && !health.testing && !switching;
}

Node EmbyPlayerRoutePopover::body() {
    auto model = environmentObject<EmbyModel>();
    const auto& routes = observe(model->routes).get();
    const auto& healthMap = observe(model->routeHealth).get();
    const std::string activeID = observe(model->activeRouteID).get();
    const bool testing = isTesting(routes, healthMap);
    // One running switch disables every row and the retest button, not just the target row.
    const bool switching = switchingRouteID.has_value();
    std::weak_ptr<EmbyModel> weakModel = model;
    auto measure = [weakModel] { return routePopoverMeasure(weakModel); };

    Node retestLabel = testing ? ProgressView() : Image("arrow.clockwise");
    if (testing) retestLabel.attribute("controlSize", "small");
    // The measurement takes its own copy of the weak pointer, so it does not depend on this view
    // staying alive.
    Node retest = Button(retestLabel, [measure] { platform::spawn(platform::mainExecutor(), measure()); });
    retest.buttonStyle("plain")
        .disabled(testing || switching)
        .accessibilityLabel("重新测速")
        .accessibilityIdentifier("player.route.retest");
    Node title = Text("网络线路");
    title.font(Font::headline());
    std::vector<Node> parts{HStack(VerticalAlignment::center, std::nullopt, {title, Spacer(), retest})};
    // The message does not need a running switch: text left without a target id is still shown, in
    // the secondary colour.
    if (!switchMessage.empty()) {
        Node message = Text(switchMessage);
        message.font(Font::caption())
            .foregroundStyle(switching ? ShapeStyle(routePopoverCyan()) : ShapeStyle(Color::secondary()));
        message.accessibilityIdentifier("player.route.message");
        parts.push_back(message);
    }

    std::vector<Node> rows;
    for (const auto& route : routes) {
        const bool isCurrent = route.id == activeID;
        const EmbyRouteHealth record = health(healthMap, route.id);
        // An empty optional equals no id, so without a switch no row gets the spinner. On the
        // target row the spinner takes precedence over the current mark.
        Node mark = switchingRouteID == route.id ? ProgressView()
                                                 : Image(isCurrent ? "checkmark.circle.fill" : "circle");
        if (switchingRouteID == route.id) mark.tint(routePopoverCyan());
        Node name = Text(route.name);
        name.font(Font::subheadline().weight(Font::Weight::semibold));
        std::vector<Node> titleRow{name};
        if (isCurrent) {
            Node tag = Text("当前");
            tag.font(Font::caption2()).foregroundStyle(routePopoverCyan());
            titleRow.push_back(tag);
        }
        titleRow.push_back(Spacer(4));
        Node status = Text(statusText(record));
        status.font(Font::caption().monospacedDigit())
            .foregroundStyle(record.reachable ? ShapeStyle(Color::green()) : ShapeStyle(Color::secondary()));
        titleRow.push_back(status);
        Node url = Text(route.url);
        url.font(Font::caption2()).foregroundStyle(Color::secondary()).lineLimit(1);
        Node texts = VStack(HorizontalAlignment::leading, 3,
                            {HStack(VerticalAlignment::center, std::nullopt, titleRow), url});
        Node content = HStack(VerticalAlignment::center, 10, {mark, texts});
        // The rectangular content shape makes the gap left by the spacer tappable too.
        content.padding(EdgeSet::vertical(), 10)
            .foregroundStyle(isCurrent ? routePopoverCyan() : Color::white())
            .contentShape(Shape::rectangle());
        // The action holds copies of the callback and the route, so it stays valid after this loop
        // and if the model's list changes.
        auto select = onSelect;
        Node row = Button(content, [select, route] {
            if (select) select(route);
        });
        row.buttonStyle("plain")
            .disabled(!isSelectable(record, isCurrent, switching))
            .accessibilityIdentifier("player.route.row." + route.id);
        // Ties the row's identity to the route instead of its position in the list.
        row.id(route.id);
        rows.push_back(row);
    }
    Node list = ScrollView(LazyVStack(HorizontalAlignment::center, 0, std::move(rows)), Axis::vertical, true);
    list.frame(FrameLimits{.maxHeight = 280});
    parts.push_back(list);

    Node panel = VStack(HorizontalAlignment::leading, 8, std::move(parts));
    // Padding comes before the frame, so the 320 width includes it: 320 - 2 * 14 leaves 292 for
    // the content.
    panel.padding(14)
        .frame(320)
        .foregroundStyle(Color::white())
        .background(Color::srgb(0.1, 0.1, 0.1))
        .accessibilityIdentifier("player.route.popover");
    // The id is constant, so rebuilding the body when health changes does not start another
    // measurement.
    panel.task(AnyEquatable(std::string("measure")), TaskPriority::userInitiated, measure);
    return panel;
}

}  // namespace varnu
