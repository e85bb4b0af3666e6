// Process entry of the Varnu app: shows the app's window as a page on loopback
// (http://127.0.0.1:<port>, port from VARNU_WINDOW_PORT, 0 for an ephemeral one) and runs the
// main executor until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include "App/DemoView.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"

int main() {
    // Termination signals are taken by one waiting thread, which stops the main loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        platform::mainExecutor().stop();
    }).detach();

    try {
        platform::ui::Window window(platform::ui::view<varnu::DemoView>());
        platform::ui::WindowHost host(window, {platform::ui::WindowHost::portFromEnvironment(), "Varnu", {}});
        host.start();
        std::printf("Varnu window: %s\n", host.url().c_str());
        std::fflush(stdout);
        platform::mainExecutor().run();
        host.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "varnu: %s\n", error.what());
        return 1;
    }
    return 0;
}
