/*
 * Checks the process, thread and daemon helpers against real programs, threads and sockets, not
 * mocks. The runProcess tests start small shell tools and compare exit code, output and log text.
 * The thread test holds a named thread alive with a promise while it looks for it, and the daemon
 * test sets a foreign listener on the port that a spawned program is waited for on.
 */
#include "tests/support/core/Process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core/TestEnvironment.h"

namespace process_tests {

using varnu::testing::ProcessOptions;
using varnu::testing::runProcess;
using varnu::testing::ScratchDirectory;

TEST(RunProcess, PassesArgumentsEnvironmentAndDirectoryAndReportsTheExit) {
    ScratchDirectory scratch("run-process");
    ::setenv("VARNU_PROCESS_KEPT", "1", 1);  // one of ours, for the case that removes another
    // One runProcess call with the result it must give; the name goes into the trace so that a
    // failure tells its row.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        ProcessOptions options;
        int exitCode;
        std::string output;
    };
    // The inner braces fill workingDirectory, outputLog and environment in that order. "$HOME"
    // comes back unexpanded because no shell stands between the test and printf. ${HOME-unset}
    // prints "unset" only when the variable is absent, not when it is empty, and "kept" shows that
    // removing one name leaves the others. A missing directory and a missing program can both fail
    // the spawn with ENOENT; runProcess tells them apart, hence -1 for one and 127 for the other.
    const std::vector<Case> cases{
        {"arguments reach the tool as given", {"printf", "%s|%s", "a b", "$HOME"}, {}, 0, "a b|$HOME"},
        {"an added variable",
         {"sh", "-c", "printf %s \"$VARNU_PROCESS_ONE\""},
         {{}, {}, {"VARNU_PROCESS_ONE=1"}},
         0,
         "1"},
        {"an added variable replaces ours",
         {"sh", "-c", "printf %s \"$HOME\""},
         {{}, {}, {"HOME=/elsewhere"}},
         0,
         "/elsewhere"},
        {"a bare name removes ours",
         {"sh", "-c", "printf %s \"${HOME-unset} ${VARNU_PROCESS_KEPT:+kept}\""},
         {{}, {}, {"HOME"}},
         0,
         "unset kept"},
        {"the working directory",
         {"pwd"},
         {scratch.path(), {}, {}},
         0,
         std::filesystem::canonical(scratch.path()).string() + "\n"},
        {"standard input is empty", {"cat"}, {}, 0, ""},
        {"standard error is not captured", {"sh", "-c", "echo lost >&2; printf kept"}, {}, 0, "kept"},
        {"the exit status", {"sh", "-c", "exit 3"}, {}, 3, ""},
        {"a program not on the PATH", {"varnu-no-such-tool"}, {}, 127, ""},
        {"a working directory that is missing", {"pwd"}, {scratch.path() / "missing", {}, {}}, -1, ""},
        {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, {}, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runProcess(c.argv, c.options);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(RunProcess, AppendsBothStreamsToTheLogWhenAsked) {
    ScratchDirectory scratch("run-process-log");
    const auto log = scratch.path() / "tool.log";
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the child opens it. Finding it again below shows that the log is appended to, not truncated.
    std::ofstream(log) << "before\n";
    const auto result = runProcess({"sh", "-c", "echo out; echo err >&2"}, {{}, log, {}});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before\nout\nerr\n");
}

}  // namespace process_tests

#include <pthread.h>

#include <algorithm>
#include <future>
#include <thread>

#include "tests/support/core/Eventually.h"
#include "tests/support/core/ProcessThreads.h"

namespace process_threads_tests {

using varnu::testing::eventually;
using varnu::testing::processThreadNames;

TEST(ProcessThreadNames, ListsAThreadByItsNameWhileItRunsAndNoLongerOnceItHasEnded) {
    const auto named = [] {
        const auto names = processThreadNames();
        // The name has 13 characters, within the 15 that Linux keeps for a thread name.
        return std::count(names.begin(), names.end(), "threads-probe");
    };
    ASSERT_FALSE(processThreadNames().empty());  // this thread at least
    EXPECT_EQ(named(), 0);
    std::promise<void> end;
    std::thread probe([done = end.get_future()]() mutable {
        pthread_setname_np(pthread_self(), "threads-probe");
        done.wait();
    });
    // The probe names itself only after it has started, so the name is polled for. EXPECT lets the
    // body go on to set_value and join when this fails; returning here would destroy a joinable
    // thread and terminate the program.
    EXPECT_TRUE(eventually([&] { return named() == 1; }, std::chrono::seconds(10)));
    end.set_value();
    probe.join();
    EXPECT_EQ(named(), 0);
}

}  // namespace process_threads_tests

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/DaemonProcess.h"

namespace daemon_process_tests {

using varnu::testing::DaemonProcess;
using varnu::testing::freeLoopbackPort;
using varnu::testing::ScratchDirectory;

// Two tests' daemons can be given the same free port: the one that binds it first answers there,
// and the other, which could not bind, must not count as listening (its test would talk to the
// first one's daemon).
TEST(DaemonProcess, APortAnotherProgramListensOnIsNotTheDaemons) {
    ScratchDirectory scratch("daemon-process");
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    // Close-on-exec matters here: if sleep inherited this listening socket, it would hold the
    // socket's inode and waitForListening() would count the port as its own.
    const int stranger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stranger, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stranger, 4), 0);
    // It answers as a daemon does: each connection taken and let go.
    std::thread answering([stranger] {
        // The loop ends when accept fails, which shutting down the listening socket brings about.
        for (int connection; (connection = ::accept(stranger, nullptr, nullptr)) >= 0;) ::close(connection);
    });
    // Also when an assertion ends the body early: the accept is ended and its thread joined (one
    // left joinable ends the program without the failure's message).
    const varnu::testing::AtScopeEnd answeringEnds([&] {
        // After a full run of the body the thread is already joined and the descriptor closed, so
        // nothing is left to do.
        if (!answering.joinable()) return;
        ::shutdown(stranger, SHUT_RDWR);
        answering.join();
        ::close(stranger);
    });
    // Declared after the guard and so destroyed before it: an early return stops the program
    // first, then the listener.
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.spawn({"sleep", "60"}, {}, scratch.path() / "sleep.log"));
    // A connection to the port would succeed, but sleep holds no listening socket, so the wait
    // must run out its 500 ms.
    EXPECT_FALSE(daemon.waitForListening(port, std::chrono::milliseconds(500)));
    // Still running, so the false above came from the time limit and not from the program having
    // ended.
    EXPECT_TRUE(daemon.running());
    daemon.stop();
    ::shutdown(stranger, SHUT_RDWR);  // ends the accept
    // Joined before the close, so the thread cannot call accept on a descriptor number that has
    // been given to something else.
    answering.join();
    ::close(stranger);
}

}  // namespace daemon_process_tests
