#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/TestEnvironment.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace varnu::testing::page {

using nlohmann::json;

namespace {

// The page's address and the identifiers of the controls it shows, for a failing step's message.
const std::string shownControls =
    "location.href+' | '+Array.from(document.querySelectorAll('[data-testid]')).map(e=>e.dataset.testid)"
    ".slice(0,60).join(' ')";

}  // namespace

std::string control(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }

std::string query(const std::string& selector) { return "document.querySelector(" + json(selector).dump() + ")"; }

std::string element(const std::string& identifier) { return query(control(identifier)); }

std::string present(const std::string& identifier) { return element(identifier) + "!==null"; }

std::string absent(const std::string& identifier) { return element(identifier) + "===null"; }

std::string drawn(const std::string& identifier) {
    return "((e)=>!!e&&e.getClientRects().length>0)(" + element(identifier) + ")";
}

std::string shows(const std::string& identifier, const std::string& text) {
    return "((" + element(identifier) + "||{}).textContent||'').includes(" + json(text).dump() + ")";
}

// (textContent is a string or null, so `||` gives what `??` would, without a "??" and a quote in a
// C++ literal, which the compiler takes for a trigraph and warns of.)
std::string textOf(const std::string& identifier) { return "(" + element(identifier) + "?.textContent||'')"; }

std::string pageShows(const std::string& text) { return "document.body.innerText.includes(" + json(text).dump() + ")"; }

std::string field(const std::string& identifier) {
    return "(" + element(identifier) + ".matches('input,textarea')?" + element(identifier) + ":" + element(identifier) +
           ".querySelector('input,textarea'))";
}

namespace {

std::filesystem::path screenshotFile(const std::string& name) { return screenshotFolder() / (name + ".png"); }

}  // namespace

std::filesystem::path screenshot(HeadlessChromium& browser, const std::string& name) {
    const auto file = screenshotFile(name);
    browser.screenshot(file);
    return file;
}

std::filesystem::path screenshotInPassing(HeadlessChromium& browser, const std::string& name) {
    const auto file = screenshotFile(name);
    browser.screenshotInPassing(file);
    return file;
}

void see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
         std::chrono::milliseconds limit) {
    see(browser, condition, what, std::string(), limit);
}

void see(HeadlessChromium& browser, const std::string& condition, const std::string& what, const std::string& report,
         std::chrono::milliseconds limit) {
    if (browser.waitFor(condition, limit)) return;
    std::string reported;
    if (!report.empty()) {
        reported = "; " + report + ": " +
                   browser.evaluateString("(function(){try{return String(JSON.stringify(" + report +
                                          "))}catch(e){return String(e)}})()");
    }
    std::string seen = browser.evaluateString(shownControls);
    std::string errors;
    for (const auto& e : browser.consoleErrors()) errors += "\n  console: " + e;
    const auto shot = screenshot(browser, "failed-" + std::to_string(::getpid()));
    throw std::runtime_error("never saw: " + what + " (" + shot.string() + "); the page shows: " + seen + reported +
                             errors);
}

void stepUntil(HeadlessChromium& browser, platform::ManualClock& clock, const std::string& condition,
               const std::string& what, std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (browser.waitFor(condition, std::chrono::milliseconds(100))) return;
        clock.advance(step);
    }
    see(browser, condition, what, std::chrono::seconds(1));
}

void reveal(HeadlessChromium& browser, const std::string& identifier) {
    see(browser, present(identifier), identifier);
    // The nearest scroll view that cuts the control (or the window), and the wheel's move that
    // centres the control in it.
    const std::string look =
        "(function(){const e=" + element(identifier) +
        ";if(!e)return {gone:true};const r=e.getBoundingClientRect();let s=e.parentElement,v=null;"
        "while(s){if(s.classList&&s.classList.contains('scroll')){const b=s.getBoundingClientRect();"
        "if(r.left<b.left-1||r.right>b.right+1||r.top<b.top-1||r.bottom>b.bottom+1){v=b;break;}}s=s.parentElement;}"
        "if(!v){if(r.top>=0&&r.bottom<=innerHeight){"
        // Inside every view but under the page's own chrome (a tab bar or a bar inset floating over
        // the end of a scroll view that reaches under it): centred in its scroll view, as a person
        // scrolls it out from under the bar. A control under another layer is left to that layer.
        "const h=document.elementFromPoint(r.left+r.width/2,r.top+r.height/2);"
        "if(!h||e.contains(h)||h.contains(e)||h.closest('.layer')!==e.closest('.layer'))return null;"
        "for(s=e.parentElement;s&&!(s.classList&&s.classList.contains('scroll'));s=s.parentElement);"
        "if(!s)return null;v=s.getBoundingClientRect();"
        "}else v={top:0,bottom:innerHeight,left:0,right:innerWidth};}"
        "const under=!(r.top<v.top-1||r.bottom>v.bottom+1||r.left<v.left-1||r.right>v.right+1);"
        "const top=Math.max(v.top,0),bottom=Math.min(v.bottom,innerHeight),left=Math.max(v.left,0),"
        "right=Math.min(v.right,innerWidth);"
        "const dy=(under||r.top<top||r.bottom>bottom)?(r.top+r.bottom-top-bottom)/2:0;"
        "const dx=(r.left<left||r.right>right)?(r.left+r.right-left-right)/2:0;"
        "if(!dx&&!dy)return null;let stuck=true;"
        "for(let a=e.parentElement;a&&stuck;a=a.parentElement)"
        "if((dy<0&&a.scrollTop>0)||(dy>0&&a.scrollTop+a.clientHeight<a.scrollHeight-1)||"
        "(dx<0&&a.scrollLeft>0)||(dx>0&&a.scrollLeft+a.clientWidth<a.scrollWidth-1))stuck=false;"
        "if(under&&(stuck||Math.abs(dy)<1))return null;"
        "return {dx:dx,dy:dy,x:(left+right)/2,y:(top+bottom)/2,at:r.top+','+r.left,stuck:stuck};})()";
    for (int turn = 0; turn < 16; ++turn) {
        json where = browser.evaluate(look);
        if (where.is_null()) return;
        // The control went away between two looks (the page moved on): the step fails as a step
        // does, with what the page shows instead.
        if (where.contains("gone")) {
            const auto shot = screenshot(browser, "failed-" + std::to_string(::getpid()));
            throw std::runtime_error("element " + identifier + " is gone (" + shot.string() +
                                     "); the page shows: " + browser.evaluateString(shownControls));
        }
        // A control that goes during the turn counts as moved: the next look tells it.
        const std::string moved = "(function(){const e=" + element(identifier) +
                                  ";if(!e)return true;const r=e.getBoundingClientRect();return (r.top+','+r.left)!==" +
                                  where["at"].dump() + ";})()";
        browser.wheel({where["x"].get<double>(), where["y"].get<double>()}, where["dx"].get<double>(),
                      where["dy"].get<double>());
        // Where nothing holding the control can scroll that way (a control standing out past the
        // start of its scroll view, as a header drawn under the bar above it does), the turn is the
        // person's all the same (the page answers a turn at its end), but no move can follow it:
        // the next look comes once the page has drawn the turn.
        if (where.value("stuck", false)) {
            settle(browser);
            continue;
        }
        browser.waitFor(moved, std::chrono::seconds(3));
    }
}

namespace {

// Brings the control into view and waits until it stands at the same place over three frames, or
// over one while nothing animates that could move it.
void revealAtRest(HeadlessChromium& browser, const std::string& identifier) {
    reveal(browser, identifier);
    // At rest: the same place over three frames (a sheet still sliding in moves it). Where no
    // animation or transition runs on the control or a view holding it, and none that ends runs
    // anywhere (one elsewhere may move it through the layout: a row above it growing), one frame
    // is enough: what moves it then is the app's next change, which three frames do not wait for
    // either (a press it takes elsewhere is told and made again). A spinner elsewhere, which never
    // ends, does not count. The document's animations are read with its styles brought up to date,
    // a transition that a change has just started among them. Three frames were some half of a
    // walk's time in its presses.
    browser.evaluate(
        "new Promise(done=>{let last='',same=0;const still=e=>!document.getAnimations().some(a=>"
        "a.playState==='running'&&(!(a.effect&&a.effect.target&&a.effect.target.contains&&!a.effect.target.contains(e))"
        "||(a.effect.getComputedTiming().endTime!==Infinity)));const look=()=>{const e=" +
        element(identifier) +
        ";if(!e)return done(false);const r=e.getBoundingClientRect();const k=r.top+','+r.left+','+r.width;"
        "same=k===last?same+1:0;last=k;if(same>=3||(same>=1&&still(e)))return done(true);"
        "requestAnimationFrame(look);};look();})");
}

}  // namespace

void revealBelow(HeadlessChromium& browser, const std::string& scrollView, const std::string& identifier) {
    see(browser, present(scrollView), scrollView);
    const std::string view = element(scrollView), top = view + ".scrollTop";
    // Reached: the control stands where the view shows it. A lazy page can hold a row built far
    // out of sight for a moment (built for where another window, at another width, left the page,
    // until it hears where this one stands): a person has not come to that row, and it goes.
    const std::string reached =
        "((e,v)=>{if(!e||!v)return false;const r=e.getBoundingClientRect(),"
        "b=v.getBoundingClientRect();return r.top<b.bottom&&r.bottom>b.top;})(" +
        element(identifier) + "," + view + ")";
    const std::string atEnd = "((v)=>v.scrollTop+v.clientHeight>=v.scrollHeight-1)(" + view + ")";
    for (int turn = 0; turn < 24 && !browser.evaluateBool(reached); ++turn) {
        const double before = browser.evaluateNumber(top);
        browser.wheel(browser.centreOf(control(scrollView)), 0, 300);
        // The turn moved the view (or brought the control in); at the content's end nothing moves.
        // A turn that moved nothing short of the end (it came as an update laid the page out
        // anew) is turned again, as a person does.
        if (!browser.waitFor(reached + "||" + top + "!==" + std::to_string(before), std::chrono::seconds(3)) &&
            browser.evaluateBool(atEnd))
            break;
    }
    reveal(browser, identifier);
}

void inSight(HeadlessChromium& browser, const std::string& identifier) {
    const std::string seen = "(function(){const e=" + element(identifier) +
                             ";if(!e)return false;const r=e.getBoundingClientRect();"
                             "const h=document.elementFromPoint(r.left+r.width/2,r.top+r.height/2);"
                             "const root=document.getElementById('root');"
                             "return !!h&&(e.contains(h)||(h.contains(e)&&h!==root&&root.contains(h)));})()";
    // Content that arrives above the control after it was brought into view (shelves filling in
    // as a page comes back) pushes it out of view again: the person scrolls to it again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        revealAtRest(browser, identifier);
        if (browser.waitFor(seen, std::chrono::seconds(3))) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    see(browser, seen, identifier + " in sight", std::chrono::seconds(1));
}

namespace {

// Watches the next press: window.__varnuPressLanded tells whether it lands on the control (by the
// rule inSight looks with); null until a press comes.
void watchNextPress(HeadlessChromium& browser, const std::string& identifier) {
    browser.evaluate(
        "(function(){const w=window;if(w.__varnuPressWatch)document.removeEventListener('pointerdown',"
        "w.__varnuPressWatch,true);w.__varnuPressLanded=null;w.__varnuPressWatch=function(p){"
        "document.removeEventListener('pointerdown',w.__varnuPressWatch,true);w.__varnuPressWatch=null;const e=" +
        element(identifier) +
        ",h=p.target,root=document.getElementById('root');"
        "w.__varnuPressLanded=!!e&&!!h&&(e.contains(h)||(h.contains(e)&&h!==root&&(!root||root.contains(h))));};"
        "document.addEventListener('pointerdown',w.__varnuPressWatch,true);return true;})()");
}

bool pressMetAnotherElement(HeadlessChromium& browser) {
    return browser.evaluate("window.__varnuPressLanded") == json(false);
}

}  // namespace

void tap(HeadlessChromium& browser, const std::string& identifier) {
    // A page that moves between the look and the press (the app's first body, laid out for the size
    // the window knew before it heard the page's, moves when the window's layout for the page
    // comes) takes the press somewhere else: the person looks again and presses again.
    for (int attempt = 1;; ++attempt) {
        inSight(browser, identifier);
        watchNextPress(browser, identifier);
        try {
            // inSight has just watched the control stand drawn in one place (three frames, or one where
            // nothing animates): the two frames more that a click at a selector waits for before it
            // measures add nothing but their time. A press that still meets something else
            // (the page changed since that look) is told by the watch and made again.
            const auto at = browser.centreNow(control(identifier));
            if (at) browser.click(*at);
            else browser.click(control(identifier));
        } catch (const std::exception& error) {
            const auto shot = screenshot(browser, "failed-" + std::to_string(::getpid()));
            throw std::runtime_error(std::string(error.what()) + " (" + shot.string() + ")");
        }
        if (!pressMetAnotherElement(browser)) return;
        if (attempt == 3) {
            const auto shot = screenshot(browser, "failed-" + std::to_string(::getpid()));
            throw std::runtime_error("every press on " + identifier + " met another element (" + shot.string() +
                                     "); the page shows: " + browser.evaluateString(shownControls));
        }
    }
}

void pressInPlayerChrome(HeadlessChromium& browser, const std::string& identifier, const std::string& done,
                         const std::string& what) {
    // A point of the picture that no control covers: a move there shows the chrome and holds it up
    // for the chrome's whole delay again.
    const std::string overThePicture = "(function(){const g=" + element("player.gestures") +
                                       ";if(!g)return null;const r=g.getBoundingClientRect();"
                                       "for(const [fx,fy] of [[.5,.3],[.3,.5],[.7,.5],[.5,.7],[.25,.25],[.75,.75]]){"
                                       "const x=r.left+r.width*fx,y=r.top+r.height*fy,h=document.elementFromPoint(x,y);"
                                       "if(h&&(h===g||g.contains(h)))return [x,y];}return null;})()";
    const std::string shown =
        "(function(){const e=" + element(identifier) +
        ";if(!e)return false;const r=e.getBoundingClientRect();return r.width>=1&&r.height>=1;})()";
    const std::string settled = "(" + done + ")||!" + shown;
    static double nudge = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (browser.evaluateBool(done)) return;
        if (const json at = browser.evaluate(overThePicture); at.is_array())
            browser.mouseMove({at[0].get<double>() + (nudge = nudge > 0 ? 0 : 2), at[1].get<double>()});
        if (!browser.waitFor("(" + done + ")||" + shown, std::chrono::seconds(30))) break;
        if (browser.evaluateBool(done)) return;
        // The chrome can still go between that look and the press: as it hid itself (its delay ran
        // out on a busy machine just then) or as the press came (the app had hidden it, the page had
        // not heard yet). The press then meets the picture, which brings the chrome back, or the
        // control is taken away without `done`: the person moves over the picture and presses again.
        watchNextPress(browser, identifier);
        const auto centre = browser.centre(control(identifier));
        if (!centre) continue;
        browser.click(*centre);
        if (pressMetAnotherElement(browser)) continue;
        browser.waitFor(settled, std::chrono::seconds(30));
    }
    see(browser, done, what);
}

std::string switchTaken(const std::string& identifier, bool on) {
    const std::string value = on ? "true" : "false";
    return "(function(){const i=document.querySelector('" + control(identifier) +
           " input');return !!i&&i.checked===" + value + "&&i.hasAttribute('checked')===" + value + ";})()";
}

std::string offered(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";return !!e&&!e.closest('[disabled]')&&!e.querySelector('[disabled]');})()";
}

void tapOffered(HeadlessChromium& browser, const std::string& identifier) {
    see(browser, offered(identifier), identifier + " offered");
    tap(browser, identifier);
}

void tapText(HeadlessChromium& browser, const std::string& text) {
    const std::string find =
        "[...document.querySelectorAll('button,[role=button]')].find(b=>b.getClientRects().length&&"
        "b.textContent.trim()===" +
        json(text).dump() + ")";
    see(browser, "!!" + find, "the button " + text);
    const json at = browser.evaluate("(function(){const r=" + find +
                                     ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
    browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
}

void typeInto(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    tap(browser, identifier);
    see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
    browser.insertText(text);
    see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " holding the typed text");
}

void leaveFullscreen(HeadlessChromium& browser, const std::string& stays) {
    see(browser, "document.fullscreenElement!==null", "the fullscreen the page asked for");
    browser.pressKey("Escape");
    see(browser, "document.fullscreenElement===null&&(" + stays + ")", "fullscreen left");
}

void holdFullscreenRequests(HeadlessChromium& browser) {
    // The request the page makes is the browser's own method, called later: the browser's answer
    // (entered, refused) and every event of it are the browser's.
    browser.evaluate(
        "(()=>{if(window.__varnuHeldFullscreen)return true;"
        "const held=window.__varnuHeldFullscreen={count:0,answered:0,refused:0,waiting:[]};"
        "const ask=Element.prototype.requestFullscreen;"
        "Element.prototype.requestFullscreen=function(options){const el=this;held.count+=1;"
        "return new Promise((entered,refused)=>held.waiting.push(()=>ask.call(el,options).then("
        "v=>{held.answered+=1;entered(v);},e=>{held.answered+=1;held.refused+=1;refused(e);})));};"
        "return true;})()");
}

std::string fullscreenRequestsHeld(int count) {
    return "(window.__varnuHeldFullscreen?.count===" + std::to_string(count) + ")";
}

void answerFullscreenRequests(HeadlessChromium& browser, bool personPressedJustNow) {
    const std::string handOn =
        "(()=>{const waiting=window.__varnuHeldFullscreen.waiting.splice(0);waiting.forEach(go=>go());"
        "return waiting.length;})()";
    const json answered = browser.devtools("Runtime.evaluate", {{"expression", handOn},
                                                                {"returnByValue", true},
                                                                {"userGesture", personPressedJustNow}});
    if (answered.value("/result/value"_json_pointer, 0) < 1) {
        throw std::runtime_error("no held fullscreen request to answer: " + answered.dump());
    }
}

void settle(HeadlessChromium& browser) {
    browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
}

void resizeWindow(HeadlessChromium& browser, int width, int height) {
    browser.devtools("Emulation.setDeviceMetricsOverride",
                     {{"width", width}, {"height", height}, {"deviceScaleFactor", 0}, {"mobile", false}});
    see(browser, "innerWidth===" + std::to_string(width) + "&&innerHeight===" + std::to_string(height),
        "the window at " + std::to_string(width) + "x" + std::to_string(height));
    settle(browser);
}

void recordScrollFrames(HeadlessChromium& browser, const std::string& view, const std::string& axis) {
    if (axis != "top" && axis != "left") throw std::invalid_argument("a scroll axis is top or left: " + axis);
    const std::string property = axis == "top" ? "scrollTop" : "scrollLeft";
    browser.evaluate(
        "(function(){const w=window.__scrollFrames={frames:[],stop:false};const look=()=>{"
        "if(w.stop)return;const s=" +
        view + ";w.frames.push(s&&s.getClientRects().length>0?s." + property +
        ":-1);requestAnimationFrame(look);};requestAnimationFrame(look);return true;})()");
}

std::string scrollFramesDrawn(int count) {
    return "(!!window.__scrollFrames&&window.__scrollFrames.frames.filter(f=>f>=0).length>=" + std::to_string(count) +
           ")";
}

std::vector<double> recordedScrollStands(HeadlessChromium& browser) {
    const json frames = browser.evaluate(
        "(function(){const w=window.__scrollFrames;if(!w)return [];w.stop=true;"
        "return w.frames;})()");
    std::vector<double> stands;
    for (const auto& frame : frames) {
        const double at = frame.get<double>();
        if (stands.empty() && at < 0) continue;
        if (stands.empty() || (at < 0) != (stands.back() < 0) || std::abs(at - stands.back()) > 1) stands.push_back(at);
    }
    return stands;
}

std::string standsText(const std::vector<double>& stands) {
    std::string text;
    for (const double at : stands) {
        char reading[32];
        std::snprintf(reading, sizeof reading, "%.1f", at);
        text += (text.empty() ? "" : " → ") + (at < 0 ? std::string("not drawn") : std::string(reading));
    }
    return text.empty() ? "never drawn" : text;
}

void atRest(HeadlessChromium& browser) {
    see(browser,
        "[...document.images].every(i=>{const r=i.getBoundingClientRect();"
        "return i.complete||r.bottom<=0||r.right<=0||r.top>=innerHeight||r.left>=innerWidth;})&&"
        "document.getAnimations().every(a=>a.playState!=='running'||"
        "!a.effect||a.effect.getComputedTiming().iterations===Infinity)",
        "the pictures in view loaded and the animations ended");
    settle(browser);
}

void unchanged(HeadlessChromium& browser) {
    const std::string quiet =
        "new Promise(done=>{let changes=0;const seen=new MutationObserver(()=>++changes);"
        "seen.observe(document.getElementById('root'),{subtree:true,childList:true,attributes:true});"
        "setTimeout(()=>{seen.disconnect();done(changes===0);},500);})";
    for (int look = 0; look < 40 && !browser.evaluateBool(quiet); ++look) {
    }
}

}  // namespace varnu::testing::page
