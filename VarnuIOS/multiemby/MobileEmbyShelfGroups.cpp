/*
 * Caches the poster groups of a fixed shelf list, one slot per shelf. The once flag makes a slot's
 * groups exactly once, and the mutex covers the pointer that readers on other threads see.
 */
#include "VarnuIOS/multiemby/MobileEmbyShelfGroups.h"

#include <map>
#include <string>

namespace varnu {

MobileEmbyShelfGroups::MobileEmbyShelfGroups(Shelves shelves, const MobileEmbyShelfGroups* previous)
    : shelves_(shelves ? std::move(shelves) : std::make_shared<const std::vector<MobileEmbyShelf>>()),
      slots_(std::make_unique<Slot[]>(shelves_->size())) {
    if (!previous) return;
    std::map<std::string, std::size_t> before;
    // With duplicate ids emplace keeps the first shelf.
    for (std::size_t i = 0; i < previous->shelves_->size(); ++i) before.emplace((*previous->shelves_)[i].id(), i);
    for (std::size_t i = 0; i < shelves_->size(); ++i) {
        const MobileEmbyShelf& shelf = (*shelves_)[i];
        const auto found = before.find(shelf.id());
        // Asks before taking, so building a list never groups on behalf of the old one.
        if (found == before.end() || !previous->grouped(found->second)) continue;
        if (!((*previous->shelves_)[found->second] == shelf)) continue;
        Groups kept = previous->groups(found->second);
        // Spends the flag, so groups() later returns the kept groups instead of making them again.
        std::call_once(slots_[i].once, [&] {
            std::lock_guard lock(mutex_);
            slots_[i].groups = std::move(kept);
        });
    }
}

MobileEmbyShelfGroups::Groups MobileEmbyShelfGroups::groups(std::size_t index) const {
    if (index >= shelves_->size()) return std::make_shared<const std::vector<EmbyMediaGroup>>();
    Slot& slot = slots_[index];
    std::call_once(slot.once, [&] {
        // Runs outside the mutex, so other shelves stay readable meanwhile.
        auto made = std::make_shared<const std::vector<EmbyMediaGroup>>(
            EmbyMediaGroup::groups((*shelves_)[index].items));
        std::lock_guard lock(mutex_);
        slot.groups = std::move(made);
    });
    std::lock_guard lock(mutex_);
    return slot.groups;
}

bool MobileEmbyShelfGroups::grouped(std::size_t index) const {
    if (index >= shelves_->size()) return true;
    std::lock_guard lock(mutex_);
    return slots_[index].groups != nullptr;
}

void MobileEmbyShelfGroups::groupAll(const std::weak_ptr<const MobileEmbyShelfGroups>& list) {
    for (std::size_t i = 0;; ++i) {
        // The strong reference lasts one round, letting the list die between shelves.
        const auto held = list.lock();
        if (!held || i >= held->shelves_->size()) return;
        (void)held->groups(i);
    }
}

}  // namespace varnu
