#pragma once
// The copy of a remote HLS master that the engine serves from its loopback subtitle proxy: every URI
// made absolute against the address the text came from (so the copy still reaches the remote origin
// for everything but the subtitles), and one WebVTT subtitle rendition declared per external track,
// whose playlists ("subs_<ordinal>.m3u8", relative) the loopback server answers. A media playlist
// is wrapped in a one-variant master of its own. Pure text work; any thread.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace halvex::RemoteHLSMasterRewrite {

struct Rendition {
    int ordinal = 0;
    std::string name;
    std::optional<std::string> language;
    bool isForced = false;
    bool isSDH = false;
    bool operator==(const Rendition&) const = default;
};

class Refusal : public std::exception {
public:
    enum class Case { notAPlaylist, masterWithoutVariants, noRenditions };
    explicit Refusal(Case c) : case_(c) {}
    Case refusal() const { return case_; }
    const char* what() const noexcept override;

private:
    Case case_;
};

// The master text; throws Refusal (no renditions, then a text whose first line that is not blank
// does not begin with "#EXTM3U", then a master without a variant URI). `bandwidth` is used only when a media playlist is wrapped.
std::string rewrite(const std::string& text, const platform::URL& masterURL, const std::vector<Rendition>& renditions,
                    long bandwidth);

}  // namespace halvex::RemoteHLSMasterRewrite
