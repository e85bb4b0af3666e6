#pragma once
// Private: the URL-session delegates through which the HTTP byte source receives its responses,
// and the data task in the role of a PersistentTransfer. Each delegate belongs to one task; the
// session calls it on its own serial delegate queue (the window's response and body bytes
// excepted: they come on the session's engine thread). Every delegate follows redirects by the
// engine's header rule (the load's headers only within the origin, the Range kept), answers
// server-trust challenges through EngineTLS and reports hops to the origin budget.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/PersistentTransfer.h"
#include "HalvexEngine/io/ResidentSpan.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace halvex {
class AVIOReader;
}

namespace halvex::detail {

// The shared sessions of the byte source: made once per process, never invalidated.
// persistent: window-mode data connections (64 per host, no idle limit of its own);
// rangedFetch: bounded fetches, HEAD probe, detour blocks, tail prefetch (2 per host, 60 s per task);
// probe: Range size probes (20 s between bytes).
const std::shared_ptr<platform::URLSession>& persistentSession();
const std::shared_ptr<platform::URLSession>& rangedFetchSession();
const std::shared_ptr<platform::URLSession>& probeSession();

// The redirect rule and trust answer shared by every delegate of the byte source, the disc-image
// reader and the prewarm fetch. The budget (when there is one) hears of every redirect hop.
class ReaderTaskDelegate : public platform::URLSessionDelegate {
public:
    ReaderTaskDelegate(HTTPHeaderMap extraHeaders, std::shared_ptr<OriginRequestBudget> budget)
        : extraHeaders_(std::move(extraHeaders)), budget_(std::move(budget)) {}
    std::optional<platform::AuthChallengeDisposition> didReceiveChallenge(
        platform::URLSessionTask& task, const platform::URLAuthenticationChallenge& challenge) override;
    void willPerformHTTPRedirection(
        platform::URLSessionTask& task, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
        std::function<void(std::optional<platform::URLRequest>)> completionHandler) override;

protected:
    const HTTPHeaderMap extraHeaders_;
    const std::shared_ptr<OriginRequestBudget> budget_;
};

// One window-mode data connection.
class PersistentReadDelegate final : public ReaderTaskDelegate {
public:
    PersistentReadDelegate(std::weak_ptr<AVIOReader> reader, std::int64_t generation, HTTPHeaderMap extraHeaders,
                           std::optional<OriginRequestBudget::Ticket> ticket, platform::URL originURL,
                           std::shared_ptr<OriginRequestBudget> budget);
    ~PersistentReadDelegate() override;

    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override;
    // The body goes straight from the socket read into the reader's window (one copy, on the
    // session's engine thread, outside the window's lock): the reader never blocks it beyond a
    // short lock and only posts cancels.
    bool receivesBodyOnEngineThread() const override { return true; }
    // The response too: the reader decides from it at once, and a range's body then starts
    // without two hops through the delegate queue (each range boundary waits for them).
    bool receivesResponseOnEngineThread() const override { return true; }
    void didReceiveBodyBytes(platform::URLSessionDataTask& task, const std::uint8_t* bytes, std::size_t count) override;
    void didFinishCollectingMetrics(platform::URLSessionTask& task,
                                    const platform::URLSessionTaskMetrics& metrics) override;
    void didCompleteWithError(platform::URLSessionTask& task, const std::optional<platform::URLError>& error) override;

    // Takes the ticket out (once) and gives it back to the budget.
    void releaseTicket();

private:
    const std::weak_ptr<AVIOReader> reader_;
    const std::int64_t generation_;
    std::mutex ticketLock_;
    std::optional<OriginRequestBudget::Ticket> ticket_;
    const platform::URL originURL_;
};

// A URL-session data task as the reader's current transfer.
class DataTaskTransfer final : public PersistentTransfer {
public:
    DataTaskTransfer(std::shared_ptr<platform::URLSessionDataTask> task,
                     std::shared_ptr<PersistentReadDelegate> delegate)
        : task_(std::move(task)), delegate_(std::move(delegate)) {}
    void resume() override;
    void cancel() override;
    void releaseTicket() override { delegate_->releaseTicket(); }
    bool isHeldConnection() const override { return false; }

private:
    std::shared_ptr<platform::URLSessionDataTask> task_;
    std::shared_ptr<PersistentReadDelegate> delegate_;
};

// One bounded ranged fetch (or HEAD): keeps at most `bodyLimit` body bytes and hangs up past it.
// An answer with a status outside 200...299 is kept without its body (`bodyLeftUnread`): nothing
// reads an error's text, and an origin may send one slowly or without end.
class ChunkFetchDelegate final : public ReaderTaskDelegate {
public:
    ChunkFetchDelegate(HTTPHeaderMap extraHeaders, std::optional<std::int64_t> bodyLimit,
                       std::shared_ptr<OriginRequestBudget> budget)
        : ReaderTaskDelegate(std::move(extraHeaders), std::move(budget)), bodyLimit_(bodyLimit) {}

    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override;
    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override;
    void didCompleteWithError(platform::URLSessionTask& task, const std::optional<platform::URLError>& error) override;

    std::function<void()> onCompletion;
    std::function<void(const platform::URL&)> onResolved;

    // Read once onCompletion has run.
    platform::Data body;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::URLError> error;
    bool truncated = false;
    bool bodyLeftUnread = false;

private:
    const std::optional<std::int64_t> bodyLimit_;
};

// The streaming GET of sequential mode.
class StreamingDelegate final : public ReaderTaskDelegate {
public:
    StreamingDelegate(HTTPHeaderMap extraHeaders, std::shared_ptr<OriginRequestBudget> budget)
        : ReaderTaskDelegate(std::move(extraHeaders), std::move(budget)) {}

    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override;
    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override;
    void didCompleteWithError(platform::URLSessionTask& task, const std::optional<platform::URLError>& error) override;

    std::function<void(const platform::Data&)> onData;
    std::function<void(const std::optional<platform::URLError>&)> onComplete;
    std::function<void(const platform::HTTPURLResponse&)> onResponse;
    std::function<void(int, const std::optional<platform::URL>&)> onRefused;
};

// One Range size probe: reads the response head only and cancels the task.
class ProbeDelegate final : public ReaderTaskDelegate {
public:
    ProbeDelegate(HTTPHeaderMap extraHeaders, std::shared_ptr<OriginRequestBudget> budget)
        : ReaderTaskDelegate(std::move(extraHeaders), std::move(budget)) {}

    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override;
    void didCompleteWithError(platform::URLSessionTask& task, const std::optional<platform::URLError>& error) override;

    std::function<void()> onCompletion;
    std::function<void(const platform::URL&)> onResolved;
    std::optional<std::int64_t> totalSize;  // read once onCompletion has run
};

// What a tail prefetch ended with: the tail span, or why there is none and what that says.
struct TailPrefetchOutcome {
    enum class Verdict { declinedByOrigin, transportFailure, unrelated };
    std::optional<ResidentSpan> span;
    std::string reason;
    Verdict verdict = Verdict::unrelated;
    std::optional<platform::HTTPURLResponse> response;  // the answer, when one came
};

// The tail prefetch's suffix-range request ("bytes=-65536").
class TailPrefetchDelegate final : public ReaderTaskDelegate {
public:
    TailPrefetchDelegate(std::int64_t expectedLength, HTTPHeaderMap extraHeaders,
                         std::shared_ptr<OriginRequestBudget> budget)
        : ReaderTaskDelegate(std::move(extraHeaders), std::move(budget)), expectedLength_(expectedLength) {}

    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override;
    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override;
    void didCompleteWithError(platform::URLSessionTask& task, const std::optional<platform::URLError>& error) override;

    // The first rule that applies: a recorded rejection, a transport error (a cancellation says
    // nothing about the origin), no accepted response, exactly the bytes asked for, a short body.
    TailPrefetchOutcome outcome(const std::optional<platform::URLError>& error) const;

    // Receives the outcome once.
    std::function<void(const TailPrefetchOutcome&)> onOutcome;

private:
    const std::int64_t expectedLength_;
    platform::Data buffer_;
    std::optional<std::int64_t> spanStart_;
    std::optional<std::pair<std::string, TailPrefetchOutcome::Verdict>> rejection_;
    std::optional<platform::HTTPURLResponse> response_;
};

}  // namespace halvex::detail
