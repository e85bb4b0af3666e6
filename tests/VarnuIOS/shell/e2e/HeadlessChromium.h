/*
 * Starts a browser process joined to the test by two pipes and turns each protocol call into a
 * blocking round trip. The constructor spawns the process, open() must come next because it stores
 * the session that page commands carry, and the destructor ends the process. Page calls go through
 * command(), which writes one numbered message and then takes messages from read() until the
 * answer with that number arrives. Failures of the pipes or of a command surface as
 * std::runtime_error.
 */
#pragma once
// A headless Chromium for end-to-end suites, driven over its DevTools pipe: the browser reads
// NUL-terminated JSON commands on fd 3 and writes replies and events on fd 4. One page target is
// opened and attached; evaluate() runs a script in it. Test code only; one thread drives it.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace varnu::testing {

class HeadlessChromium {
public:
    // The installed browser, or none.
    static std::optional<std::string> find() {
        // Tried in order: the first path this user may execute wins.
        for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"}) {
            if (::access(path, X_OK) == 0) return std::string(path);
        }
        return std::nullopt;
    }

    HeadlessChromium(const std::string& executable, const std::filesystem::path& profile) {
        int commands[2], replies[2];
        // Close-on-exec keeps the original descriptors out of the browser; the copies dup2 makes
        // on 3 and 4 lack the flag and so survive the exec.
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, commands[0], 3);
        posix_spawn_file_actions_adddup2(&files, replies[1], 4);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {executable,          "--headless",           "--no-sandbox", "--disable-gpu",
                                         "--no-first-run",    "--disable-sync",       "--disable-dev-shm-usage",
                                         "--disable-extensions", "--remote-debugging-pipe", "--user-data-dir=" + profile.string(),
                                         "about:blank"};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay unchanged until the spawn
        // returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns its error number instead of setting errno, and takes the path as
        // given, without searching PATH.
        const int rc = ::posix_spawn(&pid_, executable.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ::close(commands[0]);
        ::close(replies[1]);
        toBrowser_ = commands[1];
        fromBrowser_ = replies[0];
        if (rc != 0) throw std::runtime_error("chromium did not start");
    }

    ~HeadlessChromium() {
        if (toBrowser_ >= 0) ::close(toBrowser_);
        if (fromBrowser_ >= 0) ::close(fromBrowser_);
        // A pid of -1 passed to kill would signal every process the user may reach, hence the
        // guard.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Polls up to 50 times, 20 ms apart, so the browser has about one second to exit after
            // SIGTERM.
            for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptors and kill the same process twice.
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Opens `url` in a new page and attaches to it.
    void open(const std::string& url) {
        auto target = command("Target.createTarget", {{"url", url}});
        // With flatten, page commands travel on this same pipe, told apart by a top-level
        // sessionId.
        auto attached = command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
        session_ = attached["sessionId"].get<std::string>();
    }

    nlohmann::json evaluate(const std::string& script) {
        auto result = command("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}}, session_);
        // A script whose result is undefined carries no value, which gives a null JSON here.
        return result["result"].value("value", nlohmann::json());
    }

    // Types into the focused element as a keyboard would insert text.
    void insertText(const std::string& text) { command("Input.insertText", {{"text", text}}, session_); }

    // Polls `condition` (a script giving a Boolean) until it holds; false after `limit`.
    bool waitUntil(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Only a JSON true ends the wait; a null, a number or a string counts as not yet.
            if (evaluate(condition) == true) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return false;
    }

private:
    nlohmann::json command(const std::string& method, nlohmann::json params, const std::string& session = {}) {
        // Numbers start at 1, so the 0 that stands in for a missing id below never matches a
        // command.
        const int id = ++lastID_;
        nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        // Without a session the command addresses the browser itself, as open() needs.
        if (!session.empty()) message["sessionId"] = session;
        std::string bytes = message.dump();
        bytes.push_back('\0');
        // A pipe may take only part of a long message, so writing resumes at the first unsent
        // byte.
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) throw std::runtime_error("chromium's pipe closed");
            sent += static_cast<std::size_t>(n);
        }
        while (true) {
            nlohmann::json reply = read();
            if (reply.value("id", 0) != id) continue;  // events and other answers
            if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
            return reply["result"];
        }
    }

    nlohmann::json read() {
        while (true) {
            // One chunk may hold several messages or part of one: with "A", NUL, "B" pending, A is
            // returned and B waits for its own NUL.
            const auto end = pending_.find('\0');
            if (end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return nlohmann::json::parse(text);
            }
            char chunk[16384];
            const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
            // Zero means the browser's end of the pipe is closed.
            if (n <= 0) throw std::runtime_error("chromium stopped answering");
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int lastID_ = 0;
    std::string session_;
    // Bytes received but not yet returned, kept between calls to read().
    std::string pending_;
};

}  // namespace varnu::testing
