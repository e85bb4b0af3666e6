// varnu-demo-servers: a community to look at the app without one. Starts the project's fake portal
// (a demo member who signs in by UID and code, a chat room with a few messages) and fake Emby server
// (a film library of a few ffmpeg-made films, one of them in two versions, a series of one season
// with episode stills, posters and backdrops) on 127.0.0.1, the portal's catalog of that server
// (its summary, directory and works' details: DemoCatalog.h), a second Emby server of the member's
// own on loopback https (homeEmby below), prints where they listen and how to sign in as shell
// assignments, then serves until SIGINT or SIGTERM.
//
//   VARNU_PORTAL_BASE_URL=http://127.0.0.1:<port> VARNU_DEMO_PORTAL_ROOT=<the certificate of its https side>
//   VARNU_DEMO_EMBY_URL=http://127.0.0.1:<port>/emby
//   VARNU_DEMO_UID=... VARNU_DEMO_CODE=... VARNU_DEMO_EMBY_USER=... VARNU_DEMO_EMBY_PASSWORD=...
//   VARNU_DEMO_TELEGRAM_BOT=http://127.0.0.1:<port>/demo/telegram (where a Telegram sign-in is confirmed)
//   VARNU_DEMO_HOME_EMBY_URL=https://127.0.0.1:<port>/emby VARNU_DEMO_HOME_EMBY_ROUTE=<its second address>
//   VARNU_DEMO_HOME_EMBY_ROOT=<its certificate>
//   VARNU_DEMO_HOME_EMBY_USER=... VARNU_DEMO_HOME_EMBY_PASSWORD=...
//   VARNU_DEMO_RELEASE_HOST=<the app's release host> VARNU_DEMO_RELEASE_PROXY=http://127.0.0.1:<port>
//   VARNU_DEMO_RELEASE_ROOT=<its certificate> (DemoReleaseHost below)
//   VARNU_DEMO_READY=1
//
// VARNU_DEMO_EMBY_PORT names the port the Emby server listened on last time: it listens there again
// when the port is free, so the app's stored Emby address (and its session, whose token the server
// gives again) still reaches it after a restart.
// The media are made once into the tree's media fixtures folder (VARNU_TEST_MEDIA_DIR) and reused.
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/System/Bundle.h"
#include "tests/support/catalog/FakeCatalogOffer.h"
#include "tests/support/demo/DemoCatalog.h"
#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/downloaders/TorrentFixture.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeAvatar.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakeDice.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/FakeScratch.h"
#include "tests/support/portal/FakeSecretary.h"
#include "tests/support/portal/FakeTexas.h"
#include "tests/support/portal/FakeWallet.h"
#include "tests/support/site/FakeSite.h"
#include "tests/support/site/SiteCookieCloud.h"

namespace varnu_demo_servers {

using nlohmann::json;
using varnu::testing::FakeCatalogOffer;
using varnu::testing::FakeChat;
using varnu::testing::FakeDice;
using varnu::testing::FakeEmbyRequest;
using varnu::testing::FakeEmbyServer;
using varnu::testing::FakeGames;
using varnu::testing::FakeLottery;
using varnu::testing::FakeLuckyWheel;
using varnu::testing::FakePortal;
using varnu::testing::FakeScratch;
using varnu::testing::FakeSecretary;
using varnu::testing::FakeStable;
using varnu::testing::FakeTexas;
using varnu::testing::FakeWallet;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

constexpr int demoUid = 100001;
constexpr const char* demoCode = "246810";
constexpr const char* embyUser = "demo";
constexpr const char* embyPassword = "demo";
constexpr const char* siteCookie = "c_secure_uid=100001; c_secure_pass=demo-pass";
// The community site's first torrent (a free 2160p film), which the chat room's pinned-torrent
// notice names.
constexpr std::int64_t firstSiteTorrentID = 3001;
constexpr const char* firstSiteTorrentTitle = "Dune.Part.Two.2024.2160p.UHD.BluRay.x265.10bit.HDR.DTS-HD.MA.7.1-GRP";
constexpr const char* firstSiteTorrentSubtitle = "沙丘2 | 主演: 提莫西·查拉梅 / 赞达亚 / 丽贝卡·弗格森 / 哈维尔·巴登";

// A clip of `seconds` from an ffmpeg test source, H.264 and AAC in MP4.
std::filesystem::path clip(const std::string& name, const std::string& source, int seconds, int tone) {
    return MediaFixtures::make("demo-" + name + ".mp4",
                               {"-f",        "lavfi",
                                "-i",        source + ":rate=25",
                                "-f",        "lavfi",
                                "-i",        "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000",
                                "-t",        std::to_string(seconds),
                                "-map",      "0:v",
                                "-map",      "1:a",
                                "-c:v",      "libx264",
                                "-preset",   "veryfast",
                                "-g",        "50",
                                "-pix_fmt",  "yuv420p",
                                "-c:a",      "aac",
                                "-ac",       "2",
                                "-movflags", "+faststart"});
}

// A picture of `width` × `height`: a two-colour gradient of `seed`.
std::filesystem::path picture(const std::string& name, int width, int height, int seed) {
    static const char* const colours[] = {"0x1d3557", "0xe63946", "0x2a9d8f", "0xe9c46a", "0x6d597a",
                                          "0x264653", "0xf4a261", "0x457b9d", "0x8338ec", "0x3a5a40"};
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return MediaFixtures::make("demo-" + name + "-" + size + ".png",
                               {"-f", "lavfi", "-i",
                                "gradients=s=" + size + ":c0=" + colours[seed % 10] +
                                    ":c1=" + colours[(seed + 3) % 10] + ":x0=0:y0=0:x1=" + std::to_string(width) +
                                    ":y1=" + std::to_string(height) + ":nb_colors=2:seed=" + std::to_string(seed),
                                "-frames:v", "1", "-update", "1"});
}

// The "LastPlayedDate" of a position the demo's servers hold: `secondsAgo` before the demo started,
// as a real server answers a position watched on another device just before this run. The app's
// home outlives the demo's servers, and its record of having finished an item on this device in an
// earlier run is later than any fixed date, so a fixed one left that position out of the continue
// row and the next episode started at 00:00, where a real server, having heard that finish, holds
// no such position at all.
std::string playedBeforeThisRun(int secondsAgo) {
    static const std::time_t started = std::time(nullptr);
    const std::time_t at = started - secondsAgo;
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.0000000Z", &utc);
    return text;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

json streams(int height) {
    return json::array({{{"Index", 0},
                         {"Type", "Video"},
                         {"Codec", "h264"},
                         {"Width", height * 16 / 9},
                         {"Height", height},
                         {"BitDepth", 8},
                         {"AverageFrameRate", 25.0},
                         {"IsDefault", true},
                         {"DisplayTitle", std::to_string(height) + "p H264"}},
                        {{"Index", 1},
                         {"Type", "Audio"},
                         {"Codec", "aac"},
                         {"Language", "chi"},
                         {"Channels", 2},
                         {"ChannelLayout", "stereo"},
                         {"IsDefault", true},
                         {"DisplayTitle", "中文 AAC 立体声"}}});
}

json source(const std::string& itemID, const std::string& sourceID, const std::string& name, int height,
            std::int64_t size, std::int64_t bitrate) {
    return {{"Id", sourceID},
            {"Name", name},
            {"Path", "/media/" + itemID + "." + std::to_string(height) + "p.mp4"},
            {"Container", "mp4"},
            {"Size", size},
            {"Bitrate", bitrate},
            {"SupportsDirectPlay", true},
            {"DirectStreamUrl", "/videos/" + itemID + "/stream.mp4?Static=true&MediaSourceId=" + sourceID},
            {"MediaStreams", streams(height)}};
}

// A film of a demo library: its clip's ffmpeg source and tone, its year and overview.
struct DemoFilm {
    const char* id;
    const char* name;
    const char* source;
    int tone, year;
    const char* overview;
};

// The Emby item of `film` in `library` with its `sources`: added on the first of `addedMonth` of its
// year, premiered a month before, rated `rating`, a favourite when `favourite`, not yet watched.
json demoFilmItem(const DemoFilm& film, const std::string& library, const json& sources, int addedMonth, double rating,
                  bool favourite) {
    // The first of a month of the film's year at `time`, as Emby writes dates.
    const auto first = [&film](int month, const char* time) {
        return std::to_string(film.year) + (month < 10 ? "-0" : "-") + std::to_string(month) + "-01T" + time +
               ".0000000Z";
    };
    const std::string id = film.id;
    return {{"Id", id},
            {"Name", film.name},
            {"Type", "Movie"},
            {"ParentId", library},
            {"ProductionYear", film.year},
            {"DateCreated", first(addedMonth, "10:00:00")},
            {"PremiereDate", first(addedMonth - 1, "00:00:00")},
            {"RunTimeTicks", 200000000LL},
            {"Overview", film.overview},
            {"CommunityRating", rating},
            {"Genres", json::array({"剧情"})},
            {"Container", "mp4"},
            {"ImageTags", {{"Primary", "p-" + id}}},
            {"BackdropImageTags", json::array({"b-" + id})},
            {"MediaSources", sources},
            {"MediaStreams", sources[0]["MediaStreams"]},
            {"UserData", {{"IsFavorite", favourite}, {"Played", false}, {"PlaybackPositionTicks", 0}}}};
}

// --- The download clients -----------------------------------------------------------------------
// A qBittorrent and a Transmission for the resources tab's downloaders: Debian's qbittorrent-nox and
// transmission-daemon on 127.0.0.1, each in its own folder under VARNU_DEMO_HOME/downloaders (a
// scratch folder without it, gone with the demo), on the port it had last time when that is free
// (the app keeps the address the member entered), stopped with the demo. A client that does not
// start is left out with a line on the error output: the rest of the demo goes on.
struct DemoDownloadClients {
    std::filesystem::path folder;
    bool scratch = false;
    std::unique_ptr<varnu::testing::QBittorrentDaemon> qbittorrent;
    std::unique_ptr<varnu::testing::TransmissionDaemon> transmission;

    ~DemoDownloadClients() {
        qbittorrent.reset();
        transmission.reset();
        std::error_code ignored;
        if (scratch) std::filesystem::remove_all(folder, ignored);
    }
};

std::uint16_t keptPort(const std::filesystem::path& folder) {
    std::ifstream in(folder / "port");
    long port = 0;
    in >> port;
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

template <class Daemon>
std::unique_ptr<Daemon> startDownloadClient(const std::filesystem::path& folder, const char* name) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    auto daemon = std::make_unique<Daemon>(folder, keptPort(folder));
    if (!daemon->start()) {
        std::fprintf(stderr, "varnu-demo-servers: %s did not start, the demo goes on without it:\n%s\n", name,
                     daemon->log().c_str());
        return nullptr;
    }
    std::ofstream(folder / "port", std::ios::trunc) << daemon->port() << "\n";
    std::error_code ignored;
    std::filesystem::permissions(folder / "port",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
    return daemon;
}

// Started before the demo blocks its stop signals: the daemons inherit the signal mask, and one
// that ignores TERM would only go with KILL, its resume data unsaved.
std::unique_ptr<DemoDownloadClients> startDownloadClients() {
    auto clients = std::make_unique<DemoDownloadClients>();
    if (const char* home = std::getenv("VARNU_DEMO_HOME"); home && *home) {
        clients->folder = std::filesystem::path(home) / "downloaders";
    } else {
        clients->folder = std::filesystem::temp_directory_path() /
                          ("varnu-demo-downloaders-" + std::to_string(::getpid()));
        clients->scratch = true;
    }
    // The clients' folders hold their configurations (the web interfaces' passwords among them):
    // the member's alone, as the app's own files are.
    std::filesystem::create_directories(clients->folder);
    std::filesystem::permissions(clients->folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    clients->qbittorrent = startDownloadClient<varnu::testing::QBittorrentDaemon>(clients->folder / "qbittorrent",
                                                                                  "qbittorrent-nox");
    clients->transmission = startDownloadClient<varnu::testing::TransmissionDaemon>(clients->folder / "transmission",
                                                                                    "transmission-daemon");
    return clients;
}

void printDownloadClients(const DemoDownloadClients& clients) {
    if (const auto& qb = clients.qbittorrent) {
        std::printf("VARNU_DEMO_QB_URL=%s\nVARNU_DEMO_QB_USER=%s\nVARNU_DEMO_QB_PASSWORD=%s\n", qb->url().c_str(),
                    varnu::testing::QBittorrentDaemon::username, varnu::testing::QBittorrentDaemon::password);
    }
    if (const auto& tr = clients.transmission) {
        std::printf("VARNU_DEMO_TR_URL=%s\nVARNU_DEMO_TR_USER=%s\nVARNU_DEMO_TR_PASSWORD=%s\n", tr->url().c_str(),
                    varnu::testing::TransmissionDaemon::username, varnu::testing::TransmissionDaemon::password);
    }
}

// The portal's copies of the member's downloader configurations start with the demo's two clients,
// so the cloud sheet (云端下载器) brings either onto the device with its password.
nlohmann::json downloadClientCopies(const DemoDownloadClients& clients) {
    nlohmann::json copies = nlohmann::json::array();
    auto copy = [&](const char* kind, const char* name, const std::string& url, const char* username,
                    const char* password) {
        copies.push_back({{"id", static_cast<std::int64_t>(copies.size()) + 1},
                          {"kind", kind},
                          {"name", name},
                          {"url", url},
                          {"username", username},
                          {"password", password},
                          {"group", "demo"},
                          {"hideUrl", false},
                          {"isDefault", copies.empty()}});
    };
    if (const auto& qb = clients.qbittorrent) {
        copy("qbittorrent", "演示 qBittorrent", qb->url(), varnu::testing::QBittorrentDaemon::username,
             varnu::testing::QBittorrentDaemon::password);
    }
    if (const auto& tr = clients.transmission) {
        copy("transmission", "演示 Transmission", tr->url(), varnu::testing::TransmissionDaemon::username,
             varnu::testing::TransmissionDaemon::password);
    }
    return copies;
}

// The member's own Emby server (an extra server of the watch tab, which reaches such servers over
// https only): a second fake Emby server on loopback https with its own certificate (run.sh has
// the app trust it beside the system's roots), one film library of a few films with posters,
// playable like the first server's. It listens on VARNU_DEMO_HOME_EMBY_PORT (and its second route on
// VARNU_DEMO_HOME_EMBY_ROUTE_PORT) again when the port is free, so the account and the route the
// member added still reach it after a restart.
struct HomeEmby {
    std::unique_ptr<FakeEmbyServer> server;
    std::string rootPEM;
};

constexpr const char* homeEmbyUser = "home";
constexpr const char* homeEmbyPassword = "home-pass";

HomeEmby homeEmby() {
    const auto certificate = varnu::testing::TestCertificate::selfSigned();
    // Two addresses (routes) of the one server, both named by the server as its own, so the member
    // can add the second to the account as a further route.
    FakeEmbyServer::Options options = FakeEmbyServer::routes(2, certificate);
    options.serverID = "demo-home-emby";
    for (const char* name : {"VARNU_DEMO_HOME_EMBY_PORT", "VARNU_DEMO_HOME_EMBY_ROUTE_PORT"}) {
        const char* port = std::getenv(name);
        const long number = port ? std::strtol(port, nullptr, 10) : 0;
        options.ports.push_back(number > 0 && number < 65536 ? static_cast<std::uint16_t>(number) : 0);
    }
    auto emby = std::make_unique<FakeEmbyServer>(options);
    emby->addUser(homeEmbyUser, homeEmbyPassword, "u-home", "token-home");
    emby->addView(json{{"Id", "home-films"}, {"Name", "家庭影院"}, {"CollectionType", "movies"}});
    const DemoFilm films[] = {
        {"home-1", "归途", "testsrc=size=640x360", 587, 2020, "一列夜车载着六位陌生人驶向同一座北方小城。"},
        {"home-2", "灯塔", "testsrc2=size=640x360", 440, 2021, "风暴来临前的七天，守灯人一家在雾中等待远航的人归来。"},
        {"home-3", "雪线", "smptebars=size=640x360", 659, 2022, "登山队在雪线之上迷失了方向。"},
    };
    std::map<std::string, std::string> images;
    int seed = 7;
    for (const DemoFilm& film : films) {
        const std::string id = film.id;
        const auto file = clip(id, film.source, 20, film.tone);
        const json sources = json::array({source(id, "ms-" + id, "1080p", 1080, 3'100'000'000LL, 7'000'000)});
        json item = demoFilmItem(film, "home-films", sources, 8, 6.8 + seed / 10.0, id == "home-3");
        // One film watched halfway, so the continue-watching row holds a film of each server.
        if (id == "home-1") {
            item["UserData"]["PlaybackPositionTicks"] = 130000000LL;
            item["UserData"]["LastPlayedDate"] = playedBeforeThisRun(1);
        }
        emby->addItem(item);
        emby->serveFile(id, file, "video/mp4");
        images[id + "|poster"] = fileText(picture(id, 400, 600, seed));
        images[id + "|wide"] = fileText(picture(id, 960, 540, seed + 2));
        ++seed;
    }
    emby->keepStoppedPositions(true);
    // A film stopped now is dated now, as a server dates it: the continue row puts it first.
    emby->datePlayedBy([] { return std::chrono::system_clock::now(); });
    emby->on("GET", "/Items/*/Images/*", [images](const FakeEmbyRequest& request) {
        const std::string rest = request.path.substr(std::string("/Items/").size());
        const std::string id = rest.substr(0, rest.find('/'));
        const bool wide = request.path.find("/Backdrop") != std::string::npos ||
                          request.path.find("/Thumb") != std::string::npos;
        auto found = images.find(id + (wide ? "|wide" : "|poster"));
        LoopbackResponse image;
        if (found == images.end()) {
            image.status = 404;
            return image;
        }
        image.body = found->second;
        image.header("Content-Type", "image/png");
        return image;
    });
    return {std::move(emby), certificate.certificatePEM};
}

// The portal's relay of the site's pages ("/api/portal/site-resources/list" and "/detail"): the
// site's HTML as the member's cloud cookie reads it; without that cookie in the cloud the relay
// fails and the app reads the site itself.
void relaySiteResources(FakePortal& portal, const varnu::testing::FakeSite& site,
                        const varnu::testing::SiteCookieCloud& cloud) {
    auto value = [](const std::string& query, const std::string& key) {
        std::istringstream pairs(query);
        for (std::string pair; std::getline(pairs, pair, '&');)
            if (pair.rfind(key + "=", 0) == 0)
                return platform::removingPercentEncoding(pair.substr(key.size() + 1)).value_or("");
        return std::string();
    };
    auto number = [value](const std::string& query, const std::string& key) {
        return std::strtoll(value(query, key).c_str(), nullptr, 10);
    };
    auto relayed = [cloud = &cloud](const std::function<std::string()>& page) {
        const auto copy = cloud->copy();
        if (!copy.hasCookie || copy.cookie != siteCookie)
            return FakePortal::failure(409, "请先同步站点 Cookie", "site_cookie_missing");
        return FakePortal::json(200, json{{"ok", true}, {"html", page()}}.dump());
    };
    portal.on("/api/portal/site-resources/list",
              [site = &site, value, number, relayed](const LoopbackRequest& request) {
                  return relayed([&] {
                      return site->listPage(value(request.query, "query"), number(request.query, "categoryId"),
                                            std::max<std::int64_t>(1, number(request.query, "page")));
                  });
              });
    portal.on("/api/portal/site-resources/detail", [site = &site, number, relayed](const LoopbackRequest& request) {
        return relayed([&] { return site->detailPage(number(request.query, "id")); });
    });
}

// Bytes from each of two connected sockets to the other until both ways have ended: the end of one
// way is passed on as the end of writing the other end; a failure ends both.
void relayBothWays(int client, int server) {
    const int ends[2] = {client, server};
    pollfd waits[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    while ((waits[0].fd >= 0 || waits[1].fd >= 0) && ::poll(waits, 2, -1) >= 0) {
        for (int from = 0; from < 2; ++from) {
            if (waits[from].fd < 0 || !(waits[from].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(ends[from], buffer, sizeof buffer, 0);
            bool failed = n < 0;
            for (ssize_t at = 0; !failed && at < n;) {
                const ssize_t wrote = ::send(ends[1 - from], buffer + at, n - at, MSG_NOSIGNAL);
                failed = wrote <= 0;
                at += failed ? 0 : wrote;
            }
            if (failed) {
                waits[0].fd = waits[1].fd = -1;
            } else if (n == 0) {
                waits[from].fd = -1;
                ::shutdown(ends[1 - from], SHUT_WR);
            }
        }
    }
}

// A socket connected to 127.0.0.1:`port`, or -1.
int loopbackConnection(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
    if (socket >= 0) ::close(socket);
    return -1;
}

// A listening socket on 127.0.0.1 at a free port, and that port.
std::pair<int, std::uint16_t> loopbackListener() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("a loopback port did not open");
    return {listener, ntohs(address.sin_port)};
}

// One loopback port for both schemes of the portal's origin: a connection that opens with a TLS
// handshake record goes to the https server, any other to the http one, byte for byte both ways.
// The app takes the avatar library's pictures over https on the portal's own host and port only,
// while the member's browser loads the portal's lottery page into the window's frame and the
// Telegram stand-in from the same origin over plain http (a browser refuses the demo's own
// certificate, which only the app is given to trust).
class PortalSchemes {
public:
    PortalSchemes(std::uint16_t plainPort, std::uint16_t tlsPort) : plainPort_(plainPort), tlsPort_(tlsPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the portal's port did not open");
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    if (errno == EINVAL || errno == EBADF) return;  // the listener was shut down
                    continue;  // one connection failed (or was interrupted): the next may not
                }
                // Each connection relays on its own (it holds only its sockets and the two ports).
                std::thread([client, plain = plainPort_, tls = tlsPort_] { relay(client, plain, tls); }).detach();
            }
        });
    }
    ~PortalSchemes() {
        ::shutdown(listener_, SHUT_RDWR);
        if (accepting_.joinable()) accepting_.join();
        ::close(listener_);
    }
    PortalSchemes(const PortalSchemes&) = delete;
    PortalSchemes& operator=(const PortalSchemes&) = delete;

    std::string origin(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    static void relay(int client, std::uint16_t plainPort, std::uint16_t tlsPort) {
        unsigned char first = 0;
        const bool handshake = ::recv(client, &first, 1, MSG_PEEK) == 1 && first == 0x16;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(handshake ? tlsPort : plainPort);
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            relayBothWays(client, server);
        if (server >= 0) ::close(server);
        ::close(client);
    }

    std::uint16_t plainPort_, tlsPort_, port_ = 0;
    int listener_ = -1;
    std::thread accepting_;
};

// --- The app's release host ---------------------------------------------------------------------
// The app reads its release manifest from https://<release host>/releases/ios/stable/latest.json on
// the well-known port only, where the demo cannot listen. So the demo names a release host of its
// own, releases.varnu.test (a name no resolver knows), and reaches it through a web proxy on
// loopback that run.sh gives the app for https (https_proxy, loopback addresses left direct by
// no_proxy): the proxy tunnels a CONNECT to that host's port 443 to a loopback https server with a
// certificate of the host's name (which run.sh has the app trust) and refuses any other, so nothing
// leaves the machine. The manifest names the running build (the bundle version the app reads from
// the same environment), so a check for updates answers that the app is up to date; an app given
// an older version by its own environment is offered the running build's package, which the host serves
// with the size and digest the manifest gives, so its download passes the app's check. The host
// also serves the player's feature configuration files, an empty configuration.
class DemoReleaseHost {
public:
    static constexpr const char* host = "releases.varnu.test";

    DemoReleaseHost()
        : certificate_(varnu::testing::TestCertificate::selfSigned({host, {host}, {}})), server_(certificate_) {
        server_.route("/releases/ios/stable/latest.json", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, manifest().dump(), "application/json");
        });
        server_.route("/releases/ios/stable/" + packageFileName(), [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, package(), "application/octet-stream");
        });
        for (const char* path :
             {"/releases/ios/stable/player-config.json", "/releases/android/stable/player-config.json"}) {
            server_.route(path,
                          [](const LoopbackRequest&) { return LoopbackResponse::text(200, "{}", "application/json"); });
        }
        std::tie(listener_, port_) = loopbackListener();
        accepting_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    if (errno == EINVAL || errno == EBADF) return;  // the listener was shut down
                    continue;
                }
                std::thread([client, release = server_.port()] { tunnel(client, release); }).detach();
            }
        });
    }
    ~DemoReleaseHost() {
        ::shutdown(listener_, SHUT_RDWR);
        if (accepting_.joinable()) accepting_.join();
        ::close(listener_);
    }
    DemoReleaseHost(const DemoReleaseHost&) = delete;
    DemoReleaseHost& operator=(const DemoReleaseHost&) = delete;

    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& certificatePEM() const { return certificate_.certificatePEM; }

    static std::string bundleVersion() {
        return platform::Bundle::main().stringForInfoDictionaryKey(platform::Bundle::shortVersionKey).value_or("1.0");
    }
    static std::string packageFileName() { return "Varnu-" + bundleVersion() + ".ipa"; }
    // The running build's package: a few bytes that name it (the demo builds no phone package).
    static std::string package() { return "Varnu demo package " + bundleVersion() + "\n"; }

    // The manifest of the running build: its version and build number as the app's bundle gives them.
    static json manifest() {
        const platform::Bundle& bundle = platform::Bundle::main();
        const std::string version = bundleVersion();
        const std::int64_t build = std::strtoll(
            bundle.stringForInfoDictionaryKey(platform::Bundle::versionKey).value_or("1").c_str(), nullptr, 10);
        const std::string file = packageFileName();
        const std::string bytes = package();
        return {{"schemaVersion", 1},
                {"platform", "ios"},
                {"bundleIdentifier", "com.varnu.ios"},
                {"versionName", version},
                {"buildNumber", std::max<std::int64_t>(build, 1)},
                {"minimumOSVersion", "15.0"},
                {"signed", false},
                {"releaseNotes", json::array({"演示社区的当前版本。"})},
                {"artifact",
                 {{"fileName", file},
                  {"size", static_cast<std::int64_t>(bytes.size())},
                  {"sha256", platform::SHA256::hexDigest(std::string_view(bytes))},
                  {"url", std::string("https://") + host + "/releases/ios/stable/" + file}}}};
    }

private:
    // A proxy's connection: a CONNECT to the release host's port 443 is tunnelled to the release
    // server, anything else refused.
    static void tunnel(int client, std::uint16_t release) {
        // The request's head, a byte at a time so that nothing of the tunnel after it is taken.
        std::string head;
        char byte = 0;
        while (head.size() < 8192 && !head.ends_with("\r\n\r\n") && ::recv(client, &byte, 1, 0) == 1)
            head.push_back(byte);
        const int server = head.ends_with("\r\n\r\n") && head.starts_with(std::string("CONNECT ") + host + ":443 ")
                               ? loopbackConnection(release)
                               : -1;
        const std::string answer = server >= 0
                                       ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                       : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size()) &&
            server >= 0)
            relayBothWays(client, server);
        if (server >= 0) ::close(server);
        ::close(client);
    }

    varnu::testing::TestCertificate certificate_;
    varnu::testing::LoopbackHTTPServer server_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread accepting_;
};

int run() {
    const auto downloadClients = startDownloadClients();
    // Blocked before any server thread starts, so only sigwait below takes them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    FakePortal portal;
    // What the demo does not answer is named on stderr: a screen that shows an error only because
    // the demo lacks a service is the demo's fault.
    portal.onNotFound([](const LoopbackRequest& request) {
        std::fprintf(stderr, "varnu-demo-servers: not found: %s %s\n", request.method.c_str(), request.target.c_str());
    });
    // The member's documents on the portal, none written yet: the watch tab's library order and
    // the vault of the member's own Emby servers.
    portal.setMediaLibraryOrder(json::array(), 0);
    portal.setExternalEmbyVault(demoUid, std::nullopt, 0);
    // The member's wallet (balance, ledger, transfers, daily check-in), the games of the games tab
    // (each with a table or two to look at) and the secretary's activities; the session below
    // answers only once the member has signed in.
    FakeWallet wallet(portal, 1, demoUid, 12800);
    wallet.displayName = "演示会员";
    // The site nickname the app names the member by (without it the app falls back to "Varnu <UID>").
    wallet.nickname = "演示会员";
    // The ledger's rows and the sources its menu offers, one per source a row has or comes to have
    // (a transfer, a red packet, a lottery).
    wallet.setLedger(
        {{{"id", 3}, {"label", "每日签到"}, {"amount", 100}, {"createdAtMs", 1798300800000}, {"source", "checkin"}},
         {{"id", 2}, {"label", "炸金花"}, {"amount", -200}, {"createdAtMs", 1798214400000}, {"source", "game"}},
         {{"id", 1}, {"label", "新人礼包"}, {"amount", 12900}, {"createdAtMs", 1798128000000}, {"source", "gift"}}},
        {{{"id", "checkin"}, {"label", "签到"}},
         {{"id", "game"}, {"label", "游戏"}},
         {{"id", "gift"}, {"label", "礼包"}},
         {{"id", "transfer"}, {"label", "转赠"}},
         {{"id", "redPacket"}, {"label", "红包"}},
         {{"id", "lottery"}, {"label", "抽奖"}},
         {{"id", "exchange"}, {"label", "兑换"}}});
    // The members a transfer can reach (the room's regulars and 小红); any other UID is no member.
    wallet.members = {{100002, "阿青"}, {100003, "老周"}, {654321, "小红"}};
    json today = {{"income", 300},
                  {"expense", 200},
                  {"net", 100},
                  {"freeSpins", 2},
                  {"freeSpinLimit", 5},
                  {"remainingDrops", "聊天 3 次 / 游戏 2 次"},
                  {"medalDurations", "新人勋章 7 天"}};
    wallet.setToday(today);
    // The day's income and expense follow the member's moves in the demo, as the portal sums them.
    wallet.setTodayFollowsMoves(true);
    FakeGames games(portal);
    // The tables seat the member by his name, as the portal does.
    games.setMember(demoUid, wallet.nickname);
    for (const char* kind : {"zhajinhua", "showhand", "tenhalf"}) {
        games.setGame(kind, FakeGames::lobbyGame(kind, 2));
        // Signing up at table 70 seats the member among five (a sixth has folded), his actions on
        // offer; his fold (at ten-and-a-half, standing too) settles the round.
        json seated = FakeGames::tableGame(kind, 5, 70, kind == std::string("tenhalf") ? 0 : 1);
        seated["tables"][0]["selected"] = true;
        seated["self"]["isTurn"] = true;
        seated["deadlineAtMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(2))
                                     .count();
        if (kind == std::string("zhajinhua")) {
            seated["actionMeta"] = json::array(
                {{{"key", "call"}, {"amount", 500}}, {{"key", "raise"}, {"amount", 1000}}});
            seated["actions"] = json::array({"status", "peek", "fold", "showdown"});
        } else if (kind == std::string("showhand"))
            seated["actionMeta"] = json::array({{{"key", "call"}, {"label", "跟注"}, {"amount", 500}},
                                                {{"key", "raise"}, {"label", "加注"}, {"amount", 1000}},
                                                {{"key", "allin"}, {"label", "梭哈"}},
                                                {{"key", "fold"}, {"label", "弃牌"}, {"destructive", true}}});
        else
            seated["actionMeta"] = json::array({{{"key", "hit"}, {"label", "要牌"}},
                                                {{"key", "stand"}, {"label", "停牌"}, {"requiresConfirmation", true}},
                                                {{"key", "fold"}, {"label", "弃牌"}}});
        json settled = FakeGames::lobbyGame(kind, 2);
        // The settled table keeps its figures (its ante, its five players, the pot its history names).
        settled["tables"][0] = {{"roundId", 70},
                                {"phase", "settled"},
                                {"joined", true},
                                {"ante", 1000},
                                {"playerCount", 5},
                                {"pot", 6000},
                                {"maxPlayers", kind == std::string("tenhalf") ? 10 : 5}};
        settled["history"] = json::array(
            {{{"roundId", 70},
              {"winner", "阿强"},
              {"pot", 6000},
              {"winnerReturn", 5700},
              {"rake", 300},
              {"selfDelta", -500},
              {"players", json::array({{{"name", "阿强"}, {"delta", 5700}, {"isWinner", true}},
                                       {{"name", "小明"}, {"delta", -500}, {"isSelf", true}},
                                       {{"name", "小红"}, {"delta", -1200}}})}}});
        games.setPlay(kind, seated, settled, {"fold", "stand", "showdown", "allin"});
    }
    // Today's and all-time boards of the table games: who won most.
    auto board = [](const char* label, std::int64_t scale) {
        json rows = json::array();
        for (auto [name, share] : {std::pair{"阿青", 5}, std::pair{"老周", 3}, std::pair{"演示会员", 1}})
            rows.push_back({{"name", name}, {"netAmount", share * scale}, {"wins", share * 2}, {"games", share * 3}});
        return json{{"label", label}, {"rows", rows}};
    };
    json boards = json::object();
    for (const char* kind : {"texas", "zhajinhua", "tenhalf"})
        boards[kind] = {{"today", board("今日", 400)}, {"total", board("总榜", 6000)}};
    games.setLeaderboards(boards);
    // The lucky wheel with today's free spins, and the stable (no horse yet: the member adopts one).
    // Both pay from the member's wallet, so their balance is the one the rest of the app shows, and a
    // batch or fodder the wallet cannot pay is refused. Each game's moves are rows of the ledger
    // under its own name, as the portal books them.
    const auto gamePurse = [&wallet](std::string label) {
        return varnu::testing::FakePurse{[&wallet] { return wallet.balance(); },
                                         [&wallet, label](std::int64_t amount) {
                                             // A free spin moves nothing and books nothing.
                                             return amount == 0 || wallet.move(amount, label, "game");
                                         }};
    };
    FakeLuckyWheel lucky(portal);
    lucky.setFreeSpins(today["freeSpins"].get<std::int64_t>());
    lucky.payFrom(gamePurse("幸运转盘"));
    // The home's free spins of the day are the wheel's.
    lucky.onFreeSpins([&wallet, today](std::int64_t left) mutable {
        today["freeSpins"] = left;
        wallet.setToday(today);
    });
    FakeStable stable(portal);
    // A race the member's horse wins pays its pot and, as a settlement with silver may, brings a
    // game drop, which the app finds in the ledger while the member is in the games.
    stable.payFrom(varnu::testing::FakePurse{[&wallet] { return wallet.balance(); },
                                             [&wallet](std::int64_t amount) {
                                                 if (amount == 0) return true;
                                                 if (!wallet.move(amount, "赛马", "game")) return false;
                                                 if (amount > 0) wallet.bookGameDrop(288, "养马赛结算触发掉落");
                                                 return true;
                                             }});
    // A player race the member is in is settled about half a minute later (the sheet reads the
    // stable every 5 s while it is open), the member's horse winning.
    stable.setSettlesJoinedRaces(6);
    // The games the fake games leave out: the scratch card, the forum dice and a Texas table (none
    // running: the member opens one).
    // The card games' stakes, the scratch card's cells and the Texas buy-in are the wallet's too, so
    // the balance follows what each settlement shows.
    games.payFrom(gamePurse("牌桌"));
    FakeScratch scratch(portal, platform::systemClock());
    scratch.setEndsIdleCards(true);
    scratch.payFrom(gamePurse("刮刮卡"));
    FakeDice dice(portal);
    // The dice screen reads its overview every 4 s: a running automatic job plays a round about
    // every 20 s.
    dice.setPlaysRounds(5);
    // Its topics are drawn too: betting closes about half a minute after a topic opens, the draw
    // follows some 8 s later with the member's bets settled, and the next topic opens.
    dice.setDrawsRounds(8);
    FakeTexas texas(portal);
    texas.setMember(demoUid, wallet.nickname);
    texas.payFrom(gamePurse("德州扑克"));
    // The table's time is the real one, so the member's turn counts down.
    texas.followClock(platform::systemClock());
    // The member's first call at the table meets a portal error: its repeat, with the same key, goes through.
    texas.setFailsFirstCall(true);
    FakeSecretary secretary(portal);
    // A drop's share lands in the member's wallet, as its answer and the drop sheet say.
    secretary.payClaimsTo([&wallet](std::int64_t amount) { wallet.move(amount, "小秘掉落", "secretary"); });
    // The secretary's cards over the chat room: a reward drop open for the next hours and the life
    // story with its archive.
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    secretary.setDrop(FakeSecretary::drop("demo-drop-1", 3, 3, nowMs + 6 * 3600 * 1000));
    secretary.setLife(FakeSecretary::life("demo-life", "S1", nowMs + 6 * 3600 * 1000));
    secretary.setArchive({{"lifeId", "demo-life"},
                          {"revision", "h1"},
                          {"totalCount", 2},
                          {"summary", "一个从小镇走出来的女孩。"},
                          {"phases", {{{"title", "童年"}, {"body", "在外婆家长大。"}}}},
                          {"chapters",
                           {{{"id", "c1"}, {"title", "出生"}, {"body", "她出生在海边的小镇。"}},
                            {{"id", "c2"}, {"title", "毕业"}, {"body", "考试前压力很大。"}}}}});
    // The chat room's lotteries (one with a keyword and two prizes, one the member's own) and a red packet.
    FakeLottery lottery(portal);
    lottery.setMemberName("演示会员");
    // Red packets and lotteries pay and charge the member's wallet, so the balance the app shows
    // adds up after a claim, a "/red" or a lottery; one the wallet cannot pay is refused.
    lottery.payFrom([&wallet](std::int64_t amount, const std::string& label, const std::string& source) {
        return wallet.move(amount, label, source);
    });
    // The creation page's balance is the wallet's as it stands.
    portal.on("/api/portal/lotteries/context", [&wallet](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"context", {{"silver", wallet.balance()}}}}.dump());
    });
    // A lottery as the room shows it: taking entries until a deadline days from now.
    auto openLottery = [nowMs](std::int64_t id, const std::string& title) {
        json made = FakeLottery::lottery(id, title);
        made["publishAtMs"] = nowMs - 24 * 3600 * 1000;
        made["deadlineMs"] = nowMs + (id + 1) * 24 * 3600 * 1000;
        return made;
    };
    lottery.putLottery(openLottery(1, "周末观影抽奖：送出两份银元"));
    {
        json rich = openLottery(2, "新年特别活动：参与聊天室口令抽奖，赢取改名卡与大额银元奖励");
        rich["keyword"] = "新年快乐";
        rich["participantCount"] = 128;
        rich["prizes"] = json::array(
            {{{"type", "silver"}, {"name", "银元"}, {"count", 5}, {"amount", 888}, {"instructions", ""}},
             {{"type", "item"}, {"name", "改名卡"}, {"count", 1}, {"amount", 0}, {"instructions", ""}}});
        lottery.putLottery(rich);
    }
    {
        // The member's own lottery, joined: drawing it makes the member a winner with a prize code.
        json own = openLottery(3, "演示会员的观影抽奖");
        own["isCreator"] = true;
        own["creatorName"] = "演示会员";
        own["joined"] = true;
        own["canJoin"] = false;
        own["canLeave"] = true;
        own["canDraw"] = true;
        own["canCancel"] = true;
        // Its prize is a code, not coins: the description says what a winner gets.
        own["description"] = "参与即有机会获得会员兑换码";
        own["prizes"] = json::array({{{"type", "code"},
                                      {"name", "会员兑换码"},
                                      {"count", 1},
                                      {"amount", 0},
                                      {"instructions", "在站点兑换页输入"}}});
        lottery.putLottery(own);
        lottery.setPrizeCode(301, "VARNU-2027-DEMO", "在站点兑换页输入券码");
    }
    {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        lottery.putPacket(FakeLottery::packet(1, "新年红包", 2000, 10, now + 6 * 3600 * 1000));
    }
    bool signedIn = false;
    std::mutex lock;
    auto profile = [&] {
        json reply = wallet.profileJSON();
        reply["ok"] = true;
        reply["csrfToken"] = "demo-csrf";
        return reply.dump();
    };
    portal.on("/api/portal/session", [&](const LoopbackRequest&) {
        std::lock_guard hold(lock);
        return signedIn ? FakePortal::json(200, profile())
                        : FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
    });
    // The wallet's routes are the signed-in member's too: once the session is forgotten (signed out
    // elsewhere) they refuse as the session does.
    const auto sessionAlive = [&] {
        std::lock_guard hold(lock);
        return signedIn;
    };
    wallet.setSessionAlive(sessionAlive);
    // So are the games', the secretary's, the lotteries' and the packets' (the chat's below).
    games.setSessionAlive(sessionAlive);
    lucky.setSessionAlive(sessionAlive);
    stable.setSessionAlive(sessionAlive);
    scratch.setSessionAlive(sessionAlive);
    dice.setSessionAlive(sessionAlive);
    texas.setSessionAlive(sessionAlive);
    secretary.setSessionAlive(sessionAlive);
    lottery.setSessionAlive(sessionAlive);
    // The member's avatar: one of the library's, chosen before, as a member of the community has
    // one; a picture of their own is kept. The library's 32 pictures (a colour each) come from the
    // https side of the portal's origin (PortalSchemes above).
    varnu::testing::FakeAvatar avatar(portal, 1);
    const auto portalCertificate = varnu::testing::TestCertificate::selfSigned();
    FakePortal portalTLS(portalCertificate);
    const PortalSchemes portalSchemes(static_cast<std::uint16_t>(portal.baseURL().port().value_or(0)),
                                      static_cast<std::uint16_t>(portalTLS.baseURL().port().value_or(0)));
    {
        std::vector<std::pair<std::string, std::string>> library;
        for (int number = 1; number <= 32; ++number)
            library.emplace_back("v1-bottts-" + std::to_string(number),
                                 varnu::testing::posterPNG(96, 96, (number * 47) % 360));
        avatar.serveLibrary(portalTLS, portalSchemes.origin("https"), std::move(library));
        avatar.choose("v1-bottts-12");
    }
    // The portal's cloud copy of the site cookie (none until the member imports one).
    varnu::testing::SiteCookieCloud siteCookieCloud(portal);
    portal.on("/api/portal/emby-resume",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"entries":[]})"); });
    // The portal's list replaces the app's own as a whole, so it names the app's two commands as
    // well as its own: a list of "/roll" alone left the member no "/lottery" or "/red" to choose.
    portal.on("/api/portal/chat/commands", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"commands":[{"command":"/lottery","description":"打开抽奖中心"},)"
                                     R"({"command":"/red","description":"金额 数量 标题 · 发送红包"},)"
                                     R"({"command":"/roll","description":"掷骰子"}]})");
    });
    portal.on("/api/portal/auth/start",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"displayName":"演示会员"})"); });
    portal.on("/api/portal/auth/verify", [&](const LoopbackRequest& request) {
        if (request.body.find(std::string("\"") + demoCode + "\"") == std::string::npos)
            return FakePortal::failure(400, "验证码错误");
        std::lock_guard hold(lock);
        signedIn = true;
        return FakePortal::json(200, profile());
    });
    portal.on("/api/portal/auth/logout", [&](const LoopbackRequest&) {
        std::lock_guard hold(lock);
        signedIn = false;
        return FakePortal::json(200, R"({"ok":true})");
    });
    // Sign-in by Telegram: the start makes a request whose link is the demo bot's; the bot is a page
    // of the portal (VARNU_DEMO_TELEGRAM_BOT) where the member confirms or refuses the latest
    // request as they would in Telegram; the status answers "pending" until then, "expired" once
    // its two minutes are over.
    struct TelegramRequest {
        std::string challenge;
        std::string status = "pending";
        std::chrono::steady_clock::time_point expires;
    };
    std::optional<TelegramRequest> telegram;
    int telegramRequests = 0;
    auto queryItem = [](const LoopbackRequest& request, const std::string& name) {
        for (const auto& item : platform::URLComponents::decodeQueryItems(request.query))
            if (item.name == name && item.value) return *item.value;
        return std::string();
    };
    portal.on("/api/portal/auth/tg/start", [&](const LoopbackRequest&) {
        std::lock_guard hold(lock);
        telegram = TelegramRequest{"demo-tg-" + std::to_string(++telegramRequests), "pending",
                                   std::chrono::steady_clock::now() + std::chrono::minutes(2)};
        // The Telegram app's link, which the sign-in page opens on this machine: the bot's web
        // address would send the member's browser to t.me, off this machine, for a bot not there.
        return FakePortal::json(200,
                                json{{"ok", true},
                                     {"challenge", telegram->challenge},
                                     {"deepLink", "tg://resolve?domain=varnu_demo_bot&start=" + telegram->challenge},
                                     {"expiresIn", 120}}
                                    .dump());
    });
    portal.on("/api/portal/auth/tg/status", [&](const LoopbackRequest& request) {
        const std::string challenge = queryItem(request, "challenge");
        std::lock_guard hold(lock);
        if (!telegram || telegram->challenge != challenge)
            return FakePortal::json(200, R"({"ok":true,"status":"expired","error":"登录请求不存在或已被替换"})");
        if (telegram->status == "pending" && std::chrono::steady_clock::now() >= telegram->expires)
            telegram->status = "expired";
        if (telegram->status == "confirmed") {
            signedIn = true;
            json reply = json::parse(profile());
            reply["status"] = "confirmed";
            return FakePortal::json(200, reply.dump());
        }
        json reply = {{"ok", true}, {"status", telegram->status}};
        if (telegram->status == "rejected") reply["error"] = "已在 Telegram 中拒绝登录";
        if (telegram->status == "expired") reply["error"] = "登录请求已过期，请重新发起";
        return FakePortal::json(200, reply.dump());
    });
    portal.on("/demo/telegram", [&](const LoopbackRequest& request) {
        std::lock_guard hold(lock);
        std::string text = "没有等待确认的登录请求";
        if (telegram && telegram->status == "pending" && request.method == "POST") {
            const std::string answer = queryItem(request, "answer");
            if (answer == "confirm") telegram->status = "confirmed";
            if (answer == "reject") telegram->status = "rejected";
        }
        const bool waiting = telegram && telegram->status == "pending";
        if (waiting) text = "Varnu 请求登录（" + telegram->challenge + "）";
        if (telegram && telegram->status == "confirmed") text = "已确认登录，请回到 Varnu";
        if (telegram && telegram->status == "rejected") text = "已拒绝登录";
        LoopbackResponse page;
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        page.body =
            "<!doctype html><meta charset=\"utf-8\"><title>Varnu 登录机器人</title>"
            "<meta name=\"viewport\" content=\"width=device-width\"><p id=\"state\">" +
            text + "</p>";
        if (waiting)
            page.body +=
                "<form method=\"post\" action=\"/demo/telegram?answer=confirm\"><button id=\"confirm\">"
                "确认登录</button></form><form method=\"post\" action=\"/demo/telegram?answer=reject\">"
                "<button id=\"reject\">拒绝</button></form>";
        return page;
    });
    // The portal's copies of the member's downloader configurations: what the app backs up (one
    // copy per kind, address and user), listed, downloaded and deleted by the portal's id.
    json downloaderCopies = downloadClientCopies(*downloadClients);
    std::int64_t nextCopyID = static_cast<std::int64_t>(downloaderCopies.size()) + 1;
    auto bodyOf = [](const LoopbackRequest& request) {
        json body = json::parse(request.body, nullptr, false);
        return body.is_object() ? body : json::object();
    };
    portal.on("/api/portal/downloader-configs/backup", [&](const LoopbackRequest& request) {
        std::lock_guard hold(lock);
        for (json entry : bodyOf(request).value("servers", json::array())) {
            if (!entry.is_object()) continue;
            std::string kind = entry.value("kind", "");
            for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            entry["kind"] = kind;
            bool replaced = false;
            for (json& copy : downloaderCopies) {
                if (copy["kind"] == entry["kind"] && copy["url"] == entry.value("url", "") &&
                    copy["username"] == entry.value("username", "")) {
                    entry["id"] = copy["id"];
                    copy = entry;
                    replaced = true;
                }
            }
            if (!replaced) {
                entry["id"] = nextCopyID++;
                downloaderCopies.push_back(entry);
            }
        }
        return FakePortal::json(200, R"({"ok":true})");
    });
    portal.on("/api/portal/downloader-configs", [&](const LoopbackRequest&) {
        std::lock_guard hold(lock);
        return FakePortal::json(200, json{{"ok", true}, {"configs", downloaderCopies}}.dump());
    });
    auto chosen = [&](const LoopbackRequest& request, bool remove) {
        const json ids = bodyOf(request).value("ids", json::array());
        json picked = json::array(), kept = json::array();
        for (const json& copy : downloaderCopies)
            (std::find(ids.begin(), ids.end(), copy["id"]) != ids.end() ? picked : kept).push_back(copy);
        if (remove) downloaderCopies = kept;
        return picked;
    };
    portal.on("/api/portal/downloader-configs/download", [&](const LoopbackRequest& request) {
        std::lock_guard hold(lock);
        return FakePortal::json(200, json{{"ok", true}, {"servers", chosen(request, false)}}.dump());
    });
    portal.on("/api/portal/downloader-configs/delete", [&](const LoopbackRequest& request) {
        std::lock_guard hold(lock);
        chosen(request, true);
        return FakePortal::json(200, R"({"ok":true})");
    });
    // The handlers above read the locals before this: they end before those do, as the demo stops.
    const FakePortal::HandlersEnd handlersEnd(portal);
    FakeChat chat(portal);
    chat.setSessionAlive(sessionAlive);
    chat.setSelfNickname("演示会员");
    // The demo's room is a room of today: each message reads the time it was sent.
    chat.stampWith([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    });
    // The room's older notices (the members' greetings after them stay the newest messages the
    // floating window's chat shows): the site's notice of a torrent pinned there, free for the next
    // hours, whose card opens the torrent's page on the demo's site.
    chat.postJSON({{"nickname", "站务"},
                   {"text", "置顶新种"},
                   {"createdAtMs", nowMs},
                   {"kind", "torrent_notice"},
                   {"torrent",
                    {{"eventId", "demo-pin-1"},
                     {"site", "varnu"},
                     {"torrentId", firstSiteTorrentID},
                     {"pinnedLevel", 1},
                     {"title", firstSiteTorrentTitle},
                     {"description", firstSiteTorrentSubtitle},
                     {"category", "电影"},
                     {"quality", "2160p"},
                     {"sizeText", "12.4 GB"},
                     {"promotionText", "免费"},
                     {"promotionType", "free"},
                     {"promotionEndsAtMs", nowMs + 6 * 3600 * 1000}}}});
    // The portal's notice of the new year's lottery (the strip's second): its card opens the
    // lottery's detail, where the member joins it.
    chat.postJSON({{"nickname", "小助手"},
                   {"text", "新年特别活动开始报名：参与聊天室口令抽奖，赢取改名卡与大额银元奖励"},
                   {"createdAtMs", nowMs},
                   {"kind", "lottery_notice"},
                   {"isAssistant", true},
                   {"lottery", {{"id", 2}}}});
    chat.post("阿青", "欢迎来到演示社区！影视页可以登录演示 Emby 服务器。");
    chat.post("老周", "《灯塔》有两个版本，片源里可以选。");
    chat.post("阿青", "剧集《港湾故事》的第 2 集看到一半了 👋");
    // The assistant's notice of the ten-and-a-half table open for sign-up (the games' round 70).
    chat.postJSON({{"nickname", "小助手"},
                   {"text", "十点半第 70 场开始报名"},
                   {"createdAtMs", nowMs},
                   {"kind", "game_signup_notice"},
                   {"roomType", "lobby"},
                   {"isAssistant", true},
                   {"gameSignup", {{"gameKind", "tenhalf"}, {"roundId", 70}, {"deadlineAtMs", nowMs + 3'600'000}}}});
    // The composer's stickers: two ffmpeg-made pictures (the second an animated GIF) the room serves by id.
    json stickers = json::array();
    for (auto [id, type, label, source] :
         {std::tuple{"bqb-00000000000000d1", "sticker", "彩条", "testsrc=size=128x128"},
          std::tuple{"bqb-00000000000000d2", "sticker", "跳动", "testsrc2=size=160x120:rate=4"}}) {
        const bool animated = std::string(id).ends_with("d2");
        const auto file = MediaFixtures::make(std::string("demo-") + id + (animated ? ".gif" : ".png"),
                                              {"-f", "lavfi", "-i", source, "-frames:v", animated ? "8" : "1"});
        std::ifstream in(file, std::ios::binary);
        chat.storeMedia(id, std::string(std::istreambuf_iterator<char>(in), {}), animated ? "image/gif" : "image/png");
        stickers.push_back({{"id", id}, {"type", type}, {"label", label}, {"url", ""}, {"attribution", ""}});
    }
    // The composer's GIFs: animated emoji, whose marker names the emoji font's host (the app's own
    // setting of it) and which the app fetches by their code through the portal, never from that
    // host: the room serves them as it serves the stickers.
    for (auto [code, label, source] : {std::tuple{"1f44b", "挥手", "life=size=96x96:rate=6:mold=10"},
                                       std::tuple{"1f389", "庆祝", "testsrc2=size=96x96:rate=6"},
                                       std::tuple{"1f525", "火热", "cellauto=size=96x96:rate=6:rule=18"}}) {
        const std::string id = std::string("gif-") + code;
        const auto file = MediaFixtures::make("demo-" + id + ".gif", {"-f", "lavfi", "-i", source, "-frames:v", "12"});
        std::ifstream in(file, std::ios::binary);
        chat.storeMedia(id, std::string(std::istreambuf_iterator<char>(in), {}), "image/gif");
        stickers.push_back({{"id", id},
                            {"type", "gif"},
                            {"label", label},
                            {"url", std::string("https://fonts.gstatic.com/s/e/notoemoji/latest/") + code + "/512.gif"},
                            {"attribution", "Noto Emoji"}});
    }
    portal.on("/api/portal/chat/media/catalog", [stickers](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"items", stickers}}.dump());
    });

    FakeEmbyServer::Options embyOptions;
    if (const char* port = std::getenv("VARNU_DEMO_EMBY_PORT")) {
        const long number = std::strtol(port, nullptr, 10);
        if (number > 0 && number < 65536) embyOptions.ports = {static_cast<std::uint16_t>(number)};
    }
    FakeEmbyServer emby(embyOptions);
    // What the server lists, kept for the portal's catalog of it (below).
    DemoCatalogServer catalogServer{embyOptions.serverID, "u-demo", "token-demo", json::array(), {}};
    emby.addUser(embyUser, embyPassword, catalogServer.userID, catalogServer.accessToken);
    for (json view : {json{{"Id", "lib-films"}, {"Name", "电影"}, {"CollectionType", "movies"}},
                      json{{"Id", "lib-shows"}, {"Name", "剧集"}, {"CollectionType", "tvshows"}}}) {
        emby.addView(view);
        catalogServer.views.push_back(std::move(view));
    }
    const auto addItem = [&](const json& item) {
        emby.addItem(item);
        catalogServer.items.push_back(item);
    };
    std::map<std::string, std::filesystem::path> posters, wides;

    const DemoFilm films[] = {
        {"film-1", "灯塔", "testsrc2=size=640x360", 440, 2021, "风暴来临前的七天，守灯人一家在雾中等待远航的人归来。"},
        {"film-2", "星河", "yuvtestsrc=size=640x360", 523, 2019, "一位天文学家在沙漠深处寻找失落的信号。"},
        {"film-3", "山海", "smptehdbars=size=640x360", 330, 2023, "两个少年沿着海岸线走完一千公里。"},
        {"film-4", "微光", "rgbtestsrc=size=640x360", 392, 2024, "城市停电的那一夜，一栋楼里的十二个人。"},
    };
    int seed = 0;
    for (const DemoFilm& film : films) {
        const auto file = clip(film.id, film.source, 20, film.tone);
        const std::string id = film.id;
        json sources = json::array({source(id, "ms-" + id, "1080p", 1080, 2'400'000'000LL, 8'000'000)});
        if (id == "film-1") {
            sources = json::array({source(id, "ms-film-1-uhd", "2160p REMUX", 2160, 58'000'000'000LL, 58'000'000),
                                   source(id, "ms-film-1-web", "1080p WEB-DL", 1080, 4'200'000'000LL, 9'000'000)});
        }
        json item = demoFilmItem(film, "lib-films", sources, 6, 7.2 + seed / 5.0, id == "film-2");
        if (id == "film-3") {
            item["UserData"]["PlaybackPositionTicks"] = 120000000LL;
            item["UserData"]["LastPlayedDate"] = playedBeforeThisRun(3);
        }
        addItem(item);
        emby.serveFile(id, file, "video/mp4");
        posters[id] = picture(id, 400, 600, seed);
        wides[id] = picture(id, 960, 540, seed + 5);
        ++seed;
    }

    // As a server answers a member's query, every item carries the member's own state ("UserData"):
    // the series and season pages show their favourite and played buttons from it.
    const json unplayed = {{"IsFavorite", false}, {"Played", false}, {"PlaybackPositionTicks", 0}};
    const std::string series = "show-1";
    addItem({{"Id", series},
             {"Name", "港湾故事"},
             {"Type", "Series"},
             {"ParentId", "lib-shows"},
             {"ProductionYear", 2022},
             {"DateCreated", "2025-11-01T10:00:00.0000000Z"},
             {"Overview", "港口小城的四季与人。"},
             {"ImageTags", {{"Primary", "p-" + series}}},
             {"BackdropImageTags", json::array({"b-" + series})},
             {"UserData", unplayed}});
    posters[series] = picture(series, 400, 600, seed);
    wides[series] = picture(series, 960, 540, seed + 1);
    const std::string season = series + "-s1";
    addItem({{"Id", season},
             {"Name", "第 1 季"},
             {"Type", "Season"},
             {"ParentId", series},
             {"SeriesId", series},
             {"IndexNumber", 1},
             {"ImageTags", {{"Primary", "p-" + season}}},
             {"UserData", unplayed}});
    posters[season] = picture(season, 400, 600, seed + 2);
    const char* const titles[] = {"雾起", "潮落", "夜航"};
    const char* const sources[] = {"testsrc=size=640x360", "smptebars=size=640x360", "pal100bars=size=640x360"};
    for (int number = 1; number <= 3; ++number) {
        const std::string id = series + "-e" + std::to_string(number);
        json episode{{"Id", id},
                     {"Name", titles[number - 1]},
                     {"Type", "Episode"},
                     {"ParentId", season},
                     {"SeriesId", series},
                     {"SeriesName", "港湾故事"},
                     {"SeasonId", season},
                     {"IndexNumber", number},
                     {"ParentIndexNumber", 1},
                     {"RunTimeTicks", 200000000LL},
                     {"Overview", std::string("第 ") + std::to_string(number) + " 集：" + titles[number - 1] + "。"},
                     {"ImageTags", {{"Primary", "p-" + id}}},
                     {"ParentBackdropItemId", series},
                     {"ParentBackdropImageTags", json::array({"b-" + series})},
                     {"MediaSources", json::array({source(id, "ms-" + id, "1080p", 1080, 900'000'000LL, 5'000'000)})},
                     {"UserData", unplayed}};
        if (number == 2) {
            // Half of its 20 s watched: the app keeps a position from 10 s on, so the continue row
            // and the series page show it.
            episode["UserData"]["PlaybackPositionTicks"] = 100000000LL;
            episode["UserData"]["LastPlayedDate"] = playedBeforeThisRun(2);
        }
        addItem(episode);
        emby.serveFile(id, clip(id, sources[number - 1], 20, 300 + 60 * number), "video/mp4");
        // An episode's primary picture is its still, as wide as the picture.
        posters[id] = picture(id, 960, 540, seed + 3 + number);
    }
    emby.keepStoppedPositions(true);
    // An episode stopped now is dated now, as a server dates it: the continue row puts it first.
    emby.datePlayedBy([] { return std::chrono::system_clock::now(); });
    // The portal's catalog of the server (the watch tab's catalog sync): its films and series as the
    // server lists them, their directory and their works' details.
    FakeCatalogOffer catalog;
    offerDemoCatalog(catalog, portal, catalogServer);
    const FakePortal::HandlersEnd catalogEnd(portal);

    // "/Items/<id>/Images/<kind>[/<index>]": backdrops and thumbs wide, the rest the poster.
    std::map<std::string, std::string> images;
    for (const auto& [id, path] : posters) images[id + "|poster"] = fileText(path);
    for (const auto& [id, path] : wides) images[id + "|wide"] = fileText(path);
    emby.on("GET", "/Items/*/Images/*", [images](const FakeEmbyRequest& request) {
        const std::string rest = request.path.substr(std::string("/Items/").size());
        const std::string id = rest.substr(0, rest.find('/'));
        const bool wide = request.path.find("/Backdrop") != std::string::npos ||
                          request.path.find("/Thumb") != std::string::npos;
        auto found = images.find(id + (wide ? "|wide" : "|poster"));
        if (found == images.end()) found = images.find(id + "|poster");
        LoopbackResponse image;
        if (found == images.end()) {
            image.status = 404;
            return image;
        }
        image.body = found->second;
        image.header("Content-Type", "image/png");
        return image;
    });

    // The community site of the resources tab on loopback https, with its own certificate (the
    // app trusts it through the bundle run.sh names): a few pages of torrents in five categories,
    // a series in two encodes, most with posters, each with a .torrent of its own that a download
    // client accepts. The member imports the cookie printed below.
    varnu::testing::FakeSite site(varnu::testing::TestCertificate::selfSigned());
    site.setCookie(siteCookie);
    site.setCategories({{401, "电影"}, {402, "剧集"}, {404, "纪录片"}, {405, "动漫"}, {406, "综艺"}});
    site.setPageSize(8);
    const std::filesystem::path payloads = std::filesystem::temp_directory_path() /
                                           ("varnu-demo-site-" + std::to_string(::getpid()));
    {
        struct Row {
            const char* title;
            std::int64_t category;
            const char* subtitle;
            bool poster, free;
        };
        const Row rows[] = {
            {firstSiteTorrentTitle, 401, firstSiteTorrentSubtitle, true, true},
            {"The.Expanse.S01E01.1080p.WEB-DL.H264-GRP", 402, "苍穹浩瀚 第1集 | 主演: 托马斯·简", true, false},
            {"The.Expanse.S01E02.1080p.WEB-DL.H264-GRP", 402, "苍穹浩瀚 第2集 | 主演: 托马斯·简", false, false},
            {"The.Expanse.S01E03.1080p.WEB-DL.H264-GRP", 402, "苍穹浩瀚 第3集 | 主演: 托马斯·简", false, false},
            {"The.Expanse.S01E01.2160p.WEB-DL.H265-GRP", 402, "苍穹浩瀚 第1集 | 主演: 托马斯·简", false, true},
            {"Spirited.Away.2001.1080p.BluRay.x264-GRP", 405, "千与千寻 | 导演: 宫崎骏", true, false},
            {"Oppenheimer.2023.1080p.BluRay.x264-GRP", 401, "奥本海默 | 主演: 基里安·墨菲", true, false},
            {"Planet.Earth.III.2023.2160p.WEB-DL-GRP", 404, "地球脉动3", false, false},
            {"Perfect.Days.2023.1080p.BluRay-GRP", 401, "完美的日子", true, false},
            {"Running.Man.2024.E01.1080p.WEB-DL-GRP", 406, "奔跑吧 第1期", true, false},
            {"Your.Name.2016.1080p.BluRay.x264-GRP", 405, "你的名字。 | 导演: 新海诚", true, true},
            {"Cosmos.A.Spacetime.Odyssey.2014.1080p.BluRay-GRP", 404, "宇宙时空之旅", true, false},
            {"Past.Lives.2023.1080p.WEB-DL-GRP", 401, "过往人生", true, false},
            {"Anatomy.of.a.Fall.2023.1080p.BluRay-GRP", 401, "坠落的审判", false, false},
            {"Frieren.S01E01.1080p.WEB-DL-GRP", 405, "葬送的芙莉莲 第1集", true, false},
            {"Frieren.S01E02.1080p.WEB-DL-GRP", 405, "葬送的芙莉莲 第2集", true, false},
            {"The.Zone.of.Interest.2023.1080p.BluRay-GRP", 401, "", true, false},
            {"Blue.Planet.II.2017.2160p.UHD.BluRay-GRP", 404, "蓝色星球2", true, false},
        };
        std::vector<varnu::testing::FakeSiteTorrent> torrents;
        std::int64_t id = firstSiteTorrentID;
        int hue = 0;
        for (const Row& row : rows) {
            varnu::testing::TorrentOptions options;
            options.size = 32 * 1024;
            options.seed = static_cast<std::uint32_t>(id);
            options.tracker = "http://127.0.0.1:9/announce.php?passkey=0123abcd";  // the site's; nobody answers
            const auto fixture = varnu::testing::makeTorrent(payloads, std::string(row.title) + ".mkv", options);
            varnu::testing::FakeSiteTorrent t;
            t.id = id++;
            t.title = row.title;
            t.categoryID = row.category;
            t.subtitle = row.subtitle;
            t.free = row.free;
            t.seeders = 100 + t.id % 50;
            t.leechers = t.id % 7;
            t.size = "12.4 GB";
            t.description = std::string(row.subtitle) + "。影片简介：一段足够长的简介，讲述这部作品的故事。";
            if (row.poster) t.posterPNG = varnu::testing::posterPNG(300, 450, hue += 40);
            t.torrentFile = fixture.bytes;
            torrents.push_back(std::move(t));
        }
        site.setTorrents(std::move(torrents));
    }
    relaySiteResources(portal, site, siteCookieCloud);
    // The relay reads the site: its handlers end before the site does.
    const FakePortal::HandlersEnd relayEnd(portal);
    const std::filesystem::path siteRoot = payloads / "site-root.pem";
    {
        std::ofstream out(siteRoot, std::ios::trunc);
        out << site.certificate().certificatePEM;
    }

    // The member's own Emby server (the portal's documents the watch tab reads once such a server
    // is connected are set above: no vault copy yet, an empty library order).
    const HomeEmby home = homeEmby();
    const std::filesystem::path homeRoot = payloads / "home-emby-root.pem";
    {
        std::ofstream out(homeRoot, std::ios::trunc);
        out << home.rootPEM;
    }

    // The app's release host, reached through the demo's proxy (above).
    const DemoReleaseHost release;
    const std::filesystem::path releaseRoot = payloads / "release-root.pem";
    {
        std::ofstream out(releaseRoot, std::ios::trunc);
        out << release.certificatePEM();
    }

    const std::filesystem::path portalRoot = payloads / "portal-root.pem";
    {
        std::ofstream out(portalRoot, std::ios::trunc);
        out << portalCertificate.certificatePEM;
    }

    std::printf("VARNU_PORTAL_BASE_URL=%s\nVARNU_DEMO_PORTAL_ROOT=%s\n", portalSchemes.origin("http").c_str(),
                portalRoot.c_str());
    std::printf("VARNU_DEMO_EMBY_URL=%s\n", emby.serverURL().c_str());
    std::printf("VARNU_DEMO_UID=%d\nVARNU_DEMO_CODE=%s\n", demoUid, demoCode);
    std::printf("VARNU_DEMO_TELEGRAM_BOT=%s/demo/telegram\n", portalSchemes.origin("http").c_str());
    std::printf("VARNU_DEMO_EMBY_USER=%s\nVARNU_DEMO_EMBY_PASSWORD=%s\n", embyUser, embyPassword);
    std::printf("VARNU_DEMO_SITE_URL=%s\nVARNU_DEMO_SITE_ROOT=%s\n", site.origin().c_str(), siteRoot.c_str());
    std::printf("VARNU_DEMO_SITE_COOKIE=%s\n", siteCookie);
    printDownloadClients(*downloadClients);
    std::printf("VARNU_DEMO_HOME_EMBY_URL=%s\nVARNU_DEMO_HOME_EMBY_ROUTE=%s\nVARNU_DEMO_HOME_EMBY_ROOT=%s\n",
                home.server->serverURL(0).c_str(), home.server->serverURL(1).c_str(), homeRoot.c_str());
    std::printf("VARNU_DEMO_HOME_EMBY_USER=%s\nVARNU_DEMO_HOME_EMBY_PASSWORD=%s\n", homeEmbyUser, homeEmbyPassword);
    std::printf("VARNU_DEMO_RELEASE_HOST=%s\nVARNU_DEMO_RELEASE_PROXY=%s\nVARNU_DEMO_RELEASE_ROOT=%s\n",
                DemoReleaseHost::host, release.proxy().c_str(), releaseRoot.c_str());
    std::printf("VARNU_DEMO_READY=1\n");
    std::fflush(stdout);
    int stop = 0;
    sigwait(&stops, &stop);
    std::error_code ignored;
    std::filesystem::remove_all(payloads, ignored);  // the site's torrents and certificate go with it
    return 0;
}

}  // namespace varnu_demo_servers

int main() {
    try {
        return varnu_demo_servers::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "varnu-demo-servers: %s\n", error.what());
        return 1;
    }
}
