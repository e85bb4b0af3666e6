// The accept thread of the loopback server. It also reads the first request head of every new
// connection itself (non-blocking, bounded in number, size and time) and checks the path token
// before the connection is counted or given a thread: a client that does not know the token can
// hold no connection slot.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/remux/serve/private/HLSLocalServerCore.h"

namespace halvex {
namespace {

using Steady = std::chrono::steady_clock;

void acceptLog(const std::string& message, EngineLog::Level level = EngineLog::Level::info) {
    EngineLog::emit(message, EngineLog::Category::hlsServer, level);
}

// An accepted connection whose first request head has not been checked yet.
struct Unchecked {
    // Everything received so far. A head may arrive in several reads, so the bytes are kept across
    // turns of the accept loop.
    std::string bytes;
    // Set once at accept and not extended by later bytes, so a client that sends its head one byte
    // at a time still runs out of time.
    Steady::time_point deadline;
    // Rising accept number. Descriptor numbers are reused by the system and say nothing about age,
    // so this decides which connection is the oldest.
    std::uint64_t arrival = 0;
};

constexpr auto kAcceptPauseAfterFailure = std::chrono::milliseconds(100);

// Splits milliseconds into whole seconds and the remaining microseconds, since tv_usec must stay
// below one million: 1500 ms becomes 1 s and 500000 µs.
timeval timevalFor(std::chrono::milliseconds duration) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(duration.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
    return value;
}

}  // namespace

// One poll loop serves the wake descriptor, the listening socket and the connections whose head is
// still owed. A connection leaves the map when its head is complete, it fails, its deadline passes
// or newer arrivals push it out; from then on startConnection or a close owns the descriptor.
void HLSLocalServer::Core::acceptLoop(std::stop_token stop) {
    int listening;
    int wake;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        listening = listenFd;
        wake = wakeFd;
    }
    std::map<int, Unchecked> unchecked;
    std::uint64_t arrivals = 0;
    Steady::time_point acceptPausedUntil{};
    char buffer[4096];

    auto drop = [&](int fd) {
        ::close(fd);
        unchecked.erase(fd);
    };

    while (!stop.stop_requested() && !stopping()) {
        reapFinishedThreads();
        const auto now = Steady::now();
        std::vector<pollfd> polled;
        // The order of this list matters below: the wake descriptor is slot 0, the listening
        // socket is slot 1 when accepting is not paused, and the unchecked connections follow.
        polled.push_back({wake, POLLIN, 0});
        const bool acceptNow = now >= acceptPausedUntil;
        if (acceptNow) polled.push_back({listening, POLLIN, 0});
        auto wait = std::chrono::milliseconds(1000);
        // Rounded up, because poll takes whole milliseconds: 0.4 ms left becomes 1 ms. Rounding
        // down to 0 would spin until the moment arrives.
        if (!acceptNow) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now));
        for (const auto& [fd, state] : unchecked) {
            polled.push_back({fd, POLLIN, 0});
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(state.deadline - now));
        }
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
        // An interrupted poll goes on instead: revents started at 0, so the steps below find
        // nothing ready and just the deadlines are swept.
        if (ready < 0 && errno != EINTR) {
            acceptLog("[HLSLocalServer] accept failed errno=" + std::to_string(errno));
            acceptPausedUntil = Steady::now() + kAcceptPauseAfterFailure;
            continue;
        }
        if (stop.stop_requested() || stopping()) break;

        std::size_t next = 1;
        if (acceptNow) {
            if (polled[next].revents & POLLIN) {
                // Accepts until the queue is empty (EAGAIN), so a burst of clients is taken in one
                // turn. Interrupted calls and clients that gave up while queued are skipped.
                for (;;) {
                    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) {
                        const int error = errno;
                        if (error == EINTR || error == ECONNABORTED) continue;
                        if (error == EAGAIN || error == EWOULDBLOCK) break;
                        if (error == EBADF || error == EINVAL) return;  // the socket went away
                        // Out of descriptors and the like: logged, then accepting pauses briefly so a
                        // lasting failure never becomes a busy loop.
                        acceptLog("[HLSLocalServer] accept failed errno=" + std::to_string(error));
                        acceptPausedUntil = Steady::now() + kAcceptPauseAfterFailure;
                        break;
                    }
                    unchecked[fd] = Unchecked{{}, Steady::now() + limits.receiveTimeout, ++arrivals};
                    // Checked after the insert, so the newcomer stays and the longest-waiting
                    // connection goes: with a limit of 8, the ninth arrival pushes out the first.
                    if (static_cast<int>(unchecked.size()) > limits.maxPendingConnections) {
                        auto oldest = std::min_element(unchecked.begin(), unchecked.end(), [](const auto& a, const auto& b) {
                            return a.second.arrival < b.second.arrival;
                        });
                        acceptLog("[HLSLocalServer] dropping fd=" + std::to_string(oldest->first) + ": " +
                                  std::to_string(limits.maxPendingConnections) +
                                  " connections still owe their first request");
                        drop(oldest->first);
                    }
                }
            }
            ++next;
        }

        for (; next < polled.size(); ++next) {
            const int fd = polled[next].fd;
            // A connection polled above may have been dropped while accepting, so its slot can
            // name a descriptor that is no longer in the map.
            if (polled[next].revents == 0 || unchecked.find(fd) == unchecked.end()) continue;
            auto& state = unchecked[fd];
            bool closeIt = false;
            for (;;) {
                const auto received = ::recv(fd, buffer, sizeof buffer, 0);
                if (received > 0) {
                    // The blank line that ends a head is four bytes and may be split between two
                    // reads, so the search backs up three bytes: with 100 bytes held it starts at
                    // 97 and rescans nothing earlier.
                    const auto searchFrom = state.bytes.size() >= 3 ? state.bytes.size() - 3 : 0;
                    state.bytes.append(buffer, static_cast<std::size_t>(received));
                    const auto end = requestHeadEnd(state.bytes, searchFrom);
                    if (end && *end <= limits.maxRequestHeadBytes) {
                        // Copied out before the erase, which destroys state and its bytes. The
                        // loop must then break without touching state again.
                        std::string head = state.bytes.substr(0, *end);  // anything after it is dropped
                        unchecked.erase(fd);
                        // A refused head costs no thread and no connection slot: the descriptor is
                        // closed right here, while an admitted one passes to startConnection.
                        if (auto request = admit(fd, head)) {
                            startConnection(fd, std::move(*request));
                        } else {
                            ::close(fd);
                        }
                        break;
                    }
                    // Two cases: the end was found but lies past the limit, or the limit is
                    // already passed with no end in sight.
                    if (end || state.bytes.size() > limits.maxRequestHeadBytes) {
                        acceptLog("[HLSLocalServer] request too large fd=" + std::to_string(fd) +
                                  " bytes=" + std::to_string(end ? *end : state.bytes.size()));
                        closeIt = true;
                        break;
                    }
                    continue;
                }
                if (received == 0) {
                    if (!state.bytes.empty())
                        acceptLog("[HLSLocalServer] peer EOF mid-request fd=" + std::to_string(fd));
                    closeIt = true;
                    break;
                }
                const int error = errno;
                if (error == EINTR) continue;
                if (error == EAGAIN || error == EWOULDBLOCK) break;
                acceptLog("[HLSLocalServer] recv error fd=" + std::to_string(fd) + " errno=" + std::to_string(error));
                closeIt = true;
                break;
            }
            if (closeIt) drop(fd);
        }

        if (polled[0].revents & POLLIN) {
            // Reads the eight-byte counter to clear the wake-up. Left unread, the descriptor would
            // stay readable and each later poll would return at once.
            std::uint64_t count;
            [[maybe_unused]] auto got = ::read(wake, &count, sizeof count);
        }
        // The clock is read again because accepting and reading took time since the start of this
        // turn.
        const auto after = Steady::now();
        for (auto it = unchecked.begin(); it != unchecked.end();) {
            if (it->second.deadline <= after) {
                acceptLog("[HLSLocalServer] recv timeout fd=" + std::to_string(it->first));
                ::close(it->first);
                it = unchecked.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [fd, state] : unchecked) ::close(fd);
}

// Takes ownership of fd: it is closed here when the server is stopping or full, otherwise the new
// connection thread serves it.
void HLSLocalServer::Core::startConnection(int fd, HLSRequest firstRequest) {
    {
        std::unique_lock<std::mutex> lock(stateLock);
        if (shouldStop) {
            lock.unlock();
            ::close(fd);
            return;
        }
        if (liveConnectionThreads >= limits.maxConnections) {
            lock.unlock();
            acceptLog("[HLSLocalServer] refusing fd=" + std::to_string(fd) + ": " +
                      std::to_string(limits.maxConnections) + " connections already open");
            ::close(fd);
            return;
        }
        // Counted and registered under the same hold of the lock as the two checks, so two callers
        // cannot both take the last slot, and whoever takes the lock next sees both the count and
        // the descriptor.
        ++liveConnectionThreads;
        clientFds.insert(fd);
    }
    // From here the connection thread reads and writes blocking, with the time-outs of the limits.
    const int flags = ::fcntl(fd, F_GETFL);
    // The socket was accepted non-blocking. The time-outs set below have an effect only on
    // blocking calls, so the flag is cleared first.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto receive = timevalFor(limits.receiveTimeout);
    const auto send = timevalFor(limits.sendTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    acceptLog("[HLSLocalServer] conn opened fd=" + std::to_string(fd), EngineLog::Level::verbose);

    // The thread holds its own reference, which keeps the core alive until the connection has been
    // served.
    auto self = shared_from_this();
    // Held until the map entry is stored. A connection that ends at once waits for this lock in
    // markFinished, so its id cannot be queued before its entry exists.
    std::lock_guard<std::mutex> lock(threadsLock);
    const auto id = nextThreadID++;
    connectionThreads[id] = std::make_unique<platform::NamedThread>(
        "com.halvexengine.hls.conn." + std::to_string(fd), platform::QualityOfService::userInitiated,
        [self, fd, id, request = std::move(firstRequest)](std::stop_token stop) mutable {
            // A client that hangs up must never raise SIGPIPE in the app: every send here passes
            // MSG_NOSIGNAL, and sendfile, which cannot, runs with the signal blocked on this thread
            // (a write's SIGPIPE goes to the writing thread and is dropped with it).
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            self->serveConnection(fd, std::move(request), stop);
            self->markFinished(id);
        });
}

// Runs on the ending connection thread and only queues the id, leaving the thread object in its
// map; the accept loop calls reapFinishedThreads on each turn.
void HLSLocalServer::Core::markFinished(std::uint64_t threadID) {
    std::lock_guard<std::mutex> lock(threadsLock);
    finishedThreads.push_back(threadID);
}

}  // namespace halvex
