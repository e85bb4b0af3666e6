#pragma once
// The decoded-media channel of the window host: one binary stream from the app to the page per
// media surface (pictures, sound and control messages), and the page's reports back.
//
// The page opens GET /media?token=<run token>&surface=<name> and reads the response body as a
// stream of messages, each a 32-bit little-endian length (of what follows), one byte of kind and
// the payload; it reports with POST /media-report?token=<run token>&surface=<name> (JSON texts, one
// a line, in the order it made them; it sends a surface's next reports once the last are answered).
// A page-wide channel the page opens whatever the app serves (now playing, picture in picture,
// remote playback) asks with &optional=1 and gets an empty answer when the app made no such channel.
// One page holds a surface at a time: a page that opens it later takes it over, and the earlier
// stream is closed; the earlier page's reports are heard no more until it opens the surface again.
//
// Back-pressure: the channel holds at most `capacity` bytes of messages the page has not taken
// (the host's socket buffer for the stream is small and fixed), so a page that stops reading
// makes senders see no room, never the app's memory grow. A message is refused whole when it does
// not fit; control messages may exceed the bound by their own small size.
//
// Thread-safe. Listener calls come on the host's I/O thread with no lock of the channel held; they
// must be short and must not block.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ui {

class WindowMediaChannel {
public:
    enum class Kind : std::uint8_t { control = 1, video = 2, audio = 3 };

    class Listener {
    public:
        virtual ~Listener() = default;
        // A page opened the surface (the first one, or one taking it over): what it holds is
        // nothing yet, so state is sent again.
        virtual void mediaChannelAttached() {}
        // The page holding the surface went away (closed, reloaded, stopped reading for good).
        virtual void mediaChannelDetached() {}
        // The page's report, as it sent it (outside input: parse with care).
        virtual void mediaChannelReported(std::string_view report) { (void)report; }
        // The same with the page that sent it (its client id; empty: it did not name itself), for
        // a listener that tells pages apart; by default the report alone.
        virtual void mediaChannelReportedBy(std::string_view report, const std::string& page) {
            (void)page;
            mediaChannelReported(report);
        }
        // Room again after a send was refused for space.
        virtual void mediaChannelDrained() {}
    };

    WindowMediaChannel(std::string name, std::size_t capacity, std::function<void()> wake);

    const std::string& name() const { return name_; }
    std::size_t capacity() const { return capacity_; }
    bool isAttached() const;
    // The page holding the surface now (its client id; empty while none does, or when it did not
    // name itself).
    std::string holder() const;
    // How many pages have attached so far (a new page: a new number).
    std::uint64_t attachment() const;
    std::size_t queuedBytes() const;
    // Whether `bytes` more would be taken now.
    bool hasRoom(std::size_t bytes) const;

    // Queues one message for the page; false (nothing queued) when no page holds the surface or it
    // does not fit (control messages always fit).
    bool send(Kind kind, std::string_view payload);
    // The same for a message built in its place: `message` begins with kFramingBytes bytes the
    // channel fills (the length and the kind) and holds the payload after them. Taken as it is (a
    // picture is megabytes, not copied again); left to the caller when refused.
    static constexpr std::size_t kFramingBytes = 5;
    bool sendFramed(Kind kind, std::string&& message);
    // Drops queued messages of `kind` the page has not taken yet (a flush).
    void discard(Kind kind);
    // While no page holds the surface: the control message a page should start the surface with
    // (the last one given; a page that opens the channel takes the channel's messages instead, and
    // the held one goes). The host hands it to the pages with its updates, so a page that is given
    // the surface's element starts it at once, before its channel is open.
    void holdStart(std::string message);
    // The held start and its number (numbers grow with each hold), when there is one numbered
    // after `after`.
    std::optional<std::pair<std::uint64_t, std::string>> heldStart(std::uint64_t after = 0) const;

    void setListener(std::weak_ptr<Listener> listener);

    // ---- the host's side
    // A page opened the surface; returns its attachment number. `page` names the page (its client
    // id; empty: not known): a page another one took the surface from is heard no more, until it
    // opens the surface again.
    std::uint64_t attach(const std::string& page = {});
    // The page of `attachment` went away (nothing when a newer page holds the surface).
    void detach(std::uint64_t attachment);
    // Takes queued messages of at most about `maximum` bytes (at least one message) for the stream.
    std::string take(std::size_t maximum);
    // One report of the page `page` (one line of its request), handed to the listener; none of a
    // page another took the surface from (its element's last events are not the item's).
    void report(std::string_view text, const std::string& page = {});

private:
    std::shared_ptr<Listener> listener() const;
    // Whether a message of `size` framed bytes is taken now (lock_ held); a refusal for space is
    // remembered, to tell the listener when there is room again.
    bool fits(Kind kind, std::size_t size);

    const std::string name_;
    const std::size_t capacity_;
    const std::function<void()> wake_;
    mutable std::mutex lock_;
    struct Message {
        Kind kind;
        std::string bytes;  // framed
    };
    std::deque<Message> queue_;
    std::size_t bytes_ = 0;
    std::uint64_t attachment_ = 0;
    bool attached_ = false;
    bool refused_ = false;
    std::optional<std::pair<std::uint64_t, std::string>> start_;
    std::string holder_;                  // the page holding the surface, when it named itself
    std::vector<std::string> displaced_;  // pages another took the surface from (the latest few)
    std::weak_ptr<Listener> listener_;
};

}  // namespace platform::ui
