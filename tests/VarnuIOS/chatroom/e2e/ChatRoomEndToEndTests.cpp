// The chat room end to end, as a member uses it: the app's window served by the window host, a
// person's browser (headless Chromium) with real mouse presses, wheel turns, typed Chinese text and
// an open input-method composition, against the fake portal's chat room, which repeats messages it
// already sent. The member sends a message and sees it once, replies to another member's message
// through the bubble's context menu, scrolls back through the room and is left there when news
// arrive, and keeps what is being typed while a message arrives.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/chatroom/ChatEnvironment.h"
#include "VarnuIOS/chatroom/RainbowChatName.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace chat_room_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

// How many message texts of the page read exactly `text`.
std::string countOf(const std::string& text) {
    return "[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].filter(e=>e.textContent===" +
           nlohmann::json(text).dump() + ").length";
}
const std::string field = page::element("chat.input");
const std::string list = page::element("chat.timeline");
const std::string keyboardUp = "!(" + page::drawn("tab.chat") + ")";  // the tab bar gives way to the keyboard
const std::string atNewest = list + ".scrollTop>=" + list + ".scrollHeight-" + list + ".clientHeight-80";
const std::string readingOlder = list + ".scrollTop<" + list + ".scrollHeight-" + list + ".clientHeight-400";

// What a person does with the page: waits to see something, presses what stands still.
class Person {
public:
    explicit Person(HeadlessChromium& browser) : browser_(browser) {}

    void see(const std::string& condition, const std::string& what) {
        if (browser_.waitFor(condition, std::chrono::seconds(30))) return;
        throw std::runtime_error("never saw " + what + " (the field holds \"" +
                                 browser_.evaluateString("(" + field + "||{}).value||''") + "\"; the room ends with: " +
                                 browser_.evaluateString("((" + list + "||document.body).innerText||'').slice(-200)") +
                                 ")");
    }
    // The centre of `selector` once it has stood still for a moment (the page settles after an
    // update moved it, as the keyboard coming or going does).
    Point still(const std::string& selector) {
        const std::string box =
            "(()=>{const e=" + page::query(selector) +
            ";if(!e)return '';const r=e.getBoundingClientRect();return r.x+','+r.y+','+r.width+','+r.height;})()";
        see("new Promise(done=>{let last='',same=0;const look=()=>{const now=" + box +
                ";if(!now)return done(false);same=now===last?same+1:0;last=now;if(same>=2)done(true);else "
                "setTimeout(look,100);};look();})",
            selector + " standing still");
        return browser_.centreOf(selector);
    }
    void press(const std::string& selector) { browser_.click(still(selector)); }
    // Brings the keyboard up. A press that arrives before the page's first frame can be hit is
    // lost (a busy machine shows it); the person presses again.
    void focusField() {
        for (int attempt = 0; attempt < 3 && !browser_.evaluateBool(keyboardUp); ++attempt) {
            press(page::control("chat.input"));
            browser_.waitFor(keyboardUp, std::chrono::seconds(3));
        }
        see(keyboardUp, "the keyboard up");
    }
    void send() {
        see(page::offered("chat.send"), "the send button offered");
        press(page::control("chat.send"));
    }
    // Waits until the list has come to rest and the page has handed every report to the window.
    // Rest is counted in drawn frames as well as time: a busy machine can draw no frame for longer
    // than a pause, and a wheel scroll still running would then pass for one at rest.
    double rest() {
        const double at = browser_.evaluateNumber(
            "new Promise(done=>{const l=" + list +
            ";let last=-1,same=0,since=0;const f=(t)=>{if(l.scrollTop===last){if(++same>=10&&t-since>=400)return "
            "done(last);}else{same=0;last=l.scrollTop;since=t;}requestAnimationFrame(f);};requestAnimationFrame(f);})");
        see("window.varnuWindow.unsent===0", "every report of the page handed to the window");
        return at;
    }

private:
    HeadlessChromium& browser_;
};

// Names of one sender where they may move, and one where its container holds them.
class NamesOfOneSender : public View {
public:
    Node body() override {
        Node held = VStack({view<RainbowChatName>("阿强", "qiang-key")});
        held.environment(
            [](EnvironmentValues& values) { values.values[std::string(chatNameAnimationsAllowedKey)] = false; });
        held.accessibilityIdentifier("held");
        return VStack({view<RainbowChatName>("阿强", "qiang-key"), view<RainbowChatName>("阿强 · 回复", "qiang-key"),
                       view<RainbowChatName>("小红", "hong-key"), held});
    }
};

// One name at the top of a long list, another far below it.
class NamesAboveAndBelowTheFold : public View {
public:
    Node body() override {
        Node gap = Spacer();
        gap.frame(std::nullopt, 3000);
        Node below = VStack({view<RainbowChatName>("小红", "hong-key")});
        below.accessibilityIdentifier("below");
        return ScrollView(VStack({view<RainbowChatName>("阿强", "qiang-key"), gap, below}));
    }
};

class ChatRoomEndToEnd : public ChatScreenTest {};

}  // namespace

TEST_F(ChatRoomEndToEnd, APersonChatsInTheRoomWithRealInput) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    chat.setRepeats(3);
    for (int i = 0; i < 30; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    const std::int64_t question = chat.post("阿强", "谁来一局梭哈？");
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    std::atomic<int> news{0};  // messages the person asks the room to receive, one after the other
    // The room's clock follows real time (its refresh comes a second after the last one ended);
    // the news the person waits for are posted when asked.
    int posted = 0;
    const auto tick = [&, followClock = followRealTime(clock)] {
        for (; posted < news.load(); ++posted)
            chat.post(posted == 0 ? "小红" : "阿强", posted == 0 ? "我刚上线" : "有人在吗");
        followClock();
    };
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            Person person(browser);
            person.see(countOf("谁来一局梭哈？") + "===1", "the room's messages");

            // A message typed as Chinese text shows once, although the portal repeats it.
            person.focusField();
            browser.insertText("大家好，我来了");
            person.see(field + ".value==='大家好，我来了'", "the typed text");
            person.send();
            person.see(countOf("大家好，我来了") + "===1&&" + field + ".value===''", "the sent message once");

            // A reply through the bubble's context menu, typed through an input method. Pressing
            // the bubble takes the focus from the field: the keyboard goes down.
            browser.secondaryClick(person.still(page::control("chat.message." + std::to_string(question))));
            person.see(page::query(".ctxmenu:not([hidden]) button") + "?.textContent==='回复'", "the bubble's menu");
            person.press(".ctxmenu:not([hidden]) button");
            person.see(page::present("chat.replyBar") + "&&" + page::drawn("tab.chat"),
                       "the reply bar, the keyboard down");
            person.focusField();
            browser.setComposition("suan wo");
            browser.setComposition("算我");
            browser.insertText("算我一个");
            person.see(field + ".value==='算我一个'", "the composed reply");
            person.send();
            person.see(countOf("算我一个") + "===1&&!(" + page::present("chat.replyBar") + ")", "the reply sent");
            person.see(atNewest, "the list at the newest message");
            person.rest();

            // Back through the room: news arriving then leave the list where the person reads.
            // The names hold their colours while the list scrolls and move again once it rests
            // (the page notes every frame that showed a held name).
            browser.evaluate(
                "(()=>{window.heldNames=0;const f=()=>{if(document.querySelector('.gcycle.held'))window.heldNames++;"
                "requestAnimationFrame(f);};requestAnimationFrame(f);return 0;})()");
            const Point middle = browser.centreOf(page::control("chat.timeline"));
            for (int turn = 0; turn < 5 && !browser.evaluateBool(readingOlder); ++turn) {
                browser.wheel(middle, 0, -4000);
                browser.waitFor(readingOlder, std::chrono::seconds(3));
            }
            person.see(readingOlder, "older messages");
            const double reading = person.rest();
            person.see("window.heldNames>0", "the names held while the list scrolled");
            person.see("document.querySelectorAll('.gcycle').length>0&&!document.querySelector('.gcycle.held')",
                       "the names moving again at rest");
            news = 1;
            person.see(countOf("我刚上线") + "===1", "the message that arrived while reading");
            if (const double now = browser.evaluateNumber(list + ".scrollTop"); now != reading) {
                throw std::runtime_error("the list moved from " + std::to_string(reading) + " to " +
                                         std::to_string(now) + " while older messages were read");
            }

            // Typing while a message arrives: the text and the open composition survive the update.
            person.focusField();
            browser.insertText("我正在");
            browser.setComposition("shu ru");
            news = 2;
            person.see(countOf("有人在吗") + "===1", "the message that arrived while typing");
            if (const std::string value = browser.evaluateString(field + ".value"); value != "我正在shu ru") {
                throw std::runtime_error("the field holds \"" + value + "\" after the update");
            }
            browser.insertText("输入");
            person.see(field + ".value==='我正在输入'", "the committed composition");
            person.send();
            person.see(countOf("我正在输入") + "===1", "the last message");
            person.see(atNewest, "sending bringing the list back to the newest message");
        },
        tick, std::chrono::seconds(180));
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    const auto bodies = chat.sentBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["text"], "大家好，我来了");
    EXPECT_EQ(bodies[1]["text"], "算我一个");
    EXPECT_EQ(bodies[1]["replyToMessageId"], question);
    EXPECT_EQ(bodies[2]["text"], "我正在输入");
    EXPECT_EQ(rowsOf(chat.lastID()), 1u);
}

// A message's Markdown as written: strong, emphasis, code, strike-through, and a link with its
// address beside it; a plain message, and a flood of styled words, stay one text.
TEST_F(ChatRoomEndToEnd, AMessageShowsItsEmphasisCodeAndLinksWithTheLinksAddress) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    chat.post("小红", "**重要** 通知：*今晚* 换线路 `emby-2` ~~旧线~~ 见[公告](https://example.org/a)");
    chat.post("老周", "没有格式的一句话");
    std::string flood;  // a peer's text far past the room's 240 characters, every word emphasised
    for (int i = 0; i < 3000; ++i) flood += "*洪* ";
    chat.post("外人", flood);
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    nlohmann::json styles;
    std::string plainSpans, floodSpans;
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            Person person(browser);
            person.see(countOf("没有格式的一句话") + "===1", "the plain message");
            // Each run of the styled message as the page draws it: its text and computed style.
            styles = browser.evaluate(
                "[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].filter(e=>e.textContent.startsWith("
                "'重要'))[0]?[...[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].filter(e=>e."
                "textContent.startsWith('重要'))[0].querySelectorAll('span,a')].map(s=>{const "
                "c=getComputedStyle(s);return {text:s.textContent,weight:c.fontWeight,style:c.fontStyle,line:c."
                "textDecorationLine,color:c.color};}):null");
            plainSpans = browser.evaluateString(
                "String([...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].find(e=>e.textContent==="
                "'没有格式的一句话').querySelectorAll('span').length)");
            floodSpans = browser.evaluateString(
                "String([...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].find(e=>e.textContent."
                "startsWith('洪 洪')).querySelectorAll('span').length)");
            std::printf("[chat] %s\n", page::screenshot(browser, "chat-room-markdown").c_str());
        },
        followRealTime(clock), std::chrono::seconds(60));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(styles.is_array()) << "the styled message is not on the page";
    auto run = [&](const std::string& text) {
        for (const auto& s : styles)
            if (s.value("text", "") == text) return s;
        ADD_FAILURE() << "no run reads \"" << text << "\" in " << styles.dump();
        return nlohmann::json::object();
    };
    EXPECT_EQ(run("重要").value("weight", ""), "700");
    EXPECT_EQ(run("今晚").value("style", ""), "italic");
    EXPECT_EQ(run("旧线").value("line", ""), "line-through");
    EXPECT_EQ(run("公告").value("line", ""), "underline");
    // The code and the link stand out in colours of their own; the address follows the label.
    EXPECT_NE(run("emby-2").value("color", ""), run(" 换线路 ").value("color", ""));
    EXPECT_NE(run("公告").value("color", ""), run(" 换线路 ").value("color", ""));
    run(" (https://example.org/a)");
    EXPECT_EQ(plainSpans, "0");  // a plain message stays one text
    EXPECT_EQ(floodSpans, "0");  // and so does a flood of thousands of styled words
}

// A member presses a message's link and the app opens its address (the page stays the app's);
// the link is reached with the keyboard as well. A peer's link of another scheme, or of an address
// that is none (bare quotes and angle brackets), is plain text a press opens nothing with, and an
// address of quotes and ampersands reaches the page as data, never markup.
TEST_F(ChatRoomEndToEnd, AMembersPressOnALinkOpensItsAddressAndHostileLinksStayText) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string notice = "https://example.org/notice?id=7&from=chat";
    const std::string quoted = "https://example.org/q?a='x'&b=1&c=%22%3Cb%3E";
    chat.post("外人", "别点[领红包](javascript:alert(document.cookie)) 真的");
    chat.post("外人", "看[来源](" + quoted + ")");
    chat.post("外人", "再看[原文](https://example.org/r?a=\"x\"&b=<b>y</b>)");
    chat.post("小红", "见[公告](" + notice + ")");
    // What the window opened, as the room's clock ticks on the window's thread sees it.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t opened = 0;
    const auto waitOpened = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return opened >= count; });
    };
    const auto tick = [&, followClock = followRealTime(clock)] {
        {
            std::lock_guard lock(mutex);
            opened = window->openedURLs().size();
        }
        changed.notify_all();
        followClock();
    };
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();
    // The centre of the characters `needle` in the message text that holds them ("" when none does).
    const auto centreOfWords = [](const std::string& needle) {
        const std::string n = nlohmann::json(needle).dump();
        return "(()=>{const e=[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].find(e=>e.textContent."
               "includes(" +
               n +
               "));if(!e)return '';const w=document.createTreeWalker(e,NodeFilter.SHOW_TEXT);let t;while(t=w."
               "nextNode()){const i=t.data.indexOf(" +
               n + ");if(i<0)continue;const r=document.createRange();r.setStart(t,i);r.setEnd(t,i+" + n +
               ".length);const b=r.getBoundingClientRect();return b.x+b.width/2+','+(b.y+b.height/2);}return '';})()";
    };
    const auto messageOf = [](const std::string& words) {
        return "[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].find(e=>e.textContent.includes(" +
               nlohmann::json(words).dump() + "))";
    };
    std::string start, end, hostileLinks, quotedTitle, injected, focused;
    std::vector<std::string> navigations, windows;
    bool pressedOpened = false, keyOpened = false;
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            Person person(browser);
            person.see("!!" + messageOf("公告") + "?.querySelector('a.tlink')", "the notice's link");
            start = browser.evaluateString("location.href");
            hostileLinks = browser.evaluateString("String(" + messageOf("领红包") +
                                                  ".querySelectorAll('a,[data-link]').length+" + messageOf("原文") +
                                                  ".querySelectorAll('a,[data-link]').length)");
            quotedTitle = browser.evaluateString("(" + messageOf("来源") + ".querySelector('a.tlink')||{}).title||''");
            injected = browser.evaluateString(
                "String(document.querySelectorAll('[data-testid^=\"chat.text.\"] b,[data-testid^=\"chat.text.\"] "
                "img').length)");
            // A press on the hostile label, then on the two links: the window hears them in order,
            // so what it opens after the last shows that the first opened nothing.
            const auto pressWords = [&](const std::string& words) {
                const std::string at = browser.evaluateString(centreOfWords(words));
                if (at.empty()) throw std::runtime_error("no message shows " + words);
                browser.click(Point{std::stod(at.substr(0, at.find(','))), std::stod(at.substr(at.find(',') + 1))});
            };
            pressWords("领红包");
            pressWords("原文");
            pressWords("来源");
            pressWords("公告");
            pressedOpened = waitOpened(2);
            // The keyboard reaches the link: Tab until it has the focus, then Enter opens it.
            const std::string onNotice = "document.activeElement===" + messageOf("公告") + ".querySelector('a.tlink')";
            for (int i = 0; i < 80 && !browser.evaluateBool(onNotice); ++i) browser.pressKey("Tab");
            focused = browser.evaluateBool(onNotice)
                          ? "notice"
                          : browser.evaluateString("document.activeElement.outerHTML.slice(0,120)");
            browser.pressKey("Enter");
            keyOpened = waitOpened(3);
            std::printf("[chat] %s\n", page::screenshot(browser, "chat-room-links").c_str());
            end = browser.evaluateString("location.href");
            navigations = browser.navigations();
            windows = browser.openedWindows();
        },
        tick, std::chrono::seconds(90));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(hostileLinks, "0");  // neither "javascript:" nor the address of bare quotes made a link
    EXPECT_EQ(quotedTitle, quoted);
    EXPECT_EQ(injected, "0");
    EXPECT_TRUE(pressedOpened);
    EXPECT_EQ(focused, "notice");
    EXPECT_TRUE(keyOpened);
    EXPECT_EQ(window->openedURLs(), (std::vector<std::string>{quoted, notice, notice}));
    EXPECT_EQ(end, start);  // the page never went anywhere
    EXPECT_TRUE(navigations.empty()) << navigations.front();
    // The app opened each address in a window of its own, as it opens every outside page.
    EXPECT_EQ(windows.size(), 3u);
    EXPECT_EQ(std::count(windows.begin(), windows.end(), notice), 2);
}

// A sender's name cycles its colours in the page: two names of one seed show the same colours at
// the same moment, the colours move on while the name may move, and a name whose container holds
// it (as the list does while it scrolls) stays where it is. The app renders nothing for the steps.
TEST_F(ChatRoomEndToEnd, NamesCycleTheirColoursInThePageAndHoldWhereTheirContainerSaysSo) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window names(view<NamesOfOneSender>(), &executor);
    WindowHost host(names, {.title = "Varnu"});
    host.start();
    const std::string all = "[...document.querySelectorAll('.gcycle')]";
    const std::string look = all +
                             ".map(e=>{const c=getComputedStyle(e);return "
                             "{text:e.textContent,held:e.classList.contains('held'),at:c.backgroundPosition,image:c."
                             "backgroundImage};})";
    nlohmann::json first, later;
    std::atomic<std::uint64_t> renders{0};  // the window's renders, as its own thread counts them
    std::uint64_t rendersBefore = 0, rendersAfter = 0;
    double clockStep = -1;
    const auto tick = [&, followClock = followRealTime(clock)] {
        renders = names.renderCount();
        followClock();
    };
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor(all + ".length===4&&" + all + ".every(e=>e.getAnimations().length===1)",
                                 std::chrono::seconds(30)))
                throw std::runtime_error("the four names never came with their cycles");
            // The phase is the wall clock's: the first name comes to the step of this tenth of a
            // second since 2001-01-01, of the hundred in the ten seconds of a turn (the page moves
            // the names every tenth of a second: two steps either way for the moments between).
            const std::string offClock =
                "(()=>{const want=Math.floor(((Date.now()-978307200000)%10000)/100);const at=parseFloat("
                "getComputedStyle(" +
                all + "[0]).backgroundPosition)/7;const d=Math.abs(at-want);return Math.min(d,100-d);})()";
            // The names and the clock are read in one moment of the page: read apart, a loaded
            // machine lets the clock move on between the two.
            if (!browser.waitFor("(()=>{const s={look:" + look + ",off:" + offClock +
                                     "};if(!(s.off<=2.5))return false;window.namesInStep=s;return true;})()",
                                 std::chrono::seconds(10)))
                throw std::runtime_error("the first name never came to the clock's step");
            rendersBefore = renders;
            first = browser.evaluate("window.namesInStep.look");
            clockStep = browser.evaluateNumber("window.namesInStep.off");
            // The colours move on: the first name's place in its loop changes.
            if (!browser.waitFor("getComputedStyle(" + all + "[0]).backgroundPosition!==" + first[0]["at"].dump(),
                                 std::chrono::seconds(10)))
                throw std::runtime_error("the first name's colours never moved");
            later = browser.evaluate(look);
            rendersAfter = renders;
            std::printf("[chat] %s\n", page::screenshot(browser, "chat-names-cycling").c_str());
        },
        tick, std::chrono::seconds(60));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(first.size(), 4u) << first.dump();
    ASSERT_EQ(later.size(), 4u) << later.dump();
    // One seed, one colour at one moment; another seed, other colours.
    EXPECT_EQ(first[0]["at"], first[1]["at"]) << first.dump();
    EXPECT_EQ(first[0]["image"], first[1]["image"]);
    EXPECT_EQ(later[0]["at"], later[1]["at"]) << later.dump();
    EXPECT_NE(first[0]["image"], first[2]["image"]);
    EXPECT_GE(clockStep, 0);
    EXPECT_LE(clockStep, 2.5) << first.dump();
    std::printf("[chat] names %s then %s\n", first.dump().c_str(), later.dump().c_str());
    // The held name stays where it was while the others moved.
    EXPECT_TRUE(first[3]["held"].get<bool>()) << first.dump();
    EXPECT_EQ(later[3]["at"], first[3]["at"]) << later.dump();
    EXPECT_EQ(first[3]["image"], first[0]["image"]);
    EXPECT_EQ(rendersAfter, rendersBefore);  // the page moved them alone
}

// A name out of sight is not stepped: the far one keeps its place while the one in sight moves,
// and comes to the clock's colours once the list is scrolled to it.
TEST_F(ChatRoomEndToEnd, ANameOutOfSightIsNotSteppedUntilItComesIntoSight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window names(view<NamesAboveAndBelowTheFold>(), &executor);
    WindowHost host(names, {.title = "Varnu"});
    host.start();
    const std::string all = "[...document.querySelectorAll('.gcycle')]";
    const auto at = [&](int i) {
        return "getComputedStyle(" + all + "[" + std::to_string(i) + "]).backgroundPosition";
    };
    const auto offClock = [&](int i) {
        return "(()=>{const want=Math.floor(((Date.now()-978307200000)%10000)/100);const at=parseFloat(" + at(i) +
               ")/7;const d=Math.abs(at-want);return Math.min(d,100-d);})()";
    };
    std::string belowAtFirst, belowAfterMoves, belowAtLast;
    bool belowMovesOn = false;
    int topMoves = 0;
    double belowStep = -1;
    const std::string failure = browse(executor, host.url(), [&](HeadlessChromium& browser) {
        if (!browser.waitFor(all + ".length===2&&" + all + ".every(e=>e.getAnimations().length===1)",
                             std::chrono::seconds(30)))
            throw std::runtime_error("the two names never came with their cycles");
        browser.waitFor(offClock(0) + "<=2.5", std::chrono::seconds(5));
        belowAtFirst = browser.evaluateString(at(1));
        // The name in sight moves on three times while the far one stays.
        std::string top = browser.evaluateString(at(0));
        for (; topMoves < 3; ++topMoves) {
            if (!browser.waitFor(at(0) + "!==" + nlohmann::json(top).dump(), std::chrono::seconds(10))) break;
            top = browser.evaluateString(at(0));
        }
        belowAfterMoves = browser.evaluateString(at(1));
        // Scrolled to, it shows the clock's colours and moves with them.
        page::reveal(browser, "below");
        if (!browser.waitFor("(()=>{const s={at:" + at(1) + ",off:" + offClock(1) +
                                 "};if(!(s.off<=2.5))return false;window.belowInStep=s;return true;})()",
                             std::chrono::seconds(10)))
            throw std::runtime_error("the far name never came to the clock's step");
        belowStep = browser.evaluateNumber("window.belowInStep.off");
        belowAtLast = browser.evaluateString("window.belowInStep.at");
        // The clock may stand at its first step, where the far name stood before: stepping is told
        // by the next move.
        belowMovesOn = browser.waitFor(at(1) + "!==" + nlohmann::json(belowAtLast).dump(), std::chrono::seconds(5));
        std::printf("[chat] %s\n", page::screenshot(browser, "chat-names-below-the-fold").c_str());
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(topMoves, 3);
    EXPECT_EQ(belowAfterMoves, belowAtFirst);
    EXPECT_GE(belowStep, 0);
    EXPECT_LE(belowStep, 2.5) << belowAtLast;
    EXPECT_TRUE(belowMovesOn) << belowAtLast;
}

// The portal goes away for a moment and comes back: the header says why the room stopped while it
// is away and no longer once the room has heard from it again. An error of something else the
// member did (a refused red packet) stays through the room's next answers.
TEST_F(ChatRoomEndToEnd, TheRoomsErrorGoesOnceThePortalAnswersAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    chat.post("小红", "大家好");
    portal.on("/api/portal/wallet",
              [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    // Each request on a connection of its own: a hang-up is then a failure the client sees, not
    // one its connection pool quietly sends again.
    portal.setClosesConnections(true);
    openChat();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    std::atomic<bool> away{false};  // the connection drops for one refresh and its repeat
    bool dropped = false;
    const auto tick = [&, followClock = followRealTime(clock)] {
        if (!dropped && away.load()) {
            dropped = true;
            portal.script("/api/portal/chat/messages", {FakePortal::hangUp(), FakePortal::hangUp()});
        }
        followClock();
    };
    const std::string error = page::element("chat.error");
    const std::string usage = "用法：/red 金额 数量 [标题]，例如 /red 1000 5 恭喜发财";
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            Person person(browser);
            person.see(countOf("大家好") + "===1&&" + page::absent("chat.error"), "the room without an error");
            away = true;
            person.see(page::present("chat.error"), "the room's error while the portal is away");
            std::printf("[chat] %s\n", page::screenshot(browser, "chat-room-error").c_str());
            const std::string shown = browser.evaluateString(error + ".textContent");
            person.see(page::absent("chat.error"),
                       "the error gone once the portal answers again (it read \"" + shown + "\")");
            std::printf("[chat] %s\n", page::screenshot(browser, "chat-room-recovered").c_str());
            // A red packet of nothing, refused before it is sent: its error is the member's own.
            person.focusField();
            browser.insertText("/red 0 5");
            person.see(field + ".value==='/red 0 5'", "the typed command");
            browser.pressKey("Enter");
            person.see(page::shows("chat.error", usage) + "&&" + page::shows("chat.sendError", usage),
                       "the refused command's error");
            // Three more answers of the room: the error of the command stays.
            const std::size_t before = fetches();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (fetches() < before + 3 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (fetches() < before + 3) throw std::runtime_error("the room stopped asking the portal");
            page::atRest(browser);
            if (!browser.evaluateBool(page::shows("chat.error", usage)))
                throw std::runtime_error("the refused command's error went with the room's next answer");
        },
        tick, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace chat_room_end_to_end_tests
