#pragma once
// The byte-source layer's probe of a local file or an app-supplied reader: opens it through
// libavformat over an IOReader, reads the stream inventory and describes it as a SourceProbe. With
// limits or a cancellation handle the probe is controlled: one ProbeControl charges every byte to
// the budget, bounds it in time on the injected clock, and turns a cancellation into
// platform::CancellationError at once (a blocked read is cancelled through the reader's cancel()).
// Synchronous; runs on the caller's thread; several probes may run at once.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/model/ProbeCancellation.h"
#include "HalvexEngine/model/ProbeError.h"
#include "HalvexEngine/model/ProbeLimits.h"
#include "HalvexEngine/model/SourceProbe.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/Error.h"

namespace halvex {

class OriginRequestBudget;

// libavformat could not open or analyse the source; message() is "SourceProber: open failed (<FFmpeg text>)".
class SourceProbeError : public platform::Error {
public:
    explicit SourceProbeError(std::string message) : Error(std::move(message)) {}
    const std::string& message() const { return localizedDescription(); }
};

class SourceProber {
public:
    // Throws ProbeError (invalidLimits before anything opens; a spent budget or a passed deadline,
    // also when only detected at the end), platform::CancellationError, SourceProbeError, or the
    // HTTP byte source's AVIOReaderError. File URLs are read from disk; http and https URLs through
    // a ProbeHTTPReader with `httpHeaders` (always under a ProbeControl, made without limits when
    // none are given) whose requests take their slots from `budget` (the process's shared one when
    // null); any other URL throws ProbeError(unsupportedURL).
    static SourceProbe probe(const MediaSource& source, std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const MediaSource& source, std::optional<ProbeLimits> limits,
                             std::shared_ptr<ProbeCancellation> cancellation, platform::Clock& clock,
                             const std::map<std::string, std::string>& httpHeaders = {},
                             std::shared_ptr<OriginRequestBudget> budget = nullptr);

    SourceProber() = delete;
};

}  // namespace halvex
