#pragma once
// Picture in picture on the browser's Picture-in-Picture API: installed as the controllers'
// presenter while it lives.
//
// The page opens the media channel "picture-in-picture" when it starts and reports whether the
// browser offers picture in picture (document.pictureInPictureEnabled), which is what
// isPictureInPictureSupported() answers and every controller's isPictureInPicturePossible follows.
// A start asks the page holding the layer's surface to show it: the <video> element itself on the
// <video> path, a <video> fed by the canvas's stream (captureStream) on the canvas path. The
// browser shows it only within a person's action (a click in the page shortly before), so a start
// belongs in the handler of a control; a refusal fails the start with the browser's answer. The
// member closing the window, or the page going away, stops it. Thread-safe.
#include <memory>
#include <string>

namespace platform::ui {
class WindowHost;
}

namespace platform {

class WindowMediaSurfaces;

class WindowPictureInPicture {
public:
    inline static const std::string channelName = "picture-in-picture";

    // `host` must outlive the presenter.
    static std::shared_ptr<WindowPictureInPicture> make(ui::WindowHost& host,
                                                        std::shared_ptr<WindowMediaSurfaces> surfaces);
    ~WindowPictureInPicture();

    struct Impl;

private:
    WindowPictureInPicture() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
