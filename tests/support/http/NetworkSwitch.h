#pragma once
// A loopback port standing between an app and one of the test's servers, where the network between
// them goes bad on the test's word: every byte passes, the port refuses connections, connections are
// taken and never answered, the server's answer head passes and its body never comes, or every
// answer is held back a while, or the answers share a narrow line of so many bytes a second. A change
// of state reaches the connections already open too (a phone that loses its network loses them),
// except `slow`, which holds back only what comes after it.
// Thread-safe; stop() (and the destructor) ends every connection and joins the threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnu::testing {

class NetworkSwitch {
public:
    enum class State {
        pass,       // every byte passes both ways
        refuse,     // new connections are refused, open ones reset
        stall,      // connections are taken and the request read, nothing comes back
        stallBody,  // an answer's head passes, then not one byte of its body
        slow,       // each piece of an answer waits `delay` before it passes
        narrow,     // the answers of every connection together pass at most `rate` bytes a second
    };

    // Stands in front of 127.0.0.1:`targetPort`, passing.
    explicit NetworkSwitch(std::uint16_t targetPort);
    ~NetworkSwitch();
    NetworkSwitch(const NetworkSwitch&) = delete;
    NetworkSwitch& operator=(const NetworkSwitch&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Returns once new connections meet the state.
    void set(State state, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Narrows the line to `bytesPerSecond` for the answers of all connections together (a burst of
    // at most a tenth of a second's worth); returns once new connections meet it.
    void narrow(std::uint64_t bytesPerSecond);
    // Passes, but for the connections that ask for a target holding `text`: those stall (a server
    // whose API answers while one film's stream sends nothing), until the next set().
    void stallAsking(const std::string& text);
    // The server is told its own address in each request's Host header in place of the switch's
    // (a server that refuses a Host of another port, as qBittorrent's web interface does).
    void showServerItsOwnHost() { ownHost_ = true; }
    State state() const;
    // Connections taken since the start (refused ones are never taken).
    int connectionsTaken() const { return taken_.load(); }
    // Bytes of the server's answers passed to the clients since the start.
    std::uint64_t bytesPassedBack() const { return passedBack_.load(); }
    // Connections taken whose relay has not ended yet (the client or the server still holds them).
    int connectionsOpen() const { return open_.load(); }
    // GET requests the clients sent (passed on or held) whose target holds `text`, since the start.
    int requestsAsking(const std::string& text) const;
    // Open connections on which a GET whose target holds `text` was sent.
    int connectionsOpenAsking(const std::string& text) const;
    // Open connections whose last GET, with a target holding `text`, has had no byte of its answer
    // yet (a request someone still waits on, where an answered one may idle in a client's pool).
    int connectionsAwaitingAsking(const std::string& text) const;
    // The GET targets sent on the open connections, one line each (for a failure's message).
    std::string askedOnOpenConnections() const;
    void stop();

private:
    struct Link;
    void openListener();
    void closeListener();
    void acceptLoop();
    void relay(const std::shared_ptr<Link>& link);
    // The bytes of `wanted` the narrow line lets pass now, taken from its shared budget.
    std::size_t takeFromLine(std::size_t wanted);

    std::uint16_t targetPort_;
    std::uint16_t port_ = 0;
    int holder_ = -1;  // bound, never listening: keeps the port while it refuses
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::pass;
    std::chrono::milliseconds delay_{0};
    std::string stalledAsking_;                       // stallAsking: the requests held
    std::uint64_t rate_ = 0;                          // narrow: bytes a second
    double line_ = 0;                                 // narrow: bytes the line may pass now
    std::chrono::steady_clock::time_point filled_{};  // when line_ was last filled
    std::uint64_t generation_ = 0;
    std::uint64_t applied_ = 0;  // the generation the listening socket follows
    bool stopping_ = false;
    std::atomic<bool> ownHost_{false};
    std::atomic<int> taken_{0};
    std::atomic<int> open_{0};
    std::atomic<std::uint64_t> passedBack_{0};
    std::thread acceptor_;
    std::list<std::pair<std::shared_ptr<Link>, std::thread>> links_;
};

}  // namespace varnu::testing
