/*
 * Holds a picture that may arrive later and lets threads wait for it: fulfil and fail both end in
 * settle, which moves the outcome out of pending once, under the mutex, and wakes the threads
 * blocked in waitUntil.
 */
#include "Platform/UI/AwaitedPicture.h"

#include <cstdint>
#include <random>

#include "Platform/UI/Bitmap.h"

namespace platform::ui {

namespace {

// Four draws give eight digits each, lowest four bits first, so a draw of 0x12 reads 21000000 and
// zeros are kept.
std::string randomId() {
    std::random_device device;  // the kernel's random source
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = device();
        for (int k = 0; k < 8; ++k, v >>= 4) id += hex[v & 15];
    }
    return id;
}

}  // namespace

AwaitedPicture::AwaitedPicture() : id_(randomId()) {}

void AwaitedPicture::fulfil(std::shared_ptr<const Bitmap> picture) {
    if (!picture) return fail();
    settle(Outcome::ready, std::move(picture));
}

void AwaitedPicture::fail() { settle(Outcome::failed, nullptr); }

void AwaitedPicture::settle(Outcome outcome, std::shared_ptr<const Bitmap> picture) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_ != Outcome::pending) return;
        outcome_ = outcome;
        picture_ = std::move(picture);
    }
    // Notified after the mutex is released, so a woken waiter can take it at once.
    settled_.notify_all();
}

AwaitedPicture::Outcome AwaitedPicture::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

std::shared_ptr<const Bitmap> AwaitedPicture::picture() const {
    std::lock_guard lock(mutex_);
    return picture_;
}

AwaitedPicture::Outcome AwaitedPicture::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // An outcome already known returns at once, even past the deadline; a timeout returns pending.
    // The wait releases the mutex, so settle and waiting can run meanwhile.
    settled_.wait_until(lock, deadline, [&] { return outcome_ != Outcome::pending; });
    --waiting_;
    return outcome_;
}

int AwaitedPicture::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace platform::ui
