#include "Platform/UI/WindowHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Window.h"

namespace platform::ui {

namespace {

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr int kMaxConnections = 32;

const char* kScript = R"JS(
(function(){
const token = new URLSearchParams(location.search).get('token') || '';
let version = VERSION_PLACEHOLDER;
let applying = false;
function post(type, id, value) {
  const body = new URLSearchParams({type: type, id: id || '', value: value == null ? '' : String(value)});
  return fetch('/event?token=' + encodeURIComponent(token), {method: 'POST', body: body}).catch(function(){});
}
document.addEventListener('click', function(e) {
  const t = e.target.closest('[data-ev]');
  if (!t) return;
  const ev = t.dataset.ev;
  if (ev === 'tap' || ev === 'back' || ev === 'dismiss') { e.preventDefault(); post(ev, t.dataset.id); }
  else if (ev === 'select') { e.preventDefault(); post('select', t.dataset.id, t.dataset.value); }
});
document.addEventListener('input', function(e) {
  const t = e.target;
  if (!t.dataset) return;
  if (t.dataset.ev === 'text') post('text', t.dataset.id, t.value);
  else if (t.dataset.ev === 'value') post('value', t.dataset.id, t.value);
});
document.addEventListener('change', function(e) {
  const t = e.target;
  if (!t.dataset) return;
  if (t.dataset.ev === 'toggle') post('toggle', t.dataset.id, t.checked ? '1' : '0');
  else if (t.dataset.ev === 'pick') post('pick', t.dataset.id, t.value);
});
document.addEventListener('focusin', function(e) {
  if (!applying && e.target.dataset && e.target.dataset.ev === 'text') post('keyboard', '', 'show');
});
document.addEventListener('focusout', function(e) {
  if (!applying && e.target.dataset && e.target.dataset.ev === 'text') post('keyboard', '', 'hide');
});
let scrollSeq = 0, programmatic = false, scrollTimer = null, lastScrollPost = 0;
function followScrollRequest() {
  const marker = document.querySelector('#root > .scrollrequest');
  if (!marker) return;
  const seq = Number(marker.dataset.scrollSeq);
  if (seq <= scrollSeq) return;
  scrollSeq = seq;
  const target = document.querySelector('[data-key="' + CSS.escape(marker.dataset.scrollTo) + '"]');
  if (!target) return;
  programmatic = true;
  target.scrollIntoView({block: marker.dataset.scrollBlock, behavior: 'instant'});
  setTimeout(function() { programmatic = false; }, 50);
}
document.addEventListener('scroll', function(e) {
  const t = e.target;
  if (applying || !t.classList || !t.classList.contains('scroll')) return;
  const geometry = function() { return [t.scrollHeight, t.scrollTop, t.clientHeight].join(','); };
  const now = Date.now();
  if (now - lastScrollPost > 100) {
    lastScrollPost = now;
    post('scroll', t.dataset.id, (programmatic ? 'animating,' : 'interacting,') + geometry());
  }
  clearTimeout(scrollTimer);
  scrollTimer = setTimeout(function() { post('scroll', t.dataset.id, 'idle,' + geometry()); }, 200);
}, true);
function apply(scheme, html) {
  const root = document.getElementById('root');
  const active = document.activeElement;
  const id = active && active.dataset ? active.dataset.id : null;
  let start = null, end = null;
  try { start = active.selectionStart; end = active.selectionEnd; } catch (_) {}
  applying = true;
  root.className = scheme;
  root.innerHTML = html;
  if (id) {
    const n = root.querySelector('[data-id="' + CSS.escape(id) + '"]');
    if (n && n.focus) { n.focus(); try { if (start != null) n.setSelectionRange(start, end); } catch (_) {} }
  }
  applying = false;
  followScrollRequest();
}
followScrollRequest();
async function poll() {
  for (;;) {
    try {
      const r = await fetch('/poll?token=' + encodeURIComponent(token) + '&since=' + version);
      if (r.status === 200) {
        version = Number(r.headers.get('X-Version'));
        apply(r.headers.get('X-Scheme'), await r.text());
      } else if (r.status === 403) {
        return;
      }
    } catch (_) {
      await new Promise(function(res) { setTimeout(res, 1000); });
    }
  }
}
poll();
})();
)JS";

std::string randomToken() {
    std::random_device device;   // the kernel's random source
    std::string token;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        std::uint32_t v = device();
        for (int k = 0; k < 4; ++k) {
            token += hex[(v >> 4) & 15];
            token += hex[v & 15];
            v >>= 8;
        }
    }
    return token;
}

bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string formValue(const std::string& form, const std::string& key) {
    std::size_t pos = 0;
    while (pos <= form.size()) {
        std::size_t amp = form.find('&', pos);
        std::string pair = form.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        std::size_t eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq)) == key) {
            return eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void respond(int fd, int status, const std::string& reason, const std::string& type, const std::string& body,
             const std::string& extraHeaders = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer"
                       "\r\nConnection: close\r\n" +
                       extraHeaders + "\r\n";
    sendAll(fd, head + body);
}

}  // namespace

struct WindowHost::State {
    Window* window = nullptr;
    Options options;
    std::string token;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t version = 0;
    std::string pageBody;
    std::string scheme = "light";
    Executor* executor = nullptr;
    int open = 0;   // connections being served (guarded by mutex)

    void snapshot() {
        std::string html = HtmlRenderer::renderBody(*window);
        std::string s(rawValue(window->colorScheme()));
        {
            std::lock_guard lock(mutex);
            pageBody = std::move(html);
            scheme = std::move(s);
            ++version;
        }
        changed.notify_all();
    }

    void dispatch(const std::string& type, const std::string& id, const std::string& value,
                  const std::weak_ptr<State>& weak) {
        executor->enqueue(Job([weak, type, id, value] {
            auto self = weak.lock();
            if (!self || self->stopping) return;
            Window& w = *self->window;
            if (type == "tap") w.tap(id);
            else if (type == "text") w.setText(id, value);
            else if (type == "toggle") w.setToggle(id, value == "1");
            else if (type == "pick" || type == "select") w.select(id, value);
            else if (type == "value") w.setValue(id, std::strtod(value.c_str(), nullptr));
            else if (type == "back") w.navigateBack(id);
            else if (type == "dismiss") w.dismissPresentation(id);
            else if (type == "scroll") {
                // "phase,contentHeight,offsetY,containerHeight"
                std::vector<double> numbers;
                std::string phaseName = value.substr(0, value.find(','));
                for (std::size_t pos = value.find(','); pos != std::string::npos; pos = value.find(',', pos + 1)) {
                    numbers.push_back(std::strtod(value.c_str() + pos + 1, nullptr));
                }
                if (numbers.size() != 3) return;
                ScrollPhase phase = phaseName == "interacting" ? ScrollPhase::interacting
                                    : phaseName == "animating" ? ScrollPhase::animating
                                                               : ScrollPhase::idle;
                w.reportScroll(id, phase, ScrollGeometry{numbers[0], numbers[1], numbers[2]});
            } else if (type == "keyboard") {
                bool show = value == "show";
                w.postKeyboard(show ? KeyboardEvent::willShow : KeyboardEvent::willHide);
                w.postKeyboard(show ? KeyboardEvent::didShow : KeyboardEvent::didHide);
            }
        }));
    }

    void serve(int fd, const std::weak_ptr<State>& weak) {
        std::string request;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
            headerEnd = request.find("\r\n\r\n");
            if (headerEnd == std::string::npos && request.size() > kMaxHeader) {
                respond(fd, 431, "Request Header Fields Too Large", "text/plain", "");
                return;
            }
        }
        std::string head = request.substr(0, headerEnd);
        std::string body = request.substr(headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        std::size_t s1 = line.find(' ');
        std::size_t s2 = line.find(' ', s1 + 1);
        if (s1 == std::string::npos || s2 == std::string::npos) {
            respond(fd, 400, "Bad Request", "text/plain", "");
            return;
        }
        std::string method = line.substr(0, s1);
        std::string target = line.substr(s1 + 1, s2 - s1 - 1);
        std::string path = target.substr(0, target.find('?'));
        std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);

        std::size_t contentLength = 0;
        for (std::size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
            std::size_t next = head.find("\r\n", pos + 2);
            std::string header = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            std::size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (name == "content-length") contentLength = std::strtoull(header.c_str() + colon + 1, nullptr, 10);
            }
            pos = next;
        }
        if (contentLength > kMaxBody) {
            respond(fd, 413, "Payload Too Large", "text/plain", "");
            return;
        }
        while (body.size() < contentLength) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        body.resize(contentLength);

        if (path == "/favicon.ico") {
            respond(fd, 404, "Not Found", "text/plain", "");
            return;
        }
        if (!sameToken(formValue(query, "token"), token)) {
            respond(fd, 403, "Forbidden", "text/plain", "a valid token is required\n");
            return;
        }
        if (method == "GET" && path == "/") {
            std::string html, currentScheme;
            std::uint64_t v;
            {
                std::lock_guard lock(mutex);
                html = pageBody;
                currentScheme = scheme;
                v = version;
            }
            std::string script = kScript;
            script.replace(script.find("VERSION_PLACEHOLDER"), 19, std::to_string(v));
            std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                               "content=\"width=device-width,initial-scale=1\"><title>" +
                               HtmlRenderer::escape(options.title) + "</title><style>" + HtmlRenderer::styleSheet() +
                               "</style></head><body><div id=\"root\" class=\"" + currentScheme + "\">" + html +
                               "</div><script>" + script + "</script></body></html>";
            respond(fd, 200, "OK", "text/html; charset=utf-8", page);
        } else if (method == "GET" && path == "/poll") {
            std::uint64_t since = std::strtoull(formValue(query, "since").c_str(), nullptr, 10);
            std::unique_lock lock(mutex);
            bool fresh = changed.wait_for(lock, options.longPollLimit, [&] { return version > since || stopping; });
            if (!fresh || stopping) {
                lock.unlock();
                respond(fd, 204, "No Content", "text/plain", "");
                return;
            }
            std::string html = pageBody;
            std::string headers = "X-Version: " + std::to_string(version) + "\r\nX-Scheme: " + scheme + "\r\n";
            lock.unlock();
            respond(fd, 200, "OK", "text/html; charset=utf-8", html, headers);
        } else if (method == "POST" && path == "/event") {
            dispatch(formValue(body, "type"), formValue(body, "id"), formValue(body, "value"), weak);
            respond(fd, 204, "No Content", "text/plain", "");
        } else {
            respond(fd, 404, "Not Found", "text/plain", "");
        }
    }

    // Each connection is served on its own short-lived thread (long polls wait there); the thread
    // holds the state, and stop() waits until none is left.
    static void acceptLoop(std::shared_ptr<State> self) {
        std::weak_ptr<State> weak = self;
        while (!self->stopping) {
            pollfd p{self->listenFd, POLLIN, 0};
            int ready = ::poll(&p, 1, 200);
            if (ready <= 0) continue;
            int fd = ::accept4(self->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard lock(self->mutex);
                if (self->open >= kMaxConnections) {
                    ::close(fd);
                    continue;
                }
                ++self->open;
            }
            std::thread([self, fd, weak] {
                self->serve(fd, weak);
                ::close(fd);
                {
                    std::lock_guard lock(self->mutex);
                    --self->open;
                }
                self->changed.notify_all();
            }).detach();
        }
    }
};

WindowHost::WindowHost(Window& window, Options options) : window_(window), state_(std::make_shared<State>()) {
    state_->window = &window;
    state_->executor = &window.executor();
    state_->options = std::move(options);
    state_->token = randomToken();
}

WindowHost::~WindowHost() { stop(); }

void WindowHost::start() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(state_->options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    state_->listenFd = fd;
    state_->port = ntohs(address.sin_port);

    std::weak_ptr<State> weak = state_;
    window_.setRenderObserver([weak] {
        if (auto s = weak.lock()) s->snapshot();
    });
    if (window_.renderCount() > 0) state_->snapshot();
    state_->acceptThread = std::thread(&State::acceptLoop, state_);
}

void WindowHost::stop() {
    if (!state_ || state_->listenFd < 0) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->acceptThread.joinable()) state_->acceptThread.join();
    {
        // Long polls see `stopping` at once; a request still being read ends within its 5 s limit.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(6), [&] { return state_->open == 0; });
    }
    ::close(state_->listenFd);
    state_->listenFd = -1;
    window_.setRenderObserver({});
}

std::uint16_t WindowHost::port() const { return state_->port; }
const std::string& WindowHost::token() const { return state_->token; }
std::string WindowHost::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}

std::uint16_t WindowHost::portFromEnvironment() {
    const char* text = std::getenv("VARNU_WINDOW_PORT");
    if (!text || !*text) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || v > 65535) return 0;
    return static_cast<std::uint16_t>(v);
}

}  // namespace platform::ui
