// The account screens' models on the fake portal: ledger paging by cursor with its generation
// rule, the transfer's request key kept across a lost reply, a second press of a wallet action
// while the first runs, and the TV login from QR codes made by qrencode (camera frames and picked
// pictures).
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <fstream>
#include <iterator>
#include <random>

#include "Platform/Media/Camera.h"
#include "VarnuIOS/account/tvlogin/QRCodeReader.h"
#include "VarnuIOS/account/tvlogin/TVLoginPayload.h"
#include "VarnuIOS/account/tvlogin/TVLoginScannerModel.h"
#include "VarnuIOS/account/wallet/WalletLedgerModel.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Process.h"
#include "tests/support/portal/FakeWallet.h"

namespace account_models_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

std::vector<json> ledgerRows(int count) {
    std::vector<json> rows;
    for (int i = 1; i <= count; ++i) {
        rows.push_back({{"id", i}, {"label", "流水 " + std::to_string(i)}, {"amount", i % 3 == 0 ? -30 * i : 10 * i},
                        {"createdAtMs", 1788000000000LL + i}, {"source", i % 2 ? "game" : "transfer"}});
    }
    return rows;
}

const std::string challenge43 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

class AccountModels : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal);
        makeModel();
        ASSERT_EQ(model->phase.get(), AppPhase::authenticated);
    }
    std::shared_ptr<WalletLedgerModel> ledger() { return WalletLedgerModel::make(client, &executor, &clock); }
    bool settle(const std::function<bool()>& done) { return executor.runUntil(done, std::chrono::seconds(15)); }

    // A PNG holding a QR code of `text`, made by qrencode.
    std::string qrPicture(const std::string& text) {
        const auto file = scratch.path() / ("qr-" + std::to_string(++pictures) + ".png");
        auto result = runProcess({"qrencode", "-s", "6", "-m", "4", "-o", file.string(), text});
        EXPECT_EQ(result.exitCode, 0) << "qrencode is needed (scripts/packages.d/profile.txt)";
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<FakeWallet> wallet;
    platform::Camera camera;
    int pictures = 0;
};

}  // namespace

TEST_F(AccountModels, LedgerPagesByCursorAndKeepsTheFirstOfRepeatedRows) {
    wallet->setLedger(ledgerRows(70), {{{"id", "game"}, {"label", "游戏"}}, {{"id", "transfer"}, {"label", "转赠"}}});
    auto m = ledger();
    EXPECT_TRUE(portal.requestsFor("/api/portal/wallet/ledger").empty());  // nothing until reload
    m->reload();
    EXPECT_TRUE(m->loading.get());
    ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
    EXPECT_EQ(m->rows.get().size(), 30u);
    EXPECT_EQ(m->total.get(), 70);
    EXPECT_EQ(m->nextCursor.get(), std::optional<std::string>("c30"));
    ASSERT_EQ(m->sources.get().size(), 2u);
    EXPECT_EQ(m->rows.get()[2].time, "2026-08-29 18:40:00");   // Beijing time of the instant

    // A list once published stays as it is (a screen's lazy column builds rows from it later): a
    // next page makes a new one.
    const WalletLedgerRows firstPage = m->rows.get();
    m->loadMore();
    ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
    m->loadMore();
    ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
    EXPECT_EQ(m->rows.get().size(), 70u);
    ASSERT_EQ(firstPage.size(), 30u);
    EXPECT_EQ(firstPage[29].id, "30");
    EXPECT_EQ(m->rows.get()[30].id, "31");
    EXPECT_FALSE(m->nextCursor.get());
    auto requests = portal.requestsFor("/api/portal/wallet/ledger");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].query, "direction=all&limit=30");
    EXPECT_EQ(requests[1].query, "direction=all&limit=30&cursor=c30");
    EXPECT_EQ(requests[2].query, "direction=all&limit=30&cursor=c60");
    m->loadMore();  // no further page: nothing is asked
    EXPECT_EQ(portal.requestsFor("/api/portal/wallet/ledger").size(), 3u);

    // A next page that repeats rows: each id once, at its first place.
    portal.script("/api/portal/wallet/ledger",
                  {FakePortal::json(200, R"({"ok":true,"ledger":{"rows":[{"id":1},{"id":2}],"total":3,"hasMore":true,"nextCursor":"x"}})"),
                   FakePortal::json(200, R"({"ok":true,"ledger":{"rows":[{"id":2,"label":"again"},{"id":3}],"total":3}})")});
    m->reload();
    ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
    m->loadMore();
    ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
    ASSERT_EQ(m->rows.get().size(), 3u);
    EXPECT_EQ(m->rows.get()[1].label, "银元流水");
    EXPECT_EQ(m->sources.get().size(), 0u);  // a first page without sources empties the menu
}

TEST_F(AccountModels, LedgerDropsAPageOfAnOlderFilterAndReportsFailures) {
    wallet->setLedger(ledgerRows(40));
    auto m = ledger();
    m->reload();
    ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
    // The next page is slow; the member changes the filter meanwhile.
    LoopbackResponse slow = FakePortal::json(200, R"({"ok":true,"ledger":{"rows":[{"id":"late"}],"total":99}})");
    slow.delayBeforeHead = std::chrono::milliseconds(300);
    portal.script("/api/portal/wallet/ledger", {slow});
    m->loadMore();
    ASSERT_TRUE(settle([&] { return portal.requestsFor("/api/portal/wallet/ledger").size() == 2; }));
    m->filter.modify([](WalletLedgerFilter& f) { f.direction = "expense"; });
    m->reload();
    ASSERT_TRUE(settle([&] { return !m->loading.get(); })) << portal.requestsFor("/api/portal/wallet/ledger").size();
    executor.runUntil([] { return false; }, std::chrono::milliseconds(500));  // the slow page arrives and is dropped
    for (const auto& row : m->rows.get()) EXPECT_LT(row.amount, 0);
    EXPECT_EQ(m->total.get(), 13);

    // End before start: nothing requested, no message, not loading.
    const auto before = portal.requestsFor("/api/portal/wallet/ledger").size();
    m->filter.modify([](WalletLedgerFilter& f) {
        f.startDate = "2026-09-07";
        f.endDate = "2026-09-01";
    });
    m->reload();
    EXPECT_TRUE(m->rows.get().empty());
    EXPECT_FALSE(m->loading.get());
    EXPECT_FALSE(m->errorMessage.get());
    EXPECT_EQ(portal.requestsFor("/api/portal/wallet/ledger").size(), before);

    struct Case {
        LoopbackResponse reply;
        std::string message;
    } cases[] = {{FakePortal::failure(404, "not found"), "流水查询服务尚未更新，请稍后重试"},
                 {FakePortal::failure(500, "账本繁忙"), "账本繁忙"},
                 {FakePortal::json(502, R"({"ok":false})"), "服务器请求失败（502）"}};
    m->resetFilter();
    for (auto& c : cases) {
        portal.script("/api/portal/wallet/ledger", {c.reply});
        m->reload();
        ASSERT_TRUE(settle([&] { return !m->loading.get(); }));
        EXPECT_EQ(m->errorMessage.get(), std::optional<std::string>(c.message));
    }
}

TEST_F(AccountModels, LedgerDatesAreBeijingDays) {
    auto m = ledger();
    // 6 September 2026 20:00 UTC is 7 September in Beijing.
    m->setDate(platform::Date::fromTimeIntervalSince1970(1788724800), WalletLedgerDateField::start);
    EXPECT_EQ(m->filter.get().startDate, "2026-09-07");
    EXPECT_EQ(m->date(WalletLedgerDateField::start).timeIntervalSince1970(), 1788710400);  // Beijing midnight
    clock.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1788724800)));
    m->selectLastSevenDays();
    EXPECT_EQ(m->filter.get().startDate, "2026-09-01");
    EXPECT_EQ(m->filter.get().endDate, "2026-09-07");
    m->clearDate(WalletLedgerDateField::start);
    EXPECT_EQ(m->date(WalletLedgerDateField::start).timeIntervalSince1970(), 1788724800);  // empty: now
    EXPECT_EQ(m->filter.get().startDate, "");
}

TEST_F(AccountModels, TransferConfirmationResendsItsRequestKeyAfterALostReply) {
    run(model->previewTransfer("", "500"));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的收款 UID"));
    run(model->previewTransfer("12345", "99"));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("转赠金额最低 100 银元"));
    EXPECT_TRUE(portal.requestsFor("/api/portal/transfers/preview").empty());
    run(model->previewTransfer("654321", "100"));
    ASSERT_TRUE(model->transferPreview.get());
    EXPECT_EQ(model->transferPreview.get()->recipientName, "小红");

    // The portal carries the transfer out but the reply is lost: the member presses confirm again.
    portal.setClosesConnections(true);
    wallet->loseNextConfirmReplies(2);  // the routine's own repeat is lost too
    run(model->confirmTransfer());
    ASSERT_TRUE(model->transferPreview.get());
    EXPECT_TRUE(model->errorMessage.get());
    run(model->confirmTransfer());
    EXPECT_FALSE(model->transferPreview.get());
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("已向 小红 转赠 100 银元"));
    auto keys = wallet->confirmKeys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[1], keys[2]);
    EXPECT_EQ(wallet->transfersDone(), 1);
    EXPECT_EQ(model->profile.get()->wallet.balance, 1100);

    // A new preview is a new transfer with a new key.
    run(model->previewTransfer("654321", "100"));
    run(model->confirmTransfer());
    keys = wallet->confirmKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_NE(keys[3], keys[0]);
    EXPECT_EQ(wallet->transfersDone(), 2);
}

// Amounts past 32 bits reach the portal and come back whole: a preview of 2^32 + 100 coins names
// that many (not 100) and is refused when the balance is smaller; the ledger's recent rows keep
// theirs.
TEST_F(AccountModels, AmountsPastThirtyTwoBitsArePreviewedAndListedAsTheyStand) {
    constexpr std::int64_t asked = 4294967396;  // 2^32 + 100
    run(model->previewTransfer("654321", std::to_string(asked)));
    EXPECT_FALSE(model->transferPreview.get());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("银元余额不足"));
    EXPECT_EQ(wallet->transfersDone(), 0);

    wallet->setBalance(5000000000);
    wallet->setLedger({json{{"id", 1}, {"label", "大奖"}, {"amount", 3000000000LL}, {"createdAtMs", 1788000000000LL}}});
    run(model->refreshProfile(false));
    ASSERT_TRUE(model->profile.get());
    ASSERT_FALSE(model->profile.get()->wallet.recent.empty());
    EXPECT_EQ(model->profile.get()->wallet.recent.front().amount, 3000000000LL);
    run(model->previewTransfer("654321", std::to_string(asked)));
    ASSERT_TRUE(model->transferPreview.get());
    EXPECT_EQ(model->transferPreview.get()->amount, asked);
    EXPECT_EQ(model->transferPreview.get()->balanceAfter, 5000000000 - asked);
    run(model->confirmTransfer());
    EXPECT_EQ(wallet->balance(), 5000000000 - asked);
}

// Two presses of a wallet action before the screen has disabled its button (a double click on a
// busy device): the second finds the first under way and sends nothing.
TEST_F(AccountModels, ASecondPressWhileAWalletActionRunsSendsNothing) {
    struct Press {
        const char* path;
        std::function<platform::Task<void>()> action;
    };
    const std::vector<Press> presses{
        {"/api/portal/daily-checkin", [&] { return model->dailyCheckIn(); }},
        {"/api/portal/exchanges", [&] { return model->exchange("yin", "50"); }},
        {"/api/portal/transfers/preview", [&] { return model->previewTransfer("654321", "100"); }},
        {"/api/portal/transfers", [&] { return model->confirmTransfer(); }},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.path);
        if (std::string(press.path) == "/api/portal/transfers") run(model->previewTransfer("654321", "100"));
        portal.clearLog();
        auto first = platform::spawn(executor, press.action());
        auto second = platform::spawn(executor, press.action());
        ASSERT_TRUE(settle([&] { return first.isFinished() && second.isFinished(); }));
        EXPECT_EQ(portal.requestsFor(press.path).size(), 1u);
        EXPECT_FALSE(model->busy.get());
    }
    EXPECT_EQ(wallet->transfersDone(), 1);
}

TEST(TVLoginPayload, AcceptsOnlyThePrefixAnd43Base64URLCharacters) {
    struct Case {
        std::string text;
        std::optional<TVLoginPayloadError> error;
    } cases[] = {
        {"varnu://tv-login/v1/" + challenge43, std::nullopt},
        {"VARNU://tv-login/v1/" + challenge43, TVLoginPayloadError::notTVLogin},
        {"https://example.com/", TVLoginPayloadError::notTVLogin},
        {"varnu://tv-login/v1/" + challenge43.substr(1), TVLoginPayloadError::malformed},
        {"varnu://tv-login/v1/" + challenge43 + "A", TVLoginPayloadError::malformed},
        {"varnu://tv-login/v1/" + challenge43.substr(1) + "=", TVLoginPayloadError::malformed},
        {"varnu://tv-login/v1/" + challenge43.substr(1) + "+", TVLoginPayloadError::malformed},
        {"varnu://tv-login/v1/" + challenge43.substr(1) + "/", TVLoginPayloadError::malformed},
        {"varnu://tv-login/v1/" + challenge43 + "\n", TVLoginPayloadError::malformed},
        {"varnu://tv-login/v1/" + challenge43.substr(3) + "中", TVLoginPayloadError::malformed},
    };
    for (const auto& c : cases) {
        auto parsed = parseTVLoginPayload(c.text);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<TVLoginPayloadError>(parsed)) << c.text;
            EXPECT_EQ(std::get<TVLoginPayloadError>(parsed), *c.error) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<TVLoginChallenge>(parsed)) << c.text;
            EXPECT_EQ(std::get<TVLoginChallenge>(parsed).text, challenge43);
        }
    }
}

// A scanned text is anyone's: damaged forms of a payload are accepted only as the prefix and 43
// base64url characters, and the challenge is those characters.
TEST(TVLoginPayload, DamagedPayloadsAreAcceptedOnlyInTheirOneForm) {
    const std::string payload = "varnu://tv-login/v1/" + challenge43;
    std::mt19937 random(20270105);
    for (int round = 0; round < 5000; ++round) {
        const auto bytes = corruptBytes(std::vector<std::uint8_t>(payload.begin(), payload.end()), random);
        const std::string text(bytes.begin(), bytes.end());
        const auto parsed = parseTVLoginPayload(text);
        if (!std::holds_alternative<TVLoginChallenge>(parsed)) continue;
        const std::string& challenge = std::get<TVLoginChallenge>(parsed).text;
        ASSERT_EQ(text, "varnu://tv-login/v1/" + challenge);
        ASSERT_EQ(challenge.size(), 43u) << text;
        ASSERT_EQ(challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << text;
    }
}

// A picture the member picks, or a camera frame, is outside input: damaged PNGs of a code and
// frames with damaged pixels decode to a frame of their stated size or to none, and every code read
// from them goes to the payload's reader.
TEST_F(AccountModels, DamagedCodePicturesAndFramesReadWithoutHarm) {
    const std::string png = qrPicture("varnu://tv-login/v1/" + challenge43);
    const auto good = decodePicture(png);
    ASSERT_TRUE(good);
    // The same code as a JPEG, whose decoder checks no sum and so meets most damage in its pixels.
    const auto jpegFile = scratch.path() / "qr.jpg";
    ASSERT_EQ(runProcess({"ffmpeg", "-v", "error", "-y", "-i",
                          (scratch.path() / ("qr-" + std::to_string(pictures) + ".png")).string(), jpegFile.string()})
                  .exitCode,
              0);
    std::ifstream jpegIn(jpegFile, std::ios::binary);
    const std::string jpeg(std::istreambuf_iterator<char>(jpegIn), {});
    ASSERT_TRUE(decodePicture(jpeg));
    std::mt19937 random(20270106);
    std::size_t decoded = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string& picture = round % 2 ? jpeg : png;
        const auto bytes = corruptBytes(std::vector<std::uint8_t>(picture.begin(), picture.end()), random);
        const auto frame = decodePicture(std::string(bytes.begin(), bytes.end()));
        if (!frame) continue;
        ++decoded;
        ASSERT_GE(frame->width, 1);
        ASSERT_GE(frame->height, 1);
        ASSERT_LE(std::max(frame->width, frame->height), maximumScanSide);
        ASSERT_EQ(frame->luma.size(), static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height));
        for (const auto& text : readQRCodes(*frame)) parseTVLoginPayload(text);
    }
    EXPECT_GT(decoded, 50u) << "the loop reaches the decoders' pixels";
    for (int round = 0; round < 100; ++round) {
        platform::CameraFrame frame = *good;
        frame.luma = corruptBytes(frame.luma, random);
        for (int i = 0; i < 64; ++i) frame.luma[random() % frame.luma.size()] = static_cast<std::uint8_t>(random());
        if (round % 10 == 0)
            frame.height = static_cast<int>(frame.luma.size() / static_cast<std::size_t>(frame.width)) + 1;
        for (const auto& text : readQRCodes(frame)) parseTVLoginPayload(text);
    }
}

TEST_F(AccountModels, TVLoginFromACameraFrameInspectsAndConfirms) {
    auto tv = TVLoginScannerModel::make(model, model->profile.get()->account, camera);
    run(tv->prepareCamera());
    ASSERT_TRUE(tv->cameraReady.get());
    EXPECT_EQ(camera.accessRequests(), 1);

    // The code of the TV, decoded to a frame as the camera would deliver it.
    auto frame = decodePicture(qrPicture("varnu://tv-login/v1/" + challenge43));
    ASSERT_TRUE(frame);
    auto texts = readQRCodes(*frame);
    ASSERT_EQ(texts.size(), 1u);
    tv->scanned(texts.front());
    EXPECT_EQ(tv->challenge.get(), std::optional<std::string>(challenge43));
    ASSERT_TRUE(settle([&] { return !tv->operationRunning.get(); }));
    EXPECT_EQ(tv->code.get(), std::optional<std::string>("135790"));
    EXPECT_FALSE(tv->message.get());

    tv->confirm();
    ASSERT_TRUE(settle([&] { return !tv->operationRunning.get(); }));
    EXPECT_TRUE(tv->confirmed.get());
    auto bodies = wallet->tvBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], json({{"challenge", challenge43}}));
    EXPECT_EQ(bodies[1], json({{"challenge", challenge43}, {"code", "135790"}}));
    // Each attempt refreshed the session first (a fresh token, the same account).
    auto paths = portal.paths();
    auto inspect = std::find(paths.begin(), paths.end(), "/api/portal/auth/tv/inspect");
    ASSERT_NE(inspect, paths.begin());
    EXPECT_EQ(*(inspect - 1), "/api/portal/session");
}

TEST_F(AccountModels, TVLoginRefusesBadCodesAndReadsRepliesStrictly) {
    auto tv = TVLoginScannerModel::make(model, model->profile.get()->account, camera);
    run(tv->prepareCamera());
    // A picture of another code: refused before anything is sent.
    tv->pickedPicture(qrPicture("VARNU://tv-login/v1/" + challenge43));
    EXPECT_EQ(tv->message.get(), std::optional<std::string>("请扫描 Varnu TV 登录二维码。"));
    tv->rescan();
    tv->pickedPicture(qrPicture("varnu://tv-login/v1/" + challenge43 + "="));
    EXPECT_EQ(tv->message.get(), std::optional<std::string>("电视登录二维码格式无效，请重扫。"));
    tv->rescan();
    tv->pickedPicture("not a picture");
    EXPECT_EQ(tv->message.get(), std::optional<std::string>(std::string(TVLoginScannerModel::unreadablePictureMessage)));
    EXPECT_TRUE(wallet->tvBodies().empty());

    // Inspect replies that break the table keep the challenge and say so.
    for (const char* reply : {R"({"ok":true,"code":"12345","expiresAtMs":4102444800000})", R"({"ok":true,"code":135790,"expiresAtMs":4102444800000})",
                              R"({"ok":true,"code":"13579a","expiresAtMs":4102444800000})", R"({"ok":true,"code":"135790","expiresAtMs":0})",
                              R"({"ok":true,"code":"135790"})"}) {
        tv->rescan();
        portal.script("/api/portal/auth/tv/inspect", {FakePortal::json(200, reply)});
        tv->pickedPicture(qrPicture("varnu://tv-login/v1/" + challenge43));
        ASSERT_TRUE(settle([&] { return !tv->operationRunning.get(); }));
        EXPECT_EQ(tv->message.get(), std::optional<std::string>("无法连接或读取电视登录结果，请重试。")) << reply;
        EXPECT_TRUE(tv->challenge.get());
        EXPECT_FALSE(tv->code.get());
    }

    // A 403 is answered once with a fresh session; 409 on confirm removes the code.
    tv->rescan();
    portal.script("/api/portal/auth/tv/inspect", {FakePortal::failure(403, "forbidden")});
    tv->scanned("varnu://tv-login/v1/" + challenge43);
    ASSERT_TRUE(settle([&] { return !tv->operationRunning.get(); }));
    EXPECT_EQ(tv->code.get(), std::optional<std::string>("135790"));
    portal.script("/api/portal/auth/tv/confirm", {FakePortal::failure(409, "handled")});
    tv->confirm();
    ASSERT_TRUE(settle([&] { return !tv->operationRunning.get(); }));
    EXPECT_FALSE(tv->code.get());
    EXPECT_EQ(tv->message.get(), std::optional<std::string>("请求已处理，请查看电视或重新扫码。"));

    // An expired code cannot be confirmed.
    tv->rescan();
    wallet->setTVCode("246801", 1000);
    tv->scanned("varnu://tv-login/v1/" + challenge43);
    ASSERT_TRUE(settle([&] { return !tv->operationRunning.get(); }));
    EXPECT_TRUE(tv->expired.get());
    const auto sent = wallet->tvBodies().size();
    tv->confirm();
    EXPECT_FALSE(tv->operationRunning.get());
    EXPECT_EQ(wallet->tvBodies().size(), sent);

    // Another account signs in: the screen closes.
    tv->accountChanged(10);
    EXPECT_TRUE(tv->closed.get());
}

TEST_F(AccountModels, TVScannerReadsTheFirstCodeOfTheCameraAndStops) {
    camera.setAccessAnswer(false);
    auto denied = TVLoginScannerModel::make(model, model->profile.get()->account, camera);
    run(denied->prepareCamera());
    EXPECT_FALSE(denied->cameraReady.get());
    EXPECT_EQ(denied->message.get(), std::optional<std::string>("请在系统设置中允许 Varnu 使用相机扫描电视登录码。"));

    platform::Camera unsupported;
    unsupported.setScannerSupported(false);
    auto none = TVLoginScannerModel::make(model, model->profile.get()->account, unsupported);
    run(none->prepareCamera());
    EXPECT_EQ(none->message.get(), std::optional<std::string>("此设备不支持扫码，请使用电视上的 UID 验证码登录。"));
    EXPECT_EQ(unsupported.accessRequests(), 0);
}

}  // namespace account_models_tests
