#include "VarnuIOS/watch/screens/MobileEmbyConnectionSheet.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {
constexpr std::string_view errorAnchor = "externalEmby.error";  // the error row, brought into view when it changes
}  // namespace

std::shared_ptr<MobileEmbyConnectionSheet> MobileEmbyConnectionSheet::self() {
    return std::static_pointer_cast<MobileEmbyConnectionSheet>(shared_from_this());
}

std::string MobileEmbyConnectionSheet::failureText(const std::exception_ptr& failure) {
    if (platform::isCancellation(failure)) return MobileMultiEmbyStore::connectionCancelledMessage;
    return platform::localizedDescription(failure);
}

void MobileEmbyConnectionSheet::selectAccount(const MobileEmbyAccount& account) {
    target = account;
    address = std::string();
    label = std::string();
}

void MobileEmbyConnectionSheet::startNewServer() {
    target = std::nullopt;
    address = std::string();
    label = std::string();
}

void MobileEmbyConnectionSheet::submit() {
    // The button is disabled while a check runs, but the window draws it so only once the press
    // has been answered: a double click's second press comes meanwhile, and would authenticate a
    // second time (a second session on the server) or check and add the route twice.
    if (busy.get()) return;
    auto store = environmentObject<MobileMultiEmbyStore>();
    auto native = environmentObject<EmbyModel>();
    auto dismiss = environment().dismiss;
    const std::optional<MobileEmbyAccount> noted = target.get();
    busy = true;
    error = std::string();
    // Not kept: closing the sheet lets the check run to its end.
    platform::spawn(native->executor(), [fields = self(), store, native, dismiss, noted]() -> Task<void> {
        std::exception_ptr failure;
        // A name of blanks is no name: the store names the account after its host (a route
        // 备用线路), instead of showing an empty label on every card and row of the server.
        const std::string label = platform::trimmingWhitespaceAndNewlines(fields->label.get());
        try {
            if (noted) {
                co_await store->addRoute(fields->address.get(), label, *noted, *native);
            } else {
                co_await store->connect(fields->address.get(), fields->name.get(), fields->password.get(), label,
                                        *native);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            fields->error = failureText(failure);
            fields->busy = false;
            co_return;
        }
        fields->password = std::string();
        if (dismiss) dismiss();
        fields->busy = false;
    });
}

Node MobileEmbyConnectionSheet::body() {
    auto store = environmentObject<MobileMultiEmbyStore>();
    environmentObject<EmbyModel>();
    auto me = self();
    auto dismiss = environment().dismiss;
    const auto& accounts = observe(store->accounts).get();
    const std::optional<MobileEmbyAccount> mode = target.get();
    const bool running = busy.get();

    std::vector<Node> sections;
    if (!accounts.empty()) {
        std::vector<Node> rows;
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            const MobileEmbyAccount account = accounts[i];
            Node row = Button(Text(account.label), [me, account] { me->selectAccount(account); });
            row.buttonStyle("plain")
                .foregroundStyle(AppTheme::ink())
                .accessibilityIdentifier("externalEmby.account." + std::to_string(i))
                .id(account.id.uuidString());
            rows.push_back(std::move(row));
        }
        sections.push_back(
            Section(Text("已连接的外服"), std::move(rows)).accessibilityIdentifier("externalEmby.accounts"));
    }

    Node addressField = TextField("服务器地址", address.binding());
    addressField.keyboardType("URL")
        .textContentType("URL")
        .textInputAutocapitalization("never")
        .accessibilityIdentifier("externalEmby.address");
    Node labelField = TextField("显示名称", label.binding());
    labelField.accessibilityIdentifier("externalEmby.label");
    std::vector<Node> rows{addressField, labelField};
    if (!mode) {
        Node nameField = TextField("账号", name.binding());
        nameField.textInputAutocapitalization("never").accessibilityIdentifier("externalEmby.name");
        Node passwordField = SecureField("密码", password.binding());
        passwordField.accessibilityIdentifier("externalEmby.password");
        rows.push_back(nameField);
        rows.push_back(passwordField);
    }
    // The texts as typed decide: an address (and, for a new server, a user name) is needed; the
    // password may be empty.
    const bool ready = !running && !address.get().empty() && (mode || !name.get().empty());
    Node primary = Button(mode ? "验证并添加线路" : "连接", [me] { me->submit(); });
    primary.disabled(!ready).accessibilityIdentifier("externalEmby.connect");
    rows.push_back(primary);
    if (mode) {
        Node other = Button("添加其他外服", [me] { me->startNewServer(); });
        other.accessibilityIdentifier("externalEmby.newServer");
        rows.push_back(other);
    }
    if (running) rows.push_back(ProgressView().accessibilityIdentifier("externalEmby.busy"));
    if (!error.get().empty()) {
        Node message = Text(error.get());
        message.foregroundStyle(AppTheme::red())
            .accessibilityIdentifier("externalEmby.error")
            .id(std::string(errorAnchor));
        rows.push_back(message);
    }
    const std::string header = mode ? "添加线路 · " + mode->label : std::string("连接 HTTPS Emby");
    sections.push_back(Section(Text(header).accessibilityIdentifier("externalEmby.header"), std::move(rows)));

    // A failure new on the error row is brought into view by the render that shows it: the row
    // stands under the primary button, below the sheet's edge on a low window once the member has
    // scrolled to the button, and the press seemed to do nothing. A message the sheet shows again
    // as it opens stays where it is.
    const std::optional<std::string> shownError = error.get().empty() ? std::nullopt
                                                                      : std::optional<std::string>(error.get());
    auto shown = errorShown_.get();
    Node form = ScrollViewReader([sections = std::move(sections), shownError, shown](const ScrollViewProxy& proxy) {
        Node list = List(sections);
        if (shown->isNew(shownError)) proxy.scrollTo(std::string(errorAnchor), UnitPoint::center());
        return list;
    });
    Node close = Button("关闭", [dismiss] {
        if (dismiss) dismiss();
    });
    close.attribute("toolbarPlacement", "cancellationAction").accessibilityIdentifier("externalEmby.close");
    form.navigationTitle("外服账号与线路").toolbar({close});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("watch.externalEmby");
    return stack;
}

}  // namespace varnu
