#pragma once
// EmbyItemList: a list of items that never changes once made, shared by its copies. A library of
// tens of thousands of works is held by the model, the on-disk snapshot being written and the
// lookups that read every library at once: copying the list copies a pointer, so none of them
// copies the items. A new list replaces the old one whole (assignment from a vector); the items
// themselves are read only. Reads through a const vector (items(), or where a vector is asked for).
// Copies may be read from any thread; the list itself is never written after it is made.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

class EmbyItemList {
public:
    using value_type = EmbyMediaItem;
    using size_type = std::size_t;
    using const_iterator = std::vector<EmbyMediaItem>::const_iterator;
    using iterator = const_iterator;
    using const_reference = const EmbyMediaItem&;

    EmbyItemList() = default;
    EmbyItemList(std::vector<EmbyMediaItem> items)  // NOLINT(google-explicit-constructor): a list is its items
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<EmbyMediaItem>>(std::move(items))) {}
    EmbyItemList(std::initializer_list<EmbyMediaItem> items) : EmbyItemList(std::vector<EmbyMediaItem>(items)) {}

    const std::vector<EmbyMediaItem>& items() const { return items_ ? *items_ : none(); }
    operator const std::vector<EmbyMediaItem>&() const { return items(); }  // NOLINT(google-explicit-constructor)

    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    size_type size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const EmbyMediaItem& operator[](size_type index) const { return (*items_)[index]; }
    const EmbyMediaItem& at(size_type index) const { return items().at(index); }
    const EmbyMediaItem& front() const { return items().front(); }
    const EmbyMediaItem& back() const { return items().back(); }

    // Whether two lists hold the same items (the same list, or equal items).
    friend bool operator==(const EmbyItemList& a, const EmbyItemList& b) {
        return a.items_ == b.items_ || a.items() == b.items();
    }
    friend bool operator==(const EmbyItemList& a, const std::vector<EmbyMediaItem>& b) { return a.items() == b; }

private:
    static const std::vector<EmbyMediaItem>& none() {
        static const std::vector<EmbyMediaItem> nothing;
        return nothing;
    }
    std::shared_ptr<const std::vector<EmbyMediaItem>> items_;
};

// Library id -> its items, as the model holds them.
using EmbyItemLists = std::map<std::string, EmbyItemList>;

// The same lists held as shared ones (the vectors are moved, not copied).
inline EmbyItemLists sharedItemLists(std::map<std::string, std::vector<EmbyMediaItem>> lists) {
    EmbyItemLists shared;
    for (auto& [id, list] : lists) shared.emplace(id, std::move(list));
    return shared;
}

}  // namespace varnu
