/*
 * Speaks plain HTTP/1.1 to a server on this machine over blocking sockets and keeps a model of the
 * page that the server's updates describe. A single request opens a connection, reads until the
 * peer closes and has the raw bytes split into status, headers and body. The stream reader keeps
 * its connection open and cuts events out of the connection's own receive buffer. A render event
 * first changes the model, by whole markup or by operations, and is then handed to the test. A
 * whole page has to come first, because operations fail without one.
 */
#pragma once
// Minimal blocking HTTP/1.1 clients for the window host tests: one request per connection, a raw
// connection that sends exactly the bytes given (as a hostile local process would), and a reader
// of the server-sent update stream that keeps the page it would hold.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnu::testing {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;   // names lower-cased
    std::string body;
};

inline HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    auto headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos || raw.size() < 12) return reply;
    // The status line starts with "HTTP/1.1 ", nine characters, so the three digits stand at
    // offset 9 and a reply needs at least 12 characters. A reply cut off before the end of its
    // header keeps status 0.
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t pos = raw.find("\r\n");
    // `pos` stands on the line break before a header line. The break after the last header is also
    // where the blank line's marker starts, so there `pos` equals `headerEnd` and the loop ends. A
    // reply without headers does not enter it.
    while (pos < headerEnd) {
        std::size_t next = raw.find("\r\n", pos + 2);
        std::string line = raw.substr(pos + 2, next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Skips the colon and one space if there is one: in "Age: 5" the colon is at 3 and the
            // value starts at 5. Nothing after the colon gives an empty value, and a repeated name
            // keeps the last one.
            reply.headers[name] = line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
        }
        pos = next;
    }
    reply.body = raw.substr(headerEnd + 4);
    return reply;
}

// A connection to 127.0.0.1:port that sends and reads raw bytes; reads wait at most `limit`.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) {
        // Close-on-exec keeps a process started by the test, such as a browser, from inheriting
        // the socket and holding the connection open after this object closes it.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // False once the peer has closed or reset the connection.
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would by default end the test program. A write that takes only part of the bytes also
        // counts as failed.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `limit`, until the peer closes (or `until` appears in what was read).
    std::string read(std::chrono::milliseconds limit, const std::string& until = {}) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // `until` is looked for in everything received and not yet removed, so text left from
            // an earlier read can end this one at once.
            if (!until.empty() && received_.find(until) != std::string::npos) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // poll takes a negative timeout as no limit, so time that has run out is raised to 0.
            // Data that is ready at that moment is still read.
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
            char buffer[65536];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }
    // Whether the peer has closed or reset the connection (checked without waiting).
    bool closedByPeer() {
        // A limit of 0 still reads what is already queued, so a close is seen behind unread data,
        // and that data stays in the buffer for later reads.
        read(std::chrono::milliseconds(0));
        return closed_;
    }
    std::string& received() { return received_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// One request on a connection of its own. "Connection: close" asks the peer to close after the
// reply, which ends the read; a peer that stays open costs the full 10 seconds. Each line in
// `extraHeaders` must bring its own line break, as the blank line follows directly. A failed
// connection gives status 0.
inline HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                             const std::string& body = {}, const std::string& extraHeaders = {}) {
    RawConnection connection(port);
    if (!connection.connected()) return {};
    connection.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    return parseReply(connection.read(std::chrono::seconds(10)));
}

// The page a test holds: the renderer's markup parsed into nodes, changed by the update stream's
// operations as the page script changes its document, and written back as markup. An independent
// reading of the protocol (Platform/UI/private/Page.h), kept simple: the renderer's markup only
// (every '<' starts a tag, texts and values are escaped, only <input> and <img> have no end tag).
class TestPage {
public:
    struct Node {
        std::string name;  // empty: a text
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string text;
        std::vector<std::unique_ptr<Node>> children;
        Node* parent = nullptr;
        const std::string* attribute(const std::string& n) const {
            for (const auto& [k, v] : attributes) {
                if (k == n) return &v;
            }
            return nullptr;
        }
        bool keyedAs(const std::string& key) const {
            const std::string* id = attribute("data-id");
            return !name.empty() && id && *id == key;
        }
    };

    // Starts over with a new page. The root stands for the container of the body and has a name
    // only so that it is not taken for a text; html() writes its children and not the root itself.
    void load(const std::string& html) {
        root_ = std::make_unique<Node>();
        root_->name = "div";
        for (auto& n : parse(html)) adopt(*root_, std::move(n), root_->children.size());
    }
    // Applies the operations of one update; false (and what went wrong) when one names nothing.
    bool apply(const nlohmann::json& ops, std::string* problem = nullptr) {
        if (!root_) return fail(problem, "operations before a body");
        // An operation is an array: its kind, the node it concerns, then what that kind needs.
        // They run in order, and a failure leaves the earlier ones done.
        for (const auto& op : ops) {
            const std::string kind = op[0].get<std::string>();
            Node* node = resolve(op[1]);
            if (!node) return fail(problem, "no node for " + op.dump());
            if (kind == "a") {
                const std::string name = op[2].get<std::string>();
                auto& a = node->attributes;
                auto it = std::find_if(a.begin(), a.end(), [&](const auto& p) { return p.first == name; });
                if (op[3].is_null()) {
                    if (it != a.end()) a.erase(it);
                } else if (it != a.end()) {
                    it->second = op[3].get<std::string>();
                } else {
                    a.emplace_back(name, op[3].get<std::string>());
                }
            } else if (kind == "t") {
                if (!node->name.empty()) return fail(problem, "not a text: " + op.dump());
                node->text = op[2].get<std::string>();
            } else if (kind == "p") {
                auto fresh = parse(op[2].get<std::string>());
                // A patch of the root replaces its children and may hold any number of nodes; a
                // patch elsewhere replaces the node itself and must hold exactly one. Owned
                // elements are moved over before the old children are cleared, since they would be
                // destroyed with them.
                if (node == root_.get()) {
                    keepOwned(*root_, fresh);
                    root_->children.clear();
                    for (auto& n : fresh) adopt(*root_, std::move(n), root_->children.size());
                } else {
                    if (fresh.size() != 1)
                        return fail(problem, "a patch of one element holds " + std::to_string(fresh.size()));
                    Node* parent = node->parent;
                    const std::size_t at = indexOf(*node);
                    // The holder makes the old node a child, so keepOwned, which looks only below
                    // the node it is given, also sees the node itself when that is the owned one.
                    // What is left of the old tree ends with the holder.
                    auto holder = std::make_unique<Node>();
                    adopt(*holder, std::move(parent->children[at]), 0);
                    keepOwned(*holder, fresh);
                    parent->children.erase(parent->children.begin() + static_cast<long>(at));
                    adopt(*parent, std::move(fresh.front()), at);
                }
            } else if (kind == "i") {
                auto fresh = parse(op[3].get<std::string>());
                std::size_t at = node->children.size();
                if (!op[2].is_null()) {
                    Node* before = child(*node, op[2].get<std::string>());
                    if (!before) return fail(problem, "no child to insert before: " + op.dump().substr(0, 200));
                    at = indexOf(*before);
                }
                for (auto& n : fresh) adopt(*node, std::move(n), at++);
            } else if (kind == "m") {
                Node* moved = child(*node, op[2].get<std::string>());
                if (!moved) return fail(problem, "no child to move: " + op.dump());
                const std::size_t from = indexOf(*moved);
                auto kept = std::move(node->children[from]);
                // The node is taken out before its new place is looked up, so the index fits the
                // shorter list. Moving a before c in a, b, c leaves b, c with c at 1, and the
                // result is b, a, c; the old index 2 would give b, c, a.
                node->children.erase(node->children.begin() + static_cast<long>(from));
                std::size_t at = node->children.size();
                if (!op[3].is_null()) {
                    Node* before = child(*node, op[3].get<std::string>());
                    if (!before) return fail(problem, "no child to move before: " + op.dump());
                    at = indexOf(*before);
                }
                adopt(*node, std::move(kept), at);
            } else if (kind == "d") {
                Node* gone = child(*node, op[2].get<std::string>());
                if (!gone) return fail(problem, "no child to remove: " + op.dump());
                node->children.erase(node->children.begin() + static_cast<long>(indexOf(*gone)));
            } else {
                return fail(problem, "unknown operation " + op.dump());
            }
        }
        return true;
    }
    std::string html() const {
        std::string out;
        if (root_) {
            for (const auto& c : root_->children) write(out, *c);
        }
        return out;
    }
    // The element keyed `key`, or null.
    const Node* find(const std::string& key) const { return root_ ? keyed(*root_, key) : nullptr; }
    // Adds an element of the page's own inside the element keyed `key` (what a page may draw into
    // an element it owns).
    void addChildTo(const std::string& key, const std::string& name) {
        if (Node* n = root_ ? keyed(*root_, key) : nullptr) {
            auto fresh = std::make_unique<Node>();
            fresh->name = name;
            adopt(*n, std::move(fresh), n->children.size());
        }
    }

private:
    static bool fail(std::string* problem, const std::string& why) {
        if (problem) *problem = why;
        return false;
    }
    static bool isVoid(const std::string& name) { return name == "input" || name == "img"; }
    // One pass from left to right, so a replaced character is not read again: "&amp;lt;" gives
    // "&lt;" and not "<". An ampersand that starts none of the five entities stays as it is.
    static std::string unescaped(std::string_view s) {
        static const std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            bool replaced = false;
            if (s[i] == '&') {
                for (const auto& [entity, c] : entities) {
                    if (s.substr(i, entity.size()) == entity) {
                        out += c;
                        i += entity.size() - 1;
                        replaced = true;
                        break;
                    }
                }
            }
            if (!replaced) out += s[i];
        }
        return out;
    }
    static void escape(std::string& out, const std::string& s) {
        for (char c : s) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default: out += c;
            }
        }
    }
    // Builds the nodes under a temporary holder, with `open` as the element that takes the next
    // node. A start tag goes down into its element unless that has no end tag; an end tag goes up
    // one level, and its name is not compared.
    static std::vector<std::unique_ptr<Node>> parse(const std::string& html) {
        auto holder = std::make_unique<Node>();
        Node* open = holder.get();
        std::size_t at = 0;
        while (at < html.size()) {
            if (html[at] != '<') {
                std::size_t end = html.find('<', at);
                if (end == std::string::npos) end = html.size();
                std::string text = unescaped(std::string_view(html).substr(at, end - at));
                // The parser drops a newline right after <textarea>.
                if (open->name == "textarea" && open->children.empty() && !text.empty() && text.front() == '\n')
                    text.erase(0, 1);
                // A text that is empty, or held only the dropped newline, makes no node.
                // Operations reach nodes by child index, so an empty node would shift the ones
                // after it.
                if (!text.empty()) {
                    auto t = std::make_unique<Node>();
                    t->text = std::move(text);
                    adopt(*open, std::move(t), open->children.size());
                }
                at = end;
                continue;
            }
            const std::size_t end = html.find('>', at);
            const std::string_view tag = std::string_view(html).substr(at + 1, end - at - 1);
            at = end + 1;
            if (!tag.empty() && tag.front() == '/') {
                if (open->parent) open = open->parent;
                continue;
            }
            auto e = std::make_unique<Node>();
            const std::size_t nameEnd = tag.find(' ');
            e->name = std::string(tag.substr(0, nameEnd));
            // Reads name="value" or a bare name. In the tag text div data-id="a" hidden, `stop` is
            // 11 at the equals sign, the value runs from 13 to the quote at 14, and reading goes
            // on at 15; nothing stops the name hidden, so `i` becomes npos and the loop ends.
            for (std::size_t i = nameEnd; i != std::string_view::npos && i < tag.size();) {
                while (i < tag.size() && tag[i] == ' ') ++i;
                if (i >= tag.size()) break;
                const std::size_t stop = tag.find_first_of("= ", i);
                std::string name(tag.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i));
                if (stop != std::string_view::npos && tag[stop] == '=') {
                    const std::size_t valueEnd = tag.find('"', stop + 2);
                    e->attributes.emplace_back(name, unescaped(tag.substr(stop + 2, valueEnd - stop - 2)));
                    i = valueEnd + 1;
                } else {
                    e->attributes.emplace_back(name, "");
                    i = stop;
                }
            }
            Node* made = e.get();
            adopt(*open, std::move(e), open->children.size());
            if (!isVoid(made->name)) open = made;
        }
        // The top nodes still point at the holder, which ends with this call; they get their real
        // parent when the caller adopts them.
        for (auto& c : holder->children) c->parent = nullptr;
        return std::move(holder->children);
    }
    static void write(std::string& out, const Node& n) {
        if (n.name.empty()) {
            escape(out, n.text);
            return;
        }
        out += '<' + n.name;
        for (const auto& [k, v] : n.attributes) {
            out += ' ' + k;
            if (!v.empty()) {
                out += "=\"";
                escape(out, v);
                out += '"';
            }
        }
        out += '>';
        if (isVoid(n.name)) return;
        // The mirror of parse, which drops one newline after the start tag: a text that begins
        // with a newline is written with two and reads back unchanged.
        if (n.name == "textarea" && !n.children.empty() && n.children.front()->name.empty() &&
            !n.children.front()->text.empty() && n.children.front()->text.front() == '\n') {
            out += '\n';
        }
        for (const auto& c : n.children) write(out, *c);
        out += "</" + n.name + '>';
    }
    static void adopt(Node& parent, std::unique_ptr<Node> n, std::size_t at) {
        n->parent = &parent;
        parent.children.insert(parent.children.begin() + static_cast<long>(at), std::move(n));
    }
    static std::size_t indexOf(const Node& n) {
        const auto& siblings = n.parent->children;
        for (std::size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i].get() == &n) return i;
        }
        return siblings.size();
    }
    static Node* keyed(const Node& n, const std::string& key) {
        for (const auto& c : n.children) {
            if (c->keyedAs(key)) return c.get();
            if (Node* found = keyed(*c, key)) return found;
        }
        return nullptr;
    }
    static Node* child(const Node& n, const std::string& key) {
        for (const auto& c : n.children) {
            if (c->keyedAs(key)) return c.get();
        }
        return nullptr;
    }
    // Null names the root, a string a key anywhere on the page, and an array a key or null
    // followed by child indexes: ["a",0,2] is the third child of the first child of the element
    // keyed a. Texts count as children, which is how a text, having no key, can be reached. An
    // index past the end gives null, and apply then fails.
    Node* resolve(const nlohmann::json& t) {
        if (t.is_null()) return root_.get();
        if (t.is_string()) return keyed(*root_, t.get<std::string>());
        Node* n = t[0].is_null() ? root_.get() : keyed(*root_, t[0].get<std::string>());
        for (std::size_t i = 1; n && i < t.size(); ++i) {
            const auto index = t[i].get<std::size_t>();
            n = index < n->children.size() ? n->children[index].get() : nullptr;
        }
        return n;
    }
    // A patch keeps the page's own elements (data-owned) whose keys it still holds, as they are.
    static void keepOwned(Node& old, std::vector<std::unique_ptr<Node>>& fresh) {
        std::vector<Node*> owned;
        std::function<void(Node&)> collect = [&](Node& n) {
            for (auto& c : n.children) {
                // The search does not go inside an owned element: what it holds moves along with
                // it and must not be kept a second time on its own.
                if (c->attribute("data-owned")) owned.push_back(c.get());
                else collect(*c);
            }
        };
        collect(old);
        for (Node* mine : owned) {
            const std::string key = *mine->attribute("data-id");
            std::function<bool(std::vector<std::unique_ptr<Node>>&, Node*)> swap =
                [&](std::vector<std::unique_ptr<Node>>& list, Node* parent) {
                    for (auto& c : list) {
                        if (c->keyedAs(key)) {
                            // Moving the element out leaves an empty slot, so the old tree can
                            // only be discarded afterwards, as both calls in apply do. An owned
                            // element whose key is not in the new markup stays in the old tree and
                            // goes with it.
                            auto kept = std::move(mine->parent->children[indexOf(*mine)]);
                            kept->parent = parent;
                            // The new markup's version of the element is dropped here, so
                            // attributes and children the patch sent for it do not reach the page.
                            c = std::move(kept);
                            return true;
                        }
                        if (swap(c->children, c.get())) return true;
                    }
                    return false;
                };
            swap(fresh, nullptr);
        }
    }

    std::unique_ptr<Node> root_;
};

// The update stream of a page: GET /events, then one JSON update per "render" event. Keeps the
// page it would hold by applying each update (the whole body first, operations later).
class UpdateStream {
public:
    // `more`: further query fields ("&size=500,700").
    UpdateStream(std::uint16_t port, const std::string& token, const std::string& client, const std::string& more = {})
        : connection_(port) {
        connection_.send("GET /events?token=" + token + "&client=" + client + more +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // The next update, or none within `limit`. Throws when an update does not apply to the page held.
    std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto& data = connection_.received();
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (bool last = false; !last;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The pass that finds the time run out still looks through the buffer, so an update
            // brought by the last read is not lost. With a limit of 0 only what is already
            // buffered is looked at.
            last = left.count() <= 0;
            // The reply's header is cut off once, before events are looked for, and status() stays
            // 0 until then. Its lines end in "\r\n", so the "\n\n" that ends an event does not
            // match inside it.
            if (status_ == 0 && data.find("\r\n\r\n") != std::string::npos) {
                status_ = std::stoi(data.substr(9, 3));
                data.erase(0, data.find("\r\n\r\n") + 4);
            }
            auto end = data.find("\n\n");
            while (end != std::string::npos) {
                std::string event = data.substr(0, end);
                data.erase(0, end + 2);
                auto at = event.find("data: ");
                if (event.find("event: render") != std::string::npos && at != std::string::npos) {
                    lastBytes_ = event.size() - at - 6;
                    auto update = nlohmann::json::parse(event.substr(at + 6));
                    apply(update);
                    return update;
                }
                end = data.find("\n\n");
            }
            if (!last) connection_.read(left, "\n\n");
        }
        return std::nullopt;
    }
    int status() const { return status_; }
    // The body of the page as it stands after the updates so far.
    std::string bodyText() const { return page_.html(); }
    TestPage& page() { return page_; }
    // The bytes of the last update's data.
    std::size_t lastBytes() const { return lastBytes_; }
    RawConnection& connection() { return connection_; }

private:
    void apply(const nlohmann::json& update) {
        // Whole markup replaces everything held, owned elements included; operations change what
        // is there. A failure throws, because the page held may be changed halfway and later
        // updates would build on it.
        if (update.contains("html")) {
            page_.load(update["html"].get<std::string>());
        } else if (std::string problem; !page_.apply(update["ops"], &problem)) {
            throw std::runtime_error("an update does not apply to the page: " + problem);
        }
    }

    RawConnection connection_;
    int status_ = 0;
    TestPage page_;
    std::size_t lastBytes_ = 0;
};

}  // namespace varnu::testing
