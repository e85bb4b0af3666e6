#pragma once
// URLSessionByteStream: the body of one load read piece by piece from a Task (the platform's
// bytes(for:)). URLSession::bytes() gives it once the response head has arrived. It keeps at most
// about 1 MiB unread: beyond that the transfer stops reading from the socket until next() takes
// the bytes. Owned by the caller; destroying it (or cancel()) cancels the transfer. next() may be
// awaited by one task at a time.
#include <memory>
#include <optional>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Network/HTTPURLResponse.h"

namespace platform {

class URLSessionDataTask;
namespace detail {
struct ByteStreamState;
}

class URLSessionByteStream {
public:
    ~URLSessionByteStream();
    URLSessionByteStream(const URLSessionByteStream&) = delete;
    URLSessionByteStream& operator=(const URLSessionByteStream&) = delete;

    const HTTPURLResponse& response() const { return response_; }
    // Every unread byte so far as one piece (waiting for some when none is there); nullopt at the
    // end of the body. Throws the transfer's URLError; cancelling the awaiting task cancels the
    // transfer (URLError::cancelled).
    Task<std::optional<Data>> next();
    // Stops the transfer; later next() calls throw URLError::cancelled.
    void cancel();

private:
    friend class URLSession;
    URLSessionByteStream(std::shared_ptr<detail::ByteStreamState> state, HTTPURLResponse response);

    std::shared_ptr<detail::ByteStreamState> state_;
    HTTPURLResponse response_;
};

}  // namespace platform
