#include "tests/support/browser/HeadlessChromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

extern char** environ;

namespace varnu::testing {

namespace {

using json = nlohmann::json;

std::string decodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

struct KeyInfo {
    const char* key;
    const char* code;
    int keyCode;
    const char* text;
};

std::optional<KeyInfo> namedKey(const std::string& key) {
    static const KeyInfo keys[] = {{"Backspace", "Backspace", 8, ""},
                                   {"Tab", "Tab", 9, ""},
                                   {" ", "Space", 32, " "},
                                   {"Enter", "Enter", 13, "\r"},
                                   {"Escape", "Escape", 27, ""},
                                   {"ArrowLeft", "ArrowLeft", 37, ""},
                                   {"ArrowUp", "ArrowUp", 38, ""},
                                   {"ArrowRight", "ArrowRight", 39, ""},
                                   {"ArrowDown", "ArrowDown", 40, ""},
                                   {"Delete", "Delete", 46, ""},
                                   {"PageUp", "PageUp", 33, ""},
                                   {"PageDown", "PageDown", 34, ""},
                                   {"End", "End", 35, ""},
                                   {"Home", "Home", 36, ""}};
    for (const auto& k : keys) {
        if (key == k.key) return k;
    }
    return std::nullopt;
}

constexpr const char* headlessShellPath = "/usr/bin/chromium-headless-shell";
constexpr const char* fullBrowserPath = "/usr/bin/chromium";

}  // namespace

std::optional<std::string> HeadlessChromium::find(ChromiumBuild build) {
    if (const char* chosen = std::getenv("VARNU_CHROMIUM"); chosen && *chosen) {
        if (::access(chosen, X_OK) == 0) return std::string(chosen);
        return std::nullopt;
    }
    if (build == ChromiumBuild::headlessShell && ::access(headlessShellPath, X_OK) == 0) {
        return std::string(headlessShellPath);
    }
    if (::access(fullBrowserPath, X_OK) == 0) return std::string(fullBrowserPath);
    return std::nullopt;
}

std::string HeadlessChromium::missingMessage() {
    return "Chromium is not installed (no executable /usr/bin/chromium-headless-shell or /usr/bin/chromium): "
           "browser tests need it. ./scripts/deps.sh installs it (Debian packages chromium-headless-shell and "
           "chromium, listed in scripts/packages.d/ui.txt).";
}

HeadlessChromium::HeadlessChromium(int width, int height, ChromiumBuild build, ScrollBars scrollBars)
    : HeadlessChromium(width, height, build, scrollBars, 0) {}

HeadlessChromium::HeadlessChromium(int width, int height, ChromiumBuild build, ScrollBars scrollBars,
                                   double deviceScale) {
    auto executable = find(build);
    if (!executable) throw BrowserMissing(missingMessage());
    tabs_ = executable->find("headless-shell") == std::string::npos;
    profile_ = std::make_unique<ScratchDirectory>("chromium-profile");
    int commands[2], replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, commands[0], 3);
    posix_spawn_file_actions_adddup2(&files, replies[1], 4);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // Without the background-networking switches Chromium keeps trying hosts of its vendor.
    std::vector<std::string> args = {*executable,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-dev-shm-usage",
                                     "--disable-smooth-scrolling",
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile_->path().string(),
                                     "about:blank"};
    if (scrollBars == ScrollBars::hidden) args.insert(args.end() - 1, "--hide-scrollbars");
    // 0: the screen's own scale (1 for the headless browser).
    if (deviceScale > 0) {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", deviceScale);
        args.insert(args.end() - 1, std::string("--force-device-scale-factor=") + scale);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, executable->c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(commands[0]);
    ::close(replies[1]);
    toBrowser_ = commands[1];
    fromBrowser_ = replies[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("chromium did not start: " + std::string(std::strerror(rc)));
    }
}

HeadlessChromium::~HeadlessChromium() {
    try {
        waitForScreenshots();
    } catch (...) {
    }
    try {
        if (pid_ > 0) command("Browser.close", json::object(), false);
    } catch (...) {
    }
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    if (pid_ > 0) {
        bool ended = eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5));
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
}

json HeadlessChromium::next(const std::string& waitingFor) {
    for (;;) {
        const auto end = pending_.find('\0');
        if (end != std::string::npos) {
            std::string text = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return json::parse(text);
        }
        pollfd p{fromBrowser_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(commandTimeout.count()));
        if (ready == 0) throw std::runtime_error("chromium did not answer " + waitingFor + " in time");
        if (ready < 0 && errno == EINTR) continue;
        char chunk[65536];
        const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("chromium stopped answering (" + waitingFor + ")");
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

json HeadlessChromium::devtools(const std::string& method, const json& params) { return command(method, params); }

void HeadlessChromium::startTrace(const std::vector<std::string>& categories) {
    devtools("Tracing.start",
             {{"transferMode", "ReturnAsStream"}, {"traceConfig", {{"includedCategories", categories}}}});
}

json HeadlessChromium::endTrace() {
    command("Tracing.end", json::object());
    const json done = waitForEvent("Tracing.tracingComplete");
    const std::string handle = done["params"].value("stream", "");
    if (handle.empty()) throw std::runtime_error("the trace came without a stream");
    std::string text;
    for (;;) {
        const json part = command("IO.read", {{"handle", handle}, {"size", 1 << 20}});
        if (part.value("base64Encoded", false)) throw std::runtime_error("the trace came encoded");
        text += part.value("data", "");
        if (part.value("eof", true)) break;
    }
    command("IO.close", {{"handle", handle}});
    return json::parse(text);
}

json HeadlessChromium::command(const std::string& method, const json& params, bool inPage) {
    return answer(send(method, params, inPage), method, params);
}

int HeadlessChromium::send(const std::string& method, const json& params, bool inPage) {
    // A picture asked for in passing shows the page as it stood then: nothing but a look at the page
    // goes to the browser before it is taken.
    if (!askedShots_.empty() && method != "Runtime.evaluate" && method != "Page.captureScreenshot")
        waitForScreenshots();
    const int id = ++lastId_;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (inPage) {
        if (session_.empty()) throw std::runtime_error(method + ": no page is open");
        message["sessionId"] = session_;
    }
    std::string bytes = message.dump();
    bytes.push_back('\0');
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("chromium's pipe closed");
        sent += static_cast<std::size_t>(n);
    }
    awaited_.insert(id);
    return id;
}

json HeadlessChromium::answer(int id, const std::string& method, const json& params) {
    // A command that is not answered in time says what it asked: a script's beginning tells which
    // step of a long walk the page did not get to.
    std::string asked = method;
    if (const auto expression = params.find("expression"); expression != params.end() && expression->is_string())
        asked += " of " + expression->get<std::string>().substr(0, 160);
    json reply;
    if (const auto early = early_.find(id); early != early_.end()) {
        reply = std::move(early->second);
        early_.erase(early);
    } else {
        for (;;) {
            reply = next(asked);
            if (reply.contains("method") && !reply.contains("id")) {
                noteConsole(reply);
                if (events_.size() < 256) events_.push_back(reply.dump());  // kept for waitForEvent
                continue;
            }
            const int answered = reply.value("id", 0);
            if (answered == id) break;
            // The answer of another command sent before this one is waited for: kept for it.
            if (awaited_.count(answered)) early_[answered] = std::move(reply);
        }
    }
    awaited_.erase(id);
    if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
    return std::move(reply["result"]);
}

void HeadlessChromium::open(const std::string& url) {
    auto target = command("Target.createTarget", {{"url", url}}, false);
    auto attached = command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    session_ = attached["sessionId"].get<std::string>();
    target_ = target["targetId"].get<std::string>();
    sessions_[target_] = session_;
    // The console's errors, also those logged before (the log domain hands them over when enabled).
    command("Log.enable", json::object());
    command("Runtime.enable", json::object());
    command("Page.enable", json::object());
}

void HeadlessChromium::needTabs(const char* what) const {
    if (!tabs_) {
        throw std::logic_error(std::string(what) + ": the headless shell has no tabs (ask for ChromiumBuild::full)");
    }
}

std::string HeadlessChromium::openTab(const std::string& url) {
    needTabs("openTab");
    auto target = command("Target.createTarget", {{"url", url}}, false);
    const std::string id = target["targetId"].get<std::string>();
    bringToFront(id);
    return id;
}

void HeadlessChromium::bringToFront(const std::string& target) {
    needTabs("bringToFront");
    command("Target.activateTarget", {{"targetId", target}}, false);
}

void HeadlessChromium::attach(const std::string& target) {
    if (auto known = sessions_.find(target); known != sessions_.end()) {
        session_ = known->second;
        target_ = target;
        return;
    }
    auto attached = command("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false);
    session_ = attached["sessionId"].get<std::string>();
    target_ = target;
    sessions_[target_] = session_;
    command("Log.enable", json::object());
    command("Runtime.enable", json::object());
}

void HeadlessChromium::crashPage() {
    command("Inspector.enable", json::object());
    // The renderer goes with the command, which is then never answered.
    const int id = send("Page.crash", json::object());
    waitForEvent("Inspector.targetCrashed");
    awaited_.erase(id);
}

pid_t HeadlessChromium::audioService() const {
    // Parents by /proc/<pid>/stat (the field after the command's closing parenthesis and state).
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    const auto descends = [&](pid_t pid) {
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            const auto it = parents.find(pid);
            if (it == parents.end()) return false;
            pid = it->second;
            if (pid == pid_) return true;
        }
        return false;
    };
    for (const auto& [pid, parent] : parents) {
        (void)parent;
        if (!descends(pid)) continue;
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // (Chromium rewrites its children's command lines as one line: arguments end at a space.)
        const std::string_view wanted = "--utility-sub-type=audio.mojom.AudioService";
        const auto at = args.find(wanted);
        const auto end = at + wanted.size();
        if (at == std::string::npos || (end < args.size() && args[end] != ' ' && args[end] != '\0')) continue;
        return pid;
    }
    return 0;
}

bool HeadlessChromium::killAudioService() {
    const pid_t service = audioService();
    return service != 0 && ::kill(service, SIGKILL) == 0;
}

HeadlessChromium::AudioServiceHold::AudioServiceHold(HeadlessChromium& browser) : pid(browser.audioService()) {
    if (pid == 0 || ::kill(pid, SIGSTOP) != 0) throw std::runtime_error("the browser's audio service was not stopped");
}

HeadlessChromium::AudioServiceHold::~AudioServiceHold() { ::kill(pid, SIGCONT); }

void HeadlessChromium::closePage() {
    command("Target.closeTarget", {{"targetId", target_}}, false);
    sessions_.erase(target_);
    session_.clear();
    target_.clear();
}

HeadlessChromium::PageClosedAtTheEnd::~PageClosedAtTheEnd() {
    try {
        browser.closePage();
    } catch (...) {
    }
}

void HeadlessChromium::noteConsole(const json& event) {
    const std::string method = event.value("method", "");
    const json& params = event.contains("params") ? event["params"] : json::object();
    if (method == "Log.entryAdded" && params.contains("entry") && params["entry"].value("level", "") == "error") {
        consoleErrors_.push_back(params["entry"].value("text", "") + " " + params["entry"].value("url", ""));
    } else if (method == "Runtime.exceptionThrown") {
        consoleErrors_.push_back(params.dump());
    } else if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error") {
        consoleErrors_.push_back(params.dump());
    } else if (method == "Page.frameNavigated" && event.value("sessionId", "") == session_ &&
               params.contains("frame") && !params["frame"].contains("parentId")) {
        // The first document of the page is the one it opened with.
        if (documents_[session_]++ > 0) navigations_.push_back(params["frame"].value("url", ""));
    } else if (method == "Page.windowOpen" && event.value("sessionId", "") == session_) {
        openedWindows_.push_back(params.value("url", ""));
    }
}

std::vector<std::string> HeadlessChromium::navigations() {
    evaluate("0");
    return navigations_;
}

std::vector<std::string> HeadlessChromium::openedWindows() {
    evaluate("0");
    return openedWindows_;
}

std::vector<std::string> HeadlessChromium::consoleErrors() {
    evaluate("0");  // what the browser reported until now has arrived
    return consoleErrors_;
}

void HeadlessChromium::show(const std::string& html) {
    open("about:blank");
    auto tree = command("Page.getFrameTree", json::object());
    command("Page.setDocumentContent", {{"frameId", tree["frameTree"]["frame"]["id"]}, {"html", html}});
}

json HeadlessChromium::evaluate(const std::string& script) {
    auto result = command("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails")) throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    return result["result"].value("value", json());
}

bool HeadlessChromium::evaluateBool(const std::string& script) { return evaluate(script) == true; }

double HeadlessChromium::evaluateNumber(const std::string& script) {
    json value = evaluate(script);
    return value.is_number() ? value.get<double>() : std::nan("");
}

std::string HeadlessChromium::evaluateString(const std::string& script) {
    json value = evaluate(script);
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool HeadlessChromium::waitFor(const std::string& condition, std::chrono::milliseconds timeout) {
    // One look may take as long as the wait has left: a page whose only thread is busy with a large
    // update on a starved core answers no script until it is done, and the wait's own limit, not
    // the guard of a single command, says how long the step may take.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto guard = commandTimeout;
    struct Restore {
        HeadlessChromium& browser;
        std::chrono::milliseconds guard;
        ~Restore() { browser.commandTimeout = guard; }
    } restore{*this, guard};
    // Each look is a script run on the page's own thread, beside the page's work: looks back to back
    // took a core of their own from a page that a starved machine was drawing (a wait of a second
    // made a thousand of them). They come a millisecond apart at first, as most conditions hold
    // within a frame, and then half a frame apart at most.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        commandTimeout = std::max(guard, left);
        // A look that meets the page going away (a form sent, a link followed) finds the condition
        // not yet so: it is asked of the page that comes next.
        try {
            if (evaluateBool(condition)) return true;
        } catch (const std::runtime_error& error) {
            if (std::string_view(error.what()).find("Inspected target navigated or closed") == std::string_view::npos)
                throw;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
}

namespace {

// The script giving the centre of the part of the element a person sees: its box cut by the
// viewport and by every ancestor that clips its overflow (a fixed element leaves its ancestors'
// clipping behind); null when nothing of it shows.
std::string visibleCentreScript(const std::string& selector) {
    return "(function(){const e=document.querySelector(" + json(selector).dump() +
           ");if(!e)return null;const r=e.getBoundingClientRect();"
           "let l=Math.max(r.left,0),t=Math.max(r.top,0);"
           "let R=Math.min(r.right,innerWidth),B=Math.min(r.bottom,innerHeight);"
           "for(let c=e,p=e.parentElement;p&&getComputedStyle(c).position!=='fixed';c=p,p=p.parentElement){"
           "const s=getComputedStyle(p);if(s.overflowX==='visible'&&s.overflowY==='visible')continue;"
           "const q=p.getBoundingClientRect();"
           "l=Math.max(l,q.left);t=Math.max(t,q.top);R=Math.min(R,q.right);B=Math.min(B,q.bottom);}"
           "if(R-l<1||B-t<1)return null;return [(l+R)/2,(t+B)/2];})()";
}

std::optional<Point> pointOf(const json& box) {
    if (!box.is_array()) return std::nullopt;
    return Point{box[0].get<double>(), box[1].get<double>()};
}

}  // namespace

std::optional<Point> HeadlessChromium::centre(const std::string& selector) {
    // Measured after the browser has drawn a frame with it: input aimed at an element inserted
    // since the last frame is hit-tested against the old one and lands on whatever was there.
    return pointOf(
        evaluate("new Promise(function(done){requestAnimationFrame(function(){requestAnimationFrame("
                 "function(){done(" +
                 visibleCentreScript(selector) + ");});});})"));
}

std::optional<Point> HeadlessChromium::centreNow(const std::string& selector) {
    return pointOf(evaluate(visibleCentreScript(selector)));
}

Point HeadlessChromium::centreOf(const std::string& selector) {
    auto at = centre(selector);
    if (!at) throw std::runtime_error("nothing a person can see on the page matches " + selector);
    return *at;
}

void HeadlessChromium::mouseMove(Point at) {
    command("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", at.x}, {"y", at.y}});
}

void HeadlessChromium::pressAndRelease(Point at, const std::string& button, int buttons, int clickCount) {
    command("Input.dispatchMouseEvent", {{"type", "mousePressed"},
                                         {"x", at.x},
                                         {"y", at.y},
                                         {"button", button},
                                         {"buttons", buttons},
                                         {"clickCount", clickCount}});
    command("Input.dispatchMouseEvent", {{"type", "mouseReleased"},
                                         {"x", at.x},
                                         {"y", at.y},
                                         {"button", button},
                                         {"buttons", 0},
                                         {"clickCount", clickCount}});
}

void HeadlessChromium::click(Point at) {
    if (!clicksSentTogether) {
        mouseMove(at);
        pressAndRelease(at, "left", 1, 1);
        return;
    }
    const json events[] = {
        {{"type", "mouseMoved"}, {"x", at.x}, {"y", at.y}},
        {{"type", "mousePressed"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
        {{"type", "mouseReleased"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}}};
    std::vector<int> sent;
    for (const json& event : events) sent.push_back(send("Input.dispatchMouseEvent", event));
    for (std::size_t i = 0; i < sent.size(); ++i) answer(sent[i], "Input.dispatchMouseEvent", events[i]);
}

void HeadlessChromium::doubleClick(Point at) { clickTwice(at, std::chrono::milliseconds(150), 2); }

void HeadlessChromium::clickTwice(Point at, std::chrono::milliseconds apart, int secondClickCount,
                                  const std::function<void()>& between) {
    mouseMove(at);
    // The four events go to the browser together, each with the time the hand gives it, as a
    // double tap's do: sent one by one, each took the time its command reached the browser, and a
    // loaded machine that answers a press late spread them into two slow single clicks.
    const double start = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double second = std::chrono::duration<double>(apart).count();
    struct Part {
        const char* type;
        int buttons, clickCount;
        double after;
    };
    std::vector<int> sent;
    const auto answerSent = [&] {
        for (int id : sent) answer(id, "Input.dispatchMouseEvent", json::object());
        sent.clear();
    };
    const Part parts[] = {{"mousePressed", 1, 1, 0},
                          {"mouseReleased", 0, 1, 0.05},
                          {"mousePressed", 1, secondClickCount, second},
                          {"mouseReleased", 0, secondClickCount, second + 0.05}};
    for (const Part& part : parts) {
        if (&part == &parts[2] && between) {
            answerSent();
            between();
        }
        sent.push_back(send("Input.dispatchMouseEvent", {{"type", part.type},
                                                         {"x", at.x},
                                                         {"y", at.y},
                                                         {"button", "left"},
                                                         {"buttons", part.buttons},
                                                         {"clickCount", part.clickCount},
                                                         {"timestamp", start + part.after}}));
    }
    answerSent();
}

void HeadlessChromium::drag(Point from, Point to, int steps) {
    mouseDown(from);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        mouseMoveHeld({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    }
    mouseUp(to);
}

void HeadlessChromium::mouseDown(Point at) {
    mouseMove(at);
    command("Input.dispatchMouseEvent",
            {{"type", "mousePressed"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
}

void HeadlessChromium::mouseMoveHeld(Point at) {
    command("Input.dispatchMouseEvent",
            {{"type", "mouseMoved"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 1}});
}

void HeadlessChromium::mouseUp(Point at) {
    command("Input.dispatchMouseEvent",
            {{"type", "mouseReleased"}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
}

void HeadlessChromium::secondaryClick(Point at) {
    mouseMove(at);
    pressAndRelease(at, "right", 2, 1);
}

Point HeadlessChromium::click(const std::string& selector) {
    Point at = centreOf(selector);
    click(at);
    return at;
}

void HeadlessChromium::wheel(Point at, double dx, double dy) {
    command("Input.dispatchMouseEvent", {{"type", "mouseWheel"}, {"x", at.x}, {"y", at.y}, {"deltaX", dx}, {"deltaY", dy}});
}

void HeadlessChromium::enableTouch() {
    // The page is a touch screen's before its first touch: the browser sends touches only to a
    // page whose device takes them, and the page asks navigator.maxTouchPoints.
    if (touchScreens_[session_]) return;
    command("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 1}});
    touchScreens_[session_] = true;
}

void HeadlessChromium::touch(const char* type, std::optional<Point> at, double after) {
    enableTouch();
    json points = json::array();
    if (at) points.push_back({{"x", at->x}, {"y", at->y}, {"id", 1}, {"radiusX", 1}, {"radiusY", 1}, {"force", 1}});
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A gesture's times run a little ahead of the wall clock (its parts are sent faster than a
    // hand makes them), never far: a browser holds an event whose time lies ahead of its own until
    // that time comes, and the moves of a drag half a second ahead reach the page after its end.
    touchTime_ = std::max(now, touchTime_ + after);
    command("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", points}, {"timestamp", touchTime_}});
}

void HeadlessChromium::touchDown(Point at) {
    if (finger_) throw std::logic_error("touchDown: the finger is already down");
    // Put down past the viewport's edges (a point measured on an element scrolled out of view), the
    // finger's touches and pointer events still reach the page but the browser clicks nothing: a
    // step that silently taps nothing, refused here rather than left to a wait that never ends.
    const json viewport = evaluate("[innerWidth,innerHeight]");
    if (at.x < 0 || at.y < 0 || at.x >= viewport[0].get<double>() || at.y >= viewport[1].get<double>())
        throw std::logic_error("touchDown: (" + std::to_string(at.x) + ", " + std::to_string(at.y) +
                               ") lies outside the viewport of " + viewport.dump());
    touch("touchStart", at);
    touchDownTime_ = touchTime_;
    finger_ = at;
}

void HeadlessChromium::touchMove(Point at) {
    if (!finger_) throw std::logic_error("touchMove: no finger is down");
    touch("touchMove", at, 0.008);
    finger_ = at;
}

void HeadlessChromium::touchUp() {
    if (!finger_) throw std::logic_error("touchUp: no finger is down");
    finger_.reset();
    touch("touchEnd", std::nullopt, 0.05);
}

void HeadlessChromium::touchUp(std::chrono::milliseconds held) {
    if (!finger_) throw std::logic_error("touchUp: no finger is down");
    finger_.reset();
    touchTime_ = touchDownTime_ + std::chrono::duration<double>(held).count();
    command("Input.dispatchTouchEvent",
            {{"type", "touchEnd"}, {"touchPoints", json::array()}, {"timestamp", touchTime_}});
}

void HeadlessChromium::touchCancel() {
    if (!finger_) throw std::logic_error("touchCancel: no finger is down");
    finger_.reset();
    touch("touchCancel", std::nullopt);
}

void HeadlessChromium::tap(Point at) {
    touchDown(at);
    touchUp();
}

Point HeadlessChromium::tap(const std::string& selector) {
    Point at = centreOf(selector);
    tap(at);
    return at;
}

void HeadlessChromium::doubleTap(Point at) {
    if (finger_) throw std::logic_error("doubleTap: the finger is already down");
    tapAgain(at, true);
    finger_.reset();
}

void HeadlessChromium::tapAndPressAgain(Point at) {
    if (finger_) throw std::logic_error("tapAndPressAgain: the finger is already down");
    tapAgain(at, false);
    touchDownTime_ = touchTime_;
}

void HeadlessChromium::tapAgain(Point at, bool lift) {
    // The touches go to the browser together, each with the time the hand gives it: a test that a
    // loaded machine slows between its commands would otherwise tap twice, slowly (the page sends a
    // single tap once its wait for a second press has passed).
    touchDown(at);
    const json point = json::array(
        {{{"x", at.x}, {"y", at.y}, {"id", 1}, {"radiusX", 1}, {"radiusY", 1}, {"force", 1}}});
    const double start = touchTime_;
    std::vector<int> sent;
    constexpr std::pair<const char*, double> parts[] = {{"touchEnd", 0.05}, {"touchStart", 0.15}, {"touchEnd", 0.2}};
    for (std::size_t i = 0; i < (lift ? 3u : 2u); ++i) {
        const auto& [type, after] = parts[i];
        touchTime_ = start + after;
        sent.push_back(
            send("Input.dispatchTouchEvent", {{"type", type},
                                              {"touchPoints", std::string(type) == "touchEnd" ? json::array() : point},
                                              {"timestamp", touchTime_}}));
    }
    for (int id : sent) answer(id, "Input.dispatchTouchEvent", json::object());
}

void HeadlessChromium::swipe(Point from, Point to, int steps) {
    touchDown(from);
    steps = std::max(steps, 1);
    for (int i = 1; i < steps; ++i) {
        touchMove({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    }
    // The last move comes after a pause, as a finger that comes to rest before it lifts: the browser
    // takes a finger unmoved for 40 ms as stopped, and one lifted at speed would fling what it
    // dragged (the browser spends the next tap on stopping the fling, and clicks nothing).
    touch("touchMove", to, 0.045);
    finger_ = to;
    touchUp();
}

bool HeadlessChromium::longPress(Point at, const std::string& held, std::chrono::milliseconds limit) {
    touchDown(at);
    bool seen = false;
    try {
        seen = waitFor(held, limit);
    } catch (...) {
        touchUp();
        throw;
    }
    finger_.reset();
    touch("touchEnd", std::nullopt, 0);  // lifted now, as long after the press as it was held
    return seen;
}

void HeadlessChromium::insertText(const std::string& text) { command("Input.insertText", {{"text", text}}); }

void HeadlessChromium::setComposition(const std::string& text) {
    // The caret sits after the marked text, counted in UTF-16 units as the browser counts.
    int units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    command("Input.imeSetComposition", {{"text", text}, {"selectionStart", units}, {"selectionEnd", units}});
}

void HeadlessChromium::pressKey(const std::string& key) {
    keyDown(key);
    keyUp(key);
}

void HeadlessChromium::keyDown(const std::string& key, bool repeat) {
    json down = {{"type", "keyDown"}, {"key", key}, {"autoRepeat", repeat}};
    if (auto named = namedKey(key)) {
        down["code"] = named->code;
        down["windowsVirtualKeyCode"] = named->keyCode;
        if (*named->text) down["text"] = named->text;
    } else {
        down["text"] = key;
    }
    command("Input.dispatchKeyEvent", down);
}

void HeadlessChromium::keyUp(const std::string& key) {
    json up = {{"type", "keyUp"}, {"key", key}};
    if (auto named = namedKey(key)) {
        up["code"] = named->code;
        up["windowsVirtualKeyCode"] = named->keyCode;
    }
    command("Input.dispatchKeyEvent", up);
}

json HeadlessChromium::waitForEvent(const std::string& method) {
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            json event = json::parse(*it);
            if (event.value("method", "") == method) {
                events_.erase(events_.begin(), it + 1);
                return event;
            }
        }
        events_.clear();
        json message = next(method);
        if (message.value("method", "") == method) return message;
        // The answer of a command sent earlier and not waited for yet (a picture on its way).
        if (const int answered = message.value("id", 0); awaited_.count(answered))
            early_[answered] = std::move(message);
    }
}

void HeadlessChromium::dropFromOutside(Point at, const std::string& mimeType, const std::string& data,
                                       const std::vector<std::filesystem::path>& files) {
    json items = json::array();
    if (!mimeType.empty()) items.push_back({{"mimeType", mimeType}, {"data", data}});
    json paths = json::array();
    for (const auto& file : files) paths.push_back(std::filesystem::absolute(file).string());
    json dragged = {{"items", items}, {"dragOperationsMask", 1 | 2 | 16}};
    if (!paths.empty()) dragged["files"] = paths;
    for (const char* type : {"dragEnter", "dragOver", "drop"})
        command("Input.dispatchDragEvent", {{"type", type}, {"x", at.x}, {"y", at.y}, {"data", dragged}});
}

void HeadlessChromium::chooseFile(const std::string& selector, const std::filesystem::path& file) {
    command("Page.enable", json::object());
    command("Page.setInterceptFileChooserDialog", {{"enabled", true}});
    click(selector);
    json opened = waitForEvent("Page.fileChooserOpened");
    const json& params = opened["params"];
    if (!params.contains("backendNodeId")) throw std::runtime_error("the file chooser names no input");
    command("DOM.setFileInputFiles", {{"files", json::array({std::filesystem::absolute(file).string()})},
                                      {"backendNodeId", params["backendNodeId"]}});
}

void HeadlessChromium::allowDownloads(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    command("Browser.setDownloadBehavior",
            {{"behavior", "allow"}, {"downloadPath", std::filesystem::absolute(directory).string()}}, false);
}

void HeadlessChromium::screenshot(const std::filesystem::path& file) {
    // The same lossless picture encoded for speed rather than size: the default compression took
    // about 130 ms of a phone-sized shot (a fifth of the light appearance tour's time went to them).
    auto shot = command("Page.captureScreenshot", {{"format", "png"}, {"optimizeForSpeed", true}});
    std::ofstream out(file, std::ios::binary);
    out << decodeBase64(shot["data"].get<std::string>());
}

void HeadlessChromium::screenshotInPassing(const std::filesystem::path& file) {
    askedShots_[send("Page.captureScreenshot", {{"format", "png"}, {"optimizeForSpeed", true}})] = file;
}

void HeadlessChromium::waitForScreenshots() {
    // Taken out first: a failed picture is not asked for again by the next command.
    const auto asked = std::exchange(askedShots_, {});
    for (const auto& [id, file] : asked) {
        const json shot = answer(id, "Page.captureScreenshot of " + file.filename().string(), json::object());
        std::ofstream out(file, std::ios::binary);
        out << decodeBase64(shot["data"].get_ref<const std::string&>());
    }
}

void HeadlessChromium::pressKey(const std::string& key, int modifiers) {
    json down = {{"type", "keyDown"}, {"key", key}, {"modifiers", modifiers}};
    if (auto named = namedKey(key)) {
        down["code"] = named->code;
        down["windowsVirtualKeyCode"] = named->keyCode;
        if (*named->text) down["text"] = named->text;
    } else if ((modifiers & (1 | 2 | 4)) == 0) {
        down["text"] = key;
    }
    command("Input.dispatchKeyEvent", down);
    json up = {{"type", "keyUp"}, {"key", key}, {"modifiers", modifiers}};
    if (auto named = namedKey(key)) {
        up["code"] = named->code;
        up["windowsVirtualKeyCode"] = named->keyCode;
    }
    command("Input.dispatchKeyEvent", up);
}

void HeadlessChromium::pressKeyForInputMethod(const std::string& key) {
    const std::string code = namedKey(key) ? namedKey(key)->code : key;
    command("Input.dispatchKeyEvent",
            {{"type", "rawKeyDown"}, {"key", "Process"}, {"code", code}, {"windowsVirtualKeyCode", 229}});
    command("Input.dispatchKeyEvent",
            {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", 229}});
}

namespace {

// The script that puts `item` (a script making a ClipboardItem or a text) on the clipboard.
std::string clipboardWrite(const std::string& item, bool text) {
    return std::string("(async () => {") +
           (text ? "await navigator.clipboard.writeText(" + item + ");"
                 : "await navigator.clipboard.write([" + item + "]);") +
           "return true; })()";
}

}  // namespace

void HeadlessChromium::allowClipboard() {
    command("Browser.grantPermissions",
            {{"permissions", json::array({"clipboardReadWrite", "clipboardSanitizedWrite"})}}, false);
    command("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
}

void HeadlessChromium::pressPasteKeys() {
    command("Input.dispatchKeyEvent", {{"type", "keyDown"},
                                       {"key", "v"},
                                       {"code", "KeyV"},
                                       {"windowsVirtualKeyCode", 86},
                                       {"modifiers", 2},
                                       {"commands", json::array({"paste"})}});
    command("Input.dispatchKeyEvent",
            {{"type", "keyUp"}, {"key", "v"}, {"code", "KeyV"}, {"windowsVirtualKeyCode", 86}, {"modifiers", 2}});
}

void HeadlessChromium::pasteFile(const std::filesystem::path& file, const std::string& mimeType) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The clipboard takes writes from a page that may use it and has the focus (the shell's pages
    // have none of their own).
    allowClipboard();
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string blob = "new ClipboardItem({" + json(mimeType).dump() + ": new Blob([new Uint8Array(" +
                             json(hex).dump() +
                             ".match(/../g).map(h => parseInt(h, 16)))], {type: " + json(mimeType).dump() + "})})";
    if (!evaluateBool(clipboardWrite(blob, false))) throw std::runtime_error("the clipboard took no file");
    pressPasteKeys();
}

void HeadlessChromium::pasteText(const std::string& text) {
    allowClipboard();
    if (!evaluateBool(clipboardWrite(json(text).dump(), true))) throw std::runtime_error("the clipboard took no text");
    pressPasteKeys();
}

}  // namespace varnu::testing
