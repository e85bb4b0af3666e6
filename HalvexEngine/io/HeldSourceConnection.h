#pragma once
// The engine's own minimal HTTP/1.1 client for one long-lived body transfer of the HTTP byte
// source: one open-ended ranged GET ("Range: bytes=<offset>-") over a raw TCP stream (TLS for
// https, with the engine's trust hook), up to 3 redirects followed by itself, then the body handed
// to its owner in pieces whose size the owner grants one at a time. Because the body is read only
// when the owner asks, the socket stays open while the owner's window is full: TCP flow control,
// not a reconnect, holds the origin back.
//
// Owned by the reader as its current PersistentTransfer (one object per connection generation,
// never reused). The whole transfer runs on the connection's own thread; every delegate callback
// is made there, readAllowance may block it. cancel() and releaseTicket() come from any thread.
// Every way out of the transfer ends in cancel() followed by didComplete (error dropped when the
// connection was cancelled). The load's headers travel only to the origin the connection started
// with; header names or values with CR, LF or NUL are refused before anything is sent.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/PersistentTransfer.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPURLResponse.h"

namespace platform {
class URLSession;
class URLSessionStreamTask;
}  // namespace platform

namespace halvex {

class HeldSourceConnection;

// The owner's side of a held connection (the HTTP byte source). All four calls are made on the
// connection's thread.
class HeldSourceConnectionDelegate {
public:
    virtual ~HeldSourceConnectionDelegate() = default;
    // The final response (after redirects): true reads the body, false ends the transfer.
    virtual bool didReceiveResponse(HeldSourceConnection& connection, const platform::HTTPURLResponse& response,
                                    std::int64_t generation) = 0;
    // How many body bytes the connection may read next (65,536 ... 1,048,576 once the owner has
    // room; it may block until then); 0 or less ends the transfer.
    virtual std::int64_t readAllowance(HeldSourceConnection& connection) = 0;
    // Body bytes (never empty).
    virtual void didReceiveData(HeldSourceConnection& connection, const platform::Data& bytes,
                                std::int64_t generation) = 0;
    // The same bytes where the connection read them (valid for the call only); an owner that can
    // take them from there saves a copy. By default they are passed on as a Data.
    virtual void didReceiveBody(HeldSourceConnection& connection, const std::uint8_t* bytes, std::size_t count,
                                std::int64_t generation) {
        didReceiveData(connection, platform::Data(bytes, bytes + count), generation);
    }
    // Room in the owner's own storage for up to `count` body bytes (one run), which the
    // connection then reads straight into, without a copy through a buffer of its own. Every
    // reservation that gave room is ended by didWriteBody (a count of 0 when the read failed) before
    // the next call. No room (the default): the connection reads into its buffer and calls
    // didReceiveBody.
    struct BodyRoom {
        std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
    };
    virtual BodyRoom reserveBody(HeldSourceConnection&, std::size_t, std::int64_t) { return {}; }
    virtual void didWriteBody(HeldSourceConnection&, const std::uint8_t*, std::size_t, std::int64_t) {}
    // The end: the connection's ticket is the owner's to release; nullptr error on a clean end.
    virtual void didComplete(HeldSourceConnection& connection, std::exception_ptr error) = 0;
};

class HeldSourceConnection final : public PersistentTransfer,
                                   public std::enable_shared_from_this<HeldSourceConnection> {
public:
    class ConnectionError : public platform::Error {
    public:
        enum class Kind { malformedResponse, unsupportedURL, tooManyRedirects, refusedRequestHeader };
        ConnectionError(Kind kind, std::string detail);
        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }

    private:
        Kind kind_;
        std::string detail_;
    };

    struct Parameters {
        explicit Parameters(platform::URL requestURL) : requestURL(std::move(requestURL)) {}
        std::weak_ptr<HeldSourceConnectionDelegate> delegate;
        HTTPHeaderMap extraHeaders;  // the load's headers for the request URL
        std::int64_t offset = 0;     // first byte; the range is always open-ended
        std::optional<std::string> userAgent;
        std::string queueLabel;  // "halvex.avio.held.<reader label>"
        std::int64_t generation = 0;
        std::optional<OriginRequestBudget::Ticket> ticket;
        std::shared_ptr<OriginRequestBudget> budget;
        platform::URL requestURL;
        double requestTimeout = 30;  // connect; the write and read time-outs are 20 s and 30 s
    };

    static std::shared_ptr<HeldSourceConnection> make(Parameters parameters);
    ~HeldSourceConnection() override;

    // Starts the transfer on the connection's own thread (once).
    void resume() override;
    // Stops for good: closes the stream's read and write sides and the session; a thread blocked
    // in a stream operation wakes with that operation failing.
    void cancel() override;
    void releaseTicket() override;
    bool isHeldConnection() const override { return true; }

    std::int64_t generation() const { return generation_; }
    std::int64_t offset() const { return offset_; }
    const std::string& queueLabel() const { return queueLabel_; }
    // The URL asked now; after the transfer, the URL that answered.
    platform::URL respondedBy() const;
    bool isCancelled() const;
    // Takes the ticket out (once); the owner releases it.
    std::optional<OriginRequestBudget::Ticket> takeTicket();

    // The request head for `url` as it is written to the stream ("GET <target> HTTP/1.1", Host,
    // Range, Accept, Accept-Encoding, Connection, User-Agent, then the extra headers, each of which
    // replaces a default line of the same name). Throws ConnectionError(refusedRequestHeader) for a
    // header that is unsafe to write, before anything is built.
    static std::string requestHead(const platform::URL& url, std::int64_t offset,
                                   const std::optional<std::string>& userAgent, const HTTPHeaderMap& extraHeaders);

    // A response head as the origin sent it.
    struct Head {
        int status = 0;
        platform::HTTPHeaderFields fields;  // names lower-cased; repeated names joined with ", "
    };
    // Reads the bytes before the head's CRLF CRLF (any bytes: invalid UTF-8 is repaired): the
    // status from the status line's second piece, and every later line with a colon as a field;
    // lines without one are skipped, and so are fields whose name is empty or that hold a CR, LF or
    // NUL.
    // Throws ConnectionError(malformedResponse) when the status line has no decimal status.
    static Head parseResponseHead(std::string_view bytes);

private:
    explicit HeldSourceConnection(Parameters parameters);

    enum class Framing { contentLength, chunked, untilClose };

    void run();
    void transfer();
    Head connectHop(const platform::URL& url, const HTTPHeaderMap& headers);
    void closeHop();
    Head readResponseHead();
    // Reads at least one byte (unless the stream ends) and at most maxLength into `into`, the
    // bytes after the response head first.
    std::size_t readRaw(std::uint8_t* into, std::size_t maxLength, bool& atEOF);
    platform::Data readRaw(std::size_t maxLength, bool& atEOF);

    const std::weak_ptr<HeldSourceConnectionDelegate> delegate_;
    const HTTPHeaderMap extraHeaders_;
    const std::int64_t offset_;
    const std::optional<std::string> userAgent_;
    const std::string queueLabel_;
    const std::int64_t generation_;
    const std::shared_ptr<OriginRequestBudget> budget_;
    const platform::URL requestURL_;
    const double requestTimeout_;

    mutable std::mutex stateLock_;
    bool cancelled_ = false;
    bool resumed_ = false;
    std::optional<OriginRequestBudget::Ticket> ticket_;
    std::shared_ptr<platform::URLSession> session_;
    std::shared_ptr<platform::URLSessionStreamTask> task_;
    platform::Data pending_;
    platform::URL respondedBy_;
    std::vector<std::uint8_t> bodyBuffer_;  // the connection thread's own: body bytes as read
};

}  // namespace halvex
