#pragma once
// WatchBrowserDerivedCache: the memo of the Emby model's derived lists (grouped and sorted items,
// home rows, detail choices): a text key to the last value derived for it, type-erased. Writers
// drop entries by key prefix when the inputs change; a full invalidation also moves
// `catalogGeneration`, which a list prepared in slices reads to see whether its inputs changed
// while it waited. At 128 entries the next store empties it first. Owned by one EmbyModel; main
// executor only (not thread-safe).
#include <any>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace varnu {

class WatchBrowserDerivedCache {
public:
    static constexpr std::size_t capacity = 128;

    std::size_t generation = 0;
    std::size_t catalogGeneration = 0;
    std::unordered_map<std::string, std::any> values;

    // Adds 1 to `generation` and removes every entry whose key begins with `prefix`.
    void invalidate(std::string_view prefix) {
        ++generation;
        std::erase_if(values, [&](const auto& entry) {
            return std::string_view(entry.first).substr(0, prefix.size()) == prefix;
        });
    }
    // Full invalidation: both counters up by one, every entry removed.
    void invalidate() {
        ++generation;
        ++catalogGeneration;
        values.clear();
    }

    // The stored value of the key when it holds a T; otherwise the builder's value, stored (the
    // memo emptied first when it holds 128 or more entries). An entry of another type is a miss.
    template <class T, class Build>
    const T& value(const std::string& key, Build&& build) {
        if (auto found = values.find(key); found != values.end()) {
            if (const T* stored = std::any_cast<T>(&found->second)) return *stored;
        }
        T built = build();
        if (values.size() >= capacity) values.clear();
        auto& slot = values[key];
        slot = std::move(built);
        return *std::any_cast<T>(&slot);
    }
};

}  // namespace varnu
