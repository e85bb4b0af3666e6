// View binding: which bound HalvexPlayerView shows the picture, moving the layer between views and
// engines; and the resident ranges of the remux session mapped onto the display axis.
#include <algorithm>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/model/HalvexPlayerView.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

// Keeps the picture on the newest bound view that is still alive. The order of
// views_.boundSurfaces carries that choice: bind() appends, this lookup reads from the back and
// skips expired entries, and removals keep the rest in order, so the picture falls back to the
// view bound before. Resident ranges take a separate path: the session's observer stores them on
// the main executor, and republishResidentRanges() maps them for display.
std::shared_ptr<HalvexPlayerView> HalvexEngine::frontmostBoundView() const {
    for (auto it = views_.boundSurfaces.rbegin(); it != views_.boundSurfaces.rend(); ++it) {
        if (auto view = it->view.lock()) return view;
    }
    return nullptr;
}

// A software host that has no renderer gives no layer, and reattachBoundSurface() then leaves the
// view as it is.
std::shared_ptr<platform::CALayer> HalvexEngine::currentVideoLayer() const {
    if (nativeHost_) return nativeHost_->playerLayer;
    if (softwareHost_ && softwareHost_->renderer()) return softwareHost_->renderer()->displayLayer;
    return nullptr;
}

void HalvexEngine::reattachBoundSurface() {
    auto view = frontmostBoundView();
    if (!view) return;
    if (auto layer = currentVideoLayer()) view->hostLayer(layer);
}

namespace {

// Drops dead entries and those of `view`, keeping the order of the others.
void removeEntries(std::vector<HalvexEngine::BoundSurface>& surfaces, const std::shared_ptr<HalvexPlayerView>& view) {
    std::erase_if(surfaces, [&](const HalvexEngine::BoundSurface& surface) {
        auto live = surface.view.lock();
        return !live || live == view;
    });
}

}  // namespace

// Empties only the stored playlist ranges; the published residentRanges value is not touched here.
void HalvexEngine::ViewState::resetForTeardown() { residentPlaylistRanges.clear(); }

void HalvexEngine::bind(const std::shared_ptr<HalvexPlayerView>& view) {
    if (!view) return;
    auto self = shared_from_this();
    // The other engine lets go first, while the view still names it, so the view is never listed
    // by two engines.
    if (auto other = view->bindingEngine(); other && other != self) other->detachBoundView(view);
    view->setBindingEngine(self);
    // The front view must be read before the list changes, since afterwards it would be `view`
    // itself. With A then B bound, binding A again takes the layer from B, reorders the list to B,
    // A and gives A the picture.
    if (auto front = frontmostBoundView(); front && front != view) front->detachHostedLayer();
    removeEntries(views_.boundSurfaces, view);
    views_.boundSurfaces.push_back(BoundSurface{view});
    reattachBoundSurface();
}

void HalvexEngine::detachBoundView(const std::shared_ptr<HalvexPlayerView>& view) {
    // Read before the removal, after which the view could no longer be found as the front one.
    const bool wasFront = frontmostBoundView() == view;
    removeEntries(views_.boundSurfaces, view);
    if (!wasFront) return;
    view->detachHostedLayer();
    reattachBoundSurface();
}

void HalvexEngine::unbind(const std::shared_ptr<HalvexPlayerView>& view) {
    if (!view) return;
    const bool bound = std::any_of(views_.boundSurfaces.begin(), views_.boundSurfaces.end(),
                                   [&](const BoundSurface& surface) { return surface.view.lock() == view; });
    if (!bound) return;
    const bool wasFront = frontmostBoundView() == view;
    removeEntries(views_.boundSurfaces, view);
    // Cleared only while the view still names this engine, so a binding to another engine
    // survives.
    if (view->bindingEngine() == shared_from_this()) view->setBindingEngine({});
    if (!wasFront) return;
    view->detachHostedLayer();
    if (nativeHost_ || softwareHost_) reattachBoundSurface();
}

// ---- resident ranges ---------------------------------------------------------------------------

HalvexEngine::ResidentRangesObserver HalvexEngine::makeResidentRangesObserver(
    std::shared_ptr<std::weak_ptr<HLSVideoEngine>> session) {
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    return [weak, session](const std::vector<std::pair<double, double>>& ranges) {
        // Copied because the main-thread task runs after this call has returned, when the caller's
        // ranges may be gone.
        std::vector<SecondsRange> list;
        list.reserve(ranges.size());
        for (const auto& [lower, upper] : ranges) list.push_back({lower, upper});
        platform::mainExecutor().enqueue([weak, session, list = std::move(list)]() mutable {
            auto engine = weak.lock();
            auto current = session ? session->lock() : nullptr;
            // Compared when the task runs, not when it is queued, so an update still waiting from
            // a replaced session is dropped.
            if (!engine || !current || engine->nativeVideoSession_ != current) return;
            engine->views_.residentPlaylistRanges = std::move(list);
            engine->republishResidentRanges();
        });
    };
}

void HalvexEngine::installResidentRangesObserver(const std::shared_ptr<HLSVideoEngine>& previous) {
    // A replaced session's ranges are dropped by the observer's identity check; a stopped session
    // publishes no more.
    (void)previous;
    views_.residentPlaylistRanges.clear();
    // Publishes an empty list at once, so the previous session's ranges do not stay visible until
    // the new one answers.
    residentRanges = std::vector<SecondsRange>{};
    if (nativeVideoSession_) HLSVideoEngine::requestResidentRangesPublish(nativeVideoSession_);
}

void HalvexEngine::republishResidentRanges() {
    const auto& seams = axis_.presentationAxis.seams();
    const double published = playlistShiftSeconds.get();
    // Takes the last seam in the list starting at or before t; a time ahead of them all uses the
    // published shift.
    auto shiftAt = [&](double t) {
        for (auto it = seams.rbegin(); it != seams.rend(); ++it) {
            if (it->itemSeconds <= t) return it->shiftSeconds;
        }
        return published;
    };
    auto map = [&](double t) {
        const double shift = shiftAt(t);
        // On the item axis the shift cancels out and t stays put. Otherwise t = 10 with shift 5
        // and origin 3 gives 12.
        const double base = axis_.displayAxisIsItemAxis ? shift : axis_.sourcePresentationOrigin;
        return t + shift - base;
    };
    std::vector<SecondsRange> mapped;
    for (const auto& range : views_.residentPlaylistRanges) {
        const double lower = map(range.lowerBound);
        const double upper = map(range.upperBound);
        // Each bound uses its own seam's shift, so a range across a seam can turn over. With
        // origin 0 and a shift falling from 20 to 0 at 10, the range 9 to 11 maps to 29 and 11 and
        // is dropped.
        if (upper >= lower) mapped.push_back({lower, upper});
    }
    residentRanges = std::move(mapped);
}

}  // namespace halvex
