#pragma once
// A RemuxDemuxer that hands every call to another one, for suites that change one behaviour of a
// real source (corrupt a packet, fail a read) and keep the rest: derive and override that call.
#include <memory>
#include <utility>

#include "HalvexEngine/remux/repair/RemuxDemuxer.h"

namespace varnu::testing {

class ForwardingDemuxer : public halvex::RemuxDemuxer {
public:
    explicit ForwardingDemuxer(std::shared_ptr<halvex::RemuxDemuxer> inner) : inner_(std::move(inner)) {}
    int streamCount() const override { return inner_->streamCount(); }
    const AVStream* stream(int index) const override { return inner_->stream(index); }
    int bestVideoStreamIndex() const override { return inner_->bestVideoStreamIndex(); }
    int bestAudioStreamIndex() const override { return inner_->bestAudioStreamIndex(); }
    std::string formatName() const override { return inner_->formatName(); }
    using halvex::RemuxDemuxer::setEnabledStreams;
    void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) override {
        inner_->setEnabledStreams(streams, keyframesOnlyIndex);
    }
    halvex::PacketHandle nextRepairedPacket() override { return inner_->nextRepairedPacket(); }
    void cancel() override { inner_->cancel(); }
    bool seek(int streamIndex, std::int64_t timestamp) override { return inner_->seek(streamIndex, timestamp); }
    bool seek(double seconds) override { return inner_->seek(seconds); }
    bool isVideoStream(int index) const override { return inner_->isVideoStream(index); }
    double durationSeconds() const override { return inner_->durationSeconds(); }
    std::int64_t bytesFetched() const override { return inner_->bytesFetched(); }
    std::optional<std::string> sourceDefect() const override { return inner_->sourceDefect(); }
    std::optional<halvex::SourceContinuity> sourceContinuity() const override { return inner_->sourceContinuity(); }

protected:
    const std::shared_ptr<halvex::RemuxDemuxer> inner_;
};

}  // namespace varnu::testing
