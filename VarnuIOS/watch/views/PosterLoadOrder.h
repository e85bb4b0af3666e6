#pragma once
// PosterLoadOrder: the order in which the watching screens load the pictures they do not hold in
// memory. A screen of shelves asks for dozens of posters at once, most of them out of sight in
// their rows; loaded all together they share the machine and all come late, the ones the person
// looks at among them. So a few loads run at once (`concurrentLoads`) and a freed place goes to
// the waiting load of the best standing: on screen, then not known yet, then out of sight; among
// equals the one of the lowest rank, then the oldest. The rank is the screen's guess of where the
// picture stands before the page can tell (a shelf's rows on the first screen before those below,
// a row's first cards before its later ones), so that the pictures of the first screen load first
// even while the page is still laying it out. A load's standing follows what the page reports of
// its picture while it waits; every load still runs in the end, out of sight or not.
//
// Thread-safe: any thread may ask, report or release. A waiting load continues on its own task's
// executor; a load whose task is cancelled while it waits leaves the queue at once, without a
// place. The process shares one instance, shared(); a screen may be given another through its
// environment (tests).
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "Platform/Concurrency/Task.h"

namespace varnu {

class PosterLoadOrder {
public:
    enum class Standing { onScreen, unknown, offScreen };
    static constexpr std::size_t concurrentLoads = 6;

    // What a view keeps of its picture's standing (shared by its visibility handler and its load).
    class Place {
    public:
        void setVisible(bool visible);
        Standing standing() const;
        // Lower goes first among loads of one standing (0 by default).
        void setRank(int rank);
        int rank() const;

    private:
        friend class PosterLoadOrder;
        std::atomic<int> standing_{static_cast<int>(Standing::unknown)};
        std::atomic<int> rank_{0};
    };

    // A load's place among the running ones; the next waiting load starts when it goes. Empty
    // (granted() false) when the load's task was cancelled while it waited.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        ~Turn();
        bool granted() const { return state_ != nullptr; }
        void release();
        // Gives the place back from any thread, once (the task's cancellation handler: a load
        // abandoned with its window never holds a place).
        std::function<void()> releaser() const;

    private:
        friend class PosterLoadOrder;
        struct State;
        explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    explicit PosterLoadOrder(std::size_t concurrent = concurrentLoads);
    ~PosterLoadOrder();
    PosterLoadOrder(const PosterLoadOrder&) = delete;
    PosterLoadOrder& operator=(const PosterLoadOrder&) = delete;

    static PosterLoadOrder& shared();

    // Waits until the load of `place` may run.
    platform::Task<Turn> turn(std::shared_ptr<Place> place);

    std::size_t running() const;
    std::size_t waiting() const;

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}  // namespace varnu
