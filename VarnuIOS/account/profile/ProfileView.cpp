// The profile hub, its pages (account, appearance, notifications, playback, mini-app, services,
// diagnostics and update) and the diagnostics switch.
#include "VarnuIOS/account/profile/ProfileView.h"

#include <cmath>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Media/Camera.h"
#include "Platform/System/Application.h"
#include "Platform/System/AuthorizationOptions.h"
#include "Platform/System/UserNotificationCenter.h"
#include "VarnuIOS/account/CardFrame.h"
#include "VarnuIOS/account/profile/AvatarEditorView.h"
#include "VarnuIOS/account/profile/PlayerSettingsCard.h"
#include "VarnuIOS/account/tvlogin/TVLoginScanner.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/chatroom/ChatWallpaper.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/games/sheet/GameAudioController.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/settings/appearance/AppearanceSettings.h"
#include "VarnuIOS/settings/appearance/IOSPosterSizeSettings.h"
#include "VarnuIOS/settings/appearance/MobileSettingsSection.h"
#include "VarnuIOS/settings/navigation/AppNavigationSettings.h"
#include "VarnuIOS/settings/update/AppVersionUpdateCard.h"
#include "VarnuIOS/site/SiteResourceModel.h"
#include "VarnuIOS/watch/screens/EmbyLoginSheet.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The texts of one settings section, used both for its row on the hub and for the title of its
// page. The pointers refer to string literals, so copies own nothing and never dangle.
struct SectionInfo {
    const char* icon;
    const char* title;
    const char* subtitle;
};

// The switch has no default branch, so a compiler that checks enum switches can point out a newly
// added section that has no texts here.
SectionInfo info(MobileSettingsSection section) {
    switch (section) {
        case MobileSettingsSection::account: return {"person.crop.circle.fill", "账号与安全", "头像、每日签到与会话安全"};
        case MobileSettingsSection::appearance: return {"paintpalette.fill", "外观与聊天", "明亮 / 深色、聊天背景与悬浮导航"};
        case MobileSettingsSection::notifications: return {"bell.badge.fill", "通知与声音", "消息、回合提醒与游戏音效"};
        case MobileSettingsSection::playback: return {"play.rectangle.fill", "观影与播放", "海报尺寸、字幕、音轨与本地缓存"};
        case MobileSettingsSection::miniApp: return {"rectangle.on.rectangle", "悬浮小程序", "播放时显示与透明度"};
        case MobileSettingsSection::services: return {"network", "连接服务", "Emby、站内资源与下载器"};
        case MobileSettingsSection::support: return {"gearshape.2.fill", "诊断与更新", "错误报告、版本与更新"};
    }
    // Reached only by a value outside the enumerators above; empty strings keep the pointers valid
    // for the Text and Image calls that take them.
    return {"", "", ""};
}

// A row of the account and services cards: the symbol in a tile, the title over the detail.
Node statusRow(const char* symbol, std::string title, std::string detail, std::string identifier) {
    Node icon = Image(symbol);
    // The modifiers change `icon` in place, which is why their result is not assigned. The order
    // matters: the frame makes the 46 by 46 tile, the background fills it, and the clip then
    // rounds the filled tile and not the bare symbol.
    icon.font(Font::title3())
        .foregroundStyle(AppTheme::accent())
        .frame(46, 46)
        .background(AppTheme::fieldFill())
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
    // The identifier sits on the detail text, the part that carries the state, so a lookup by
    // identifier finds the current wording and not the fixed title.
    return HStack(VerticalAlignment::center, 14,
                  {icon, VStack(HorizontalAlignment::leading, 3,
                                {Text(std::move(title)).font(Font::headline()).foregroundStyle(AppTheme::ink()),
                                 Text(std::move(detail)).font(Font::body()).foregroundStyle(AppTheme::muted()).accessibilityIdentifier(identifier)})});
}

// The common frame of the settings cards. Without a foreground the column's colour is left alone,
// and items that set their own colour need none.
Node pageCard(std::vector<Node> items, double spacing, ColorScheme scheme, Color stroke, std::optional<Color> foreground = std::nullopt) {
    Node column = VStack(HorizontalAlignment::leading, spacing, std::move(items));
    // Widened before the card frame is put around it, so the card fills the page width even when
    // its items are short.
    column.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    if (foreground) column.foregroundStyle(*foreground);
    return cardFrame(column, scheme, stroke);
}

// Runs a coroutine from a plain button callback, which cannot await. The callable is handed over
// and not a task already made from it, because a coroutine lambda keeps its captures in the
// closure object and not in the coroutine frame: the closure has to live as long as the task.
template <class Make>
void start(platform::Executor& executor, Make make) {
    platform::spawn(executor, make);
}

}  // namespace

// Brings any stored or dragged number into 0.45 to 1. The finite check has to come first, since
// NaN fails both comparisons and would be returned unchanged. So 0.2 gives 0.45, 1.3 gives 1, and
// NaN or an infinity gives 0.91, the same number the setting starts with.
double ProfileView::clampedMiniAppOpacity(double value) {
    if (!std::isfinite(value)) value = 0.91;
    if (value <= 0.45) return 0.45;
    return value > 1 ? 1 : value;
}

// Whole percent, rounded down, from 45 to 100. The small addition makes up for binary fractions:
// 0.57 * 100 comes out just under 57 and would otherwise show as 56, while 0.579 still gives 57.
int ProfileView::miniAppOpacityPercent(double value) { return static_cast<int>(std::floor(clampedMiniAppOpacity(value) * 100 + 1e-9)); }

// The stored settings take their store from the member `services_`, because the parameter has been
// moved from by then. Members are initialised in the order of their declaration, so `services_`
// must stay declared ahead of the four settings. Without services each of them gets a null store.
ProfileView::ProfileView(std::shared_ptr<VarnuAppServices> services)
    : services_(std::move(services)),
      showsChatGameNotices_(this, "varnu.chat.gameNoticesEnabled", true, services_ ? services_->defaults : nullptr),
      gameAudioEnabled_(this, "varnu.gameAudioEnabled", true, services_ ? services_->defaults : nullptr),
      playerMiniAppEnabled_(this, "varnu.miniApp.playerEnabled", true, services_ ? services_->defaults : nullptr),
      miniAppOpacity_(this, "varnu.miniApp.opacity", 0.91, services_ ? services_->defaults : nullptr) {}

// The card with the avatar, name, UID and Telegram state, shown at the top of the hub and again on
// the account page. It only raises the flag for the avatar editor; the sheet itself hangs on the
// stack built in body(). AppModel and AvatarStore are used directly, so the environment must
// supply both.
Node ProfileView::accountHeader() {
    auto app = environmentObject<AppModel>();
    auto avatars = environmentObject<AvatarStore>();
    const auto& profile = observe(app->profile).get();
    const auto& picture = observe(avatars->image).get();
    const bool avatarBusy = observe(avatars->busy).get();
    // Zero stands for no profile, and the check for an id of at least 1 below then rules the
    // picture out.
    const std::int64_t accountID = profile ? profile->account.id : 0;
    // The store's picture counts only if it belongs to the account shown and was loaded for the
    // portal address the client now uses. After a change of member or portal the placeholder
    // appears until a matching picture is there, and not the previous member's face.
    const bool showsPicture = picture && avatars->owner() == accountID && accountID >= 1 &&
                              avatars->environment() == app->client()->baseURL().absoluteString();
    Node face = showsPicture ? Image(picture).resizable().scaledTo(ContentMode::fill).clipShape(Shape::circle())
                             : Image("person.fill").font(Font::system(34)).foregroundStyle(AppTheme::accent());
    face.accessibilityIdentifier(showsPicture ? "profile.avatar.picture" : "profile.avatar.placeholder");
    Node badge = Image("camera.fill");
    badge.font(Font::caption()).foregroundStyle(AppTheme::onAccent()).padding(7).background(AppTheme::accent(), Shape::circle());
    Node avatar = ZStack({Circle().fill(AppTheme::accent().opacity(0.18)), face});
    avatar.frame(78, 78).overlay(badge, Alignment::bottomTrailing());
    auto editor = showAvatarEditor_.binding();
    Node avatarButton = Button(avatar, [editor] { editor.set(true); });
    // While the avatar store is busy the button is disabled, so the editor cannot be opened from
    // here in the middle of that work.
    avatarButton.buttonStyle("plain").disabled(avatarBusy).accessibilityLabel("更换头像").accessibilityIdentifier("profile.avatar");

    // An account may have no portal UID; anything below 1 counts as none and the line then reads
    // as a Telegram account. With UID 1024 it reads "Varnu UID 1024".
    const bool hasUID = profile && profile->account.varnuUID >= 1;
    const bool linked = profile && profile->account.telegramLinked;
    Node lines = VStack(HorizontalAlignment::leading, 7,
                        {Text(profile ? profile->account.displayName : std::string("Varnu")).font(Font::title2().bold()).foregroundStyle(AppTheme::ink())
                             .accessibilityIdentifier("profile.name"),
                         Text(hasUID ? "Varnu UID " + std::to_string(profile->account.varnuUID) : std::string("Telegram 账号"))
                             .foregroundStyle(AppTheme::muted())
                             .accessibilityIdentifier("profile.uid"),
                         statusBadge(linked ? "Telegram 已关联" : "Telegram 待关联", AppTheme::success()).accessibilityIdentifier("profile.telegram")});
    Node card = HStack(VerticalAlignment::center, 18, {avatarButton, lines, Spacer()});
    // Padding comes before the background so the gradient also covers the margin, and the border
    // is laid on after the clip so the clip cannot cut into it.
    card.padding(22)
        .background(LinearGradient::colors({AppTheme::accentSoft(), AppTheme::surface()}, UnitPoint::topLeading(), UnitPoint::bottomTrailing()))
        .clipShape(Shape::roundedRectangle(28, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(28, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.5), 1))
        .accessibilityIdentifier("profile.header");
    return card;
}

// Builds the hub: the header, the TV login entry for a signed-in member, and a link for each
// section. Links carry a section's raw value as text, which the navigation destination turns back
// into a section and passes to page(). The sheets and the logout alert are driven by state flags
// that the header and the pages set.
Node ProfileView::body() {
    auto app = environmentObject<AppModel>();
    auto emby = environmentObject<EmbyModel>();
    const ColorScheme scheme = environment().colorScheme;
    const auto& profile = observe(app->profile).get();
    // A camera given through the services takes precedence over the shared one. Only the address
    // is kept, so the object must outlive the scanner sheet.
    platform::Camera* camera = services_ && services_->camera ? services_->camera : &platform::Camera::shared();

    std::vector<Node> items{accountHeader()};
    // Signing in a television needs an account, so the entry is left out without a profile or with
    // an id below 1.
    if (profile && profile->account.id >= 1) {
        auto scan = scanAccount_.binding();
        // Copied because the button's closure runs later, when the observed profile may already
        // have been replaced. Pressing stores this copy in `scanAccount_`, and that alone opens
        // the scanner sheet.
        PortalAccount account = profile->account;
        Node label = Label("扫一扫登录电视", "qrcode.viewfinder");
        label.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .padding(16)
            .background(appCardSurface(scheme))
            .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
        label = lightCardDepth(label);
        Node entry = Button(label, [scan, account] { scan.set(account); });
        entry.buttonStyle("plain").accessibilityIdentifier("profile.tvLogin");
        items.push_back(entry);
    }
    for (MobileSettingsSection section : allMobileSettingsSections) {
        const SectionInfo i = info(section);
        Node icon = Image(i.icon);
        icon.font(Font::title3())
            .foregroundStyle(AppTheme::accent())
            .frame(44, 44)
            .background(AppTheme::accent().opacity(0.1))
            .clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
        Node row = HStack(VerticalAlignment::center, 14,
                          {icon,
                           VStack(HorizontalAlignment::leading, 4,
                                  {Text(i.title).font(Font::headline()).foregroundStyle(AppTheme::ink()),
                                   Text(i.subtitle).font(Font::caption()).foregroundStyle(AppTheme::muted())}),
                           Spacer(), Image("chevron.right").font(Font::caption().bold()).foregroundStyle(AppTheme::muted())});
        row.frame(FrameLimits{.maxWidth = infinity, .minHeight = 52, .alignment = Alignment::leading()})
            .padding(16)
            .background(appCardSurface(scheme))
            .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
        row = lightCardDepth(row);
        // The raw value is the link's payload and has to be the text that
        // mobileSettingsSectionFromRawValue() reads back in the destination below.
        Node link = NavigationLink(row, std::string(rawValue(section)));
        link.buttonStyle("plain").accessibilityLabel(i.title).accessibilityIdentifier("profile.row." + std::string(rawValue(section)));
        items.push_back(std::move(link));
    }
    Node column = LazyVStack(HorizontalAlignment::leading, 18, std::move(items));
    column.padding(EdgeInsets{12, 20, 24, 20}).tint(AppTheme::accent()).foregroundStyle(AppTheme::ink());
    Node root = ZStack({appPageBackdrop(scheme).ignoresSafeArea(), ScrollView(column, Axis::vertical, false)});
    root.navigationTitle("设置").navigationBarTitleDisplayMode("large");
    // The destination closure calls page() after body() has returned, so it holds the view by
    // shared pointer. shared_from_this() requires that this view is itself owned by one, so it
    // cannot be a plain local object.
    auto self = std::static_pointer_cast<ProfileView>(shared_from_this());
    root.navigationDestination([self](const std::string& value) {
        auto section = mobileSettingsSectionFromRawValue(value);
        // Text that names no section leads to an empty view, so a stale or foreign navigation
        // value does no harm to the stack.
        return section ? self->page(*section) : EmptyView();
    });

    Node stack = NavigationStack(root);
    stack.accessibilityIdentifier("screen.profile");

    // ---- sheets and the logout confirmation, reachable from every page
    auto scan = scanAccount_.binding();
    // Presents the optional account as the yes or no a sheet wants: shown while an account is set.
    // Dismissing clears the account; a write of true is ignored, since there would be no account
    // to go with it.
    Binding<bool> scanShown([scan] { return scan.get().has_value(); },
                            [scan](bool shown) {
                                if (!shown) scan.set(std::nullopt);
                            });
    // Taken by value at this render so the sheet's closure has its own account, independent of the
    // state being cleared on dismissal.
    const auto scanFor = scanAccount_.get();
    stack.sheet(scanShown, [scanFor, app, camera] {
        if (!scanFor) return EmptyView();
        Node sheet = view<TVLoginScanner>(*scanFor, app, *camera);
        // The account id is part of the sheet's identity: accounts 7 and 8 give "tv-7" and "tv-8",
        // so a scanner made for one is not taken for the other's.
        sheet.id("tv-" + std::to_string(scanFor->id));
        return sheet;
    });
    auto embyShown = showEmby_.binding();
    // The model is handed to the sheet explicitly, so the login sheet works on the same EmbyModel
    // that this screen observes.
    stack.sheet(embyShown, [emby] { return view<EmbyLoginSheet>().environmentObject(emby); });
    auto avatarShown = showAvatarEditor_.binding();
    stack.sheet(avatarShown, [] { return view<AvatarEditorView>(); });
    stack.alert("退出社区账号？", showLogout_.binding(),
                {Button("取消", [] {}, ButtonRole::cancel),
                 Button("退出",
                        [app] {
                            // Logging out is asynchronous, so the button starts it on the app's
                            // executor and returns. The closure holds `app` by value, which keeps
                            // the model alive until the work has been handed over.
                            start(app->executor(), [app]() -> Task<void> { co_await app->logout(); });
                        },
                        ButtonRole::destructive)},
                Text("将清除当前会话，但保留本机播放器偏好。"));
    return stack;
}

// Builds one section's page: the switch collects the cards, and the shared tail gives all sections
// the same scrolling column, backdrop and title. Values that should refresh an open page are read
// through observe(); controls write to their model or stored setting and not to anything kept in
// the page.
Node ProfileView::page(MobileSettingsSection section) {
    auto app = environmentObject<AppModel>();
    auto emby = environmentObject<EmbyModel>();
    auto site = environmentObject<SiteResourceModel>();
    auto downloads = environmentObject<DownloaderModel>();
    auto notifications = environmentObject<NotificationStore>();
    const ColorScheme scheme = environment().colorScheme;
    // May be null when there are no services; it is passed on as it is to the settings views that
    // take a store.
    platform::UserDefaults* defaults = services_ ? services_->defaults : nullptr;
    std::vector<Node> content;
    switch (section) {
        case MobileSettingsSection::account: {
            const auto& profile = observe(app->profile).get();
            const bool linked = profile && profile->account.telegramLinked;
            Node verify = Button("重新校验社区会话", [app] {
                // Only starts the check. A changed profile comes back through `app->profile`,
                // which this page observes, so no result is handled here.
                start(app->executor(), [app]() -> Task<void> { co_await app->refreshProfile(false); });
            });
            verify.buttonStyle("bordered").tint(AppTheme::accent()).accessibilityIdentifier("account.verify");
            content.push_back(accountHeader());
            content.push_back(pageCard({sectionHeading("账号安全", std::string("设备本机")),
                                        statusRow("key.fill", "社区会话", "Cookie 保存于 iOS 钥匙串，退出时清除", "account.session"),
                                        statusRow("checkmark.shield.fill", "请求保护", "写操作使用 CSRF 校验与一次性请求键", "account.protection"),
                                        statusRow("paperplane.fill", "Telegram", linked ? "已关联，可用于登录" : "尚未关联", "account.telegram"), verify},
                                       15, scheme, AppTheme::accent().opacity(0.35)));
            Node logoutLabel = Label("退出社区账号", "rectangle.portrait.and.arrow.right");
            logoutLabel.font(Font::headline())
                .foregroundStyle(AppTheme::onAccent())
                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 54})
                .background(AppTheme::danger())
                .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
            auto logout = showLogout_.binding();
            // Only raises the flag. The alert in body() asks first, and its confirming button is
            // what logs out.
            Node button = Button(logoutLabel, [logout] { logout.set(true); });
            button.buttonStyle("plain").accessibilityIdentifier("account.logout");
            content.push_back(button);
            break;
        }
        case MobileSettingsSection::appearance: {
            content.push_back(view<AppearanceSettings>(defaults));
            content.push_back(view<AppNavigationSettings>(defaults));
            content.push_back(view<ChatBackgroundSettings>());
            break;
        }
        case MobileSettingsSection::notifications: {
            // Both reads serve only to have the page rendered again when a switch changes; the
            // bindings below ask the store itself each time, so they never hand out an old value.
            const bool game = observe(notifications->gameTurnEnabled).get();
            const bool reply = observe(notifications->chatReplyEnabled).get();
            const auto status = observe(notifications->authorizationStatus).get();
            // Neither value is used here: observing them has the page rendered again, and its
            // status line asked for afresh, when the device token or the registration error
            // changes.
            observe(notifications->deviceToken);
            observe(notifications->remoteRegistrationError);
            (void)game;
            (void)reply;
            // Writes go through the store's setter and not straight into its published field, so
            // whatever the store ties to the switch happens with it. The reply switch follows the
            // same rule.
            Binding<bool> gameTurn([notifications] { return notifications->gameTurnEnabled.get(); },
                                   [notifications](bool on) { notifications->setGameTurnEnabled(on); });
            Binding<bool> chatReply([notifications] { return notifications->chatReplyEnabled.get(); },
                                    [notifications](bool on) { notifications->setChatReplyEnabled(on); });
            const bool audio = gameAudioEnabled_.get();
            // Off silences at once: the queued clips go, and the clip and the speech playing now stop
            // (the controller itself only looks at the switch before its next clip).
            auto audioStored = gameAudioEnabled_.binding();
            Binding<bool> gameAudio([audioStored] { return audioStored.get(); },
                                    [audioStored](bool on) {
                                        // Stored before the stop, so the controller already finds
                                        // the switch off if it looks for another clip. Switching
                                        // on only stores the value and starts no sound.
                                        audioStored.set(on);
                                        if (!on) GameAudioController::shared().stop();
                                    });
            // iOS shows its permission prompt only until the member has answered it. After a
            // refusal another request brings up nothing, so the button changes its text and leads
            // to the system settings.
            const bool denied = status == platform::AuthorizationStatus::denied;
            auto open = environment().openURL;
            platform::Application* application = services_ ? services_->application : nullptr;
            Node permission = Button(denied ? "打开系统通知设置" : "允许系统通知", [app, denied, open, notifications, application] {
                // Without a URL opener a refused permission falls through to the request below,
                // which at least refreshes the status shown.
                if (denied && open) {
                    open("app-settings:");   // the platform's open-settings URL
                    return;
                }
                // The whole sequence runs in one task because its order matters: ask, read the
                // resulting status, and register for remote notifications only then.
                start(app->executor(), [notifications, application]() -> Task<void> {
                    // A failed request is not reported separately. The status read afterwards
                    // shows where things stand either way, and it has to follow the handler
                    // because C++ allows no co_await inside a catch block.
                    try {
                        co_await notifications->center().requestAuthorization(platform::AuthorizationOptions::alert() |
                                                                              platform::AuthorizationOptions::sound() |
                                                                              platform::AuthorizationOptions::badge());
                    } catch (...) {
                    }
                    co_await notifications->refreshAuthorizationStatus();
                    // Read again from the store: the `status` taken at the render is older than
                    // the member's answer.
                    const auto now = notifications->authorizationStatus.get();
                    // Provisional permission also allows delivery, quietly, so it registers too.
                    // Any other status, such as denied or not yet determined, ends here without
                    // registering.
                    if (now == platform::AuthorizationStatus::authorized || now == platform::AuthorizationStatus::provisional) {
                        (application ? *application : platform::Application::shared()).registerForRemoteNotifications();
                    }
                });
            });
            permission.buttonStyle("bordered").tint(AppTheme::accent()).accessibilityIdentifier("notifications.permission");
            content.push_back(
                pageCard({sectionHeading("通知", notifications->authorizationText()),
                          Toggle("牌局轮到自己", gameTurn).accessibilityIdentifier("notifications.gameTurn"),
                          Toggle("聊天室新回复", chatReply).accessibilityIdentifier("notifications.chatReply"),
                          Toggle("聊天室游戏推送", showsChatGameNotices_.binding())
                              .accessibilityIdentifier("notifications.gameNotices"),
                          Toggle("游戏音效", gameAudio).accessibilityIdentifier("notifications.gameAudio"),
                          Text(audio ? "播放游戏操作、牌面和回合语音" : "已关闭游戏语音播报")
                              .font(Font::caption())
                              .foregroundStyle(AppTheme::muted())
                              .accessibilityIdentifier("notifications.audioCaption"),
                          Text(notifications->statusText()).font(Font::caption()).foregroundStyle(AppTheme::muted()),
                          permission},
                         14, scheme, AppTheme::line(), AppTheme::ink()));
            break;
        }
        case MobileSettingsSection::playback: {
            content.push_back(view<IOSPosterSizeSettings>(defaults));
            // PlayerSettingsCard returns a bare column, so the card's frame and base text colour
            // are added here.
            content.push_back(pageCard({view<PlayerSettingsCard>()}, 18, scheme, AppTheme::line(), AppTheme::ink()));
            break;
        }
        case MobileSettingsSection::miniApp: {
            // Read for the percentage text, which therefore follows the slider as it writes the
            // setting.
            const double opacity = miniAppOpacity_.get();
            auto stored = miniAppOpacity_.binding();
            // Clamped in both directions. A stored 0.2 is shown as 0.45 without being rewritten,
            // and the first move of the slider stores a value in range. The slider runs from 0.45
            // to 1 in steps of 0.05, the same bounds as the clamp.
            Binding<double> slider([stored] { return clampedMiniAppOpacity(stored.get()); },
                                   [stored](double value) { stored.set(clampedMiniAppOpacity(value)); });
            content.push_back(
                pageCard({HStack(VerticalAlignment::firstTextBaseline, 8,
                                 {Text("悬浮小程序").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()),
                                  Spacer(), statusBadge("应用内", AppTheme::success())}),
                          Toggle("播放界面显示悬浮小程序", playerMiniAppEnabled_.binding())
                              .accessibilityIdentifier("miniApp.player"),
                          Text("首页保留小程序入口。播放器中隐藏后，只能在此重新开启。拖动标题栏移动，拖动右下角 ↘ "
                               "调整窗口大小。")
                              .font(Font::subheadline())
                              .foregroundStyle(AppTheme::muted()),
                          HStack(VerticalAlignment::center, 8,
                                 {Text("透明度").foregroundStyle(AppTheme::ink()), Spacer(),
                                  Text(std::to_string(miniAppOpacityPercent(opacity)) + "%")
                                      .font(Font::subheadline().bold())
                                      .foregroundStyle(AppTheme::accent())
                                      .accessibilityIdentifier("miniApp.percent")}),
                          Slider(slider, 0.45, 1.0, 0.05)
                              .accessibilityLabel("透明度")
                              .accessibilityIdentifier("miniApp.opacity"),
                          HStack(VerticalAlignment::center, 8,
                                 {Text("更透明").font(Font::caption()).foregroundStyle(AppTheme::muted()), Spacer(),
                                  Text("更清晰").font(Font::caption()).foregroundStyle(AppTheme::muted())})},
                         14, scheme, AppTheme::accent().opacity(0.35), AppTheme::ink()));
            break;
        }
        case MobileSettingsSection::services: {
            const auto& profile = observe(app->profile).get();
            const bool embySignedIn = observe(emby->session).get().has_value();
            const auto& routes = observe(emby->routes).get();
            const std::string& activeRoute = observe(emby->activeRouteID).get();
            const bool siteCookie = observe(site->sessionAvailable).get();
            const std::size_t servers = observe(downloads->servers).get().size();
            // The name used when no route has the active id, as with an empty list. Otherwise the
            // first route with that id gives its name, and the search stops there.
            std::string routeName = "主线路";
            for (const auto& route : routes) {
                if (route.id == activeRoute) {
                    routeName = route.name;
                    break;
                }
            }
            auto showEmby = showEmby_.binding();
            // From here to the end of this case `emby` is the button and hides the model of the
            // same name, so everything needed from the model has to be read above this line.
            Node emby = Button(embySignedIn ? "Emby 账号与线路设置" : "连接 Emby", [showEmby] { showEmby.set(true); });
            emby.buttonStyle("bordered").tint(AppTheme::accent()).accessibilityIdentifier("services.emby");
            // An account without a site UID (signed in by Telegram only) is named as the header
            // names it, not as "UID 0".
            const bool hasUID = profile && profile->account.varnuUID >= 1;
            const std::string community = hasUID ? "已登录 · UID " + std::to_string(profile->account.varnuUID)
                                                 : std::string("已登录 · Telegram 账号");
            content.push_back(pageCard(
                {sectionHeading("服务管理", std::string("连接状态")),
                 statusRow("person.crop.circle.badge.checkmark", "Varnu 社区", community, "services.community"),
                 statusRow("play.tv.fill", "Emby", embySignedIn ? "已连接 " + routeName : std::string("未连接"),
                           "services.embyState"),
                 statusRow("externaldrive.connected.to.line.below", "站内资源",
                           siteCookie ? "Cookie 已配置" : "Cookie 未配置", "services.site"),
                 statusRow("arrow.down.circle.fill", "下载器",
                           servers >= 1 ? "已配置 " + std::to_string(servers) + " 台" : std::string("尚未配置"),
                           "services.downloaders"),
                 emby},
                15, scheme, AppTheme::highlight().opacity(0.35)));
            break;
        }
        case MobileSettingsSection::support: {
            content.push_back(view<ClientDiagnosticsSettings>(defaults));
            // A copy, so that filling in the executor below leaves the options kept in the
            // services as they are. Without services the card gets default options.
            AppUpdateServiceOptions update = services_ ? services_->appUpdate : AppUpdateServiceOptions{};
            // An executor already chosen in the options wins; only a missing one is replaced by
            // the services' main executor. It is a plain pointer, so the services must outlive the
            // card that uses it.
            if (!update.executor && services_) update.executor = &services_->mainExecutor();
            content.push_back(view<AppVersionUpdateCard>(std::move(update)));
            break;
        }
    }
    // Taken from the same table as the hub's rows, so a page's title matches the row that opened
    // it.
    const SectionInfo i = info(section);
    Node column = VStack(HorizontalAlignment::leading, 18, std::move(content));
    column.padding(EdgeInsets{16, 20, 16, 20});
    Node page = ZStack({appPageBackdrop(scheme).ignoresSafeArea(), ScrollView(column, Axis::vertical, false)});
    page.navigationTitle(i.title).navigationBarTitleDisplayMode("inline").accessibilityIdentifier("page." + std::string(rawValue(section)));
    return page;
}

// ---- diagnostics -------------------------------------------------------------------------------

ClientDiagnosticsSettings::ClientDiagnosticsSettings(platform::UserDefaults* store) : enabled_(this, "varnu.diagnostics.enabled", true, store) {}

// The toggle writes its stored setting, which starts as on, and calls nothing else. Code that has
// to act on the switch must therefore read that setting.
Node ClientDiagnosticsSettings::body() {
    Node column = VStack(HorizontalAlignment::leading, 10,
                         {Toggle("自动上传错误诊断", enabled_.binding()).accessibilityIdentifier("diagnostics.enabled"),
                          Text("向社区 VPS "
                               "上传版本、系统及错误类别，不包含密码、Cookie、令牌、聊天内容或影视名称。离线暂存，登录"
                               "后自动重试；关闭会清除当前账号待上传记录。")
                              .font(Font::caption())
                              .foregroundStyle(AppTheme::muted())});
    column.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return cardFrame(column, environment().colorScheme, AppTheme::line());
}

}  // namespace varnu
