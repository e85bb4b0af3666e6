#pragma once
// The engine's one front door to libavformat: every load, probe, side reader, trial decode and
// diagnostic opens its source through a Demuxer, reads packets from it, seeks it and asks it what it
// opened. Four ways in: an http(s) URL read by the HTTP byte source (AVIOReader), or, for a remote
// disc image, by the HTTP disc reader plus disc recognition; a local disc image read by a file reader
// plus disc recognition; any other URL opened by libavformat itself (always under a protocol
// whitelist); an app-supplied IOReader through CustomIOReaderBridge.
//
// Ownership: every user creates one Demuxer per source it opens and owns it (unique_ptr, or
// shared_ptr when a pump and its session share it); destroying it closes it. The Demuxer owns its
// byte source's provider; it never closes a caller's IOReader.
//
// Threads: opening runs on the caller's thread and blocks on network I/O. Reads, seeks, stream
// discards, the keyframe index and the inventory calls marked "under the lock" take `accessLock()`
// (a plain mutex; those operations never call each other while holding it). readPacket() does not
// lock: a single reading thread may call it directly; readers that share the demuxer use
// readRepairedPacket(). cancel() may come from any thread at any time and unblocks a pending read.
// The other inventory calls read the context without the lock: call them before reading starts or
// on the reading thread.
//
// Errors: opening throws DemuxerError, the byte source's own error (AVIOReaderError, ProbeError),
// a disc recognition's DiscError or the probe control's failure (ProbeError or
// platform::CancellationError); reads throw DemuxerError(readFailed) or the probe control's failure;
// seeks answer false instead of throwing.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/decode/DemuxerError.h"
#include "HalvexEngine/decode/DemuxerRepairHooks.h"
#include "HalvexEngine/disc/ClipSpan.h"
#include "HalvexEngine/disc/DiscTitle.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/model/ChapterInfo.h"
#include "HalvexEngine/model/FontAttachment.h"
#include "HalvexEngine/model/MediaMetadata.h"
#include "HalvexEngine/model/ReaderNetworkPhase.h"
#include "HalvexEngine/model/TitleInfo.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "Platform/Foundation/URL.h"

struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;
struct AVStream;

namespace halvex {

class AVIOProvider;
class AVIOReader;
class IOReader;
class ProbeControl;
class TimeSeekableIOReader;
class H264TimestampRepairSession;

// The stages of an open, reported in this order.
enum class DemuxerOpenStage {
    sourceOpened,     // the byte source's open() succeeded (not reported for direct opens)
    containerOpened,  // libavformat read the container header
    streamsProbed,    // stream probing finished
};

class Demuxer {
public:
    using HTTPHeaders = std::map<std::string, std::string>;

    struct UnresolvableAudioStream {
        int index = 0;
        std::string codec;
        bool operator==(const UnresolvableAudioStream&) const = default;
    };
    enum class RepositionOutcome { landed, stalled, superseded };
    struct RawContainerChapter {
        double start = 0;
        double end = 0;
        std::optional<std::string> title;
        bool operator==(const RawContainerChapter&) const = default;
    };

    // `hooks`: the remux pipeline's repairs the open and the reads call (DemuxerRepairHooks::
    // standard() in the engine; empty members skip their step).
    explicit Demuxer(DemuxerRepairHooks hooks = {});
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // ---- opening (each stores the profile first; the demuxer is opened once) ----------------
    // Dispatches on the URL: http(s) to openRemote(), a local disc image through disc recognition,
    // anything else to openDirect(). `discTitleID` absent: the recognition's default title.
    void open(const platform::URL& url, const HTTPHeaders& httpHeaders, const DemuxerOpenProfile& profile,
              bool isLive = false, std::optional<int> discTitleID = std::nullopt);
    // A caller's reader (not owned: never closed here). `formatHint`: a libavformat input format
    // name (unknown names let libavformat probe). `isLive`: read on from where the reader stands.
    // Disc recognition runs when the reader allows it, cached under `cacheKey` when given.
    // `auditSource`: where the Dolby Vision record audit may read the same source again (a live
    // source reopened from a reader its owner vends has one); none by default.
    void open(std::shared_ptr<IOReader> reader, const std::optional<std::string>& formatHint,
              const DemuxerOpenProfile& profile, bool isLive = false, std::optional<int> discTitleID = std::nullopt,
              const std::optional<std::string>& cacheKey = std::nullopt,
              std::optional<std::pair<platform::URL, HTTPHeaders>> auditSource = std::nullopt);
    // The network path with the stored profile: a remote .iso/.img/.udf (not live) through the
    // disc reader when the origin tells its size, else the HTTP byte source.
    void openRemote(const platform::URL& url, const HTTPHeaders& httpHeaders, bool isLive,
                    std::optional<int> discTitleID = std::nullopt);
    // libavformat opens the URL itself: "file" protocol only for local paths and file URLs, the
    // remote protocols for http(s), the scheme's own transports for rtsp/rtmp/rtp/udp; every
    // other scheme is refused by the whitelist.
    void openDirect(const platform::URL& url);
    // The common open over a byte source; `inputFormat` null lets libavformat probe.
    void open(std::shared_ptr<AVIOProvider> provider, const AVInputFormat* inputFormat, bool isLive);
    // Installs a recognised disc's titles and resets the clip bookkeeping.
    void configureDiscTitles(std::vector<DiscTitle> titles, int selectedIndex, std::vector<ClipSpan> clipTimeline);

    // ---- observers and settings (set before opening) -------------------------------------
    void setOnOpenProgress(std::function<void(DemuxerOpenStage)> observer) { onOpenProgress_ = std::move(observer); }
    // Bounds the open and the reads: checked before blocking steps and from libavformat's
    // interrupt callback; packets and payload sizes are charged to it.
    void setProbeControl(std::shared_ptr<ProbeControl> control) { probeControl_ = std::move(control); }
    const std::shared_ptr<ProbeControl>& probeControl() const { return probeControl_; }
    // Forwarded to the HTTP byte source (now and when one is made).
    void setOnNetworkPhaseChanged(std::function<void(ReaderNetworkPhase)> observer);
    void setPlayIntentProvider(std::function<bool()> provider);

    // ---- lifecycle --------------------------------------------------------------------------
    // Unblocks a pending read or open; later reads fail or end. Any thread, no lock.
    void cancel();
    // cancel(); under the lock closes the container and drops the repair session; then closes the
    // byte source. Idempotent.
    void close();

    // ---- packets (Part of reading; see the class comment for locking) ---------------------
    // The next container packet (owned by the caller), null at the end of input. Folds a Blu-ray
    // title's clips onto one axis and clears the PTS of FourCC-carried streams. No lock.
    PacketHandle readPacket();
    // Under the lock: the next packet through the H.264 timestamp-repair session (when one applies).
    // `shouldContinue` is asked while the session absorbs packets; false throws CancellationError.
    PacketHandle readRepairedPacket(const std::function<bool()>& shouldContinue = {});
    // The repair session chosen for this open, deciding it on first use (no lock of its own).
    H264TimestampRepairSession* compositionRepairSession();
    // Under the lock: reads ahead until the repair session has decided.
    void primeCompositionRepair();

    // ---- seeking (each under the lock; every seek flushes and resets the repair session) ----
    bool seek(double seconds);
    // Seeks stream `streamIndex` (-1: the container) to `seconds`, reads bounded by `timeout`.
    bool seek(int streamIndex, double seconds, double timeout);
    // Seeks stream `streamIndex` to `timestamp` (its time base) landing at or after it.
    bool seek(int streamIndex, std::int64_t timestamp);
    bool seekToByte(std::int64_t position);
    // Estimates a byte position for `target` seconds from the size and `durationSeconds`, aiming
    // 12 s early, and corrects it at most twice by probing where it landed; bounded by `deadline`
    // seconds of reads. False when size, duration or target are unusable or a seek fails.
    bool seekByByteEstimate(double target, double durationSeconds, double deadline);
    // Runs on the caller's queue: superseded (no seek) when `isSuperseded` says so, else landed or
    // stalled by seek(streamIndex, seconds, timeout).
    RepositionOutcome reposition(int streamIndex, double seconds, double timeout,
                                 const std::function<bool()>& isSuperseded = {});
    // Keyframe times of a stream's index (its time base), shifted by the repair session and the
    // Blu-ray clip shifts. Under the lock.
    std::vector<std::int64_t> keyframeTimes(int streamIndex);
    // Streams in `streams` are read whole, `keyframesOnlyIndex` (or -1) its keyframes only, the
    // rest are discarded. Under the lock.
    void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex = -1);
    // The time origin of the source (container start, else the best video stream's start), under
    // the lock; and of one stream (no lock).
    double videoStartSeconds();
    double streamStartSeconds(int streamIndex) const;
    TimeSeekableIOReader* timeSeekableReader() const;

    // ---- inventory ---------------------------------------------------------------------------
    std::vector<TrackInfo> audioTracks() const;
    std::vector<TrackInfo> subtitleTracks() const;
    int bestStreamIndex(int mediaType) const;  // an AVMediaType; -1 when none
    int bestVideoStreamIndex() const;
    int bestAudioStreamIndex() const;
    int primaryStreamIndex();  // under the lock
    int firstAudioStreamIndex() const;
    bool isVideoStream(int index);  // under the lock
    AVStream* stream(int index) const;
    int streamCount() const;
    std::set<int> subtitleStreamIndices() const;
    std::set<int> splitDisplaySetSubtitleStreamIndices() const;
    std::optional<std::string> formatName() const;
    double durationSeconds() const;
    MediaMetadata metadata() const;
    std::vector<FontAttachment> fontAttachments() const;
    std::vector<ChapterInfo> chapters();  // under the lock
    std::int64_t streamBitrate(int index) const;
    std::vector<TitleInfo> discTitleInfos() const;
    std::vector<ChapterInfo> discChapters() const;
    std::optional<int> selectedDiscTitleID() const;
    bool isSeekable() const;
    // How long ago the HTTP byte source last reconnected on its own; nothing for other sources.
    std::optional<std::chrono::nanoseconds> timeSinceUnplannedReconnect() const;

    // Container chapters as ChapterInfo: ids by order, each ending where the next starts, the last
    // at its own end, else the container duration, else its start.
    static std::vector<ChapterInfo> chapterInfos(std::vector<RawContainerChapter> chapters,
                                                 std::optional<double> containerDuration);
    // The track language rule: a tag other than empty/"und"/"undetermined" (trimmed, any case) as
    // written; else the disc's language for the stream id; else the tag as it was.
    static std::optional<std::string> resolveTrackLanguage(const std::optional<std::string>& tag,
                                                           const std::map<int, std::string>& discLanguages,
                                                           int streamID);

    // ---- state read by other parts of the engine and by tests -------------------------------
    std::mutex& accessLock() { return accessLock_; }
    AVFormatContext* formatContext() const { return formatContext_; }
    const std::shared_ptr<AVIOProvider>& avioProvider() const { return avioProvider_; }
    const DemuxerOpenProfile& openProfile() const { return openProfile_; }
    const std::optional<std::pair<platform::URL, HTTPHeaders>>& auditSource() const { return auditSource_; }
    const std::set<int>& generatedPTSStreams() const { return generatedPTSStreams_; }
    int attachedPictureStreamsReclassified() const { return attachedPictureStreamsReclassified_; }
    const std::vector<UnresolvableAudioStream>& unresolvableAudioStreams() const { return unresolvableAudioStreams_; }
    const std::vector<DiscTitle>& discTitles() const { return discTitles_; }
    int selectedDiscTitleIndex() const { return selectedDiscTitleIndex_; }
    const std::map<int, std::string>& discStreamLanguages() const { return discStreamLanguages_; }
    const std::vector<ClipSpan>& clipTimeline() const { return clipTimeline_; }
    const std::vector<double>& clipResolvedShiftSec() const { return clipResolvedShiftSec_; }
    double clipBase0Sec() const { return clipBase0Sec_; }
    // Set by the subtitle prefetch (under the lock) after a timestamp seek failed.
    bool timestampSeekUnreliable = false;

private:
    void recordOpenStage(DemuxerOpenStage stage);
    void setProvider(std::shared_ptr<AVIOProvider> provider);
    // Runs disc recognition on an image reader the demuxer made; a recognised disc is opened and the
    // reader kept to close, anything else closes it (false). Recognition errors close it and pass on.
    bool openOwnedDiscImage(const std::shared_ptr<IOReader>& image, const platform::URL& url,
                            std::optional<int> discTitleID, bool isLive);
    // Installs a recognised disc's titles and opens its title reader through a bridge.
    void openRecognisedDisc(std::shared_ptr<IOReader> titleReader, const std::string& formatHint,
                            std::vector<DiscTitle> titles, int selectedIndex, std::vector<ClipSpan> clipTimeline,
                            bool preservesSourcePosition, bool isLive);
    AVFormatContext* allocateContext();
    void adoptOpenedContainer(AVFormatContext* context);
    void probeStreams();
    void applyTrustedTransportStreamMetadata();
    void markFourCCCarriedStreams();
    void foldClipTimestamps(AVPacket& packet);
    void resetRepairSession();
    void flushAfterSeek();
    bool timeSeekLocked(double seconds);
    bool seekToByteLocked(std::int64_t position);
    std::optional<double> landingProbe();
    std::optional<TrackInfo> trackInfo(int index) const;
    std::vector<TrackInfo> tracks(int mediaType) const;
    void throwIfProbeFailed();
    static int interruptCallback(void* opaque);

    DemuxerRepairHooks hooks_;
    std::function<void(ReaderNetworkPhase)> onNetworkPhaseChanged_;
    std::function<bool()> playIntentProvider_;
    std::function<void(DemuxerOpenStage)> onOpenProgress_;
    std::shared_ptr<ProbeControl> probeControl_;

    AVFormatContext* formatContext_ = nullptr;  // owned; closed by close()
    std::mutex accessLock_;
    std::shared_ptr<AVIOProvider> avioProvider_;  // written on the opening thread under providerLock_
    mutable std::mutex providerLock_;
    std::shared_ptr<AVIOReader> httpReader_;  // the provider when it is the HTTP byte source
    std::vector<std::shared_ptr<IOReader>> ownedReaders_;
    DemuxerOpenProfile openProfile_;
    std::optional<std::pair<platform::URL, HTTPHeaders>> auditSource_;
    std::unique_ptr<H264TimestampRepairSession> compositionRepair_;
    bool compositionRepairEvaluated_ = false;
    std::set<int> generatedPTSStreams_;
    int attachedPictureStreamsReclassified_ = 0;
    std::atomic<bool> cancelled_{false};

    std::vector<DiscTitle> discTitles_;
    int selectedDiscTitleIndex_ = 0;
    std::map<int, std::string> discStreamLanguages_;
    std::vector<ClipSpan> clipTimeline_;
    int lastClipIndex_ = 0;
    int lastReadClipIdx_ = -1;
    double clipBase0Sec_ = NAN;
    std::vector<double> clipResolvedShiftSec_;
    int diagLastLoggedClipIndex_ = -1;
    double diagPrevFoldedSec_ = NAN;
    std::vector<UnresolvableAudioStream> unresolvableAudioStreams_;
};

}  // namespace halvex
