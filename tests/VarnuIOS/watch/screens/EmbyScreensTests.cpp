// The Emby screens in a rendered window through the UI inspector, against the fake Emby server on
// two routes: the cloud backup dialog, the routes dialog, the sign-in sheet, the item detail page
// (its rules, the series and film pages, the toggles, the hand-off to the player), the library
// home with its shelves and the library settings.
#include <array>
#include <cstdlib>

#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/settings/appearance/IOSPosterSize.h"
#include "VarnuIOS/watch/screens/EmbyCloudBackupDialog.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/screens/EmbyLibraryHome.h"
#include "VarnuIOS/watch/screens/EmbyLibrarySettingsView.h"
#include "VarnuIOS/watch/screens/EmbyLoginSheet.h"
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"
#include "VarnuIOS/watch/views/ArtworkTone.h"
#include "VarnuIOS/watch/views/ContinueWatchingCard.h"
#include "VarnuIOS/watch/views/ContinueWatchingSection.h"
#include "VarnuIOS/watch/views/LibraryHomeRow.h"
#include "VarnuIOS/watch/views/MediaPosterCard.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/support/ui/ElementTree.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;

// Shows `content` as a sheet while `shown` is set, so a screen's dismiss can be seen.
class SheetHost : public View {
public:
    explicit SheetHost(std::function<Node()> content) : content_(std::move(content)) {}
    Node body() override {
        Node page = Text("host").accessibilityIdentifier("host");
        page.sheet(shown.binding(), content_);
        return page;
    }
    State<bool> shown{this, true};

private:
    std::function<Node()> content_;
};

class EmbyScreens : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        // The player's controllers get an engine that loads at once.
        HalvexPlaybackController::setEngineFactory([] { return std::make_unique<FakePlaybackEngine>(); });
        makeModel();
    }
    void TearDown() override {
        HalvexPlaybackController::setEngineFactory({});
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
        EmbyModelTest::TearDown();
    }
    void show(Node root) {
        root.environmentObject(model);
        window = std::make_unique<Window>(std::move(root), &executor);
        window->environmentObject(posters);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    // Shows `content` in a sheet of a host (see SheetHost).
    std::shared_ptr<SheetHost> showInSheet(std::function<Node()> content) {
        auto host = std::make_shared<SheetHost>(std::move(content));
        show(ViewNode(host, "SheetHost"));
        return host;
    }
    bool settleUntil(const std::function<bool()>& condition) {
        return until([&] {
            inspector->settle();
            return condition();
        });
    }
    bool has(const std::string& identifier) { return inspector->findIdentifier(identifier).has_value(); }
    std::string text(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }
    bool tap(const std::string& identifier) { return inspector->tap(inspector->byIdentifier(identifier)); }
    const Element& element(const std::string& identifier) {
        return inspector->element(inspector->byIdentifier(identifier));
    }
    std::optional<std::string> attribute(const std::string& identifier, const std::string& name) {
        for (const auto& m : element(identifier).node->modifiers) {
            if (m.kind == ModifierKind::attribute && m.name == name) return m.value;
        }
        return std::nullopt;
    }
    // The texts shown below an element.
    std::vector<std::string> textsIn(const std::string& identifier) {
        std::vector<std::string> out;
        visitTree(element(identifier), [&](const Element& e) {
            if ((e.kind() == NodeKind::text || e.kind() == NodeKind::label) && !e.ownText().empty())
                out.push_back(e.ownText());
        });
        return out;
    }

    std::shared_ptr<EmbyPosterImageCache> posters = scratchPosterCache(scratch.path());
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

// --- Cloud backup dialog ----------------------------------------------------------------------------

TEST(EmbyCloudBackupDialogTest, BackupTimeInTheDevicesZoneWithTheMinuteCut) {
    EXPECT_EQ(EmbyCloudBackupDialog::backupTimeText(1700000000000, "UTC"), "2023-11-14 22:13");
    EXPECT_EQ(EmbyCloudBackupDialog::backupTimeText(1700000000000, "Asia/Shanghai"), "2023-11-15 06:13");
    EXPECT_EQ(EmbyCloudBackupDialog::backupTimeText(1700000039999, "UTC"), "2023-11-14 22:13");
}

TEST_F(EmbyScreens, CloudBackupDialogStatusAndItsInertStateWhileLoading) {
    int downloads = 0, overwrites = 0, dismissals = 0;
    struct Holder : View {
        Node body() override {
            return view<EmbyCloudBackupDialog>(
                time.get(), loading.get(), [d = downloads] { ++*d; }, [o = overwrites] { ++*o; },
                [x = dismissals] { ++*x; });
        }
        State<std::int64_t> time{this, 0};
        State<bool> loading{this, false};
        int *downloads = nullptr, *overwrites = nullptr, *dismissals = nullptr;
    };
    auto holder = std::make_shared<Holder>();
    holder->downloads = &downloads;
    holder->overwrites = &overwrites;
    holder->dismissals = &dismissals;
    show(ViewNode(holder, "Holder"));
    EXPECT_EQ(text("cloudBackup.status"), "当前还没有服务器备份");
    // Without a backup the message says there is none, and there is nothing to download.
    EXPECT_TRUE(text("cloudBackup.message").starts_with("服务器端还没有备份。"));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("cloudBackup.download")));
    EXPECT_TRUE(inspector->isEnabled(inspector->byIdentifier("cloudBackup.overwrite")));
    holder->time = -5;
    inspector->settle();
    EXPECT_EQ(text("cloudBackup.status"), "当前还没有服务器备份");
    holder->time = 1700000000000;
    inspector->settle();
    EXPECT_TRUE(text("cloudBackup.status").starts_with("备份状态：服务器已确认 · 2023-11-1"));
    EXPECT_TRUE(text("cloudBackup.message").starts_with("服务器端已保存主线路"));

    ASSERT_TRUE(tap("cloudBackup.download"));
    ASSERT_TRUE(tap("cloudBackup.overwrite"));
    ASSERT_TRUE(tap("cloudBackup.backdrop"));
    EXPECT_EQ(std::make_tuple(downloads, overwrites, dismissals), std::make_tuple(1, 1, 1));
    holder->loading = true;
    inspector->settle();
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("cloudBackup.download")));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("cloudBackup.overwrite")));
    tap("cloudBackup.backdrop");
    EXPECT_EQ(dismissals, 1);  // the backdrop is inert while loading
    ASSERT_TRUE(tap("cloudBackup.cancel"));
    EXPECT_EQ(dismissals, 2);
}

// --- Routes dialog ----------------------------------------------------------------------------------

TEST(EmbyRoutesDialogTest, HealthLinesRecommendationAndTesting) {
    const std::vector<EmbyRoute> routes = {{"a", "A", "http://a"}, {"b", "B", "http://b"}, {"c", "C", "http://c"}};
    using Health = std::map<std::string, EmbyRouteHealth>;
    struct Case {
        std::string label;
        Health health;
        std::optional<std::string> recommended;
        bool testing;
    };
    const std::vector<Case> cases = {
        {"nothing measured", {}, std::nullopt, false},
        {"fastest wins", {{"a", {false, true, 90, "在线"}}, {"b", {false, true, 40, "在线"}}}, "b", false},
        {"equal latency: the higher in the list",
         {{"a", {false, true, 40, "在线"}}, {"c", {false, true, 40, "在线"}}},
         "a",
         false},
        {"testing routes are not reachable",
         {{"a", {true, false, 0, "测速中"}}, {"b", {false, true, 60, "在线"}}},
         "b",
         true},
        // A route deleted while it was measured keeps its "testing" entry in the model: it does not
        // hold the dialog in its testing state.
        {"an entry of a removed route", {{"gone", {true, false, 0, "测速中"}}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmbyRoutesDialog::recommendedRouteID(routes, c.health), c.recommended) << c.label;
        EXPECT_EQ(EmbyRoutesDialog::isTesting(routes, c.health), c.testing) << c.label;
    }
    EXPECT_EQ(EmbyRoutesDialog::healthText({true, false, 0, "测速中"}), "连接测试：正在测试…");
    EXPECT_EQ(EmbyRoutesDialog::healthText({false, true, 86, "在线"}), "连接测试：在线 · 延迟 86 ms");
    EXPECT_EQ(EmbyRoutesDialog::healthText(EmbyRoutesDialog::untestedHealth()), "连接测试：不可用 · 未测速");
}

TEST_F(EmbyScreens, RoutesDialogMeasuresAddsAndDeletesRoutes) {
    signIn();
    show(view<EmbyRoutesDialog>());
    // The dialog's task measured the one route; a single route has no delete button.
    ASSERT_TRUE(settleUntil([&] { return text("routes.health.0") == "连接测试：在线 · 延迟 1 ms"; }));
    EXPECT_TRUE(has("routes.current.0") && has("routes.recommended.0"));
    EXPECT_FALSE(has("routes.delete.0"));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("routes.add")));

    // A line outside the partner domains refuses the whole paste and keeps the fields.
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("routes.name"), "备用"));
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("routes.urls"),
                                       emby.serverURL(1) + "\nhttps://media.example.org"));
    ASSERT_TRUE(tap("routes.add"));
    EXPECT_EQ(inspector->layerTitles().back(), "Alert:线路操作失败");
    EXPECT_TRUE(inspector->hasText("仅支持 127.0.0.1 和 localhost 域名及其子域名"));
    ASSERT_TRUE(inspector->tap("知道了"));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_EQ(text("routes.name"), "备用");
    EXPECT_EQ(model->routes->size(), 1u);

    // One address: it takes the typed name; the fields empty; the new route is measured.
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("routes.urls"), "  " + emby.serverURL(1) + "  \n"));
    ASSERT_TRUE(tap("routes.add"));
    ASSERT_EQ(model->routes->size(), 2u);
    EXPECT_EQ(model->routes->at(1).name, "备用");
    EXPECT_EQ(text("routes.name"), "");
    EXPECT_EQ(text("routes.urls"), "");
    ASSERT_TRUE(
        settleUntil([&] { return has("routes.health.1") && text("routes.health.1") == "连接测试：在线 · 延迟 1 ms"; }));
    EXPECT_TRUE(has("routes.delete.0") && has("routes.delete.1"));

    // Tapping the second route makes it current at once.
    ASSERT_TRUE(tap("routes.row.1"));
    EXPECT_EQ(*model->activeRouteID, emby.serverURL(1));
    EXPECT_TRUE(has("routes.current.1"));

    // Deleting asks first; "取消" keeps the route.
    ASSERT_TRUE(tap("routes.delete.0"));
    EXPECT_EQ(inspector->layerTitles().back(), "ConfirmationDialog:删除线路？");
    ASSERT_TRUE(inspector->tap("取消"));
    EXPECT_EQ(model->routes->size(), 2u);
    ASSERT_TRUE(tap("routes.delete.0"));
    ASSERT_TRUE(tap("routes.confirmDelete"));
    EXPECT_EQ(model->routes->size(), 1u);
    EXPECT_FALSE(has("routes.delete.0"));

    // The cloud button lays the backup dialog over the list; its cancel takes it away.
    ASSERT_TRUE(tap("routes.cloud"));
    EXPECT_TRUE(has("cloudBackup.dialog"));
    ASSERT_TRUE(tap("cloudBackup.cancel"));
    EXPECT_FALSE(has("cloudBackup.dialog"));
}

// 添加线路 pressed twice before the window has drawn it again: the route is added once, and the
// second press, which finds the fields the first emptied, shows no refusal.
TEST_F(EmbyScreens, AddingARoutePressedTwiceBeforeItIsDrawnAgainAddsOnceWithoutARefusal) {
    signIn();
    show(view<EmbyRoutesDialog>());
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("routes.urls"), emby.serverURL(1)));
    const std::string button = inspector->byIdentifier("routes.add").id;
    ASSERT_TRUE(window->tap(button));
    window->tap(button);
    inspector->settle();
    EXPECT_EQ(model->routes->size(), 2u);
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_FALSE(inspector->hasText("请输入线路域名地址"));
    EXPECT_EQ(text("routes.urls"), "");
}

// --- Sign-in sheet ----------------------------------------------------------------------------------

TEST_F(EmbyScreens, SignInSheetChecksSignsInAndOutAndKeepsTheForm) {
    auto host = showInSheet([] { return view<EmbyLoginSheet>(); });
    // The note says where the password goes: not kept here, but backed up with the account to the
    // member's cloud backup (EmbyModelCloudTests sees it arrive there).
    EXPECT_TRUE(
        inspector->hasText("仅支持 127.0.0.1、localhost 及其子域名的 Emby 线路。地址需包含 http:// 或 "
                           "https://；密码不保存在本机，但会随 Emby 云备份保存在你的 Varnu 账号下，供其他设备恢复。"));
    EXPECT_FALSE(has("emby.login.cloud"));
    EXPECT_FALSE(has("emby.login.routesCard"));

    // A blank user name: the model's check in the alert "连接失败"; nothing was sent.
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("emby.login.serverURL"), emby.serverURL(0)));
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("emby.login.username"), "   "));
    ASSERT_TRUE(tap("emby.login.signIn"));
    EXPECT_EQ(inspector->layerTitles().back(), "Alert:连接失败");
    EXPECT_TRUE(inspector->hasText("请输入 Emby 用户名"));
    EXPECT_FALSE(*model->busy);
    ASSERT_TRUE(inspector->tap("知道了"));
    EXPECT_TRUE(emby.requestsFor("POST", "/Users/AuthenticateByName").empty());

    // The right account: the sheet closes itself.
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("emby.login.username"), "alice"));
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("emby.login.password"), "secret"));
    ASSERT_TRUE(tap("emby.login.signIn"));
    ASSERT_TRUE(settleUntil([&] { return !host->shown.get(); }));
    ASSERT_TRUE(model->hasSession());

    // Opened again: who and where, the cloud card and the routes.
    host->shown = true;
    inspector->settle();
    EXPECT_EQ(text("emby.login.user"), "alice");
    EXPECT_EQ(text("emby.login.server"), emby.serverURL(0));
    EXPECT_TRUE(has("emby.login.route.0"));
    EXPECT_EQ(text("emby.login.cloudButton"), "立即备份");
    EXPECT_FALSE(has("emby.login.cloudTime"));
    // Without a community member the upload is refused, in the same alert.
    ASSERT_TRUE(tap("emby.login.cloudButton"));
    ASSERT_TRUE(settleUntil([&] { return model->errorMessage->has_value(); }));
    EXPECT_TRUE(inspector->hasText("请先登录 Varnu UID"));
    ASSERT_TRUE(inspector->tap("知道了"));

    // Signing out asks first, then shows the form with the address and name kept.
    ASSERT_TRUE(tap("emby.login.signOut"));
    EXPECT_EQ(inspector->layerTitles().back(), "ConfirmationDialog:退出 Emby？");
    ASSERT_TRUE(tap("emby.login.confirmSignOut"));
    EXPECT_FALSE(model->hasSession());
    EXPECT_EQ(text("emby.login.serverURL"), emby.serverURL(0));
    EXPECT_EQ(text("emby.login.username"), "alice");
    EXPECT_EQ(text("emby.login.password"), "");
    EXPECT_TRUE(host->shown.get());
}

// --- Detail page ------------------------------------------------------------------------------------

TEST(EmbyDetailRules, SizesTextsAndProgress) {
    EXPECT_DOUBLE_EQ(EmbyDetailView::heroHeight(300), 220);
    EXPECT_DOUBLE_EQ(EmbyDetailView::heroHeight(390), 241.8);
    EXPECT_DOUBLE_EQ(EmbyDetailView::heroHeight(500), 280);
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeCardWidth(390), 185.9);
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeCardWidth(200), 144);
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeCardWidth(900), 220);

    EmbyMediaItem film;
    film.type = "Movie";
    film.year = 2019;
    EmbyMediaItem series;
    series.type = "Series";
    EXPECT_EQ(EmbyDetailView::metadataLine(film, 0), "2019 · 电影");
    EXPECT_EQ(EmbyDetailView::metadataLine(series, 3), "3 季");
    film.year = 0;
    EXPECT_EQ(EmbyDetailView::metadataLine(film, 0), "电影");

    EmbyMediaItem episode;
    episode.type = "Episode";
    episode.parentIndexNumber = 2;
    episode.indexNumber = 5;
    auto entry = [](std::int64_t position, std::int64_t duration) {
        return std::optional<EmbyHistoryEntry>(EmbyHistoryEntry{EmbyMediaItem{}, position, duration, 1, std::nullopt});
    };
    EXPECT_EQ(EmbyDetailView::playButtonTitle(film, std::nullopt), "播放");
    EXPECT_EQ(EmbyDetailView::playButtonTitle(film, entry(0, 100)), "播放");
    EXPECT_EQ(EmbyDetailView::playButtonTitle(film, entry(1, 100)), "继续播放");
    EXPECT_EQ(EmbyDetailView::playButtonTitle(episode, entry(60000, 100)), "继续播放 · 第 2 季 · 第 5 集");
    episode.parentIndexNumber = 0;
    episode.indexNumber = 0;
    EXPECT_EQ(EmbyDetailView::playButtonTitle(episode, entry(60000, 100)), "继续播放 · 第 0 季");

    episode.isPlayed = true;
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeProgress(episode, std::nullopt), 1);
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeProgress(episode, entry(40, 100)), 0.4);
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeProgress(episode, entry(400, 100)), 1);
    EXPECT_DOUBLE_EQ(EmbyDetailView::episodeProgress(episode, entry(40, 0)), 0);

    struct Titled {
        std::int64_t number;
        std::string name, title;
    } titled[] = {{1, "雾起", "第 1 集：雾起"}, {3, "第 3 集", "第 3 集"}, {4, "Episode 4", "第 4 集"},
                  {2, "", "第 2 集"},           {0, "特别篇", "特别篇"},   {5, " 潮落 ", "第 5 集：潮落"}};
    for (const auto& c : titled) {
        EmbyMediaItem card;
        card.indexNumber = c.number;
        card.name = c.name;
        EXPECT_EQ(EmbyDetailView::episodeCardTitle(card), c.title) << c.name;
    }
    EXPECT_EQ(EmbyDetailView::pageLabel(0, 31), "1–30 集");
    EXPECT_EQ(EmbyDetailView::pageLabel(1, 31), "31–31 集");

    EmbyPlaybackStream video;
    video.type = "VIDEO";
    video.codec = "hevc";
    video.width = 3840;
    video.height = 2160;
    video.bitDepth = 10;
    video.averageFrameRate = 23.976;
    EXPECT_EQ(EmbyDetailView::streamLines(video),
              (std::vector<std::string>{"视频", "HEVC", "分辨率：3840 × 2160", "位深：10 bit", "帧率：23.976 fps"}));
    video.videoRangeType = "HDR10";
    EXPECT_EQ(EmbyDetailView::streamLines(video)[3], "位深：10 bit · HDR10");
    EmbyPlaybackStream audio;
    audio.type = "Audio";
    audio.displayTitle = "TrueHD 7.1";
    audio.language = "eng";
    audio.channels = 6;
    EXPECT_EQ(EmbyDetailView::streamLines(audio),
              (std::vector<std::string>{"音频", "TrueHD 7.1", "语言：英语", "声道：6 · 5.1 环绕声"}));
    // Codes read as names; an undetermined language leaves no line, an unknown layout stays as written.
    struct Named {
        std::string language, layout;
        std::int64_t channels;
        std::vector<std::string> lines;
    } named[] = {
        {"chi", "stereo", 2, {"语言：中文", "声道：2 · 立体声"}},
        {"jpn", "mono", 1, {"语言：日语", "声道：1 · 单声道"}},
        {"ger", "5.1(side)", 6, {"语言：德语", "声道：6 · 5.1 环绕声"}},
        {"und", "hexagonal", 6, {"声道：6 · hexagonal"}},
        {"qaa", "", 3, {"语言：QAA", "声道：3"}},
    };
    for (const auto& c : named) {
        audio.language = c.language;
        audio.channelLayout = c.layout;
        audio.channels = c.channels;
        const auto lines = EmbyDetailView::streamLines(audio);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.lines) << c.language;
    }
    EmbyPlaybackStream other;
    other.codec = "srt";
    other.averageFrameRate = 25;
    EXPECT_EQ(EmbyDetailView::streamLines(other), (std::vector<std::string>{"字幕", "SRT", "帧率：25.0 fps"}));
}

// A picture of `width` × `height` whose columns from `split` on take the second colour.
PosterImage picture(int width, int height, std::array<std::uint8_t, 4> first, std::array<std::uint8_t, 4> second = {},
                    int split = -1) {
    PosterImage image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& pixel = split >= 0 && x >= split ? second : first;
            image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
        }
    }
    return image;
}

TEST(ArtworkToneTest, TheFullestColourBucketGivesADarkMutedTone) {
    const RGBA fallback{7 / 255.0, 17 / 255.0, 29 / 255.0, 1};
    struct Case {
        std::string name;
        PosterImage image;
        RGBA expected;
    };
    const std::vector<Case> cases{
        {"no pixels", PosterImage{}, fallback},
        {"white only", picture(48, 27, {255, 255, 255, 255}), fallback},
        {"black only", picture(48, 27, {0, 0, 0, 255}), fallback},
        {"mostly transparent", picture(48, 27, {200, 40, 40, 100}), fallback},
        {"short rows",
         [] {
             PosterImage image = picture(8, 8, {200, 40, 40, 255});
             image.pixels.resize(10);
             return image;
         }(),
         fallback},
        // hue kept, saturation 0.8 × 0.7, brightness 0.784 × 0.25
        {"one colour", picture(100, 56, {200, 40, 40, 255}), RGBA{0.19608, 0.08627, 0.08627, 1}},
        // the brightness never drops below 0.08
        {"dark colour", picture(30, 30, {10, 20, 40, 255}), RGBA{0.038, 0.052, 0.08, 1}},
        // two thirds of the picture vote for the second colour
        {"majority", picture(24, 24, {200, 40, 40, 255}, {40, 200, 40, 255}, 8), RGBA{0.08627, 0.19608, 0.08627, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RGBA tone = accentColor(c.image).resolve(ColorScheme::dark);
        EXPECT_NEAR(tone.red, c.expected.red, 0.002);
        EXPECT_NEAR(tone.green, c.expected.green, 0.002);
        EXPECT_NEAR(tone.blue, c.expected.blue, 0.002);
        EXPECT_EQ(tone.alpha, 1);
    }
}

TEST(ArtworkToneTest, BackdropIsASmallBlurOfThePicture) {
    EXPECT_EQ(blurredBackdrop(PosterImage{}), nullptr);
    struct Case {
        int width, height, backdropWidth, backdropHeight;
    };
    for (const auto& c :
         {Case{1000, 500, 96, 48}, Case{500, 1000, 48, 96}, Case{1920, 1080, 96, 54}, Case{40, 30, 96, 72}}) {
        auto backdrop = blurredBackdrop(picture(c.width, c.height, {200, 40, 40, 255}));
        ASSERT_TRUE(backdrop);
        EXPECT_EQ(backdrop->width, c.backdropWidth);
        EXPECT_EQ(backdrop->height, c.backdropHeight);
        EXPECT_EQ(backdrop->pixels.size(), backdrop->bytesPerRow * static_cast<std::size_t>(backdrop->height));
        // One colour stays that colour up to the borders: the edges are extended, not faded.
        for (std::size_t at : {std::size_t{0}, backdrop->pixels.size() - 4, backdrop->pixels.size() / 2 / 4 * 4}) {
            EXPECT_NEAR(backdrop->pixels[at], 200, 1);
            EXPECT_NEAR(backdrop->pixels[at + 1], 40, 1);
            EXPECT_NEAR(backdrop->pixels[at + 3], 255, 1);
        }
    }
    // A hard edge between two colours comes out as a soft ramp: far from it each side keeps its
    // colour, at it the two are mixed half and half.
    auto soft = blurredBackdrop(picture(960, 540, {0, 0, 0, 255}, {200, 200, 200, 255}, 480));
    ASSERT_TRUE(soft);
    auto red = [&](int x) { return soft->pixels[static_cast<std::size_t>(27 * soft->width + x) * 4]; };
    EXPECT_NEAR(red(0), 0, 1);
    EXPECT_NEAR(red(95), 200, 1);
    EXPECT_NEAR(red(47) + red(48), 200, 4);
    EXPECT_GT(red(44), 10);
    EXPECT_LT(red(51), 190);
    for (int x = 1; x < 96; ++x) EXPECT_GE(red(x), red(x - 1));
}

TEST(IOSPosterSizeTest, StoredTextsReadAsSizesOrTheMediumPoster) {
    struct Case {
        std::string stored;
        std::optional<IOSPosterSize> size;
        double width;
    };
    const std::vector<Case> cases{{"small", IOSPosterSize::small, 104},
                                  {"medium", IOSPosterSize::medium, 124},
                                  {"large", IOSPosterSize::large, 152},
                                  {"Large", std::nullopt, 124},
                                  {"", std::nullopt, 124}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(posterSizeFromRawValue(c.stored), c.size);
        EXPECT_EQ(posterWidth(posterSizeFromRawValue(c.stored)), c.width);
        EXPECT_EQ(MediaPosterCard::posterWidth(c.stored), c.width);
        if (c.size) {
            EXPECT_EQ(rawValue(*c.size), c.stored);
        }
    }
    EXPECT_NEAR(posterHeight(IOSPosterSize::small), 152.6451612903226, 1e-9);
    EXPECT_EQ(title(IOSPosterSize::large), "大");
}

TEST_F(EmbyScreens, SeriesPageSeasonsEpisodesAndThePlayer) {
    // The server lists nothing to resume: the play button starts from the first episode.
    emby.on("GET", "/Users/*/Items/Resume", [](const FakeEmbyRequest&) {
        return FakeEmbyServer::json(200, platform::JSON{{"Items", platform::JSON::array()}, {"TotalRecordCount", 0}});
    });
    signIn();
    const EmbyMediaItem series = run(client->item(aliceOn(0), "series-1"));
    auto host = showInSheet([series] { return view<EmbyDetailView>(series); });
    run(model->loadDetail(series));
    inspector->settle();
    EXPECT_EQ(text("detail.title"), "Some Show");
    EXPECT_EQ(text("detail.meta"), "2020 · 2 季");
    EXPECT_TRUE(model->mobileRefresh.detailVisible);
    // No history: the first season numbered from 1 on; its episodes in number order.
    EXPECT_EQ(inspector->element(inspector->byIdentifier("detail.seasonPicker")).node->textBinding.get(),
              "catalog-season-1");
    // Season 1 of the series and of its copy in the pure library: one episode per number.
    EXPECT_EQ(text("detail.episodeCount"), "2 集");
    EXPECT_FALSE(has("detail.pagePicker"));
    EXPECT_EQ(textsIn("detail.play"), (std::vector<std::string>{"播放"}));

    // The second season, picked: manual from now on, its one episode.
    ASSERT_TRUE(inspector->pick(inspector->byIdentifier("detail.seasonPicker"), "catalog-season-2"));
    EXPECT_EQ(text("detail.episodeCount"), "1 集");

    // An episode card plays it from the start, with the version memory of the item.
    ASSERT_TRUE(tap("detail.episode.0"));
    ASSERT_TRUE(has("player.screen"));
    EXPECT_EQ(attribute("player.screen", "itemID"), std::optional<std::string>("ep-1-2-1"));
    EXPECT_EQ(attribute("player.screen", "position"), std::optional<std::string>("0"));
    EXPECT_EQ(attribute("player.screen", "useInitialVersionMemory"), std::optional<std::string>("true"));
    EXPECT_TRUE(model->mobileRefresh.playing);
    // The fixture's episode has no stream the server would hand out: the failure alert's "关闭"
    // closes the player.
    ASSERT_TRUE(settleUntil([&] { return has("player.alert.close"); }));
    ASSERT_TRUE(tap("player.alert.close"));
    EXPECT_FALSE(has("player.screen"));
    EXPECT_FALSE(model->mobileRefresh.playing);

    // The back button clears the model's detail and closes the page.
    ASSERT_TRUE(tap("detail.back"));
    EXPECT_EQ(*model->detailItem, std::nullopt);
    EXPECT_FALSE(host->shown.get());
    EXPECT_FALSE(model->mobileRefresh.detailVisible);
}

// The episode strip goes to the resume episode with the very update that shows it, and to the
// first episode of a season picked with the update that shows that season. Asked for once the strip
// had appeared, the move came an update later, after the page had drawn the strip at its first
// card: a press in that moment played whichever episode the late move brought under it.
TEST_F(EmbyScreens, TheEpisodeStripGoesToItsEpisodeWithTheUpdateThatShowsIt) {
    signIn();
    const EmbyMediaItem series = run(client->item(aliceOn(0), "series-1"));
    auto host = showInSheet([series] { return view<EmbyDetailView>(series); });
    run(model->loadDetail(series));
    ASSERT_TRUE(settleUntil([&] { return has("detail.episode.1"); })) << inspector->outline();
    const auto resume = model->resumeEntry(series);
    const std::string resumed = resume ? resume->item.id : std::string();
    host->shown = false;
    inspector->settle();
    ASSERT_FALSE(has("detail.episodes"));
    // A request made since the last one seen, for `id`.
    std::uint64_t seen = window->scrollRequests().empty() ? 0 : window->scrollRequests().back().sequence;
    const auto askedFor = [&](const std::string& id) {
        const auto& requests = window->scrollRequests();
        return !requests.empty() && requests.back().sequence > seen && requests.back().targetId == id &&
               requests.back().anchor == std::optional<UnitPoint>(UnitPoint::leading());
    };
    host->shown = true;
    window->renderPending();  // the update that shows the page again, nothing run after it
    ASSERT_TRUE(has("detail.episodes")) << inspector->outline();
    std::string first = *element("detail.episode.0").node->explicitId;
    std::string expected = first;
    for (int i = 0; has("detail.episode." + std::to_string(i)); ++i) {
        const auto id = *element("detail.episode." + std::to_string(i)).node->explicitId;
        if (id == resumed) expected = id;
    }
    ASSERT_TRUE(askedFor(expected)) << expected;
    // Asked once: the renders after it leave the strip to the member.
    seen = window->scrollRequests().back().sequence;
    inspector->settle();
    EXPECT_EQ(window->scrollRequests().back().sequence, seen);

    // Another season: its strip goes to its first episode with the update that shows it.
    auto picker = inspector->byIdentifier("detail.seasonPicker");
    ASSERT_TRUE(window->select(picker.id, "catalog-season-2"));
    window->renderPending();
    ASSERT_TRUE(has("detail.episode.0"));
    EXPECT_TRUE(askedFor(*element("detail.episode.0").node->explicitId));
    EXPECT_NE(*element("detail.episode.0").node->explicitId, first);
}

TEST_F(EmbyScreens, FilmPageVersionCardPlaysAndRemembersItsVersion) {
    emby.addItem(platform::JSON{{"Id", "film-1-copy"},
                                {"Name", "The Quiet Harbor"},
                                {"Type", "Movie"},
                                {"ParentId", "lib-pure-anime"},
                                {"ProductionYear", 2019},
                                {"Path", "/anime/The.Quiet.Harbor.2019.1080p.WEB-DL.mkv"},
                                {"Container", "mkv"},
                                {"MediaSources",
                                 platform::JSON::array({{{"Id", "ms-copy"},
                                                         {"Path", "/anime/The.Quiet.Harbor.2019.1080p.WEB-DL.mkv"},
                                                         {"Name", "1080p WEB"}}})}});
    signIn();
    const EmbyMediaItem film = run(client->item(aliceOn(0), "film-1"));
    auto host = showInSheet([film] { return view<EmbyDetailView>(film); });
    run(model->loadDetail(film));
    inspector->settle();
    ASSERT_TRUE(has("detail.choice.1")) << inspector->outline();
    EXPECT_TRUE(has("detail.choice.0.check"));
    EXPECT_FALSE(has("detail.seasons"));

    // The copy's card: checked, played at once and remembered for the copy.
    const auto choices = model->movieVersionChoices();
    std::size_t copyIndex = choices[0].parentID == "film-1-copy" ? 0 : 1;
    ASSERT_TRUE(tap("detail.choice." + std::to_string(copyIndex)));
    EXPECT_TRUE(has("detail.choice." + std::to_string(copyIndex) + ".check"));
    ASSERT_TRUE(has("player.screen"));
    EXPECT_EQ(attribute("player.screen", "itemID"), std::optional<std::string>("film-1-copy"));
    EXPECT_EQ(attribute("player.screen", "rememberInitialVersion"), std::optional<std::string>("true"));
    const EmbyMediaItem copy = model->detailRelatedItems->at(model->detailRelatedItems->at(0).id == "film-1-copy" ? 0
                                                                                                                  : 1);
    auto remembered = EmbyRememberedVersion::load(copy, *model->session.get(), *defaults);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->mediaSourceID, "ms-copy");
    ASSERT_TRUE(settleUntil(
        [&] { return attribute("player.screen", "mediaSourceID") == std::optional<std::string>("ms-copy"); }));
    ASSERT_TRUE(tap("player.close"));

    // The favourite toggle goes to the server and follows the refreshed item.
    EXPECT_EQ(textsIn("detail.favorite"), (std::vector<std::string>{"已收藏"}));  // the fixture's favourite
    ASSERT_TRUE(tap("detail.favorite"));
    ASSERT_TRUE(settleUntil([&] { return textsIn("detail.favorite") == std::vector<std::string>{"收藏"}; }));
    bool marked = false;
    for (const auto& request : emby.requests()) marked = marked || request.path.ends_with("/FavoriteItems/film-1");
    EXPECT_TRUE(marked);

    // A model that drops its detail closes the page.
    model->clearDetail();
    inspector->settle();
    EXPECT_FALSE(host->shown.get());
}

// --- Library home, shelves and settings -------------------------------------------------------------

EmbyMediaGroup groupOf(const std::string& id) {
    EmbyMediaItem item;
    item.id = id;
    item.name = "Work " + id;
    item.type = "Movie";
    return EmbyMediaGroup::makeGroup("movie|" + id, {item});
}

TEST_F(EmbyScreens, LibraryRowShowsTwelveOfItsWorksOrItsEmptyNote) {
    std::vector<EmbyMediaGroup> many;
    for (int i = 0; i < 30; ++i) many.push_back(groupOf("w" + std::to_string(i)));
    std::vector<std::string> opened;
    int libraryOpened = 0;
    show(VStack({view<LibraryHomeRow>(
                     EmbyLibrary{"full", "Full", "movies"}, many, [&] { ++libraryOpened; },
                     [&](const EmbyMediaItem& item) { opened.push_back(item.id); }),
                 view<LibraryHomeRow>(
                     EmbyLibrary{"empty", "Empty", "movies"}, std::vector<EmbyMediaGroup>{}, [] {},
                     [](const EmbyMediaItem&) {})}));
    // The row builds the posters near what is seen; scrolled to its end, it holds twelve.
    EXPECT_TRUE(has("libraryRow.full.poster.0"));
    inspector->scrollLazyStack(inspector->byIdentifier("libraryRow.full"), 30);
    EXPECT_TRUE(has("libraryRow.full.poster.11"));
    EXPECT_FALSE(has("libraryRow.full.poster.12"));
    EXPECT_TRUE(inspector->hasText("30"));
    EXPECT_EQ(textsIn("libraryRow.empty"), (std::vector<std::string>{"Empty", "0", "暂无内容"}));
    ASSERT_TRUE(tap("libraryRow.full.poster.3"));
    ASSERT_TRUE(tap("libraryRow.full.header"));
    EXPECT_EQ(opened, (std::vector<std::string>{"w3"}));
    EXPECT_EQ(libraryOpened, 1);
    EXPECT_EQ(MediaPosterCard::subtitle(many[0].representative), "播放");
}

TEST_F(EmbyScreens, ContinueWatchingMenuHoldsTheGivenActions) {
    EmbyMediaItem item;
    item.id = "e1";
    item.name = "Harbor";
    item.type = "Movie";
    const EmbyHistoryEntry entry{item, 30 * 60000, 120 * 60000, 5, true};
    EXPECT_DOUBLE_EQ(ContinueWatchingCard::progress(entry), 0.25);
    EXPECT_DOUBLE_EQ(ContinueWatchingCard::progress(EmbyHistoryEntry{item, 10, 0, 5, true}), 0);
    EXPECT_DOUBLE_EQ(ContinueWatchingCard::progress(EmbyHistoryEntry{item, 500, 100, 5, true}), 1);
    std::vector<std::string> done;
    show(view<ContinueWatchingSection>(std::vector<EmbyHistoryEntry>{entry},
                                       [&](const EmbyHistoryEntry&) { done.push_back("open"); }));
    EXPECT_TRUE(inspector->hasText("1 部"));
    const Element& card = element("continue.card.0");
    ASSERT_EQ(card.contextMenu.size(), 1u);
    EXPECT_EQ(card.contextMenu[0]->ownText(), "继续播放");
    ASSERT_TRUE(inspector->contextMenuItem(inspector->byIdentifier("continue.card.0"), "继续播放"));
    EXPECT_EQ(done, (std::vector<std::string>{"open"}));
}

TEST_F(EmbyScreens, LibraryHomeBuildsTheShelvesNearTheScreen) {
    show(view<EmbyLibraryHome>());
    EXPECT_TRUE(has("libraryHome.connect"));
    signIn();
    inspector->settle();
    EXPECT_TRUE(has("shelf.favorites"));  // the fixture's film is a favourite
    EXPECT_TRUE(has("libraryRow.lib-films.header"));
    EXPECT_FALSE(has("libraryRow.lib-playlists.header"));

    // Forty libraries more: before the scroll view reports, only the sections of the first screen
    // are built; its first report builds those within a screen above and below, and a later one
    // those it reaches.
    std::vector<EmbyLibrary> libraries = *model->libraries;
    EmbyItemLists items = *model->libraryItemsByID;
    for (int i = 0; i < 40; ++i) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        const std::string id = "extra-" + number;
        libraries.push_back(EmbyLibrary{id, "Extra " + number, "movies"});
        items[id] = {groupOf(id + "-w").representative};
    }
    model->setLibraries(libraries);
    model->setLibraryItemsByID(items);
    inspector->settle();
    EXPECT_TRUE(has("libraryRow.extra-00.header"));
    EXPECT_FALSE(has("libraryRow.extra-02.header"));
    const auto scroll = inspector->byIdentifier("libraryHome.scroll");
    ASSERT_TRUE(window->reportScroll(scroll.id, ScrollPhase::idle, ScrollGeometry{20000, 0, 844}));
    inspector->settle();
    EXPECT_TRUE(has("libraryRow.extra-00.header"));
    EXPECT_TRUE(has("libraryRow.extra-02.header"));
    EXPECT_FALSE(has("libraryRow.extra-39.header"));
    ASSERT_TRUE(window->reportScroll(scroll.id, ScrollPhase::idle, ScrollGeometry{20000, 12000, 844}));
    inspector->settle();
    EXPECT_TRUE(has("libraryRow.extra-39.header"));
    EXPECT_FALSE(has("libraryRow.extra-00.header"));
}

// The library's sheet takes the list its home row shows (prepared off the main executor), and a
// changed library's new list once it is prepared again.
TEST_F(EmbyScreens, LibrarySheetShowsTheRowsPreparedList) {
    show(view<EmbyLibraryHome>());
    signIn();
    inspector->settle();
    ASSERT_TRUE(tap("libraryRow.lib-films.header"));
    inspector->settle();
    ASSERT_TRUE(has("libraryGrid"));
    EXPECT_TRUE(has("libraryGrid.poster.0"));
    EXPECT_FALSE(has("libraryGrid.preparing"));

    EmbyItemLists items = *model->libraryItemsByID;
    items["lib-films"] = {groupOf("fresh-a").representative, groupOf("fresh-b").representative};
    model->setLibraryItemsByID(items);
    ASSERT_TRUE(settleUntil([&] { return has("libraryGrid.poster.1") && !has("libraryGrid.poster.2"); }));
    EXPECT_FALSE(has("libraryGrid.preparing"));
    const auto prepared = model->preparedLibraryItems("lib-films", EmbyMediaSort::recent, false);
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->size(), 2u);
    ASSERT_TRUE(tap("libraryGrid.done"));
    inspector->settle();
    EXPECT_FALSE(has("libraryGrid"));
}

TEST_F(EmbyScreens, LibrarySettingsHideAndMoveLibraries) {
    model->setLibraries({EmbyLibrary{"A", "A", "movies"}, EmbyLibrary{"B", "B", "movies"}});
    show(view<EmbyLibrarySettingsView>());
    // The recently added library, then A and B.
    EXPECT_EQ(text("librarySettings.name.0"), "最近添加");
    EXPECT_EQ(text("librarySettings.name.2"), "B");
    ASSERT_TRUE(tap("librarySettings.visibility.1"));
    EXPECT_EQ(model->libraryPreferences->hidden, (std::set<std::string>{"A"}));
    EXPECT_EQ(element("librarySettings.visibility.1").node->lastModifier(ModifierKind::accessibilityLabel)->value,
              "显示媒体库");
    ASSERT_TRUE(tap("librarySettings.up.2"));
    EXPECT_EQ(text("librarySettings.name.1"), "B");
    EXPECT_EQ(model->libraryPreferences->order,
              (std::vector<std::string>{EmbyModel::recentlyAddedLibraryID, "B", "A"}));
    ASSERT_TRUE(tap("librarySettings.up.0"));  // the first one up: nothing
    EXPECT_EQ(model->libraryPreferences->order,
              (std::vector<std::string>{EmbyModel::recentlyAddedLibraryID, "B", "A"}));
}

}  // namespace
}  // namespace varnu::testing
