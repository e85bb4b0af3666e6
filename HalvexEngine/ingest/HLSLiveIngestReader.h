#pragma once
// A remote live HLS stream read as one continuous MPEG transport stream: the reader polls the media
// playlist, joins a few segments behind the live edge (HLSPlaylistTracker), fetches the segments in
// order, four at a time (AES-128 ones decrypted in memory), and appends their bytes to a bounded
// byte queue that read() drains on the demuxer's thread. When the chosen variant's audio is a
// separate rendition, the reader makes a companion reader of the same class for it, which the remux
// session opens as a second source. It also reports the live facts of LiveIngestSourceInfo.
//
// Shared by reference (make()): the load keeps it as its custom byte source, the remux session as a
// second source, and the ingest task holds it while it runs. Nothing is fetched before the first
// read() or resolveSegmentFormatHint(). The owner calls close(); releasing the last reference does
// not stop a running ingest.
//
// Threads: one ingest task (on the shared pool) runs the loop; the segment downloads of a batch are
// its child tasks. read() blocks the demuxer's reading thread in the queue; resolveSegmentFormatHint()
// blocks its caller up to 30 s; close() and cancel() come from any thread. Locks (never two held
// together): the reader's state lock, the format condition, the key cache's lock and the queue's own.
//
// The load's headers go only to the origin of the playlist URL the load was made with (a companion
// keeps its main reader's origin): playlists, segments and keys elsewhere are fetched without them.
// Memory stays bounded: 16 MiB in the queue plus the four segments of a batch that may be in flight,
// each at most 64 MiB (a larger one, declared or sent, fails the ingest), playlists at most 2 MiB.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/ingest/ByteFIFO.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSMediaSegment.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "HalvexEngine/ingest/LiveArrivalCadenceMeter.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/IOReader.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class Clock;
class URLSession;
}  // namespace platform

namespace halvex {

class HLSLiveIngestReader final : public IOReader,
                                  public LiveIngestSourceInfo,
                                  public std::enable_shared_from_this<HLSLiveIngestReader> {
public:
    enum class Role { mainVideo, companionAudio };

    static constexpr std::size_t segmentCeilingBytes = 64 * 1024 * 1024;
    static constexpr std::size_t keyCeilingBytes = 1024;
    static constexpr std::size_t keyCacheLimit = 256;
    static constexpr int batchWindow = 4;
    static constexpr int stallLimit = 6;  // refreshes in a row without new segments that are waited out

    // A main reader of a master or media playlist. No network traffic happens here.
    static std::shared_ptr<HLSLiveIngestReader> make(platform::URL playlistURL, HTTPHeaderMap httpHeaders = {});
    // The designated form: a role, the origin the headers belong to (the main reader's playlist URL
    // for a companion; `playlistURL` when absent) and the clock of its pauses, retries, cadence and
    // format wait (the system clock when null; it must outlive the reader's task).
    static std::shared_ptr<HLSLiveIngestReader> make(platform::URL playlistURL, HTTPHeaderMap httpHeaders, Role role,
                                                     std::optional<platform::URL> credentialOrigin,
                                                     platform::Clock* clock);
    ~HLSLiveIngestReader() override;

    const platform::URL& playlistURL() const { return playlistURL_; }
    const HTTPHeaderMap& httpHeaders() const { return httpHeaders_; }
    Role role() const { return role_; }

    // IOReader. read(): null buffer or size below 1 gives -1 and starts nothing; otherwise starts the
    // ingest when needed and blocks in the queue: bytes copied, 0 at the end of a finished stream, -1
    // once the queue is cancelled (close, cancel, terminal error). seek(): always -1 (neither
    // seekable nor sized). cancel(): cancels the queue only; the ingest stops at its next append.
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override;
    void cancel() override;

    // The error that ended the ingest, if one did.
    std::optional<HLSIngestError> terminalError() const;

    // LiveIngestSourceInfo.
    std::shared_ptr<IOReader> companionAudioReader() const override;
    std::vector<LiveSubtitleRenditionInfo> subtitleRenditions() const override;
    std::optional<platform::Date> joinWallClock() const override;
    std::optional<double> upstreamTargetDuration() const override;
    std::optional<double> upstreamSegmentDurationSeconds() const override;
    std::optional<double> observedLiveCadenceSeconds() const override;
    std::optional<double> closedLiveCadenceSeconds() const override;
    std::optional<std::int64_t> packedAudioTimestampOffset90k() const override;
    std::optional<std::string> resolveSegmentFormatHint() override;

    // Bytes waiting in the queue (diagnostics and tests).
    std::int64_t queuedBytes() const { return fifo_.count(); }

    // While the ingest task waits out a pause on its clock (between refreshes, or before retrying a
    // playlist), the continuous time the pause ends; nothing while it fetches or works. A test that
    // drives an injected clock moves it only while the pause lies ahead, so that no fetch spans a
    // step of it and the reader's times (its arrivals, its cadence) are that clock's alone.
    std::optional<std::chrono::nanoseconds> pauseDeadline() const;

    // The pause after a refresh that brought nothing new: half of the target duration (or of the
    // last segment's duration when that is shorter), at most 6 s and at least 1 s.
    static double refreshPauseSeconds(double targetDuration, std::optional<double> lastSegmentDuration);

private:
    // The first media playlist when the URL gave one, and the media playlist URL every refresh
    // fetches (a master's chosen variant, whose first playlist the loop fetches).
    struct Initial {
        platform::URL mediaURL;
        std::optional<HLSPlaylist> media;
    };
    struct FetchedPlaylist {
        HLSPlaylist playlist;
        platform::URL servedFrom;
    };
    using Payload = std::pair<std::size_t, platform::Data>;

    HLSLiveIngestReader(platform::URL playlistURL, HTTPHeaderMap httpHeaders, Role role, platform::URL credentialOrigin,
                        platform::Clock* clock);

    void startIngestIfNeeded();
    platform::Task<void> runIngest();
    platform::Task<void> ingestLoop();
    platform::Task<Initial> resolveInitialMediaPlaylist();
    void installCompanionAudioReader(std::shared_ptr<HLSLiveIngestReader> companion);

    // Transfers (HLSLiveIngestReader+Transfers.cpp).
    platform::Task<FetchedPlaylist> fetchPlaylist(platform::URL url);
    platform::Task<HLSPlaylist> refreshMediaPlaylist(platform::URL url);
    platform::Task<void> retryPause(std::exception_ptr error, int& attempt, double deadline);
    platform::Task<bool> ingestBatch(std::vector<HLSMediaSegment> batch, platform::URL playlistURL);
    platform::Task<Payload> fetchSegmentPayload(const HLSMediaSegment& segment, const platform::URL& url,
                                                std::size_t index, const platform::URL& playlistURL);
    platform::Task<platform::Data> fetchSegment(platform::URL url);
    platform::Task<platform::Data> decryptSegment(platform::Data bytes, const HLSSegmentCrypt& crypt,
                                                  const platform::URL& playlistURL);
    platform::Task<platform::Data> fetchKey(platform::URL url);
    void sniffFirstSegment(const platform::Data& bytes);
    void publishSegmentFormat(std::string format, std::optional<std::int64_t> packedAudioOffset90k);
    void markFormatResolved();
    // The caller holds startLock_.
    void recordArrival(double time, double maxSegmentDuration);
    void failWith(std::exception_ptr error);
    // Sleeps `seconds` on the clock, with the pause's end in pauseDeadline() meanwhile.
    platform::Task<void> pauseOnClock(double seconds);
    void storeKey(const std::string& url, const platform::Data& key);
    double uptimeSeconds() const;

    const platform::URL playlistURL_;
    const HTTPHeaderMap httpHeaders_;
    const Role role_;
    const platform::URL credentialOrigin_;
    platform::Clock& clock_;
    ByteFIFO fifo_;
    std::shared_ptr<platform::URLSession> session_;

    mutable std::mutex startLock_;
    platform::TaskHandle<void> ingestTask_;
    bool started_ = false;
    bool closed_ = false;
    std::optional<HLSIngestError> terminalError_;
    std::optional<double> upstreamTargetDuration_;
    LiveArrivalCadenceMeter cadenceMeter_;
    std::optional<double> upstreamSegmentDurationSeconds_;
    std::shared_ptr<HLSLiveIngestReader> companionAudioReader_;
    std::vector<LiveSubtitleRenditionInfo> subtitleRenditions_;
    std::optional<platform::Date> joinWallClock_;
    std::optional<std::string> segmentFormatHint_;
    std::optional<std::int64_t> packedAudioTimestampOffset90k_;

    std::mutex formatMutex_;
    std::condition_variable formatCondition_;
    bool formatResolved_ = false;

    std::mutex keyCacheLock_;
    std::map<std::string, platform::Data> keyCache_;
    std::vector<std::string> keyCacheOrder_;  // oldest first, for the cache's bound

    std::atomic<std::int64_t> pauseDeadline_{-1};  // nanoseconds of continuous time; -1 while working

    // Ingest task only.
    bool sniffedFirstSegment_ = false;
    bool loggedAES128_ = false;
};

}  // namespace halvex
