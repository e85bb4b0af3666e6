#pragma once
// DirectoryInstallationOverlay: the catalog database's installation shown over the watch tab: an
// expanded card with the phase, the progress and the note on storage (a retry after a failure,
// "完成" once complete), which the member collapses into a status pill at the bottom leading
// corner and opens again. It reads the installation state and writes only its `visible` and
// `active` flags; the installation itself runs elsewhere. Main executor only.
#include <functional>
#include <memory>

#include "Platform/UI/View.h"

namespace varnu {

class DirectoryInstallationState;

class DirectoryInstallationOverlay : public platform::ui::View {
public:
    DirectoryInstallationOverlay(std::shared_ptr<DirectoryInstallationState> state, std::function<void()> retry)
        : state_(std::move(state)), retry_(std::move(retry)) {}

    // `visible` false, then `active` false once complete.
    static void collapse(DirectoryInstallationState& state);
    static void expand(DirectoryInstallationState& state);

    platform::ui::Node body() override;

private:
    std::shared_ptr<DirectoryInstallationState> state_;
    std::function<void()> retry_;
};

}  // namespace varnu
