/*
 * Draws the TV login sheet from the model's state and passes taps, camera texts and picked
 * pictures back to the model. The column shows one main block at a time: the confirmation, the
 * check code, or the camera preview, with progress, message and retry controls below it. The
 * camera view runs its own capture, reads frames until one holds a code, then stops and reports
 * the text. Closing on an account change takes a round trip: the page reports the change, the
 * model sets closed, and the page dismisses.
 */
#include "VarnuIOS/account/tvlogin/TVLoginScanner.h"

#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Media/Camera.h"
#include "VarnuIOS/account/tvlogin/QRCodeReader.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// The running capture of one scanner view; stopped when the view goes (or at the first code).
struct TVQRCodeCamera::Capture {
    // Set only while the capture runs, so an empty pointer also means "not started" or "already
    // stopped".
    std::shared_ptr<platform::Camera::Session> session;
    // May be called repeatedly: the first code, the view's disappearance and the destructor can
    // all lead here.
    void stop() {
        if (session) session->stop();
        session.reset();
    }
    ~Capture() { stop(); }
};

// The camera is kept as a plain pointer, so it must outlive this view and the handlers made by
// body().
TVQRCodeCamera::TVQRCodeCamera(platform::Camera& camera, std::function<void(const std::string&)> onScan, std::function<void()> onFailure)
    : camera_(&camera),
      onScan_(std::move(onScan)),
      onFailure_(std::move(onFailure)),
      capture_(this, [] { return std::make_shared<Capture>(); }) {}

// The members are copied into locals first, so the handlers hold their own copies and do not
// depend on this view object still existing.
Node TVQRCodeCamera::body() {
    auto capture = capture_.get();
    auto camera = camera_;
    auto onScan = onScan_;
    auto onFailure = onFailure_;
    Node preview = ZStack({Fill(Color::black()), Image("qrcode.viewfinder").font(Font::system(64)).foregroundStyle(Color::white().opacity(0.6))});
    // It yields height before what follows it: on a phone held sideways the sheet is short, and
    // 从图片识别二维码 below is the way in where the computer has no camera.
    preview.frame(FrameLimits{.maxWidth = infinity, .minHeight = 120, .maxHeight = 320})
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("tvlogin.camera");
    preview
        .onAppear([capture, camera, onScan, onFailure] {
            // A second appearance while the capture runs must not start another session over it.
            if (capture->session) return;
            // The capture holds the session, and the session is given this callback; a strong
            // pointer in it could keep both alive in a circle.
            std::weak_ptr<Capture> weak = capture;
            try {
                capture->session = camera->start([weak, onScan](const platform::CameraFrame& frame) {
                    auto held = weak.lock();
                    // Drops frames that come after stop(), and also one delivered before start()
                    // has returned, when the session is not yet stored.
                    if (!held || !held->session) return;
                    auto texts = readQRCodes(frame);
                    if (texts.empty()) return;
                    // The first code with a text of this frame; the scanner stops at once.
                    held->stop();
                    onScan(texts.front());
                });
            } catch (const platform::CameraUnavailable&) {
                // The session stays empty here, so a later appearance tries again.
                onFailure();
            }
        })
        .onDisappear([capture] { capture->stop(); });
    return preview;
}

// The account is fixed when the sheet is made; a later sign-in does not replace it. The camera is
// captured by reference and must outlive the model.
TVLoginScanner::TVLoginScanner(PortalAccount account, std::shared_ptr<AppModel> app, platform::Camera& camera)
    : model_(this, [account, app, &camera] { return TVLoginScannerModel::make(app, account, camera); }) {}

// Reads all model state at the top, then builds the column from it. Order of the branches decides:
// confirmed wins over a code that is still held, and a held code wins over the camera.
Node TVLoginScanner::body() {
    auto model = model_.get();
    auto app = environmentObject<AppModel>();
    const bool ready = observe(model->cameraReady).get();
    const auto& challenge = observe(model->challenge).get();
    const auto& code = observe(model->code).get();
    const auto& expiry = observe(model->expiry).get();
    const auto& message = observe(model->message).get();
    const bool confirmed = observe(model->confirmed).get();
    const bool running = observe(model->operationRunning).get();
    const bool expired = observe(model->expired).get();
    const bool closed = observe(model->closed).get();
    const std::string scanID = observe(model->scanID).get().uuidString();
    const auto& profile = observe(app->profile).get();
    // Signed out is represented as no value, so both signing out and switching accounts change it
    // and reach accountChanged below.
    const std::optional<std::int64_t> signedIn = profile ? std::optional<std::int64_t>(profile->account.id) : std::nullopt;
    auto dismiss = environment().dismiss;

    std::vector<Node> column;
    if (confirmed) {
        column.push_back(Label("已确认，请查看电视", "checkmark.circle").font(Font::headline()).accessibilityIdentifier("tvlogin.confirmed"));
    } else if (code && expiry) {
        const PortalAccount& account = model->account();
        Node confirm = Button("确认登录", [model] { model->confirm(); });
        // Disabled from the last tick's result; the model compares the clock again when tapped, as
        // up to a second may have passed.
        confirm.buttonStyle("borderedProminent").disabled(running || expired).accessibilityIdentifier("tvlogin.confirm");
        std::vector<Node> block{Text("确认登录 Varnu TV").font(Font::title2().bold()),
                                Text("当前账号：" + account.displayName + "（UID " + std::to_string(account.varnuUID) + "）"),
                                Text(*code).font(Font::system(34, Font::Weight::bold, Font::Design::monospaced))
                                    .attribute("privacySensitive", "true")
                                    .accessibilityIdentifier("tvlogin.code"),
                                Text("请对照电视上的六位核对码，只确认你正在操作的电视。"), confirm};
        if (expired) block.push_back(Text("二维码已过期，请在电视刷新后重扫。").accessibilityIdentifier("tvlogin.expired"));
        Node node = VStack(HorizontalAlignment::center, 14, std::move(block));
        // Re-evaluated once a second from when the block shows (no countdown is drawn).
        node.task(*code, TaskPriority::userInitiated, [model, app]() -> Task<void> {
            // The tick comes before the sleep, so a code that is already out of date is marked at
            // once.
            while (!platform::isCancelled()) {
                model->tick();
                try {
                    co_await platform::sleepFor(app->clock(), std::chrono::seconds(1));
                } catch (const platform::CancellationError&) {
                    // Cancellation during the sleep is the normal end of this loop, not an error.
                    co_return;
                }
            }
        });
        column.push_back(node);
    } else if (ready && !challenge && !message) {
        column.push_back(Text("对准 Varnu TV 登录页的二维码"));
        // Held weakly, so a camera callback that comes after the model is gone does nothing.
        std::weak_ptr<TVLoginScannerModel> weak = model;
        Node camera = view<TVQRCodeCamera>(
            model->camera(),
            [weak](const std::string& text) {
                if (auto m = weak.lock()) m->scanned(text);
            },
            [weak] {
                if (auto m = weak.lock()) m->cameraFailed();
            });
        // rescan() draws a new scanID, which gives the camera view a new identity and a fresh
        // capture in place of one that stopped at its first code.
        camera.id(scanID);
        column.push_back(camera);
    }
    if (running) column.push_back(ProgressView().accessibilityIdentifier("tvlogin.progress"));
    if (message) column.push_back(Text(*message).foregroundStyle(AppTheme::muted()).accessibilityIdentifier("tvlogin.message"));
    // A held challenge blocks further scans, so this is the way out of a failed or expired
    // attempt. Without a challenge it needs a ready camera: after a denied permission only the
    // picture picker is offered.
    if (!confirmed && !running && (challenge || (message && ready))) {
        column.push_back(Button("重新扫码", [model] { model->rescan(); }).accessibilityIdentifier("tvlogin.rescan"));
    }
    // Hidden while a challenge is held, matching pickedPicture, which ignores pictures then.
    if (!confirmed && !running && !challenge) {
        // The window has no camera of its own: a picture of the TV's code does as well.
        std::weak_ptr<TVLoginScannerModel> weak = model;
        Node pick = FileImporter(Label("从图片识别二维码", "photo"), {"image/png", "image/jpeg"}, [weak](const std::string& bytes) {
            if (auto m = weak.lock()) m->pickedPicture(bytes);
        });
        pick.accessibilityIdentifier("tvlogin.picture");
        column.push_back(pick);
    }
    Node content = VStack(HorizontalAlignment::center, 20, std::move(column));
    content.padding(24).frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    Node close = Button(confirmed ? "完成" : "关闭", dismiss);
    close.accessibilityIdentifier("tvlogin.close");
    close.attribute("toolbarPlacement", "cancellationAction");
    content.navigationTitle("扫一扫").navigationBarTitleDisplayMode("inline").toolbar({close});

    // The handlers sit on the outer page rather than on the column's blocks, so they stay in place
    // while those blocks come and go. The camera task has a constant key, so redrawing does not
    // ask for access again.
    Node page = NavigationStack(content);
    page.accessibilityIdentifier("tvlogin")
        .task(AnyEquatable(std::string("camera")), TaskPriority::userInitiated,
              [model]() -> Task<void> { co_await model->prepareCamera(); })
        .onChange(signedIn, [model](const std::optional<std::int64_t>& now) { model->accountChanged(now); })
        .onChange(closed, [dismiss](const bool& now) {
            // The model cannot dismiss the sheet itself; it sets closed, and this carries it out.
            if (now) dismiss();
        })
        .onDisappear([model] { model->disappear(); });
    return page;
}

}  // namespace varnu
