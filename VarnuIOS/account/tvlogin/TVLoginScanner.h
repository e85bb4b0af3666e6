#pragma once
// TVLoginScanner: the sheet with which a signed-in member signs the community's TV app in: the
// camera (or a picked picture) reads the TV's code, the portal's six-digit check code is shown
// beside the member's account for comparison, and "确认登录" confirms while the code is valid. Works
// for the account it was opened for only and closes itself when the app is signed in as anybody
// else or signed out. TVQRCodeCamera is its scanner: frames of the camera stand-in go to the QR
// reader until the first code with a text, then scanning stops. Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/account/tvlogin/TVLoginScannerModel.h"
#include "VarnuIOS/model/portal/PortalAccount.h"

namespace platform {
class Camera;
}

namespace varnu {

class AppModel;

class TVLoginScanner : public platform::ui::View {
public:
    TVLoginScanner(PortalAccount account, std::shared_ptr<AppModel> app, platform::Camera& camera);
    platform::ui::Node body() override;

private:
    platform::ui::StateObject<TVLoginScannerModel> model_;
};

class TVQRCodeCamera : public platform::ui::View {
public:
    TVQRCodeCamera(platform::Camera& camera, std::function<void(const std::string&)> onScan, std::function<void()> onFailure);
    platform::ui::Node body() override;

    struct Capture;

private:
    platform::Camera* camera_;
    std::function<void(const std::string&)> onScan_;
    std::function<void()> onFailure_;
    platform::ui::StateObject<Capture> capture_;
};

}  // namespace varnu
