#pragma once
// QBInfoTab: the first tab of a qBittorrent task's detail: its title, hash and automatic
// management, six collapsible edits (name, save path, category, tags, speed limits, share limits)
// with the server's suggestions as chips, the task switches, its queue place, reannounce and
// recheck, the read-only figures and the .torrent export. Every change is a model operation
// started at the tap and not waited for; the model reports the outcome and reloads the details,
// after which the host makes the tab anew with fresh starting texts. A switch shows the details'
// value until then. Takes DownloaderModel from the environment. Main executor only.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/QBTaskDetails.h"

namespace varnu {

class QBInfoTab : public platform::ui::View {
public:
    // The edit texts and the open sections the tab starts with.
    struct Fields {
        std::string name, path, category, tags, downloadLimit, uploadLimit, ratio, seedingMinutes, inactiveMinutes;
        std::set<std::string> expanded;
        bool operator==(const Fields&) const = default;
    };
    // The keys of the sections, in display order.
    static const std::vector<std::string>& sectionKeys();

    QBInfoTab(DownloadTask task, QBTaskDetails details, std::function<void()> onRefresh, std::function<void()> onExport,
              Fields fields);

    platform::ui::Node body() override;

    // The tags of a text: full-width commas as commas, split, trimmed, empty pieces dropped.
    static std::vector<std::string> tagList(std::string_view text);
    // A suggestion chip's tag added to the text when it is not there yet, joined with ",".
    static std::string addingTag(std::string_view text, const std::string& tag);
    // The share limits of the three texts: a ratio that does not read as a number, and minutes
    // that are not integers, are -2 (the global limit).
    struct ShareLimits {
        double ratio = -2;
        std::int64_t seedingMinutes = -2, inactiveMinutes = -2;
    };
    static ShareLimits shareLimits(std::string_view ratio, std::string_view seedingMinutes,
                                   std::string_view inactiveMinutes);

private:
    platform::ui::Node header();
    platform::ui::Node section(const std::string& key, std::vector<platform::ui::Node> content);
    platform::ui::Node controlCard();
    platform::ui::Node infoCard();

    DownloadTask task_;
    QBTaskDetails details_;
    std::function<void()> onRefresh_, onExport_;
    Fields seed_;
    platform::ui::State<std::string> name_{this, seed_.name};
    platform::ui::State<std::string> path_{this, seed_.path};
    platform::ui::State<std::string> category_{this, seed_.category};
    platform::ui::State<std::string> tags_{this, seed_.tags};
    platform::ui::State<std::string> downloadLimit_{this, seed_.downloadLimit};
    platform::ui::State<std::string> uploadLimit_{this, seed_.uploadLimit};
    platform::ui::State<std::string> ratio_{this, seed_.ratio};
    platform::ui::State<std::string> seedingMinutes_{this, seed_.seedingMinutes};
    platform::ui::State<std::string> inactiveMinutes_{this, seed_.inactiveMinutes};
    platform::ui::State<std::set<std::string>> expanded_{this, seed_.expanded};
};

}  // namespace varnu
