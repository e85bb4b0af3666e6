#pragma once
// Repairs MP4 files that carry composition offsets for most of an H.264 stream but lose them for
// single coded video sequences (IDR to IDR): inside such a sequence every picture has PTS == DTS
// although its pictures are B-frame coded. Each sequence is watched; one whose PTS all equal their
// DTS and whose picture order proves reordering gets its presentation times rebuilt from its own
// decode timestamps: the picture of display rank k receives the k-th DTS of the sequence plus the
// stream's presentation lead. Decode timestamps never change; everything else passes untouched and
// in order.
//
// Owned and driven by H264CompositionOffsetRepairSession (it forwards offer, nextReadyPacket,
// finishInput and reset while it monitors a healthy stream); not itself a repair session. Single
// threaded, under the demuxer's access lock. Holds at most 1,024 packets or 32 MiB.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/decode/VideoNALFraming.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/remux/repair/H264PictureOrderReader.h"

struct AVStream;

namespace halvex {

class H264PartialCompositionRepairSession {
public:
    // The DTS of one sequence's pictures in arrival order, each claimable once.
    struct SlotLadder {
        std::vector<std::int64_t> slots;
        std::vector<bool> claimed;
        static constexpr std::size_t maximumSlots = 65536;
        // Refuses a missing timestamp, a full ladder and a timestamp not above the last slot.
        bool append(std::int64_t timestamp);
        void clear();
    };

    struct Entry {
        PacketHandle packet;
        std::optional<int> rank;  // the picture's display rank; none for packets of other streams
        int decodeIndex = 0;      // the picture's position in its sequence
    };

    static constexpr const char* reasonOffsetsPresent = "composition_offsets_present";
    static constexpr const char* reasonConfirmed = "confirmed_partial_composition_offsets";
    static constexpr const char* reasonUnproven = "partial_composition_sequence_unproven";
    static constexpr const char* reasonUnprovenAfterRepair = "partial_composition_sequence_unproven_after_repair";
    static constexpr std::size_t maximumPendingPackets = 1024;
    static constexpr std::size_t maximumPendingBytes = 33554431;
    static constexpr int unprovenSequenceLimit = 64;
    static constexpr int maximumLead = 32;  // how far a picture's rank may lie ahead of its decode position

    // None unless lead >= 1, the stream's video_delay is 1...16 and a picture-order reader can be made.
    static std::unique_ptr<H264PartialCompositionRepairSession> make(const AVStream& stream, int streamIndex,
                                                                     std::int64_t lead);

    bool offer(PacketHandle& packet);
    PacketHandle nextReadyPacket();
    void finishInput();
    void reset();

    const std::string& reason() const { return reason_; }
    bool confirmed() const { return confirmed_; }
    int repairedCount() const { return repairedCount_; }
    int abandonedSequences() const { return abandonedSequences_; }
    std::size_t deepestWait() const { return deepestWait_; }

private:
    H264PartialCompositionRepairSession(int streamIndex, int timeBaseNum, int timeBaseDen, std::int64_t lead,
                                        int reorderDepth, VideoNALFraming framing,
                                        std::unique_ptr<H264PictureOrderReader> reader);
    bool startsSequence(const AVPacket& packet) const;
    void settle();
    bool abandon(PacketHandle* packet);  // the packet at hand, if any, passes through
    void checkBounds();
    bool passThrough(PacketHandle& packet);
    void resetLadder();
    void releasePending();
    void queue(PacketHandle& packet, std::optional<int> rank, int decodeIndex);

    int streamIndex_;
    int timeBaseNum_;
    int timeBaseDen_;
    std::int64_t lead_;
    int reorderDepth_;
    VideoNALFraming framing_;
    std::unique_ptr<H264PictureOrderReader> reader_;
    std::deque<Entry> pending_;
    std::vector<PacketHandle> ready_;
    std::size_t readyIndex_ = 0;
    std::size_t bytes_ = 0;
    SlotLadder ladder_;
    int decodeIndex_ = 0;
    bool inSequence_ = false;
    bool sequenceReordered_ = false;
    bool confirmed_ = false;
    bool abandoned_ = false;
    bool loggedConfirmation_ = false;
    int repairedCount_ = 0;
    int abandonedSequences_ = 0;
    std::size_t deepestWait_ = 0;
    std::string reason_ = reasonOffsetsPresent;
};

}  // namespace halvex
