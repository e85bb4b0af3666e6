#pragma once
// The screen tour (ScreenTour.h) in the light appearance, and what every screen must show in it: each
// text the member reads stands clear of what is drawn behind it, and no symbol is drawn in the colour
// it stands on. A text's contrast is worked out from the page's computed colours: the text's own
// colour (its opacity and that of every box holding it applied) over the layers under its middle, as
// the page paints them (colours, gradients, translucent fills, each at its boxes' opacity), down to
// the first opaque one; a linear gradient counts with the colours it paints at the text's corners,
// any other at its worst stop. The least ratio is that of the web's readability rules: 4.5:1 for
// body text, 3:1 for large text (24 px and up, or bold from 18.66 px) and for symbols; a text in one
// of the theme's colours over the theme's own surfaces, washes and fills stands at what the theme
// gives it, and only one drawn in the very colour behind it fails there. What stands over a picture
// (a poster, a backdrop, the player's picture) is not worked out here: the picture is the artist's.
// Greyed controls are exempt, as the rules have them, and so are the colours named as they stand
// whatever the appearance (namedColours). The chat room shows its light wallpaper.
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"

namespace varnu::testing {

class LightAppearance : public ScreenTour {
protected:
    // The texts and symbols of the top layer (or of the page when no layer is open) that fall short
    // of their least contrast, one line each (empty when none).
    static std::string contrastFaults(HeadlessChromium& browser) {
        return browser.evaluateString(R"JS((function(){
  const root=document.getElementById('root');
  const topLayer=[...root.querySelectorAll(':scope>.layer')].pop();
  const scope=topLayer||root;
  // Every box takes the point while the stack under a text is read (backdrops and overlays take no
  // touches), and gives it back before the page draws again.
  const force=document.createElement('style');
  force.textContent='#root *{pointer-events:auto!important}';
  document.head.appendChild(force);
  const out=[];
  try{
  const num=s=>parseFloat(s);
  // A computed colour: rgb()/rgba() in 0-255, color(srgb …) in 0-1.
  const colour=s=>{let m=/^rgba?\(([^)]*)\)/.exec(s);
    if(m){const p=m[1].split(/[\s,\/]+/).filter(Boolean).map(num);return {r:p[0],g:p[1],b:p[2],a:p.length>3?p[3]:1};}
    m=/^color\(srgb ([^)]*)\)/.exec(s);
    if(m){const p=m[1].split(/[\s\/]+/).filter(Boolean).map(num);return {r:p[0]*255,g:p[1]*255,b:p[2]*255,a:p.length>3?p[3]:1};}
    return null;};
  const colours=s=>(s.match(/rgba?\([^)]*\)|color\(srgb [^)]*\)/g)||[]).map(colour).filter(Boolean);
  // The colours a background image paints over the box `q` where the points `at` lie: a linear
  // gradient at each point (its stops placed along its line, as the page lays them out), any other
  // gradient at every one of its stops.
  const split=s=>{const out=[];let depth=0,cur='';for(const ch of s){if(ch==='('){++depth;}else if(ch===')'){--depth;}
      if(ch===','&&depth===0){out.push(cur.trim());cur='';}else cur+=ch;}if(cur.trim())out.push(cur.trim());return out;};
  const painted=(image,q,at)=>{
    const m=/^linear-gradient\((.*)\)$/.exec(image.trim());
    if(!m||/,\s*(linear|radial|conic)-gradient/.test(image))return colours(image);
    const args=split(m[1]);let angle=180;
    if(/deg$/.test(args[0])){angle=num(args[0]);args.shift();}
    else if(/^to /.test(args[0])){const w=args.shift();const t={'to top':0,'to right':90,'to bottom':180,'to left':270,
        'to top right':45,'to right top':45,'to bottom right':135,'to right bottom':135,'to bottom left':225,'to left bottom':225,'to top left':315,'to left top':315}[w];
      angle=t===undefined?180:t;}
    const stops=args.map(a=>{const c=colour(a);const p=/(-?[\d.]+)%\s*$/.exec(a);return c?{c,p:p?num(p[1])/100:null}:null;}).filter(Boolean);
    if(stops.length<2)return stops.map(x=>x.c);
    stops.forEach((x,i)=>{if(x.p===null)x.p=i===0?0:i===stops.length-1?1:null;});
    for(let i=1;i<stops.length;++i)if(stops[i].p===null){let j=i;while(stops[j].p===null)++j;
      for(let k=i;k<j;++k)stops[k].p=stops[i-1].p+(stops[j].p-stops[i-1].p)*(k-i+1)/(j-i+1);}
    const th=angle*Math.PI/180,w=q.width,h=q.height,len=Math.abs(w*Math.sin(th))+Math.abs(h*Math.cos(th))||1;
    return at.map(([x,y])=>{const t=((x-(q.left+w/2))*Math.sin(th)-(y-(q.top+h/2))*Math.cos(th))/len+0.5;
      if(t<=stops[0].p)return stops[0].c;
      for(let i=1;i<stops.length;++i)if(t<=stops[i].p){const a=stops[i-1],b=stops[i],f=b.p>a.p?(t-a.p)/(b.p-a.p):1;
        const pa={r:a.c.r*a.c.a,g:a.c.g*a.c.a,b:a.c.b*a.c.a},pb={r:b.c.r*b.c.a,g:b.c.g*b.c.a,b:b.c.b*b.c.a};
        const al=a.c.a+(b.c.a-a.c.a)*f;if(al<=0)return {r:0,g:0,b:0,a:0};
        return {r:(pa.r+(pb.r-pa.r)*f)/al,g:(pa.g+(pb.g-pa.g)*f)/al,b:(pa.b+(pb.b-pa.b)*f)/al,a:al};}
      return stops[stops.length-1].c;});};
  const over=(top,under)=>{const a=top.a+under.a*(1-top.a);if(a<=0)return {r:0,g:0,b:0,a:0};
    const mix=k=>(top[k]*top.a+under[k]*under.a*(1-top.a))/a;return {r:mix('r'),g:mix('g'),b:mix('b'),a};};
  const lum=c=>{const f=v=>{v/=255;return v<=0.03928?v/12.92:Math.pow((v+0.055)/1.055,2.4);};
    return 0.2126*f(c.r)+0.7152*f(c.g)+0.0722*f(c.b);};
  const ratio=(p,q)=>{const a=lum(p),b=lum(q);return (Math.max(a,b)+0.05)/(Math.min(a,b)+0.05);};
  const opacity=e=>{let o=1;for(let p=e;p&&p!==document.documentElement;p=p.parentElement)o*=num(getComputedStyle(p).opacity);return o;};
  const hex=c=>'#'+[c.r,c.g,c.b].map(v=>Math.round(v).toString(16).padStart(2,'0')).join('')+(c.a<0.999?'@'+c.a.toFixed(2):'');
  const name=e=>(e.closest('[data-testid]')||{dataset:{}}).dataset.testid||'';
  const visible=e=>{for(let p=e;p&&p!==root;p=p.parentElement){const s=getComputedStyle(p);
      if(s.visibility==='hidden'||s.display==='none')return false;}return true;};
  // The backgrounds behind the point (x, y) under `e`: the candidate colours (a gradient gives one
  // a stop), or null over a picture.
  const behind=(e,x,y,at,ownPaintIsText)=>{
    const stack=document.elementsFromPoint(x,y);
    if(!stack.includes(root))return undefined;
    let i=stack.findIndex(s=>s===e||s.contains(e));
    if(i<0)return undefined;
    const layers=[];let opaque=false,under='';
    for(;i<stack.length&&!opaque;++i){const s=stack[i];
      if(s.matches('img,video,canvas,iframe')||(s.matches('svg')&&!s.matches('svg.sym')))return null;
      if(s.matches('svg.sym')||s.closest('svg.sym'))continue;
      const st=getComputedStyle(s),o=opacity(s);
      const image=st.backgroundImage;
      if(image&&image!=='none'&&!(ownPaintIsText&&s===e)){
        if(/url\(/.test(image))return null;
        const stops=painted(image,s.getBoundingClientRect(),at).map(c=>({...c,a:c.a*o}));
        if(stops.length){layers.push(stops);under=s;if(stops.every(c=>c.a>0.999))opaque=true;}}
      if(!opaque){const c=colour(st.backgroundColor);
        if(c&&c.a>0&&!(ownPaintIsText&&s===e)){const d={...c,a:c.a*o};layers.push([d]);under=s;if(d.a>0.999)opaque=true;}}}
    // Each point's own colours down the layers (a gradient of other kinds gives all its stops).
    const bases=[];
    for(let k=0;k<at.length;++k){let here=[{r:255,g:255,b:255,a:1}];
      for(let j=layers.length-1;j>=0;--j){const l=layers[j];
        const tops=l.length===at.length?[l[k]]:l;const next=[];
        for(const b of here)for(const c of tops)next.push(over(c,b));here=next.slice(0,24);}
      bases.push(...here);}
    bases.under=under?(under.dataset.testid||under.tagName.toLowerCase()+'.'+[...under.classList].join('.')):'the page';
    return bases;};
  // The theme's own pairings: a text in one of the theme's colours over its surfaces (the page
  // backdrop, the cards, a sheet's panel, anything between two of them where a gradient runs), over
  // a wash of a theme colour on them (a status badge, a bordered button) or over a fill of a theme
  // colour (the selected tab, an accent button) stands at what the theme gives it; only a text
  // drawn in the very colour behind it (under 2:1) fails there.
  const rgb=h=>({r:(h>>16)&255,g:(h>>8)&255,b:h&255,a:1});
  // (the platform's own tint among the fills: a prominent button's)
  const theme=[0xE9F0F5,0xF8FBFD,0xE8EFF5,0xDFEAF1,0xC6D4DF,0x182F40,0x586F80,0x00758A,0xFFFFFF,0x18734F,0x8A6100,0xBB3245,0xD8EFF3,0x007AFF].map(rgb);
  // (with the platform's own tint, that of a bar's buttons)
  const inkColours=[0x182F40,0x586F80,0x00758A,0xFFFFFF,0x18734F,0x8A6100,0xBB3245,0xE9F0F5,0xF8FBFD,0x007AFF].map(rgb);
  const pageBases=[rgb(0xE9F0F5),rgb(0xD9ECF1),over({...rgb(0xF2EBDD),a:0.5},rgb(0xE9F0F5)),rgb(0xFFFFFF)];
  const surfaces=[];
  for(const b of pageBases){surfaces.push(b);
    for(const [c,a] of [[0xF8FBFD,1],[0xE8EFF5,0.75],[0xE8EFF5,1],[0xDFEAF1,1],[0xD8EFF3,1]])surfaces.push(over({...rgb(c),a},b));}
  const near=(p,q,d)=>Math.abs(p.r-q.r)<=d&&Math.abs(p.g-q.g)<=d&&Math.abs(p.b-q.b)<=d;
  const onSegment=(b,p,q)=>{const v=['r','g','b'],dd=v.reduce((s,k)=>s+(q[k]-p[k])**2,0);
    const t=dd?Math.max(0,Math.min(1,v.reduce((s,k)=>s+(b[k]-p[k])*(q[k]-p[k]),0)/dd)):0;
    return near(b,{r:p.r+(q.r-p.r)*t,g:p.g+(q.g-p.g)*t,b:p.b+(q.b-p.b)*t},3);};
  const themed=(ink,b)=>{
    if(ink.a<0.99||!inkColours.some(c=>near(ink,c,2)))return false;
    if(theme.some(c=>near(b,c,3)))return true;
    for(let i=0;i<surfaces.length;++i)for(let j=i;j<surfaces.length;++j)if(onSegment(b,surfaces[i],surfaces[j]))return true;
    for(const c of theme)for(const s0 of surfaces){const v=['r','g','b'],dd=v.reduce((s,k)=>s+(c[k]-s0[k])**2,0);if(!dd)continue;
      const a=v.reduce((s,k)=>s+(b[k]-s0[k])*(c[k]-s0[k]),0)/dd;
      if(a>=0&&a<=0.35&&near(b,{r:s0.r+(c.r-s0.r)*a,g:s0.g+(c.g-s0.g)*a,b:s0.b+(c.b-s0.b)*a},4))return true;}
    // A wash of the text's own colour (a status badge's 11 %, a bordered button's 16 %) over a
    // surface on which the text itself stands clear.
    for(const a of [0.11,0.16]){const s0={r:(b.r-a*ink.r)/(1-a),g:(b.g-a*ink.g)/(1-a),b:(b.b-a*ink.b)/(1-a),a:1};
      if(['r','g','b'].every(k=>s0[k]>=-2&&s0[k]<=257)&&ratio(ink,s0)>=4.5)return true;}
    return false;};
  const check=(e,inks,least,what)=>{
    // The first of its boxes of which something shows: cut by the window and by every box that
    // clips what overflows it.
    let r=null;
    for(const q of e.getClientRects()){let b={left:Math.max(q.left,0),top:Math.max(q.top,0),right:Math.min(q.right,innerWidth),bottom:Math.min(q.bottom,innerHeight)};
      for(let p=e.parentElement;p&&p!==document.body;p=p.parentElement){const s=getComputedStyle(p);
        if(s.overflowX!=='visible'||s.overflowY!=='visible'){const c=p.getBoundingClientRect();
          b={left:Math.max(b.left,c.left),top:Math.max(b.top,c.top),right:Math.min(b.right,c.right),bottom:Math.min(b.bottom,c.bottom)};}}
      if(b.right-b.left>1&&b.bottom-b.top>1){r=b;break;}}
    if(!r)return;
    const bases=behind(e,(r.left+r.right)/2,(r.top+r.bottom)/2,[[r.left,r.top],[r.right,r.top],[r.left,r.bottom],[r.right,r.bottom]],what.gradientText);
    if(!bases)return;
    let worst=1e9,at=null;
    for(const ink of inks)for(const b of bases){const q=ratio(over(ink,b),b);if(q<worst){worst=q;at=[ink,b];}}
    if(at&&worst<least-0.005&&!(worst>=2&&themed(at[0],at[1])))out.push((what.kind)+' '+worst.toFixed(2)+' < '+least+' '+name(e)+' "'+what.text.slice(0,20)+'" '+hex(at[0])+' on '+hex(at[1])+' (the paint of '+bases.under+')');};
  const greyed=e=>!!e.closest('[disabled],[aria-disabled=true],.segs.off,.off');
  const seen=new Set();
  const walker=document.createTreeWalker(scope,NodeFilter.SHOW_TEXT);
  for(let n=walker.nextNode();n;n=walker.nextNode()){
    const text=n.textContent.trim();if(!text)continue;
    const e=n.parentElement;if(!e||seen.has(e))continue;seen.add(e);
    if(e.closest('[aria-hidden=true],svg,style,script,option,select')||!visible(e)||greyed(e))continue;
    const st=getComputedStyle(e),o=opacity(e);
    if(o<0.05)continue;
    let inks=[colour(st.color)],gradientText=false;
    if(st.webkitTextFillColor&&colour(st.webkitTextFillColor)&&colour(st.webkitTextFillColor).a===0){
      const stops=colours(st.backgroundImage);if(!stops.length)continue;inks=stops;gradientText=true;}
    inks=inks.filter(Boolean).map(c=>({...c,a:c.a*o}));if(!inks.length)continue;
    const size=num(st.fontSize),bold=num(st.fontWeight)>=700;
    const large=size>=24||(bold&&size>=18.66);
    check(e,inks,large?3:4.5,{kind:'text',text,gradientText});}
  for(const s of scope.querySelectorAll('svg.sym')){
    if(s.parentElement.closest('[aria-hidden=true]'))continue;
    if(!visible(s)||greyed(s))continue;
    const st=getComputedStyle(s),o=opacity(s);if(o<0.05)continue;
    const c=colour(st.fill)||colour(st.color);if(!c)continue;
    check(s,[{...c,a:c.a*o}],3,{kind:'symbol',text:s.dataset.symbol||''});}
  }finally{force.remove();}
  return out.slice(0,40).join('\n');})())JS");
    }

    // The texts and symbols whose colours are named as they are whatever the appearance (a fixed
    // colour, or a theme's colour on a fixed one, or the system's own): their contrast is theirs, not
    // the light appearance's. An entry names the identifier the line's element stands under (its
    // start) and, for a symbol, the symbol.
    struct NamedColour {
        const char* identifier;
        const char* symbol;
        const char* colours;
    };
    static constexpr NamedColour namedColours[] = {
        {"home.today.expense", "", "the expense tint (255, 163, 143), one colour in both appearances"},
        {"home.today.net", "", "the expense tint (255, 163, 143) below zero"},
        {"scratch.start", "", "black on the gold prominent button"},
        {"scratch.all", "", "black on the gold prominent button"},
        {"redPacket.capsule.", "gift.fill", "the gift in the theme's gold on the fixed banner red"},
        {"redPacket.claim", "", "white on the claim button tinted with the system red"},
        {"secretary.dropCard", "sparkles", "the system yellow on its own 12 % wash"},
        {"card.", "",
         "a card's face in the system red or black on white, its back's monogram in the theme's gold on "
         "the fixed deep teal (6, 58, 69)"},
    };

    // The lines of `report` but for those of the texts and symbols in named colours.
    static std::string withoutNamedColours(const std::string& report) {
        std::string kept;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind, ratio, below, least, identifier, shown;
            words >> kind >> ratio >> below >> least >> identifier >> shown;
            bool named = false;
            for (const NamedColour& entry : namedColours)
                named = named || (identifier.starts_with(entry.identifier) &&
                                  (*entry.symbol == 0 || shown == std::string("\"") + entry.symbol + "\""));
            if (!named) kept += (kept.empty() ? "" : "\n") + line;
        }
        return kept;
    }

    // Each screen the walk photographs is also read for its contrast. The picture (which no step
    // reads: a person looks at it) is taken while the page is read, and the walk goes on once it is
    // written (a step after it may change the page by a script, or the app change it).
    void photograph(HeadlessChromium& browser, const std::string& name) override {
        ScreenTour::photograph(browser, name);
        readContrast(browser, name);
        browser.waitForScreenshots();
    }

    // The screen's contrast faults kept (and, in the chat room, that its light wallpaper shows).
    void readContrast(HeadlessChromium& browser, const std::string& name) {
        const std::string found = withoutNamedColours(contrastFaults(browser));
        if (!found.empty()) faults.push_back(name + " (contrast):\n" + found);
        if (name.starts_with("chat-") && !browser.evaluateBool(present("chat.wallpaper.DaySea")))
            faults.push_back(name + ": the chat room shows no light wallpaper (DaySea)");
    }

    // The appearance chosen on the profile hub's appearance page, by a press on its segment titled
    // `title` ("深色", "明亮" or "跟随系统"); the page is left open.
    static void chooseAppearance(HeadlessChromium& browser, const std::string& title) {
        tap(browser, "tab.profile");
        if (!browser.evaluateBool(present("appearance.mode"))) {
            see(browser, present("profile.row.appearance"), "the profile hub");
            tap(browser, "profile.row.appearance");
        }
        see(browser, present("appearance.mode"), "the appearance page");
        inSight(browser, "appearance.mode");
        const std::string segment = "[...document.querySelectorAll('" + control("appearance.mode") +
                                    " .seg')].find(s=>s.textContent.trim()==='" + title + "')";
        const nlohmann::json at = browser.evaluate("(function(){const s=" + segment +
                                                   ";if(!s)return null;const r=s.getBoundingClientRect();"
                                                   "return {x:(r.left+r.right)/2,y:(r.top+r.bottom)/2};})()");
        if (at.is_null()) throw std::runtime_error("no segment titled " + title);
        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
        see(browser, "(function(){const s=" + segment + ";return !!s&&s.getAttribute('aria-checked')==='true';})()",
            "the segment " + title + " chosen");
    }

    // The boxes anywhere in the window (every open screen, the pages kept under a pushed one, the
    // tabs kept aside, sheets and the tab bar) that still paint a text, a fill or a border in one
    // of the theme's colours of the other appearance than `scheme` ("light" or "dark"): a screen
    // that did not follow the switch. A layer that keeps the other scheme for itself is passed
    // over. A report, empty when none.
    static std::string staleColours(HeadlessChromium& browser, const std::string& scheme) {
        return browser.evaluateString(R"JS((function(scheme){
  const light=['e9f0f5','f8fbfd','e8eff5','dfeaf1','c6d4df','182f40','586f80','00758a','18734f','8a6100','bb3245','d8eff3'];
  const dark=['07111d','10283c','0d1f2f','091a29','23465b','edf8fb','8eabb8','75d8e9','8ee0bf','f0c979','ff8d93','18576a'];
  const other=new Set(scheme==='light'?dark:light);
  const hex=s=>{const m=/^rgba?\(([^)]*)\)/.exec(s);if(!m)return '';const p=m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    if(p.length>3&&p[3]===0)return '';return p.slice(0,3).map(v=>Math.round(v).toString(16).padStart(2,'0')).join('');};
  const out=[];
  for(const e of document.getElementById('root').querySelectorAll('*')){
    if(e.closest('svg.sym')&&!e.matches('svg.sym'))continue;
    // A layer that keeps a scheme of its own (the player, a sheet kept dark) is drawn in it.
    if(e.closest('#root>.layer.'+(scheme==='light'?'dark':'light')))continue;
    const st=getComputedStyle(e);
    const own=e.childNodes&&[...e.childNodes].some(n=>n.nodeType===3&&n.textContent.trim());
    const paints=[[own||e.matches('svg.sym')?st.color:'','text'],[st.backgroundColor,'fill'],[e.matches('.paint')||st.borderTopStyle!=='none'?st.borderTopColor:'','border']];
    if(e instanceof SVGElement&&!e.matches('svg.sym'))paints.push([st.fill,'fill'],[st.stroke,'stroke']);
    for(const image of (st.backgroundImage.match(/rgba?\([^)]*\)/g)||[]))paints.push([image,'gradient']);
    for(const [c,what] of paints){const h=hex(c);if(h&&other.has(h)){
      out.push(what+' #'+h+' '+((e.closest('[data-testid]')||{dataset:{}}).dataset.testid||e.tagName.toLowerCase()+'.'+[...e.classList].join('.'))+' "'+(own?e.textContent.trim().slice(0,16):'')+'"');break;}}}
  return out.slice(0,30).join('\n');}))JS" +
                                      std::string("(") + nlohmann::json(scheme).dump() + ")");
    }

    // How the player draws itself: the least and the most luminance of the texts and symbols of its
    // controls, and the luminance of the first fill under its picture (the screen's own ground).
    static nlohmann::json playerLook(HeadlessChromium& browser) {
        return browser.evaluate(R"JS((function(){
  const screen=document.querySelector('[data-testid="player.screen"]'),controls=document.querySelector('[data-testid="player.controls"]');
  if(!screen||!controls)return null;
  const colour=s=>{const m=/^rgba?\(([^)]*)\)/.exec(s);if(!m)return null;const p=m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);return {r:p[0],g:p[1],b:p[2],a:p.length>3?p[3]:1};};
  const lum=c=>{const f=v=>{v/=255;return v<=0.03928?v/12.92:Math.pow((v+0.055)/1.055,2.4);};return 0.2126*f(c.r)+0.7152*f(c.g)+0.0722*f(c.b);};
  let least=1,most=0,count=0;
  for(const e of controls.querySelectorAll('.text,svg.sym')){if(!e.getClientRects().length)continue;
    const c=colour(getComputedStyle(e).color);if(!c||c.a<0.3)continue;const l=lum(c);least=Math.min(least,l);most=Math.max(most,l);++count;}
  let ground=null;
  for(let e=screen;e&&!ground;e=e.parentElement){const c=colour(getComputedStyle(e).backgroundColor);if(c&&c.a>0.9)ground=lum(c);}
  for(const e of screen.querySelectorAll('*')){if(ground!==null)break;const c=colour(getComputedStyle(e).backgroundColor);
    if(c&&c.a>0.9&&e.getBoundingClientRect().width>=screen.getBoundingClientRect().width-1)ground=lum(c);}
  return {least,most,count,ground};})())JS");
    }

    // From now on, every frame the page paints with the player on screen is looked at before it is
    // painted: one whose player layer is not in the dark scheme is kept (its time and how the layer
    // stands), for playerFramesDrawnLight.
    static void watchPlayerFrames(HeadlessChromium& browser) {
        browser.evaluate(R"JS((function(){const seen=window.playerFramesDrawnLight=[];window.playerFramesWatched=true;
  const look=()=>{if(!window.playerFramesWatched)return;
    const s=document.querySelector('[data-testid="player.screen"]'),l=s&&s.closest('.layer');
    if(l&&!l.classList.contains('dark')&&seen.length<20){const p=l.querySelector(':scope>.panel');
      seen.push(Math.round(performance.now())+' ms: "'+l.className+'", its panel '+(p?getComputedStyle(p).backgroundColor:'none'));}
    requestAnimationFrame(look);};
  requestAnimationFrame(look);return true;})())JS");
    }

    // The frames kept since watchPlayerFrames, one line each (empty when none); the watch ends.
    static std::string playerFramesDrawnLight(HeadlessChromium& browser) {
        return browser.evaluateString(
            "(function(){window.playerFramesWatched=false;return (window.playerFramesDrawnLight||[]).join('\\n');})()");
    }

    // The scheme the window's page is drawn in ("light" or "dark").
    static std::string pageScheme(HeadlessChromium& browser) {
        return browser.evaluateString("document.getElementById('root').className");
    }

    // The device switched to `scheme`, as the page's browser has it: the page tells the window (in
    // the order of the person's steps, before the next one).
    static void setSystemScheme(HeadlessChromium& browser, platform::ui::ColorScheme scheme) {
        const char* value = scheme == platform::ui::ColorScheme::dark ? "dark" : "light";
        browser.devtools("Emulation.setEmulatedMedia",
                         {{"features", nlohmann::json::array({{{"name", "prefers-color-scheme"}, {"value", value}}})}});
    }
};

}  // namespace varnu::testing
