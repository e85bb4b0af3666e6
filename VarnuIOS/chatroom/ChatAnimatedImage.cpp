/*
 * Plays decoded chat pictures by stepping through their frames on a display link. The wrapper's
 * page events decide whether the view has media and a window, and either change goes through
 * restartAnimation, the one place that creates a link. Each tick then reaches advance, which may
 * show the next frame, and the changed callback bumps a state counter so that the wrapper's body
 * is built again with the new image.
 */
#include "VarnuIOS/chatroom/ChatAnimatedImage.h"

#include <algorithm>
#include <typeindex>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/DisplayLink.h"

namespace varnu {

using namespace platform::ui;

// ---- the tick and the view --------------------------------------------------------------------------

void ChatAnimationTick::step(double timestamp) const {
    // The locked pointer keeps the view alive until advance returns, even if the changed callback
    // drops the last other reference.
    if (auto alive = view.lock()) alive->advance(timestamp);
}

ChatAnimatedImageView::ChatAnimatedImageView(std::function<void()> changed)
    : tick_(std::make_shared<ChatAnimationTick>()), changed_(std::move(changed)) {}

ChatAnimatedImageView::~ChatAnimatedImageView() {
    if (link_) link_->invalidate();
}

void ChatAnimatedImageView::show(std::size_t index) {
    index_ = index;
    // Without media, or with an index past the last frame, the image becomes null. The callback
    // comes last, so it sees index and image already in step.
    image_ = media_ && index < media_->frames().size() ? media_->frames()[index] : nullptr;
    if (changed_) changed_();
}

void ChatAnimatedImageView::setMedia(Media media) {
    // Compared by pointer. The wrapper calls this on every page event, and without the early
    // return each call would throw playback back to the first frame.
    if (media == media_) return;
    media_ = std::move(media);
    lastTimestamp_ = 0;
    show(0);
    restartAnimation();
}

void ChatAnimatedImageView::moveToWindow(platform::Executor* executor, platform::Clock* clock) {
    // Half a pair counts as no window, so a non-null executor_ implies a non-null clock_;
    // restartAnimation tests only the first and dereferences both.
    if (!executor || !clock) executor = nullptr, clock = nullptr;
    if (executor == executor_ && clock == clock_) return;
    executor_ = executor;
    clock_ = clock;
    restartAnimation();
}

void ChatAnimatedImageView::restartAnimation() {
    if (link_) link_->invalidate();
    link_.reset();
    lastTimestamp_ = 0;
    if (!executor_ || !media_ || media_->frames().size() < 2) return;
    // Set here rather than in the constructor, because weak_from_this is empty until a shared_ptr
    // owns the view.
    tick_->view = weak_from_this();
    // The link holds the tick, which holds the view weakly.
    link_ = std::make_unique<platform::DisplayLink>([tick = tick_](double timestamp) { tick->step(timestamp); });
    link_->add(*executor_, *clock_);
}

void ChatAnimatedImageView::advance(double t) {
    if (!media_ || media_->frames().empty()) return;
    if (lastTimestamp_ == 0) {
        lastTimestamp_ = t;  // the first tick starts the clock
        return;
    }
    const double elapsed = t - lastTimestamp_;
    // Relies on the media having a delay for every frame.
    const double delay = media_->delays()[index_];
    if (elapsed < delay) return;
    // With a delay of 0.1 s the limit is 1.0 s: a tick after 0.12 s moves the clock by 0.1, and
    // the spare 0.02 counts towards the next frame. A tick after 1.5 s sets the clock to t. With a
    // delay of 0.8 s the limit is 1.6 s.
    if (elapsed <= std::max(2 * delay, 1.0)) lastTimestamp_ += delay;  // the cadence holds
    else lastTimestamp_ = t;                                           // after a stall the clock starts again here
    show((index_ + 1) % media_->frames().size());
}

// ---- the wrapper ------------------------------------------------------------------------------------

namespace {

// The cast is unchecked, so the entry under this key must really point to a platform::Clock. A
// null entry counts as absent.
platform::Clock* displayClock(const EnvironmentValues& environment) {
    auto it = environment.objects.find(std::type_index(typeid(platform::Clock)));
    if (it != environment.objects.end() && it->second) return static_cast<platform::Clock*>(it->second.get());
    return &platform::systemClock();
}

}  // namespace

Node AnimatedChatImage::body() {
    auto holder = holder_.get();
    // Made once and kept in the holder, so the view and its place in the animation outlive each
    // new build of the body.
    if (!holder->view) holder->view = std::make_shared<ChatAnimatedImageView>();
    auto changes = frameChanges_.binding();
    holder->view->setChanged([changes] { changes.set(changes.get() + 1); });
    const bool active = environment().scenePhase == ScenePhase::active;
    platform::Clock* clock = displayClock(environment());

    const auto& view = holder->view;
    // Until place has run, the view may still hold the previous media; its image is then passed
    // over for the first frame of the new one.
    ChatDecodedMedia::Frame shown = view->media() == media_ ? view->image() : nullptr;
    if (!shown && media_ && !media_->frames().empty()) shown = media_->frames().front();
    Node content = shown ? Image(shown).resizable().scaledTo(ContentMode::fit) : Rectangle().fill(Color::clear());
    content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).clipShape(Shape::rectangle());

    // In a window while on screen, in view and with the scene active.
    auto place = [holder, media = media_, active, clock] {
        holder->view->setMedia(holder->onScreen ? media : nullptr);
        const bool inWindow = holder->onScreen && holder->scrolledIn && active;
        platform::Executor* executor = platform::Executor::current();
        if (!executor) executor = &platform::mainExecutor();
        holder->view->moveToWindow(inWindow ? executor : nullptr, inWindow ? clock : nullptr);
    };
    content
        .onAppear([holder, place] {
            holder->onScreen = true;
            place();
        })
        .onDisappear([holder] {
            holder->onScreen = false;
            holder->view->moveToWindow(nullptr, nullptr);
            holder->view->setMedia(nullptr);
        })
        .onScrollVisibilityChange([holder, place](bool visible) {
            // Scrolling out only takes the view out of its window. The media stays, so playback
            // resumes at the same frame, whereas disappearing drops the media and starts over at
            // frame 0.
            holder->scrolledIn = visible;
            place();
        })
        .onChange(active, place)
        .onChange(media_, place);
    return content;
}

}  // namespace varnu
