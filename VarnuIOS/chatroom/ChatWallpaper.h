#pragma once
// The chat wallpapers.
//
// ChatAppearance: the wallpaper chosen for the light and for the dark appearance ("default": the
// page background; "custom": the member's own picture; or a built-in preset), the member's two
// pictures ("ChatBackground.jpg" for dark, "ChatBackground-light.jpg" for light, in the folder
// "Varnu" of the application-support directory, 0600 in 0700 folders) and the dimming laid over a
// picture in the dark appearance (0 to 0.7). The choices and the dimming live in the settings
// ("varnu.chat.background.dark" falling back to the older "varnu.chat.background", ".light",
// ".dimming"); the pictures are read once at creation and kept decoded. An import prepares the
// picture off the main executor (first frame, upright, at most 2560 pixels, JPEG 0.88), writes its
// file, and only then selects it, so a failed import changes nothing. shared() is the app's one;
// main executor only.
//
// ChatWindowBackground: the wallpaper of the appearance in effect (the page background, the
// picture covering the view, the dimming); takes no touches.
//
// ChatBackgroundSettings: the settings card: the appearance edited, a preview, the tiles of the
// choices, the import of a picture of the member's own and the dimming slider.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class ChatAppearance {
public:
    using Picture = std::shared_ptr<const platform::ui::Bitmap>;
    struct Preset {
        std::string identifier;
        std::string title;
    };
    static constexpr std::size_t largestSource = 40u * 1024 * 1024;
    static constexpr int longestSide = 2560;

    static const std::vector<Preset>& darkPresets();
    static const std::vector<Preset>& lightPresets();
    static std::vector<Preset> presets();  // dark, then light
    static std::string key(platform::ui::ColorScheme scheme) {
        return scheme == platform::ui::ColorScheme::light ? "light" : "dark";
    }

    ChatAppearance(platform::UserDefaults& defaults, std::filesystem::path folder);
    static ChatAppearance& shared();

    platform::Published<std::map<std::string, std::string>> selections;
    platform::Published<std::map<std::string, Picture>> customImages;
    platform::Published<double> dimming{0.2};

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file(platform::ui::ColorScheme scheme) const;

    std::string selection(platform::ui::ColorScheme scheme) const;
    Picture customImage(platform::ui::ColorScheme scheme) const;
    void select(const std::string& choice, platform::ui::ColorScheme scheme);
    void setDimming(double value);
    // Throws when the picture cannot be read, prepared or written; nothing changes then.
    platform::Task<void> importCustomImage(platform::Data bytes, platform::ui::ColorScheme scheme);
    // Bytes (at most 40 MiB) → the JPEG written to `destination`; throws on any failure.
    static platform::Data prepareCustomImage(const platform::Data& bytes, const std::filesystem::path& destination);

private:
    platform::UserDefaults& defaults_;
    std::filesystem::path folder_;
};

class ChatWindowBackground : public platform::ui::View {
public:
    explicit ChatWindowBackground(ChatAppearance* appearance = nullptr) : appearance_(appearance) {}
    platform::ui::Node body() override;

private:
    ChatAppearance* appearance_;
};

class ChatBackgroundSettings : public platform::ui::View {
public:
    static constexpr std::string_view importFailureText = "无法读取图片，请选择有效的图片文件（不超过 40 MB）";

    explicit ChatBackgroundSettings(ChatAppearance* appearance = nullptr) : appearance_(appearance) {}
    platform::ui::Node body() override;

private:
    ChatAppearance* appearance_;
    platform::ui::State<std::optional<bool>> editingLight_{this, std::nullopt};  // none: follow the scheme
    platform::ui::State<bool> busy_{this, false};
    platform::ui::State<std::optional<std::string>> error_{this, std::nullopt};
};

}  // namespace varnu
