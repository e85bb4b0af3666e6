// Demuxer: packet reading (probe limits, Blu-ray clip folding, FourCC-carried streams, the H.264
// timestamp repair), the seek family, the keyframe index, stream discards and repositioning.
#include <cmath>
#include <limits>

#include "HalvexEngine/decode/CustomIOReaderBridge.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/decode/private/DemuxerText.h"
#include "HalvexEngine/ingest/TimeSeekableIOReader.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/model/ProbeControl.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

namespace {

// Pulls packets out of libavformat and moves the read position, keeping timestamps consistent
// across both. A packet passes the probe budget, the discard filter and the clip folding in
// readPacket(), and readRepairedPacket() then runs it through the H.264 repair session if one
// applies. Seeks reset that session before the jump and flush libavformat's buffers after it, so
// data from the old position cannot mix with the new. readPacket() and the methods ending in
// Locked expect accessLock_ to be held. The landing probe and the byte estimate take it step by
// step instead, so other calls can run in between.
constexpr EngineLogEmitter logDemux{EngineLog::Category::demux};

double timeBaseSeconds(AVRational timeBase) {
    // Zero stands for an unusable time base; callers test for it before they convert or divide.
    if (timeBase.num < 1 || timeBase.den < 1) return 0;
    return av_q2d(timeBase);
}

// The landing probe gives up after this many packets without a timestamp.
constexpr int kLandingProbePackets = 128;

}  // namespace

// ---- packets ------------------------------------------------------------------------------------

PacketHandle Demuxer::readPacket() {
    // A null packet means no open context, a failed allocation or the end of the file. Read errors
    // and probe limits are thrown instead.
    if (!formatContext_) return nullptr;
    while (true) {
        if (probeControl_) {
            probeControl_->check();
            const auto& limits = probeControl_->limits();
            // The limit is tested before reading: with maxPackets at 100, a hundred packets can be
            // delivered and the next call throws.
            if (limits && probeControl_->packets() >= limits->maxPackets) {
                probeControl_->fail(ProbeError::Code::packetLimit);
                throw ProbeError(ProbeError::Code::packetLimit);
            }
        }
        PacketHandle packet = makePacket();
        if (!packet) return nullptr;
        const int result = av_read_frame(formatContext_, packet.get());
        // Checked again because the read may have blocked for long; a stop that arrived meanwhile
        // takes precedence over the read's own result.
        if (probeControl_) probeControl_->check();  // the packet is freed by its handle on the way out
        if (result < 0) {
            if (result == AVERROR_EOF) return nullptr;
            throw DemuxerError::readFailed(result);
        }
        // Some containers (Matroska among them) and the packets buffered by stream probing ignore the
        // discard levels: they are applied here too.
        const AVStream* stream = formatContext_->streams[packet->stream_index];
        // Discard levels are ordered, so the first test drops everything on a disabled stream and
        // the second drops non-key packets on a keyframes-only stream.
        if (stream->discard >= AVDISCARD_ALL ||
            (stream->discard >= AVDISCARD_NONKEY && !(packet->flags & AV_PKT_FLAG_KEY))) {
            continue;
        }
        // Counted after the discard filter, so dropped packets do not use up the packet limit.
        if (probeControl_) probeControl_->countPacket(packet->size);
        // Cleared before folding, so the fold works from the DTS alone on these streams.
        if (generatedPTSStreams_.count(packet->stream_index)) packet->pts = AV_NOPTS_VALUE;
        foldClipTimestamps(*packet);
        return packet;
    }
}

// Moves a packet from its clip's own clock onto one continuous timeline. The byte position tells
// which clip it belongs to. Clip 0 sets the base, and later clips use a shift that was measured
// earlier, is measured now, or is predicted, in that order of preference.
void Demuxer::foldClipTimestamps(AVPacket& packet) {
    if (clipTimeline_.empty()) return;
    if (packet.stream_index < 0 || packet.stream_index >= static_cast<int>(formatContext_->nb_streams)) return;
    const AVStream* stream = formatContext_->streams[packet.stream_index];
    const int count = static_cast<int>(clipTimeline_.size());
    // The previous clip is handed over as a starting hint, clamped because the stored index may
    // lie outside the current timeline.
    const int k = ClipSpan::clipIndex(packet.pos, clipTimeline_, std::clamp(lastClipIndex_, 0, count - 1));
    lastClipIndex_ = k;
    const int previous = lastReadClipIdx_;
    const double tb = timeBaseSeconds(stream->time_base);
    double raw = NAN;
    if (tb != 0) {
        // DTS is preferred as the raw time; PTS stands in when it is missing. With neither, raw
        // stays NaN and nothing can be measured from this packet.
        if (packet.dts != AV_NOPTS_VALUE) {
            raw = tb * static_cast<double>(packet.dts);
        } else if (packet.pts != AV_NOPTS_VALUE) {
            raw = tb * static_cast<double>(packet.pts);
        }
    }
    const ClipSpan& clip = clipTimeline_[static_cast<std::size_t>(k)];
    double shift = 0;
    bool observed = false;
    // A non-finite entry means the clip has not been measured yet. A clip without an entry reads
    // as 0 and therefore stays unshifted.
    const double stored = k < static_cast<int>(clipResolvedShiftSec_.size())
                              ? clipResolvedShiftSec_[static_cast<std::size_t>(k)]
                              : 0.0;
    if (k == 0) {
        // Only the first timed packet of clip 0 sets the base; later ones must not move it,
        // because every measured shift is relative to it.
        if (std::isnan(clipBase0Sec_) && std::isfinite(raw)) clipBase0Sec_ = raw;
    } else if (std::isfinite(stored)) {
        shift = stored;
    } else if (k == previous + 1 && std::isfinite(clipBase0Sec_) && std::isfinite(raw)) {
        // Reached only when reading ran straight from the previous clip into this one, so the
        // packet lies at the clip's start. With base 600, 100 seconds before this clip and a raw
        // time of 5, the shift is (5 - 600) - 100 = -695. Subtracting it gives 700, which is base
        // plus 100.
        shift = (raw - clipBase0Sec_) - clip.cumulativeBeforeSec;
        // The index is in range here: a clip without an entry has the finite value 0 and took the
        // branch above.
        clipResolvedShiftSec_[static_cast<std::size_t>(k)] = shift;
        observed = true;
    } else {
        // The prediction is not stored, so a later in-order crossing into this clip can still
        // replace it with a measured value.
        shift = clip.predictedShiftSec;
    }
    if (shift != 0 && tb > 0) {
        // PTS and DTS lose the same whole number of ticks, which preserves the distance between
        // them. A shift of -695 seconds at 1/90000 is -62,550,000 ticks.
        const auto ticks = static_cast<std::int64_t>(std::round(shift / tb));
        if (packet.pts != AV_NOPTS_VALUE) packet.pts -= ticks;
        if (packet.dts != AV_NOPTS_VALUE) packet.dts -= ticks;
    }
    // Logs when a shift is measured or the clip changes, not for each packet. By now the packet is
    // already shifted, while raw still holds the time before folding.
    if (observed || k != diagLastLoggedClipIndex_) {
        diagLastLoggedClipIndex_ = k;
        const double folded = packet.dts != AV_NOPTS_VALUE && tb != 0 ? tb * static_cast<double>(packet.dts) : NAN;
        using demuxtext::fixed;
        logDemux("[Demuxer] HV#105 clip -> idx=" + std::to_string(k) +
                 " stream=" + std::to_string(packet.stream_index) + " clean=" + (k == previous + 1 ? "true" : "false") +
                 " rawBaseSec=" + fixed(raw, 3) + " base0=" + fixed(clipBase0Sec_, 3) +
                 " cumBefore=" + fixed(clip.cumulativeBeforeSec, 3) + " predicted=" + fixed(clip.predictedShiftSec, 3) +
                 " applied=" + fixed(shift, 3) + "s obs=" + (observed ? "true" : "false") +
                 " foldedDts=" + fixed(folded, 3) + " prevFolded=" + fixed(diagPrevFoldedSec_, 3));
    }
    if (packet.dts != AV_NOPTS_VALUE && tb > 0) diagPrevFoldedSec_ = tb * static_cast<double>(packet.dts);
    // Set even when the packet had no timestamp, so only the first packet after a crossing can
    // measure the shift.
    lastReadClipIdx_ = k;
}

// Decides once whether this source gets a repair session and returns the same answer from then on,
// null included.
H264TimestampRepairSession* Demuxer::compositionRepairSession() {
    if (compositionRepairEvaluated_) return compositionRepair_.get();
    // Set before the checks, so a refusal is final: a video stream that is discarded at the first
    // call gets no session later, even if it is enabled again.
    compositionRepairEvaluated_ = true;
    if (!formatContext_ || openProfile_.readerLabel == "extract") return nullptr;
    if (avioProvider_ && !avioProvider_->isSeekable()) return nullptr;
    const int best = bestVideoStreamIndex();
    if (best < 0) return nullptr;
    AVStream* video = formatContext_->streams[best];
    if (video->discard == AVDISCARD_ALL || !hooks_.makeCompositionRepair) return nullptr;
    const int entries = avformat_index_get_entries_count(video);
    // The first index entry's timestamp is handed to the factory; an empty index passes
    // AV_NOPTS_VALUE instead.
    const AVIndexEntry* first = entries > 0 ? avformat_index_get_entry(video, 0) : nullptr;
    const char* name = formatContext_->iformat ? formatContext_->iformat->name : nullptr;
    compositionRepair_ = hooks_.makeCompositionRepair(*video, best, name ? name : "",
                                                      first ? first->timestamp : AV_NOPTS_VALUE);
    return compositionRepair_.get();
}

PacketHandle Demuxer::readRepairedPacket(const std::function<bool()>& shouldContinue) {
    std::lock_guard guard(accessLock_);
    // Asked after the lock is taken, because the wait for it may have been long enough for the
    // read to become pointless.
    if (shouldContinue && !shouldContinue()) throw platform::CancellationError();
    H264TimestampRepairSession* session = formatContext_ ? compositionRepairSession() : nullptr;
    // The qualifier selects the free function rather than this method of the same name. The
    // callback calls readPacket() directly since the lock is already held.
    return halvex::readRepairedPacket(
        session, [this] { return readPacket(); }, shouldContinue);
}

// Settles the session ahead of the first regular read and does nothing where no session applies.
// If nobody asked before, this call also makes the lasting decision about having one.
void Demuxer::primeCompositionRepair() {
    std::lock_guard guard(accessLock_);
    if (!formatContext_) return;
    if (H264TimestampRepairSession* session = compositionRepairSession()) {
        settleRepairSession(*session, [this] { return readPacket(); });
    }
}

// ---- seeking ------------------------------------------------------------------------------------

void Demuxer::resetRepairSession() {
    // Only the session's state is dropped; the session itself and the decision to use it survive a
    // seek.
    if (compositionRepair_) compositionRepair_->reset();
}

void Demuxer::flushAfterSeek() {
    avformat_flush(formatContext_);
    // After a jump the next packet may come from the middle of a clip. With -1 here no clip after
    // the first counts as entered in order, so its shift is taken from storage or prediction
    // instead of being measured wrongly.
    lastReadClipIdx_ = -1;
}

// Null both without a provider and with one of another kind; callers use this to choose between
// the two seek paths.
TimeSeekableIOReader* Demuxer::timeSeekableReader() const {
    auto* bridge = dynamic_cast<CustomIOReaderBridge*>(avioProvider_.get());
    return bridge ? bridge->timeSeekableReader() : nullptr;
}

// The time-seekable reader's seek: the reader moves to the segment, libavformat forgets what it
// buffered.
bool Demuxer::timeSeekLocked(double seconds) {
    // Not tested for null: callers must have found a time-seekable reader before they come here.
    TimeSeekableIOReader* reader = timeSeekableReader();
    // If the reader refuses, libavformat's buffers are left as they were.
    if (!reader->seekToSeconds(std::max(seconds, 0.0))) return false;
    if (AVIOContext* io = formatContext_->pb) {
        // Drops bytes buffered from the old segment. The end-of-file mark is cleared as well, or
        // reading after a seek away from the end would stop at once.
        avio_flush(io);
        io->eof_reached = 0;
    }
    flushAfterSeek();
    return true;
}

bool Demuxer::seek(double seconds) {
    std::lock_guard guard(accessLock_);
    if (!formatContext_) return false;
    resetRepairSession();
    if (timeSeekableReader()) {
        double target = seconds;
        // The reader counts from zero while the request includes the container's start: with a
        // start_time of 5,000,000 microseconds, a request for 65 seconds becomes 60.
        if (formatContext_->start_time != AV_NOPTS_VALUE)
            target -= static_cast<double>(formatContext_->start_time) / 1e6;
        return timeSeekLocked(target);
    }
    const double micros = seconds * 1e6;
    // Converting an out-of-range or non-finite double to an integer is undefined, so the value is
    // clamped just inside the 64-bit range and NaN or infinity becomes 0.
    const auto target = std::isfinite(micros) ? static_cast<std::int64_t>(std::clamp(micros, -9.2e18, 9.2e18)) : 0;
    const int result = avformat_seek_file(formatContext_, -1, std::numeric_limits<std::int64_t>::min(), target,
                                          std::numeric_limits<std::int64_t>::max(), 0);
    // Runs after a failed seek too, because the attempt may already have moved the read position.
    flushAfterSeek();
    return result >= 0;
}

// A seek with a read deadline, in one stream's time base where possible. A stopped probe or an
// expired deadline is reported as false, not thrown.
bool Demuxer::seek(int streamIndex, double seconds, double timeout) {
    std::lock_guard guard(accessLock_);
    if (!formatContext_) return false;
    if (probeControl_) {
        try {
            probeControl_->check();
        } catch (...) {
            return false;
        }
    }
    resetRepairSession();
    // This path returns before the deadline is armed, so the timeout does not apply to it.
    if (timeSeekableReader()) return timeSeekLocked(seconds - streamStartSeconds(streamIndex));
    AVIOProvider* provider = avioProvider_.get();
    if (provider) provider->armReadDeadline(timeout);
    const auto clampTicks = [](double value) {
        return std::isfinite(value) ? static_cast<std::int64_t>(std::clamp(value, -9.2e18, 9.2e18)) : 0;
    };
    // The default is a container-wide seek in microseconds, used when the stream index or its time
    // base is unusable.
    int index = -1;
    std::int64_t target = clampTicks(seconds * 1e6);
    if (streamIndex >= 0 && streamIndex < static_cast<int>(formatContext_->nb_streams)) {
        const AVRational tb = formatContext_->streams[streamIndex]->time_base;
        if (tb.num > 0 && tb.den > 0) {
            index = streamIndex;
            // Index and target must change together, as the unit follows the index: 10 seconds is
            // 900,000 ticks at 1/90000 but 10,000,000 with index -1.
            target = clampTicks(seconds * tb.den / tb.num);
        }
    }
    const int result = avformat_seek_file(formatContext_, index, std::numeric_limits<std::int64_t>::min(), target,
                                          std::numeric_limits<std::int64_t>::max(), 0);
    flushAfterSeek();
    // A deadline that fired makes the landing unreliable even if libavformat reports success. It
    // has to be queried before it is cleared below.
    bool landed = result >= 0 && !(provider && provider->readDeadlineFired());
    if (landed && probeControl_) {
        try {
            probeControl_->check();
        } catch (...) {
            landed = false;
        }
    }
    // Nothing returns between arming and this line, so a deadline cannot leak into later reads.
    if (provider) provider->clearReadDeadline();
    return landed;
}

// Takes the stream's own ticks, unlike the overloads in seconds.
bool Demuxer::seek(int streamIndex, std::int64_t timestamp) {
    std::lock_guard guard(accessLock_);
    if (!formatContext_ || streamIndex < 0 || streamIndex >= static_cast<int>(formatContext_->nb_streams)) return false;
    resetRepairSession();
    if (timeSeekableReader()) {
        const AVRational tb = formatContext_->streams[streamIndex]->time_base;
        if (tb.num < 1 || tb.den < 1) return false;
        return timeSeekLocked(static_cast<double>(timestamp) * av_q2d(tb) - streamStartSeconds(streamIndex));
    }
    // The minimum equals the target, which asks for a landing at or after the timestamp. With
    // keyframes at 0 and 1000, a request for 500 aims at 1000, where the open window of the other
    // seeks would also allow 0.
    const int result = avformat_seek_file(formatContext_, streamIndex, timestamp, timestamp,
                                          std::numeric_limits<std::int64_t>::max(), 0);
    if (result < 0) {
        logDemux("[Demuxer] Seek to stream " + std::to_string(streamIndex) + " timestamp " + std::to_string(timestamp) +
                 " failed: " + std::to_string(result));
    }
    flushAfterSeek();
    return result >= 0;
}

bool Demuxer::seekToByteLocked(std::int64_t position) {
    if (!formatContext_) return false;
    resetRepairSession();
    // The byte flag turns the target into a file offset, so no time base is involved.
    const int result = avformat_seek_file(formatContext_, -1, std::numeric_limits<std::int64_t>::min(), position,
                                          std::numeric_limits<std::int64_t>::max(), AVSEEK_FLAG_BYTE);
    flushAfterSeek();
    return result >= 0;
}

bool Demuxer::seekToByte(std::int64_t position) {
    std::lock_guard guard(accessLock_);
    return seekToByteLocked(position);
}

// Uses the stream's start, then the container's, then 0. A stream start of 126,000 at 1/90000
// gives 1.4 seconds. It takes no lock because the seeks call it while holding one.
double Demuxer::streamStartSeconds(int streamIndex) const {
    if (!formatContext_) return 0;
    if (streamIndex >= 0 && streamIndex < static_cast<int>(formatContext_->nb_streams)) {
        const AVStream* stream = formatContext_->streams[streamIndex];
        const double tb = timeBaseSeconds(stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE && tb > 0) return static_cast<double>(stream->start_time) * tb;
    }
    if (formatContext_->start_time != AV_NOPTS_VALUE) return static_cast<double>(formatContext_->start_time) / 1e6;
    return 0;
}

double Demuxer::videoStartSeconds() {
    std::lock_guard guard(accessLock_);
    if (!formatContext_) return 0;
    // The container's start comes first here, the reverse of streamStartSeconds(), and negative
    // starts are passed over in both places.
    if (formatContext_->start_time != AV_NOPTS_VALUE && formatContext_->start_time >= 0) {
        return static_cast<double>(formatContext_->start_time) / 1e6;
    }
    const int best = bestVideoStreamIndex();
    if (best >= 0) {
        const AVStream* stream = formatContext_->streams[best];
        const double tb = timeBaseSeconds(stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE && stream->start_time >= 0 && tb > 0) {
            return static_cast<double>(stream->start_time) * tb;
        }
    }
    return 0;
}

// Reads on from the current position until a packet reveals a time. Packets read here are
// consumed, so the caller has to seek again to get them back.
std::optional<double> Demuxer::landingProbe() {
    int best = -1;
    bool reenabled = false;
    {
        std::lock_guard guard(accessLock_);
        if (!formatContext_) return std::nullopt;
        best = bestVideoStreamIndex();
        if (best >= 0 && formatContext_->streams[best]->discard == AVDISCARD_ALL) {
            // A discarded video stream would yield no packets to measure, so it is enabled for the
            // probe and disabled again at the end.
            formatContext_->streams[best]->discard = AVDISCARD_DEFAULT;
            reenabled = true;
        }
    }
    std::optional<double> answer;
    for (int i = 0; i < kLandingProbePackets && !answer; ++i) {
        // Locked for each packet rather than for the whole loop, so other calls are not held up by
        // the full probe.
        std::lock_guard guard(accessLock_);
        PacketHandle packet;
        try {
            H264TimestampRepairSession* session = formatContext_ ? compositionRepairSession() : nullptr;
            packet = halvex::readRepairedPacket(session, [this] { return readPacket(); });
        } catch (...) {
            break;  // a read error ends the probe without an answer
        }
        if (!packet) break;
        // The first usable timestamp from any enabled stream answers the probe, not just one from
        // the video stream.
        const std::int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (timestamp == AV_NOPTS_VALUE) continue;
        const double tb = timeBaseSeconds(formatContext_->streams[packet->stream_index]->time_base);
        if (tb > 0) answer = static_cast<double>(timestamp) * tb;
    }
    if (reenabled) {
        std::lock_guard guard(accessLock_);
        // The lock was released in between, so the context and the stream index are checked again.
        if (formatContext_ && best < static_cast<int>(formatContext_->nb_streams)) {
            formatContext_->streams[best]->discard = AVDISCARD_ALL;
        }
    }
    return answer;
}

// Seeks by guessing a byte offset from the ratio of time to file size, then probes where it landed
// and corrects the guess at most twice.
bool Demuxer::seekByByteEstimate(double target, double durationSeconds, double deadline) {
    // Runs before the locked block below because videoStartSeconds() takes the lock itself.
    const double origin = videoStartSeconds();
    AVIOProvider* provider = nullptr;
    std::optional<std::int64_t> size;
    {
        std::lock_guard guard(accessLock_);
        provider = avioProvider_.get();
        if (provider) size = provider->knownSize();
    }
    if (!provider || !size || *size <= 0) return false;
    // Written as negated comparisons so that NaN is refused as well.
    if (!(durationSeconds > 0) || !(target >= 0) || !std::isfinite(target) || !std::isfinite(durationSeconds)) {
        return false;
    }
    // Aims 12 seconds early because landing before the target is acceptable and landing after it
    // is not. For target 612, origin 0, duration 1200 and 1,000,000,000 bytes, the aim is 600 and
    // the position 500,000,000.
    const double aim = target - origin - 12;
    auto position = static_cast<std::int64_t>(static_cast<double>(*size) * std::clamp(aim / durationSeconds, 0.0, 1.0));
    // One deadline covers the first seek and all probes and corrections, so each way out from here
    // has to clear it.
    provider->armReadDeadline(deadline);
    if (!seekToByte(position)) {
        provider->clearReadDeadline();
        return false;
    }
    using demuxtext::fixed;
    const std::string targetText = fixed(target, 1) + "s (origin " + fixed(origin, 1) + "s, ";
    std::string label = "unverified";
    for (int corrections = 0;; ++corrections) {
        const std::optional<double> landing = provider->readDeadlineFired() ? std::nullopt : landingProbe();
        if (provider->readDeadlineFired() || !landing) {
            // Without a measured landing the last position is kept. The seek is repeated because
            // the probe may have consumed packets.
            const bool result = seekToByte(position);
            logDemux("[Demuxer] byte-estimate accepted " + label + " for target " + targetText +
                     "deadline/probe exhausted after " + std::to_string(corrections) + " correction(s))");
            provider->clearReadDeadline();
            return result;
        }
        const double landed = *landing;
        label = fixed(landed, 1) + "s";
        const auto accept = [&] {
            // Returns to the offset the probe read away from, so playback starts with the packets
            // that were measured.
            seekToByte(position);
            logDemux("[Demuxer] byte-estimate landed " + label + " for target " + targetText +
                     std::to_string(corrections) + " correction(s))");
            provider->clearReadDeadline();
            return true;
        };
        // Stops after two corrections, at the file's or timeline's beginning, or when the landing
        // is at most 180 seconds before the target. The test against 1 also keeps the division
        // below away from zero.
        if (corrections >= 2 || position <= 0 || aim <= 0 || landed - origin <= 1 ||
            (target - 180 <= landed && landed <= target)) {
            return accept();
        }
        // Scales the offset by wanted over actual progress: aiming at 600 but landing at 800 from
        // offset 500,000,000 gives 375,000,000.
        const double corrected = aim / (landed - origin) * static_cast<double>(position);
        const auto next = static_cast<std::int64_t>(std::clamp(corrected, 0.0, static_cast<double>(*size)));
        // The same offset would land in the same place, so another round could not improve it.
        if (next == position) return accept();
        if (!seekToByte(next)) {
            provider->clearReadDeadline();
            return false;
        }
        position = next;
    }
}

// The superseded check happens once, before the seek; a request overtaken later still finishes.
// Any failed seek counts as stalled, not only a timeout.
Demuxer::RepositionOutcome Demuxer::reposition(int streamIndex, double seconds, double timeout,
                                               const std::function<bool()>& isSuperseded) {
    if (isSuperseded && isSuperseded()) return RepositionOutcome::superseded;
    return seek(streamIndex, seconds, timeout) ? RepositionOutcome::landed : RepositionOutcome::stalled;
}

std::vector<std::int64_t> Demuxer::keyframeTimes(int streamIndex) {
    std::lock_guard guard(accessLock_);
    std::vector<std::int64_t> times;
    if (!formatContext_ || streamIndex < 0 || streamIndex >= static_cast<int>(formatContext_->nb_streams)) return times;
    AVStream* stream = formatContext_->streams[streamIndex];
    // Uses the repair session only if one exists already and does not trigger the decision to
    // create it. Without a session or a known shift the offset is 0.
    const std::int64_t offset = compositionRepair_ ? compositionRepair_->timestampShift().value_or(0) : 0;
    const AVRational tb = stream->time_base;
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME) || entry->timestamp == AV_NOPTS_VALUE) continue;
        std::int64_t timestamp = entry->timestamp;
        if (!clipTimeline_.empty()) {
            const int count = static_cast<int>(clipTimeline_.size());
            const int k = ClipSpan::clipIndex(entry->pos, clipTimeline_, std::clamp(lastClipIndex_, 0, count - 1));
            // Only the search hint moves. The clip last read from stays as it was, so this scan
            // does not disturb how foldClipTimestamps() detects a crossing.
            lastClipIndex_ = k;
            const double predicted = clipTimeline_[static_cast<std::size_t>(k)].predictedShiftSec;
            if (predicted != 0 && tb.num > 0 && tb.den > 0) {
                // Index times get the predicted shift, even where reading has measured one. With
                // -695 seconds at 1/90000, an entry at 450,000 becomes 63,000,000, or 700 seconds.
                timestamp -= static_cast<std::int64_t>(std::round(predicted * tb.den / tb.num));
            }
        }
        times.push_back(timestamp + offset);
    }
    return times;
}

void Demuxer::setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) {
    std::lock_guard guard(accessLock_);
    if (!formatContext_) return;
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        // Full enabling wins if an index is in both arguments, and streams in neither are
        // discarded. With streams {1} and keyframesOnlyIndex 0, stream 1 delivers everything,
        // stream 0 its keyframes and the others nothing. readPacket() enforces these levels where
        // the container ignores them.
        formatContext_->streams[i]->discard = streams.count(index)          ? AVDISCARD_DEFAULT
                                              : index == keyframesOnlyIndex ? AVDISCARD_NONKEY
                                                                            : AVDISCARD_ALL;
    }
}

std::optional<std::chrono::nanoseconds> Demuxer::timeSinceUnplannedReconnect() const {
    return httpReader_ ? httpReader_->timeSinceUnplannedReconnect() : std::nullopt;
}

}  // namespace halvex
