#pragma once
// What the switch suites share: a scriptable engine whose load each test decides per URL, and the
// media source answers of the fake Emby server for one film in two versions.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"

namespace varnu::testing {

inline halvex::TrackInfo engineTrack(long id, std::string name, std::string language, bool isDefault = false) {
    halvex::TrackInfo t;
    t.id = id;
    t.name = std::move(name);
    t.codec = "aac";
    t.language = std::move(language);
    t.isDefault = isDefault;
    return t;
}

// The engine of one controller; what its load does is decided per URL by the test.
class SwitchEngine : public FakePlaybackEngine {
public:
    // Runs before the load (`loaded` false: a failure, no picture) and after it (the position, the
    // audio delivery).
    using Script = std::function<void(SwitchEngine&, const std::string& url, bool loaded)>;
    explicit SwitchEngine(const Script* script) : script_(script) {
        audio = {engineTrack(1, "English", "eng"), engineTrack(2, "日本語", "jpn", true)};
    }
    platform::Task<void> load(std::string url, std::optional<double> start, halvex::LoadOptions options,
                              std::optional<std::int32_t> audioIndex, std::optional<int> title) override {
        if (*script_) (*script_)(*this, url, false);
        co_await FakePlaybackEngine::load(url, start, std::move(options), audioIndex, title);
        if (audioIndex) audioTrack = *audioIndex;
        if (*script_) (*script_)(*this, url, true);
    }
    // What a change of audio track does besides taking the track: a test's rebuild of the session.
    std::function<void(SwitchEngine&, int index, double resumePosition)> audioSwitch;
    void selectAudioTrack(int index, double resumePosition) override {
        FakePlaybackEngine::selectAudioTrack(index, resumePosition);
        if (audioSwitch) audioSwitch(*this, index, resumePosition);
    }

private:
    const Script* script_;
};

inline platform::JSON mediaSource(const std::string& id, const std::string& path, const std::string& audioLanguage) {
    using platform::JSON;
    return JSON{
        {"Id", id},
        {"Path", "/media/films/harbor.mkv"},
        {"Container", "mkv"},
        {"Name", id},
        {"SupportsDirectPlay", true},
        {"DirectStreamUrl", path},
        {"MediaStreams",
         JSON::array(
             {JSON{{"Index", 0}, {"Type", "Video"}, {"Codec", "h264"}},
              JSON{{"Index", 1}, {"Type", "Audio"}, {"Codec", "aac"}, {"Language", "eng"}, {"DisplayTitle", "English"}},
              JSON{{"Index", 2},
                   {"Type", "Audio"},
                   {"Codec", "aac"},
                   {"Language", audioLanguage},
                   {"DisplayTitle", "Japanese"}}})}};
}

// Makes every engine a player asks for one of these on `script`, kept in `engines` (in the order made)
// with its journal in `journals`.
inline void installSwitchEngines(const SwitchEngine::Script* script, std::vector<FakePlaybackEngine*>& engines,
                                 std::vector<std::shared_ptr<std::vector<std::string>>>& journals) {
    HalvexPlaybackController::setEngineFactory([script, &engines, &journals] {
        auto engine = std::make_unique<SwitchEngine>(script);
        engine->journal = std::make_shared<std::vector<std::string>>();
        journals.push_back(engine->journal);
        engines.push_back(engine.get());
        return engine;
    });
}

}  // namespace varnu::testing
