#pragma once
// A first-in first-out queue of opaque byte records kept on disk, so the software read-ahead's
// forward window costs no memory: numbered chunk files "<id>.packets" of length-prefixed records
// (8-byte big-endian length, then the payload) inside a private directory
// "halvex-software-packets-<UUID>" (0700) under the temporary directory, held by an exclusive flock
// on its "session.lock" (0600) for as long as the queue lives. In retaining mode the chunks that
// were read stay until trimmed, so a Cursor taken at an append can make that record the next one
// read again (a seek inside what was already read). Creating a queue sweeps directories of earlier
// runs that are at least a day old and not locked.
//
// Errors: Failure (the kinds below) and std::system_error in the POSIX domain (errno). A sticky
// failure: after an I/O or consistency error every operation but snapshot(), reset() and close()
// reports the same error until reset() clears it; counters change only after the file operations
// they describe succeeded.
//
// Thread-safe: one lock serialises every operation, file I/O included; the queue starts no thread.
// Owned by the read-ahead (std::unique_ptr); destroying it closes it.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Foundation/UUID.h"

namespace halvex {

class SoftwarePacketDiskFIFO {
public:
    static constexpr std::string_view directoryPrefix = "halvex-software-packets-";
    static constexpr std::string_view leaseFileName = "session.lock";

    class Failure : public std::exception {
    public:
        enum class Kind {
            invalidChunkTarget,
            closed,
            corruptRecord,
            capacityExceeded,
            sessionLeaseLost,
            retentionDisabled,
            invalidCursor
        };
        explicit Failure(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override;

    private:
        Kind kind_;
    };

    struct Cursor {
        std::uint64_t chunkID = 0;
        platform::UUID generation;
        std::uint64_t offset = 0;        // of the record's header in its chunk
        std::int64_t recordIndex = 0;    // records appended before this one since the last reset
        std::int64_t payloadPrefix = 0;  // payload bytes appended before this one
        bool operator==(const Cursor&) const = default;
    };

    struct StaleSweepResult {
        int inspectedCount = 0;
        int removedCount = 0;
        int failureCount = 0;
        bool operator==(const StaleSweepResult&) const = default;
    };

    struct Snapshot {
        std::int64_t recordCount = 0;
        std::int64_t payloadBytes = 0;
        std::int64_t diskBytes = 0;
        std::int64_t chunks = 0;
        std::optional<std::uint64_t> oldestChunkID;  // absent when chunks is 0
        bool isClosed = false;
        bool hasFailure = false;
    };

    // Makes the directory under `parentDirectory`, takes the lease and sweeps stale directories
    // (at most 64 entries inspected, 8 removed) judged against `now`. Throws Failure(invalidChunkTarget)
    // for a target below 8, or a POSIX error.
    SoftwarePacketDiskFIFO(std::int64_t chunkTargetBytes, bool retainConsumed,
                           const std::filesystem::path& parentDirectory, std::chrono::system_clock::time_point now);
    ~SoftwarePacketDiskFIFO();
    SoftwarePacketDiskFIFO(const SoftwarePacketDiskFIFO&) = delete;
    SoftwarePacketDiskFIFO& operator=(const SoftwarePacketDiskFIFO&) = delete;

    Cursor append(std::span<const std::uint8_t> record);
    // The oldest unread record; nothing (no error) when none is unread.
    std::optional<std::vector<std::uint8_t>> readNext();
    // Makes the cursor's record the next one read (retaining mode only).
    void seek(const Cursor& cursor);
    // Deletes read chunks, oldest first, until the chunks take at most `keepingBytes` (negative:
    // every read chunk it may); the chunk being read is never deleted. Retaining mode only.
    void trimConsumed(std::int64_t keepingBytes);
    // Empties the queue, starts a new generation and clears a stored failure.
    void reset();
    // Deletes the directory and releases the lease; the queue is unusable afterwards. Repeatable.
    void close();
    Snapshot snapshot() const;

    const std::filesystem::path& storageDirectory() const { return storageDirectory_; }
    const StaleSweepResult& staleSweepResult() const { return staleSweepResult_; }
    std::int64_t chunkTargetBytes() const { return chunkTargetBytes_; }
    bool retainConsumed() const { return retainConsumed_; }

    // The sweep on its own (creation runs it): stale "halvex-software-packets-<UUID>" directories of
    // `parent` other than `exclude`.
    static StaleSweepResult sweepStaleDirectories(const std::filesystem::path& parent, const std::string& exclude,
                                                  std::chrono::system_clock::time_point now, int maximumInspected = 64,
                                                  int maximumRemoved = 8);

private:
    std::filesystem::path chunkPath(std::uint64_t id) const;
    void throwIfUnusableLocked() const;
    [[noreturn]] void storeAndThrow(std::exception_ptr error);
    void createChunkLocked(bool first);
    void closeHandlesLocked(bool rethrowFirst);
    void clearStateLocked();
    void advanceHeadLocked();
    std::uint64_t headEndLocked();
    int takeLease(const std::filesystem::path& directory);

    std::filesystem::path storageDirectory_;
    StaleSweepResult staleSweepResult_;
    std::int64_t chunkTargetBytes_;
    bool retainConsumed_;
    mutable std::mutex lock_;
    int writer_ = -1;
    int reader_ = -1;
    int leaseFD_ = -1;
    std::optional<std::uint64_t> pendingChunkID_;
    platform::UUID generation_;
    std::uint64_t oldestChunkID_ = 0;
    std::uint64_t headID_ = 0;
    std::uint64_t tailID_ = 0;
    std::uint64_t headOffset_ = 0;
    std::uint64_t tailBytes_ = 0;
    std::optional<std::uint64_t> sealedHeadBytes_;
    std::int64_t recordCount_ = 0;
    std::int64_t payloadBytes_ = 0;
    std::int64_t diskBytes_ = 0;
    std::int64_t chunks_ = 0;
    std::int64_t writtenRecordCount_ = 0;
    std::int64_t writtenPayloadBytes_ = 0;
    bool isClosed_ = false;
    std::exception_ptr failure_;
};

}  // namespace halvex
