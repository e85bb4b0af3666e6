#pragma once
// URLSessionStreamTask: a raw TCP byte stream to host:port, optionally upgraded to TLS (with the
// session's trust challenge), for protocols this layer does not speak itself (the engine's held
// HTTP/1.1 connection). Operations queue in call order and run one at a time on the task's own
// I/O thread, where their completion handlers are called (read(into, ...) runs on the caller's
// thread instead, in the same order). cancel() wakes a blocked operation;
// it and every later one fail with URLError::cancelled. Created by URLSession::streamTask.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSessionTask.h"

namespace platform {

namespace detail {
class CurlEngine;
struct StreamTaskState;
}  // namespace detail

class URLSessionStreamTask final : public URLSessionTask {
public:
    // (bytes read, the stream ended, error). On an error the bytes are empty.
    using ReadHandler = std::function<void(Data, bool atEOF, std::optional<URLError>)>;
    using WriteHandler = std::function<void(std::optional<URLError>)>;

    ~URLSessionStreamTask() override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Connects (the session's request time-out bounds the connect). Operations queued before
    // resume() wait for it.
    void resume() override;
    // Nothing to hold back on a stream: reads happen only when asked for.
    void suspend() override {}
    void cancel() override;

    // Runs the TLS handshake before the next queued operation; a refusal fails that operation
    // with the trust error (-1200..-1206, or -999 when the delegate cancelled the challenge).
    void startSecureConnection();
    // Writes all bytes within `timeout` seconds (-1001 after it, -1005 when the peer is gone).
    void write(Data data, double timeout, WriteHandler completionHandler);
    // Reads at least `minLength` (unless the stream ends first) and at most `maxLength` bytes
    // within `timeout` seconds.
    void readData(std::size_t minLength, std::size_t maxLength, double timeout, ReadHandler completionHandler);
    struct ReadResult {
        std::size_t count = 0;  // bytes read into the caller's memory (0 on an error)
        bool atEOF = false;
        std::optional<URLError> error;
    };
    // The same read on the calling thread, straight into `into` (room for maxLength bytes), for a
    // caller that drives the stream from a thread of its own: no hop to the I/O thread and back,
    // no copy through a Data. It starts once the stream is connected and the operations queued
    // before have finished; operations queued meanwhile wait for it; cancel() ends it at once.
    ReadResult read(std::uint8_t* into, std::size_t minLength, std::size_t maxLength, double timeout);
    // Half-closes the reading / writing side (after the operations queued before).
    void closeRead();
    void closeWrite();

private:
    friend class URLSession;
    static std::shared_ptr<URLSessionStreamTask> make(const std::shared_ptr<detail::CurlEngine>& engine, std::string host, int port);
    URLSessionStreamTask(std::string host, int port);
    void enqueue(std::function<void()> op);

    std::string host_;
    int port_;
    std::shared_ptr<detail::StreamTaskState> stream_;
};

}  // namespace platform
