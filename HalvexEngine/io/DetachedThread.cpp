#include "HalvexEngine/io/private/DetachedThread.h"

#include <pthread.h>
#include <signal.h>

#include "Platform/Dispatch/NamedThread.h"

namespace halvex::detail {

void startDetachedThread(const std::string& name, std::function<void()> work) {
    platform::startDetachedThread(name, [work = std::move(work)] {
        // A write to a peer that left must fail with EPIPE, never end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        work();
    });
}

}  // namespace halvex::detail
