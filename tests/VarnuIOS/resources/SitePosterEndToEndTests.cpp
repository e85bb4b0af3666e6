// Outsize posters in the resources tab, in headless Chromium: the site serves five 10000 × 10000
// PNGs (a few hundred kilobytes each, as a hostile or careless uploader's), the list's cards and
// the poster's preview, opened by holding the button down on a card, show them at the size the
// screens need at the page's devicePixelRatio, never at the size received. The largest renderer's
// proportional memory with the five on the page is printed (a figure for the record, not a bound).
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"
#include "tests/support/core/Process.h"

namespace site_poster_end_to_end_tests {
namespace {

using namespace resources_end_to_end;

// A one-colour PNG of that size made by the ffmpeg tool: small to send, huge once decoded.
std::string outsizePNG(int side, const std::string& colour) {
    const auto made = varnu::testing::runProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "color=c=" + colour + ":s=" + std::to_string(side) + "x" + std::to_string(side), "-frames:v", "1", "-f",
         "image2pipe", "-vcodec", "png", "-"});
    if (made.exitCode != 0 || made.output.size() < 64) throw std::runtime_error("ffmpeg could not make a poster");
    return made.output;
}

// The parent of a process, from /proc; -1 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// The largest Pss of the renderers below `browser` (the page's is the largest), in MiB; 0 when
// none can be read.
double largestRendererPssMiB(pid_t browser) {
    long largest = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        pid_t up = pid;
        for (int depth = 0; depth < 8 && up > 1 && up != browser; ++depth) up = parentOf(up);
        if (up != browser) continue;
        std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (command.find("--type=renderer") == std::string::npos) continue;
        std::ifstream rollup(it->path() / "smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) != 0) continue;
            largest = std::max(largest, std::atol(line.c_str() + 4));
            break;
        }
    }
    return static_cast<double>(largest) / 1024.0;
}

// The natural size of the poster picture inside the control.
std::string naturalSize(const std::string& identifier) {
    return "(function(){const i=" + element(identifier) +
           ".querySelector('img.bitmap');return i?i.naturalWidth+'x'+i.naturalHeight:'none';})()";
}

}  // namespace

class SitePosterEndToEnd : public ResourcesEndToEndTest {};

TEST_F(SitePosterEndToEnd, OutsizePostersReachThePageAtTheSizeTheScreensShowThem) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const char* colours[] = {"0x3366cc", "0xcc6633", "0x33aa66", "0x9944bb", "0xbbaa33"};
    std::vector<FakeSiteTorrent> torrents;
    for (std::int64_t id = 4001; id <= 4005; ++id) {
        FakeSiteTorrent t;
        t.id = id;
        t.title = "Huge.Poster.Film." + std::to_string(id) + ".1080p.WEB-DL-GRP";
        t.categoryID = 401;
        t.subtitle = "大海报 " + std::to_string(id);
        t.seeders = 10;
        t.size = "2.0 GB";
        t.posterPNG = outsizePNG(10000, colours[id - 4001]);
        torrents.push_back(std::move(t));
    }
    site.setTorrents(torrents);
    site.setPageSize(40);
    SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
    cloud.set({true, memberCookie, 100});
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.resources");
            for (std::int64_t id = 4001; id <= 4005; ++id) {
                see(browser, postersDrawn("resource.card.poster." + std::to_string(id)),
                    "poster " + std::to_string(id) + " drawn", 90s);
            }
            browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
            const double pss = largestRendererPssMiB(browser.pid());
            std::printf("the page with five 10000 x 10000 posters: largest renderer PSS %.1f MiB\n", pss);
            RecordProperty("rendererPssMiB", std::to_string(pss));
            shoot(browser, "resources-outsize-posters");

            const double scale = browser.evaluateNumber("devicePixelRatio");
            const auto shown = SitePosterDiskCache::shownSize(10000, 10000, scale);
            if (!shown) throw std::runtime_error("a 10000 x 10000 poster counts as within its shown size");
            const std::string expected = std::to_string(shown->first) + "x" + std::to_string(shown->second);
            for (std::int64_t id = 4001; id <= 4005; ++id) {
                const std::string got = browser.evaluateString(
                    naturalSize("resource.card.poster." + std::to_string(id)));
                if (got != expected) throw std::runtime_error("card " + std::to_string(id) + " got " + got);
            }

            // Held down, the card opens its preview: the same picture, sharp at the preview's size.
            bringIntoView(browser, "resource.card.poster.4002");
            const Point poster = browser.centreOf(control("resource.card.poster.4002"));
            browser.mouseDown(poster);
            see(browser, present("poster.preview"), "the poster's preview while the button is held");
            browser.mouseUp(poster);
            see(browser, postersDrawn("poster.preview.image"), "the preview's picture");
            const std::string previewed = browser.evaluateString(naturalSize("poster.preview.image"));
            if (previewed != expected) throw std::runtime_error("the preview got " + previewed);
            shoot(browser, "resources-outsize-poster-preview");
            tap(browser, "poster.preview.close");
            see(browser, absent("poster.preview"), "the preview closed");
        },
        430, 1200, std::chrono::seconds(240));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace site_poster_end_to_end_tests
