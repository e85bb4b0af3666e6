/*
 * Turns incoming packets into time-ordered records per stream and answers time queries on them.
 * `append` converts times to seconds; `appendLocked` then stores ordinary packets directly and
 * sends PGS bytes through `assembleDisplaySets` until an end segment completes a record. Both
 * paths meet in `insertRecord`, which sorts, replaces duplicates and trims the stream, then lets
 * `enforceAggregateCap` trim other streams. The private helpers take no lock themselves and rely
 * on `append` holding it.
 */
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>
#include <iterator>

#include "HalvexEngine/subtitles/SubtitleRectText.h"

namespace halvex {

namespace {
constexpr std::uint8_t pgsCompositionSegment = 0x16;
constexpr std::uint8_t pgsEndSegment = 0x80;
constexpr double pgsStaleGapSeconds = 1.0;
}  // namespace

SubtitlePacketStore::SubtitlePacketStore(std::int64_t perStreamCap, std::int64_t aggregateCap)
    : perStreamCap_(perStreamCap), aggregateCap_(aggregateCap) {}

void SubtitlePacketStore::append(std::int32_t streamIndex, const AVPacket* packet, const AVRational& timeBase,
                                 bool isPGS, Writer writer) {
    if (!packet || !packet->data || packet->size < 1 || timeBase.den == 0) return;
    // Copies first, outside the lock.
    std::vector<std::uint8_t> payload(packet->data, packet->data + packet->size);
    std::optional<std::string> settings = SubtitleRectText::webVTTSettings(packet);

    const double tb = static_cast<double>(timeBase.num) / static_cast<double>(timeBase.den);
    Incoming incoming{streamIndex, std::nullopt, 0, 0, packet->flags, writer};
    // Without a pts `ptsSeconds` stays 0, also a valid time, so later steps must test `pts`
    // instead. With a time base of 1/90000, a pts of 180000 becomes 2 s.
    if (packet->pts != AV_NOPTS_VALUE) {
        incoming.pts = packet->pts;
        incoming.ptsSeconds = static_cast<double>(packet->pts) * tb;
    }
    const double duration = static_cast<double>(packet->duration) * tb;
    incoming.durationSeconds = duration < 0 ? 0 : duration;

    std::lock_guard guard(lock_);
    appendLocked(incoming, std::move(payload), std::move(settings), isPGS);
}

void SubtitlePacketStore::appendLocked(const Incoming& packet, std::vector<std::uint8_t> payload,
                                       std::optional<std::string> settings, bool isPGS) {
    if (packet.pts) coverage_.extend(packet.writer, packet.ptsSeconds);
    if (!isPGS) {
        if (!packet.pts) return;
        StoredSubtitlePacket record;
        record.ptsSeconds = packet.ptsSeconds;
        record.durationSeconds = packet.durationSeconds;
        record.flags = packet.flags;
        record.payload = std::move(payload);
        record.webvttSettings = std::move(settings);
        insertRecord(packet.streamIndex, std::move(record));
        return;
    }
    // A PGS file's 10-byte record header ("PG", two timestamps) is not part of the segments.
    if (payload.size() > 10 && payload[0] == 0x50 && payload[1] == 0x47) payload.erase(payload.begin(), payload.begin() + 10);
    if (payload.empty()) return;
    assembleDisplaySets(packet, std::move(payload));
}

// Adds the bytes to the writer's open set and stores each set they finish; one packet may finish
// several, or none.
void SubtitlePacketStore::assembleDisplaySets(const Incoming& packet, std::vector<std::uint8_t> bytes) {
    const PendingKey key{packet.streamIndex, packet.writer};
    while (true) {
        auto pendingIt = pendingSetByStream_.find(key);
        // A clear step back in time, as after a seek, abandons the open set. With a set opened at
        // 50 s, a packet at 48.9 s drops it and one at 49 s does not.
        if (pendingIt != pendingSetByStream_.end() && packet.pts &&
            packet.ptsSeconds < pendingIt->second.ptsSeconds - pgsStaleGapSeconds) {
            pendingSetByStream_.erase(pendingIt);
            pendingIt = pendingSetByStream_.end();
        }
        // A composition segment starts a new set, so an unfinished one is dropped, not merged. The
        // opening packet needs a pts because the record takes its time from it; continuations may
        // lack one.
        if (bytes.size() >= 3 && bytes[0] == pgsCompositionSegment) {
            if (pendingIt != pendingSetByStream_.end()) pendingSetByStream_.erase(pendingIt);
            if (!packet.pts) return;
            pendingIt = pendingSetByStream_
                            .emplace(key, PendingDisplaySet{packet.ptsSeconds, packet.durationSeconds, packet.flags, {}})
                            .first;
        } else if (pendingIt == pendingSetByStream_.end()) {
            return;  // a continuation without an opening composition segment
        }

        std::optional<std::size_t> end;
        std::size_t position = 0;
        // Walks segment by segment: one type byte, a two-byte big-endian length, then the body.
        // Length bytes 01 02 mean 258, so the next segment starts 261 bytes on. The bytes must
        // begin at a segment head.
        while (position + 3 <= bytes.size()) {
            const std::size_t length = (static_cast<std::size_t>(bytes[position + 1]) << 8) | bytes[position + 2];
            const std::size_t segmentEnd = position + 3 + length;
            if (bytes[position] == pgsEndSegment) {
                // Clamped so that an end segment whose stated length overruns the packet does not
                // make the copy read beyond the buffer.
                end = std::min(segmentEnd, bytes.size());
                break;
            }
            position = segmentEnd;
        }
        const std::size_t taken = end ? *end : bytes.size();
        PendingDisplaySet& pending = pendingIt->second;
        pending.payload.insert(pending.payload.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        pending.flags |= packet.flags;
        // Checked before the end test, so an oversized set is discarded even when this packet
        // completes it, along with the rest of the packet.
        if (pending.payload.size() > maxPendingDisplaySetBytes) {
            pendingSetByStream_.erase(pendingIt);
            return;
        }
        if (!end) return;
        // Everything needed is taken out before the erase, which leaves `pending` dangling.
        StoredSubtitlePacket record;
        record.ptsSeconds = pending.ptsSeconds;
        record.durationSeconds = pending.durationSeconds;
        record.flags = pending.flags;
        record.payload = std::move(pending.payload);
        pendingSetByStream_.erase(pendingIt);
        insertRecord(packet.streamIndex, std::move(record));
        if (taken >= bytes.size()) return;
        // The rest goes round again with no set open, so it must start with a composition segment.
        // An end segment takes at least 3 bytes, so the buffer shrinks each round.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    }
}

// Keeps `totalBytes_` equal to the sum of `bytesByStream_` by adding only the stream's net change
// after replacing and trimming.
void SubtitlePacketStore::insertRecord(std::int32_t streamIndex, StoredSubtitlePacket record) {
    const auto oldBytesIt = bytesByStream_.find(streamIndex);
    const std::int64_t oldBytes = oldBytesIt == bytesByStream_.end() ? 0 : oldBytesIt->second;
    std::int64_t previous = oldBytes;
    auto& entries = entriesByStream_[streamIndex];

    record.sequence = ++appendCounter_;
    const std::int64_t newSize = static_cast<std::int64_t>(record.payload.size());
    auto it = std::lower_bound(entries.begin(), entries.end(), record.ptsSeconds,
                               [](const StoredSubtitlePacket& p, double t) { return p.ptsSeconds < t; });
    bool replaced = false;
    // Different payloads may share one time. An identical one is overwritten in place, and its old
    // size is subtracted so the bytes are not counted twice. If none matches, `it` ends past the
    // equal times, so the insert keeps arrival order.
    for (; it != entries.end() && it->ptsSeconds == record.ptsSeconds; ++it) {
        if (it->payload == record.payload) {
            previous -= static_cast<std::int64_t>(it->payload.size());
            *it = std::move(record);
            replaced = true;
            break;
        }
    }
    if (!replaced) entries.insert(it, std::move(record));

    std::int64_t streamBytes = previous + newSize;
    // Drops the earliest times first, possibly the record just inserted, but keeps the last one
    // even if it alone exceeds the cap. With a cap of 32 MiB, records of 20 and 15 MiB shrink to
    // the later one.
    while (streamBytes > perStreamCap_ && entries.size() >= 2) {
        streamBytes -= static_cast<std::int64_t>(entries.front().payload.size());
        entries.pop_front();
    }
    bytesByStream_[streamIndex] = streamBytes;
    totalBytes_ += streamBytes - oldBytes;
    lastTouchByStream_[streamIndex] = ++touchCounter_;
    enforceAggregateCap(streamIndex);
}

// Frees space from the least recently written streams, earliest records first, and stops once the
// total fits. The written and protected streams are skipped, so the total can stay above the cap.
void SubtitlePacketStore::enforceAggregateCap(std::int32_t writtenStream) {
    if (totalBytes_ <= aggregateCap_) return;
    // Collected beforehand because emptied streams are erased from `bytesByStream_` below, which
    // would invalidate an iterator walking it.
    std::vector<std::pair<std::uint64_t, std::int32_t>> candidates;
    for (const auto& [stream, bytes] : bytesByStream_) {
        if (stream == writtenStream || protectedStreams_.count(stream)) continue;
        auto touch = lastTouchByStream_.find(stream);
        candidates.emplace_back(touch == lastTouchByStream_.end() ? 0 : touch->second, stream);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [touch, stream] : candidates) {
        if (totalBytes_ <= aggregateCap_) break;
        auto& entries = entriesByStream_[stream];
        auto& bytes = bytesByStream_[stream];
        while (totalBytes_ > aggregateCap_ && !entries.empty()) {
            const auto size = static_cast<std::int64_t>(entries.front().payload.size());
            entries.pop_front();
            bytes -= size;
            totalBytes_ -= size;
        }
        if (entries.empty()) {
            entriesByStream_.erase(stream);
            bytesByStream_.erase(stream);
            lastTouchByStream_.erase(stream);
        }
    }
}

std::vector<StoredSubtitlePacket> SubtitlePacketStore::packets(std::int32_t streamIndex, double from,
                                                               double through) const {
    std::lock_guard guard(lock_);
    std::vector<StoredSubtitlePacket> out;
    auto found = entriesByStream_.find(streamIndex);
    // Written as a negation so that a NaN bound also gives an empty result.
    if (found == entriesByStream_.end() || !(from <= through)) return out;
    const auto& entries = found->second;
    auto it = std::lower_bound(entries.begin(), entries.end(), from,
                               [](const StoredSubtitlePacket& p, double t) { return p.ptsSeconds < t; });
    for (; it != entries.end() && it->ptsSeconds <= through; ++it) out.push_back(*it);
    return out;
}

std::optional<double> SubtitlePacketStore::nextPacketTime(std::int32_t streamIndex, double after) const {
    std::lock_guard guard(lock_);
    auto found = entriesByStream_.find(streamIndex);
    if (found == entriesByStream_.end()) return std::nullopt;
    const auto& entries = found->second;
    // Skips records at exactly `after`: with times 1, 2, 2, 3, asking after 2 gives 3.
    auto it = std::upper_bound(entries.begin(), entries.end(), after,
                               [](double t, const StoredSubtitlePacket& p) { return t < p.ptsSeconds; });
    if (it == entries.end()) return std::nullopt;
    return it->ptsSeconds;
}

std::optional<double> SubtitlePacketStore::previousPacketTime(std::int32_t streamIndex, double before) const {
    std::lock_guard guard(lock_);
    auto found = entriesByStream_.find(streamIndex);
    if (found == entriesByStream_.end()) return std::nullopt;
    const auto& entries = found->second;
    // The answer is the record ahead of the first one not earlier than `before`.
    auto it = std::lower_bound(entries.begin(), entries.end(), before,
                               [](const StoredSubtitlePacket& p, double t) { return p.ptsSeconds < t; });
    if (it == entries.begin()) return std::nullopt;
    return std::prev(it)->ptsSeconds;
}

void SubtitlePacketStore::beginHarvestSpan(Writer writer, double at) {
    if (!std::isfinite(at)) return;
    std::lock_guard guard(lock_);
    // Must precede the assignment, which overwrites the writer's open span.
    coverage_.close(writer);
    coverage_.open[writer] = SubtitleHarvestCoverage::Span{at, at};
}

// Trims nothing by itself; the set is consulted at the next insertion that exceeds the aggregate
// cap.
void SubtitlePacketStore::setProtectedStreams(std::set<std::int32_t> streams) {
    std::lock_guard guard(lock_);
    protectedStreams_ = std::move(streams);
}

void SubtitlePacketStore::extendHarvest(Writer writer, double t) {
    std::lock_guard guard(lock_);
    coverage_.extend(writer, t);
}

void SubtitlePacketStore::extendHarvestBounded(Writer writer, double t) {
    std::lock_guard guard(lock_);
    coverage_.extendBounded(writer, t);
}

bool SubtitlePacketStore::harvestCovers(double from, double through) const {
    std::lock_guard guard(lock_);
    if (coverage_.closed.empty() && coverage_.open.empty()) return true;
    return coverage_.covers(from, through);
}

bool SubtitlePacketStore::hasHarvestSpan() const {
    std::lock_guard guard(lock_);
    return !coverage_.closed.empty() || !coverage_.open.empty();
}

SubtitleHarvestCoverage SubtitlePacketStore::coverage() const {
    std::lock_guard guard(lock_);
    return coverage_;
}

// Counts stored records only; display sets still being assembled are neither included here nor
// held against the caps.
std::int64_t SubtitlePacketStore::totalBytes() const {
    std::lock_guard guard(lock_);
    return totalBytes_;
}

std::int64_t SubtitlePacketStore::byteCount(std::int32_t streamIndex) const {
    std::lock_guard guard(lock_);
    auto it = bytesByStream_.find(streamIndex);
    return it == bytesByStream_.end() ? 0 : it->second;
}

}  // namespace halvex
