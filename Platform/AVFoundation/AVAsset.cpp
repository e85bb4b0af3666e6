#include "Platform/AVFoundation/AVAsset.h"

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/Concurrency/Blocking.h"

namespace platform {

Task<AVAssetProperties> AVAsset::loadProperties() {
    if (auto known = loadedProperties()) co_return *known;
    std::shared_ptr<AVAsset> self = shared_from_this();
    auto fetch = [self] { return self->fetchProperties(); };
    AVAssetProperties fetched = co_await blocking(std::move(fetch));
    {
        std::lock_guard guard(lock_);
        if (!properties_) properties_ = fetched;
    }
    co_return fetched;
}

Task<bool> AVAsset::loadIsPlayable() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.isPlayable;
}

Task<CMTime> AVAsset::loadDuration() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.duration;
}

Task<std::vector<std::shared_ptr<AVAssetTrack>>> AVAsset::loadTracks() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.tracks;
}

Task<std::vector<AVAssetVariant>> AVAsset::loadVariants() {
    AVAssetProperties properties = co_await loadProperties();
    co_return properties.variants;
}

Task<std::optional<AVMediaSelectionGroup>> AVAsset::loadMediaSelectionGroup(std::string characteristic) {
    const std::string wanted = std::move(characteristic);
    AVAssetProperties properties = co_await loadProperties();
    for (const auto& group : properties.mediaSelectionGroups) {
        if (group.characteristic == wanted) co_return group;
    }
    co_return std::nullopt;
}

std::optional<AVAssetProperties> AVAsset::loadedProperties() const {
    std::lock_guard guard(lock_);
    return properties_;
}

void AVAsset::provideProperties(AVAssetProperties properties) {
    std::lock_guard guard(lock_);
    properties_ = std::move(properties);
}

std::shared_ptr<AVURLAsset> AVURLAsset::make(URL url, Options options) {
    return std::shared_ptr<AVURLAsset>(new AVURLAsset(std::move(url), std::move(options)));
}

AVAssetProperties AVURLAsset::fetchProperties() {
    return AVFoundationEnvironment::backends()->loadAssetProperties(*this);
}

}  // namespace platform
