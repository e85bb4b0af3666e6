#pragma once
// TVLoginScannerModel: the state of the TV login screen for one account. A scanned (or picked)
// code is checked before anything is sent; a good one starts the portal's "inspect", whose six-digit
// code the member compares with the TV before "confirm". At most one request runs; its result is
// dropped when it was cancelled (the screen went away) and the screen closes instead of publishing
// when the signed-in account is no longer the one the screen was opened for.
//
// Made by the screen once per presentation, confined to the app model's executor (the main one);
// its request task holds it weakly. `closed` turns true when the screen must close itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/portal/PortalAccount.h"

namespace platform {
class Camera;
}

namespace varnu {

class AppModel;

class TVLoginScannerModel : public std::enable_shared_from_this<TVLoginScannerModel> {
public:
    static constexpr std::string_view unsupportedMessage = "此设备不支持扫码，请使用电视上的 UID 验证码登录。";
    static constexpr std::string_view unavailableMessage = "相机暂不可用。";
    static constexpr std::string_view deniedMessage = "请在系统设置中允许 Varnu 使用相机扫描电视登录码。";
    static constexpr std::string_view cameraFailedMessage = "相机暂不可用，请返回后重试。";
    static constexpr std::string_view notTVLoginMessage = "请扫描 Varnu TV 登录二维码。";
    static constexpr std::string_view malformedMessage = "电视登录二维码格式无效，请重扫。";
    static constexpr std::string_view unreadablePictureMessage = "图片中没有可识别的二维码。";
    static constexpr std::string_view mismatchMessage = "确认信息不匹配，请重新扫码。";
    static constexpr std::string_view handledMessage = "请求已处理，请查看电视或重新扫码。";
    static constexpr std::string_view expiredMessage = "二维码已过期或取消，请在电视刷新。";
    static constexpr std::string_view tooManyMessage = "请求太频繁，请稍后重试。";
    static constexpr std::string_view failedMessage = "电视登录请求失败，请重试。";
    static constexpr std::string_view unreadableMessage = "无法连接或读取电视登录结果，请重试。";

    static std::shared_ptr<TVLoginScannerModel> make(std::shared_ptr<AppModel> app, PortalAccount account, platform::Camera& camera);
    ~TVLoginScannerModel();

    const PortalAccount& account() const { return account_; }
    platform::Camera& camera() const { return *camera_; }

    platform::Published<bool> cameraReady{false};
    platform::Published<std::optional<std::string>> challenge;
    platform::Published<std::optional<std::string>> code;
    platform::Published<std::optional<platform::Date>> expiry;
    platform::Published<std::optional<std::string>> message;
    platform::Published<bool> confirmed{false};
    platform::Published<bool> operationRunning{false};
    platform::Published<platform::UUID> scanID;
    platform::Published<bool> expired{false};  // now is at or after `expiry` (see tick())
    platform::Published<bool> closed{false};   // the screen must close itself

    // Asks the camera: support, permission, availability; sets cameraReady or the message.
    platform::Task<void> prepareCamera();
    // A code the camera or a picture gave. Ignored while a challenge is held, a request runs, a
    // message is shown or the login is confirmed; a good code starts "inspect".
    void scanned(const std::string& text);
    // A picked picture: its first QR code is scanned; a picture without one shows a message.
    void pickedPicture(const std::string& bytes);
    void cameraFailed();
    // "确认登录": confirm with the held code while it is valid and nothing runs.
    void confirm();
    // "重新扫码": forget the challenge, code, expiry and message; a new scanner starts.
    void rescan();
    // Re-evaluates the expiry against the clock (the screen calls it once a second).
    void tick();
    // The signed-in account changed: cancel the request and close unless it is still ours.
    void accountChanged(std::optional<std::int64_t> accountID);
    // The screen went away: the running request is cancelled.
    void disappear();

    bool isScanning() const { return cameraReady.get() && !challenge.get() && !message.get() && !confirmed.get(); }
    platform::Date now() const;

private:
    TVLoginScannerModel(std::shared_ptr<AppModel> app, PortalAccount account, platform::Camera& camera);
    bool signedInAsAccount() const;
    void close();
    void startRequest(std::optional<std::string> withCode);
    static platform::Task<void> request(std::weak_ptr<TVLoginScannerModel> weak, std::string heldChallenge,
                                        std::optional<std::string> withCode);
    void fail(const std::exception_ptr& error);

    std::shared_ptr<AppModel> app_;
    PortalAccount account_;
    platform::Camera* camera_;
    platform::TaskHandle<void> operation_;
};

}  // namespace varnu
