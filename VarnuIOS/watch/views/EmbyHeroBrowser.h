#pragma once
// EmbyHeroBrowser: the page frame of every watch tab page (home, a library, search): `header` and
// `content` laid out by EmbyHeroViewport, with the hero carousel of the home page. It owns the
// carousel's EmbyHeroSelection (refreshed whenever the account, the model's busy flag or the
// catalog changes), the current entry `index`, the rotation (every 6 s while the page is the home
// page at its top, the scene active, motion allowed, not paused and with more than one entry; each
// change of the index waits a full interval again) and the current artwork's tone. Until the
// selection knows the signed-in account's entries, the home keeps the hero's room, unless the
// account's saved selection had none. Main executor.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/watch/views/EmbyHeroSelection.h"

namespace varnu {

class EmbyModel;

class EmbyHeroBrowser : public platform::ui::View {
public:
    struct Inputs {
        std::shared_ptr<EmbyModel> model;
        bool isHome = false;
        bool animationAllowed = true;
        std::optional<std::string> libraryID;
        std::optional<std::string> restoreID;
        std::function<void(const EmbyMediaItem&)> open;
        platform::ui::Node header;
        bool headerIsHeading = false;  // the header holds no control (EmbyHeroViewport)
        platform::ui::Node headingRoom;  // the heading's stand-in (EmbyHeroViewport)
        platform::ui::Node content;
        std::function<void(const platform::ui::ScrollGeometry&)> onGeometry;
        // The selection's artwork folder and loader (tests); the defaults otherwise.
        std::optional<std::filesystem::path> artworkBase;
        EmbyHeroSelection::Loader loader;
        // The rotation's clock; the model's clock when null.
        platform::Clock* clock = nullptr;
    };
    explicit EmbyHeroBrowser(Inputs inputs);

    platform::ui::Node body() override;

    static constexpr std::chrono::seconds rotationInterval{6};
    // sRGB (7, 17, 29).
    static platform::ui::Color defaultTone();

    // The page key of the offsets: `libraryID`, or "home".
    std::string pageKey() const { return in_.libraryID.value_or("home"); }
    // The tone of the current entry, or the default tone.
    platform::ui::Color currentTone() const;
    // The rotation may run: not paused, no reduced motion, home page, allowed, at the top, scene
    // active, more than one entry.
    bool shouldRotate() const;
    const std::shared_ptr<EmbyHeroSelection>& selection() const { return selection_.get(); }

private:
    Inputs in_;
    platform::ui::StateObject<EmbyHeroSelection> selection_;
    platform::ui::State<int> index_{this, 0};
    platform::ui::State<bool> rotationPaused_{this, false};
    platform::ui::State<bool> atTop_{this, true};
};

}  // namespace varnu
