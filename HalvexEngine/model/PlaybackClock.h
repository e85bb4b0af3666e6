#pragma once
// The values that change continuously during playback (position, progress, buffered position and
// the live-window figures), kept apart from the facade's other published state so a view that shows
// only a time observes this object alone. The facade owns exactly one for its lifetime and is its
// only writer; everything happens on the facade's main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace halvex {

class HalvexEngine;

class PlaybackClock {
public:
    // A closed range of seconds.
    struct Range {
        double lowerBound = 0;
        double upperBound = 0;
        bool operator==(const Range&) const = default;
    };

    // A published property: every write notifies its subscribers and the clock's own subscribers,
    // equal values too; a new subscriber gets the current value first. Cancelling is dropping the
    // returned subscription.
    template <typename T>
    class Property {
    public:
        using Subscription = std::shared_ptr<void>;

        const T& value() const { return value_; }
        operator const T&() const { return value_; }

        Subscription subscribe(std::function<void(const T&)> receive) {
            auto id = nextID_++;
            receive(value_);
            subscribers_->emplace(id, std::move(receive));
            std::weak_ptr<std::map<std::uint64_t, std::function<void(const T&)>>> weak = subscribers_;
            return std::shared_ptr<void>(nullptr, [weak, id](void*) {
                if (auto list = weak.lock()) list->erase(id);
            });
        }

    private:
        friend class PlaybackClock;
        explicit Property(T initial, PlaybackClock* owner) : value_(std::move(initial)), owner_(owner) {}
        void set(T value) {
            owner_->notifyWillChange();
            value_ = std::move(value);
            auto copy = *subscribers_;
            for (auto& [id, receive] : copy) receive(value_);
        }
        T value_;
        PlaybackClock* owner_;
        std::uint64_t nextID_ = 0;
        std::shared_ptr<std::map<std::uint64_t, std::function<void(const T&)>>> subscribers_ =
            std::make_shared<std::map<std::uint64_t, std::function<void(const T&)>>>();
    };

    PlaybackClock(const PlaybackClock&) = delete;
    PlaybackClock& operator=(const PlaybackClock&) = delete;

    Property<double> currentTime{0, this};
    Property<double> sourceTime{0, this};
    Property<float> progress{0, this};
    Property<double> liveEdgeTime{0, this};
    Property<std::optional<Range>> seekableLiveRange{std::nullopt, this};
    Property<bool> isAtLiveEdge{false, this};
    Property<double> behindLiveSeconds{0, this};
    Property<double> bufferedPosition{0, this};

    // Called before any property changes (the observable object's will-change signal).
    std::shared_ptr<void> subscribeToChanges(std::function<void()> willChange);

    // ---- the facade's side (engine-internal) ----
    static std::unique_ptr<PlaybackClock> makeForEngine() { return std::unique_ptr<PlaybackClock>(new PlaybackClock()); }
    void setCurrentTime(double v) { currentTime.set(v); }
    void setSourceTime(double v) { sourceTime.set(v); }
    void setProgress(float v) { progress.set(v); }
    void setLiveEdgeTime(double v) { liveEdgeTime.set(v); }
    void setSeekableLiveRange(std::optional<Range> v) { seekableLiveRange.set(v); }
    void setIsAtLiveEdge(bool v) { isAtLiveEdge.set(v); }
    void setBehindLiveSeconds(double v) { behindLiveSeconds.set(v); }
    void setBufferedPosition(double v) { bufferedPosition.set(v); }
    // The start of every load: currentTime, bufferedPosition and progress back to 0.
    void resetForLoad() {
        setCurrentTime(0);
        setBufferedPosition(0);
        setProgress(0);
    }

private:
    PlaybackClock() = default;
    void notifyWillChange() {
        auto copy = *changeSubscribers_;
        for (auto& [id, f] : copy) f();
    }
    std::uint64_t nextChangeID_ = 0;
    std::shared_ptr<std::map<std::uint64_t, std::function<void()>>> changeSubscribers_ =
        std::make_shared<std::map<std::uint64_t, std::function<void()>>>();
};

inline std::shared_ptr<void> PlaybackClock::subscribeToChanges(std::function<void()> willChange) {
    auto id = nextChangeID_++;
    changeSubscribers_->emplace(id, std::move(willChange));
    std::weak_ptr<std::map<std::uint64_t, std::function<void()>>> weak = changeSubscribers_;
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto list = weak.lock()) list->erase(id);
    });
}

}  // namespace halvex
