#pragma once
// AvatarEditorView: the sheet in which the signed-in member sets the community avatar: one of the
// portal's generated library avatars, or a photo from the browser's file chooser cropped under a
// circular mask (drag to move it, the wheel, a pinch or the slider to zoom it, 1 to 3 times; the
// square always stays covered). It saves through the app's AvatarStore against the cloud revision
// it read when it opened; when the cloud moved on meanwhile the save is refused, the choice is
// cleared and the member chooses again against the new revision. A successful save, the cancel
// button (not while saving) or another member signing in closes it. Main executor only; the
// photo's check and the crop's drawing run on the blocking pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/avatars/AvatarChoice.h"
#include "VarnuIOS/avatars/AvatarCrop.h"
#include "VarnuIOS/look/ShownMessage.h"

namespace varnu {

class AvatarEditorView : public platform::ui::View {
public:
    static constexpr std::string_view photoRefused = "请选择 5 MB 以内、8192 像素以内的静态图片。";
    static constexpr std::string_view libraryFailed = "头像库读取失败，请联网后重新打开。";
    static constexpr std::string_view cloudMoved = "云端头像已更新，请重新选择并确认保存。";

    platform::ui::Node body() override;

    // The source check of a picked photo: the checked and decoded photo, or none.
    static std::optional<AvatarPhoto> validatedAvatarImage(const platform::Data& bytes) {
        return AvatarCrop::validatedPhoto(bytes);
    }
    // The 512 × 512 PNG of the square shown, or none when it cannot be encoded.
    static std::optional<platform::Data> renderAvatarPNG(const AvatarPhoto& photo, double zoom,
                                                         AvatarCropOffset offset) {
        return AvatarCrop::renderPNG(photo, zoom, offset);
    }

private:
    platform::ui::Node cropArea(const AvatarPhoto& photo);
    void drag(const platform::ui::PointerEvent& event);
    void setZoom(double zoom);
    // The offset kept so the crop square stays covered by the photo at the current zoom.
    void clampOffset(const AvatarPhoto& photo);
    // Opening: the cloud state read afresh (its revision is what every save is made against), then
    // the library.
    platform::Task<void> loadInitialState();
    void selectChoice(const AvatarChoice& choice);
    void loadPhoto(std::string bytes);
    void saveAvatar();
    bool canSave();
    std::int64_t signedInID();

    platform::ui::State<std::vector<AvatarChoice>> choices_{this, {}};
    platform::ui::State<std::optional<std::string>> selectedID_{this, std::nullopt};
    platform::ui::State<std::uint64_t> photo_{this, 0};  // the pick last made (0: none)
    platform::ui::State<std::shared_ptr<const AvatarPhoto>> uploadImage_{this, nullptr};
    platform::ui::State<double> zoom_{this, 1.0};
    platform::ui::State<AvatarCropOffset> offset_{this, AvatarCropOffset{}};
    platform::ui::State<AvatarCropOffset> dragStart_{this, AvatarCropOffset{}};
    platform::ui::State<bool> loading_{this, true};
    platform::ui::State<std::int64_t> editingOwner_{this, 0};
    platform::ui::State<std::optional<std::int64_t>> editingRevision_{this, std::nullopt};
    platform::ui::State<std::optional<std::string>> errorText_{this, std::nullopt};
    // The message line (with the pick it followed) at the sheet's last render.
    using MessageShown = ShownMessage<std::pair<std::string, std::uint64_t>>;
    platform::ui::StateObject<MessageShown> messageShown_{this, [] { return std::make_shared<MessageShown>(); }};
    // Where the current press went down in the crop area, and whether it travelled far enough to
    // be a drag (10 points).
    std::optional<std::pair<double, double>> pressedAt_;
    bool dragging_ = false;
};

}  // namespace varnu
