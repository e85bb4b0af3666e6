/*
 * Builds the form for a new download client and turns a tap on its save button into one
 * DownloaderModel::addServer call. body() takes the model and the dismiss action from the
 * environment, binds each input to a state field of the view, and gives the save action the same
 * bindings. The action reads them when it runs, so the form needs no separate copy of the values.
 * Nothing typed is checked here; an empty field is passed on as an empty string.
 */
#include "VarnuIOS/downloadscreens/AddDownloaderSheet.h"

#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Any kind other than "transmission" gets the 8080 prompt. The result is only a prompt: if the
// field is left empty, url_ stays empty and the example address is not sent.
std::string AddDownloaderSheet::addressPrompt(const std::string& kind) {
    return kind == "transmission" ? "http://host:9091" : "http://host:8080";
}

Node AddDownloaderSheet::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    const bool busy = observe(model->busy).get();

    // The tags are the strings kind_ takes. addressPrompt and the save action both compare with
    // "transmission", so renaming that tag in one place alone would silently turn the choice into
    // qBittorrent.
    Node kind = Picker("类型", kind_.binding(),
                       {Text("qBittorrent").tag("qbittorrent"), Text("Transmission").tag("transmission")});
    kind.accessibilityIdentifier("addServer.kind");
    Node name = TextField("名称", name_.binding());
    name.accessibilityIdentifier("addServer.name");
    Node url = TextField(addressPrompt(kind_.get()), url_.binding());
    url.textInputAutocapitalization("never").keyboardType("URL").accessibilityIdentifier("addServer.url");
    Node username = TextField("用户名", username_.binding());
    username.textInputAutocapitalization("never").accessibilityIdentifier("addServer.username");
    Node password = SecureField("密码", password_.binding());
    password.accessibilityIdentifier("addServer.password");
    Node group = TextField("服务器分组", group_.binding());
    group.accessibilityIdentifier("addServer.group");
    Node hide = Toggle("隐藏服务器地址", hideURL_.binding());
    hide.accessibilityIdentifier("addServer.hideURL");
    Node note =
        Text("账号与密码加密保存在本机钥匙串；登录 Varnu UID 后，新配置会自动备份到云端。局域网 HTTP 地址已兼容。")
            .font(Font::caption())
            .foregroundStyle(AppTheme::secondaryText());

    // The save action unpacks this tuple by position. Five of the entries are string bindings of
    // the same type after the kind, so a swapped pair would still compile and send, say, the
    // password as the group.
    auto fields = std::make_tuple(kind_.binding(), name_.binding(), url_.binding(), username_.binding(),
                                  password_.binding(), group_.binding(), hideURL_.binding());
    Node save = Button("保存并测试", [model, dismiss, fields] {
        // The values as they stand at the tap: later edits do not change what is sent.
        const auto& [k, n, u, user, pass, g, hidden] = fields;
        const DownloaderKind chosen = k.get() == "transmission" ? DownloaderKind::transmission
                                                                : DownloaderKind::qbittorrent;
        // The dismiss action is handed over with the task instead of being called here, because at
        // the tap it is not yet known whether the client was added.
        DownloaderLook::start(model,
                              model->addServer(chosen, n.get(), u.get(), user.get(), pass.get(), g.get(), hidden.get()),
                              dismiss);
    });
    save.disabled(busy).accessibilityIdentifier("addServer.save");

    Node form = ScrollView(List({kind, name, url, username, password, group, hide, note, save}), Axis::vertical, true);
    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.attribute("toolbarPlacement", "topBarTrailing").accessibilityIdentifier("addServer.cancel");
    form.navigationTitle("添加下载器").toolbar({cancel});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("addServer.sheet");
    return stack;
}

}  // namespace varnu
