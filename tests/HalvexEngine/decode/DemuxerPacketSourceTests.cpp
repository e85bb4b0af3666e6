// The remux pipeline's packet sources are opened by the engine's Demuxer: the process-wide opener,
// the repaired read, typed open failures and cancellation.
#include <gtest/gtest.h>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "Platform/Concurrency/CancellationError.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/DiscFixtures.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

// A plain file and a disc image go through the same opener, and both must come back backed by a
// Demuxer whose stream and format name the source passes on.
TEST(DemuxerPacketSource, TheDefaultOpenerReadsThroughTheDemuxer) {
    for (const auto& path : {MediaFixtures::matroskaMultiTrack(), varnu::testing::bluRayImage()}) {
        SCOPED_TRACE(path.filename());
        auto source = RepairedPacketSourceOpening::open({path.string(), {}, DemuxerOpenProfile{}});
        // The cast gives a borrowed pointer: source keeps ownership, so demuxerSource is valid
        // only as long as source is.
        auto* demuxerSource = dynamic_cast<DemuxerPacketSource*>(source.get());
        ASSERT_NE(demuxerSource, nullptr);
        const int video = source->bestVideoStreamIndex();
        ASSERT_GE(video, 0);
        EXPECT_EQ(source->stream(video), demuxerSource->demuxer().stream(video));
        // The demuxer's format name is optional, while the source reports a plain string, so a
        // missing name must compare as empty.
        EXPECT_EQ(source->formatName(), demuxerSource->demuxer().formatName().value_or(""));
        source->setEnabledStreams({video});
        int packets = 0;
        while (PacketHandle packet = source->nextRepairedPacket()) {
            EXPECT_EQ(packet->stream_index, video);
            ++packets;
        }
        EXPECT_GT(packets, 0);
        source->cancel();
        // The loop above ended on an empty handle, which means end of input. After cancel the same
        // call must throw, so that a caller can tell the two apart.
        EXPECT_THROW(source->nextRepairedPacket(), platform::CancellationError);
    }
}

TEST(DemuxerPacketSource, SourcesThatCannotOpenFailTyped) {
    varnu::testing::ScratchDirectory scratch("packet-source");
    for (const std::string& url : {(scratch.path() / "missing.mp4").string(), std::string("concat:/etc/hostname")}) {
        SCOPED_TRACE(url);
        try {
            RepairedPacketSourceOpening::open({url, {}, DemuxerOpenProfile::subtitles()});
            // Reached only if open() returned without throwing. The failure is recorded without
            // leaving the test, so the next URL is still tried.
            ADD_FAILURE() << "opened";
        } catch (const PacketSourceError& error) {
            EXPECT_EQ(error.kind(), PacketSourceError::Kind::openFailed);
            EXPECT_LT(error.code(), 0);
            // rfind with start position 0 can match at the beginning only, so a result of 0 means
            // the text starts with this prefix.
            EXPECT_EQ(error.localizedDescription().rfind("Demuxer: open failed (", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace halvex
