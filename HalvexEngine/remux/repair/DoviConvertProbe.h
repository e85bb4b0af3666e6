#pragma once
// The public Dolby Vision conversion probe (the facade's doviConvertProbe(url:outputPath:options:)):
// runs the profile 7 to 8.1 conversion over a whole source and writes the result as an Annex-B HEVC
// elementary stream, for diagnostics. Synchronous, on the caller's thread; meant for a background
// task (it reads the whole source).
#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex {

struct LoadOptions;

struct DoviConvertProbeResult {
    int packetsProcessed = 0;  // video packets seen
    int conversions = 0;       // packets whose conversion succeeded
    int failures = 0;          // packets whose conversion failed
    std::string outputPath;    // as given
    bool videoStreamFound = false;
    std::optional<std::string> enhancementLayerType;  // "FEL" or "MEL" from the first RPU that says
    bool operator==(const DoviConvertProbeResult&) const = default;
};

// The output file could not be created. (The source's own failures are PacketSourceError.)
class DoviConvertProbeError : public platform::Error {
public:
    explicit DoviConvertProbeError(const std::string& path);
};

class DoviConvertProbe {
public:
    // Reads the source with the load's HTTP headers (the only option it reads). Without a video
    // stream: videoStreamFound false, all counts 0, no file made. Otherwise the file at `outputPath`
    // is replaced: the parameter sets of the extradata first (hvcC, or Annex-B as a transport stream
    // carries them), then every video packet's NAL units after conversion, each behind 00 00 00 01.
    // Packets are read in the stream's own framing (the hvcC record's length size, else Annex-B).
    // A read error ends the reading and is not reported.
    // Throws PacketSourceError when the source cannot be opened, DoviConvertProbeError when the file
    // cannot be created.
    static DoviConvertProbeResult run(const std::string& url, const std::string& outputPath, const LoadOptions& options);

    DoviConvertProbe() = delete;
};

}  // namespace halvex
