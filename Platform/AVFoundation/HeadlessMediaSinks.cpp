/*
 * Consumes video pictures and PCM audio without a screen or sound device, and records what would
 * have been shown or heard and when. Both sinks share one scheme: enqueue() inserts into a queue
 * ordered by media time under lock_, a timer from the Clock calls tick(), and tick() takes what
 * the CMTimebase says is due, appends to a bounded history and arms the next timer while there is
 * work. Methods ending in Locked expect lock_ to be held, while listeners are called after it is
 * released so that they can call back into the sink. When the queue has filled up,
 * refusedReadiness_ remembers it until tick() or a flush tells the producer to go on.
 * HeadlessMediaSurfaces makes the sinks and keeps weak references to them for later inspection.
 */
#include "Platform/AVFoundation/HeadlessMediaSinks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {
namespace {

// Mean of a 4 x 4 grid of luma samples around the picture's centre, 0 (black) ... 1 (white).
double sampleLuma(const CVPixelBuffer& image) {
    const std::size_t w = image.width();
    const std::size_t h = image.height();
    const auto& layout = image.layout();
    const OSType format = image.pixelFormatType();
    const std::size_t rowBytes = image.planeCount() == 0 ? image.bytesPerRowOfPlane(0) : image.bytesPerRowOfPlane(0);
    const std::uint8_t* plane = image.baseAddressOfPlane(0);
    if (!plane || w == 0 || h == 0) return 0;
    double sum = 0;
    int count = 0;
    for (int gy = 0; gy < 4; ++gy) {
        for (int gx = 0; gx < 4; ++gx) {
            // The grid covers the middle half of the picture. For a width of 1920, x takes 480,
            // 720, 960 and 1200. Integer division keeps every coordinate inside the picture, even
            // when it is one pixel wide.
            const std::size_t x = w / 4 + (w / 2) * static_cast<std::size_t>(gx) / 4;
            const std::size_t y = h / 4 + (h / 2) * static_cast<std::size_t>(gy) / 4;
            const std::uint8_t* at = plane + y * rowBytes;
            double value = 0;
            if (format == kCVPixelFormatType_32BGRA) {
                const std::uint8_t* px = at + x * 4;
                // Blue, green and red count equally and alpha is ignored, so this is a plain
                // average and not a weighted luma.
                value = (px[0] + px[1] + px[2]) / (3.0 * 255.0);
            } else if (layout.bitsPerComponent == 8) {
                value = at[x] / 255.0;
            } else {
                // Each sample takes two bytes. Copying them out avoids a misaligned read, since
                // nothing here establishes that the row starts on a 16-bit boundary.
                std::uint16_t sample = 0;
                std::memcpy(&sample, at + x * 2, 2);
                // P010 keeps the ten bits at the top of each sample; libavcodec's planar form at the bottom.
                value = (layout.planeCount == 2 ? (sample >> 6) : (sample & 0x3FF)) / 1023.0;
            }
            sum += value;
            ++count;
        }
    }
    return count ? sum / count : 0;
}

double secondsOf(CMTime time) { return CMTimeGetSeconds(time); }

}  // namespace

// ---- both ----

template <class Interface, class Sink>
HeadlessSinkBase<Interface, Sink>::~HeadlessSinkBase() {
    // A timer_ of 0 means that none is pending. A callback that fires anyway finds its weak
    // pointer expired and does nothing.
    if (timer_) clock_.cancelTimer(timer_);
}

template <class Interface, class Sink>
void HeadlessSinkBase<Interface, Sink>::addListener(std::weak_ptr<Listener> listener) {
    listeners_.add(std::move(listener));
}

template <class Interface, class Sink>
void HeadlessSinkBase<Interface, Sink>::setTimebase(std::shared_ptr<CMTimebase> timebase) {
    // The observer is registered before lock_ is taken, because its callback takes the same lock.
    // It holds the sink weakly, so the timebase does not keep the sink alive.
    std::shared_ptr<void> observation;
    if (timebase) {
        std::weak_ptr<Sink> weak = this->weak_from_this();
        observation = timebase->addObserver([weak] {
            if (std::shared_ptr<HeadlessSinkBase> self = weak.lock()) {
                std::lock_guard guard(self->lock_);
                self->ensureTickingLocked();
            }
        });
    }
    std::lock_guard guard(lock_);
    timebase_ = std::move(timebase);
    timebaseObservation_ = std::move(observation);
    // Covers a timebase that is already running, or on which something queued is already due: no
    // later change need arrive to start the ticking.
    ensureTickingLocked();
}

template <class Interface, class Sink>
void HeadlessSinkBase<Interface, Sink>::scheduleTickLocked(Clock::Duration after) {
    // Each call arms a single tick; tick() clears timer_ and asks for the next one. The sink has
    // to be owned by a shared_ptr, otherwise the weak pointer is empty and the callback never
    // reaches tick().
    std::weak_ptr<Sink> weak = this->weak_from_this();
    timer_ = clock_.schedule(clock_.deadlineAfter(after), [weak] {
        if (std::shared_ptr<HeadlessSinkBase> self = weak.lock()) self->tick();
    });
}

// The template's members are defined in this source file, so these two instantiations are what
// other translation units link against. A further sink type needs its own line here.
template class HeadlessSinkBase<VideoSink, HeadlessVideoSink>;
template class HeadlessSinkBase<AudioSink, HeadlessAudioSink>;

// ---- video ----

HeadlessVideoSink::HeadlessVideoSink(Clock& clock, HeadlessVideoSinkOptions options)
    : HeadlessSinkBase(clock), options_(options) {}

void HeadlessVideoSink::enqueue(const CMSampleBufferRef& picture) {
    if (!picture || !picture->imageBuffer()) return;
    std::vector<std::function<void()>> events;
    {
        std::lock_guard guard(lock_);
        Queued queued{picture, picture->presentationTimeStamp()};
        // Three cases bypass the queue: no timebase to wait for, a time that cannot be compared
        // with one, and a sample whose first attachment asks for immediate display. A paused
        // consumer or a lost surface still sends such a picture to the queue.
        const bool immediately = !timebase_ || !queued.time.isNumeric() || [&] {
            const auto samples = picture->sampleAttachmentsArray();
            return samples && !samples->empty() &&
                   (*samples)[0].flag(kCMSampleAttachmentKey_DisplayImmediately).value_or(false);
        }();
        if (immediately && !consumerPaused_ && !surfaceLost_) {
            showLocked(queued, events);
        } else {
            // Pictures may arrive out of order. upper_bound puts a new one behind those of equal
            // time, so with 1, 2, 2, 3 queued another 2 goes just before the 3 and ties keep their
            // order of arrival.
            auto at = std::upper_bound(queue_.begin(), queue_.end(), queued.time,
                                       [](const CMTime& t, const Queued& q) { return CMTimeCompare(t, q.time) < 0; });
            queue_.insert(at, std::move(queued));
            // The capacity in readyLocked() is only advice to the producer; this limit is
            // enforced. The earliest pictures go first, which can include the one just inserted.
            while (queue_.size() > options_.hardLimit) {
                queue_.pop_front();
                ++metrics_.numberOfDroppedFrames;
            }
            peakQueued_ = std::max(peakQueued_, queue_.size());
            // Noted here so that tick() announces readiness once room returns, instead of on each
            // refresh.
            if (!readyLocked()) refusedReadiness_ = true;
            ensureTickingLocked();
        }
    }
    for (auto& event : events) event();
}

// Room for one more picture of the newest one's size, within both bounds.
bool HeadlessVideoSink::readyLocked() const {
    if (surfaceLost_ || queue_.size() >= options_.capacity) return false;
    // With fewer than two pictures queued the byte bound is not applied, so very large pictures
    // cannot stall the producer for good. Beyond that, three queued pictures of 3 MB each need a
    // capacityBytes of at least 12 MB for a fourth.
    if (queue_.size() < 2) return true;
    std::size_t bytes = 0;
    for (const auto& queued : queue_) bytes += queued.sample->imageBuffer()->dataSize();
    return bytes + queue_.back().sample->imageBuffer()->dataSize() <= options_.capacityBytes;
}

bool HeadlessVideoSink::isReadyForMoreMediaData() const {
    std::lock_guard guard(lock_);
    return readyLocked();
}

double HeadlessVideoSink::preparedEnd() const {
    std::lock_guard guard(lock_);
    // Infinity stands for no end set, so every finite time compares as lying before it.
    return preparedEnd_.value_or(std::numeric_limits<double>::infinity());
}

void HeadlessVideoSink::setPreparedEnd(std::optional<double> end) {
    std::lock_guard guard(lock_);
    preparedEnd_ = end;
}

double HeadlessVideoSink::startLead() const {
    std::lock_guard guard(lock_);
    return startLead_;
}

void HeadlessVideoSink::setStartLead(double seconds) {
    std::lock_guard guard(lock_);
    startLead_ = seconds;
}

void HeadlessVideoSink::flush(bool removeDisplayedImage) {
    bool lostImage = false;
    {
        std::lock_guard guard(lock_);
        queue_.clear();
        // Frames recorded from now on carry the new generation, which lets a reader of the history
        // tell them from those shown before the flush.
        ++generation_;
        refusedReadiness_ = false;
        if (removeDisplayedImage && displaysImage_) {
            displaysImage_ = false;
            displayed_.reset();
            lostImage = true;
        }
        // With the queue empty there is nothing to tick for; the next picture that is queued arms
        // a new timer.
        if (timer_) {
            clock_.cancelTimer(timer_);
            timer_ = 0;
        }
    }
    if (lostImage) listeners_.forEach([](Listener& l) { l.videoSinkDisplayStateChanged(false); });
    // Sent whether or not readiness had been refused, which is why refusedReadiness_ could be
    // cleared above without losing a notice.
    listeners_.forEach([](Listener& l) { l.videoSinkReadyForMoreMediaData(); });
}

bool HeadlessVideoSink::displaysImage() const {
    std::lock_guard guard(lock_);
    return displaysImage_;
}

VideoSinkMetrics HeadlessVideoSink::metrics() const {
    std::lock_guard guard(lock_);
    return metrics_;
}

void HeadlessVideoSink::setVideoGravity(std::string_view gravity) {
    std::lock_guard guard(lock_);
    gravity_ = std::string(gravity);
}

std::string HeadlessVideoSink::videoGravity() const {
    std::lock_guard guard(lock_);
    return gravity_;
}

std::vector<PresentedFrame> HeadlessVideoSink::presentedFrames() const {
    std::lock_guard guard(lock_);
    return {history_.begin(), history_.end()};
}

std::optional<PresentedFrame> HeadlessVideoSink::lastPresentedFrame() const {
    std::lock_guard guard(lock_);
    if (history_.empty()) return std::nullopt;
    return history_.back();
}

CVPixelBufferRef HeadlessVideoSink::displayedImage() const {
    std::lock_guard guard(lock_);
    return displayed_;
}

std::size_t HeadlessVideoSink::queuedFrameCount() const {
    std::lock_guard guard(lock_);
    return queue_.size();
}

std::optional<CMTime> HeadlessVideoSink::newestQueuedTime() const {
    std::lock_guard guard(lock_);
    if (queue_.empty()) return std::nullopt;
    return queue_.back().time;
}

std::size_t HeadlessVideoSink::peakQueuedFrameCount() const {
    std::lock_guard guard(lock_);
    return peakQueued_;
}

void HeadlessVideoSink::setConsumerPaused(bool paused) {
    std::lock_guard guard(lock_);
    // Pausing leaves a pending timer alone: its tick returns early and arms no successor. Resuming
    // arms one again if the queue holds something to show, and pictures queued meanwhile are kept
    // up to the hard limit.
    consumerPaused_ = paused;
    ensureTickingLocked();
}

void HeadlessVideoSink::setSurfaceLost(bool lost) {
    {
        std::lock_guard guard(lock_);
        // Setting the same state again sends nothing, so listeners get one notice for each change.
        if (surfaceLost_ == lost) return;
        surfaceLost_ = lost;
        ensureTickingLocked();
    }
    if (lost) {
        const NSError error("HeadlessVideoSink", -1, "The surface went away.");
        listeners_.forEach([&](Listener& l) { l.videoSinkFailed(error); });
        return;
    }
    listeners_.forEach([](Listener& l) { l.videoSinkRestored(); });
    // readyLocked() answered false for as long as the surface was lost, so a waiting producer has
    // to be told to continue. The queue itself outlives the loss.
    listeners_.forEach([](Listener& l) { l.videoSinkReadyForMoreMediaData(); });
}

// Records the picture as shown and makes it the displayed image. The caller holds lock_, so a
// change of display state is appended to `events` for the caller to run after unlocking.
void HeadlessVideoSink::showLocked(const Queued& queued, std::vector<std::function<void()>>& events) {
    PresentedFrame frame;
    frame.index = ++shown_;
    frame.presentationTime = queued.time;
    frame.hostTime = clock_.continuous();
    frame.timebaseSeconds = timebase_ ? timebase_->seconds() : secondsOf(queued.time);
    const CVPixelBuffer& image = *queued.sample->imageBuffer();
    frame.width = image.width();
    frame.height = image.height();
    frame.pixelFormat = image.pixelFormatType();
    frame.luma = sampleLuma(image);
    frame.generation = generation_;
    history_.push_back(frame);
    while (history_.size() > options_.historyLimit) history_.pop_front();
    ++metrics_.totalNumberOfFrames;
    // Only lateness is added up: a picture for 2.000 s shown at 2.016 s adds 0.016, and one shown
    // ahead of its time adds 0.
    if (queued.time.isNumeric() && timebase_) {
        metrics_.totalAccumulatedFrameDelay += std::max(0.0, frame.timebaseSeconds - secondsOf(queued.time));
    }
    displayed_ = queued.sample->imageBuffer();
    // Listeners hear of the change from no image to an image, not of each new picture. flush(true)
    // resets this, so the next picture is announced again.
    if (!displaysImage_) {
        displaysImage_ = true;
        events.push_back([this] { listeners_.forEach([](Listener& l) { l.videoSinkDisplayStateChanged(true); }); });
    }
}

void HeadlessVideoSink::ensureTickingLocked() {
    // At most one timer is pending. Every method that removes one of these obstacles must call
    // this again, or the queue stays untouched.
    if (timer_ || consumerPaused_ || surfaceLost_ || queue_.empty()) return;
    const bool running = timebase_ && timebase_->rate() != 0;
    // A stopped timebase still gets a tick when the front picture is due, so a frame can appear
    // while playback is paused. Stopped at 5.00, a picture for 5.00 is shown, but one for 5.04
    // waits until the timebase's observer or another call comes back here.
    const bool due = !timebase_ || CMTimeCompare(queue_.front().time, timebase_->time()) <= 0;
    if (!running && !due) return;
    scheduleTickLocked(options_.refreshInterval);
}

void HeadlessVideoSink::tick() {
    std::vector<std::function<void()>> events;
    // The events capture a bare `this` and run after the lock is released, when a listener could
    // let go of the last other reference.
    auto self = shared_from_this();  // the events below refer to this sink
    {
        std::lock_guard guard(lock_);
        // Cleared before the early return below; otherwise ensureTickingLocked() would believe a
        // timer is still pending and never arm another.
        timer_ = 0;
        if (consumerPaused_ || surfaceLost_) return;
        // Without a timebase everything queued counts as due, so the newest picture is shown and
        // the rest are dropped.
        const CMTime now = timebase_ ? timebase_->time() : kCMTimePositiveInfinity;
        std::optional<Queued> newest;
        // With pictures at 1.00, 1.04 and 1.08 and a time of 1.05, the first is counted as
        // dropped, the second is shown and the third stays queued.
        while (!queue_.empty() && CMTimeCompare(queue_.front().time, now) <= 0) {
            if (newest) ++metrics_.numberOfDroppedFrames;  // due together: only the newest is shown
            newest = std::move(queue_.front());
            queue_.pop_front();
        }
        if (newest) showLocked(*newest, events);
        if (refusedReadiness_ && readyLocked()) {
            refusedReadiness_ = false;
            events.push_back([this] { listeners_.forEach([](Listener& l) { l.videoSinkReadyForMoreMediaData(); }); });
        }
        ensureTickingLocked();
    }
    for (auto& event : events) event();
}

// ---- audio ----

std::optional<Clock::Duration> RenderedAudio::onsetHostTime(double rate) const {
    // No onset means that no sample reached the threshold. The rate is divided out because media
    // time runs faster than host time above 1: frame 24000 at 48000 Hz and rate 2 was heard 0.25 s
    // after hostTime.
    if (!onsetFrame || sampleRate <= 0 || rate <= 0) return std::nullopt;
    const double seconds = static_cast<double>(*onsetFrame) / sampleRate / rate;
    return hostTime + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

HeadlessAudioSink::HeadlessAudioSink(Clock& clock, HeadlessAudioSinkOptions options)
    : HeadlessSinkBase(clock), options_(options) {}

double HeadlessAudioSink::queuedAheadLocked(double now) const {
    if (queue_.empty()) return 0;
    // Measured from the play position, or from the first queued start if that lies later, to the
    // end of the last buffer; gaps between buffers count as queued. With 10.5 to 12.5 queued this
    // gives 2.0 at time 10, 1.5 at 11 and 0 at 13.
    return std::max(0.0, queue_.back().end - std::max(now, queue_.front().start));
}

void HeadlessAudioSink::enqueue(const CMSampleBufferRef& pcm) {
    if (!pcm || !pcm->dataBuffer() || !pcm->formatDescription()) return;
    const AudioStreamBasicDescription* asbd = pcm->formatDescription()->streamBasicDescription();
    // tick() reads the bytes as interleaved floats, so any other layout is ignored here.
    if (!asbd || !asbd->isFloat32Interleaved()) return;
    Queued queued{pcm, secondsOf(pcm->presentationTimeStamp()), secondsOf(pcm->endPresentationTimeStamp())};
    // A time that is not a finite number could not be ordered in the queue or compared with the
    // play position.
    if (!std::isfinite(queued.start) || !std::isfinite(queued.end)) return;
    std::lock_guard guard(lock_);
    const double now = timebase_ ? timebase_->seconds() : 0;
    // Only a buffer that lies wholly in the past of a running timebase is late. One that is partly
    // past is kept, and so is a past one while the timebase stands still.
    if (timebase_ && timebase_->rate() > 0 && queued.end <= now) {
        ++late_;
        return;
    }
    auto at = std::upper_bound(queue_.begin(), queue_.end(), queued.start,
                               [](double t, const Queued& q) { return t < q.start; });
    queue_.insert(at, std::move(queued));
    // Drops the earliest buffers until the limit holds. The last one is left in place, so a single
    // buffer longer than the limit can still be played.
    while (queuedAheadLocked(now) > options_.hardLimitSeconds && queue_.size() > 1) {
        queue_.pop_front();
        ++dropped_;
    }
    peakAhead_ = std::max(peakAhead_, queuedAheadLocked(now));
    if (queuedAheadLocked(now) >= options_.capacitySeconds) refusedReadiness_ = true;
    ensureTickingLocked();
}

bool HeadlessAudioSink::isReadyForMoreMediaData() const {
    std::lock_guard guard(lock_);
    const double now = timebase_ ? timebase_->seconds() : 0;
    return queuedAheadLocked(now) < options_.capacitySeconds;
}

void HeadlessAudioSink::flush() {
    {
        std::lock_guard guard(lock_);
        // Buffers discarded by a flush count as dropped. A pending timer is left to fire: its tick
        // finds the queue empty and arms no other.
        dropped_ += static_cast<std::int64_t>(queue_.size());
        queue_.clear();
        ++generation_;
        refusedReadiness_ = false;
    }
    listeners_.forEach([](Listener& l) { l.audioSinkReadyForMoreMediaData(); });
}

void HeadlessAudioSink::flushAutomatically() {
    CMTime flushTime = kCMTimeInvalid;
    {
        std::lock_guard guard(lock_);
        dropped_ += static_cast<std::int64_t>(queue_.size());
        queue_.clear();
        ++generation_;
        ++automaticFlushes_;
        refusedReadiness_ = false;
        // Read under the same lock as the clearing, so the time handed to listeners belongs to
        // this flush. Without a timebase they receive an invalid time.
        flushTime = timebase_ ? timebase_->time() : kCMTimeInvalid;
    }
    // Listeners get this notice in place of the ready one that flush() sends, so a producer has to
    // treat it as its cue to enqueue again.
    listeners_.forEach([&](Listener& l) { l.audioSinkFlushedAutomatically(flushTime); });
}

void HeadlessAudioSink::setVolume(float volume) {
    std::lock_guard guard(lock_);
    // Only stored and reported: the peak and onset in the history are measured on the samples as
    // enqueued, whatever the volume or muting.
    volume_ = volume;
}

void HeadlessAudioSink::setMuted(bool muted) {
    std::lock_guard guard(lock_);
    muted_ = muted;
}

std::vector<RenderedAudio> HeadlessAudioSink::renderedAudio() const {
    std::lock_guard guard(lock_);
    return {history_.begin(), history_.end()};
}

std::int64_t HeadlessAudioSink::renderedFrameCount() const {
    std::lock_guard guard(lock_);
    return renderedFrames_;
}

std::int64_t HeadlessAudioSink::lateBufferCount() const {
    std::lock_guard guard(lock_);
    return late_;
}

std::int64_t HeadlessAudioSink::droppedBufferCount() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

double HeadlessAudioSink::queuedSecondsAhead() const {
    std::lock_guard guard(lock_);
    return queuedAheadLocked(timebase_ ? timebase_->seconds() : 0);
}

double HeadlessAudioSink::peakQueuedSecondsAhead() const {
    std::lock_guard guard(lock_);
    return peakAhead_;
}

float HeadlessAudioSink::volume() const {
    std::lock_guard guard(lock_);
    return volume_;
}

bool HeadlessAudioSink::isMuted() const {
    std::lock_guard guard(lock_);
    return muted_;
}

int HeadlessAudioSink::automaticFlushCount() const {
    std::lock_guard guard(lock_);
    return automaticFlushes_;
}

void HeadlessAudioSink::setConsumerPaused(bool paused) {
    std::lock_guard guard(lock_);
    consumerPaused_ = paused;
    ensureTickingLocked();
}

void HeadlessAudioSink::ensureTickingLocked() {
    // Unlike video, audio needs a timebase moving forward before it is consumed. While the rate is
    // 0 no timer is armed, and the timebase's observer leads back here when it changes.
    if (timer_ || consumerPaused_ || queue_.empty() || !timebase_ || timebase_->rate() <= 0) return;
    scheduleTickLocked(options_.devicePeriod);
}

void HeadlessAudioSink::tick() {
    bool becameReady = false;
    {
        std::lock_guard guard(lock_);
        timer_ = 0;
        if (consumerPaused_ || !timebase_) return;
        const double rate = timebase_->rate();
        const double now = timebase_->seconds();
        const auto host = clock_.continuous();
        // A buffer is recorded as a whole once its end has passed: one from 4.0 to 4.5 enters the
        // history on the first tick at or after 4.5.
        while (!queue_.empty() && queue_.front().end <= now) {
            Queued played = std::move(queue_.front());
            queue_.pop_front();
            // Format description and stream description were checked in enqueue(), so neither is
            // tested again here.
            const auto* asbd = played.sample->formatDescription()->streamBasicDescription();
            RenderedAudio record;
            record.presentationTime = played.sample->presentationTimeStamp();
            record.frames = played.sample->numSamples();
            record.sampleRate = asbd->mSampleRate;
            record.channels = asbd->mChannelsPerFrame;
            record.generation = generation_;
            // Works back to the host time at which the buffer began, taking the current rate as
            // constant since then. At time 5.0 and rate 2, a buffer that started at 4.0 began 0.5
            // s ago. If the timebase stopped after this tick was armed, the rate is 0 and the
            // tick's own host time is used.
            const double behind = rate > 0 ? (now - played.start) / rate : 0;
            record.hostTime = host - std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(behind));
            const auto* data = reinterpret_cast<const float*>(played.sample->dataBuffer()->data());
            // Bounded by the declared frames and by the bytes present, so a buffer shorter than
            // its frame count is not read past its end.
            const std::size_t samples = std::min<std::size_t>(static_cast<std::size_t>(record.frames) * record.channels,
                                                              played.sample->dataBuffer()->dataLength() /
                                                                  sizeof(float));
            for (std::size_t i = 0; i < samples; ++i) {
                const float magnitude = std::fabs(data[i]);
                record.peak = std::max(record.peak, magnitude);
                if (!record.onsetFrame && magnitude >= options_.onsetThreshold) {
                    // The index counts single samples across the channels, so in stereo sample
                    // 9601 belongs to frame 4800. With zero channels the loop does not run, so
                    // there is no division by zero.
                    record.onsetFrame = static_cast<std::int64_t>(i / record.channels);
                }
            }
            renderedFrames_ += record.frames;
            history_.push_back(record);
            while (history_.size() > options_.historyLimit) history_.pop_front();
        }
        // Checked after the played buffers have left the queue, and only if an enqueue had reached
        // the capacity, so the producer is told once and not on every tick.
        if (refusedReadiness_ && queuedAheadLocked(now) < options_.capacitySeconds) {
            refusedReadiness_ = false;
            becameReady = true;
        }
        ensureTickingLocked();
    }
    if (becameReady) listeners_.forEach([](Listener& l) { l.audioSinkReadyForMoreMediaData(); });
}

// ---- provider ----

HeadlessMediaSurfaces::HeadlessMediaSurfaces(Clock& clock, HeadlessVideoSinkOptions video,
                                             HeadlessAudioSinkOptions audio)
    : clock_(clock), videoOptions_(video), audioOptions_(audio) {}

namespace {

// Keeps `sink` among those made (forgetting the ones gone) and hands it out.
template <class Sink>
std::shared_ptr<Sink> rememberSink(std::vector<std::weak_ptr<Sink>>& made, std::shared_ptr<Sink> sink) {
    // Pruning on each creation keeps the list from growing with sinks that are long gone. Since
    // only weak references are stored, the caller alone decides how long the new sink lives.
    std::erase_if(made, [](const auto& weak) { return weak.expired(); });
    made.push_back(sink);
    return sink;
}

template <class Sink>
std::vector<std::shared_ptr<Sink>> livingSinks(const std::vector<std::weak_ptr<Sink>>& made) {
    std::vector<std::shared_ptr<Sink>> out;
    for (const auto& weak : made) {
        // Locking yields an owning pointer or nothing, so a sink cannot disappear between the
        // check and its use. The sinks stay alive for as long as the caller holds the result.
        if (auto sink = weak.lock()) out.push_back(std::move(sink));
    }
    return out;
}

}  // namespace

std::shared_ptr<VideoSink> HeadlessMediaSurfaces::makeVideoSink(const CALayer&) {
    // The layer plays no part: each call makes a separate sink from the shared clock and a copy of
    // the video options.
    auto sink = std::make_shared<HeadlessVideoSink>(clock_, videoOptions_);
    std::lock_guard guard(lock_);
    return rememberSink(video_, std::move(sink));
}

std::shared_ptr<AudioSink> HeadlessMediaSurfaces::makeAudioSink() {
    auto sink = std::make_shared<HeadlessAudioSink>(clock_, audioOptions_);
    std::lock_guard guard(lock_);
    return rememberSink(audio_, std::move(sink));
}

std::vector<std::shared_ptr<HeadlessVideoSink>> HeadlessMediaSurfaces::videoSinks() const {
    std::lock_guard guard(lock_);
    return livingSinks(video_);
}

std::vector<std::shared_ptr<HeadlessAudioSink>> HeadlessMediaSurfaces::audioSinks() const {
    std::lock_guard guard(lock_);
    return livingSinks(audio_);
}

}  // namespace platform
