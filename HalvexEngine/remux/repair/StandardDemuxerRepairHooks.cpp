/*
 * Fills the demuxer's hook table with the Dolby Vision audit and a factory for H.264 timestamp
 * repairs. The factory tries two session types in a fixed order and returns the first that accepts
 * the stream.
 */
#include "HalvexEngine/remux/repair/StandardDemuxerRepairHooks.h"

#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"
#include "HalvexEngine/remux/repair/H264CompositionOffsetRepairSession.h"
#include "HalvexEngine/remux/repair/H264MatroskaSlotPermutationSession.h"

namespace halvex {

DemuxerRepairHooks standardDemuxerRepairHooks() {
    DemuxerRepairHooks hooks;
    hooks.auditRecordlessDolbyVision = [](AVStream& stream, const std::string& url,
                                          const DemuxerRepairHooks::HTTPHeaders& headers) {
        return DolbyVisionRecordAudit::auditRecordless(stream, url, headers);
    };
    hooks.makeCompositionRepair = makeH264TimestampRepairSession;
    return hooks;
}

std::unique_ptr<H264TimestampRepairSession> makeH264TimestampRepairSession(const AVStream& stream, int streamIndex,
                                                                           std::string_view formatName,
                                                                           std::int64_t firstIndexTimestamp) {
    // A null here means this session declined the stream. It alone is given firstIndexTimestamp;
    // the second session's result is returned as it is, null included.
    if (auto session = H264CompositionOffsetRepairSession::make(stream, streamIndex, formatName, firstIndexTimestamp))
        return session;
    return H264MatroskaSlotPermutationSession::make(stream, streamIndex, formatName);
}

}  // namespace halvex
