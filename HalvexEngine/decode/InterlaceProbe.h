#pragma once
// Decodes the first pictures of a video stream in software to learn whether the content is
// interlaced, bounded by a picture target, a packet limit and a time limit. Runs on the caller's
// thread over an open Demuxer, taking its access lock around each packet pull only: no other reader
// may use the demuxer meanwhile. The caller rewinds the demuxer afterwards. Never throws.
#include <string>
#include <variant>

namespace halvex {

class Demuxer;

class InterlaceProbe {
public:
    struct Interlaced {
        int afterFrames = 0;  // pictures decoded up to and including the first interlaced one
        bool operator==(const Interlaced&) const = default;
    };
    struct Progressive {
        int framesDecoded = 0;
        bool operator==(const Progressive&) const = default;
    };
    struct Inconclusive {
        // "no video stream", "no decoder", "parameters_to_context failed", "decoder open failed (<err>)",
        // "frame alloc failed", "only <n> frame(s) decoded"
        std::string reason;
        bool operator==(const Inconclusive&) const = default;
    };
    using Verdict = std::variant<Interlaced, Progressive, Inconclusive>;

    static Verdict run(Demuxer& demuxer, int streamIndex, int targetFrames, int minimumFrames, int maxPackets,
                       double timeoutSeconds);

    InterlaceProbe() = delete;
};

}  // namespace halvex
