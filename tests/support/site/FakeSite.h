#pragma once
// A fake community site on loopback https for the resources suites: the torrent list page
// (torrents.php with search, cat and page), detail pages (details.php?id=), .torrent downloads
// (download.php?id=) and posters (/posters/<id>.png), all in the site's own HTML as the saved pages
// of tests/VarnuIOS/site/fixtures show it, and its login page for any request without the member's
// cookie. Torrents, categories, the page size and the accepted cookie are set by the test; every
// request is logged (the underlying LoopbackHTTPServer). Handlers run on the server's threads.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"

namespace varnu::testing {

struct FakeSiteTorrent {
    std::int64_t id = 0;
    std::string title;
    std::string subtitle;
    std::int64_t categoryID = 0;
    std::string size = "1.2 GB";
    std::int64_t seeders = 10, leechers = 2, completed = 30;
    std::string published = "2024-05-01 12:30:45";
    bool free = false;  // a "免费" promotion mark
    std::string description = "剧情简介";
    std::string posterPNG;     // the poster's bytes; empty: the detail page shows none
    std::string torrentFile;   // what download.php answers
    std::string downloadName;  // the detail page's link text (the .torrent file name)
};

class FakeSite {
public:
    explicit FakeSite(TestCertificate certificate);

    std::string origin() const { return server_.origin(); }
    LoopbackHTTPServer& server() { return server_; }
    const TestCertificate& certificate() const { return certificate_; }

    // What every request must carry in its Cookie header (all of it); others get the login page.
    void setCookie(std::string cookie);
    void setCategories(std::vector<std::pair<std::int64_t, std::string>> categories);
    void setTorrents(std::vector<FakeSiteTorrent> torrents);
    void setPageSize(std::size_t size);

    // List pages (or the detail page of `id`) wait until `gate` opens (at most 30 s); null: no wait.
    void holdLists(std::shared_ptr<LoopbackGate> gate);
    void holdDetail(std::int64_t id, std::shared_ptr<LoopbackGate> gate);
    // List pages answer with this status and a short error page (0: as usual).
    void failLists(int status);

    std::vector<LoopbackRequest> listRequests() const { return server_.requestsFor("/torrents.php"); }
    std::vector<LoopbackRequest> detailRequests() const { return server_.requestsFor("/details.php"); }

    // The HTML of list page `page` (from 1) for a search text and category, as served.
    std::string listPage(const std::string& search, std::int64_t category, std::int64_t page) const;
    std::string detailPage(std::int64_t id) const;
    static std::string loginPage();

private:
    LoopbackResponse answer(const LoopbackRequest& request);
    bool signedIn(const LoopbackRequest& request) const;
    std::optional<FakeSiteTorrent> torrent(std::int64_t id) const;
    std::string categoryName(std::int64_t id) const;

    TestCertificate certificate_;
    mutable std::mutex mutex_;
    std::string cookie_;
    std::vector<std::pair<std::int64_t, std::string>> categories_;
    std::vector<FakeSiteTorrent> torrents_;
    std::size_t pageSize_ = 50;
    std::shared_ptr<LoopbackGate> listGate_;
    std::map<std::int64_t, std::shared_ptr<LoopbackGate>> detailGates_;
    int listStatus_ = 0;
    LoopbackHTTPServer server_;
};

// A PNG poster of `width` × `height` made by ffmpeg (a test pattern with `hue` in degrees), cached
// under the tests' media directory.
std::string posterPNG(int width, int height, int hue);

}  // namespace varnu::testing
