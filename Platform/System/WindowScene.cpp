/*
 * Keeps the key-window flag, the update counter and the geometry list under one mutex, held for
 * the whole of each method. That mutex is not recursive, so a method here must not call another
 * while holding it.
 */
#include "Platform/System/WindowScene.h"

namespace platform {

bool WindowScene::hasKeyWindow() const {
    std::lock_guard lock(mutex_);
    return hasKeyWindow_;
}

void WindowScene::setHasKeyWindow(bool value) {
    std::lock_guard lock(mutex_);
    hasKeyWindow_ = value;
}

bool WindowScene::setNeedsUpdateOfSupportedInterfaceOrientations() {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the increment, so the flag cannot change in between; a
    // refused call leaves the counter untouched.
    if (!hasKeyWindow_) return false;
    ++supportedOrientationsUpdates_;
    return true;
}

void WindowScene::requestGeometryUpdate(InterfaceOrientationMask orientations) {
    std::lock_guard lock(mutex_);
    geometryRequests_.push_back(orientations);
}

std::size_t WindowScene::supportedOrientationsUpdateCount() const {
    std::lock_guard lock(mutex_);
    return supportedOrientationsUpdates_;
}

std::vector<InterfaceOrientationMask> WindowScene::geometryUpdateRequests() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so later requests do not alter the caller's
    // list.
    return geometryRequests_;
}

// The key-window flag survives.
void WindowScene::clearRecords() {
    std::lock_guard lock(mutex_);
    supportedOrientationsUpdates_ = 0;
    geometryRequests_.clear();
}

}  // namespace platform
