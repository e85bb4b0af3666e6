/*
 * Each payload is written to a numbered file first and entered in the in-memory index second, so
 * the index names only files that were stored completely. Trimming takes entries off the front and
 * moves the first sequence number on by the same count, which leaves the numbers of the remaining
 * entries unchanged. Readers take what they need from the index under the lock and map the file
 * after releasing it, so a lookup that succeeded can still end without a packet.
 */
#include "HalvexEngine/remux/produce/PacketRingBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/FileLocations.h"

namespace halvex {

namespace {

// Writes `data` to a temporary file beside `path` and renames it into place: a reader finds the
// whole payload or no file. The ring's files are scratch data, so nothing is flushed to the disk.
void writeWhole(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    // The temporary file lies in the same directory so that the final rename stays within one file
    // system, where it replaces the name in a single step.
    const auto temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    const int fd = platform::FileLocations::openPrivateFile(temporary, O_CREAT | O_WRONLY | O_TRUNC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + temporary.string());
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it. The value is saved
            // first because close and unlink may overwrite errno.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), "write " + temporary.string());
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so the rename is tried only after it
    // succeeds.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "store " + path.string());
    }
}

std::optional<SegmentData> readWhole(const std::filesystem::path& path) {
    std::string error;
    return SegmentData::mapFile(path, error);
}

}  // namespace

PacketRingBuffer::PacketRingBuffer(std::filesystem::path scratch, double windowSeconds)
    : scratch_(std::move(scratch)), windowSeconds_(windowSeconds), edge_(-std::numeric_limits<double>::infinity()) {}

void PacketRingBuffer::append(std::span<const std::uint8_t> data, bool isKeyframe, bool isVideo, double pts) {
    std::int64_t number = 0;
    {
        std::lock_guard guard(lock_);
        // The number only names the file. A packet's sequence comes from its position in entries_,
        // so a failed write leaves a gap in the file names but none in the sequences.
        number = counter_++;
    }
    const auto file = scratch_ / ("pkt-" + std::to_string(number) + ".bin");
    writeWhole(file, data);
    std::vector<std::filesystem::path> evicted;
    {
        std::lock_guard guard(lock_);
        entries_.push_back(Entry{pts, isKeyframe, isVideo, file, static_cast<std::int64_t>(data.size())});
        // A packet that arrives with an earlier time leaves the edge where it is; the window never
        // moves backwards while the ring is filling.
        if (pts > edge_) edge_ = pts;
        evicted = trimLocked();
    }
    for (const auto& path : evicted) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

// Needs lock_ held. Returns the dropped files so that the caller can delete them after unlocking.
// With an edge of 100 and a window of 30 the cutoff is 70: given keyframes at 60, 66 and 72, the
// kept stretch starts at 66, because starting at 72 would lose the packets from 70 on.
std::vector<std::filesystem::path> PacketRingBuffer::trimLocked() {
    const double cutoff = edge_ - windowSeconds_;
    std::size_t lastKeyframe = 0;
    bool found = false;
    for (std::size_t i = 0; i < entries_.size() && entries_[i].pts <= cutoff; ++i) {
        if (entries_[i].isKeyframe) {
            lastKeyframe = i;
            found = true;
        }
    }
    // Without a keyframe behind the cutoff nothing is dropped, however long the stretch grows,
    // since the rest would have no keyframe to start from.
    if (!found || lastKeyframe == 0) return {};
    std::vector<std::filesystem::path> evicted;
    evicted.reserve(lastKeyframe);
    for (std::size_t i = 0; i < lastKeyframe; ++i) evicted.push_back(std::move(entries_[i].fileURL));
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(lastKeyframe));
    firstSeq_ += static_cast<std::int64_t>(lastKeyframe);
    return evicted;
}

std::optional<PacketRingBuffer::Packet> PacketRingBuffer::packet(std::int64_t sequence) const {
    Entry entry;
    {
        std::lock_guard guard(lock_);
        const std::int64_t i = sequence - firstSeq_;
        // A negative offset means the packet was trimmed away; one past the end means it has not
        // been appended yet.
        if (i < 0 || i >= static_cast<std::int64_t>(entries_.size())) return std::nullopt;
        entry = entries_[static_cast<std::size_t>(i)];
    }
    auto bytes = readWhole(entry.fileURL);
    if (!bytes) return std::nullopt;
    return Packet{entry.pts, entry.isKeyframe, entry.isVideo, std::move(*bytes)};
}

std::optional<std::int64_t> PacketRingBuffer::keyframe(double atOrBefore) const {
    std::lock_guard guard(lock_);
    for (std::size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].isKeyframe && entries_[i].pts <= atOrBefore) return firstSeq_ + static_cast<std::int64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::int64_t> PacketRingBuffer::oldestKeyframe() const {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].isKeyframe) return firstSeq_ + static_cast<std::int64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::vector<PacketRingBuffer::Packet>> PacketRingBuffer::videoPackets(int maxPackets,
                                                                                    int videoPacketsAfter,
                                                                                    double around,
                                                                                    double maxKeyframeLead) const {
    const auto m = static_cast<std::size_t>(std::max(maxPackets, 0));
    const auto a = static_cast<std::size_t>(std::max(videoPacketsAfter, 0));
    std::vector<IndexEntry> copy;
    std::int64_t firstSequence = 0;
    bool stoppedBeforeEnd = false;
    {
        std::lock_guard guard(lock_);
        std::optional<std::size_t> start;
        for (std::size_t i = entries_.size(); i-- > 0;) {
            if (entries_[i].isKeyframe && entries_[i].pts <= around) {
                start = i;
                break;
            }
        }
        if (!start) return std::nullopt;
        // The copy is bounded so that the lock is held briefly. With the keyframe at position 10,
        // m = 5 and a = 2, it covers positions 10 to 17 at most.
        const std::size_t end = std::min(*start + m + a + 1, entries_.size());
        stoppedBeforeEnd = end < entries_.size();
        for (std::size_t i = *start; i < end; ++i) {
            copy.push_back({entries_[i].pts, entries_[i].isKeyframe, entries_[i].isVideo});
        }
        firstSequence = firstSeq_ + static_cast<std::int64_t>(*start);
    }

    std::optional<std::size_t> lastVideo;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (copy[i].isVideo) lastVideo = i;
    }
    if (!lastVideo) return std::nullopt;
    // The copy starts at the newest keyframe at or before the time.
    if (around - copy.front().pts > maxKeyframeLead) return std::nullopt;

    std::optional<std::size_t> runEnd;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (!copy[i].isVideo || copy[i].pts < around) continue;
        runEnd = i;
        std::size_t extended = 0;
        for (std::size_t j = i + 1; j < copy.size() && extended < a; ++j) {
            if (!copy[j].isVideo) continue;
            runEnd = j;
            ++extended;
        }
        break;
    }
    if (!runEnd) {
        if (stoppedBeforeEnd) return std::nullopt;
        runEnd = lastVideo;
    }
    // The limit counts entries, audio included, from the keyframe on. With m = 5, a run ending at
    // position 4 passes and one ending at 5 is refused.
    if (*runEnd + 1 > m) return std::nullopt;

    std::vector<Packet> packets;
    for (std::size_t i = 0; i <= *runEnd; ++i) {
        if (!copy[i].isVideo) continue;
        if (auto read = packet(firstSequence + static_cast<std::int64_t>(i)); read && read->isVideo) {
            packets.push_back(std::move(*read));
        }
    }
    // Packets evicted since the copy were left out above. If the keyframe is among them, the
    // others have nothing to decode from, so the run is refused.
    if (packets.empty() || !packets.front().isKeyframe) return std::nullopt;
    return packets;
}

void PacketRingBuffer::close() {
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        entries_.clear();
        edge_ = -std::numeric_limits<double>::infinity();
        counter_ = 0;
        firstSeq_ = 0;
    }
    // The job holds its own copy of the path and does not touch the ring, which may be destroyed
    // before the job runs.
    platform::sharedPool().enqueue([scratch = scratch_] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
}

std::int64_t PacketRingBuffer::firstSequence() const {
    std::lock_guard guard(lock_);
    return firstSeq_;
}

std::int64_t PacketRingBuffer::count() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(entries_.size());
}

}  // namespace halvex
