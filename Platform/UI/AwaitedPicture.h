#pragma once
// A picture the window shows before it has it. An Image node made with one (Image(bitmap, awaited))
// is given to the page with an address at once, and the page's request for it is held by the window
// host until the app hands the picture over (fulfil) or gives up on it (fail): the browser asks while
// the app is still downloading, so the picture reaches the page as soon as the app has it, not a
// render, an update and a request later. The address stays the same once the picture is known, so
// the page keeps what it loaded.
//
// Made by the view that loads the picture, which settles it; the first outcome counts. A picture
// nobody will settle (its view went away) should be failed, so that a request held for it ends.
// Thread-safe: the view settles it on its executor, the host's workers wait on it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/UI/Node.h"

namespace platform::ui {

struct Bitmap;

class AwaitedPicture {
public:
    enum class Outcome { pending, ready, failed };

    AwaitedPicture();
    AwaitedPicture(const AwaitedPicture&) = delete;
    AwaitedPicture& operator=(const AwaitedPicture&) = delete;

    // 32 lower-case hexadecimal digits from the kernel's random source: the page's address of the
    // picture names nothing about it.
    const std::string& id() const { return id_; }

    // The picture is known (a null one fails it). Later calls change nothing.
    void fulfil(std::shared_ptr<const Bitmap> picture);
    // There will be no picture.
    void fail();

    Outcome outcome() const;
    std::shared_ptr<const Bitmap> picture() const;  // null unless ready
    // Waits until the outcome is known or `deadline` passes; the outcome then.
    Outcome waitUntil(std::chrono::steady_clock::time_point deadline) const;
    // How many waitUntil calls are waiting now.
    int waiting() const;

private:
    void settle(Outcome outcome, std::shared_ptr<const Bitmap> picture);

    const std::string id_;
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    Outcome outcome_ = Outcome::pending;     // guarded by mutex_
    mutable int waiting_ = 0;                // guarded by mutex_
    std::shared_ptr<const Bitmap> picture_;  // guarded by mutex_
};

// An image of a picture the page asks for before the app has it: shown from `awaited`'s address,
// also once the picture is known; `bitmap` is the picture when the app has it (null before).
Node Image(std::shared_ptr<const Bitmap> bitmap, std::shared_ptr<AwaitedPicture> awaited);

}  // namespace platform::ui
