// The halvex-serve tool as a person uses it: it prints the playlist line, an HLS client reads the
// stream from it, SIGTERM ends it cleanly; a source it cannot serve ends it at once, non-zero, with
// the error text.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/RemuxSources.h"

extern char** environ;

namespace {

TEST(HalvexServeTool, PrintsThePlaylistServesItAndStopsOnSIGTERM) {
    const std::string source = varnu::testing::h264GOPSource(12, 25, "mp4").string();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string tool = HALVEX_SERVE_PATH;
    char* argv[] = {tool.data(), const_cast<char*>(source.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    FILE* out = ::fdopen(pipeFds[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::string text(line);
    ASSERT_EQ(text.rfind("playlist: http://127.0.0.1:", 0), 0u) << text;
    const std::string url = text.substr(10, text.find_last_not_of("\r\n") - 9);

    varnu::testing::ScratchDirectory scratch("halvex-serve");
    const auto played = scratch.path() / "played.mp4";
    const auto copied = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                    "http,tcp", "-i", url, "-c", "copy", "-y", played.string()});
    EXPECT_EQ(copied.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(played));

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(out);
}

TEST(HalvexServeTool, ASourceItCannotServeEndsItNonZeroWithTheError) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-bad");
    const auto missing = scratch.path() / "missing.mp4";
    const auto log = scratch.path() / "out.log";
    varnu::testing::ProcessOptions options;
    options.outputLog = log;
    const auto result = varnu::testing::runProcess({HALVEX_SERVE_PATH, missing.string()}, options);
    EXPECT_EQ(result.exitCode, 1);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("halvex-serve: HLSVideoEngine: open failed ("), std::string::npos) << text;
}

}  // namespace
