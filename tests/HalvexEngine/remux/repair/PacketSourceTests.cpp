// The default source of the audit and the probes: local files, disc images, http over loopback with
// the load's headers (a header carrying CR/LF is dropped, never sent), only the allowed protocols
// (a redirect to a file URL is refused), the repair session chosen by container, and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"
#include "HalvexEngine/remux/repair/H264CompositionOffsetRepairSession.h"
#include "HalvexEngine/remux/repair/H264MatroskaSlotPermutationSession.h"
#include "Platform/Concurrency/CancellationError.h"
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"
#include "tests/HalvexEngine/remux/repair/support/VideoFixtures.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/DiscFixtures.h"
#include "tests/support/dovi/RpuBuilder.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

// 10-bit HEVC with a profile 8.1 RPU in every picture, as Matroska bytes.
std::string dolbyVisionMatroska(const varnu::testing::ScratchDirectory& scratch) {
    // The fixture is taken apart into streams and packets in memory, so the RPU can be added
    // without encoding anything again.
    auto file = varnu::testing::readPacketFile(MediaFixtures::hevcPQ());
    const auto rpu = varnu::testing::buildRpu(varnu::testing::profile81Spec()).nal;
    for (auto& packet : file.packets) {
        // Packets of other streams are written back as they were read.
        if (packet.streamIndex != file.videoStream()) continue;
        auto units = varnu::testing::unitsOfLengthPrefixed(packet.data);
        // The RPU goes in as the last unit of the picture, behind the slices it belongs to, and
        // the same one serves all pictures. lengthPrefixed() then recomputes the lengths, so the
        // packet stays well formed at its larger size.
        units.push_back(rpu);
        packet.data = varnu::testing::lengthPrefixed(units);
    }
    const auto path = scratch / "dv.mkv";
    varnu::testing::writePacketFile(path, "matroska", file);
    // The caller gets the file's bytes rather than its path, because the loopback servers below
    // send them from memory.
    return varnu::testing::readTextFile(path);
}

TEST(PacketSource, ReadsRemoteSourcesWithTheLoadsHeadersButNeverAHeaderCarryingALineBreak) {
    varnu::testing::ScratchDirectory scratch("packet-source");
    const std::string content = dolbyVisionMatroska(scratch);
    LoopbackHTTPServer server;
    server.route("/dv.mkv", [&](const LoopbackRequest& request) { return LoopbackResponse::ranged(request, content, "video/x-matroska"); });
    // Two headers go in and one should come out. If the second were sent as it stands, its CR/LF
    // would end the X-Split line and the server would parse X-Injected as a header of its own.
    const std::map<std::string, std::string> headers = {{"Authorization", "Bearer token-1"},
                                                        {"X-Split", "a\r\nX-Injected: 1"}};
    EXPECT_EQ(DolbyVisionRecordAudit::readFirstRPU(server.url("/dv.mkv"), headers, 16),
              (DolbyVisionRecordAudit::RPUProfile{8, true}));
    const auto requests = server.requestsFor("/dv.mkv");
    // Without a recorded request the loop below would check nothing and still pass.
    ASSERT_FALSE(requests.empty());
    // The reader may ask for the file in several ranged requests, so the headers are checked on
    // each one and not just on the first.
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
        EXPECT_FALSE(request.header("X-Injected"));
        // The whole header is gone: the part before the line break, "a", is not sent under its
        // name either.
        EXPECT_FALSE(request.header("X-Split"));
    }
}

TEST(PacketSource, ARedirectToAnotherProtocolIsNotFollowed) {
    LoopbackHTTPServer server;
    const auto local = MediaFixtures::hevcPQ();
    // The target is a file that exists and that another test here opens by its plain path, so a
    // refusal comes from the change of protocol and not from a missing file.
    server.route("/moved.mp4", [to = "file://" + local.string()](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, to);
    });
    // A try block instead of EXPECT_THROW, because the kind of the error is checked as well as its
    // type.
    try {
        DemuxerPacketSource::open({server.url("/moved.mp4"), {}, DemuxerOpenProfile::subtitles()});
        FAIL() << "a redirect from http to a local file must not be followed";
    } catch (const PacketSourceError& error) {
        EXPECT_EQ(error.kind(), PacketSourceError::Kind::openFailed);
    }
    // The concat protocol would join two local files without any redirect. It is refused when
    // named directly, although the file behind it can be opened.
    EXPECT_THROW(DemuxerPacketSource::open(
                     {"concat:" + local.string() + "|" + local.string(), {}, DemuxerOpenProfile::subtitles()}),
                 PacketSourceError);
}

TEST(PacketSource, ChoosesTheRepairSessionByContainer) {
    const auto mp4 = varnu::testing::h264BFramesMP4();
    const auto mkv = varnu::testing::h264BFramesMatroska();
    const auto ts = MediaFixtures::h264TransportStream();
    const auto hevc = MediaFixtures::hevcPQ();
    auto mp4Source = DemuxerPacketSource::open({mp4.string(), {}, DemuxerOpenProfile{}});
    // The cast gives null both for a session of another class and for no session at all, so either
    // one fails the expectation.
    EXPECT_TRUE(dynamic_cast<const H264CompositionOffsetRepairSession*>(mp4Source->repairSession()));
    auto mkvSource = DemuxerPacketSource::open({mkv.string(), {}, DemuxerOpenProfile{}});
    EXPECT_TRUE(dynamic_cast<const H264MatroskaSlotPermutationSession*>(mkvSource->repairSession()));
    // The temporary source lives until the end of the full expression, so the session pointer is
    // still valid when it is compared. H.264 in a transport stream gets no session, and neither
    // does the HEVC file on the next line.
    EXPECT_EQ(DemuxerPacketSource::open({ts.string(), {}, DemuxerOpenProfile{}})->repairSession(), nullptr);
    EXPECT_EQ(DemuxerPacketSource::open({hevc.string(), {}, DemuxerOpenProfile{}})->repairSession(), nullptr);
    DemuxerOpenProfile extract;
    // The same MP4 that got a session above gets none under this label, so the choice depends on
    // the open profile as well as on the container.
    extract.readerLabel = "extract";
    EXPECT_EQ(DemuxerPacketSource::open({mp4.string(), {}, extract})->repairSession(), nullptr);
    // libavformat's demuxer for this family has one name that lists all its short names, so code
    // that looks for "mp4" has to search the list and not compare the whole string.
    EXPECT_EQ(mp4Source->formatName(), "mov,mp4,m4a,3gp,3g2,mj2");
}

TEST(PacketSource, ReadsADiscImageThroughItsTitle) {
    auto source = DemuxerPacketSource::open({varnu::testing::bluRayImage().string(), {}, DemuxerOpenProfile{}});
    // The name is that of the stream inside the title, not of the image around it.
    EXPECT_EQ(source->formatName(), "mpegts");
    const int video = source->bestVideoStreamIndex();
    ASSERT_GE(video, 0);
    // The title's clips arrive on one time axis: the video's decode times never step back where the
    // second clip starts over at its own origin.
    int pictures = 0;
    // AV_NOPTS_VALUE stands for "no picture seen yet", so the first decode time is stored without
    // being compared.
    std::int64_t lastDts = AV_NOPTS_VALUE;
    while (PacketHandle packet = source->nextRepairedPacket()) {
        if (packet->stream_index != video || packet->dts == AV_NOPTS_VALUE) continue;
        ++pictures;
        if (lastDts != AV_NOPTS_VALUE) {
            // Strictly greater, so a repeated decode time fails too. Times of 3600, 7200 and then
            // 0, as at an unshifted second clip, would fail at the third picture.
            EXPECT_GT(packet->dts, lastDts) << "picture " << pictures;
        }
        lastDts = packet->dts;
    }
    // Keeps the loop from passing on a title that yields no video packets or hardly any.
    EXPECT_GT(pictures, 10);
}

// A read that waits for an origin which stopped sending is released by cancel() from another thread.
TEST(PacketSource, CancelUnblocksAReadWaitingForTheOrigin) {
    varnu::testing::ScratchDirectory scratch("packet-source-cancel");
    const std::string content = dolbyVisionMatroska(scratch);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> halfSent{false};
    LoopbackHTTPServer server;
    server.route("/stalled.mkv", [&](const LoopbackRequest&) {
        LoopbackResponse response;
        response.framing = LoopbackResponse::Framing::untilClose;
        response.stream = [&](varnu::testing::LoopbackBodyWriter& writer) {
            // Half of the file is enough for the reader to open it and take some packets, after
            // which it needs bytes that do not come.
            writer.write(std::string_view(content).substr(0, content.size() / 2));
            halfSent = true;
            std::unique_lock lock(mutex);
            // The response stays unfinished while this waits, which is what holds the reader in
            // its read. The predicate covers spurious wake-ups, and the 20 seconds bound the wait
            // if nobody sets the flag.
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        };
        return response;
    });
    auto source = DemuxerPacketSource::open({server.url("/stalled.mkv"), {}, DemuxerOpenProfile::subtitles()});
    std::atomic<int> packets{0};
    std::atomic<bool> cancelled{false};
    // An exception that leaves a std::thread's function ends the process, so the expected one is
    // caught here and turned into a flag. If the loop ends by an empty packet instead, the flag
    // stays false and the test fails.
    std::thread reader([&] {
        try {
            while (source->nextRepairedPacket()) ++packets;
        } catch (const platform::CancellationError&) {
            cancelled = true;
        }
    });
    // The writer waits on the locals above and the reader reads the source: also when an assertion
    // ends the body early, the writer is let go, the reader ends and the server stops before they go.
    const varnu::testing::AtScopeEnd ending([&] {
        source->cancel();
        {
            // The flag changes under the writer's mutex, so the notification can't fall between
            // the writer's look at the flag and its going to sleep.
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        // Must come after cancel(), or the join could wait on a read that nothing has released. A
        // std::thread destroyed while still joinable would end the process.
        reader.join();
        server.stop();
    });
    // Waits until the origin has gone quiet and the reader is past its first packet, so that the
    // cancellation meets a reader in its loop and not one still starting.
    ASSERT_TRUE(varnu::testing::eventually([&] { return halfSent.load() && packets.load() > 0; }));
    source->cancel();
    EXPECT_TRUE(varnu::testing::eventually([&] { return cancelled.load(); }));
}

TEST(PacketSource, ACancelledSourceEndsItsReads) {
    auto source = DemuxerPacketSource::open({MediaFixtures::hevcPQ().string(), {}, DemuxerOpenProfile::subtitles()});
    // A read that works first shows that the exception below comes from cancel() and not from the
    // file.
    EXPECT_TRUE(source->nextRepairedPacket());
    source->cancel();
    // No read was waiting when cancel() was called: the cancellation is remembered and ends the
    // next read, even on a local file.
    EXPECT_THROW(source->nextRepairedPacket(), platform::CancellationError);
}

}  // namespace
}  // namespace halvex
