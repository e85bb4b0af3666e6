#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"

#include <mutex>

namespace varnu {

namespace {

std::mutex sharedLock;
std::shared_ptr<EmbyMetadataFallback>& sharedSlot() {
    static std::shared_ptr<EmbyMetadataFallback> slot = std::make_shared<EmbyMetadataFallback>();
    return slot;
}

}  // namespace

std::shared_ptr<EmbyMetadataFallback> EmbyMetadataFallback::shared() {
    std::lock_guard lock(sharedLock);
    return sharedSlot();
}

void EmbyMetadataFallback::setShared(std::shared_ptr<EmbyMetadataFallback> fallback) {
    std::lock_guard lock(sharedLock);
    sharedSlot() = fallback ? std::move(fallback) : std::make_shared<EmbyMetadataFallback>();
}

}  // namespace varnu
