#pragma once
// The remux pipeline's repairs as the demuxer's hooks (HalvexEngine/decode/DemuxerRepairHooks.h): the
// session, the facade and the probes that create a Demuxer hand it these.
#include <cstdint>
#include <memory>
#include <string_view>

#include "HalvexEngine/decode/DemuxerRepairHooks.h"
#include "HalvexEngine/decode/H264TimestampRepairSession.h"

struct AVStream;

namespace halvex {

// DolbyVisionRecordAudit::auditRecordless and makeH264TimestampRepairSession.
DemuxerRepairHooks standardDemuxerRepairHooks();

// H264CompositionOffsetRepairSession when it applies (MP4/MOV), else
// H264MatroskaSlotPermutationSession (Matroska), else null.
std::unique_ptr<H264TimestampRepairSession> makeH264TimestampRepairSession(const AVStream& stream, int streamIndex,
                                                                           std::string_view formatName,
                                                                           std::int64_t firstIndexTimestamp);

}  // namespace halvex
