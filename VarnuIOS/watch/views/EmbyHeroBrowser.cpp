#include "VarnuIOS/watch/views/EmbyHeroBrowser.h"

#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/watch/views/EmbyHeroViewport.h"

namespace varnu {

using namespace platform::ui;

EmbyHeroBrowser::EmbyHeroBrowser(Inputs inputs)
    : in_(std::move(inputs)),
      selection_(this, [base = in_.artworkBase, loader = in_.loader] { return EmbyHeroSelection::make(base, loader); }) {}

Color EmbyHeroBrowser::defaultTone() { return Color::rgb(0x07111D); }

Color EmbyHeroBrowser::currentTone() const {
    const auto& entries = selection_->entries.get();
    const int index = index_.get();
    if (index < 0 || index >= static_cast<int>(entries.size())) return defaultTone();
    const auto& tones = selection_->tones.get();
    auto found = tones.find(entries[static_cast<std::size_t>(index)].id());
    return found == tones.end() ? defaultTone() : found->second;
}

bool EmbyHeroBrowser::shouldRotate() const {
    return !rotationPaused_.get() && !environment().accessibilityReduceMotion && in_.isHome && in_.animationAllowed &&
           atTop_.get() && environment().scenePhase == ScenePhase::active && selection_->entries->size() > 1;
}

Node EmbyHeroBrowser::body() {
    auto selection = selection_.get();
    const auto& entries = observe(selection->entries).get();
    const auto& images = observe(selection->images).get();
    const auto& backdrops = observe(selection->backdrops).get();
    observe(selection->tones);
    const bool known = observe(selection->known).get();
    auto model = in_.model;
    observe(model->busy);
    observe(model->session);
    // Without an account the page has no hero to wait for, also before the selection has heard so.
    // What the selection knows is of the account it last began (signed out, or another account,
    // until its task for this one has run). An account whose saved selection had no hero has none
    // from the first frame, before the selection's task has read it (each visit and each start
    // drew the room until the read and then closed it over the rows); one found later comes then.
    const std::string ownerKey = model->heroOwnerKey();
    const bool heroPending = in_.isHome && !ownerKey.empty() && (!known || selection->owner != ownerKey) &&
                             !selection->savedNone(ownerKey);

    std::string ids;
    for (const auto& entry : entries) ids += entry.id();

    EmbyHeroViewport::Inputs viewport{model,
                                      in_.isHome,
                                      in_.libraryID,
                                      entries,
                                      images,
                                      backdrops,
                                      index_.binding(),
                                      atTop_.binding(),
                                      rotationPaused_.binding(),
                                      currentTone(),
                                      in_.open,
                                      in_.header,
                                      in_.content,
                                      in_.onGeometry,
                                      in_.isHome ? in_.restoreID : std::nullopt,
                                      in_.headerIsHeading,
                                      in_.headingRoom,
                                      heroPending};
    Node page = ViewNode(std::make_shared<EmbyHeroViewport>(std::move(viewport)), typeid(EmbyHeroViewport).name());

    // The candidates are asked again when the account, the busy flag or the catalog changes.
    const bool busy = model->busy.get();
    const std::string refreshKey = model->heroOwnerKey() + "|" + (busy ? "true" : "false") + "|" +
                                   std::to_string(model->browserDerived.catalogGeneration);
    page.task(AnyEquatable(refreshKey), TaskPriority::userInitiated, [model, selection]() -> platform::Task<void> {
        const bool busyNow = model->busy.get();
        std::vector<std::vector<EmbyMediaGroup>> candidates;
        if (!busyNow) candidates = model->memoizedHeroCandidates();
        std::string owner = model->heroOwnerKey();
        // The libraries are what the page shows once read from the server or taken from the
        // catalog's summary: then no candidate means no hero (the hero's room closes), not one
        // still on its way (a catalog home without a hero kept the room and its spinner).
        const bool catalogShown = model->hybridCatalog.snapshot.has_value() &&
                                  !model->hybridCatalog.usingDirectFallback;
        const bool clears = !busyNow && (model->lastDirectLibraryRefresh.has_value() || catalogShown);
        co_await selection->refresh(std::move(candidates), std::move(owner), clears);
    });

    // The rotation: each change of the index (or of what allows turning) starts a full interval.
    const bool rotate = shouldRotate();
    const int index = index_.get();
    const std::string rotationKey = std::string(rotate ? "true" : "false") + "|" + std::to_string(index) + "|" + ids;
    auto self = std::static_pointer_cast<EmbyHeroBrowser>(shared_from_this());
    platform::Clock* clock = in_.clock ? in_.clock : &model->clock();
    page.task(AnyEquatable(rotationKey), TaskPriority::userInitiated, [self, clock]() -> platform::Task<void> {
        while (self->shouldRotate() && !platform::isCancelled()) {
            try {
                co_await platform::sleepFor(*clock, rotationInterval);
            } catch (...) {
                co_return;  // a cancelled sleep ends the rotation
            }
            const auto count = static_cast<int>(self->selection_->entries->size());
            if (!self->shouldRotate() || count == 0) co_return;
            self->index_.set((self->index_.get() + 1) % count);
            if (platform::isCancelled()) co_return;
        }
    });

    // A new list of entries starts at the first.
    auto indexBinding = index_.binding();
    page.onChange(ids, [indexBinding] { indexBinding.set(0); });
    return page;
}

}  // namespace varnu
