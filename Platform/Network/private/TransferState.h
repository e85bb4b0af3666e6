#pragma once
// Private: the engine-thread state of one data task (hops, parsing, pauses, deadlines, metrics).
// Only CurlEngine touches it, on its thread; the delivery buffer is shared with the delegate queue.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/Foundation/Data.h"
#include "Platform/Network/HTTPHeaderFields.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionTaskMetrics.h"
#include "Platform/Network/private/CurlHandles.h"
#include "Platform/Network/private/DeliveryBuffer.h"
#include "Platform/Network/private/TrustEvaluation.h"

namespace platform {
class URLSessionDelegate;
}

namespace platform::detail {

class CurlEngine;

struct TransferState {
    using Clock = std::chrono::steady_clock;

    explicit TransferState(URLRequest request) : hopRequest(std::move(request)), hopURL(hopRequest.url.absoluteString()) {}

    CurlEngine* engine = nullptr;
    // The hop's header lines and easy handle, while a hop runs. The handle is declared last so it
    // goes first: libcurl reads the list until the handle is cleaned up.
    CurlHeaderList headerList;
    CurlHeaderList resolveList;  // the hop's pinned addresses (CURLOPT_RESOLVE), when a resolver hook answered
    CurlHeaderList connectToList;  // the hop's other port (CURLOPT_CONNECT_TO), when the port hook answered
    CurlEasyHandle easy;
    char errorBuffer[256] = {0};

    URLRequest hopRequest;
    std::string hopURL;  // the hop's URL text
    std::string hopHost;  // lower case, IPv6 without brackets
    int hopPort = 0;
    std::optional<std::string> refusedAddress;  // the last address the connection filter refused this hop
    int redirects = 0;

    // The response head of the current hop.
    int hopStatus = 0;
    std::string hopVersion;
    HTTPHeaderFields hopHeaders;
    bool headComplete = false;
    std::size_t headBytes = 0;  // bytes of the head so far
    bool headTooLarge = false;  // the head passed its limit and the hop was ended
    bool hopIsRedirect = false;
    std::optional<HTTPURLResponse> hopResponse;
    Data redirectBody;

    // The final response and its body.
    bool awaitingResponseDecision = false;
    bool responseAllowed = false;
    bool hopDone = false;
    bool pendingCompletion = false;  // the hop ended while the response decision was open
    Data pendingBody;                // a refused redirect's body, sent after the decision
    Data body;                       // the gathered body (completion-handler tasks)
    std::int64_t received = 0;

    bool userPaused = false;
    bool backpressurePaused = false;
    bool curlPaused = false;
    std::shared_ptr<DeliveryBuffer> delivery;  // the task's, shared with the delegate queue and a byte stream
    // The delegate that takes the body on this thread (receivesBodyOnEngineThread), else null.
    std::shared_ptr<URLSessionDelegate> bodyOnEngineThread;
    bool bodyPauseDue = false;  // listed in the engine's bodyReadThisTurn_
    // The delegate keeps the body in a file and lets the session write it there
    // (URLSessionDelegate::takesBodyIntoFile): libcurl reads such a hop in pieces of one delivery
    // each, so that it holds no byte it has not handed over when the session takes the connection.
    bool fileBody = false;
    bool fileHop = false;         // this hop is such a one: plain http, no proxy
    std::vector<int> hopSockets;  // the sockets libcurl opened for such a hop
    // The rest of the body moved from the connection into the delegate's file in the kernel, once
    // libcurl has ended its part of the hop (its descriptor closed, the connection kept by ours).
    struct BodySplice {
        int socket = -1;  // a descriptor of the hop's connection of its own
        int file = -1;    // the delegate's
        int pipe[2] = {-1, -1};
        std::int64_t left = 0;  // bytes of the body still to come off the connection
        // The bytes go into the file in whole units that end on a multiple of `unit` of its offset
        // (the page cache then keeps them in large pages); those of an unfinished unit wait in the
        // pipe, since `heldSince`, until the unit is full or the connection has nothing more for
        // a moment.
        std::int64_t unit = 0;
        std::int64_t filePosition = 0;  // where the next write into the file goes
        std::int64_t held = 0;          // bytes in the pipe
        Clock::time_point heldSince;
        BodySplice() = default;
        BodySplice(const BodySplice&) = delete;
        BodySplice& operator=(const BodySplice&) = delete;
        ~BodySplice() {
            for (int end : {pipe[0], pipe[1], socket}) {
                if (end >= 0) ::close(end);
            }
        }
    };
    std::unique_ptr<BodySplice> splice;
    bool spliceAsked = false;  // the delegate was asked for its file in this hop
    bool unpausing = false;    // libcurl hands over what it held back, inside curl_easy_pause

    double idleTimeout = 0;  // seconds; 0: none
    Clock::time_point lastActivity;
    Clock::time_point resourceDeadline;
    std::optional<Clock::time_point> retryAt;
    bool waitingNotified = false;
    bool inDecision = false;  // no handle runs: a delegate decides a redirect

    URLSessionTaskMetrics metrics;
    Clock::time_point taskStartSteady;
    // The hop's start as a date, and on the steady clock: the hop's later dates are the first plus
    // the steady time since, so their differences are durations however the wall clock is set.
    std::chrono::system_clock::time_point hopStartWall;
    Clock::time_point hopStartSteady;
    std::chrono::system_clock::time_point hopDateNow() const {
        return hopStartWall +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - hopStartSteady);
    }

    TrustQuery trust;
    bool completed = false;

    // True while bytes are not expected: paused by the caller, by back-pressure or by an open
    // response decision. The time-out between bytes does not run then.
    bool isHeldBack() const { return curlPaused || userPaused || backpressurePaused || awaitingResponseDecision; }
};

}  // namespace platform::detail
