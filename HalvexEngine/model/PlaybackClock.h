#pragma once
// The values that change continuously during playback (position, progress, buffered position and
// the live-window figures), kept apart from the facade's other published state so a view that shows
// only a time observes this object alone. The facade owns exactly one for its lifetime and is its
// only writer; everything happens on the facade's main thread.
//
// Each property is a published field: every write notifies, equal values too, and a subscriber of
// its publisher (the platform's `$currentTime`, ...) gets the current value first. Before any
// property changes, objectWillChange() tells the clock's own subscribers.
#include <memory>
#include <optional>
#include <variant>

#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"

namespace halvex {

class PlaybackClock {
public:
    // A closed range of seconds.
    struct Range {
        double lowerBound = 0;
        double upperBound = 0;
        bool operator==(const Range&) const = default;
    };

    PlaybackClock(const PlaybackClock&) = delete;
    PlaybackClock& operator=(const PlaybackClock&) = delete;

    // Read access for the app: the value, its publisher and sink. Written only by the facade.
    const platform::Published<double>& currentTime() const { return currentTime_; }
    const platform::Published<double>& sourceTime() const { return sourceTime_; }
    const platform::Published<float>& progress() const { return progress_; }
    const platform::Published<double>& liveEdgeTime() const { return liveEdgeTime_; }
    const platform::Published<std::optional<Range>>& seekableLiveRange() const { return seekableLiveRange_; }
    const platform::Published<bool>& isAtLiveEdge() const { return isAtLiveEdge_; }
    const platform::Published<double>& behindLiveSeconds() const { return behindLiveSeconds_; }
    const platform::Published<double>& bufferedPosition() const { return bufferedPosition_; }

    // The observable object's will-change signal: sent before any property changes.
    platform::Publisher<std::monostate> objectWillChange() const { return objectWillChange_.publisher(); }

    // ---- the facade's side (engine-internal) ----
    static std::unique_ptr<PlaybackClock> makeForEngine() { return std::unique_ptr<PlaybackClock>(new PlaybackClock()); }
    void setCurrentTime(double v) { write(currentTime_, v); }
    void setSourceTime(double v) { write(sourceTime_, v); }
    void setProgress(float v) { write(progress_, v); }
    void setLiveEdgeTime(double v) { write(liveEdgeTime_, v); }
    void setSeekableLiveRange(std::optional<Range> v) { write(seekableLiveRange_, std::move(v)); }
    void setIsAtLiveEdge(bool v) { write(isAtLiveEdge_, v); }
    void setBehindLiveSeconds(double v) { write(behindLiveSeconds_, v); }
    void setBufferedPosition(double v) { write(bufferedPosition_, v); }
    // The start of every load: currentTime, bufferedPosition and progress back to 0.
    void resetForLoad() {
        setCurrentTime(0);
        setBufferedPosition(0);
        setProgress(0);
    }

private:
    PlaybackClock() = default;

    template <typename T>
    void write(platform::Published<T>& field, T value) {
        objectWillChange_.send(std::monostate{});
        field = std::move(value);
    }

    platform::PassthroughSubject<std::monostate> objectWillChange_;
    platform::Published<double> currentTime_{0.0};
    platform::Published<double> sourceTime_{0.0};
    platform::Published<float> progress_{0.0f};
    platform::Published<double> liveEdgeTime_{0.0};
    platform::Published<std::optional<Range>> seekableLiveRange_{std::nullopt};
    platform::Published<bool> isAtLiveEdge_{false};
    platform::Published<double> behindLiveSeconds_{0.0};
    platform::Published<double> bufferedPosition_{0.0};
};

}  // namespace halvex
