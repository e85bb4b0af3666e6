// Process entry of the Varnu app: runs VarnuApp, whose window is served as a page on loopback
// (http://127.0.0.1:<port>, port from VARNU_WINDOW_PORT, 0 for an ephemeral one; the portal from
// VARNU_PORTAL_BASE_URL), until SIGINT or SIGTERM; then the window goes and the app's last work
// (a player's Stop report) ends, within a few seconds, before the process does. A second signal
// ends the process at once (status 130 or 143).
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Foundation/ProcessMemory.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/shell/app/VarnuApp.h"

int main(int argc, char** argv) {
    platform::keepLargeBlocksMapped();
    // Every player screen's playback controller gets the real engine.
    varnu::HalvexEngineAdapter::install(std::vector<std::string>(argv + 1, argv + argc));

    // Termination signals are taken by one waiting thread: the first stops the main loop, a second
    // ends the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    platform::startDetachedThread("varnu.signals", [signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) == 0) varnu::VarnuApp::terminationSignal(received);
        }
    });

    try {
        varnu::VarnuApp app;
        app.run([](const std::string& url) {
            std::printf("Varnu window: %s\n", url.c_str());
            std::fflush(stdout);
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "varnu: %s\n", error.what());
        return 1;
    }
    return 0;
}
