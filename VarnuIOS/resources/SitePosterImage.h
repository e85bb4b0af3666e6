#pragma once
// SitePosterImage: a torrent's poster through the process's poster cache (SitePosterDiskCache),
// trying the review site's alternative image hosts when a numbered one fails. While nothing is
// loaded it shows the "photo" symbol, and `symbol` once every candidate failed (or there was no
// address), both in the accent colour. `publicOnly` keeps to the public road (no cookie, allowed
// image hosts only). The caller gives the frame; the picture fills it by `contentMode`. The load
// is a task bound to the address: restarted when it changes, cancelled when the view goes. The
// cache scales a poster larger than the screens show it down to their size at the page's
// displayScale, so the page never holds more of it than it draws.
// Main executor only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class SitePosterImage : public platform::ui::View {
public:
    SitePosterImage(std::string url, std::string symbol, bool publicOnly, platform::ui::ContentMode contentMode)
        : url_(std::move(url)), symbol_(std::move(symbol)), publicOnly_(publicOnly), contentMode_(contentMode) {}

    platform::ui::Node body() override;

    // The addresses to try for the poster text `url`, in order (the review site's alternative
    // hosts after a numbered one); none for a text that is no URL.
    static std::vector<platform::URL> candidateURLs(std::string_view url);

private:
    std::string url_;
    std::string symbol_;
    bool publicOnly_;
    platform::ui::ContentMode contentMode_;
    platform::ui::State<std::shared_ptr<const platform::ui::Bitmap>> image_{this, nullptr};
    platform::ui::State<bool> finished_{this, false};
};

}  // namespace varnu
