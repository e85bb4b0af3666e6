#pragma once
// A one-shot claim shared by the two ways a seek that waits for its result can end: the player's
// completion and the seek's deadline timer. Whichever runs first claims the guard and resumes the
// waiting caller; the later one finds it claimed and leaves the caller alone, so the caller is
// resumed exactly once. Both run on the main actor, which is the guard's only exclusion: it has no
// lock and is touched nowhere else. Shared by the two closures (std::shared_ptr).
namespace halvex {

class SeekResumeGuard {
public:
    // True for the first caller only (which then resumes the waiting seek); false afterwards.
    bool claim() {
        if (claimed_) return false;
        claimed_ = true;
        return true;
    }
    bool claimed() const { return claimed_; }

private:
    bool claimed_ = false;
};

}  // namespace halvex
