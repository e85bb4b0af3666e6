#pragma once
// IOSPosterSizeSettings: the settings card on which the member picks how large the watching
// screens draw their posters. A segment writes "varnu.ios.posterSize" at once; the watch tab's
// library grid and the poster cards read the same key and redraw. A stored text that names no size
// selects no segment. Main executor only.
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"

namespace varnu {

class IOSPosterSizeSettings : public platform::ui::View {
public:
    // `store`: the settings store (null: the standard one).
    explicit IOSPosterSizeSettings(platform::UserDefaults* store = nullptr);
    platform::ui::Node body() override;

private:
    platform::ui::AppStorage<std::string> posterSize_;
};

}  // namespace varnu
