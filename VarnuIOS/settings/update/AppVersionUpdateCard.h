#pragma once
// AppVersionUpdateCard: where the member meets the app update: the running version, the button
// that checks for a newer build, the service's status line, the prompt that offers a build found,
// and, once a package is saved, the control that hands it to the browser (the window's stand-in
// for the share sheet: the browser's own save of the file). Every card makes its own service; the
// card only drives it and draws its state. Nothing runs until the member asks. Main executor only.
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"

namespace varnu {

class AppUpdateService;

class AppVersionUpdateCard : public platform::ui::View {
public:
    explicit AppVersionUpdateCard(AppUpdateServiceOptions options = {});
    platform::ui::Node body() override;

    // The prompt's text for a release: version and build, the package size, the first four notes,
    // the question, and the signing note for an unsigned package.
    static std::string promptMessage(const struct AppReleaseManifest& release);
    // A byte count as the platform's file-style formatter writes it (decimal units).
    static std::string fileSizeText(std::int64_t bytes);

private:
    platform::ui::StateObject<AppUpdateService> update_;
    platform::ui::State<bool> showDownloadPrompt_{this, false};
    // The saved package's bytes for the browser, read once per saved file.
    struct SharedFile {
        std::string path;
        std::shared_ptr<const std::string> bytes;
        bool operator==(const SharedFile&) const = default;
    };
    platform::ui::State<SharedFile> shared_{this, SharedFile{}};
};

}  // namespace varnu
