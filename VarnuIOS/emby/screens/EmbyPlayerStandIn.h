#pragma once
// EmbyPlayerStandIn: what the full-screen player cover shows until the Emby player screen lands.
// It is plainly a stand-in ("播放器尚未接入"): it shows what the detail page handed over (the item,
// the start position, whether to start from the remembered version or to remember the one that
// plays) and the source a playback would open, asked of the server as the player's first step
// (PlaybackInfo through the model, the remembered version applied when asked to), and closes with
// "关闭". Without an Emby session it says "播放会话已失效". Main executor only.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"

namespace varnu {

class EmbyPlayerStandIn : public platform::ui::View {
public:
    EmbyPlayerStandIn(EmbyMediaItem item, std::optional<std::int64_t> pendingInitialResume,
                      bool useInitialVersionMemory, bool rememberInitialVersion)
        : item_(std::move(item)),
          pendingInitialResume_(pendingInitialResume),
          useInitialVersionMemory_(useInitialVersionMemory),
          rememberInitialVersion_(rememberInitialVersion) {}

    // "h:mm:ss" (or "m:ss") of a position in milliseconds.
    static std::string positionText(std::int64_t milliseconds);

    platform::ui::Node body() override;

private:
    struct Resolved {
        std::string mediaSourceID;
        std::string method;
        std::string label;
        bool operator==(const Resolved&) const = default;
    };
    EmbyMediaItem item_;
    std::optional<std::int64_t> pendingInitialResume_;
    bool useInitialVersionMemory_;
    bool rememberInitialVersion_;
    platform::ui::State<std::optional<Resolved>> resolved_{this, std::nullopt};
    platform::ui::State<std::optional<std::string>> failure_{this, std::nullopt};
};

}  // namespace varnu
