// The live recording tap: the producer describes the streams a recording of its source would hold
// and offers every packet its pump reads from the sources to the recording's sink, before any
// repair, rebase or drop, so the recording carries the source's own timestamps.
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

using producer::log;

namespace {

std::optional<RecordingStreamDescriptor> describe(const RemuxDemuxer& demuxer, int index, bool isVideo) {
    const AVStream* stream = index >= 0 ? demuxer.stream(index) : nullptr;
    if (!stream || !stream->codecpar) return std::nullopt;
    return RecordingStreamDescriptor{index, stream->time_base.num, stream->time_base.den, stream->codecpar, isVideo};
}

}  // namespace

std::vector<RecordingStreamDescriptor> HLSSegmentProducer::recordingStreamDescriptors() {
    std::vector<RecordingStreamDescriptor> descriptors;
    const auto video = describe(*demuxer_, demuxer_->bestVideoStreamIndex(), true);
    if (video) descriptors.push_back(*video);
    const RemuxDemuxer& audioSource = sideAudioDemuxer_ ? *sideAudioDemuxer_ : *demuxer_;
    const auto audio = describe(audioSource, audioSource.bestAudioStreamIndex(), false);
    if (!audio) return descriptors;
    if (sideAudioDemuxer_ && video && audio->sourceStreamIndex == video->sourceStreamIndex) {
        log("[HLSSegmentProducer] recording refused: the side audio demuxer reuses source stream index " +
            std::to_string(audio->sourceStreamIndex) + ", which the video stream already holds");
        return {};
    }
    descriptors.push_back(*audio);
    return descriptors;
}

void HLSSegmentProducer::setRecordingSink(std::shared_ptr<LiveRecordingSink> sink) {
    std::lock_guard guard(recordingSinkLock_);
    recordingSink_ = std::move(sink);
}

void HLSSegmentProducer::offerToRecordingSink(const AVPacket& packet) {
    std::shared_ptr<LiveRecordingSink> sink;
    {
        std::lock_guard guard(recordingSinkLock_);
        sink = recordingSink_;
    }
    if (sink) sink->offer(packet);
}

}  // namespace halvex
