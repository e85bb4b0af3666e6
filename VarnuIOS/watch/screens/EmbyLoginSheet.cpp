/*
 * Shows one of two pages, chosen by whether the model has a session: the account with its cloud
 * backup and routes, or the sign-in form. The form's fields write straight into the model, and
 * sign-in, sign-out and backup all run there, so the sheet keeps no account data of its own. Its
 * three states just say which dialog is open. Changes come back through the observed values, which
 * is how the page moves from one form to the other without being told.
 */
#include "VarnuIOS/watch/screens/EmbyLoginSheet.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/DateFormatter.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"
#include "VarnuIOS/watch/screens/EmbyScreenSupport.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The texts fall back to a general user name and an empty address when there is no session; body()
// calls this with one present.
Node signedInCard(const std::optional<EmbySession>& session, Binding<bool> showLogout, ColorScheme scheme) {
    Node user = Label(session ? session->userName : std::string("Emby 用户"), "person.crop.circle.fill");
    user.accessibilityIdentifier("emby.login.user");
    Node server = Label(session ? session->serverURL : std::string(), "server.rack");
    server.font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("emby.login.server");
    // The button merely raises the flag. The actual sign-out sits behind the confirmation dialog
    // bound to the same flag in body().
    Node signOut = Button(
        "退出 Emby", [showLogout] { showLogout.set(true); }, ButtonRole::destructive);
    signOut.accessibilityIdentifier("emby.login.signOut");
    Node card = VStack(HorizontalAlignment::leading, 12,
                       {Text("已连接").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()), user, server,
                        signOut});
    card.foregroundStyle(AppTheme::ink()).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return settingsCard(card, scheme).accessibilityIdentifier("emby.login.signedIn");
}

}  // namespace

Node EmbyLoginSheet::body() {
    auto model = environmentObject<EmbyModel>();
    auto dismiss = environment().dismiss;
    const ColorScheme scheme = environment().colorScheme;
    // Session, busy flag, routes and backup values are read once here, so one build works with one
    // consistent set of them.
    const auto session = observe(model->session).get();
    const bool busy = observe(model->busy).get();
    observe(model->errorMessage);
    const auto routes = observe(model->routes).get();
    const std::string active = observe(model->activeRouteID).get();
    const bool backupAvailable = observe(model->cloudBackupAvailable).get();
    const std::int64_t backupTime = observe(model->cloudBackupUpdatedAtMilliseconds).get();
    const bool backupLoading = observe(model->cloudBackupLoading).get();
    // The fields below read these inputs through bindings; observing them rebuilds the sheet when
    // the text changes, whether by typing or by the model.
    observe(model->serverURLInput);
    observe(model->usernameInput);
    observe(model->passwordInput);

    auto showLogout = showLogout_.binding();
    auto showRoutes = showRoutes_.binding();
    auto showCloudChoices = showCloudChoices_.binding();

    std::vector<Node> cards;
    // With a session there are three cards: account, cloud backup and routes. Without one there is
    // the form alone.
    if (session) {
        cards.push_back(signedInCard(session, showLogout, scheme));

        // ---- cloud backup
        Node headerLabel = Label("Emby 云备份", backupAvailable ? "checkmark.icloud.fill" : "icloud.and.arrow.up");
        headerLabel.font(Font::headline()).foregroundStyle(AppTheme::ink());
        Node control;
        // While a backup operation runs, the progress view takes the button's place, so a second
        // one cannot be started from here. The accessibility identifier set further down applies
        // to whichever of the two is shown.
        if (backupLoading) {
            control = ProgressView().tint(AppTheme::accent());
        } else {
            // The button has two jobs. With a backup on the server it opens the choice between
            // download and overwrite; without one there is nothing to replace, so it uploads at
            // once without asking.
            control = Button(backupAvailable ? "已备份" : "立即备份", [model, backupAvailable, showCloudChoices] {
                if (backupAvailable) {
                    showCloudChoices.set(true);
                } else {
                    // This is the same call as the dialog's overwrite choice: a first backup and a
                    // replacement take one path in the model.
                    startModelTask(model, [](EmbyModel& m) { return m.overwriteCloudBackup(); });
                }
            });
            // The label in the on-accent ink: white on the light tints of the dark scheme reads as
            // a disabled button.
            control.buttonStyle("borderedProminent")
                .tint(backupAvailable ? AppTheme::green() : AppTheme::accent())
                .foregroundStyle(AppTheme::onAccent());
        }
        control.accessibilityIdentifier("emby.login.cloudButton");
        std::vector<Node> lines{HStack(VerticalAlignment::center, 8, {headerLabel, Spacer(), control}),
                                Text("跟随 Varnu UID 保存主线路、账号、凭据和备用线路，可在其他设备下载恢复。")
                                    .font(Font::caption())
                                    .foregroundStyle(AppTheme::inkMuted())};
        // A time below 1 means that no sync is known, so the line is left out; formatting 0 would
        // show a date in 1970.
        if (backupTime >= 1) {
            lines.push_back(Text("最近同步：" + platform::DateFormatter::abbreviatedDateShortTime(
                                                    platform::Date::fromMillisecondsSince1970(backupTime)))
                                .font(Font::caption2())
                                .foregroundStyle(AppTheme::inkMuted())
                                .accessibilityIdentifier("emby.login.cloudTime"));
        }
        Node cloud = VStack(HorizontalAlignment::leading, 10, std::move(lines));
        cloud.foregroundStyle(AppTheme::ink())
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .padding(16)
            .background(appCardSurface(scheme))
            .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous));
        cloud = lightCardDepth(cloud);
        cloud.overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.5), 1))
            .accessibilityIdentifier("emby.login.cloud");
        cards.push_back(cloud);

        // ---- routes
        Node manage = Button("管理", [showRoutes] { showRoutes.set(true); });
        manage.font(Font::caption().bold())
            .foregroundStyle(AppTheme::accent())
            .buttonStyle("plain")
            .accessibilityIdentifier("emby.login.manageRoutes");
        std::vector<Node> routeRows{
            HStack(VerticalAlignment::center, 8,
                   {Text("播放线路").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()), Spacer(), manage})};
        // The rows keep the model's order. The route's id gives a row its identity, and the index
        // goes into its accessibility identifier.
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const auto& route = routes[i];
            std::vector<Node> row{
                VStack(HorizontalAlignment::leading, 4,
                       {Text(route.name).font(Font::headline()),
                        Text(route.url).font(Font::caption()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1)}),
                Spacer()};
            // The mark depends on the id matching the active route; if none matches, no row is
            // marked.
            if (route.id == active) row.push_back(Image("checkmark.circle.fill").foregroundStyle(AppTheme::green()));
            routeRows.push_back(HStack(VerticalAlignment::center, 8, std::move(row))
                                    .id(route.id)
                                    .accessibilityIdentifier("emby.login.route." + std::to_string(i)));
        }
        Node addRoutes = Button(
            PrimaryCapsuleButtonStyle::makeBody(Text("添加或管理线路").frame(FrameLimits{.maxWidth = infinity}), false),
            [showRoutes] { showRoutes.set(true); });
        addRoutes.buttonStyle("plain").accessibilityIdentifier("emby.login.routes");
        routeRows.push_back(addRoutes);
        Node routeCard = VStack(HorizontalAlignment::leading, 14, std::move(routeRows));
        routeCard.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        cards.push_back(settingsCard(routeCard, scheme).accessibilityIdentifier("emby.login.routesCard"));
    } else {
        // The two domains are used for the note below, so its text follows what the client
        // supports and does not repeat the names here.
        const auto& domains = model->client()->partnerDomains();
        // The address, name and password fields have no state in the sheet. Each binding reads and
        // writes the model's input, which is where login() must find them, as it is called without
        // arguments.
        Node server = TextField("服务器地址",
                                Binding<std::string>([model] { return model->serverURLInput.get(); },
                                                     [model](std::string v) { model->serverURLInput = std::move(v); }));
        server.textContentType("URL")
            .textInputAutocapitalization("never")
            .autocorrectionDisabled()
            .accessibilityIdentifier("emby.login.serverURL");
        Node user = TextField("用户名",
                              Binding<std::string>([model] { return model->usernameInput.get(); },
                                                   [model](std::string v) { model->usernameInput = std::move(v); }));
        user.textContentType("username")
            .textInputAutocapitalization("never")
            .autocorrectionDisabled()
            .accessibilityIdentifier("emby.login.username");
        Node password = SecureField("密码", Binding<std::string>([model] { return model->passwordInput.get(); },
                                                                 [model](std::string v) {
                                                                     model->passwordInput = std::move(v);
                                                                 }));
        password.textContentType("password").accessibilityIdentifier("emby.login.password");
        std::vector<Node> buttonLabel;
        // While busy, the label gains a progress view in front of its text, and the button is
        // disabled below, so a second tap does not start another sign-in.
        if (busy) buttonLabel.push_back(ProgressView().tint(AppTheme::onAccent()));
        buttonLabel.push_back(Text("登录 Emby"));
        Node face = HStack(VerticalAlignment::center, 8, std::move(buttonLabel));
        face.frame(FrameLimits{.maxWidth = infinity});
        Node signIn = Button(PrimaryCapsuleButtonStyle::makeBody(face, false), [model, dismiss] {
            // Sign-in is asynchronous, so it runs as a task on the model's executor; the lambda
            // captures the model and the dismiss action by value, as the task goes on after the
            // tap has returned.
            platform::spawn(model->executor(), [model, dismiss]() -> Task<void> {
                co_await model->login();
                // The session is checked after the wait, because login() can also end without one.
                // In that case the sheet stays open with the inputs still in the model, ready for
                // another try.
                if (model->session.get()) dismiss();
            });
        });
        signIn.buttonStyle("plain").disabled(busy).accessibilityIdentifier("emby.login.signIn");
        // The password is not kept on the device, but a sign-in on a new address backs it up with
        // the token to the member's cloud backup (so another device can restore the account): the
        // note says where it goes.
        Node note = Text("仅支持 " + domains.first + "、" + domains.second +
                         " 及其子域名的 Emby 线路。地址需包含 http:// 或 "
                         "https://；密码不保存在本机，但会随 Emby 云备份保存在你的 Varnu 账号下，供其他设备恢复。");
        note.font(Font::body()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("emby.login.note");
        // The order is title, note, address, name, password and button, so the note on where the
        // password goes is read before it is typed.
        Node form = VStack(HorizontalAlignment::leading, 16,
                           {Text("连接服务器").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()), note,
                            fieldLook(server, true), fieldLook(user, true), fieldLook(password, true), signIn});
        form.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        cards.push_back(settingsCard(form, scheme).accessibilityIdentifier("emby.login.form"));
    }

    Node column = VStack(HorizontalAlignment::leading, 18, std::move(cards));
    column.padding(20);
    Node page = ScrollView(column, Axis::vertical, true);
    page.background(Fill(AppTheme::pageBackground()).ignoresSafeArea());
    // Closing does not undo anything: the typed text is already in the model, and the other
    // actions took effect when they were tapped.
    Node done = Button("完成", [dismiss] { dismiss(); });
    done.accessibilityIdentifier("emby.login.done");
    done.attribute("toolbarPlacement", "topBarTrailing");
    page.navigationTitle("Emby 设置").toolbar({done});
    // Attached to the page outside the two branches, as are the dialogs below, so they are
    // declared the same way whichever cards are shown.
    page.sheet(showRoutes, [] {
        Node dialog = view<EmbyRoutesDialog>();
        dialog.presentationDetents({"medium", "large"}).presentationDragIndicator(Visibility::visible);
        return dialog;
    });
    // Sign-out happens in the destructive button alone; cancel has an empty action. Once the
    // observed session is empty, the next build shows the form in place of the cards.
    page.confirmationDialog("退出 Emby？", showLogout, Visibility::visible,
                            {Button(
                                 "退出 Emby", [model] { model->signOut(); }, ButtonRole::destructive)
                                 .accessibilityIdentifier("emby.login.confirmSignOut"),
                             Button(
                                 "取消", [] {}, ButtonRole::cancel)},
                            Text("会清除 Emby 会话和线路账号，但保留字幕与播放器偏好。"));
    // Reached when a backup exists. Download and overwrite move data in opposite directions, so
    // the choice is left to the member: the first brings the server's copy to this device, the
    // second replaces that copy.
    page.confirmationDialog(
        "Emby 云端备份", showCloudChoices, Visibility::visible,
        {Button("下载备份", [model] { startModelTask(model, [](EmbyModel& m) { return m.restoreCloudBackup(); }); })
             .accessibilityIdentifier("emby.login.cloudDownload"),
         Button("覆盖备份", [model] { startModelTask(model, [](EmbyModel& m) { return m.overwriteCloudBackup(); }); })
             .accessibilityIdentifier("emby.login.cloudOverwrite"),
         Button(
             "取消", [] {}, ButtonRole::cancel)},
        Text("服务器已保存主线路、Emby 账号、凭据和备用线路。请选择下载恢复或覆盖当前备份。"));
    // The routes dialog over the sheet shows the message in its own alert.
    page.alert("连接失败", errorAlertBinding(model, showRoutes),
               {Button("知道了", [model] { model->errorMessage = std::nullopt; })},
               Text(model->errorMessage.get().value_or("")));
    // The page's colour lies under the bar as well: the sheet is one surface, the bar floating on it.
    Node stack = NavigationStack(page);
    stack.background(Fill(AppTheme::pageBackground()).ignoresSafeArea()).accessibilityIdentifier("emby.login");
    alertsModelErrors(stack, model);
    return stack;
}

}  // namespace varnu
