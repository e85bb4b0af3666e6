/*
 * Each render takes one snapshot of the model (routes, active id, health map, backup state) and
 * builds the whole dialog from it, with the static helpers deriving the recommendation, the
 * testing flag and the status texts. Presses leave that snapshot alone: they start model
 * operations, through startModelTask or by a direct call when adding and deleting, and the
 * observed values bring the outcome into a later render. Health is matched to routes by id, so a
 * route may have no entry. The add form, the pending deletion and the cloud layer are the dialog's
 * own state, which the closures reach through bindings.
 */
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/screens/EmbyCloudBackupDialog.h"
#include "VarnuIOS/watch/screens/EmbyScreenSupport.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// One pass in list order keeps the lowest latency so far, and the strict comparison lets the
// earlier route win a tie: latencies of 80, 35 and 35 ms give the second route. Routes without an
// entry or with an unreachable one are skipped. The testing flag is not consulted, so an entry
// marked both testing and reachable still competes.
std::optional<std::string> EmbyRoutesDialog::recommendedRouteID(const std::vector<EmbyRoute>& routes,
                                                                const std::map<std::string, EmbyRouteHealth>& health) {
    std::optional<std::string> best;
    // This zero is never compared: while best is empty the first reachable route is taken whatever
    // its latency.
    std::int64_t bestLatency = 0;
    for (const auto& route : routes) {
        auto found = health.find(route.id);
        if (found == health.end() || !found->second.reachable) continue;
        if (!best || found->second.latencyMilliseconds < bestLatency) {
            best = route.id;
            bestLatency = found->second.latencyMilliseconds;
        }
    }
    return best;
}

// Testing is checked first, so a route being measured shows progress whatever its reachable flag
// and message hold. The values of untestedHealth fall through to the last case and read "连接测试：不可用
// · 未测速".
std::string EmbyRoutesDialog::healthText(const EmbyRouteHealth& health) {
    if (health.testing) return "连接测试：正在测试…";
    if (health.reachable) return "连接测试：在线 · 延迟 " + std::to_string(health.latencyMilliseconds) + " ms";
    return "连接测试：不可用 · " + health.message;
}

bool EmbyRoutesDialog::isTesting(const std::vector<EmbyRoute>& routes,
                                 const std::map<std::string, EmbyRouteHealth>& health) {
    // Only saved routes count: the entry of a route deleted while it was measured stays "testing"
    // in the model, and would otherwise hold the test button disabled for good.
    return std::any_of(routes.begin(), routes.end(), [&](const EmbyRoute& route) {
        // A route without an entry counts as not testing, so an empty map leaves the test button
        // enabled.
        auto found = health.find(route.id);
        return found != health.end() && found->second.testing;
    });
}

Node EmbyRoutesDialog::body() {
    auto model = environmentObject<EmbyModel>();
    auto dismiss = environment().dismiss;
    const std::vector<EmbyRoute> routes = observe(model->routes).get();
    const std::string active = observe(model->activeRouteID).get();
    const auto health = observe(model->routeHealth).get();
    const std::int64_t backupTime = observe(model->cloudBackupUpdatedAtMilliseconds).get();
    const bool backupLoading = observe(model->cloudBackupLoading).get();
    // The value is not used here; the alert's binding and text further down read errorMessage
    // straight from the model, without observing it.
    observe(model->errorMessage);
    const bool testing = isTesting(routes, health);
    const auto recommended = recommendedRouteID(routes, health);
    std::string testKey;
    // Ids are joined in list order, so ids a and b give "a|b", and adding, removing or reordering
    // routes changes the key. Switching the active route or renaming one does not. Without routes
    // the key is empty.
    for (std::size_t i = 0; i < routes.size(); ++i) testKey += (i ? "|" : "") + routes[i].id;

    // ---- header and notes
    auto cloudShown = showCloudManagement_.binding();
    // The glyph sits in a 32-point frame inside a 44-point one, and the content shape makes the
    // whole outer square answer presses.
    Node cloudFace = Image("cloud.fill");
    cloudFace.font(Font::title3())
        .foregroundStyle(AppTheme::accent())
        .frame(32, 32)
        .frame(44, 44)
        .contentShape(Shape::rectangle());
    Node cloud = Button(cloudFace, [cloudShown] { cloudShown.set(true); });
    cloud.buttonStyle("plain").accessibilityLabel("云端管理").accessibilityIdentifier("routes.cloud");
    // The cloud backup holds the community server's Emby settings; an extra server's model (which
    // keeps no routes of its own) has none to fetch or overwrite, so its dialog offers no cloud.
    std::vector<Node> headerRow{Text("播放线路").font(Font::largeTitle().bold()).foregroundStyle(AppTheme::ink()),
                                Spacer()};
    if (model->persistsRoutes()) headerRow.push_back(cloud);
    Node header = HStack(VerticalAlignment::center, 8, std::move(headerRow));

    std::vector<Node> testLabel;
    if (testing) {
        testLabel.push_back(ProgressView().attribute("controlSize", "mini"));
        testLabel.push_back(Text("测试中…"));
    } else {
        testLabel.push_back(Text("重新测试"));
    }
    Node testFace = HStack(VerticalAlignment::center, 5, std::move(testLabel));
    testFace.font(Font::caption().bold()).foregroundStyle(AppTheme::accent());
    Node test = Button(testFace,
                       [model] { startModelTask(model, [](EmbyModel& m) { return m.refreshRouteHealth(); }); });
    test.buttonStyle("plain").disabled(testing).accessibilityIdentifier("routes.test");
    Node notes = VStack(
        HorizontalAlignment::leading, 8,
        {HStack(VerticalAlignment::center, 8,
                {Text("线路只填写域名地址和自定义名称").font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted()),
                 Spacer(), test}),
         Text("此处切换会刷新媒体库；播放中请用播放器右上角网络按钮切换，并从当前进度续播。")
             .font(Font::caption())
             .foregroundStyle(AppTheme::inkMuted()),
         Text("支持批量粘贴线路，每行一条；延迟越低越适合当前网络。")
             .font(Font::caption2())
             .foregroundStyle(AppTheme::inkMuted())});

    // ---- the route cards
    auto removal = routeToRemove_.binding();
    std::vector<Node> cards;
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const EmbyRoute& route = routes[index];
        const bool isActive = route.id == active;
        auto found = health.find(route.id);
        // The fallback is neither testing nor reachable, so an unmeasured route shows its line in
        // red.
        const EmbyRouteHealth shown = found == health.end() ? untestedHealth() : found->second;
        // The accessibility identifiers go by position, so they move up when an earlier route is
        // deleted; the card's own id below stays with the route.
        const std::string tag = std::to_string(index);

        std::vector<Node> nameLine{Text(route.name).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink())};
        if (isActive)
            nameLine.push_back(Text("当前")
                                   .font(Font::caption2())
                                   .foregroundStyle(AppTheme::accent())
                                   .accessibilityIdentifier("routes.current." + tag));
        // This compares an optional with a string: when no route is reachable the optional is
        // empty and equals no id, so no card gets the badge.
        if (recommended == route.id)
            nameLine.push_back(Text("推荐")
                                   .font(Font::caption2())
                                   .foregroundStyle(AppTheme::green())
                                   .accessibilityIdentifier("routes.recommended." + tag));
        Node healthLine = Text(healthText(shown));
        healthLine.font(Font::caption2())
            .foregroundStyle(shown.testing     ? AppTheme::accent()
                             : shown.reachable ? AppTheme::green()
                                               : AppTheme::red())
            .accessibilityIdentifier("routes.health." + tag);
        Node radio = Image(isActive ? "largecircle.fill.circle" : "circle");
        radio.font(Font::title3()).foregroundStyle(isActive ? AppTheme::accent() : AppTheme::inkMuted());
        Node label = HStack(
            VerticalAlignment::top, 10,
            {radio, VStack(HorizontalAlignment::leading, 3,
                           {HStack(VerticalAlignment::center, 5, std::move(nameLine)),
                            Text(route.url).font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1),
                            healthLine})});
        // Stretching the label and giving it a rectangular content shape lets the blank space
        // beside the text switch the route too.
        label.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .contentShape(Shape::rectangle());
        // The press comes after this render has returned, when the routes vector that route refers
        // into is gone, so the closure carries its own copy of the id.
        const std::string id = route.id;
        Node row = Button(label,
                          [model, id] { startModelTask(model, [id](EmbyModel& m) { return m.switchRoute(id); }); });
        row.buttonStyle("plain").accessibilityIdentifier("routes.row." + tag);
        std::vector<Node> cardItems{row};
        // With a single saved route the card has no trash button, so the dialog does not offer to
        // delete the last one.
        if (routes.size() >= 2) {
            Node trash = Image("trash");
            trash.foregroundStyle(AppTheme::red()).padding(7);
            // The press only notes a copy of the route in routeToRemove_, which opens the
            // confirmation below; nothing is deleted yet.
            Node remove = Button(
                trash, [removal, route] { removal.set(route); }, ButtonRole::destructive);
            remove.buttonStyle("plain").accessibilityLabel("删除线路").accessibilityIdentifier("routes.delete." + tag);
            cardItems.push_back(remove);
        }
        Node card = HStack(VerticalAlignment::top, 8, std::move(cardItems));
        // Padding comes before the background so that the fill covers it, and the clip then rounds
        // both.
        card.padding(12)
            .background(AppTheme::surfaceInset())
            .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
            .id(route.id);
        cards.push_back(std::move(card));
    }
    Node list = LazyVStack(HorizontalAlignment::leading, 8, std::move(cards));

    // ---- the add form
    auto name = routeName_.binding();
    auto urls = routeURLs_.binding();
    Node nameField = TextField("线路名称", name);
    nameField.textInputAutocapitalization("never").autocorrectionDisabled().accessibilityIdentifier("routes.name");
    nameField = fieldLook(nameField, true);
    Node placeholder = Text("域名地址；每行一条，支持批量粘贴");
    placeholder.font(Font::body())
        .foregroundStyle(AppTheme::inkMuted())
        .padding(EdgeInsets{20, 18, 20, 18})
        .allowsHitTesting(false);
    // The editor draws no placeholder of its own: the layer below shows it while the text is empty.
    Node editor = TextEditor(urls);
    // The editor lies above the placeholder in the ZStack, so its own background is hidden to let
    // the hint show through.
    editor.attribute("scrollContentBackground", "hidden")
        .foregroundStyle(AppTheme::ink())
        .padding(8)
        .frame(FrameLimits{.minHeight = 76, .maxHeight = 120})
        .accessibilityLabel("域名地址；每行一条，支持批量粘贴")
        .accessibilityIdentifier("routes.urls");
    Node editorStack = ZStack(Alignment::topLeading(), {If(routeURLs_.get().empty(), placeholder), editor});
    // The look goes on the whole stack, so placeholder and editor share one fill and outline; no
    // padding is added because both children bring their own.
    editorStack = fieldLook(editorStack, false);
    // Blank is judged on the trimmed text, the placeholder on the raw one: a lone line break hides
    // the hint but leaves the add button disabled.
    const bool blank = platform::trimmingWhitespaceAndNewlines(routeURLs_.get()).empty();
    Node add = Button(PrimaryCapsuleButtonStyle::makeBody(Text("添加线路").frame(FrameLimits{.maxWidth = infinity}),
                                                          false),
                      [model, name, urls] {
                          // The button is drawn disabled while the list is blank only once the
                          // press has been answered: a double click's second press finds the
                          // fields the first emptied, and would refuse them as no address.
                          if (platform::trimmingWhitespaceAndNewlines(urls.get()).empty()) return;
                          // The fields empty once the paste is saved, which for an extra server's
                          // routes is after the server's checks; a refused paste stays for the
                          // member to correct, and so does whatever was typed while the check ran.
                          const std::string typedName = name.get();
                          // Both texts are copied before the call because the callback compares
                          // them with what the fields hold when it runs.
                          const std::string typedURLs = urls.get();
                          model->addRoutes(typedName, typedURLs, [name, urls, typedName, typedURLs] {
                              // A change in either field keeps both: if only the name was edited
                              // meanwhile, the pasted addresses stay as well.
                              if (name.get() != typedName || urls.get() != typedURLs) return;
                              name.set(std::string());
                              urls.set(std::string());
                          });
                      });
    add.buttonStyle("plain").disabled(blank).accessibilityIdentifier("routes.add");
    Node form = VStack(HorizontalAlignment::leading, 10, {nameField, editorStack, add});

    Node column = VStack(HorizontalAlignment::leading, 14, {header, notes, list, form});
    column.padding(20);
    Node scroll = ScrollView(column, Axis::vertical, true);
    scroll.background(Fill(AppTheme::pageBackground()).ignoresSafeArea());

    Node done = Button("完成", [dismiss] { dismiss(); });
    done.accessibilityIdentifier("routes.done");
    // The page is settled, with or without the cloud layer, before the title, toolbar, task and
    // alerts are attached, so these apply in both cases.
    Node page = ZStack({scroll});
    if (showCloudManagement_.get()) {
        // Wraps a model operation so that the cloud layer closes first and the operation then runs
        // as a model task. The parameter is generic because each lambda passed in has its own
        // type.
        auto closeThen = [cloudShown, model](auto operation) {
            return [cloudShown, model, operation] {
                cloudShown.set(false);
                startModelTask(model, operation);
            };
        };
        page = ZStack(
            {scroll, view<EmbyCloudBackupDialog>(backupTime, backupLoading,
                                                 closeThen([](EmbyModel& m) { return m.restoreCloudBackup(); }),
                                                 closeThen([](EmbyModel& m) { return m.overwriteCloudBackup(); }),
                                                 [cloudShown] { cloudShown.set(false); })});
    }
    done.attribute("toolbarPlacement", "confirmationAction");
    page.navigationTitle("").navigationBarTitleDisplayMode("inline").toolbar({done});
    // The refresh is awaited in the page's own task, not handed to startModelTask, and is tied to
    // testKey: going from "a" to "a|b" asks for a new measurement.
    page.task(testKey, TaskPriority::userInitiated, [model]() -> Task<void> { co_await model->refreshRouteHealth(); });

    // Whether the question is open follows from routeToRemove_ alone, so there is no second flag
    // to keep in step. Closing clears the route; a request to open is ignored, since it names no
    // route.
    Binding<bool> confirming([removal] { return removal.get().has_value(); },
                             [removal](bool shown) {
                                 if (!shown) removal.set(std::nullopt);
                             });
    page.confirmationDialog("删除线路？", confirming, Visibility::visible,
                            {Button(
                                 "删除",
                                 [model, removal] {
                                     // The route is read before the state is cleared, and an
                                     // already empty state deletes nothing. Only the id of the
                                     // noted copy is used.
                                     if (auto route = removal.get()) model->deleteRoute(route->id);
                                     removal.set(std::nullopt);
                                 },
                                 ButtonRole::destructive)
                                 .accessibilityIdentifier("routes.confirmDelete"),
                             Button(
                                 "取消", [removal] { removal.set(std::nullopt); }, ButtonRole::cancel)});
    // The text is built on every render, also while there is no error, hence the empty fallback.
    page.alert(
        "线路操作失败", errorAlertBinding(model),
        {Button("知道了", [model] { model->errorMessage = std::nullopt; }).accessibilityIdentifier("routes.alert.ok")},
        Text(model->errorMessage.get().value_or("")));
    // The page's colour lies under the bar as well: the dialog is one surface, the bar floating on it.
    Node stack = NavigationStack(page);
    stack.background(Fill(AppTheme::pageBackground()).ignoresSafeArea()).accessibilityIdentifier("routes.dialog");
    // Changes stack in place, so the result can be ignored. It counts this dialog among the
    // screens that alert model errors, matching the alert attached above.
    alertsModelErrors(stack, model);
    return stack;
}

}  // namespace varnu
