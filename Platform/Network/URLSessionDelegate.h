#pragma once
// URLSessionDelegate: the events of a session's tasks. A session may have one for all its tasks;
// a task may have its own, which then receives that task's events. Every call except the trust
// challenge runs on the session's delegate queue (one serial thread per session), one at a time,
// in event order (a delegate that takes the body on the engine thread excepted, below). Every
// default below is what the session does without a delegate.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Foundation/Data.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLAuthenticationChallenge.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionTaskMetrics.h"

namespace platform {

class URLSessionTask;
class URLSessionDataTask;

enum class ResponseDisposition { allow, cancel };

class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;

    // A TLS server-trust challenge of a new connection. Runs on the session's engine thread during
    // the handshake and must answer at once without blocking. nullopt: "not handled here" (a task
    // delegate passes it to the session delegate; without an answer the default handling applies).
    virtual std::optional<AuthChallengeDisposition> didReceiveChallenge(URLSessionTask& task,
                                                                        const URLAuthenticationChallenge& challenge) {
        (void)task, (void)challenge;
        return std::nullopt;
    }

    // A 3xx answer with a Location. `newRequest` is the request the session would follow (method
    // and body per the status; custom headers kept only for the same origin). Call the handler
    // once, from any thread: with a request to follow it, with nullopt to make the 3xx the final
    // response. Default: follow.
    virtual void willPerformHTTPRedirection(URLSessionTask& task, const HTTPURLResponse& response, URLRequest newRequest,
                                            std::function<void(std::optional<URLRequest>)> completionHandler) {
        (void)task, (void)response;
        completionHandler(std::move(newRequest));
    }

    // The final response head. The body waits until the handler is called (once, any thread);
    // `cancel` ends the task with URLError::cancelled. Default: allow.
    virtual void didReceiveResponse(URLSessionDataTask& task, const HTTPURLResponse& response,
                                    std::function<void(ResponseDisposition)> completionHandler) {
        (void)task, (void)response;
        completionHandler(ResponseDisposition::allow);
    }

    // The next piece of the body (never empty). While this call runs, later pieces queue up;
    // when too many bytes wait, the session stops reading from the socket until they are taken.
    virtual void didReceiveData(URLSessionDataTask& task, const Data& data) { (void)task, (void)data; }

    // For a delegate that copies body bytes at once into storage of its own (a reader's buffer):
    // true makes the body arrive through didReceiveBodyBytes instead of didReceiveData, straight
    // from the socket read, with no copy and no hop to the delegate queue. Asked once, when the
    // task starts. The order holds: the bytes come after the response handler was called (they
    // may start before didReceiveResponse returns), and before metrics and completion.
    virtual bool receivesBodyOnEngineThread() const { return false; }

    // The next bytes of the body (never empty), valid only during the call. Runs on the session's
    // engine thread, which serves every task of the session meanwhile: copy, never block, never
    // wait for the session (task calls such as cancel() only post, so they may be made here).
    // The session keeps nothing unread for such a delegate: it bounds what it holds itself, and
    // suspend() stops the socket as for any task.
    virtual void didReceiveBodyBytes(URLSessionDataTask& task, const std::uint8_t* bytes, std::size_t count) {
        (void)task, (void)bytes, (void)count;
    }

    // For the same delegate: the engine has taken what the socket held for now (one read of up to
    // its buffer) and goes back to waiting. A delegate that gathers the bytes into larger writes
    // passes them on here, so nothing waits behind a quiet socket. Called on the engine thread
    // after didReceiveBodyBytes and before the completion of the same read.
    virtual void didPauseBodyBytes(URLSessionDataTask& task) { (void)task; }

    // For the same delegate, when it keeps the body in a file: true lets the session write the
    // body into that file itself where it can (bodyFileDescriptor). Asked once, when the task
    // starts.
    virtual bool takesBodyIntoFile() const { return false; }
    // The file's descriptor, open for writing at the offset where the next byte of the body
    // belongs (the bytes so far are written there), or -1. Asked at most once per response, on
    // the engine thread right after a didReceiveBodyBytes, and only when the rest of the body
    // comes off the connection as it stands: plain http through no proxy, HTTP/1.x, a
    // Content-Length, no transfer or content coding, no length limit on the task. The session then
    // moves the rest from the socket into the file inside the kernel (through a pipe), not through
    // its buffers nor the delegate's, and tells didWriteBodyToFile what it wrote; no more
    // didReceiveBodyBytes nor didPauseBodyBytes follow. The descriptor must stay open until the
    // task has completed.
    virtual int bodyFileDescriptor(URLSessionDataTask& task) {
        (void)task;
        return -1;
    }
    // The session has written `count` more bytes of the body into that file. Engine thread, the
    // same rules as for didReceiveBodyBytes.
    virtual void didWriteBodyToFile(URLSessionDataTask& task, std::size_t count) { (void)task, (void)count; }
    // For a delegate that receives its body on the engine thread and answers a response at once
    // (it decides from the response alone, without waiting for anything): true makes
    // didReceiveResponse run on the engine thread too, so the body starts without two hops
    // through the delegate queue. The same rules as for didReceiveBodyBytes: never block, never
    // wait for the session. An answer given later, or on another thread, is taken as usual.
    virtual bool receivesResponseOnEngineThread() const { return false; }

    // The host cannot be reached yet and the configuration says to wait; called once per task.
    virtual void taskIsWaitingForConnectivity(URLSessionTask& task) { (void)task; }

    // Delivered once, just before completion.
    virtual void didFinishCollectingMetrics(URLSessionTask& task, const URLSessionTaskMetrics& metrics) {
        (void)task, (void)metrics;
    }

    // The task's last event: nullopt on success.
    virtual void didCompleteWithError(URLSessionTask& task, const std::optional<URLError>& error) { (void)task, (void)error; }
};

}  // namespace platform
