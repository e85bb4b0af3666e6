#pragma once
// Chat media on screen, frame by frame.
//
// ChatAnimatedImageView: the image view that shows a decoded chat picture and plays it when it has
// more than one frame, in place of the platform's image view subclass. It shows one frame at a
// time (`image()`) and, while it is in a window and its media has frames to play, a display link
// steps it: each tick hands the link's time to advance(to:), which moves on at most one frame once
// the shown frame's delay has passed, keeping the cadence by adding the delay to its clock rather
// than taking the tick's time (so the frames advanced follow the elapsed time over a long run),
// and after a stall of more than twice the delay (and more than a second) starts its clock again
// at that tick instead of racing through the frames it missed. A still, a view without media and a
// view outside any window have no link. `changed` hears every change of the frame shown. Owned by
// the wrapper below (held by its state); main executor only, like the link.
//
// ChatAnimationTick: the display link's target. The link holds the tick and the tick holds the
// view weakly, so a view that goes away is freed although a link might still hold its tick.
//
// AnimatedChatImage: the view of the declarative UI that wraps a ChatAnimatedImageView for one
// media: the frame shown, scaled to fit its frame with the aspect kept and clipped to it. The view
// is in a window while its node is on screen, in view (a row scrolled out of the timeline's view is
// not) and the scene is active; leaving the screen hands the view no media, which stops its link.
// The link runs on the window's executor and on the clock the environment holds as an object of
// type platform::Clock (the system clock without one). Main executor only.
#include <cstddef>
#include <functional>
#include <memory>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/chat/media/ChatDecodedMedia.h"

namespace platform {
class Clock;
class DisplayLink;
class Executor;
}  // namespace platform

namespace varnu {

class ChatAnimatedImageView;

class ChatAnimationTick {
public:
    std::weak_ptr<ChatAnimatedImageView> view;
    // The display link's action: advances the view to `timestamp` while it lives.
    void step(double timestamp) const;
};

class ChatAnimatedImageView : public std::enable_shared_from_this<ChatAnimatedImageView> {
public:
    using Media = std::shared_ptr<const ChatDecodedMedia>;

    explicit ChatAnimatedImageView(std::function<void()> changed = {});
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
    ~ChatAnimatedImageView();
    ChatAnimatedImageView(const ChatAnimatedImageView&) = delete;
    ChatAnimatedImageView& operator=(const ChatAnimatedImageView&) = delete;

    const Media& media() const { return media_; }
    // The same object again does nothing; another (or none) shows its first frame from a clock not
    // yet started, and restarts the animation.
    void setMedia(Media media);
    std::size_t index() const { return index_; }
    // Seconds on the display clock of the last frame change; 0: the clock has not started.
    double lastTimestamp() const { return lastTimestamp_; }
    // The frame shown; null without media.
    const ChatDecodedMedia::Frame& image() const { return image_; }
    bool hasLink() const { return link_ != nullptr; }

    // Moves the view into a window whose screen runs on `executor` and `clock` (the link is added
    // there), or out of any window (both null). Either way the animation restarts (or stops).
    void moveToWindow(platform::Executor* executor, platform::Clock* clock);
    bool isInWindow() const { return executor_ != nullptr; }

    // One display-link tick at display time `t`, in seconds.
    void advance(double t);
    // Drops the current link and clears the clock; with the view in a window and media of more than
    // one frame, adds a new link whose target is this view's tick.
    void restartAnimation();

private:
    void show(std::size_t index);

    Media media_;
    std::size_t index_ = 0;
    double lastTimestamp_ = 0;
    ChatDecodedMedia::Frame image_;
    std::unique_ptr<platform::DisplayLink> link_;
    std::shared_ptr<ChatAnimationTick> tick_;
    platform::Executor* executor_ = nullptr;
    platform::Clock* clock_ = nullptr;
    std::function<void()> changed_;
};

class AnimatedChatImage : public platform::ui::View {
public:
    explicit AnimatedChatImage(ChatAnimatedImageView::Media media) : media_(std::move(media)) {}
    platform::ui::Node body() override;

private:
    struct Holder {
        std::shared_ptr<ChatAnimatedImageView> view;
        bool onScreen = false;
        bool scrolledIn = true;  // until the page says otherwise
    };
    ChatAnimatedImageView::Media media_;
    platform::ui::State<std::uint64_t> frameChanges_{this, 0};
    platform::ui::StateObject<Holder> holder_{this, [] { return std::make_shared<Holder>(); }};
};

}  // namespace varnu
