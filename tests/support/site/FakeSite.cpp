/*
 * Plays a torrent site whose HTML pages are built on each request from lists the test sets.
 * Requests come in through answer(), which serves posters to anyone, checks the cookie, and then
 * routes to the list, the detail page or the torrent download. The test's setters and the server's
 * handler share the state under mutex_. Gates are copied out and waited on without that lock, so a
 * test can change the site while a request is held.
 */
#include "tests/support/site/FakeSite.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tests/support/core/Process.h"

namespace varnu::testing {

namespace {

// Works character by character, so an ampersand it has just written is not escaped again. Single
// quotes pass through unchanged, which suits these pages because their attributes use double
// quotes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Undoes form encoding: "a%20b+c" becomes "a b c". A percent sign without two hex digits after it
// is kept as it is, so "100%" stays "100%". Bytes are decoded one at a time, which puts a UTF-8
// character back together from its escapes.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on the raw ampersands before decoding, so "search=a%26b" yields "a&b" instead of being
// cut in two. The first pair with the name wins. A name without "=" gives an empty string, while
// an absent name gives nullopt.
std::optional<std::string> queryValue(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const std::size_t eq = pair.find('=');
        if (decoded(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : decoded(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

// Missing, empty, non-numeric and overflowing text all become 0, so a bad query never throws out
// of the handler. Trailing text is ignored: "12abc" gives 12. For the callers, 0 means every
// category or the first page.
std::int64_t number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    try {
        return std::stoll(*text);
    } catch (...) {
        return 0;
    }
}

// Works on single bytes; in the C locale only A to Z change, so the bytes of Chinese text stay
// intact. The unsigned char parameter matters because tolower is undefined for negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

LoopbackResponse html(std::string body) {
    return LoopbackResponse::text(200, std::move(body), "text/html; charset=utf-8");
}

}  // namespace

// server_ is built from the member, as the parameter has already been moved from, so certificate_
// must be declared before server_. The handler captures this and is valid only while the object
// stays at its address.
FakeSite::FakeSite(TestCertificate certificate) : certificate_(std::move(certificate)), server_(certificate_) {
    server_.setFallback([this](const LoopbackRequest& request) { return answer(request); });
}

void FakeSite::setCookie(std::string cookie) {
    std::lock_guard lock(mutex_);
    cookie_ = std::move(cookie);
}
void FakeSite::setCategories(std::vector<std::pair<std::int64_t, std::string>> categories) {
    std::lock_guard lock(mutex_);
    categories_ = std::move(categories);
}
// Replaces the whole list; its order is the order of the rows on the list pages.
void FakeSite::setTorrents(std::vector<FakeSiteTorrent> torrents) {
    std::lock_guard lock(mutex_);
    torrents_ = std::move(torrents);
}
void FakeSite::setPageSize(std::size_t size) {
    std::lock_guard lock(mutex_);
    // At least 1: with a size of 0 a page would show no rows and still offer a next page whenever
    // something matched.
    pageSize_ = std::max<std::size_t>(1, size);
}

// Applies to list requests that arrive from now on; a request already waiting keeps its own copy
// of the earlier gate. A null gate lifts the hold.
void FakeSite::holdLists(std::shared_ptr<LoopbackGate> gate) {
    std::lock_guard lock(mutex_);
    listGate_ = std::move(gate);
}
void FakeSite::holdDetail(std::int64_t id, std::shared_ptr<LoopbackGate> gate) {
    std::lock_guard lock(mutex_);
    detailGates_[id] = std::move(gate);
}
// The status is sent in place of each list page until it is set back to 0, which means answer
// normally.
void FakeSite::failLists(int status) {
    std::lock_guard lock(mutex_);
    listStatus_ = status;
}

// With no cookie set, nobody is signed in. Otherwise the expected text may stand anywhere in the
// header, so "sid=1" is found in "lang=zh; sid=1". Takes mutex_ itself, so the caller must not
// hold it.
bool FakeSite::signedIn(const LoopbackRequest& request) const {
    std::lock_guard lock(mutex_);
    const auto cookie = request.header("Cookie");
    return !cookie_.empty() && cookie && cookie->find(cookie_) != std::string::npos;
}

// Returns a copy that stays valid after the lock is released, even if setTorrents replaces the
// list. With duplicate ids the first entry wins.
std::optional<FakeSiteTorrent> FakeSite::torrent(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& t : torrents_) {
        if (t.id == id) return t;
    }
    return std::nullopt;
}

// Reads categories_ without locking: the caller must hold mutex_, as listPage and detailPage do.
// Locking here would deadlock them. An id that is not in the list gets the catch-all name.
std::string FakeSite::categoryName(std::int64_t id) const {
    for (const auto& [categoryID, name] : categories_) {
        if (categoryID == id) return name;
    }
    return "其他";
}

std::string FakeSite::loginPage() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>VARNU :: 登录</title></head><body>"
           "<form method=\"post\" action=\"takelogin.php\"><p>未登录或登录已过期</p>"
           "<table><tr><td class=\"rowhead\">用户名：</td><td><input type=\"text\" name=\"username\" /></td></tr>"
           "<tr><td class=\"rowhead\">密码：</td><td><input type=\"password\" name=\"password\" /></td></tr></table>"
           "<a href=\"login.php?returnto=torrents.php\">登录</a></form></body></html>";
}

// The page number counts from 1 here, while the query and the links count from 0. The lock is held
// to the end because the matches are pointers into torrents_, which a setter could replace.
std::string FakeSite::listPage(const std::string& search, std::int64_t category, std::int64_t page) const {
    std::lock_guard lock(mutex_);
    std::vector<const FakeSiteTorrent*> matching;
    for (const auto& t : torrents_) {
        if (category > 0 && t.categoryID != category) continue;
        // The title is matched without regard to ASCII case, the subtitle byte for byte. One of
        // the two is enough.
        if (!search.empty() && lower(t.title).find(lower(search)) == std::string::npos &&
            t.subtitle.find(search) == std::string::npos) {
            continue;
        }
        matching.push_back(&t);
    }
    // With 5 matches and 2 to a page, page 2 starts at index 2 and has a next page since 4 < 5;
    // page 3 starts at index 4, shows one row and has none. A page below 1 is treated as the
    // first.
    const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(page - 1, 0)) * pageSize_;
    const bool more = first + pageSize_ < matching.size();

    std::string out =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
        "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n<title>VARNU :: "
        "种子</title>\n"
        "</head>\n<body>\n<table class=\"mainouter\" width=\"100%\"><tr><td id=\"outer\" class=\"outer\">\n"
        "<table id=\"cat-filter\" class=\"searchbox\"><tr>\n";
    for (const auto& [id, name] : categories_) {
        out += "<td class=\"bottom\"><a href=\"?cat=" + std::to_string(id) + "\"><img src=\"pic/cattrans.gif\" alt=\"" +
               escaped(name) + "\" /></a></td>\n";
    }
    out += "</tr></table>\n<p align=\"center\">";
    // Links carry the zero-based number that answer() adds 1 to: on page 3 the previous link says
    // page=1, which is page 2.
    out += page > 1 ? "<a href=\"?page=" + std::to_string(page - 2) + "\"><b>&lt;&lt;&nbsp;上一页</b></a>"
                    : "<font class=\"gray\"><b>&lt;&lt;&nbsp;上一页</b></font>";
    out += "&nbsp;|&nbsp;";
    // The current one-based number is already the zero-based number of the next page. On the last
    // page the label stays but is no longer a link, so its text alone does not show that more
    // follows.
    out += more ? "<a href=\"?seeders=&amp;incldead=1&amp;page=" + std::to_string(page) +
                      "\"><b>下一页&nbsp;&gt;&gt;</b></a>"
                : "<font class=\"gray\"><b>下一页&nbsp;&gt;&gt;</b></font>";
    out +=
        "</p>\n<table class=\"torrents\" cellspacing=\"0\" cellpadding=\"5\" width=\"100%\">\n"
        "<tr><td class=\"colhead\">类型</td><td class=\"colhead\">标题</td><td class=\"colhead\">评论</td>"
        "<td class=\"colhead\">存活时间</td><td class=\"colhead\">大小</td><td class=\"colhead\">种子数</td>"
        "<td class=\"colhead\">下载数</td><td class=\"colhead\">完成数</td><td class=\"colhead\">发布者</td></tr>\n";
    // A page past the end gives a table with just its heading row.
    for (std::size_t i = first; i < matching.size() && i < first + pageSize_; ++i) {
        const FakeSiteTorrent& t = *matching[i];
        const std::string id = std::to_string(t.id);
        const std::string categoryText = escaped(categoryName(t.categoryID));
        out += "<tr>\n<td class=\"rowfollow nowrap\" valign=\"middle\" style=\"padding: 0px\"><a href=\"?cat=" +
               std::to_string(t.categoryID) + "\"><img src=\"pic/cattrans.gif\" alt=\"" + categoryText + "\" title=\"" +
               categoryText + "\" /></a></td>\n";
        // The name cell holds a table of its own, so its cells nest inside the row. Only the outer
        // cells line up with the heading columns.
        out +=
            "<td class=\"rowfollow\" width=\"100%\" align=\"left\"><table class=\"torrentname\" width=\"100%\"><tr>"
            "<td class=\"embedded\"><a title=\"" +
            escaped(t.title) + "\" href=\"details.php?id=" + id + "&amp;hit=1\"><b>" + escaped(t.title) + "</b></a>";
        // This image is the only mark of a free torrent in the row.
        if (t.free) out += " <img class=\"pro_free\" src=\"pic/trans.gif\" alt=\"Free\" title=\"免费\" />";
        out += "<br /><span>" + escaped(t.subtitle) +
               "</span></td><td width=\"80\" class=\"embedded\"><a href=\"download.php?id=" + id +
               "\"><img class=\"download\" src=\"pic/trans.gif\" alt=\"download\" /></a></td></tr></table></td>\n";
        out += "<td class=\"rowfollow\"><a href=\"comment.php?action=add&amp;pid=" + id +
               "&amp;type=torrent\">0</a></td>\n";
        // The configured time is only in the title attribute; the visible age is fixed text
        // whatever the time is.
        out += "<td class=\"rowfollow nowrap\"><span title=\"" + escaped(t.published) + "\">3天<br />前</span></td>\n";
        out += "<td class=\"rowfollow\">" + escaped(t.size) + "</td>\n";
        out += "<td class=\"rowfollow\" align=\"center\"><b>" + std::to_string(t.seeders) + "</b></td>\n";
        out += "<td class=\"rowfollow\"><b>" + std::to_string(t.leechers) + "</b></td>\n";
        out += "<td class=\"rowfollow\"><b>" + std::to_string(t.completed) + "</b></td>\n";
        out += "<td class=\"rowfollow\"><i>匿名</i></td>\n</tr>\n";
    }
    out += "</table>\n</td></tr></table>\n</body>\n</html>\n";
    return out;
}

// Works on a copy of the torrent, so the lock is needed again only to look up the category name.
// An unknown id still yields a normal page, with a message instead of details, which answer()
// sends with status 200.
std::string FakeSite::detailPage(std::int64_t id) const {
    const auto found = torrent(id);
    if (!found) return "<!DOCTYPE html><html><body><h1>没有该ID的种子</h1></body></html>";
    const FakeSiteTorrent& t = *found;
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = categoryName(t.categoryID);
    }
    const std::string sid = std::to_string(t.id);
    // Without a download name one is made from the title: "Film" becomes "[VARNU].Film.torrent".
    const std::string fileName = t.downloadName.empty() ? "[VARNU]." + t.title + ".torrent" : t.downloadName;
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" /><title>VARNU :: 种子详情 \"" +
                      escaped(t.title) +
                      "\"</title></head>\n<body>\n<table class=\"mainouter\" width=\"100%\"><tr><td class=\"outer\">\n"
                      "<h1 align=\"center\" id=\"top\">" +
                      escaped(t.title) + (t.free ? "&nbsp;<b>[免费]</b>" : "") +
                      "</h1>\n<table width=\"97%\" cellspacing=\"0\" cellpadding=\"5\">\n";
    out +=
        "<tr><td class=\"rowhead\" width=\"13%\">下载</td><td class=\"rowfollow\" align=\"left\"><a class=\"index\" "
        "href=\"download.php?id=" +
        sid + "&amp;passkey=0123abcd\">" + escaped(fileName) + "</a></td></tr>\n";
    out +=
        "<tr><td class=\"rowhead nowrap\" valign=\"top\" align=\"right\">副标题</td><td class=\"rowfollow\" "
        "valign=\"top\" "
        "align=\"left\">" +
        escaped(t.subtitle) + "</td></tr>\n";
    out +=
        "<tr><td class=\"rowhead nowrap\" valign=\"top\" align=\"right\">基本信息</td><td class=\"rowfollow\" "
        "valign=\"top\" "
        "align=\"left\"><b><b>大小：</b></b>" +
        escaped(t.size) + "&nbsp;&nbsp;&nbsp;<b>类型:</b>&nbsp;" + escaped(name) + "</td></tr>\n";
    out +=
        "<tr><td class=\"rowhead nowrap\">发布</td><td class=\"rowfollow\"><span title=\"" + escaped(t.published) +
        "\">3天前</span> 由 <span class=\"nowrap Uploader_Name\"><a href=\"userdetails.php?id=5\"><b>发布者甲</b></a>"
        "</span></td></tr>\n";
    out += "<tr><td class=\"rowhead nowrap\">简介</td><td class=\"rowfollow\" align=\"left\"><div id=\"kdescr\">";
    // An absolute address on this same server, with the torrent's id as the file name, which
    // answer() reads back. Without poster bytes there is no image tag at all.
    if (!t.posterPNG.empty()) out += "<img alt=\"poster\" src=\"" + origin() + "/posters/" + sid + ".png\" /><br />";
    out += "剧情简介：<br />" + escaped(t.description) +
           "</div></td></tr>\n</table>\n</td></tr></table>\n</body></html>\n";
    return out;
}

// The order of the checks matters: posters come before the sign-in check, so an image loader that
// sends no cookie still gets them, and everything after it needs the cookie. Paths not handled
// here end in 404.
LoopbackResponse FakeSite::answer(const LoopbackRequest& request) {
    if (request.path.rfind("/posters/", 0) == 0) {
        // 9 is the length of "/posters/". "/posters/42.png" leaves "42.png", and the part before
        // the dot gives id 42.
        const std::string file = request.path.substr(9);
        const auto found = torrent(number(file.substr(0, file.find('.'))));
        if (!found || found->posterPNG.empty()) return LoopbackResponse::text(404, "not found");
        return LoopbackResponse::text(200, found->posterPNG, "image/png");
    }
    if (!signedIn(request)) {
        // Signed out, a download is redirected to the login address, while other paths get the
        // login page itself with status 200. A client has to recognise that page by its content.
        if (request.path == "/download.php")
            return LoopbackResponse::redirect(302, origin() + "/login.php?returnto=torrents.php");
        return html(loginPage());
    }
    if (request.path == "/torrents.php") {
        std::shared_ptr<LoopbackGate> gate;
        int status = 0;
        {
            // Copied out so the wait below does not hold mutex_, which would block the setters and
            // other requests. The status is also fixed here, before the wait, whereas the rows are
            // read after it and show changes made while the request was held.
            std::lock_guard lock(mutex_);
            gate = listGate_;
            status = listStatus_;
        }
        if (gate) gate->waitOpen(std::chrono::seconds(30));
        if (status != 0)
            return LoopbackResponse::text(status, "<html><body>服务器错误</body></html>", "text/html; charset=utf-8");
        // A missing page parameter reads as 0 and becomes page 1.
        return html(listPage(queryValue(request.query, "search").value_or(""), number(queryValue(request.query, "cat")),
                             number(queryValue(request.query, "page")) + 1));
    }
    if (request.path == "/details.php") {
        const std::int64_t id = number(queryValue(request.query, "id"));
        std::shared_ptr<LoopbackGate> gate;
        {
            std::lock_guard lock(mutex_);
            // find rather than operator[], so that asking for a page does not add an empty gate
            // for its id.
            if (auto it = detailGates_.find(id); it != detailGates_.end()) gate = it->second;
        }
        if (gate) gate->waitOpen(std::chrono::seconds(30));
        return html(detailPage(id));
    }
    if (request.path == "/download.php") {
        const auto found = torrent(number(queryValue(request.query, "id")));
        // A torrent without file bytes answers just as an unknown id does.
        if (!found || found->torrentFile.empty()) return LoopbackResponse::text(404, "not found");
        return LoopbackResponse::text(200, found->torrentFile, "application/x-bittorrent");
    }
    return LoopbackResponse::text(404, "not found");
}

// Takes one frame of ffmpeg's test pattern as PNG from its standard output. The hue is an angle in
// degrees that turns the colours, so posters made with different values can be told apart. Needs
// ffmpeg to be installed.
std::string posterPNG(int width, int height, int hue) {
    const ProcessResult made = runProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1", "-vf",
         "hue=h=" + std::to_string(hue), "-frames:v", "1", "-f", "image2pipe", "-vcodec", "png", "-"});
    // The size check catches a run that exits with 0 but writes next to nothing.
    if (made.exitCode != 0 || made.output.size() < 64) throw std::runtime_error("ffmpeg could not make a poster");
    return made.output;
}

}  // namespace varnu::testing
