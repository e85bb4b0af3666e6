#pragma once
// A real source whose pump reads fail from read number `failAt` on, as a dropped network connection
// would: each failing read throws PacketSourceError(readFailed) with `code` and `message`. Reads on
// the thread that made it (a session's start-up scans run on the caller's thread) never fail.
#include <atomic>
#include <string>
#include <thread>

#include "tests/HalvexEngine/remux/produce/support/ForwardingDemuxer.h"

namespace varnu::testing {

class FailingDemuxer final : public ForwardingDemuxer {
public:
    FailingDemuxer(std::shared_ptr<halvex::RemuxDemuxer> inner, int failAt, int code = -104,
                   std::string message = "reset")
        : ForwardingDemuxer(std::move(inner)), failAt_(failAt), code_(code), message_(std::move(message)) {}
    halvex::PacketHandle nextRepairedPacket() override {
        if (std::this_thread::get_id() != owner_ && ++reads_ >= failAt_) {
            throw halvex::PacketSourceError(halvex::PacketSourceError::Kind::readFailed, code_, message_);
        }
        return inner_->nextRepairedPacket();
    }

private:
    const int failAt_;
    const int code_;
    const std::string message_;
    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<int> reads_{0};
};

}  // namespace varnu::testing
