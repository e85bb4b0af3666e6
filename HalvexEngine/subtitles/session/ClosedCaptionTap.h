#pragma once
// Turns line-21 caption data (CEA-608, field 1) into caption cues for one load: from the packets
// of a caption stream of the container, or from the A53 caption data of the video (decode order
// on the remux route, presentation order on the software route). Keeps a rolling three minutes of
// cues and hands a copy to the subtitle session on the main executor after every change.
//
// Made by the subtitle session once per load (std::shared_ptr; the route's callbacks hold it
// weakly, it holds the session weakly). The ingest calls come from the remux pump thread or the
// software decode thread; each takes the tap's lock for its whole run and never waits for the
// main thread. `requestReset` may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvexEngine/decode/A53ReorderBuffer.h"
#include "HalvexEngine/decode/CCDataParser.h"
#include "HalvexEngine/decode/CEA608Decoder.h"
#include "HalvexEngine/model/SubtitleCue.h"

namespace halvex {

class SubtitleSession;

class ClosedCaptionTap : public std::enable_shared_from_this<ClosedCaptionTap> {
public:
    static constexpr double provisionalCueSeconds = 12;
    static constexpr double retainedSeconds = 180;

    ClosedCaptionTap(std::weak_ptr<SubtitleSession> engine, std::int32_t ccStreamIndex);

    std::int32_t ccStreamIndex() const { return ccStreamIndex_; }

    // One packet of a caption stream: payload, pts and dts in ticks (none when missing) and the
    // stream's time base.
    void ingest(const std::uint8_t* payload, std::size_t size, std::optional<std::int64_t> pts,
                std::optional<std::int64_t> dts, int timeBaseNum, int timeBaseDen);
    // The cc_data triplets of one video packet in decode order (remux route), in ticks; a packet
    // without pts or with an unusable time base is dropped.
    void ingestA53(const std::vector<CCDataParser::CCTriplet>& triplets, std::optional<std::int64_t> pts,
                   std::optional<std::int64_t> dts, int timeBaseNum, int timeBaseDen);
    // The triplets of one decoded frame, in presentation order, at its time in seconds (software route).
    void ingestA53(const std::vector<CCDataParser::CCTriplet>& triplets, double pts);

    // A seek: the next ingest starts from a reset decoder and no cues.
    void requestReset();

    // For tests and diagnostics.
    std::vector<SubtitleCue> cuesSnapshot() const;
    bool a53Detected() const;

private:
    using Pairs = std::vector<A53ReorderBuffer::Pair>;
    static Pairs fieldOnePairs(const std::vector<CCDataParser::CCTriplet>& triplets);
    void applyPendingReset();
    void noteA53Presence(const Pairs& pairs);
    bool decodePairs(const Pairs& pairs, double pts);
    void applyCaptionText(const std::string& text, double pts);
    void pruneCues(double before);
    void publishCues();
    void clearCues();

    std::weak_ptr<SubtitleSession> engine_;
    const std::int32_t ccStreamIndex_;
    mutable std::mutex lock_;
    CEA608Decoder decoder_;
    double lastPTS_ = -1;
    std::vector<SubtitleCue> cues_;
    std::optional<long> openCueID_;
    long nextID_ = 0;
    long publishSeq_ = 0;
    bool resetRequested_ = false;
    A53ReorderBuffer reorder_;
    bool reorderOverflowLogged_ = false;
    bool a53Detected_ = false;
};

}  // namespace halvex
