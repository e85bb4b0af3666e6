#pragma once
// RootView: the view that fills the app's window. It creates the app-wide models once (session,
// Emby, site, downloaders, avatar, notifications, presentation) around one portal client, hands
// them to every screen as environment objects, shows the launch, sign-in or main screen by the
// session phase, applies the appearance setting, wires client diagnostics to the session (owner,
// upload every 30 s, every error line of the four main models) and resets the lottery and watch
// catalog when the session leaves the signed-in phase; a sign-out forgets the member's site cookie,
// and another member's sign-in the community server's Emby account of the one before. Main
// executor only.
#include <cstdint>
#include <memory>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/session/VarnuAppServices.h"

namespace varnu {

class AppModel;
class AppPresentationAppearance;
class AvatarStore;
class DownloaderModel;
class EmbyModel;
class NotificationStore;
class PortalClient;
class SiteResourceModel;

class RootView : public platform::ui::View {
public:
    RootView() : RootView(VarnuAppServices::standard()) {}
    explicit RootView(std::shared_ptr<VarnuAppServices> services);
    platform::ui::Node body() override;

private:
    std::shared_ptr<VarnuAppServices> services_;
    platform::ui::AppStorage<bool> diagnosticsEnabled_;
    platform::ui::AppStorage<std::string> appearance_;
    platform::ui::StateObject<PortalClient> diagnosticsClient_;
    platform::ui::StateObject<AppModel> appModel_;
    platform::ui::StateObject<EmbyModel> embyModel_;
    platform::ui::StateObject<SiteResourceModel> siteResourceModel_;
    platform::ui::StateObject<DownloaderModel> downloaderModel_;
    platform::ui::StateObject<AvatarStore> avatarStore_;
    platform::ui::StateObject<NotificationStore> notificationStore_;
    platform::ui::StateObject<AppPresentationAppearance> presentation_;
    // Follows the session's profile as it is written, before any screen of a new member is made.
    struct MemberWatch {
        bool following = false;
        std::int64_t uid = 0;   // the site uid last seen signed in
        bool signedIn = false;  // a profile is held now
        std::uint64_t signIns = 0;  // the times a profile came where none was held
        platform::AnyCancellable profile;
    };
    platform::ui::StateObject<MemberWatch> memberWatch_;
};

}  // namespace varnu
