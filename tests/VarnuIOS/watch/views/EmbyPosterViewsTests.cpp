// The remote poster view and the poster cards in a rendered window, against a loopback image
// server and a poster cache in the scratch folder on a ManualClock: the spinner while loading, the
// picture (served to the page by its hash), the empty artwork for no address and for bodies that
// are no picture, the quiet refresh of a stale disk copy, a changed address during a load, and the
// badges of a work's card read from the Emby model.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterBadges.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"
#include "VarnuIOS/watch/views/GroupedMediaPosterCard.h"
#include "VarnuIOS/watch/views/MediaPosterCard.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "VarnuIOS/watch/views/PosterLoadOrder.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/ui/ElementTree.h"

namespace varnu::testing::emby_poster_views_tests {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;

// A PNG of one colour (0xRRGGBBAA), written by the app's own poster encoding (whose round trip
// through the decoder is tested below).
std::string png(int width, int height, std::uint32_t rgba) {
    PosterImage image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = static_cast<std::size_t>(width) * 4;
    for (int i = 0; i < width * height; ++i) {
        for (int shift : {24, 16, 8, 0}) image.pixels.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
    platform::Data bytes = encodePosterPNG(image);
    return std::string(bytes.begin(), bytes.end());
}

// A picture decoded back: its size and its first pixel.
struct Decoded {
    int width = 0, height = 0;
    std::uint32_t firstPixel = 0;  // 0xRRGGBBAA
    bool operator==(const Decoded&) const = default;
};
std::optional<Decoded> decode(const std::string& bytes) {
    auto image = EmbyPosterImageCache::thumbnail(platform::Data(bytes.begin(), bytes.end()));
    if (!image || image->pixels.size() < 4) return std::nullopt;
    const auto* p = image->pixels.data();
    return Decoded{image->width, image->height,
                   (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]};
}

// An answer the test lets go when it wants; an answer not let go is let go at the end.
class Gate {
public:
    Gate() : released_(promise_.get_future().share()) {}
    ~Gate() { release(); }
    void release() {
        if (!done_) promise_.set_value();
        done_ = true;
    }
    void wait() const { released_.wait(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> released_;
    bool done_ = false;
};

// Shows a remote image whose address the test changes.
class AddressSwitcher : public View {
public:
    Node body() override { return view<CachedRemoteImage>(url.get(), ContentMode::fit, "photo"); }
    State<std::optional<platform::URL>> url{this, std::nullopt};
};

class PosterViews : public ::testing::Test {
protected:
    void SetUp() override {
        server.setFallback([this](const LoopbackRequest& request) {
            std::function<LoopbackResponse()> answer;
            std::shared_ptr<Gate> gate;
            {
                std::lock_guard lock(mutex);
                auto found = answers.find(request.path);
                if (found == answers.end()) return LoopbackResponse::text(404, "no such image");
                answer = found->second;
                if (auto held = gates.find(request.path); held != gates.end()) gate = held->second;
            }
            if (gate) gate->wait();
            return answer();
        });
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            for (auto& [path, gate] : gates) gate->release();
        }
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
    }

    void serve(const std::string& path, int status, std::string body, std::string type = "image/png") {
        std::lock_guard lock(mutex);
        answers[path] = [=] { return LoopbackResponse::text(status, body, type); };
    }
    std::shared_ptr<Gate> hold(const std::string& path) {
        std::lock_guard lock(mutex);
        return gates[path] = std::make_shared<Gate>();
    }
    platform::URL url(const std::string& path) {
        return *platform::URL::parse(server.url(path + "?tag=t1&api_key=secret"));
    }
    std::size_t requestsFor(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == path;
        return count;
    }
    void setAge(const std::filesystem::path& file, std::chrono::seconds age) {
        std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(clock.now() - age));
    }

    void show(Node root) {
        window = std::make_unique<Window>(std::move(root), &executor);
        window->environmentObject(cache);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    bool until(const std::function<bool()>& condition) {
        return executor.runUntil([&] {
            inspector->settle();
            return condition();
        });
    }

    // What the window shows now.
    std::shared_ptr<const Bitmap> picture() const {
        std::shared_ptr<const Bitmap> found;
        visitTree(window->root(), [&](const Element& e) {
            if (e.kind() == NodeKind::image && e.node->bitmap) found = e.node->bitmap;
        });
        return found;
    }
    // The picture the page is asking for while the view loads it.
    std::shared_ptr<AwaitedPicture> awaitedPicture() const {
        std::shared_ptr<AwaitedPicture> found;
        visitTree(window->root(), [&](const Element& e) {
            if (e.kind() == NodeKind::image && e.node->awaitedPicture) found = e.node->awaitedPicture;
        });
        return found;
    }
    std::optional<Decoded> shownPicture() const {
        auto shown = picture();
        return shown ? decode(shown->bytes) : std::nullopt;
    }
    bool showsSymbol(const std::string& symbol) const {
        bool found = false;
        visitTree(window->root(), [&](const Element& e) {
            found |= e.kind() == NodeKind::image && !e.node->bitmap && e.node->systemImage == symbol;
        });
        return found;
    }
    const Element* spinner() const {
        const Element* found = nullptr;
        visitTree(window->root(), [&](const Element& e) {
            if (e.kind() == NodeKind::progressView) found = &e;
        });
        return found;
    }

    ScratchDirectory scratch{"emby-poster-views"};
    platform::ManualClock clock{std::chrono::system_clock::now()};
    std::mutex mutex;
    std::map<std::string, std::function<LoopbackResponse()>> answers;
    std::map<std::string, std::shared_ptr<Gate>> gates;
    // After what its handler reads: the server stops (its connection threads joined) before the
    // answers, the gates and their lock go. A request the test no longer waits for (the next
    // candidate of a landscape picture asked while the test ends) can still be in its handler then.
    LoopbackHTTPServer server;
    // The downloads' own network: the process's one keeps its misses for a day in the suite's
    // Caches folder, keyed by the address, and an earlier run's server had this port too now and then.
    // Its misses run on the system clock: a download the test no longer waits for may end after the
    // fixture's clock is gone.
    std::shared_ptr<EmbyPosterNetwork> network = std::make_shared<EmbyPosterNetwork>(
        EmbyPosterNetwork::Options{.folder = scratch.path() / "misses"});
    std::shared_ptr<EmbyPosterImageCache> cache = std::make_shared<EmbyPosterImageCache>(scratch.path() / "posters",
                                                                                         EmbyPosterCacheLimits{},
                                                                                         &clock, network);
    platform::MainExecutor executor;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(PosterViews, ShowsTheSpinnerThenThePictureOrTheEmptyArtwork) {
    const std::string poster = png(40, 60, 0xCC3311FF);
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::optional<Decoded> shown;  // none: the empty artwork
    };
    const std::vector<Case> cases{
        {"/Items/1/Images/Primary", 200, poster, Decoded{40, 60, 0xCC3311FF}},
        {"/Items/2/Images/Primary", 404, "not found", std::nullopt},
        {"/Items/3/Images/Primary", 200, "<html>no picture here</html>", std::nullopt},
        {"/Items/4/Images/Primary", 200, poster.substr(0, 40), std::nullopt},
        {"/Items/5/Images/Primary", 200, std::string(4096, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        serve(c.path, c.status, c.body);
        auto gate = hold(c.path);
        show(view<CachedRemoteImage>(url(c.path), ContentMode::fill, "film"));
        // While the server holds its answer: the spinner in the theme's teal.
        ASSERT_TRUE(until([&] { return requestsFor(c.path) == 1; }));
        const Element* loading = spinner();
        ASSERT_NE(loading, nullptr) << inspector->outline();
        const Modifier* tint = loading->node->lastModifier(ModifierKind::tint);
        ASSERT_NE(tint, nullptr);
        EXPECT_EQ(tint->style.color(), AppTheme::accent());
        EXPECT_EQ(AppTheme::accent().resolve(ColorScheme::light), (RGBA{0, 117 / 255.0, 138 / 255.0, 1}));
        EXPECT_EQ(AppTheme::accent().resolve(ColorScheme::dark), (RGBA{117 / 255.0, 216 / 255.0, 233 / 255.0, 1}));
        EXPECT_FALSE(picture());
        gate->release();
        if (c.shown) {
            ASSERT_TRUE(until([&] { return picture() != nullptr; }));
            EXPECT_EQ(shownPicture(), c.shown);
            EXPECT_FALSE(showsSymbol("film"));
        } else {
            ASSERT_TRUE(until([&] { return showsSymbol("film"); })) << inspector->outline();
            EXPECT_FALSE(picture());
        }
        EXPECT_EQ(spinner(), nullptr);
        EXPECT_EQ(requestsFor(c.path), 1u);
    }
}

TEST_F(PosterViews, AMissAnEarlierRunLeftForTheSameAddressKeepsNoRequestBack) {
    // The loopback server's port comes round again from run to run, and the process's poster
    // network keeps a 404 in the suite's Caches folder for a day: the views' downloads go through
    // a network of the test's own, so what an earlier run was told never answers for this server.
    const std::string path = "/Items/2/Images/Primary";
    const auto left = EmbyPosterNetwork::shared()->missFile(EmbyPosterNetwork::cacheKey(url(path)));
    std::filesystem::create_directories(left.parent_path());
    const auto dayAhead = std::chrono::system_clock::now() + EmbyPosterNetwork::longMiss;
    platform::writeFileAtomically(left, platform::dataFromString(std::to_string(
                                            std::chrono::duration<double>(dayAhead.time_since_epoch()).count())));
    struct Removal {
        std::filesystem::path file;
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } removal{left};
    ASSERT_TRUE(EmbyPosterNetwork::shared()->missEnd(EmbyPosterNetwork::cacheKey(url(path))));
    serve(path, 200, png(20, 30, 0x3366CCFF));
    show(view<CachedRemoteImage>(url(path), ContentMode::fill, "film"));
    ASSERT_TRUE(until([&] { return picture() != nullptr; })) << inspector->outline();
    EXPECT_EQ(shownPicture(), (Decoded{20, 30, 0x3366CCFF}));
    EXPECT_EQ(requestsFor(path), 1u);
}

TEST_F(PosterViews, WithoutAnAddressShowsTheEmptyArtworkAtOnceAndAsksNothing) {
    show(view<CachedRemoteImage>(std::nullopt, ContentMode::fit, "person.crop.circle"));
    EXPECT_TRUE(showsSymbol("person.crop.circle"));
    EXPECT_EQ(spinner(), nullptr);
    EXPECT_TRUE(stillTrueAfter([&] { return server.requests().empty(); }, 50ms, [&] { inspector->settle(); }));
    EXPECT_TRUE(std::filesystem::is_empty(cache->directory()));
    EXPECT_FALSE(CachedRemoteImage::address(""));
}

TEST_F(PosterViews, TheImageHandlerGetsEachDecodedPictureShown) {
    // A stale disk copy, then the fresh download: the handler sees both, in that order; a failed
    // load calls it never.
    const std::string fresh = png(50, 50, 0x22AA44FF);
    const std::string old = png(30, 30, 0x1144CCFF);
    const std::string path = "/Items/40/Images/Backdrop/0";
    const auto file = cache->fileURL(url(path));
    platform::writeFileAtomically(file, platform::Data(old.begin(), old.end()));
    setAge(file, 21600s);
    serve(path, 200, fresh);
    serve("/Items/41/Images/Backdrop/0", 404, "none");
    std::vector<std::pair<int, int>> seen;
    auto record = [&seen](std::shared_ptr<const PosterImage> image) {
        if (image) seen.emplace_back(image->width, image->height);
    };
    show(view<CachedRemoteImage>(url(path), ContentMode::fill, "film", record));
    ASSERT_TRUE(until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{30, 30}, {50, 50}}));

    seen.clear();
    show(view<CachedRemoteImage>(url("/Items/41/Images/Backdrop/0"), ContentMode::fill, "film", record));
    ASSERT_TRUE(until([&] { return showsSymbol("film"); }));
    EXPECT_TRUE(seen.empty());

    // The landscape artwork hands its handler on.
    serve("/art/42.png", 200, png(64, 36, 0x336699FF));
    EmbyMediaItem item;
    item.id = "42";
    item.backdropURL = url("/art/42.png").absoluteString();
    show(view<EmbyLandscapeImage>(item, 720, record));
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), (std::pair<int, int>{64, 36}));
}

TEST_F(PosterViews, LandscapeArtworkTriesItsCandidatesInOrderThenThePoster) {
    std::vector<std::pair<int, int>> seen;
    auto record = [&seen](std::shared_ptr<const PosterImage> image) {
        if (image) seen.emplace_back(image->width, image->height);
    };
    // A square thumb first, a wide backdrop second: the backdrop shows, asked at the height's size.
    serve("/Items/50/Images/Thumb", 200, png(300, 300, 0x884422FF));
    serve("/Items/50/Images/Backdrop", 200, png(320, 180, 0x224488FF));
    EmbyMediaItem item;
    item.id = "50";
    item.landscapeArtworkURLs = std::vector<std::string>{url("/Items/50/Images/Thumb").absoluteString(),
                                                         url("/Items/50/Images/Backdrop").absoluteString()};
    item.posterURL = url("/Items/50/Images/Primary").absoluteString();
    show(view<EmbyLandscapeImage>(item, 200, record));
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{320, 180}}));
    EXPECT_EQ(shownPicture(), (Decoded{320, 180, 0x224488FF}));
    EXPECT_EQ(requestsFor("/Items/50/Images/Primary"), 0u);
    for (const auto& request : server.requests()) EXPECT_NE(request.query.find("maxHeight=360"), std::string::npos);

    // Shown again, the backdrop the cache holds is in the first frame, without a new answer.
    seen.clear();
    show(view<EmbyLandscapeImage>(item, 200, record));
    EXPECT_EQ(shownPicture(), (Decoded{320, 180, 0x224488FF}));

    // No landscape candidate (a square one, a missing one): the upright poster, fitted whole.
    seen.clear();
    serve("/Items/51/Images/Thumb", 200, png(300, 300, 0x884422FF));
    serve("/Items/51/Images/Primary", 200, png(40, 60, 0x118811FF));
    EmbyMediaItem upright;
    upright.id = "51";
    upright.landscapeArtworkURLs = std::vector<std::string>{url("/Items/51/Images/Thumb").absoluteString()};
    upright.backdropURL = url("/Items/51/Images/Backdrop").absoluteString();
    upright.posterURL = url("/Items/51/Images/Primary").absoluteString();
    show(view<EmbyLandscapeImage>(upright, 720, record));
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{40, 60}}));
    EXPECT_EQ(shownPicture(), (Decoded{40, 60, 0x118811FF}));
    EXPECT_EQ(requestsFor("/Items/51/Images/Backdrop"), 1u);

    // Nothing at all: the empty artwork.
    EmbyMediaItem bare;
    bare.id = "52";
    bare.backdropURL = url("/Items/52/Images/Backdrop").absoluteString();
    show(view<EmbyLandscapeImage>(bare, 720, record));
    ASSERT_TRUE(until([&] { return requestsFor("/Items/52/Images/Backdrop") == 1; }));
    inspector->settle();
    EXPECT_TRUE(showsSymbol("film.stack"));
    EXPECT_EQ(picture(), nullptr);
}

TEST_F(PosterViews, StaleDiskCopyShowsAtOnceAndIsRefreshedQuietly) {
    const std::string fresh = png(50, 50, 0x22AA44FF);
    const std::string old = png(30, 30, 0x1144CCFF);
    struct Case {
        std::string path;
        std::chrono::seconds age;
        int status;  // of the refresh
        Decoded finallyShown;
    };
    const std::vector<Case> cases{
        {"/Items/10/Images/Primary", 21600s, 200, Decoded{50, 50, 0x22AA44FF}},  // stale: replaced
        {"/Items/11/Images/Primary", 21600s, 503, Decoded{30, 30, 0x1144CCFF}},  // a failed refresh keeps it
        {"/Items/12/Images/Primary", 21599s, 200, Decoded{30, 30, 0x1144CCFF}},  // fresh: no download
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = cache->fileURL(url(c.path));
        platform::writeFileAtomically(file, platform::Data(old.begin(), old.end()));
        setAge(file, c.age);
        serve(c.path, c.status, c.status == 200 ? fresh : "busy");
        auto gate = hold(c.path);
        show(view<CachedRemoteImage>(url(c.path), ContentMode::fill, "film"));
        // The disk copy is on screen before any refresh answers.
        ASSERT_TRUE(until([&] { return picture() != nullptr; }));
        EXPECT_EQ(shownPicture(), (Decoded{30, 30, 0x1144CCFF}));
        const bool stale = c.age >= 21600s;
        if (stale) {
            ASSERT_TRUE(until([&] { return requestsFor(c.path) == 1; }));
        }
        EXPECT_EQ(shownPicture(), (Decoded{30, 30, 0x1144CCFF}));
        gate->release();
        if (c.status == 200 && stale) {
            ASSERT_TRUE(until([&] { return shownPicture() == c.finallyShown; }));
        } else {
            EXPECT_TRUE(
                stillTrueAfter([&] { return shownPicture() == c.finallyShown; }, 150ms, [&] { inspector->settle(); }));
        }
        EXPECT_FALSE(showsSymbol("film"));
        EXPECT_EQ(spinner(), nullptr);
        EXPECT_EQ(requestsFor(c.path), stale ? 1u : 0u);
    }
}

TEST_F(PosterViews, AnAnswerForAnAddressNoLongerShownIsDropped) {
    serve("/Items/20/Images/Primary", 200, png(20, 20, 0xFF0000FF));
    serve("/Items/21/Images/Primary", 200, png(24, 36, 0x0000FFFF));
    auto slow = hold("/Items/20/Images/Primary");
    auto switcher = std::make_shared<AddressSwitcher>();
    show(ViewNode(switcher, "AddressSwitcher"));
    EXPECT_TRUE(showsSymbol("photo"));
    switcher->url.set(url("/Items/20/Images/Primary"));
    ASSERT_TRUE(until([&] { return requestsFor("/Items/20/Images/Primary") == 1; }));
    switcher->url.set(url("/Items/21/Images/Primary"));
    ASSERT_TRUE(until([&] { return picture() != nullptr; }));
    EXPECT_EQ(shownPicture(), (Decoded{24, 36, 0x0000FFFF}));
    slow->release();
    EXPECT_TRUE(stillTrueAfter(
        [&] {
            return shownPicture() == Decoded{24, 36, 0x0000FFFF};
        },
        200ms, [&] { inspector->settle(); }));
}

// Three posters through a load order of one place: while the first is held, the page reports the
// third in sight and the second out of it; the third loads next.
class PosterRow : public View {
public:
    // `ranks`: the load rank each poster is given (none: the default).
    explicit PosterRow(std::vector<platform::URL> urls, std::vector<int> ranks = {})
        : urls_(std::move(urls)), ranks_(std::move(ranks)) {}
    Node body() override {
        std::vector<Node> posters;
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            Node poster = view<CachedRemoteImage>(urls_[i], ContentMode::fill, "film");
            if (i < ranks_.size()) CachedRemoteImage::setLoadRank(poster, ranks_[i]);
            posters.push_back(std::move(poster));
        }
        return HStack(VerticalAlignment::center, 8, std::move(posters));
    }

private:
    std::vector<platform::URL> urls_;
    std::vector<int> ranks_;
};

// Before the page reports anything, the screen's ranks order the loads (lowest first); a poster
// the page then reports in sight goes before every rank.
TEST_F(PosterViews, TheScreensRanksOrderTheLoadsUntilThePageReports) {
    std::vector<std::string> paths;
    std::vector<platform::URL> urls;
    for (int i = 40; i < 45; ++i) {
        paths.push_back("/Items/" + std::to_string(i) + "/Images/Primary");
        serve(paths.back(), 200, png(20, 30, 0x2244AAFF));
        urls.push_back(url(paths.back()));
    }
    auto first = hold(paths[0]);
    auto order = std::make_shared<PosterLoadOrder>(1);
    // The first takes the free place; then a row's third card, a section below the screen, the
    // second card, and one the page will report in sight.
    Node row = view<PosterRow>(urls, std::vector<int>{0, 2, 2000, 1, 3000});
    row.environmentObject(order);
    show(std::move(row));
    ASSERT_TRUE(until([&] { return requestsFor(paths[0]) == 1 && order->waiting() == 4; }));
    std::vector<std::string> watched;
    visitTree(window->root(), [&](const Element& e) {
        if (e.node->visibilityAction) watched.push_back(e.id);
    });
    ASSERT_EQ(watched.size(), 5u);
    EXPECT_TRUE(window->visibilityChanged(watched[4], true));
    first->release();
    ASSERT_TRUE(until([&] { return order->running() + order->waiting() == 0 && requestsFor(paths[2]) == 1; }));
    std::vector<std::string> asked;
    for (const auto& request : server.requests()) asked.push_back(request.path);
    EXPECT_EQ(asked, (std::vector<std::string>{paths[0], paths[4], paths[3], paths[1], paths[2]}));
}

TEST_F(PosterViews, APosterThePageReportsInSightLoadsBeforeOneOutOfSight) {
    const std::vector<std::string> paths{"/Items/30/Images/Primary", "/Items/31/Images/Primary",
                                         "/Items/32/Images/Primary"};
    for (const auto& path : paths) serve(path, 200, png(20, 30, 0x22AA44FF));
    auto first = hold(paths[0]);
    auto order = std::make_shared<PosterLoadOrder>(1);
    Node row = view<PosterRow>(std::vector<platform::URL>{url(paths[0]), url(paths[1]), url(paths[2])});
    row.environmentObject(order);
    show(std::move(row));
    ASSERT_TRUE(until([&] { return requestsFor(paths[0]) == 1 && order->waiting() == 2; }));
    // What the page reports of the posters' frames, in their order.
    std::vector<std::string> watched;
    visitTree(window->root(), [&](const Element& e) {
        if (e.node->visibilityAction) watched.push_back(e.id);
    });
    ASSERT_EQ(watched.size(), 3u);
    EXPECT_TRUE(window->visibilityChanged(watched[1], false));
    EXPECT_TRUE(window->visibilityChanged(watched[2], true));
    first->release();
    ASSERT_TRUE(until([&] { return requestsFor(paths[1]) == 1; }));
    std::vector<std::string> asked;
    for (const auto& request : server.requests()) asked.push_back(request.path);
    EXPECT_EQ(asked, (std::vector<std::string>{paths[0], paths[2], paths[1]}));
    EXPECT_TRUE(until([&] { return order->running() + order->waiting() == 0; }));
}

TEST_F(PosterViews, ThePagePicturesAreServedByTheirHash) {
    serve("/Items/30/Images/Primary", 200, png(32, 48, 0x336699FF));
    show(view<CachedRemoteImage>(url("/Items/30/Images/Primary"), ContentMode::fill, "film"));
    ASSERT_TRUE(until([&] { return picture() != nullptr; }));
    auto shown = picture();
    EXPECT_EQ(shown->mimeType, "image/png");
    EXPECT_EQ(shown->pixelWidth, 32);
    EXPECT_EQ(shown->pixelHeight, 48);

    WindowHost host(*window, WindowHost::Options{});
    host.start();
    window->setNeedsRender();
    inspector->settle();
    auto session = platform::URLSession::create();
    auto get = [&](const std::string& target) {
        auto request = platform::URLRequest(
            *platform::URL::parse("http://127.0.0.1:" + std::to_string(host.port()) + target));
        platform::BlockingWaitOptions options;
        options.timeLimit = 10s;
        return platform::blockingWait(session->data(std::move(request)), std::move(options));
    };
    const std::string hash = HtmlRenderer::contentHash(*shown);
    auto [page, pageResponse] = get("/?token=" + host.token());
    ASSERT_EQ(pageResponse.statusCode(), 200);
    const std::string html(page.begin(), page.end());
    // Loaded before the page came: a picture of its own, by its hash.
    EXPECT_NE(html.find("/img/" + hash + "?token=" + host.token()), std::string::npos);
    auto [served, servedResponse] = get("/img/" + hash + "?token=" + host.token());
    ASSERT_EQ(servedResponse.statusCode(), 200);
    EXPECT_EQ(decode(std::string(served.begin(), served.end())), (Decoded{32, 48, 0x336699FF}));
    host.stop();
}

// While the view loads, the page is given the picture's address at once and its request is held:
// it is answered with what the cache took (the server's file as it came) once the load is done, and
// with a 404 when the body is no picture, which is neither served nor kept.
TEST_F(PosterViews, ThePageAsksForAPictureWhileItLoadsAndGetsTheCachesBytes) {
    const std::string poster = png(24, 36, 0x11AA44FF);
    struct Case {
        std::string path, body;
        bool shown;
    };
    for (const Case& c : {Case{"/Items/40/Images/Primary", poster, true},
                          Case{"/Items/41/Images/Primary", "<html>no picture here</html>", false}}) {
        SCOPED_TRACE(c.path);
        serve(c.path, 200, c.body);
        auto gate = hold(c.path);
        show(view<CachedRemoteImage>(url(c.path), ContentMode::fill, "film"));
        WindowHost host(*window, WindowHost::Options{});
        host.start();
        window->setNeedsRender();
        ASSERT_TRUE(until([&] { return requestsFor(c.path) == 1; }));
        const std::string token = host.token();
        const std::string origin = "http://127.0.0.1:" + std::to_string(host.port());
        auto session = platform::URLSession::create();
        auto get = [&](const std::string& address) {
            platform::BlockingWaitOptions options;
            options.timeLimit = 20s;
            return platform::blockingWait(session->data(platform::URLRequest(*platform::URL::parse(address))),
                                          std::move(options));
        };
        // The page's request, from the page's thread while the window's executor runs the load.
        auto asked = std::async(std::launch::async, [&] {
            auto [page, pageResponse] = get(origin + "/?token=" + token);
            const std::string html(page.begin(), page.end());
            const std::string marker = "data-await-src=\"http://pictures.localhost:" + std::to_string(host.port());
            const std::size_t at = html.find(marker);
            if (at == std::string::npos) return std::make_pair(-1, html);
            std::string target = html.substr(at + marker.size(),
                                             html.find('"', at + marker.size()) - at - marker.size());
            for (std::size_t amp; (amp = target.find("&amp;")) != std::string::npos;) target.replace(amp, 5, "&");
            auto [bytes, response] = get(origin + target);
            return std::make_pair(response.statusCode(), std::string(bytes.begin(), bytes.end()));
        });
        // The page's request waits for the load: then the server answers.
        ASSERT_TRUE(until([&] {
            auto awaited = awaitedPicture();
            return asked.wait_for(0s) == std::future_status::ready || (awaited && awaited->waiting() == 1);
        }));
        ASSERT_NE(asked.wait_for(0s), std::future_status::ready) << asked.get().second;
        gate->release();
        ASSERT_TRUE(until([&] { return asked.wait_for(0s) == std::future_status::ready; }));
        const auto [status, body] = asked.get();
        if (c.shown) {
            ASSERT_EQ(status, 200) << body;
            ASSERT_TRUE(until([&] { return picture() != nullptr; }));
            EXPECT_EQ(body, picture()->bytes) << "the file the cache took, as it came";
            EXPECT_EQ(decode(body), (Decoded{24, 36, 0x11AA44FF}));
        } else {
            EXPECT_EQ(status, 404) << body;
            ASSERT_TRUE(until([&] { return showsSymbol("film"); }));
            EXPECT_FALSE(cache->memoryImage(url(c.path)));
        }
        host.stop();
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
    }
}

TEST(PosterBitmapTest, EncodesRowsWithTheirStrideAndRefusesShortRows) {
    PosterImage image;
    image.width = 3;
    image.height = 2;
    image.bytesPerRow = 16;  // 12 bytes of pixels and 4 of padding per row
    image.pixels.assign(32, 0xEE);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* p = image.pixels.data() + y * 16 + x * 4;
            p[0] = static_cast<std::uint8_t>(10 * x);
            p[1] = static_cast<std::uint8_t>(100 + y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    platform::Data encoded = encodePosterPNG(image);
    auto back = EmbyPosterImageCache::thumbnail(encoded);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 3);
    ASSERT_EQ(back->height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t* p = back->pixels.data() + y * back->bytesPerRow + x * 4;
            EXPECT_EQ(p[0], 10 * x);
            EXPECT_EQ(p[1], 100 + y);
            EXPECT_EQ(p[2], 7);
            EXPECT_EQ(p[3], 255);
        }
    }
    // The same poster gives the same picture back, so the page keeps one address for it.
    auto shared = std::make_shared<const PosterImage>(image);
    EXPECT_EQ(posterBitmap(shared), posterBitmap(shared));

    PosterImage shortRows = image;
    shortRows.pixels.resize(27);
    EXPECT_TRUE(encodePosterPNG(shortRows).empty());
    PosterImage narrowStride = image;
    narrowStride.bytesPerRow = 8;
    EXPECT_TRUE(encodePosterPNG(narrowStride).empty());
    EXPECT_TRUE(encodePosterPNG(PosterImage{}).empty());
    EXPECT_EQ(posterBitmap(nullptr), nullptr);
}

// --- Poster cards -------------------------------------------------------------------------------

EmbyMediaItem item(std::string id, std::string name, std::string type) {
    EmbyMediaItem made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.type = std::move(type);
    return made;
}

EmbyMediaGroup group(std::string id, std::vector<EmbyMediaItem> items, std::vector<std::int64_t> known = {}) {
    EmbyMediaGroup made;
    made.id = std::move(id);
    made.items = std::move(items);
    made.representative = made.items.front();
    made.title = made.representative.name;
    made.knownSeasonNumbers = std::move(known);
    return made;
}

TEST(PosterBadgesTest, BadgesFollowTheGroupAndTheKnownSeasons) {
    const KnownSeasonRecords records{{"s1", {1, 2, 0}}, {"s2", {3}}, {"s3", {2019, 2020, -1}}, {"m1", {1, 2, 3}}};
    auto favourite4KHDR = group("series|show", {item("s1", "Show", "Series"), item("s2", "Show", "Series")});
    favourite4KHDR.isFavorite = favourite4KHDR.has4K = favourite4KHDR.hasHDR = true;
    struct Case {
        std::string name;
        EmbyMediaGroup group;
        std::optional<std::int64_t> count;
        std::vector<std::string> badges;
    };
    const std::vector<Case> cases{
        {"season 0 is not counted", group("series|a", {item("s1", "A", "Series")}), 2, {"2 季"}},
        {"records join the group's own seasons", group("series|b", {item("s2", "B", "Series")}, {1, 2}), 3, {"3 季"}},
        {"every badge in order", favourite4KHDR, 3, {"♥", "4K", "HDR", "3 季"}},
        {"one season: no season badge", group("series|c", {item("s2", "C", "Series")}), 1, {}},
        {"years and negatives are no seasons",
         group("series|d", {item("s3", "D", "Series")}, {1900, 0}),
         std::nullopt,
         {}},
        {"a film counts seasons but shows none", group("movie|m|2020", {item("m1", "M", "Movie")}), 3, {}},
        {"nothing recorded", group("series|e", {item("x", "E", "Series")}), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(knownSeasonCount(c.group, records), c.count) << c.name;
        EXPECT_EQ(posterBadges(c.group, records).texts(), c.badges) << c.name;
    }
    EXPECT_EQ((EmbyPosterBadges{false, false, false, 12}.texts()), std::vector<std::string>{"12 季"});
}

class PosterCards : public PosterViews {
protected:
    void SetUp() override {
        PosterViews::SetUp();
        EmbyClientOptions options;
        options.defaults = &defaults;
        options.clock = &clock;
        EmbyModelServices services;
        services.executor = &executor;
        services.clock = &clock;
        services.defaults = &defaults;
        services.libraryCache = &libraryCache;
        model = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options), EmbySessionStore{}, nullptr,
                                false, services);
    }
    void TearDown() override {
        PosterViews::TearDown();
        model.reset();
        executor.runUntilIdle();
    }
    void showCards(std::vector<EmbyMediaGroup> groups) {
        std::vector<Node> cards;
        for (auto& g : groups) {
            Node card = view<GroupedMediaPosterCard>(g);
            card.accessibilityIdentifier("card." + g.id);
            cards.push_back(std::move(card));
        }
        Node root = HStack(std::move(cards));
        root.environmentObject(model);
        show(root);
    }
    // The badge texts over one card, in their order.
    std::vector<std::string> badges(const std::string& groupID) {
        std::vector<std::string> texts;
        const Element& card = inspector->element(inspector->byIdentifier("card." + groupID));
        visitTree(card, [&](const Element& e) {
            if (e.node->lastModifier(ModifierKind::accessibilityIdentifier) &&
                e.node->lastModifier(ModifierKind::accessibilityIdentifier)->value == "posterCard.badges") {
                for (const auto& child : e.children) texts.push_back(child->ownText());
            }
        });
        return texts;
    }
    // The poster frame's width of one card.
    std::optional<double> posterWidth(const std::string& groupID) {
        std::optional<double> width;
        const Element& card = inspector->element(inspector->byIdentifier("card." + groupID));
        visitTree(card, [&](const Element& e) {
            if (e.kind() == NodeKind::component && e.node->viewType.find("CachedRemoteImage") != std::string::npos) {
                if (const Modifier* frame = e.node->lastModifier(ModifierKind::frame)) width = frame->limits.minWidth;
            }
        });
        return width;
    }

    platform::UserDefaults defaults{scratch.path() / "settings.json"};
    EmbyMediaLibraryCache libraryCache{scratch.path() / "library-cache", &clock};
    std::shared_ptr<EmbyModel> model;
};

TEST_F(PosterCards, BadgesOverThePosterFollowTheModelsKnownSeasons) {
    serve("/Items/s1/Images/Primary", 200, png(16, 24, 0x808080FF));
    auto series = group("series|show", {item("s1", "Show", "Series"), item("s2", "Show", "Series")});
    series.isFavorite = series.has4K = series.hasHDR = true;
    series.representative.posterURL = url("/Items/s1/Images/Primary").absoluteString();
    auto film = group("movie|film|2021", {item("m1", "Film", "Movie")});
    film.has4K = true;
    model->knownSeasonRecords = KnownSeasonRecords{{"s1", {1, 2}}, {"s2", {3, 0}}, {"m1", {1, 2, 3}}};
    showCards({series, film});

    EXPECT_EQ(badges("series|show"), (std::vector<std::string>{"♥", "4K", "HDR", "3 季"}));
    EXPECT_EQ(badges("movie|film|2021"), (std::vector<std::string>{"4K"}));
    EXPECT_TRUE(inspector->hasText("Show"));
    EXPECT_TRUE(inspector->hasText("Film"));
    // The film has no poster address: its empty artwork with the play symbol (a film is played,
    // not browsed); the series' poster loads.
    EXPECT_TRUE(showsSymbol("play.fill"));
    ASSERT_TRUE(until([&] { return picture() != nullptr; }));

    // A detail page teaches the model a fourth season: the card follows.
    model->knownSeasonRecords.modify([](KnownSeasonRecords& records) { records["s2"].push_back(4); });
    inspector->settle();
    EXPECT_EQ(badges("series|show"), (std::vector<std::string>{"♥", "4K", "HDR", "4 季"}));
    model->knownSeasonRecords = KnownSeasonRecords{{"s1", {2}}};
    inspector->settle();
    EXPECT_EQ(badges("series|show"), (std::vector<std::string>{"♥", "4K", "HDR"}));
}

TEST_F(PosterCards, PosterWidthFollowsTheSizeSetting) {
    for (const auto& [setting, width] : std::vector<std::pair<std::optional<std::string>, double>>{
             {std::nullopt, 124}, {"small", 104}, {"medium", 124}, {"large", 152}, {"huge", 124}}) {
        if (setting) defaults.setString(MediaPosterCard::posterSizeKey, *setting);
        else defaults.removeObject(MediaPosterCard::posterSizeKey);
        showCards({group("series|x", {item("x1", "X", "Series")})});
        EXPECT_EQ(posterWidth("series|x"), width) << setting.value_or("(none)");
    }
    EXPECT_DOUBLE_EQ(MediaPosterCard::posterWidth("large") * 182 / 124, 223.09677419354838);
}

}  // namespace
}  // namespace varnu::testing::emby_poster_views_tests
