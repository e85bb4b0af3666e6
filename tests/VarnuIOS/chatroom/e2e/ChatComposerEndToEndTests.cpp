// The chat composer as a member uses it in a browser (headless Chromium, real presses, typed and
// input-method text, a real paste and the file chooser) against the fake portal's room: Chinese
// typed through a composition is sent only once it is committed, "/" offers the portal's commands,
// a pasted PNG is previewed and sent, a sticker picked from the panel is sent and animates in the
// timeline, a press on "发送" right after typing sends what was typed however soon it comes, and a
// wallpaper imported through the settings card is still there after a restart. Refused uploads and
// posts are sent once on their retry, sent media are downloaded once for every view of them, and
// the panel and the commands keep clear of the input row in the game chat dock and on a phone on
// its side.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "VarnuIOS/chat/media/ChatMediaComposerState.h"
#include "VarnuIOS/chatroom/ChatWallpaper.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "tests/VarnuIOS/chatroom/e2e/CommandsBox.h"
#include "tests/VarnuIOS/shell/e2e/TenHalfSignup.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeGames.h"

namespace chat_composer_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

// Holds the app's thread back from the page: while held it handles nothing the page sends, so the
// person acts before the window has heard them, whatever the machine's speed. `tick` is the
// browse's tick (the app's clock follows real time between the holds); `after` runs on the app's
// thread after each of its turns.
class WindowHold {
public:
    explicit WindowHold(platform::ManualClock& clock, std::function<void()> after = {})
        : follow_(followRealTime(clock)), after_(std::move(after)) {}

    std::function<void()> tick() {
        return [this] {
            std::unique_lock guard(lock_);
            while (holding_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(guard);
            }
            held_ = false;
            guard.unlock();
            follow_();
            if (after_) after_();
        };
    }
    // Holds the window (once the app's thread is held) or lets it go.
    void hold(bool on) {
        std::unique_lock guard(lock_);
        holding_ = on;
        changed_.notify_all();
        if (on) changed_.wait(guard, [&] { return held_; });
    }
    // Lets the window go as it leaves the scope, however the step left it.
    auto releasing() {
        struct Release {
            WindowHold& hold;
            ~Release() { hold.hold(false); }
        };
        return Release{*this};
    }

private:
    std::function<void()> follow_, after_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false, held_ = false;
};

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// After a pick's quick second click: the click was heard (the kept room given back, or the sign-up
// card behind it pressed), and a press on the emoji button after it (which a sheet opened by the
// click would cover) opens `panel` again, photographed as `shot`. Throws where the second click
// opened the sign-up sheet behind `what`.
void secondClickPressedNothingBehind(HeadlessChromium& browser, const std::string& panel, const std::string& what,
                                     const std::string& shot) {
    page::see(browser, page::absent("chat.spentPanel") + "||" + page::present("signup.amount"),
              "the second click heard");
    const std::string opened = "the second click opened the sign-up sheet behind the " + what;
    if (browser.evaluateBool(page::present("signup.amount"))) throw std::runtime_error(opened);
    page::tap(browser, "chat.emoji");
    page::see(browser, page::present(panel) + "||" + page::present("signup.amount"), "the " + what + " again");
    page::settle(browser);
    page::screenshot(browser, shot);
    if (browser.evaluateBool(page::present("signup.amount"))) throw std::runtime_error(opened);
}

// The pixels of a screenshot inside the box, as RGBA rows.
std::vector<std::uint8_t> pixelsInside(const std::filesystem::path& screenshot, const nlohmann::json& box) {
    ChatImageLimits limits;
    limits.maximumBytes = 64u << 20;
    const std::string bytes = fileText(screenshot);
    auto image = decodeChatImageThumbnail(platform::Data(bytes.begin(), bytes.end()), 100000, limits);
    if (!image) return {};
    std::vector<std::uint8_t> inside;
    const int x0 = box["x"].get<int>() + 2, y0 = box["y"].get<int>() + 2;
    const int x1 = std::min(image->width, x0 + box["w"].get<int>() - 4),
              y1 = std::min(image->height, y0 + box["h"].get<int>() - 4);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 4; ++c)
                inside.push_back(image->rgba[(static_cast<std::size_t>(y) * image->width + x) * 4 + c]);
    return inside;
}

class ChatComposerEndToEnd : public ChatScreenTest {
protected:
    // Runs `steps` in a browser on `shown` while this thread runs the app at real time.
    std::string browse(Window& shown, const std::function<void(HeadlessChromium&)>& steps) {
        WindowHost host(shown, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::browse(executor, host.url(), steps,
                                                           followRealTime(clock, &clockStill),
                                                           std::chrono::seconds(200));
        host.stop();
        return failure;
    }
    // While set, the app's clock stands still: what the window does within a double click's
    // interval (the second click of a quick double click) comes within it, however late the loaded
    // machine hands it on.
    std::atomic<bool> clockStill{false};
    bool sent(const std::string& text) {
        for (const auto& body : chat.sentBodies())
            if (body.value("text", "") == text) return true;
        return false;
    }
    std::vector<std::string> sentTexts() const {
        std::vector<std::string> texts;
        for (const auto& body : chat.sentBodies()) texts.push_back(body.value("text", ""));
        return texts;
    }
    // The composer's field pressed and `text` typed into it (committed from the composition
    // `marked`, where one is given), once the window offers the send button.
    static void typeDraft(HeadlessChromium& browser, const std::string& text, const std::string& marked = {}) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("chat.input"), "the composer");
        browser.click(browser.centreOf(page::control("chat.input")));
        if (!marked.empty()) browser.setComposition(marked);
        browser.insertText(text);
        page::see(browser, page::offered("chat.send"), "the send button offered");
    }
    // A media cache of the window's own, its disk folder `folder` in the test's scratch: no
    // sticker another test left in the app's cache stands in for a download.
    std::shared_ptr<ChatMediaCache> privateMediaCache(const std::string& folder) {
        ChatMediaCache::Options options;
        options.directory = scratch.path() / folder;
        options.clock = &clock;
        options.executor = &executor;
        return std::make_shared<ChatMediaCache>(options);
    }
    bool sentStartingWith(const std::string& prefix) {
        for (const auto& body : chat.sentBodies())
            if (body.value("text", "").starts_with(prefix)) return true;
        return false;
    }
};

const std::string stickerID = "bqb-00000000000000a1";

// The suggestions box as drawn: its outermost box (a background's, around the scroll view), the
// colour it is filled with, how many rows it lists, and where the text input's top stands.
const std::string emptyBox = R"JS((function(){
  let e=document.querySelector('[data-testid="chat.commands"]');if(!e)return null;const id=e.dataset.id;
  const rows=e.querySelectorAll('[data-testid^="chat.command."]').length;let surface='rgba(0, 0, 0, 0)';
  for(let a=e;;a=a.parentElement){const c=getComputedStyle(a).backgroundColor,s=a.querySelector(':scope>.shape');
    if(c!=='rgba(0, 0, 0, 0)')surface=c;else if(s&&getComputedStyle(s).backgroundColor!=='rgba(0, 0, 0, 0)')surface=getComputedStyle(s).backgroundColor;
    if(!a.parentElement||!(a.parentElement.dataset.id||'').startsWith(id+':w'))break;}
  while(e.parentElement&&(e.parentElement.dataset.id||'').startsWith(id+':w'))e=e.parentElement;
  const r=e.getBoundingClientRect(),f=document.querySelector('[data-testid="chat.input"]').getBoundingClientRect();
  let c=document.querySelector('[data-testid="chat.composer"]');const cid=c.dataset.id;
  while(c.parentElement&&(c.parentElement.dataset.id||'').startsWith(cid+':w'))c=c.parentElement;
  const k=c.getBoundingClientRect();
  return {height:r.height,bottom:r.bottom,top:r.top,inputTop:f.top,inputBottom:f.bottom,composerTop:k.top,
          composerBottom:k.bottom,rows,surface};})())JS";

TEST_F(ChatComposerEndToEnd, CompositionCommandsPastedPictureAndAnAnimatedSticker) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    portal.on("/api/portal/chat/commands", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"commands":[{"command":"/lottery","description":"打开抽奖中心"},)"
                                     R"({"command":"/roll","description":"掷骰子"}]})");
    });
    portal.on("/api/portal/chat/media/catalog", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"items":[{"id":")" + stickerID +
                                         R"(","type":"sticker","label":"跳舞","url":"","attribution":""}]})");
    });
    // The sticker is an animated GIF: large, slow frames of a moving test pattern.
    chat.storeMedia(stickerID,
                    fileText(
                        MediaFixtures::make("composer-sticker.gif",
                                            {"-f", "lavfi", "-i", "testsrc=size=128x128:rate=4", "-frames:v", "8"})),
                    "image/gif");
    const auto png = MediaFixtures::make("composer-paste.png",
                                         {"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1"});
    auto pictures = privateMediaCache("ChatStickers");
    window = std::make_unique<Window>(view<RootView>(services), &executor);
    window->environmentObject(pictures);
    inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
    ASSERT_TRUE(waitFor("tab.chat"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.chat")));
    ASSERT_TRUE(waitFor("screen.chat"));

    const std::string field = page::element("chat.input");
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("chat.input"), "the composer");
        browser.click(page::control("chat.input"));
        // Pinyin composed, then committed with the input method's own Return: nothing is sent.
        browser.setComposition("zhong");
        browser.setComposition("中文");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("中文你好");
        page::see(browser, field + ".value==='中文你好'", "the committed text");
        if (sentStartingWith("中文")) throw std::runtime_error("the composition was sent");
        browser.pressKey("Enter");  // now Return sends
        page::see(browser, field + ".value===''", "the field cleared after sending");

        browser.insertText("/");
        page::see(browser, page::present("chat.command.roll"), "the portal's command");
        browser.click(page::control("chat.command.roll"));
        page::see(browser, field + ".value==='/roll '", "the chosen command in the draft");
        for (int i = 0; i < 6; ++i) browser.pressKey("Backspace");
        page::see(browser, "!(" + page::present("chat.commands") + ")", "the commands gone");

        // A draft no command begins with shows the box empty, its surface at the box's most height,
        // over the input row, which keeps its height.
        const std::string rowHeight = page::element("chat.input") + ".getBoundingClientRect().height";
        const double fieldHeight = browser.evaluateNumber(rowHeight);
        browser.insertText("/zz");
        page::see(browser, page::present("chat.commands"), "the empty box");
        const nlohmann::json empty = browser.evaluate(emptyBox);
        std::printf("[composer] %s\n", page::screenshot(browser, "chat-commands-empty").c_str());
        EXPECT_EQ(empty["rows"], 0) << empty.dump();
        EXPECT_NEAR(empty["height"].get<double>(), 130, 0.5) << empty.dump();
        EXPECT_NE(empty["surface"], "rgba(0, 0, 0, 0)") << "no surface " << empty.dump();
        EXPECT_LE(empty["bottom"].get<double>(), empty["inputTop"].get<double>()) << empty.dump();
        // The composer is as tall as what it holds: the box stands 10 points under its top, the
        // input row ends a few points over its bottom, and the timeline keeps the rest.
        EXPECT_NEAR(empty["top"].get<double>() - empty["composerTop"].get<double>(), 10, 0.5) << empty.dump();
        EXPECT_LT(empty["composerBottom"].get<double>() - empty["inputBottom"].get<double>(), 20) << empty.dump();
        EXPECT_NEAR(browser.evaluateNumber(rowHeight), fieldHeight, 0.5) << "the input row is squeezed";
        for (int i = 0; i < 3; ++i) browser.pressKey("Backspace");
        page::see(browser, "!(" + page::present("chat.commands") + ")", "the empty box gone");

        // The input follows its lines up to 110 points, then its text scrolls.
        const auto height = [&] { return browser.evaluateNumber(rowHeight); };
        const double oneLine = height();
        const std::string value = field + ".value";
        const std::string before = browser.evaluate(value).get<std::string>();
        int typed = 0;
        for (int line = 0; line < 3; ++line, typed += 2) {
            browser.pressKey("Enter", 8);
            browser.insertText("行");
        }
        page::see(browser, value + ".split('\\n').length===4", "four lines");
        const double fourLines = height();
        EXPECT_GT(fourLines, oneLine + 30) << "the input keeps one line's height";
        for (int line = 0; line < 8; ++line, typed += 2) {
            browser.pressKey("Enter", 8);
            browser.insertText("行");
        }
        page::see(browser, value + ".split('\\n').length===12", "twelve lines");
        EXPECT_NEAR(height(), 110, 0.5) << "past its most the text scrolls";
        for (int i = 0; i < typed; ++i) browser.pressKey("Backspace");
        page::see(browser, value + "===" + nlohmann::json(before).dump(), "the lines taken back");
        EXPECT_NEAR(height(), oneLine, 0.5);

        browser.click(page::control("chat.input"));
        browser.pasteFile(png, "image/png");
        page::see(browser, page::present("chat.imagePreview"), "the pasted picture's preview");
        browser.screenshot(scratch.path() / "preview.png");
        browser.click(page::control("chat.confirmImage"));
        page::see(browser, "!(" + page::present("chat.imagePreview") + ")", "the picture sent");

        browser.click(page::control("chat.emoji"));
        page::see(browser, page::present("chat.mediaKind"), "the media panel");
        // The kinds are segments: the one after the chosen one, pressed.
        browser.click(page::control("chat.mediaKind") + " .seg[aria-checked=true] + .seg");
        page::see(browser,
                  page::present("chat.media." + stickerID) + "&&" +
                      page::query(page::control("chat.media." + stickerID) + " img") + "!==null",
                  "the sticker in the picker");
        browser.click(page::control("chat.media." + stickerID));
        page::see(browser, "!(" + page::present("chat.mediaPanel") + ")", "the panel closed by the pick");
        // The sent sticker shows in the timeline and plays.
        if (!eventually([&] { return sent("[贴纸:" + stickerID + "]"); }, std::chrono::seconds(30)))
            throw std::runtime_error("the sticker never reached the portal");
        const std::string row = page::control("chat.message." + std::to_string(chat.lastID())) + " img";
        page::see(browser, page::query(row) + "!==null&&" + page::query(row) + ".complete",
                  "the sticker in the timeline");
        const nlohmann::json box = browser.evaluate(
            "(()=>{const r=" + page::query(row) +
            ".getBoundingClientRect();"
            "return {x:Math.round(r.x),y:Math.round(r.y),w:Math.round(r.width),h:Math.round(r.height)}})()");
        browser.screenshot(scratch.path() / "sticker-1.png");
        const auto first = pixelsInside(scratch.path() / "sticker-1.png", box);
        // It plays: a later picture of the same box differs (on a busy machine the browser may
        // draw no new frame for a while, so the pictures are taken until one does).
        bool plays = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!first.empty() && !plays && std::chrono::steady_clock::now() < deadline) {
            browser.screenshot(scratch.path() / "sticker-2.png");
            plays = pixelsInside(scratch.path() / "sticker-2.png", box) != first;
        }
        std::filesystem::copy_file(scratch.path() / "sticker-1.png", "/tmp/chat-composer-sticker-1.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(scratch.path() / "sticker-2.png", "/tmp/chat-composer-sticker-2.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(scratch.path() / "preview.png", "/tmp/chat-composer-preview.png",
                                   std::filesystem::copy_options::overwrite_existing);
        if (!plays) throw std::runtime_error("the sticker does not animate: " + box.dump());
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(sent("中文你好"));
    EXPECT_TRUE(sentStartingWith("[图片:"));
    EXPECT_TRUE(sent("[贴纸:" + stickerID + "]"));
    EXPECT_EQ(defaults.stringForKey("chat.media.recent.sticker").value_or(""), stickerID);
}

// Answering a long message: the reply bar names whom it answers whole ("回复 @" and the name), and
// the quoted text takes what is left (it squeezed the name to its first character).
TEST_F(ChatComposerEndToEnd, TheReplyBarNamesALongMessagesSenderWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string text;
    for (int i = 0; i < 30; ++i) text += "很长的一段话";
    const std::int64_t id = chat.post("阿强", text);
    openChat();
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        const std::string bubble = page::control("chat.message." + std::to_string(id));
        page::see(browser, "!!window.varnuWindow&&" + page::query(bubble) + "!==null", "the long message");
        browser.secondaryClick(browser.centreOf(bubble));
        page::see(browser, page::query(".ctxmenu:not([hidden]) button") + "?.textContent==='回复'",
                  "the bubble's menu");
        browser.click(browser.centreOf(".ctxmenu:not([hidden]) button"));
        page::see(browser, page::present("chat.replyBar"), "the reply bar");
        page::settle(browser);
        page::screenshot(browser, "chat-composer-reply-long");
        const std::string cut = browser.evaluateString(
            "(function(){const t=[...document.querySelectorAll('[data-testid=\"chat.replyBar\"] .text')]"
            ".find(t=>t.textContent==='回复 @阿强');if(!t)return 'missing';"
            "return t.scrollWidth>t.clientWidth+0.5?'cut: '+t.clientWidth+' of '+t.scrollWidth:'';})()");
        if (!cut.empty()) throw std::runtime_error("the reply bar's name " + cut);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A photo larger than the window takes (the window hands the app no bytes for it) and an empty
// file each say why in the composer's bar, as a file that is no picture does (the large photo did
// nothing at all, as if the press had missed); a good photo picked next shows its preview instead.
TEST_F(ChatComposerEndToEnd, APhotoTooLargeOrEmptySaysWhy) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto large = scratch.path() / "composer-large.png";
    const auto empty = scratch.path() / "composer-empty.png";
    {
        std::ofstream(large, std::ios::binary) << std::string(WindowHost::maximumFileBytes + 1, 'x');
        std::ofstream(empty, std::ios::binary).flush();
    }
    const auto good = MediaFixtures::make("composer-good.png",
                                          {"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1"});
    openChat();
    const std::string bar = std::string(ChatMediaComposerState::unreadableText);
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("chat.photo"), "the composer");
        for (const auto& file : {large, empty}) {
            browser.chooseFile(page::control("chat.photo"), file);
            page::see(browser, page::shows("chat.composer", bar), "why " + file.filename().string() + " is not sent");
            page::screenshot(browser, "chat-composer-photo-" + file.stem().string());
            browser.chooseFile(page::control("chat.photo"), good);
            page::see(browser, page::present("chat.imagePreview") + "&&!" + page::shows("chat.composer", bar),
                      "the good photo's preview in the bar's place");
            page::tap(browser, "chat.cancelImage");
            page::see(browser, page::absent("chat.imagePreview"), "the preview put away");
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_FALSE(sentStartingWith("[图片:"));
}

// A picture whose upload fails says why and keeps its preview, and the next press uploads it again;
// a post the portal refuses after the upload keeps the preview with its word, and the next press
// posts the uploaded marker without a second upload, under the first post's request key. A sticker
// whose post is refused offers "重试" and "取消" (the photo button greyed meanwhile), answers
// another sticker with its word, and "重试" sends the first one under its first key.
TEST_F(ChatComposerEndToEnd, RefusedPicturesAndStickersAreSentOnceOnTheirRetry) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string otherSticker = "bqb-00000000000000b2";
    portal.on("/api/portal/chat/media/catalog", [&](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"items":[{"id":")" + stickerID +
                                         R"(","type":"sticker","label":"跳舞","url":"","attribution":""},{"id":")" +
                                         otherSticker +
                                         R"(","type":"sticker","label":"挥手","url":"","attribution":""}]})");
    });
    const auto still = MediaFixtures::make("composer-retry-sticker.png",
                                           {"-f", "lavfi", "-i", "testsrc=size=96x96", "-frames:v", "1"});
    chat.storeMedia(stickerID, fileText(still));
    chat.storeMedia(otherSticker, fileText(still));
    const auto photo = MediaFixtures::make("composer-retry.png",
                                           {"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1"});
    portal.script("/api/portal/chat/media/upload", {FakePortal::failure(413, "图片太大了")});
    openChat();
    const std::string bar = "chat.mediaError";
    const auto refusal = FakePortal::failure(400, "发送太频繁");
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("chat.photo"), "the composer");
        browser.chooseFile(page::control("chat.photo"), photo);
        page::see(browser, page::offered("chat.confirmImage"), "the photo's preview");
        browser.click(page::control("chat.confirmImage"));
        page::see(browser, page::shows(bar, "图片太大了") + "&&" + page::offered("chat.confirmImage"),
                  "why the upload failed, beside the kept preview");
        page::screenshot(browser, "chat-composer-upload-failed");

        chat.failSends(refusal);
        browser.click(page::control("chat.confirmImage"));
        page::see(browser,
                  page::shows(bar, std::string(ChatMediaComposerState::imageRefusedText)) + "&&" +
                      page::offered("chat.confirmImage"),
                  "the refused post's word, beside the kept preview");
        chat.failSends(std::nullopt);
        browser.click(page::control("chat.confirmImage"));
        page::see(browser, page::absent("chat.imagePreview") + "&&" + page::absent(bar), "the picture sent");

        chat.failSends(refusal);
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.mediaKind"), "the media panel");
        const std::string stickers = page::control("chat.mediaKind") + " .seg[data-value=\"sticker\"]";
        browser.click(browser.centreOf(stickers));
        page::see(browser, page::present("chat.media." + stickerID), "the stickers");
        browser.click(page::control("chat.media." + stickerID));
        page::see(browser,
                  page::shows(bar, std::string(ChatMediaComposerState::markerRefusedText)) + "&&" +
                      page::offered("chat.retryMedia") + "&&" + page::offered("chat.cancelMedia") + "&&!" +
                      page::offered("chat.photo"),
                  "the refused sticker's retry");
        page::screenshot(browser, "chat-composer-sticker-refused");
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.media." + otherSticker), "the stickers again");
        browser.click(page::control("chat.media." + otherSticker));
        page::see(browser, page::shows(bar, std::string(ChatMediaComposerState::otherRetryText)),
                  "another sticker held back");
        chat.failSends(std::nullopt);
        page::tap(browser, "chat.retryMedia");
        page::see(browser, page::absent(bar) + "&&" + page::offered("chat.photo"), "the sticker sent");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/media/upload").size(), 2u) << "uploaded once after the failure";
    std::vector<std::string> pictureKeys, stickerKeys;
    for (const auto& body : chat.sentBodies()) {
        const std::string text = body.value("text", "");
        if (text.starts_with("[图片:")) pictureKeys.push_back(body.value("requestKey", ""));
        if (text == "[贴纸:" + stickerID + "]") stickerKeys.push_back(body.value("requestKey", ""));
        EXPECT_NE(text, "[贴纸:" + otherSticker + "]") << "the second sticker was sent";
    }
    ASSERT_EQ(pictureKeys.size(), 2u);
    EXPECT_EQ(pictureKeys[0], pictureKeys[1]);
    ASSERT_EQ(stickerKeys.size(), 2u);
    EXPECT_EQ(stickerKeys[0], stickerKeys[1]);
    std::size_t posted = 0;
    for (const auto& message : chat.messages()) posted += message.value("text", "").starts_with("[图片:");
    EXPECT_EQ(posted, 1u);
}

// Where the parts of the composer inside `container` (the games lobby's chat dock, the chat screen)
// stand: its media kinds, the panel's emoji grid or sticker picker under them, the input row, and
// the container's foot.
std::string composerParts(const std::string& container) {
    return R"JS((function(){
  const dock=document.querySelector('[data-testid=")JS" +
           container + R"JS("]');if(!dock)return null;
  const box=id=>{const e=dock.querySelector('[data-testid="'+id+'"]');if(!e)return null;const r=e.getBoundingClientRect();
    return {top:r.top,bottom:r.bottom};};
  const content=box('chat.stickerPicker')||box('chat.emojiGrid');
  const row=['chat.emoji','chat.input','chat.send'].map(box).filter(b=>b);
  const d=dock.getBoundingClientRect();
  return {kinds:box('chat.mediaKind'),content,rowTop:Math.min(...row.map(b=>b.top)),
          rowBottom:Math.max(...row.map(b=>b.bottom)),dockBottom:d.bottom};})())JS";
}

// What of those parts lies over another, or leaves the container; empty when none.
std::string composerPartsOverlap(const nlohmann::json& parts) {
    if (parts.is_null() || parts["kinds"].is_null() || parts["content"].is_null()) return "not drawn";
    std::string faults;
    if (parts["content"]["top"].get<double>() < parts["kinds"]["bottom"].get<double>() - 0.5)
        faults += "the panel lies over its kinds; ";
    if (parts["content"]["bottom"].get<double>() > parts["rowTop"].get<double>() + 0.5)
        faults += "the input row lies over the panel; ";
    if (parts["rowBottom"].get<double>() > parts["dockBottom"].get<double>() + 0.5)
        faults += "the input row leaves its room; ";
    return faults.empty() ? faults : faults + parts.dump();
}

// The composer's panel opened at the emoji and then at the stickers, each checked with
// composerPartsOverlap inside `container`, and put away again at the emoji: first beside an empty
// draft, then beside one of `lines` lines typed into the field, which a press on `elsewhere` then
// leaves (the keyboard goes down, and what gave way to it comes back: the chat tab's bar).
void panelBesideALongDraft(HeadlessChromium& browser, const std::string& container, int lines,
                           const std::string& elsewhere, const std::string& shot) {
    const std::string inside = "[data-testid=\"" + container + "\"] ";
    const std::string field = inside + "[data-testid=\"chat.input\"]";
    const std::string emoji = inside + "[data-testid=\"chat.emoji\"]";
    for (const bool longDraft : {false, true}) {
        if (longDraft) {
            browser.click(browser.centreOf(field));
            browser.insertText("第一行");
            for (int line = 1; line < lines; ++line) {
                browser.pressKey("Enter", 8);
                browser.insertText("又一行");
            }
            page::see(browser, page::query(field) + ".value.split('\\n').length===" + std::to_string(lines),
                      "the draft's lines");
            page::tap(browser, elsewhere);
            page::see(browser,
                      "document.activeElement!==" + page::query(field) +
                          "&&!document.documentElement.hasAttribute('data-keyboard')",
                      "the keyboard gone");
            page::settle(browser);
        }
        browser.click(browser.centreOf(emoji));
        page::see(browser, page::present("chat.emojiGrid"), "the emoji of the panel");
        page::settle(browser);
        const std::string emojiFaults = composerPartsOverlap(browser.evaluate(composerParts(container)));
        page::screenshot(browser, shot + "-emoji" + (longDraft ? "-long" : ""));
        browser.click(browser.centreOf(page::control("chat.mediaKind") + " .seg[data-value=\"sticker\"]"));
        page::see(browser, page::present("chat.media.bqb-00000000000000c1"), "the stickers");
        page::settle(browser);
        const std::string stickerFaults = composerPartsOverlap(browser.evaluate(composerParts(container)));
        page::screenshot(browser, shot + "-stickers" + (longDraft ? "-long" : ""));
        if (!emojiFaults.empty()) throw std::runtime_error("emoji: " + emojiFaults);
        if (!stickerFaults.empty()) throw std::runtime_error("stickers: " + stickerFaults);
        browser.click(browser.centreOf(page::control("chat.mediaKind") + " .seg[data-value=\"emoji\"]"));
        page::see(browser, page::present("chat.emojiGrid"), "the emoji again");
        browser.click(browser.centreOf(emoji));
        page::see(browser, page::absent("chat.mediaPanel"), "the panel put away");
    }
}

// A catalogue of eight stickers.
LoopbackResponse eightStickers(const LoopbackRequest&) {
    std::string items;
    for (int i = 1; i <= 8; ++i)
        items += std::string(items.empty() ? "" : ",") + R"({"id":"bqb-00000000000000c)" + std::to_string(i) +
                 R"(","type":"sticker","label":"贴纸","url":"","attribution":""})";
    return FakePortal::json(200, R"({"ok":true,"items":[)" + items + "]}");
}

// The games lobby's chat dock is as high as the game screens give it (284 points open): the
// composer's emoji, sticker and GIF panel opened there keeps below its kinds and above the input
// row, also while a draft of several lines holds the field at its most height (the picker lay over
// the kinds, and the field over the picker's last row), and scrolls in the room left.
TEST_F(ChatComposerEndToEnd, TheChatDocksPanelStandsBetweenItsKindsAndALongDraft) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    portal.on("/api/portal/chat/media/catalog", eightStickers);
    openChat();
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("tab.games"), "the tab bar");
        page::tap(browser, "tab.games");
        page::see(browser, page::present("games.chatToggle"), "the games lobby");
        page::tap(browser, "games.chatToggle");
        page::see(browser, page::query("[data-testid=\"gameChat.open\"] [data-testid=\"chat.input\"]") + "!==null",
                  "the lobby's chat dock");
        panelBesideALongDraft(browser, "gameChat.open", 5, "gameChat.title", "chat-dock");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The games lobby's chat dock on a phone (390 × 844): "/lottery" typed there, the commands box
// keeps above the input row, and a press on "发送" lands on the button and opens the lottery centre.
TEST_F(ChatComposerEndToEnd, InTheChatDockAPressOnSendBesideTheCommandsSends) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    const std::string dock = "[data-testid=\"gameChat.open\"] ";
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "!!window.varnuWindow&&" + page::present("tab.games"), "the tab bar");
            page::tap(browser, "tab.games");
            page::see(browser, page::present("games.chatToggle"), "the games lobby");
            page::tap(browser, "games.chatToggle");
            const std::string input = page::query(dock + "[data-testid=\"chat.input\"]");
            page::see(browser, input + "!==null", "the lobby's chat dock");
            browser.click(browser.centreOf(dock + "[data-testid=\"chat.input\"]"));
            browser.insertText("/lottery");
            page::see(browser,
                      page::query(dock + "[data-testid=\"chat.commands\"]") + "!==null&&" + input +
                          ".value==='/lottery'",
                      "the commands box in the dock");
            page::settle(browser);
            page::screenshot(browser, "chat-dock-commands");
            const std::string placed = browser.evaluateString(commands_box::faults("[data-testid=\"gameChat.open\"]"));
            if (!placed.empty()) throw std::runtime_error(placed);
            browser.click(browser.centreOf(dock + "[data-testid=\"chat.send\"]"));
            page::see(browser, page::present("lottery.center.done"), "the lottery centre opened");
        },
        followRealTime(clock), std::chrono::seconds(200), 390, 844);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a phone on its side (844 × 390) the chat screen's panel keeps below its kinds and above the
// input row while a draft of several lines holds the field at its most height: the sticker picker
// at its own 230 points lay over the kinds, and the field over the picker's last row.
TEST_F(ChatComposerEndToEnd, OnAPhoneOnItsSideThePanelStandsBetweenItsKindsAndALongDraft) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    portal.on("/api/portal/chat/media/catalog", eightStickers);
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "!!window.varnuWindow&&" + page::present("chat.input"), "the composer");
            panelBesideALongDraft(browser, "screen.chat", 7, "chat.timeline", "chat-sideways");
        },
        followRealTime(clock), std::chrono::seconds(200), 844, 390);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A sticker picked from the panel and a photo sent from the file chooser are each downloaded once:
// the sticker for its cell in the picker, its row in the timeline, its cell among the recent ones
// and its row again after a visit to the home tab; the photo for its row and for that row again.
TEST_F(ChatComposerEndToEnd, SentMediaIsDownloadedOnceForEveryViewOfIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string sticker = "bqb-00000000000000e5";
    portal.on("/api/portal/chat/media/catalog", [&](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"items":[{"id":")" + sticker +
                                         R"(","type":"sticker","label":"招手","url":"","attribution":""}]})");
    });
    chat.storeMedia(sticker,
                    fileText(MediaFixtures::make("composer-once-sticker.png",
                                                 {"-f", "lavfi", "-i", "testsrc=size=96x96", "-frames:v", "1"})));
    const auto photo = MediaFixtures::make("composer-once.png",
                                           {"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1"});
    auto pictures = privateMediaCache("OnceStickers");
    openChat([&](Window& shown) { shown.environmentObject(pictures); });
    const auto loaded = [](const std::string& identifier) {
        const std::string picture = page::query(page::control(identifier) + " img");
        return picture + "!==null&&" + picture + ".complete&&" + picture + ".naturalWidth>0";
    };
    std::string pictureID;
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("chat.emoji"), "the composer");
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.mediaKind"), "the media panel");
        browser.click(browser.centreOf(page::control("chat.mediaKind") + " .seg[data-value=\"sticker\"]"));
        page::see(browser, loaded("chat.media." + sticker), "the sticker in the picker");
        browser.click(page::control("chat.media." + sticker));
        if (!eventually([&] { return sent("[贴纸:" + sticker + "]"); }, std::chrono::seconds(30)))
            throw std::runtime_error("the sticker never reached the portal");
        const std::string stickerRow = "chat.message." + std::to_string(chat.lastID());
        page::see(browser, loaded(stickerRow), "the sticker in the timeline");

        browser.chooseFile(page::control("chat.photo"), photo);
        page::see(browser, page::offered("chat.confirmImage"), "the photo's preview");
        browser.click(page::control("chat.confirmImage"));
        page::see(browser, page::absent("chat.imagePreview"), "the photo sent");
        if (!eventually([&] { return sentStartingWith("[图片:"); }, std::chrono::seconds(30)))
            throw std::runtime_error("the photo never reached the portal");
        const std::string text = chat.messages().back().value("text", "");
        pictureID = text.substr(std::string("[图片:").size(), 32);
        const std::string pictureRow = "chat.message." + std::to_string(chat.lastID());
        page::see(browser, loaded(pictureRow), "the photo in the timeline");

        page::tap(browser, "tab.home");
        page::see(browser, page::present("screen.home"), "the home tab");
        page::tap(browser, "tab.chat");
        page::see(browser, loaded(stickerRow) + "&&" + loaded(pictureRow), "both again in the timeline");
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.mediaKind"), "the media panel again");
        browser.click(browser.centreOf(page::control("chat.mediaKind") + " .seg[data-value=\"sticker\"]"));
        page::see(browser, page::shows("chat.stickerPicker", "最近发送"), "the recent sticker");
        page::see(browser,
                  "[...document.querySelectorAll('[data-testid=\"chat.media." + sticker +
                      "\"] img')].filter(i=>i.complete&&i.naturalWidth>0).length===2",
                  "the sticker among the recent ones and the catalogue");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(chat.mediaRequests(sticker), 1u);
    ASSERT_EQ(pictureID.size(), 32u);
    EXPECT_EQ(chat.mediaRequests(pictureID), 1u);
}

// On a phone on its side (844 × 390), the keyboard up, "/" typed: the suggestions box stands whole
// over the input row, every command in sight, and a press on the last one chooses it (the box was
// squeezed under the field and below the window's foot, its first row only half in sight), the
// caret after it.
TEST_F(ChatComposerEndToEnd, OnAPhoneOnItsSideTheCommandsStandWholeOverTheField) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    portal.on("/api/portal/chat/commands", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"commands":[{"command":"/lottery","description":"打开抽奖中心"},)"
                                     R"({"command":"/red","description":"金额 数量 标题 · 发送红包"},)"
                                     R"({"command":"/roll","description":"掷骰子"}]})");
    });
    for (int i = 0; i < 12; ++i)
        chat.post("阿强", "一条有点长的消息，占满房间的几行，第 " + std::to_string(i + 1) + " 条");
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    const std::string field = page::element("chat.input");
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "!!window.varnuWindow&&" + page::present("chat.input"), "the composer");
            browser.click(page::control("chat.input"));
            browser.insertText("/");
            page::see(browser, page::present("chat.command.roll"), "the portal's commands");
            page::settle(browser);
            page::screenshot(browser, "chat-commands-sideways");
            const std::string placed = browser.evaluateString(R"JS((function(){
              const q=id=>document.querySelector('[data-testid="'+id+'"]').getBoundingClientRect();
              const row=Math.min(q('chat.emoji').top,q('chat.input').top,q('chat.send').top);
              let out='';for(const c of ['lottery','red','roll']){const r=q('chat.command.'+c);
                if(r.top<-0.5||r.bottom>row+0.5||r.bottom>innerHeight+0.5)out+=c+' stands '+r.top+'..'+r.bottom+' (the row at '+row+'); ';}
              return out;})())JS");
            if (!placed.empty()) throw std::runtime_error(placed);
            browser.click(browser.centreOf(page::control("chat.command.roll")));
            page::see(browser, field + ".value==='/roll '", "the last command chosen");
            // The caret after the chosen command: what is typed next follows it (it stayed after
            // the slash, and "6" made "/6roll ").
            browser.insertText("6");
            page::see(browser, field + ".value.includes('6')", "the 6 typed");
            const std::string typed = browser.evaluateString(field + ".value");
            if (typed != "/roll 6") throw std::runtime_error("typed after the chosen command: " + typed);
        },
        followRealTime(clock), std::chrono::seconds(200), 844, 390);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a phone upright (390 × 844, 320 × 568), the keyboard up beside a full room, a draft the
// suggestions box stays open beside ("/lottery", the red-packet command written with full-width
// spaces): the box keeps above the input row, and a press at the centre of "发送" lands on the
// button and sends (squeezed, the box's list would lie over the field and the button and take the
// press).
TEST_F(ChatComposerEndToEnd, OnAPhoneUprightAPressOnSendBesideTheCommandsSends) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (int i = 0; i < 12; ++i)
        chat.post("阿强", "一条有点长的消息，占满房间的几行，第 " + std::to_string(i + 1) + " 条");
    struct Case {
        int width, height;
        std::string draft;
    };
    const std::vector<Case> cases = {{390, 844, "/lottery"},
                                     {320, 568, "/lottery"},
                                     {390, 844, "/red\u30005\u30002\u3000新年"},
                                     {320, 568, "/red\u30005\u30002\u3000新年"}};
    std::atomic<int> packets{0};
    commands_box::createsRedPackets(portal, packets);
    openChat();
    int sentPackets = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.draft);
        const bool lottery = c.draft == "/lottery";
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        const std::string field = page::element("chat.input");
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                typeDraft(browser, c.draft);
                page::see(browser, page::present("chat.commands"), "the suggestions box");
                page::settle(browser);
                page::screenshot(browser,
                                 "chat-commands-upright-" + std::to_string(c.width) + (lottery ? "-lottery" : "-red"));
                const std::string placed = browser.evaluateString(commands_box::faults());
                if (!placed.empty()) throw std::runtime_error(placed);
                browser.click(browser.centreOf(page::control("chat.send")));
                if (lottery) {
                    page::see(browser, page::present("lottery.center.done") + "&&" + field + ".value===''",
                              "the lottery centre opened");
                    page::tap(browser, "lottery.center.done");
                    page::see(browser, page::absent("lottery.center.done"), "the lottery centre closed");
                } else {
                    page::see(browser, field + ".value===''", "the red packet sent");
                }
            },
            followRealTime(clock), std::chrono::seconds(200), c.width, c.height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
        if (!lottery) {
            EXPECT_EQ(packets.load(), ++sentPackets);
        }
    }
}

// A catalogue of stickers and no GIFs: the GIF kind says it has none ("暂无素材", as an empty
// catalogue does for both kinds; its panel stood blank, as if still loading), and the sticker kind
// shows its sticker without the word.
TEST_F(ChatComposerEndToEnd, AKindTheCatalogueHoldsNoneOfSaysSo) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    portal.on("/api/portal/chat/media/catalog", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"items":[{"id":")" + stickerID +
                                         R"(","type":"sticker","label":"跳舞","url":"","attribution":""}]})");
    });
    openChat();
    const std::string none = std::string(ChatStickerPicker::emptyText);
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, "!!window.varnuWindow&&" + page::present("chat.emoji"), "the composer");
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.mediaKind"), "the media panel");
        for (const std::string value : {"gif", "sticker", "gif"}) {
            const std::string segment = page::control("chat.mediaKind") + " .seg[data-value=\"" + value + "\"]";
            browser.click(browser.centreOf(segment));
            page::see(browser, page::query(segment + "[aria-checked=true]") + "!==null", value + " chosen");
            if (value == "sticker") {
                page::see(browser,
                          page::present("chat.media." + stickerID) + "&&!" + page::shows("chat.stickerPicker", none),
                          "the sticker, and no word of none");
            } else {
                page::see(browser,
                          page::shows("chat.stickerPicker", none) + "&&" + page::absent("chat.media." + stickerID),
                          "the GIF kind saying it has none");
                page::screenshot(browser, "chat-composer-no-gifs");
            }
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(ChatComposerEndToEnd, AnImportedWallpaperIsKeptAcrossARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::UserDefaults defaults(scratch.path() / "wallpaper-defaults.json");
    const auto folder = scratch.path() / "Application Support" / "Varnu";
    const auto photo = MediaFixtures::make("composer-wallpaper.jpg",
                                           {"-f", "lavfi", "-i", "testsrc=size=3000x2000", "-frames:v", "1"});
    {
        ChatAppearance appearance(defaults, folder);
        Window card(view<ChatBackgroundSettings>(&appearance).environment([](EnvironmentValues& v) {
            v.colorScheme = ColorScheme::dark;
        }),
                    &executor);
        const std::string failure = browse(card, [&](HeadlessChromium& browser) {
            page::see(browser, "!!window.varnuWindow&&" + page::present("chatBackground.import"), "the wallpaper card");
            browser.chooseFile(page::control("chatBackground.import"), photo);
            page::see(browser, page::present("chatBackground.tile.custom"), "the member's own picture offered");
            browser.screenshot("/tmp/chat-composer-wallpaper-card.png");
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(appearance.selection(ColorScheme::dark), "custom");
        EXPECT_EQ(appearance.selection(ColorScheme::light), "DaySea");  // the other appearance untouched
    }
    // The restart: a new appearance from the same settings and folder.
    ChatAppearance again(defaults, folder);
    EXPECT_EQ(again.selection(ColorScheme::dark), "custom");
    ASSERT_TRUE(again.customImage(ColorScheme::dark));
    EXPECT_EQ(again.customImage(ColorScheme::dark)->pixelWidth, 2560);
    EXPECT_EQ(again.customImage(ColorScheme::dark)->pixelHeight, 1707);
    Window chatBackground(view<ChatWindowBackground>(&again).environment(
                              [](EnvironmentValues& v) { v.colorScheme = ColorScheme::dark; }),
                          &executor);
    const std::string failure = browse(chatBackground, [&](HeadlessChromium& browser) {
        page::see(browser,
                  page::present("chat.wallpaper.custom") + "&&" +
                      page::query(page::control("chat.wallpaper.custom") + " img") + "!==null",
                  "the kept wallpaper");
        browser.screenshot("/tmp/chat-composer-wallpaper-restart.png");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The send button's vertical place each time it changes, from the moment this is run.
const std::string recordSendButton =
    "(()=>{window.sendPlaces=[];const look=()=>{const b=document.querySelector('[data-testid=\"chat.send\"]');"
    "const y=b?Math.round(b.getBoundingClientRect().top):-1;const p=window.sendPlaces;"
    "if(p[p.length-1]!==y)p.push(y);};look();new MutationObserver(look).observe(document.getElementById('root'),"
    "{subtree:true,childList:true,attributes:true});document.addEventListener('pointerup',look,true);"
    "(function f(){look();requestAnimationFrame(f);})();})()";

// Focus the field by a press, type, press "发送" at the centre of its box as read just before: the
// message is sent whenever the press comes, on the phone and on the tablet. The composer moves
// once, as the press into the field ends (the keyboard takes the tab bar's place), and stays there
// while the window hears of the keyboard and of the typing; a press aimed at the button before the
// window has heard the text (the button still greyed) is the press on the button, and taps nothing
// when the window keeps the button greyed.
TEST_F(ChatComposerEndToEnd, APressOnSendRightAfterTypingSendsTheMessage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    // While `holding`, the app's thread handles nothing the page sends: the person acts before the
    // window has heard what they typed, whatever the machine's speed.
    WindowHold appThread(clock);
    const auto holdWindow = [&](bool hold) { appThread.hold(hold); };
    enum class When { windowHeldBack, atOnce, onceOffered, heldAcrossTheAnswer };
    struct Case {
        When when;
        const char* what;
    };
    const Case cases[] = {
        {When::windowHeldBack, "before the window has heard the typing"},
        {When::atOnce, "at once after typing"},
        {When::onceOffered, "once the button is offered"},
        {When::heldAcrossTheAnswer, "held down while the window answers"},
    };
    const std::string field = page::element("chat.input");
    const std::string keyboardUp = "!(" + page::drawn("tab.chat") + ")";
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 768}}) {
        int round = 0;
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                page::see(browser, "!!window.varnuWindow&&" + page::present("chat.input"), "the composer");
                // A step that fails lets the window go on.
                const auto release = appThread.releasing();
                for (const Case& c : cases) {
                    const std::string text = "第" + std::to_string(++round) + "条 " + std::to_string(width);
                    const std::string where = std::string(c.what) + " at " + std::to_string(width) + " wide";
                    page::see(browser, page::drawn("tab.chat") + "&&" + field + ".value===''", "the keyboard down");
                    browser.evaluate(recordSendButton);
                    browser.click(browser.centreOf(page::control("chat.input")));
                    if (!browser.evaluateBool("document.activeElement===" + field))
                        throw std::runtime_error("the press did not focus the field " + where);
                    Point send = browser.centreOf(page::control("chat.send"));
                    if (c.when == When::windowHeldBack || c.when == When::heldAcrossTheAnswer) holdWindow(true);
                    browser.insertText(text);
                    if (c.when == When::atOnce) send = browser.centreOf(page::control("chat.send"));
                    if (c.when == When::onceOffered) {
                        page::see(browser, page::offered("chat.send"), "the send button offered " + where);
                        send = browser.centreOf(page::control("chat.send"));
                    }
                    if (c.when == When::heldAcrossTheAnswer) {
                        browser.mouseDown(send);
                        holdWindow(false);
                        page::see(browser, page::offered("chat.send"), "the send button offered " + where);
                        browser.mouseUp(send);
                    } else {
                        browser.click(send);
                        if (c.when == When::windowHeldBack) holdWindow(false);
                    }
                    page::see(browser, field + ".value===''&&document.activeElement===" + field + "&&" + keyboardUp,
                              "the message sent " + where + ", the keyboard still up", "window.sendPlaces");
                    if (!eventually([&] { return sent(text); }, std::chrono::seconds(20)))
                        throw std::runtime_error("\"" + text + "\" never reached the portal");
                    // The button moved once, as the press into the field ended, and stayed.
                    const auto places = browser.evaluate("window.sendPlaces");
                    if (places.size() != 2 || places[1].get<int>() <= places[0].get<int>())
                        throw std::runtime_error("the send button went through " + places.dump() + " " + where);
                    if (round == 1) browser.screenshot("/tmp/chat-composer-keyboard-" + std::to_string(width) + ".png");
                    // A press on the timeline takes the keyboard away.
                    browser.click(browser.centreOf(page::control("chat.timeline")));
                }
                // Spaces alone leave the button greyed once the window has heard them: the press
                // held behind them taps nothing (the text typed after them is then offered, unsent).
                page::see(browser, page::drawn("tab.chat"), "the keyboard down");
                const std::size_t sentBefore = chat.sentBodies().size();
                browser.click(browser.centreOf(page::control("chat.input")));
                const Point send = browser.centreOf(page::control("chat.send"));
                holdWindow(true);
                browser.insertText("   ");
                browser.click(send);
                holdWindow(false);
                browser.insertText("好");
                page::see(browser, page::offered("chat.send") + "&&" + field + ".value==='   好'", "the text offered");
                if (chat.sentBodies().size() != sentBefore)
                    throw std::runtime_error("a press on the greyed button sent " + chat.sentBodies().back().dump());
                for (int i = 0; i < 4; ++i) browser.pressKey("Backspace");
                page::see(browser, field + ".value===''&&!(" + page::offered("chat.send") + ")", "the field emptied");
                browser.click(browser.centreOf(page::control("chat.timeline")));
            },
            appThread.tick(), std::chrono::seconds(150), width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    host.stop();
}

// The member composes through an input method and presses "发送" before committing: what the
// composer held is sent, once, and shows in the timeline while the member still picks the
// characters; what the input method commits then is the new draft alone, and the message sent does
// not come back into it to be sent again.
TEST_F(ChatComposerEndToEnd, APressOnSendWhileComposingSendsTheDraftOnceAndTheCommitStartsTheNext) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    const std::string field = page::element("chat.input");
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        typeDraft(browser, "今晚");
        browser.setComposition("kai");
        browser.setComposition("kaihei");
        browser.click(browser.centreOf(page::control("chat.send")));
        page::see(
            browser,
            "[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].some(e=>e.textContent.includes('今晚'))",
            "the message sent, in the timeline");
        browser.setComposition("开黑");
        browser.insertText("开黑");
        page::see(browser, field + ".value==='开黑'&&document.activeElement===" + field, "the committed text alone",
                  "[" + field + ".value]");
        browser.pressKey("Enter");
        if (!eventually([&] { return sent("开黑"); }, std::chrono::seconds(20)))
            throw std::runtime_error("the committed text never reached the portal");
        page::see(browser, field + ".value===''", "the composer empty again");
        page::screenshot(browser, "chat-send-while-composing");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"今晚", "开黑"}));
}

// The member sends "今晚" and types on before the page has the update that emptied the draft (the
// app's thread turns to other work right after the send's answer emptied it): the key typed on the
// page's older copy of the draft is the new draft alone, and the line sent does not come back.
TEST_F(ChatComposerEndToEnd, AKeyTypedBeforeThePageHasTheEmptiedDraftIsTheNewDraftAlone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    const std::string field = page::element("chat.input");
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        typeDraft(browser, "今晚", "jinwan");
        page::see(browser, "window.varnuWindow.unsent===0", "all typed told to the window");
        {
            HoldAfterRender emptied(executor, [&] { return app()->chatDraft.get().empty(); });
            browser.click(browser.centreOf(page::control("chat.send")));
            emptied.waitUntilHeld();
            browser.pressKey("x");
            page::see(browser, "window.varnuWindow.unsent===0&&" + field + ".value==='今晚x'",
                      "the key typed on the page's draft", "[" + field + ".value]");
        }
        page::see(browser, field + ".value==='x'&&document.activeElement===" + field, "the key alone in the draft",
                  "[" + field + ".value]");
        page::screenshot(browser, "chat-key-typed-on-the-emptied-draft");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(app()->chatDraft.get(), "x");
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"今晚"}));
}

// An emoji picked puts the panel away; a quick second click in the same place (a double click, the
// second click heard once the emoji stands in the draft) landed on what the timeline moved into the
// panel's place, a game's sign-up button, and opened its sheet. It presses nothing there: the draft
// holds the one emoji, no sheet opens, and the panel's room goes with that click.
TEST_F(ChatComposerEndToEnd, AQuickSecondClickAfterAnEmojiPickPressesNothingBehindThePanel) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // A room full enough that the sign-up card, its newest message, stands at the foot.
    for (int i = 0; i < 12; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openTenHalfSignup(chat, portal);
    openChat();
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, page::present("chat.signup.7"), "the sign-up card");
        page::atRest(browser);
        const nlohmann::json button = browser.evaluate(
            "(function(){const r=" + page::element("chat.signup.7") +
            ".getBoundingClientRect();return {l:r.left,t:r.top,r:r.right,b:r.bottom};})()");
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.emojiGrid"), "the emoji panel");
        page::atRest(browser);
        // The emoji cell over the sign-up button's place, and a point of both.
        const nlohmann::json pick = browser.evaluate(
            "(function(){const g=" + page::element("chat.emojiGrid") + ",s=" + button.dump() +
            ";let best=null;for(const c of g.querySelectorAll('[aria-label]')){const r=c.getBoundingClientRect(),"
            "l=Math.max(r.left,s.l),t=Math.max(r.top,s.t),w=Math.min(r.right,s.r)-l,h=Math.min(r.bottom,s.b)-t;"
            "if(w>4&&h>4&&(!best||w*h>best.area))best={area:w*h,x:l+w/2,y:t+h/2,emoji:c.getAttribute('aria-label')};}"
            "return best;})()");
        if (pick.is_null()) throw std::runtime_error("no emoji lies over the sign-up button at " + button.dump());
        const std::string emoji = pick["emoji"].get<std::string>();
        const std::string holdsOne = page::field("chat.input") + ".value===" + nlohmann::json(emoji).dump();
        // The card stays where it stood over the open panel: nothing moves under the pointer.
        const std::string cardTop = page::element("chat.signup.7") + ".getBoundingClientRect().top";
        const double openTop = browser.evaluateNumber(cardTop);
        clockStill = true;
        browser.clickTwice({pick["x"].get<double>(), pick["y"].get<double>()}, std::chrono::milliseconds(150), 2, [&] {
            page::see(browser, holdsOne + "&&" + page::absent("chat.emojiGrid"),
                      "the emoji in the draft, the panel gone");
            page::settle(browser);
            const double top = browser.evaluateNumber(cardTop);
            if (std::abs(top - openTop) > 1)
                throw std::runtime_error("the card moved from " + std::to_string(openTop) + " to " +
                                         std::to_string(top));
        });
        clockStill = false;
        secondClickPressedNothingBehind(browser, "chat.emojiGrid", "panel", "chat-emoji-second-click");
        if (!browser.evaluateBool(holdsOne))
            throw std::runtime_error("the draft holds " + browser.evaluateString(page::field("chat.input") + ".value"));
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A sticker picked with a quick double click, as an emoji is: the picker closes at the first click
// and the second, where the sticker lay, opened the game's sign-up sheet the timeline moved into
// its place. It presses nothing behind the picker, and the sticker is sent once.
TEST_F(ChatComposerEndToEnd, AQuickSecondClickAfterAStickerPickPressesNothingBehindThePicker) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    nlohmann::json items = nlohmann::json::array();
    const std::string picture = fileText(
        MediaFixtures::make("composer-double-sticker.png",
                            {"-f", "lavfi", "-i", "testsrc=size=96x96", "-frames:v", "1"}));
    for (int i = 0; i < 24; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "bqb-%016x", 0xc0 + i);
        items.push_back({{"id", id}, {"type", "sticker"}, {"label", "贴纸"}, {"url", ""}, {"attribution", ""}});
        chat.storeMedia(id, picture, "image/png");
    }
    portal.on("/api/portal/chat/media/catalog", [items](const LoopbackRequest&) {
        return FakePortal::json(200, nlohmann::json{{"ok", true}, {"items", items}}.dump());
    });
    for (int i = 0; i < 12; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openTenHalfSignup(chat, portal);
    // The sticker's send waits for its answer until the walk is over: the room stays as it stood,
    // with no new message or failure line moving the sign-up card. (The gate is the reply's own:
    // the server writes the reply after its handler returned, also after this test's locals went.)
    const auto held = std::make_shared<LoopbackGate>();
    LoopbackResponse refusal = FakePortal::failure(503, "维护中");
    refusal.framing = LoopbackResponse::Framing::chunked;
    refusal.stream = [held, body = refusal.body](LoopbackBodyWriter& out) {
        held->waitOpen(std::chrono::minutes(10));
        out.write(body);
    };
    chat.failSends(refusal);
    openChat();
    auto stickersSent = [&] {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor("/api/portal/chat/messages"))
            n += r.method == "POST" && r.body.find("bqb-") != std::string::npos;
        return n;
    };
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::see(browser, page::present("chat.signup.7"), "the sign-up card");
        page::atRest(browser);
        const nlohmann::json button = browser.evaluate(
            "(function(){const r=" + page::element("chat.signup.7") +
            ".getBoundingClientRect();return {l:r.left,t:r.top,r:r.right,b:r.bottom};})()");
        page::tap(browser, "chat.emoji");
        page::see(browser, page::present("chat.mediaKind"), "the media panel");
        browser.click(page::control("chat.mediaKind") + " .seg[data-value=\"sticker\"]");
        page::see(browser,
                  "document.querySelectorAll('[data-testid=\"chat.stickerPicker\"] [data-testid^=\"chat.media.\"]')"
                  ".length>=12",
                  "the stickers");
        page::atRest(browser);
        // The sticker over the middle of the sign-up button's place (the room below may settle a
        // few points higher once the picker has gone), and that point.
        const nlohmann::json pick = browser.evaluate(
            "(function(){const p=" + page::element("chat.stickerPicker") + ",s=" + button.dump() +
            ",v=p.getBoundingClientRect(),m=(s.t+s.b)/2-6;let best=null;for(const c of p.querySelectorAll("
            "'[data-testid^=\"chat.media.\"]')){const r=c.getBoundingClientRect(),l=Math.max(r.left,s.l),"
            "w=Math.min(r.right,s.r)-l,y=Math.min(Math.max(m,r.top+2,v.top+2),r.bottom-2,v.bottom-2);"
            "if(w>4&&y>=s.t+2&&y<=s.b-2&&(!best||Math.abs(y-m)<Math.abs(best.y-m)))best={x:l+w/2,y};}"
            "return best;})()");
        if (pick.is_null()) throw std::runtime_error("no sticker lies over the sign-up button at " + button.dump());
        clockStill = true;
        browser.clickTwice({pick["x"].get<double>(), pick["y"].get<double>()}, std::chrono::milliseconds(150), 2, [&] {
            page::see(browser, page::absent("chat.stickerPicker"), "the picker gone");
            page::settle(browser);
        });
        clockStill = false;
        secondClickPressedNothingBehind(browser, "chat.stickerPicker", "picker", "chat-sticker-second-click");
    });
    held->open();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(stickersSent(), 1u);
}

// The stake field of a game's sign-up sheet is greyed while the member's sign-up reads the game
// again (pressed while the member types the stake). The reading finds the least stake raised, so
// the sign-up goes no further and the field is offered again: it takes the focus back, the caret
// where it was, and the stake is typed on there.
TEST_F(ChatComposerEndToEnd, TheSignUpStakeGreyedWhileItsSignUpRunsTakesTheFocusBack) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openTenHalfSignup(chat, portal);
    // Once armed (as the member presses to sign up), the readings wait until the test lets them
    // go, and find the least stake raised.
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, held = false, letGo = false;
    portal.on("/api/portal/tenhalf", [&](const LoopbackRequest&) {
        std::unique_lock lock(mutex);
        if (armed && !letGo) {
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return letGo; });
        }
        return FakePortal::json(200, std::string(R"({"ok":true,"game":{"active":true,"roundId":7,"amount":5000,)") +
                                         R"("actions":["join"],"limits":{"minAmount":)" + (armed ? "300" : "100") +
                                         "}}}");
    });
    const auto letReadingGo = [&] {
        std::lock_guard lock(mutex);
        letGo = true;
        changed.notify_all();
    };
    openChat();
    const std::string field = page::element("signup.amount");
    const std::string failure = browse(*window, [&](HeadlessChromium& browser) {
        page::tap(browser, "chat.signup.7");
        page::see(browser, page::present("signup.amount"), "the sign-up sheet with its stake field",
                  std::chrono::seconds(60));
        page::tap(browser, "signup.amount");
        for (const char* key : {"2", "0", "0"}) browser.pressKey(key);
        browser.pressKey("ArrowLeft");
        page::see(browser,
                  "document.activeElement===" + field + "&&" + field + ".value==='200'&&" + field +
                      ".selectionStart===2&&" + page::offered("signup.confirm"),
                  "the stake typed, the caret before its last digit");
        {
            std::lock_guard lock(mutex);
            armed = true;
        }
        page::tap(browser, "signup.confirm");
        page::see(browser, field + ".disabled&&document.activeElement!==" + field, "the stake greyed while it runs");
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }))
                throw std::runtime_error("the sign-up never read the game again");
        }
        letReadingGo();
        page::see(browser,
                  "!" + field + ".disabled&&document.activeElement===" + field + "&&" + field + ".selectionStart===2",
                  "the stake's focus back, the caret where it was", "[" + field + ".value]");
        browser.pressKey("5");
        page::see(browser, field + ".value==='2050'&&" + page::offered("signup.confirm"), "the stake typed on",
                  "[" + field + ".value]");
        page::screenshot(browser, "chat-signup-stake-focus-back");
    });
    letReadingGo();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The keyboard goes as a press on the timeline ends: the tab bar comes back in the page at once,
// before the window has heard of the keyboard going, so the composer goes back down once, to where
// it stood before the keyboard came, and stays there once the window has heard. On the phone and
// on the tablet, the window answering at once and held back until the bar is there.
TEST_F(ChatComposerEndToEnd, TheTabBarComesBackAsTheKeyboardGoes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    // The window has heard the keyboard go once the chat tab asks its timeline back to the newest
    // message (a tenth of a second after); counted on the app's thread, between its turns.
    std::atomic<int> heard{0};
    platform::UUID lastRequest = app()->chatScrollRequest.get();
    WindowHold appThread(clock, [&] {
        if (app()->chatScrollRequest.get() != lastRequest) {
            lastRequest = app()->chatScrollRequest.get();
            ++heard;
        }
    });
    const auto holdWindow = [&](bool hold) { appThread.hold(hold); };
    const std::string field = page::element("chat.input");
    const std::string barShown = page::drawn("tab.chat");
    const std::string sendTop = "Math.round(" + page::element("chat.send") + ".getBoundingClientRect().top)";
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                page::see(browser, "!!window.varnuWindow&&" + page::present("chat.input"), "the composer");
                const auto release = appThread.releasing();
                for (bool holdBack : {true, false}) {
                    const std::string where = std::string(holdBack ? "the window held back" : "at once") + " at " +
                                              std::to_string(width);
                    page::see(browser, barShown + "&&document.activeElement!==" + field, "the keyboard down");
                    page::settle(browser);
                    const int down = static_cast<int>(browser.evaluateNumber(sendTop));
                    browser.evaluate(recordSendButton);
                    browser.click(browser.centreOf(page::control("chat.input")));
                    page::see(browser, "!(" + barShown + ")&&document.activeElement===" + field,
                              "the keyboard up " + where);
                    const int before = heard;
                    if (holdBack) holdWindow(true);
                    browser.click(browser.centreOf(page::control("chat.timeline")));
                    page::see(browser,
                              barShown + "&&document.activeElement!==" + field + "&&" + sendTop +
                                  "===" + std::to_string(down),
                              "the tab bar back and the composer where it stood, " + where, "window.sendPlaces");
                    if (holdBack) {
                        browser.screenshot("/tmp/chat-keyboard-gone-" + std::to_string(width) + ".png");
                        holdWindow(false);
                    }
                    if (!eventually([&] { return heard > before; }, std::chrono::seconds(20)))
                        throw std::runtime_error("the window never heard the keyboard go " + where);
                    page::settle(browser);
                    page::settle(browser);
                    // Up once as the keyboard came, down once as it went, and no more.
                    const auto places = browser.evaluate("window.sendPlaces");
                    if (places.size() != 3 || places[0].get<int>() != down || places[2].get<int>() != down ||
                        places[1].get<int>() == down)
                        throw std::runtime_error("the send button went through " + places.dump() + " " + where);
                }
            },
            appThread.tick(), std::chrono::seconds(150), width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    host.stop();
}

// On the other tabs the bar stands on the keyboard: the room under its buttons goes as the press
// into a field ends and comes back as the press that takes the focus away ends, in the page, before
// the window has heard of the keyboard; once it has, nothing moves again (the games tab's quick
// creation field, on the phone and on the tablet).
TEST_F(ChatComposerEndToEnd, OnAnotherTabTheBarsBottomRoomFollowsTheKeyboardInThePage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeGames games(portal);
    games.setGame("zhajinhua", FakeGames::lobbyGame("zhajinhua", 2));
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    WindowHold appThread(clock);
    const std::string field = page::element("quickCreate.showhand.amount");
    // How far the games tab's button stands above the window's foot.
    const std::string gap = "Math.round(innerHeight-" + page::element("tab.games") + ".getBoundingClientRect().bottom)";
    const std::string recordGap =
        "(()=>{window.gaps=[];const look=()=>{const b=" + page::element("tab.games") +
        ";const y=b?Math.round(innerHeight-b.getBoundingClientRect().bottom):-1;const p=window.gaps;"
        "if(p[p.length-1]!==y)p.push(y);};look();new MutationObserver(look).observe(document.getElementById('root'),"
        "{subtree:true,childList:true,attributes:true});document.addEventListener('pointerup',look,true);"
        "(function f(){look();requestAnimationFrame(f);})();})()";
    const std::string inView =
        "((e)=>{if(!e)return false;const r=e.getBoundingClientRect();return r.top>=60&&r.bottom<=" +
        page::element("tab.games") + ".getBoundingClientRect().top-80;})(" + field + ")";
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string where = "at " + std::to_string(width);
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                page::see(browser, "!!window.varnuWindow&&" + page::present("tab.games"), "the tab bar");
                const auto release = appThread.releasing();
                browser.click(browser.centreOf(page::control("tab.games")));
                page::see(browser, page::present("quickCreate.showhand.amount"), "the quick creation field");
                for (int turn = 0; turn < 10 && !browser.evaluateBool(inView); ++turn) {
                    const Point at{static_cast<double>(width) / 2, static_cast<double>(height) / 2};
                    browser.wheel(at, 0, 300);
                    browser.waitFor(inView, std::chrono::seconds(2));
                }
                page::see(browser, inView, "the field in view " + where);
                page::atRest(browser);
                const int down = static_cast<int>(browser.evaluateNumber(gap));
                if (down < 12) throw std::runtime_error("the bar has no room under its buttons " + where);
                browser.evaluate(recordGap);
                // Held back, the window hears neither press until the bar has moved in the page.
                appThread.hold(true);
                browser.click(browser.centreOf(page::control("quickCreate.showhand.amount")));
                page::see(browser, "document.activeElement===" + field + "&&" + gap + "===" + std::to_string(down - 12),
                          "the bar on the keyboard, before the window heard " + where, "window.gaps");
                page::screenshot(browser, "games-bar-keyboard-up-" + std::to_string(width));
                // A press on the card beside the field, on nothing that takes it.
                const Point field0 = browser.centreOf(page::control("quickCreate.showhand.amount"));
                const double left = browser.evaluateNumber(field + ".getBoundingClientRect().left");
                browser.click(Point{left - 6, field0.y});
                page::see(browser, "document.activeElement!==" + field + "&&" + gap + "===" + std::to_string(down),
                          "the room under the bar back, before the window heard " + where, "window.gaps");
                appThread.hold(false);
                page::see(browser, "window.varnuWindow.unsent===0", "every report handed to the window");
                page::atRest(browser);
                page::settle(browser);
                const auto gaps = browser.evaluate("window.gaps");
                if (gaps != nlohmann::json::array({down, down - 12, down}))
                    throw std::runtime_error("the bar went through " + gaps.dump() + " " + where);
            },
            appThread.tick(), std::chrono::seconds(150), width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    host.stop();
}

}  // namespace
}  // namespace chat_composer_end_to_end_tests
