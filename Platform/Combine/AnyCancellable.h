#pragma once
// The token of one subscription: destroying it (or calling cancel()) ends the subscription, so a
// model keeps its tokens in a field or a set and they end with it. Move-only; cancel() is
// idempotent and thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace platform {

class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)), id_(nextID()) {}
    AnyCancellable(AnyCancellable&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;
    ~AnyCancellable() { cancel(); }

    void cancel() {
        if (auto fn = std::exchange(cancel_, nullptr)) fn();
    }

    // Moves the token into a collection that owns it from now on.
    void store(std::set<AnyCancellable>& set) && { set.insert(std::move(*this)); }
    void store(std::vector<AnyCancellable>& list) && { list.push_back(std::move(*this)); }

    // Identity order, so tokens can live in a std::set.
    bool operator<(const AnyCancellable& other) const { return id_ < other.id_; }

private:
    static std::uint64_t nextID() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
    // `mutable` because std::set hands out const elements and their destructor must still cancel.
    mutable std::function<void()> cancel_;
    std::uint64_t id_ = 0;
};

}  // namespace platform
