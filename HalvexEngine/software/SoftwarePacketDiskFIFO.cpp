/*
 * Stores byte records in first-in, first-out order in numbered chunk files inside a private
 * directory, each record as an eight-byte length followed by its payload. Appending writes to the
 * tail chunk and reading follows at the head. A chunk that has been read is deleted at once, or
 * kept for seek() until trimConsumed() when consumed data is retained. A locked lease file marks
 * the directory as in use, and new queues sweep old directories whose lease nobody holds. Public
 * operations serialize on `lock_`, and a stored failure blocks append, read, seek and trim until
 * reset() succeeds.
 */
#include "HalvexEngine/software/SoftwarePacketDiskFIFO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "Platform/Foundation/FileLocations.h"

namespace halvex {

namespace {

// The default argument is evaluated at each call, so `errno` is the caller's current value. Where
// another call runs between the failure and the throw, the error has to be saved first and passed
// in.
[[noreturn]] void throwPOSIX(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// Setting the descriptor to -1 makes a second call harmless and keeps a number the system may
// reuse from being closed twice.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes all of `bytes`; false with errno set on failure.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            // A signal may interrupt the call before anything is written, so it is repeated. A
            // short write is handled by moving `bytes` on and looping for the rest.
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads exactly `size` bytes at `offset`: 1 done, 0 end of file first, -1 error (errno).
int readExactly(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        // pread leaves the descriptor's own position alone, so the lseek calls that measure a
        // chunk cannot disturb where records are read.
        const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) return 0;
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 1;
}

std::uint64_t bigEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    // Most significant byte first, matching the header append() writes: final bytes 0x01 0x2C
    // after six zeros give 300.
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

bool addOverflows(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum);
}

// The queue's own new directory (a UUID names it), 0700.
void makeStorageDirectory(const std::filesystem::path& directory) {
    try {
        platform::FileLocations::createPrivateDirectory(directory);
    } catch (const std::filesystem::filesystem_error& error) {
        throwPOSIX("mkdir", error.code().value());
    }
}

}  // namespace

// Returns string literals, so nothing is allocated and the pointer outlives the exception.
const char* SoftwarePacketDiskFIFO::Failure::what() const noexcept {
    switch (kind_) {
        case Kind::invalidChunkTarget: return "SoftwarePacketDiskFIFO: invalid chunk target";
        case Kind::closed: return "SoftwarePacketDiskFIFO: closed";
        case Kind::corruptRecord: return "SoftwarePacketDiskFIFO: corrupt record";
        case Kind::capacityExceeded: return "SoftwarePacketDiskFIFO: capacity exceeded";
        case Kind::sessionLeaseLost: return "SoftwarePacketDiskFIFO: session lease lost";
        case Kind::retentionDisabled: return "SoftwarePacketDiskFIFO: retention disabled";
        case Kind::invalidCursor: return "SoftwarePacketDiskFIFO: invalid cursor";
    }
    return "SoftwarePacketDiskFIFO";
}

SoftwarePacketDiskFIFO::SoftwarePacketDiskFIFO(std::int64_t chunkTargetBytes, bool retainConsumed,
                                               const std::filesystem::path& parentDirectory,
                                               std::chrono::system_clock::time_point now)
    : chunkTargetBytes_(chunkTargetBytes), retainConsumed_(retainConsumed) {
    // Eight bytes is the size of a record header, so a smaller target could not hold even an empty
    // record.
    if (chunkTargetBytes < 8) throw Failure(Failure::Kind::invalidChunkTarget);
    const std::string name = std::string(directoryPrefix) + platform::UUID().uuidString();
    storageDirectory_ = parentDirectory / name;
    makeStorageDirectory(storageDirectory_);
    try {
        leaseFD_ = takeLease(storageDirectory_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the new directory
        // has to be removed here.
        std::error_code ignored;
        std::filesystem::remove_all(storageDirectory_, ignored);
        throw;
    }
    // Runs once this queue holds its own lease, and is given its own name so that it skips itself.
    // The outcome is only recorded; failures counted in it do not fail construction.
    staleSweepResult_ = sweepStaleDirectories(parentDirectory, name, now);
}

SoftwarePacketDiskFIFO::~SoftwarePacketDiskFIFO() {
    try {
        // close() takes `lock_` itself, so it must run before the guard below. Its exception is
        // swallowed because a destructor must not throw, and the descriptors it may have left open
        // are closed afterwards.
        close();
    } catch (...) {
    }
    std::lock_guard guard(lock_);
    closeQuietly(writer_);
    closeQuietly(reader_);
    closeQuietly(leaseFD_);
}

int SoftwarePacketDiskFIFO::takeLease(const std::filesystem::path& directory) {
    const std::filesystem::path lease = directory / leaseFileName;
    // O_EXCL makes an existing lease file an error, so a lease is never taken over from another
    // queue.
    int fd = platform::FileLocations::openPrivateFile(lease, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) throwPOSIX("open session.lock");
    // The lock belongs to this open file and lasts until the descriptor is closed. `leaseFD_` must
    // therefore stay open as long as the directory is in use, or another queue's sweep could take
    // the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throwPOSIX("flock session.lock", error);
    }
    return fd;
}

std::filesystem::path SoftwarePacketDiskFIFO::chunkPath(std::uint64_t id) const {
    return storageDirectory_ / (std::to_string(id) + ".packets");
}

void SoftwarePacketDiskFIFO::throwIfUnusableLocked() const {
    // Closed is tested first, so a queue that failed while closing reports closed and not the
    // stored error.
    if (isClosed_) throw Failure(Failure::Kind::closed);
    if (failure_) std::rethrow_exception(failure_);
}

// Makes the error permanent: later operations throw it again instead of working on files and
// counters that may disagree. Only reset() clears it.
void SoftwarePacketDiskFIFO::storeAndThrow(std::exception_ptr error) {
    failure_ = error;
    std::rethrow_exception(error);
}

void SoftwarePacketDiskFIFO::createChunkLocked(bool first) {
    std::uint64_t id = 0;
    if (!first) {
        if (tailID_ == std::numeric_limits<std::uint64_t>::max()) throw Failure(Failure::Kind::capacityExceeded);
        id = tailID_ + 1;
    }
    // Noted before the file is created, so that if a later step throws, reset() knows to delete
    // this file as well, although `tailID_` does not cover it yet.
    pendingChunkID_ = id;
    const int fd = platform::FileLocations::openPrivateFile(chunkPath(id), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
    if (fd < 0) throwPOSIX("create chunk");
    if (first) {
        closeQuietly(writer_);
        writer_ = fd;
        headID_ = oldestChunkID_ = tailID_ = 0;
        tailBytes_ = 0;
        chunks_ = 1;
    } else {
        closeQuietly(writer_);
        // When the reader is still in the chunk being finished, its final size is already known
        // from `tailBytes_` and need not be measured on disk.
        if (headID_ == tailID_) sealedHeadBytes_ = tailBytes_;
        writer_ = fd;
        tailID_ = id;
        tailBytes_ = 0;
        chunks_ += 1;
    }
    pendingChunkID_.reset();
}

SoftwarePacketDiskFIFO::Cursor SoftwarePacketDiskFIFO::append(std::span<const std::uint8_t> record) {
    std::lock_guard guard(lock_);
    throwIfUnusableLocked();
    try {
        const auto length = static_cast<std::int64_t>(record.size());
        std::int64_t size = 0;
        // Every counter is checked before anything is written, so the additions after the write
        // cannot overflow and leave a stored record uncounted.
        if (record.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            __builtin_add_overflow(length, std::int64_t{8}, &size) || addOverflows(recordCount_, 1) ||
            addOverflows(payloadBytes_, length) || addOverflows(diskBytes_, size) ||
            addOverflows(writtenRecordCount_, 1) || addOverflows(writtenPayloadBytes_, length)) {
            throw Failure(Failure::Kind::capacityExceeded);
        }
        if (writer_ < 0 && chunks_ == 0) {
            createChunkLocked(true);
        } else if (tailBytes_ > 0) {
            const auto target = static_cast<std::uint64_t>(chunkTargetBytes_);
            // The record goes to a new chunk when it does not fit: with a target of 100 and 90
            // bytes used, a 12-byte payload needs 20 and only 10 are left. The min() keeps the
            // subtraction from wrapping when the tail is already past the target. An empty tail
            // takes a record of any size, so an oversized one gets a chunk to itself.
            if (target - std::min(target, tailBytes_) < static_cast<std::uint64_t>(size)) createChunkLocked(false);
        }
        if (writer_ < 0) throw Failure(Failure::Kind::corruptRecord);
        // Taken before the write, so the cursor names the record's first header byte and the
        // number of records and payload bytes written ahead of it. seek() rebuilds the unread
        // counts from these.
        const Cursor cursor{tailID_, generation_, tailBytes_, writtenRecordCount_, writtenPayloadBytes_};
        std::uint8_t header[8];
        for (int i = 0; i < 8; ++i)
            header[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (56 - 8 * i));
        if (!writeAll(writer_, header, 8)) throwPOSIX("write record header");
        if (!record.empty() && !writeAll(writer_, record.data(), record.size())) throwPOSIX("write record payload");
        // Counters move only after both writes succeed. A record cut short is thus never counted,
        // and the stored failure keeps anything from being appended behind it.
        tailBytes_ += static_cast<std::uint64_t>(size);
        recordCount_ += 1;
        payloadBytes_ += length;
        diskBytes_ += size;
        writtenRecordCount_ += 1;
        writtenPayloadBytes_ += length;
        return cursor;
    } catch (const Failure& failure) {
        if (failure.kind() == Failure::Kind::closed) throw;
        storeAndThrow(std::current_exception());
    } catch (...) {
        storeAndThrow(std::current_exception());
    }
}

// Moves to the next chunk without deleting the old one, so it is used only when consumed chunks
// are retained. The reader is reopened lazily by headEndLocked().
void SoftwarePacketDiskFIFO::advanceHeadLocked() {
    closeQuietly(reader_);
    headID_ += 1;
    headOffset_ = 0;
    sealedHeadBytes_.reset();
}

std::uint64_t SoftwarePacketDiskFIFO::headEndLocked() {
    if (reader_ < 0) {
        reader_ = ::open(chunkPath(headID_).c_str(), O_RDONLY | O_CLOEXEC);
        if (reader_ < 0) throwPOSIX("open chunk for reading");
    }
    // The tail is still growing, so its end comes from the counter, which covers whole records
    // only. An earlier chunk no longer changes, so its size is measured once and cached.
    if (headID_ == tailID_) return tailBytes_;
    if (!sealedHeadBytes_) {
        const off_t end = ::lseek(reader_, 0, SEEK_END);
        if (end < 0) throwPOSIX("measure chunk");
        sealedHeadBytes_ = static_cast<std::uint64_t>(end);
    }
    return *sealedHeadBytes_;
}

std::optional<std::vector<std::uint8_t>> SoftwarePacketDiskFIFO::readNext() {
    std::lock_guard guard(lock_);
    throwIfUnusableLocked();
    if (recordCount_ < 1) return std::nullopt;
    try {
        std::uint64_t end = headEndLocked();
        // A retained tail that was read to its end stays the head. If the next append then opened
        // a new chunk, the unread record is there, so the head has to move before reading.
        if (retainConsumed_ && end == headOffset_ && headID_ < tailID_) {
            advanceHeadLocked();
            end = headEndLocked();
        }
        if (reader_ < 0 || end < headOffset_ || end - headOffset_ < 8) throw Failure(Failure::Kind::corruptRecord);
        std::uint8_t header[8];
        const int got = readExactly(reader_, header, 8, headOffset_);
        if (got < 0) throwPOSIX("read record header");
        if (got == 0) throw Failure(Failure::Kind::corruptRecord);
        const std::uint64_t length = bigEndian64(header);
        // The length is checked against the unread payload and the rest of the chunk before memory
        // is allocated for it. With the end at 50 and the offset at 30, at most 12 payload bytes
        // can follow the header.
        if (length > static_cast<std::uint64_t>(payloadBytes_) || length > end - headOffset_ - 8) {
            throw Failure(Failure::Kind::corruptRecord);
        }
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
        if (length > 0) {
            const int gotPayload = readExactly(reader_, payload.data(), payload.size(), headOffset_ + 8);
            if (gotPayload < 0) throwPOSIX("read record payload");
            if (gotPayload == 0) throw Failure(Failure::Kind::corruptRecord);
        }
        const std::uint64_t next = headOffset_ + 8 + length;
        if (next == end) {
            if (retainConsumed_) {
                headOffset_ = end;
                if (headID_ < tailID_) advanceHeadLocked();
            } else {
                closeQuietly(reader_);
                // The drained chunk may also be the one being written, so the writer is closed
                // before the file is deleted. The next append then starts afresh.
                if (headID_ == tailID_) closeQuietly(writer_);
                if (::unlink(chunkPath(headID_).c_str()) != 0 && errno != ENOENT) throwPOSIX("delete chunk");
                diskBytes_ -= static_cast<std::int64_t>(end);
                chunks_ -= 1;
                headOffset_ = 0;
                sealedHeadBytes_.reset();
                if (chunks_ == 0) {
                    // With no chunk left, numbering restarts at 0, and `chunks_ == 0` together
                    // with the closed writer makes append() create a first chunk again.
                    headID_ = oldestChunkID_ = tailID_ = tailBytes_ = 0;
                } else {
                    headID_ += 1;
                    oldestChunkID_ = headID_;
                }
            }
        } else {
            headOffset_ = next;
        }
        // The record counts as consumed only now. A failure above, such as a chunk that cannot be
        // deleted, throws without returning the payload.
        recordCount_ -= 1;
        payloadBytes_ -= static_cast<std::int64_t>(length);
        return payload;
    } catch (...) {
        storeAndThrow(std::current_exception());
    }
}

void SoftwarePacketDiskFIFO::seek(const Cursor& cursor) {
    std::lock_guard guard(lock_);
    throwIfUnusableLocked();
    if (!retainConsumed_) throw Failure(Failure::Kind::retentionDisabled);
    // A cursor from before a reset has another generation, and one into a trimmed chunk lies below
    // `oldestChunkID_`. This refusal is thrown outside the try block and is not stored, so the
    // queue stays usable with its position unchanged.
    if (cursor.generation != generation_ || chunks_ <= 0 || cursor.chunkID < oldestChunkID_ ||
        cursor.chunkID > tailID_ || cursor.recordIndex < 0 || cursor.recordIndex >= writtenRecordCount_ ||
        cursor.payloadPrefix < 0 || cursor.payloadPrefix > writtenPayloadBytes_) {
        throw Failure(Failure::Kind::invalidCursor);
    }
    int fd = -1;
    try {
        fd = ::open(chunkPath(cursor.chunkID).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throwPOSIX("open chunk for seeking");
        const off_t endOffset = ::lseek(fd, 0, SEEK_END);
        if (endOffset < 0) throwPOSIX("measure chunk");
        const auto size = static_cast<std::uint64_t>(endOffset);
        // Comparing with `size - 8` after checking `size` avoids unsigned wrap-around and
        // guarantees that a whole header lies inside the file.
        if (size < 8 || cursor.offset > size - 8) throw Failure(Failure::Kind::corruptRecord);
        std::uint8_t header[8];
        const int got = readExactly(fd, header, 8, cursor.offset);
        if (got < 0) throwPOSIX("read record header");
        if (got == 0) throw Failure(Failure::Kind::corruptRecord);
        const std::uint64_t length = bigEndian64(header);
        if (length > size - cursor.offset - 8 ||
            length > static_cast<std::uint64_t>(writtenPayloadBytes_ - cursor.payloadPrefix)) {
            throw Failure(Failure::Kind::corruptRecord);
        }
        // The old reader is replaced only after the target record has been checked. Setting `fd`
        // to -1 hands ownership to `reader_`, so the handler below cannot close it.
        closeQuietly(reader_);
        reader_ = fd;
        fd = -1;
        headID_ = cursor.chunkID;
        headOffset_ = cursor.offset;
        if (cursor.chunkID < tailID_) {
            sealedHeadBytes_ = size;
        } else {
            sealedHeadBytes_.reset();
        }
        // Everything from the cursor on becomes unread again: with 10 records written and a cursor
        // at index 3, 7 are left to read.
        recordCount_ = writtenRecordCount_ - cursor.recordIndex;
        payloadBytes_ = writtenPayloadBytes_ - cursor.payloadPrefix;
    } catch (...) {
        closeQuietly(fd);
        storeAndThrow(std::current_exception());
    }
}

void SoftwarePacketDiskFIFO::trimConsumed(std::int64_t keepingBytes) {
    std::lock_guard guard(lock_);
    throwIfUnusableLocked();
    if (!retainConsumed_) return;
    try {
        // Deletes from the oldest end and stops at the head and the tail, so unread records
        // survive even when more than `keepingBytes` remain. A negative limit acts like 0.
        while ((keepingBytes < 0 ? diskBytes_ >= 1 : diskBytes_ > keepingBytes) && oldestChunkID_ < headID_ &&
               oldestChunkID_ < tailID_) {
            const std::filesystem::path path = chunkPath(oldestChunkID_);
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) throwPOSIX("lstat chunk");
            // Checks that the path is still a regular file, and that subtracting its size cannot
            // push `diskBytes_` below zero.
            if (!S_ISREG(info.st_mode) || info.st_size > diskBytes_) throw Failure(Failure::Kind::corruptRecord);
            if (::unlink(path.c_str()) != 0) throwPOSIX("delete chunk");
            diskBytes_ -= info.st_size;
            chunks_ -= 1;
            oldestChunkID_ += 1;
        }
    } catch (...) {
        storeAndThrow(std::current_exception());
    }
}

void SoftwarePacketDiskFIFO::closeHandlesLocked(bool rethrowFirst) {
    int firstError = 0;
    // Both descriptors are closed and cleared even if the first close fails; the first error is
    // the one reported.
    for (int* fd : {&reader_, &writer_}) {
        if (*fd >= 0 && ::close(*fd) != 0 && firstError == 0) firstError = errno;
        *fd = -1;
    }
    if (rethrowFirst && firstError != 0) throwPOSIX("close chunk", firstError);
}

void SoftwarePacketDiskFIFO::clearStateLocked() {
    // A new generation makes every cursor handed out earlier invalid, which matters because chunk
    // numbers start at 0 again.
    generation_ = platform::UUID();
    oldestChunkID_ = headID_ = tailID_ = headOffset_ = tailBytes_ = 0;
    sealedHeadBytes_.reset();
    pendingChunkID_.reset();
    recordCount_ = payloadBytes_ = diskBytes_ = chunks_ = writtenRecordCount_ = writtenPayloadBytes_ = 0;
}

void SoftwarePacketDiskFIFO::reset() {
    std::lock_guard guard(lock_);
    // Only a closed queue is refused. A stored failure is let through, since this is the way to
    // recover from it.
    if (isClosed_) throw Failure(Failure::Kind::closed);
    try {
        closeHandlesLocked(true);
        struct stat info {};
        bool recreated = false;
        if (::lstat(storageDirectory_.c_str(), &info) != 0) {
            if (errno != ENOENT) throwPOSIX("lstat directory");
            makeStorageDirectory(storageDirectory_);
            int fresh = -1;
            try {
                fresh = takeLease(storageDirectory_);
            } catch (...) {
                std::error_code ignored;
                std::filesystem::remove_all(storageDirectory_, ignored);
                throw;
            }
            // The old lease is released only after the new one is held, so a failure to recreate
            // the directory leaves `leaseFD_` as it was.
            closeQuietly(leaseFD_);
            leaseFD_ = fresh;
            recreated = true;
        } else if (!S_ISDIR(info.st_mode)) {
            throw Failure(Failure::Kind::sessionLeaseLost);
        }
        if (!recreated) {
            struct stat held {};
            struct stat onDisk {};
            const std::filesystem::path lease = storageDirectory_ / leaseFileName;
            // Device and inode numbers show whether the lease file on disk is still the one held
            // open. If it was replaced, the directory may belong to someone else and no chunk is
            // deleted.
            if (leaseFD_ < 0 || ::fstat(leaseFD_, &held) != 0 || ::lstat(lease.c_str(), &onDisk) != 0 ||
                !S_ISREG(onDisk.st_mode) || held.st_dev != onDisk.st_dev || held.st_ino != onDisk.st_ino) {
                throw Failure(Failure::Kind::sessionLeaseLost);
            }
            std::vector<std::uint64_t> ids;
            if (chunks_ > 0) {
                for (std::uint64_t id = oldestChunkID_; id <= tailID_; ++id) {
                    ids.push_back(id);
                    // Leaves before `++id` would wrap to 0, which would make the loop endless when
                    // `tailID_` is the largest value.
                    if (id == std::numeric_limits<std::uint64_t>::max()) break;
                }
            }
            if (pendingChunkID_) ids.push_back(*pendingChunkID_);
            for (std::uint64_t id : ids) {
                const std::filesystem::path path = chunkPath(id);
                struct stat chunk {};
                if (::lstat(path.c_str(), &chunk) != 0) {
                    // A chunk that is already gone is fine, which also lets a reset that failed
                    // halfway be repeated.
                    if (errno == ENOENT) continue;
                    throwPOSIX("lstat chunk");
                }
                if (!S_ISREG(chunk.st_mode)) throw Failure(Failure::Kind::corruptRecord);
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwPOSIX("delete chunk");
            }
        }
        // State is cleared only after the files are gone. Clearing it earlier would lose the chunk
        // numbers a repeated reset needs.
        clearStateLocked();
        failure_ = nullptr;
    } catch (...) {
        storeAndThrow(std::current_exception());
    }
}

void SoftwarePacketDiskFIFO::close() {
    std::lock_guard guard(lock_);
    // Set first, so the queue counts as closed even if the cleanup below fails.
    isClosed_ = true;
    std::exception_ptr error;
    try {
        closeHandlesLocked(true);
    } catch (...) {
        error = std::current_exception();
    }
    std::error_code removal;
    std::filesystem::remove_all(storageDirectory_, removal);
    if (!error && removal && removal != std::errc::no_such_file_or_directory) {
        error = std::make_exception_ptr(std::system_error(removal, "remove packet directory"));
    }
    if (error) storeAndThrow(error);
    clearStateLocked();
    // The lease is given up last, after the directory is gone. On an error above it stays open
    // until a later close() or the destructor.
    closeQuietly(leaseFD_);
}

// Never throws a stored failure, so the state can still be read after a failure or a close.
// `oldestChunkID` is filled in only while a chunk exists.
SoftwarePacketDiskFIFO::Snapshot SoftwarePacketDiskFIFO::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    snapshot.recordCount = recordCount_;
    snapshot.payloadBytes = payloadBytes_;
    snapshot.diskBytes = diskBytes_;
    snapshot.chunks = chunks_;
    if (chunks_ > 0) snapshot.oldestChunkID = oldestChunkID_;
    snapshot.isClosed = isClosed_;
    snapshot.hasFailure = failure_ != nullptr;
    return snapshot;
}

SoftwarePacketDiskFIFO::StaleSweepResult SoftwarePacketDiskFIFO::sweepStaleDirectories(
    const std::filesystem::path& parent, const std::string& exclude, std::chrono::system_clock::time_point now,
    int maximumInspected, int maximumRemoved) {
    StaleSweepResult result;
    std::error_code error;
    std::filesystem::directory_iterator entries(parent, error);
    if (error) return result;
    const auto nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    for (const auto& entry : entries) {
        // Both limits bound the work done per call. Entries with unrelated names count as
        // inspected too, so a crowded parent directory may be covered only in part.
        if (result.removedCount >= maximumRemoved || result.inspectedCount >= maximumInspected) break;
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') continue;  // hidden files are not walked
        result.inspectedCount += 1;
        if (name == exclude || name.rfind(directoryPrefix, 0) != 0) continue;
        // The rest of the name after the prefix must parse as a UUID, so a directory that merely
        // shares the prefix is left alone.
        if (!platform::UUID::fromString(std::string_view(name).substr(directoryPrefix.size()))) continue;
        const std::filesystem::path path = entry.path();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            result.failureCount += 1;
            continue;
        }
        const double modified = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
        // Only directories unchanged for a day (86400 seconds) qualify. A long-running queue can
        // look that old, because appending to an existing chunk does not change the directory's
        // time; the lease check below protects it.
        if (!S_ISDIR(info.st_mode) || nowSeconds - modified < 86400) continue;
        int directory = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) {
            result.failureCount += 1;
            continue;
        }
        // Creates the lease file if it is missing, so a directory left behind before its lease was
        // made can still be locked and removed.
        int lease = ::openat(directory, std::string(leaseFileName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                             0600);
        if (lease < 0) {
            result.failureCount += 1;
            ::close(directory);
            continue;
        }
        if (::flock(lease, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) result.failureCount += 1;  // a held lock: a live queue's directory
        } else {
            struct stat opened {};
            struct stat again {};
            // The path is looked up again once the lock is held. If it now names a different
            // directory from the one opened, the lock says nothing about it, so it is counted as a
            // failure and kept.
            if (::fstat(directory, &opened) == 0 && ::lstat(path.c_str(), &again) == 0 && S_ISDIR(again.st_mode) &&
                opened.st_dev == again.st_dev && opened.st_ino == again.st_ino) {
                std::error_code removal;
                std::filesystem::remove_all(path, removal);
                if (removal) {
                    result.failureCount += 1;
                } else {
                    result.removedCount += 1;
                }
            } else {
                result.failureCount += 1;
            }
        }
        ::close(lease);
        ::close(directory);
    }
    return result;
}

}  // namespace halvex
