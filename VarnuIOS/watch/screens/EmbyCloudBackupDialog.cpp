/*
 * Builds a modal card over a dimmed backdrop from two values, the confirmed backup time and the
 * loading flag, and hands presses to the callbacks it was given. The time decides both the status
 * row and the message: anything below 1 counts as no backup, which also turns the download off.
 * The loading flag disables download and overwrite, adds a spinner to the overwrite label and
 * makes the backdrop ignore taps. The view changes none of its own members, so new values reach
 * the screen only through a newly constructed dialog.
 */
#include "VarnuIOS/watch/screens/EmbyCloudBackupDialog.h"

#include "Platform/Foundation/DateFormatter.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

std::string EmbyCloudBackupDialog::backupTimeText(std::int64_t updatedAtMilliseconds, const std::string& timeZone) {
    platform::DateFormatter formatter("yyyy-MM-dd HH:mm", timeZone.empty()
                                                              ? platform::DateFormatter::currentTimeZoneIdentifier()
                                                              : timeZone);
    formatter.setLocale("zh_CN");
    // Dividing by 1000.0 keeps the milliseconds as a fraction: 90500 becomes 90.5 seconds, which
    // the pattern prints as 00:01 in UTC.
    return formatter.string(
        platform::Date::fromTimeIntervalSince1970(static_cast<double>(updatedAtMilliseconds) / 1000.0));
}

Node EmbyCloudBackupDialog::body() {
    const bool loading = loading_;
    // The handlers below hold copies of the callback and the flag instead of the view, so they do
    // not depend on its lifetime. The callback must not be empty, since calling an empty
    // std::function throws.
    auto dismiss = onDismiss_;

    Node status;
    // Zero and negative times take this branch too; it is the exact opposite of `known` below, so
    // the status and the message agree.
    if (updatedAtMilliseconds_ < 1) {
        status = Label("当前还没有服务器备份", "icloud");
        status.foregroundStyle(AppTheme::inkMuted());
    } else {
        status = Label("备份状态：服务器已确认 · " + backupTimeText(updatedAtMilliseconds_), "checkmark.circle.fill");
        status.foregroundStyle(AppTheme::green()).fixedSize(false, true);
    }
    status.font(Font::caption()).accessibilityIdentifier("cloudBackup.status");

    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.buttonStyle("plain").foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("cloudBackup.cancel");
    // With no backup on the server there is nothing to download: the message says so and only
    // the upload stays.
    const bool known = updatedAtMilliseconds_ >= 1;
    Node download = Button("云端下载", onDownload_);
    download.buttonStyle("plain")
        .foregroundStyle(AppTheme::accent())
        .disabled(loading || !known)
        .accessibilityIdentifier("cloudBackup.download");
    std::vector<Node> overwriteLabel;
    // The spinner is added before the text, so it stands to the left of it in the row.
    if (loading)
        overwriteLabel.push_back(ProgressView().tint(AppTheme::pageBackground()).attribute("controlSize", "small"));
    overwriteLabel.push_back(Text("覆盖云端"));
    Node overwriteFace = HStack(VerticalAlignment::center, 6, std::move(overwriteLabel));
    overwriteFace.font(Font::subheadline().bold())
        .foregroundStyle(AppTheme::onAccent())
        .padding(EdgeSet::horizontal(), 14)
        .frame(FrameLimits{.minHeight = 40})
        .background(AppTheme::accent(), Shape::capsule(RoundedCornerStyle::continuous));
    // Unlike the download, this button does not look at `known`: with no backup on the server it
    // is the way to make the first one.
    Node overwrite = Button(overwriteFace, onOverwrite_);
    overwrite.buttonStyle("plain").disabled(loading).accessibilityIdentifier("cloudBackup.overwrite");

    Node message = Text(known
                            ? "服务器端已保存主线路、Emby 账号、密码和备用线路。请选择覆盖云端备份或下载云端备份。"
                            : "服务器端还没有备份。覆盖云端会把本机的主线路、Emby 账号、密码和备用线路保存到服务器。");
    message.font(Font::subheadline())
        .foregroundStyle(AppTheme::inkMuted())
        .fixedSize(false, true)
        .accessibilityIdentifier("cloudBackup.message");
    Node card = VStack(HorizontalAlignment::leading, 16,
                       {Text("Emby 云端备份").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()), message,
                        status, HStack(VerticalAlignment::center, 8, {cancel, Spacer(0), download, overwrite})});
    card.padding(22)
        .frame(FrameLimits{.maxWidth = 330, .alignment = Alignment::leading()})
        .background(AppTheme::surface())
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.55), 1))
        .shadow(Color::black().opacity(0.35), 24, 0, 12)
        .accessibilityAddTraits("isModal")
        .accessibilityIdentifier("cloudBackup.card");

    Node backdrop = Fill(Color::black().opacity(0.58));
    backdrop.ignoresSafeArea().onTapGesture([loading, dismiss] {
        if (!loading) dismiss();
    });
    backdrop.accessibilityIdentifier("cloudBackup.backdrop");
    // The backdrop comes first so that the card is drawn above it.
    Node dialog = ZStack({backdrop, card});
    dialog.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .accessibilityIdentifier("cloudBackup.dialog");
    return dialog;
}

}  // namespace varnu
