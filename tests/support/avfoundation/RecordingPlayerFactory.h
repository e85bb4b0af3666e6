#pragma once
// A backend factory that makes players as HLSClientPlayerFactory does and keeps the last one it
// made, so a test can read that player's statistics while its item is current. Test support only.
#include <atomic>
#include <memory>

#include "Platform/AVFoundation/HLSClientPlayer.h"

namespace varnu::testing {

class RecordingPlayerFactory : public platform::HLSClientPlayerFactory {
public:
    using platform::HLSClientPlayerFactory::HLSClientPlayerFactory;
    std::unique_ptr<platform::AVPlaybackBackend> makeBackend(platform::AVPlaybackContext context) override {
        auto backend = platform::HLSClientPlayerFactory::makeBackend(std::move(context));
        last = dynamic_cast<platform::HLSClientPlayer*>(backend.get());
        return backend;
    }
    std::atomic<platform::HLSClientPlayer*> last{nullptr};
};

}  // namespace varnu::testing
