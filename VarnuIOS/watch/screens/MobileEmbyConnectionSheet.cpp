#include "VarnuIOS/watch/screens/MobileEmbyConnectionSheet.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node MobileEmbyConnectionSheet::body() {
    auto dismiss = environment().dismiss;
    Node address = TextField("服务器地址", address_.binding());
    address.textContentType("URL").textInputAutocapitalization("never").accessibilityIdentifier("externalEmby.address");
    Node label = TextField("显示名称", label_.binding());
    label.accessibilityIdentifier("externalEmby.label");
    Node name = TextField("账号", name_.binding());
    name.textInputAutocapitalization("never").accessibilityIdentifier("externalEmby.name");
    Node password = SecureField("密码", password_.binding());
    password.accessibilityIdentifier("externalEmby.password");
    auto error = error_.binding();
    auto secret = password_.binding();
    // The texts as typed decide: an address and a user name are needed, the password may be empty.
    const bool ready = !address_.get().empty() && !name_.get().empty();
    Node connect = Button("连接", [error, secret] {
        secret.set(std::string());
        error.set(unavailableMessage);
    });
    connect.disabled(!ready).accessibilityIdentifier("externalEmby.connect");
    std::vector<Node> rows{address, label, name, password, connect};
    if (!error_.get().empty()) {
        Node message = Text(error_.get());
        message.foregroundStyle(AppTheme::red()).accessibilityIdentifier("externalEmby.error");
        rows.push_back(message);
    }
    Node form = List({Section(Text("连接 HTTPS Emby"), std::move(rows))});
    Node close = Button("关闭", [dismiss] {
        if (dismiss) dismiss();
    });
    close.accessibilityIdentifier("externalEmby.close");
    form.navigationTitle("外服账号与线路").toolbar({close});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("watch.externalEmby");
    return stack;
}

}  // namespace varnu
