#pragma once
// The HTTP byte source's handle on the transfer that fills its window: a held HTTP/1.1 connection
// (HeldSourceConnection) or a URL-session data task. The reader keeps the current one; a replaced
// or finished one is cancelled and its origin ticket given back. Every call may come from any
// thread; cancel() and releaseTicket() may be called any number of times (a second release finds
// no ticket).
namespace halvex {

class PersistentTransfer {
public:
    virtual ~PersistentTransfer() = default;
    // Starts the transfer (once).
    virtual void resume() = 0;
    // Stops it for good; its end still reaches the reader, marked with its old generation.
    virtual void cancel() = 0;
    // Returns the origin ticket held for the transfer to the origin budget, once.
    virtual void releaseTicket() = 0;
    virtual bool isHeldConnection() const = 0;
};

}  // namespace halvex
