#include "HalvexEngine/io/private/DetachedThread.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "Platform/Dispatch/NamedThread.h"

namespace halvex::detail {

void startDetachedThread(const std::string& name, std::function<void()> work) {
    std::thread([name, work = std::move(work)] {
        pthread_setname_np(pthread_self(), platform::kernelThreadName(name).c_str());
        // A write to a peer that left must fail with EPIPE, never end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        work();
    }).detach();
}

}  // namespace halvex::detail
