#pragma once
// One connected window scene of the application, recording what the app asks of it: updates of
// the supported orientations (asked of the root view controller of its key window) and geometry
// updates to an orientation set. The window host reads the requests to turn its page; nothing
// turns by itself. Owned by the Application (shared_ptr); thread-safe.
#include <cstddef>
#include <mutex>
#include <vector>

#include "Platform/System/InterfaceOrientationMask.h"

namespace platform {

class WindowScene {
public:
    explicit WindowScene(bool hasKeyWindow = true) : hasKeyWindow_(hasKeyWindow) {}

    // Whether one of the scene's windows is the key window (it has a root view controller).
    bool hasKeyWindow() const;
    void setHasKeyWindow(bool value);

    // The key window's root view controller is asked to re-read the supported orientations.
    // Recorded; ignored (returns false) when the scene has no key window.
    bool setNeedsUpdateOfSupportedInterfaceOrientations();
    // Asks the scene to rotate to one of `orientations`. Recorded; never fails here.
    void requestGeometryUpdate(InterfaceOrientationMask orientations);

    std::size_t supportedOrientationsUpdateCount() const;
    std::vector<InterfaceOrientationMask> geometryUpdateRequests() const;
    void clearRecords();

private:
    mutable std::mutex mutex_;
    bool hasKeyWindow_;
    std::size_t supportedOrientationsUpdates_ = 0;
    std::vector<InterfaceOrientationMask> geometryRequests_;
};

}  // namespace platform
