/*
 * Holds a bounded queue of framed messages between the app's senders and the one page that has the
 * surface open. attach opens the queue, send and sendFramed fill it and call wake_, take empties
 * it for the stream, and detach closes it. One mutex guards all changing state, but wake_ and the
 * listener are called after it is released, so either may call back into the channel.
 */
#include "Platform/UI/WindowMediaChannel.h"

#include <algorithm>

#include <atomic>

namespace platform::ui {
namespace {

// Held starts of every channel are numbered in one sequence: a stream hands on those newer than
// the last it handed on.
std::uint64_t nextStartNumber() {
    // Atomic because channels share it while each holds only its own lock. The first number is 1,
    // so heldStart's default of 0 finds any held start.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

WindowMediaChannel::WindowMediaChannel(std::string name, std::size_t capacity, std::function<void()> wake)
    : name_(std::move(name)), capacity_(capacity), wake_(std::move(wake)) {}

bool WindowMediaChannel::isAttached() const {
    std::lock_guard guard(lock_);
    return attached_;
}

std::string WindowMediaChannel::holder() const {
    std::lock_guard guard(lock_);
    return attached_ ? holder_ : std::string();
}

std::uint64_t WindowMediaChannel::attachment() const {
    std::lock_guard guard(lock_);
    return attachment_;
}

std::size_t WindowMediaChannel::queuedBytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

bool WindowMediaChannel::hasRoom(std::size_t bytes) const {
    std::lock_guard guard(lock_);
    // With capacity 100 and 60 queued, 40 more fit and 41 do not. Unlike a refused send, a false
    // here records nothing, so no drained call follows from it.
    return attached_ && (bytes_ == 0 || bytes_ + bytes <= capacity_);
}

bool WindowMediaChannel::send(Kind kind, std::string_view payload) {
    {
        // Checked before the payload is copied, so a refusal costs no copy. sendFramed checks
        // again, as the queue may change once this lock is released.
        std::lock_guard guard(lock_);
        if (!fits(kind, payload.size() + kFramingBytes)) return false;
    }
    std::string framed;
    framed.reserve(payload.size() + kFramingBytes);
    framed.append(kFramingBytes, '\0');
    framed.append(payload);
    return sendFramed(kind, std::move(framed));
}

bool WindowMediaChannel::sendFramed(Kind kind, std::string&& message) {
    if (message.size() < kFramingBytes) return false;
    // Counts the kind byte but not the four length bytes: a 10-byte payload makes a 15-byte
    // message with length 11, written as 0B 00 00 00.
    const auto length = static_cast<std::uint32_t>(message.size() - kFramingBytes + 1);
    {
        std::lock_guard guard(lock_);
        if (!fits(kind, message.size())) return false;
        for (int i = 0; i < 4; ++i)
            message[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
        message[4] = static_cast<char>(kind);
        bytes_ += message.size();
        queue_.push_back({kind, std::move(message)});
    }
    if (wake_) wake_();
    return true;
}

bool WindowMediaChannel::fits(Kind kind, std::size_t size) {
    if (!attached_) return false;
    // An empty queue takes any one message, so a picture larger than the bound still passes.
    if (kind != Kind::control && bytes_ != 0 && bytes_ + size > capacity_) {
        refused_ = true;
        return false;
    }
    return true;
}

void WindowMediaChannel::discard(Kind kind) {
    std::lock_guard guard(lock_);
    // The predicate also lowers bytes_, so bytes_ keeps matching the queue. A recorded refusal
    // stays until the next take.
    std::erase_if(queue_, [&](const Message& m) {
        if (m.kind != kind) return false;
        bytes_ -= m.bytes.size();
        return true;
    });
}

void WindowMediaChannel::setListener(std::weak_ptr<Listener> listener) {
    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
}

std::shared_ptr<WindowMediaChannel::Listener> WindowMediaChannel::listener() const {
    std::lock_guard guard(lock_);
    return listener_.lock();
}

void WindowMediaChannel::holdStart(std::string message) {
    {
        std::lock_guard guard(lock_);
        if (attached_) return;
        // Replaces any earlier held start under a higher number, so a stream that handed on the
        // earlier one sees this as new.
        start_.emplace(nextStartNumber(), std::move(message));
    }
    if (wake_) wake_();
}

std::optional<std::pair<std::uint64_t, std::string>> WindowMediaChannel::heldStart(std::uint64_t after) const {
    std::lock_guard guard(lock_);
    if (!start_ || start_->first <= after) return std::nullopt;
    return start_;
}

std::uint64_t WindowMediaChannel::attach(const std::string& page) {
    std::uint64_t number;
    {
        std::lock_guard guard(lock_);
        if (!holder_.empty() && holder_ != page) {
            // holder_ outlives detach, so a page whose stream has already ended is displaced here
            // too, and its late reports are dropped.
            displaced_.push_back(holder_);
            if (displaced_.size() > 8) displaced_.erase(displaced_.begin());
        }
        if (!page.empty()) displaced_.erase(std::remove(displaced_.begin(), displaced_.end(), page), displaced_.end());
        holder_ = page;
        number = ++attachment_;
        attached_ = true;
        start_.reset();
        queue_.clear();
        bytes_ = 0;
        refused_ = false;
    }
    if (auto l = listener()) l->mediaChannelAttached();
    return number;
}

void WindowMediaChannel::detach(std::uint64_t attachment) {
    {
        std::lock_guard guard(lock_);
        // If attachment 5 took over from 4, a late detach(4) must not close the newer page's
        // stream.
        if (!attached_ || attachment != attachment_) return;
        attached_ = false;
        queue_.clear();
        bytes_ = 0;
    }
    if (auto l = listener()) l->mediaChannelDetached();
}

std::string WindowMediaChannel::take(std::size_t maximum) {
    std::string out;
    bool drained = false;
    {
        std::lock_guard guard(lock_);
        // The first message goes out whatever its size. With a maximum of 100 and messages of 60,
        // 30 and 20 bytes, 90 are taken and 20 stay.
        while (!queue_.empty() && (out.empty() || out.size() + queue_.front().bytes.size() <= maximum)) {
            bytes_ -= queue_.front().bytes.size();
            if (out.empty()) {
                out = std::move(queue_.front().bytes);
            } else {
                out += queue_.front().bytes;
            }
            queue_.pop_front();
        }
        // Waiting for half the capacity keeps a sender from being woken for every small gap: with
        // capacity 100, 51 queued bytes stay quiet and 50 give one call.
        if (refused_ && bytes_ <= capacity_ / 2) {
            refused_ = false;
            drained = true;
        }
    }
    if (drained) {
        if (auto l = listener()) l->mediaChannelDrained();
    }
    return out;
}

void WindowMediaChannel::report(std::string_view text, const std::string& page) {
    if (!page.empty()) {
        std::lock_guard guard(lock_);
        if (std::find(displaced_.begin(), displaced_.end(), page) != displaced_.end()) return;
    }
    if (auto l = listener()) l->mediaChannelReportedBy(text, page);
}

}  // namespace platform::ui
