/*
 * Answers the server's playlist and segment queries from one Config, and keeps the notes and wait
 * counts the server leaves for the test to read back. Test threads and connection threads meet at
 * mutex_, and each accessor copies its value out under that lock. Segment bytes and files come
 * from the SegmentCache, unless a hook or an init segment set by the test takes its place. Both
 * scripted hooks are copied under the lock and called after it is released, so a hook may block or
 * call back into the provider.
 */
#include "tests/support/remux/FakeSegmentProvider.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/support/remux/RemuxFixtures.h"

namespace varnu::testing {

using halvex::SegmentData;

// The cache may be null: lookups that reach it then answer nullopt, and a test supplies bytes
// through the hooks and init setters.
FakeSegmentProvider::FakeSegmentProvider(Config config, std::shared_ptr<halvex::SegmentCache> cache)
    : config_(std::move(config)), cache_(std::move(cache)) {}

// Needs a non-null cache, which is filled here and shared with the returned provider. Segment i of
// the fixture is adopted under index i, so cache indexes line up with config.durations. Nothing
// but the durations and codecs is set, so the other answers keep the Config defaults.
std::shared_ptr<FakeSegmentProvider> FakeSegmentProvider::servingFixture(const FMP4HLSFixture& fixture,
                                                                         std::shared_ptr<halvex::SegmentCache> cache) {
    Config config;
    config.durations = fixture.durations;
    config.codecs = "avc1.64001e,mp4a.40.2";
    auto provider = std::make_shared<FakeSegmentProvider>(config, cache);
    for (std::size_t i = 0; i < fixture.segments.size(); ++i) {
        // Staged next to the session's files, then adopted: the rename the producer's hand-over does.
        const auto staging = cache->sessionDirectory() / ("staging-" + std::to_string(i) + "-fixture0.tmp");
        // Copied rather than handed over directly, because adoption takes the staged file away and
        // the fixture must stay intact for other tests. Overwriting lets a staging file left by an
        // earlier call be replaced instead of raising an error.
        std::filesystem::copy_file(fixture.segments[i], staging, std::filesystem::copy_options::overwrite_existing);
        // The size is read from the fixture's own file, which stays where it is; the staged copy
        // has the same length.
        cache->adopt(static_cast<std::int64_t>(i), staging,
                     static_cast<std::int64_t>(std::filesystem::file_size(fixture.segments[i])), std::nullopt);
    }
    std::ifstream in(fixture.initSegment, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> init((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cache->storeInitSegment(SegmentData(std::move(init)));
    return provider;
}

// The callback edits the live Config with mutex_ held, so a server thread sees either none or all
// of its changes. It must not call any method of this provider, since the mutex is not recursive.
void FakeSegmentProvider::configure(const std::function<void(Config&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(config_);
}

// Returns a snapshot; editing it changes nothing here, which is what configure is for.
FakeSegmentProvider::Config FakeSegmentProvider::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

// While a hook is set the cache is not asked for segments at all. An empty function brings the
// cache back.
void FakeSegmentProvider::setSegmentDataHook(SegmentDataHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    segmentDataHook_ = std::move(hook);
}

void FakeSegmentProvider::setMediaSequenceHook(std::function<bool(std::int64_t, double)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    mediaSequenceHook_ = std::move(hook);
}

// Replaces the unversioned init segment, which also answers for version 0; nullopt goes back to
// the cache's.
void FakeSegmentProvider::setInitSegment(std::optional<SegmentData> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    initSegment_ = std::move(data);
}

// Consulted before the cache for that version. Version 0 never reaches this map, so its bytes
// belong in setInitSegment.
void FakeSegmentProvider::setVersionedInit(std::int64_t version, SegmentData data) {
    std::lock_guard<std::mutex> lock(mutex_);
    versionedInits_[version] = std::move(data);
}

// A copy in the order the notes arrived, so a test can read it while the server goes on adding.
std::vector<std::pair<std::int64_t, bool>> FakeSegmentProvider::servedNotes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return servedNotes_;
}

std::vector<std::pair<std::int64_t, double>> FakeSegmentProvider::startOffsetNotes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return startOffsetNotes_;
}

std::vector<std::int64_t> FakeSegmentProvider::liveItemAxisNotes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveItemAxisNotes_;
}

int FakeSegmentProvider::liveStartWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveStartWaits_;
}

int FakeSegmentProvider::sequentialStartWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequentialStartWaits_;
}

std::vector<std::int64_t> FakeSegmentProvider::mediaSequenceWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mediaSequenceWaits_;
}

int FakeSegmentProvider::windowCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windowCalls_;
}

std::optional<SegmentData> FakeSegmentProvider::initSegmentData() { return initSegmentData(std::nullopt); }

// A non-zero version is looked up in the test's map and then in the cache. No version, or version
// 0, means the plain init segment: the one set by the test if there is one, else the cache's.
std::optional<SegmentData> FakeSegmentProvider::initSegmentData(std::optional<std::int64_t> version) {
    std::shared_ptr<halvex::SegmentCache> cache;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (version && *version != 0) {
            auto it = versionedInits_.find(*version);
            if (it != versionedInits_.end()) return it->second;
            cache = cache_;
            if (!cache) return std::nullopt;
            // Unlike the plain init segment below, this lookup runs while mutex_ is still held.
            return cache->initSegmentData(*version);
        }
        if (initSegment_) return initSegment_;
        cache = cache_;
    }
    if (!cache) return std::nullopt;
    // Called with the lock released, so that time spent in here does not hold up the provider's
    // other calls.
    return cache->waitForInitSegment(0);
}

std::optional<SegmentData> FakeSegmentProvider::segmentData(std::int64_t index, SlowServeCallback onSlow) {
    SegmentDataHook hook;
    std::shared_ptr<halvex::SegmentCache> cache;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = segmentDataHook_;
        cache = cache_;
    }
    // The slow-serve callback goes to the hook alone; the cache path below drops it, so only a
    // hook can play a slow answer.
    if (hook) return hook(index, std::move(onSlow));
    if (!cache) return std::nullopt;
    return cache->residentData(index);
}

// With serveFiles off this answers nullopt even for a segment the cache has on disk, which leaves
// segmentData as the source of the bytes.
std::optional<std::filesystem::path> FakeSegmentProvider::segmentFileURL(std::int64_t index) {
    std::shared_ptr<halvex::SegmentCache> cache;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!config_.serveFiles) return std::nullopt;
        cache = cache_;
    }
    if (!cache) return std::nullopt;
    return cache->fileURL(index);
}

void FakeSegmentProvider::noteSegmentServed(std::int64_t index, bool succeeded) {
    std::lock_guard<std::mutex> lock(mutex_);
    servedNotes_.emplace_back(index, succeeded);
}

// The override lets the count disagree with the durations. With 5 durations and an override of 8
// this answers 8, while segmentDuration(6) answers 0.
std::int64_t FakeSegmentProvider::segmentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.segmentCountOverride.value_or(static_cast<std::int64_t>(config_.durations.size()));
}

double FakeSegmentProvider::segmentDuration(std::int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<std::int64_t>(config_.durations.size())) return 0;
    return config_.durations[static_cast<std::size_t>(index)];
}

bool FakeSegmentProvider::isDiscontinuity(std::int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(config_.discontinuities.begin(), config_.discontinuities.end(), index) != config_.discontinuities.end();
}

// The map is walked in ascending order of its first segment, so the last entry starting at or
// before forSegment wins. With {3: 1, 6: 2}, segment 2 gets version 0, segment 5 gets 1 and
// segment 6 gets 2.
std::int64_t FakeSegmentProvider::initVersion(std::int64_t forSegment) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t version = 0;
    for (const auto& [from, id] : config_.initVersionFrom) {
        if (from <= forSegment) version = id;
    }
    return version;
}

halvex::HLSPlaylistKind FakeSegmentProvider::playlistKind() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.kind;
}

bool FakeSegmentProvider::supportsBlockingReload() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.supportsBlockingReload;
}

// The longest segment passed by the server is ignored; the configured value is returned whatever
// the durations are.
std::int64_t FakeSegmentProvider::targetDuration(double) {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.liveTargetDuration;
}

// Defines a getter that copies one Config field under the lock. The method and field names are
// separate arguments because some differ, as audioRendition and audio do. A type with a comma
// outside parentheses would be split into two macro arguments.
#define FAKE_GETTER(type, name, field)            \
    type FakeSegmentProvider::name() {            \
        std::lock_guard<std::mutex> lock(mutex_); \
        return config_.field;                     \
    }
FAKE_GETTER(std::optional<std::string>, staticMasterPlaylistBody, staticMaster)
FAKE_GETTER(std::optional<std::string>, codecs, codecs)
FAKE_GETTER(std::optional<halvex::VideoResolution>, resolution, resolution)
FAKE_GETTER(std::optional<halvex::HLSVideoRange>, videoRange, videoRange)
FAKE_GETTER(std::optional<std::int64_t>, bandwidth, bandwidth)
FAKE_GETTER(std::optional<std::string>, supplementalCodecs, supplementalCodecs)
FAKE_GETTER(std::optional<double>, frameRate, frameRate)
FAKE_GETTER(std::optional<std::int64_t>, averageBandwidth, averageBandwidth)
FAKE_GETTER(std::optional<std::string>, hdcpLevel, hdcpLevel)
FAKE_GETTER(std::optional<std::string>, closedCaptions, closedCaptions)
FAKE_GETTER(std::optional<halvex::AudioRenditionEntry>, audioRendition, audio)
FAKE_GETTER(std::vector<halvex::SubtitleRenditionEntry>, subtitleRenditions, subtitles)
FAKE_GETTER(bool, subtitlesSpanWholeProgram, subtitlesWholeProgram)
FAKE_GETTER(bool, blockingReloadWithdrawn, withdrawn)
FAKE_GETTER(std::optional<halvex::LiveRejoinStart>, liveRejoinStart, rejoin)
FAKE_GETTER(double, blockingReloadTimeoutSeconds, blockingReloadTimeout)
#undef FAKE_GETTER

std::optional<std::string> FakeSegmentProvider::subtitleSegment(std::int64_t ordinal, std::int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pair without a document answers nullopt, which differs from a document that is present but
    // empty.
    auto it = config_.webVTT.find({ordinal, index});
    if (it == config_.webVTT.end()) return std::nullopt;
    return it->second;
}

// Counts each call, whether or not a window is configured. Without one, the window ends at the
// number of durations, not at segmentCountOverride, and its other fields keep their own defaults.
halvex::MediaPlaylistWindow FakeSegmentProvider::mediaPlaylistWindow() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++windowCalls_;
    if (config_.window) return *config_.window;
    halvex::MediaPlaylistWindow window;
    window.endIndex = static_cast<std::int64_t>(config_.durations.size());
    return window;
}

// Reports the start as reached at once; the call is only counted.
bool FakeSegmentProvider::waitForLiveStart(double) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++liveStartWaits_;
    return true;
}

// The wait is recorded before the hook runs, so a test can see that the server has begun waiting
// while the hook still blocks. Without a hook the sequence counts as reached at once.
bool FakeSegmentProvider::waitForMediaSequence(std::int64_t sequence, double timeoutSeconds) {
    std::function<bool(std::int64_t, double)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mediaSequenceWaits_.push_back(sequence);
        hook = mediaSequenceHook_;
    }
    return hook ? hook(sequence, timeoutSeconds) : true;
}

bool FakeSegmentProvider::waitForSequentialStart(double) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sequentialStartWaits_;
    return true;
}

void FakeSegmentProvider::noteStartOffsetServed(std::int64_t segment, double offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    startOffsetNotes_.emplace_back(segment, offset);
}

void FakeSegmentProvider::noteLiveItemAxisServed(std::int64_t firstSegment) {
    std::lock_guard<std::mutex> lock(mutex_);
    liveItemAxisNotes_.push_back(firstSegment);
}

}  // namespace varnu::testing
