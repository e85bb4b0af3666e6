#pragma once
// MobileEmbyShelfGroups: the posters of one built list of shelves (the store's arranged list):
// each shelf's items grouped one card per work (EmbyMediaGroup::groups), each shelf once, by
// whoever asks first. A page of several large libraries then groups a library's thousands of items
// once, not each time its row comes into view or scrolls on; with a worker the store groups every
// shelf there as soon as it builds the list, so a row coming into view finds its posters ready.
// The groups of a shelf equal to one of the list before (same id, same shelf) are that list's.
// Any thread; a shelf being grouped on another thread is waited for, not grouped twice.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace varnu {

class MobileEmbyShelfGroups {
public:
    using Shelves = std::shared_ptr<const std::vector<MobileEmbyShelf>>;
    using Groups = std::shared_ptr<const std::vector<EmbyMediaGroup>>;

    // The groups of `shelves`, taking those of `previous` (a list built before) for its shelves
    // that stand unchanged in it.
    explicit MobileEmbyShelfGroups(Shelves shelves, const MobileEmbyShelfGroups* previous = nullptr);
    MobileEmbyShelfGroups(const MobileEmbyShelfGroups&) = delete;
    MobileEmbyShelfGroups& operator=(const MobileEmbyShelfGroups&) = delete;

    const Shelves& shelves() const { return shelves_; }
    // The groups of the shelf at `index` (empty past the end), grouped now unless they are.
    Groups groups(std::size_t index) const;
    // Whether the shelf at `index` is grouped already.
    bool grouped(std::size_t index) const;
    // Groups every shelf not grouped yet, in order, while `list` still lives (a worker's job: the
    // list dropped, it stops after the shelf it is grouping).
    static void groupAll(const std::weak_ptr<const MobileEmbyShelfGroups>& list);

private:
    struct Slot {
        std::once_flag once;
        Groups groups;
    };
    Shelves shelves_;
    std::unique_ptr<Slot[]> slots_;
    // Guards reading a slot's groups from another thread than the one that made them.
    mutable std::mutex mutex_;
};

}  // namespace varnu
