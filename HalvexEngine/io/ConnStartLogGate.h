#pragma once
// Thins out the HTTP byte source's connection-start lines: a start that continues right where the
// previous ranged connection ended, within 10 s of the last line, is folded into the next line
// written (" (+<n> contiguous ranges since the last line)"). One per reader, touched only on its
// connection-start path under the reader's window lock.
#include <optional>

namespace halvex {

struct ConnStartLogGate {
    std::optional<double> lastEmitAt;  // uptime seconds of the last line written
    int suppressed = 0;

    struct Admission {
        bool emit = false;
        int suppressedSince = 0;
    };

    Admission admit(bool contiguous, double now) {
        if (contiguous && lastEmitAt && now - *lastEmitAt < 10) {
            suppressed += 1;
            return {false, 0};
        }
        Admission admission{true, suppressed};
        suppressed = 0;
        lastEmitAt = now;
        return admission;
    }
};

}  // namespace halvex
