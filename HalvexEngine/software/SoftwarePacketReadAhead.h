#pragma once
// The software path's disk-backed read-ahead of an on-demand source: a producer thread pulls packets
// from the host's packet source, serialises each as a SoftwareStoredPacket and appends it to a
// retaining SoftwarePacketDiskFIFO; the host's decode loop reads them back in order and waits only
// when nothing is buffered. The producer stays a bounded distance ahead (a byte budget on disk, and
// a forward window in seconds measured as the stored-over-consumed video lead and as the buffered
// span in front of the playback position) and remembers every video keyframe's record, so a seek
// inside the buffered span is served from disk (a hit) and only other seeks make the host
// reposition its source (a miss). The producer drops to utility QoS when comfortably ahead.
//
// Threads: the producer thread "HalvexEngine.SoftwarePacketReadAhead.producer"; the decode loop
// (read); the host's seek and control threads (beginSeek, seekInCache, finishSeek, snapshot,
// close, the clock tick's sourceClock). Lock order: `operations_` before `lock_` (the condition's);
// the FIFO's own lock is innermost.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvexEngine/software/SoftwarePacketCoverage.h"
#include "HalvexEngine/software/SoftwarePacketDiskFIFO.h"
#include "HalvexEngine/software/SoftwareStoredPacket.h"
#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Dispatch/QualityOfService.h"

namespace halvex {

class SoftwarePacketReadAhead {
public:
    struct Stream {
        std::int32_t index = -1;
        std::int32_t numerator = 0;
        std::int32_t denominator = 1;
        std::optional<double> seconds(std::int64_t timestamp) const;
    };
    struct Keyframe {
        double seconds = 0;
        SoftwarePacketDiskFIFO::Cursor cursor;
    };
    class ReadError : public std::exception {
    public:
        enum class Kind { interrupted, closed, corruptFIFO };
        explicit ReadError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override;

    private:
        Kind kind_;
    };
    struct Snapshot {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        std::int64_t residentBytes = 0;
        std::optional<double> coveredUntilSeconds;
        std::uint64_t generation = 0;
        bool seeking = false;
        bool ended = false;
        std::uint64_t sourceEpoch = 0;
        std::uint64_t cacheSeekHits = 0;
        std::uint64_t cacheSeekMisses = 0;
    };
    // Given a keep-running predicate: the next packet, none at the end of the source; throws.
    using ReadSource = std::function<std::optional<SoftwareStoredPacket>(const std::function<bool()>&)>;

    static constexpr std::int64_t defaultByteBudget = 2147483648;

    // The budgets of a load: forward window and byte budget from the segment option and the free
    // space of the temporary directory's volume (none: unknown).
    struct Budgets {
        double forwardSeconds = 40;
        std::int64_t byteBudget = defaultByteBudget;
        std::int64_t chunkTarget = 4194304;
    };
    static Budgets budgets(std::optional<int> forwardBufferSegments, std::optional<std::int64_t> freeBytes);

    // The host's read-ahead of a seekable on-demand source. None when the byte budget is 0;
    // throws when the FIFO cannot be created.
    static std::unique_ptr<SoftwarePacketReadAhead> makeVODPacketReadAhead(std::optional<int> forwardBufferSegments,
                                                                           Stream video, std::optional<Stream> audio,
                                                                           double initialSourceClock,
                                                                           std::optional<int> presentationReorderDepth,
                                                                           ReadSource readSource);
    SoftwarePacketReadAhead(Budgets budgets, Stream video, std::optional<Stream> audio, double initialSourceClock,
                            std::optional<int> presentationReorderDepth, ReadSource readSource,
                            const std::filesystem::path& directory);
    ~SoftwarePacketReadAhead();
    SoftwarePacketReadAhead(const SoftwarePacketReadAhead&) = delete;
    SoftwarePacketReadAhead& operator=(const SoftwarePacketReadAhead&) = delete;

    void start();
    // The next packet; none at the end of the source. Throws ReadError, the producer's failure or
    // the FIFO's error.
    std::optional<SoftwareStoredPacket> read(const std::function<bool()>& isCurrent);
    // Called by a consumer about to take a buffered packet, outside every lock of the read-ahead
    // (a test's way to step in between the wait and the take; the playback host installs none).
    void setBeforeConsumerOperation(std::function<void()> hook);
    std::uint64_t beginSeek(double sourceClock);
    // True for a hit (reading goes on from the keyframe's record), false for a miss.
    bool seekInCache(std::uint64_t generation, double target);
    void finishSeek(std::uint64_t generation, double sourceClock);
    // The clock tick's position (source seconds).
    void setSourceClock(double seconds);
    Snapshot snapshot() const;
    void close();

    double forwardSeconds() const { return budgets_.forwardSeconds; }
    std::int64_t byteBudget() const { return budgets_.byteBudget; }

private:
    void produce();
    bool backPressureLocked() const;
    std::optional<double> coveredEndLocked(double seconds) const;
    std::optional<double> leadLocked() const;
    void clearBufferedLocked();
    void pruneKeyframesLocked(const SoftwarePacketDiskFIFO::Snapshot& snapshot);
    void recordFailure(std::uint64_t epoch, std::exception_ptr error);
    void adjustQoS(std::optional<double> lead, int waiting);

    Budgets budgets_;
    Stream video_;
    std::optional<Stream> audio_;
    ReadSource readSource_;
    std::function<void()> beforeConsumerOperation_;  // under lock_
    std::unique_ptr<SoftwarePacketDiskFIFO> fifo_;
    std::mutex operations_;
    mutable std::mutex lock_;
    std::condition_variable condition_;
    platform::QualityOfService producerQoS_ = platform::QualityOfService::userInitiated;
    platform::QualityOfService reportedProducerQoS_ = platform::QualityOfService::userInitiated;
    int waitingConsumers_ = 0;
    std::uint64_t consumerWaitEvents_ = 0;
    double consumerBlockedSeconds_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastStarvationLog_;
    std::uint64_t generation_ = 0;
    std::uint64_t sourceEpoch_ = 0;
    bool sourceRepositioning_ = false;
    std::uint64_t cacheSeekHits_ = 0;
    std::uint64_t cacheSeekMisses_ = 0;
    bool resetPending_ = false;
    bool seeking_ = false;
    bool closed_ = false;
    bool started_ = false;
    bool ended_ = false;
    std::exception_ptr failure_;
    std::int64_t count_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t residentBytes_ = 0;
    double sourceClock_ = 0;
    std::optional<double> storedVideoSeconds_;
    std::optional<double> consumedVideoSeconds_;
    SoftwarePacketCoverage videoCoverage_{4096};
    SoftwarePacketCoverage audioCoverage_{4096};
    std::optional<SoftwareVideoPacketCoverage> presentationCoverage_;
    std::vector<Keyframe> keyframes_;
    static constexpr std::size_t maximumKeyframes = 65536;
    std::unique_ptr<platform::NamedThread> producer_;
};

}  // namespace halvex
