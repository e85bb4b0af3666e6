#pragma once
// The types the loading-path members of HalvexEngine name in their declarations: the probe and
// prewarm records, the open profile, the correction outcome, the player's transport status.
#include <exception>
#include <functional>

#include "HalvexEngine/facade/SessionOptionCorrectionOutcome.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/io/SourcePrewarmReport.h"
#include "HalvexEngine/model/AtmosDetectionOptions.h"
#include "HalvexEngine/model/HDR10PlusDetectionOptions.h"
#include "HalvexEngine/model/ProbeCancellation.h"
#include "HalvexEngine/model/ProbeDetail.h"
#include "HalvexEngine/model/ProbeLimits.h"
#include "HalvexEngine/model/SoftwareDecodeProbeResult.h"
#include "HalvexEngine/model/SourceProbe.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"

struct AVStream;

namespace halvex {
class ItemDiagnosticReadPool;
}  // namespace halvex
