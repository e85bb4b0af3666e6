/*
 * Stands between a client and a server on loopback and passes, delays, holds or resets their bytes
 * according to a state that can be changed while connections are open. An acceptor thread opens or
 * closes the listening socket to fit the state and starts one relay thread per client; set() wakes
 * it through a pipe and waits until it has caught up. Relays reread the state under the mutex on
 * each turn of their loop, so an open connection follows a change shortly afterwards. They also
 * record the GET targets they receive, which the counting methods search.
 */
#include "tests/support/http/NetworkSwitch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnu::testing {

namespace {

// Both the holder and the listener are made here, since Linux lets two sockets share a bound port
// when each has SO_REUSEADDR and neither is listening yet.
int reusableSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket for the network switch");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Closes with a reset, as a connection the network lost ends for the side still there.
void reset(int fd) {
    if (fd < 0) return;
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

}  // namespace

// Made by the acceptor and shared with the relay thread, which alone opens the upstream socket and
// closes both. The record stays in the list after the connection ended, until stop() clears it.
struct NetworkSwitch::Link {
    int client = -1;
    int upstream = -1;
    // Under the switch's mutex:
    std::vector<std::string> asked;  // the targets of the GET requests the client sent
    bool awaiting = false;           // the last of them has had no byte of its answer yet
    bool ended = false;
};

namespace {

// The targets of the GET request lines in `bytes` (a client's requests; a body holding such a line
// would count too, which no client of these suites sends).
std::vector<std::string> getTargets(std::string_view bytes) {
    std::vector<std::string> targets;
    for (std::size_t at = bytes.find("GET "); at != std::string_view::npos; at = bytes.find("GET ", at + 4)) {
        // Counts only at the start of the bytes or of a line, so a `GET ` inside another line is
        // passed over. In `GET /a?x=1 HTTP/1.1` the match is at 0 and the next space at 10, which
        // gives 10 - 0 - 4 = 6 characters, `/a?x=1`.
        if (at > 0 && bytes[at - 1] != '\n') continue;
        const std::size_t end = bytes.find(' ', at + 4);
        if (end == std::string_view::npos) break;
        targets.emplace_back(bytes.substr(at + 4, end - at - 4));
    }
    return targets;
}

}  // namespace

// Counts requests, not connections: a target asked twice counts twice, and requests on ended
// connections are included.
int NetworkSwitch::requestsAsking(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [link, thread] : links_)
        for (const auto& target : link->asked) count += target.find(text) != std::string::npos;
    return count;
}

int NetworkSwitch::connectionsAwaitingAsking(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    // `awaiting` is set only after a target was recorded, so `asked.back()` exists whenever it is
    // reached. Only the latest target is compared.
    for (const auto& [link, thread] : links_)
        count += !link->ended && link->awaiting && link->asked.back().find(text) != std::string::npos;
    return count;
}

// Gives one line per open connection, such as `awaiting: /a /b`, with the targets in the order
// they were received.
std::string NetworkSwitch::askedOnOpenConnections() const {
    std::lock_guard lock(mutex_);
    std::string lines;
    for (const auto& [link, thread] : links_) {
        if (link->ended) continue;
        lines += link->awaiting ? "awaiting:" : "answered:";
        for (const auto& target : link->asked) lines += " " + target;
        lines += "\n";
    }
    return lines;
}

// Counts each connection once however many of its targets match, whether or not they were
// answered.
int NetworkSwitch::connectionsOpenAsking(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [link, thread] : links_)
        count += !link->ended && std::any_of(link->asked.begin(), link->asked.end(), [&](const std::string& target) {
            return target.find(text) != std::string::npos;
        });
    return count;
}

NetworkSwitch::NetworkSwitch(std::uint16_t targetPort) : targetPort_(targetPort) {
    // Bound but never listening, this socket keeps the port number reserved while the listener is
    // closed.
    holder_ = reusableSocket();
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(holder_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(holder_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port for the network switch");
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the network switch");
    openListener();
    acceptor_ = std::thread([this] { acceptLoop(); });
}

NetworkSwitch::~NetworkSwitch() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(holder_);
}

void NetworkSwitch::openListener() {
    listener_ = reusableSocket();
    sockaddr_in address = loopback(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("the network switch could not listen again on its port");
}

void NetworkSwitch::closeListener() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void NetworkSwitch::set(State state, std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    stalledAsking_.clear();
    state_ = state;
    delay_ = delay;
    const std::uint64_t generation = ++generation_;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    // Waits until the acceptor has applied this change or a later one, so on return the listener
    // has been brought in line with the state. Relays follow on their own next turn. A stopping
    // switch ends the wait, as no acceptor may be left to answer.
    changed_.wait(lock, [&] { return applied_ >= generation || stopping_; });
}

void NetworkSwitch::stallAsking(const std::string& text) {
    set(State::pass);
    // Stored after set(), which would clear it. From then on a relay in pass treats its connection
    // as stalled if any target it received contains the text; an empty text stalls none.
    std::lock_guard lock(mutex_);
    stalledAsking_ = text;
}

void NetworkSwitch::narrow(std::uint64_t bytesPerSecond) {
    {
        // The rate goes in before the state changes, so the first relay to see the new state finds
        // the new rate. The allowance starts empty.
        std::lock_guard lock(mutex_);
        rate_ = bytesPerSecond;
        line_ = 0;
        filled_ = std::chrono::steady_clock::now();
    }
    set(State::narrow);
}

std::size_t NetworkSwitch::takeFromLine(std::size_t wanted) {
    std::lock_guard lock(mutex_);
    // The line changed meanwhile: nothing more passes on this turn, the relay's next turn passes what
    // the new state lets (a switch to refuse had passed every byte the server had sent first).
    if (state_ != State::narrow) return 0;
    const auto now = std::chrono::steady_clock::now();
    // The allowance is shared by all connections, grows with time and is capped at a tenth of a
    // second's worth, but at least 1024 bytes. At 100000 bytes per second, 20 ms after an empty
    // start it holds 2000, so a request for 5000 passes 2000; a long pause saves up no more than
    // 10000.
    const double burst = std::max(1024.0, static_cast<double>(rate_) / 10);
    line_ = std::min(burst, line_ + std::chrono::duration<double>(now - filled_).count() * static_cast<double>(rate_));
    filled_ = now;
    const auto passing = static_cast<std::size_t>(std::min(line_, static_cast<double>(wanted)));
    line_ -= static_cast<double>(passing);
    return passing;
}

NetworkSwitch::State NetworkSwitch::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void NetworkSwitch::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !acceptor_.joinable()) return;
        stopping_ = true;
    }
    changed_.notify_all();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    // Joined first, so no more links are added and the list can be walked without the mutex.
    // Holding it would block the relays, which need it to notice the stop and to finish.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& [link, thread] : links_)
        if (thread.joinable()) thread.join();
    {
        std::lock_guard lock(mutex_);
        links_.clear();
    }
    closeListener();
}

void NetworkSwitch::acceptLoop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // The listening socket goes while the switch refuses; the holder keeps the port meanwhile.
            if (state_ == State::refuse && listener_ >= 0) closeListener();
            if (state_ != State::refuse && listener_ < 0) openListener();
            applied_ = generation_;
        }
        changed_.notify_all();
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        const int count = ::poll(fds, listener_ >= 0 ? 2 : 1, -1);
        if (count < 0) continue;
        // A wake-up comes before any pending client: the loop goes back to apply the new state
        // first, and a client waiting alongside it is not accepted before that.
        if (fds[0].revents & POLLIN) {
            char drained[64];
            while (::read(wake_[0], drained, sizeof drained) > 0) {
            }
            continue;
        }
        if (listener_ >= 0 && (fds[1].revents & POLLIN)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++taken_;
            ++open_;
            auto link = std::make_shared<Link>();
            link->client = client;
            std::lock_guard lock(mutex_);
            links_.emplace_back(link, std::thread([this, link] { relay(link); }));
        }
    }
}

void NetworkSwitch::relay(const std::shared_ptr<Link>& link) {
    // A null pointer with a deleter serves as a scope guard: the deleter runs on every way out,
    // after the sockets were reset, and marks the link ended exactly once.
    const std::shared_ptr<void> ended(nullptr, [this, link](void*) {
        std::lock_guard lock(mutex_);
        link->ended = true;
        --open_;
    });
    using Clock = std::chrono::steady_clock;
    std::string towardServer;                                    // the client's bytes not yet passed on
    std::deque<std::pair<Clock::time_point, std::string>> back;  // the server's bytes not yet passed on
    std::string seen;         // the last bytes of the answer passed while its body is held back
    bool headPassed = false;  // stallBody: the head of the answer went through
    bool clientEnded = false, serverEnded = false;
    char buffer[64 * 1024];
    for (;;) {
        State state;
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            state = state_;
            delay = delay_;
            // A line that stalls one kind of request holds the connections that asked for it.
            if (state == State::pass && !stalledAsking_.empty() &&
                std::any_of(link->asked.begin(), link->asked.end(), [&](const std::string& target) {
                    return target.find(stalledAsking_) != std::string::npos;
                }))
                state = State::stall;
        }
        if (state == State::refuse) break;
        if (state != State::stallBody) headPassed = false, seen.clear();
        const bool passes = state != State::stall;
        // The server is reached only once something may go to it.
        if (passes && link->upstream < 0 && !towardServer.empty()) {
            // Connecting this late means that a connection stalled from its start never shows up
            // at the server.
            link->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target = loopback(targetPort_);
            if (::connect(link->upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) break;
        }
        if (passes && link->upstream >= 0 && !towardServer.empty()) {
            if (ownHost_) {
                const std::string seen = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
                const std::string own = "Host: 127.0.0.1:" + std::to_string(targetPort_) + "\r\n";
                for (std::size_t at = towardServer.find(seen); at != std::string::npos;
                     at = towardServer.find(seen, at + own.size()))
                    towardServer.replace(at, seen.size(), own);
            }
            if (!sendAll(link->upstream, towardServer.data(), towardServer.size())) break;
            towardServer.clear();
        }
        // What the server said passes when its time comes; in stallBody only up to the head's end.
        const Clock::time_point now = Clock::now();
        while (!back.empty() && state != State::stall) {
            auto& [arrived, bytes] = back.front();
            // Pieces are queued in order of arrival, so if the first is not yet due, none behind
            // it is.
            if (state == State::slow && now < arrived + delay) break;
            std::size_t passing = bytes.size();
            if (state == State::stallBody) {
                if (headPassed) break;
                // The blank line may be split over two pieces, so the last three bytes passed are
                // put in front. With `\r\n\r` kept and `\nabc` arriving, the end is found at 0 and
                // 0 + 4 - 3 = 1 byte still passes. At most three are kept, so the difference is at
                // least 1.
                const std::string window = seen + bytes;
                const std::size_t end = window.find("\r\n\r\n");
                if (end != std::string::npos) {
                    passing = end + 4 - seen.size();
                    headPassed = true;
                }
                seen = window.substr(window.size() > 3 ? window.size() - 3 : 0);
            }
            if (state == State::narrow && (passing = takeFromLine(passing)) == 0) break;
            // Marked before the bytes go: a client that has read them never finds its request awaiting.
            if (passing > 0) {
                std::lock_guard lock(mutex_);
                link->awaiting = false;
            }
            if (!sendAll(link->client, bytes.data(), passing)) return reset(link->upstream), reset(link->client);
            passedBack_ += passing;
            // What did not pass stays at the front with its arrival time and is tried again on a
            // later turn.
            bytes.erase(0, passing);
            if (bytes.empty()) back.pop_front();
        }
        // The server's end reaches the client only after its held bytes, so a stalled answer shows
        // no early close.
        if (serverEnded && back.empty()) break;
        if (clientEnded) break;
        pollfd fds[2] = {{link->client, POLLIN, 0}, {link->upstream, POLLIN, 0}};
        const bool hearsServer = link->upstream >= 0 && !serverEnded;
        // The 20 ms limit brings the loop back to look at the state and due times even when
        // neither side sends. With no server connection only the client is watched.
        const int count = ::poll(fds, hearsServer ? 2 : 1, 20);
        if (count <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(link->client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                clientEnded = true;
            } else {
                towardServer.append(buffer, static_cast<std::size_t>(got));
                // Recorded on arrival, whatever the state, so a request counts even while a stall
                // keeps it from the server.
                auto targets = getTargets(std::string_view(buffer, static_cast<std::size_t>(got)));
                std::lock_guard lock(mutex_);
                for (auto& target : targets) link->asked.push_back(std::move(target)), link->awaiting = true;
            }
        }
        if (hearsServer && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(link->upstream, buffer, sizeof buffer, 0);
            if (got <= 0) serverEnded = true;
            else back.emplace_back(Clock::now(), std::string(buffer, static_cast<std::size_t>(got)));
        }
    }
    reset(link->upstream);
    reset(link->client);
}

}  // namespace varnu::testing
