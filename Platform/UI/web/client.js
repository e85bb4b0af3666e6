// The page side of the app window. The window host streams renders as server-sent events: the
// first event of a stream carries the whole body, which is morphed into #root (morphdom, keyed by
// the elements' data-id); later ones carry operations on what changed (Platform/UI/private/Page.h:
// set an attribute or a text, insert, move or remove a keyed element, morph an element), applied in
// order. Elements keep their identity while their node lives: the focused field keeps its text,
// selection and input-method composition, scroll positions survive, and an element the page owns
// (data-owned, a media surface) is never touched by an update. When an operation finds nothing to
// apply to, the page asks for the whole body again. What a person does goes back as ordered POSTs
// to /event; every request carries the run token.
(function () {
  'use strict';
  const token = new URLSearchParams(location.search).get('token') || '';
  const root = document.getElementById('root');
  const client = Math.random().toString(36).slice(2) + Date.now().toString(36);
  // version: the window's version shown; patches: updates that changed the page; lastPatchMs: the
  // time the last one took; updates: updates received; frames: the passes that applied them (those
  // that arrive between two frames are applied in one); updateBytes / lastUpdateBytes: UTF-8 bytes
  // of the updates received; textWarmed: when the text faces were laid out at idle (0: not yet);
  // patchMs / passMs: the time all patches took, and all passes with the work after them.
  const stats = {version: 0, patches: 0, lastPatchMs: 0, updates: 0, frames: 0, updateBytes: 0, lastUpdateBytes: 0,
                 resyncs: 0, textWarmed: 0, patchMs: 0, passMs: 0};
  // window.varnuWindow (the stats) is there once the page shows its first body (showFirstBody).

  // ---- events back to the window, one at a time and in order
  let seq = 0;
  const queue = [];
  const fieldSeq = new Map();   // field id -> seq of the last text event sent for it
  const fieldText = new Map();  // field id -> the text of the last text event sent for it
  const valueSeq = new Map();   // slider id -> seq of the last value event sent for it
  let acked = 0;                // last seq the window had handled when the current body was made
  let sending = false;
  const maxFileBytes = 40 * 1024 * 1024;   // WindowHost::maximumFileBytes
  // The window has one size at a time (see fitWindowSize): this page's own size as last told, the
  // size the window's layout shown here was made for, and the zoom that fits that layout into this
  // page.
  let reportedSize = '';
  let windowSize = root.getAttribute('data-size') || '';
  let zoom = 1;
  // Events not yet handed to the window (waiting, on their way, or a hover report held back by its
  // interval): 0 once all it did has arrived.
  Object.defineProperty(stats, 'unsent', {get: function () {
    return queue.length + inFlight + (hoverTimer ? 1 : 0);
  }});
  // The number of the last event the page gave the window, and of the last one the window had
  // handled when the body shown was made: once `answered` reaches an event's number, the page shows
  // what that event made (and whatever the app changed before the window drew it).
  Object.defineProperty(stats, 'posted', {get: function () { return seq; }});
  Object.defineProperty(stats, 'answered', {get: function () { return acked; }});

  // What went to the window: requests, the events they carried and their bytes.
  const sent = {requests: 0, events: 0, bytes: 0};
  stats.sent = sent;
  // A text (`base`: the text it was typed on, see textBase) goes with its field's sequence number.
  function post(type, id, value, base) {
    const last = queue[queue.length - 1];
    const event = {type: type, id: id || '', value: value == null ? '' : String(value), seq: ++seq};
    if (type === 'text') {
      fieldSeq.set(event.id, event.seq);
      fieldText.set(event.id, event.value);
      if (base != null) event.base = String(base);
    } else if (type === 'value') {
      valueSeq.set(event.id, event.seq);
    }
    // A newer value for the same control replaces one still waiting at the end of the queue (a
    // scroll report only one of the same phase: the window must hear that the list moved before it
    // hears where it came to rest).
    const samePhase = (type !== 'scroll' && type !== 'pointer') || (last && last.value.split(',')[0] === event.value.split(',')[0]);
    // Of pointer reports only moves and hovering are replaced: a press, release or tap always goes.
    const movePhase = type !== 'pointer' || /^(move|hover),/.test(event.value);
    if (last && last.type === type && last.id === event.id && samePhase && movePhase && (type === 'text' || type === 'value' || type === 'scroll' || type === 'metrics' || type === 'pointer' || type === 'visibility' || type === 'scheme')) {
      // The keys of the text replaced were typed on the same text as the first of them.
      if (type === 'text') event.base = last.base;
      queue[queue.length - 1] = event;
    } else {
      queue.push(event);
    }
    event.held = type === 'scroll' || type === 'visibles';
    if (event.held && !holding && !queue.some(function (e) { return !e.held; })) holdReports();
    else pump();
  }
  // The text a field's keys are typed on, as far as the page knows the window's: the text of the
  // last event sent for the field while the window has not answered it, else the window's text as
  // the page was last given it. The window may have changed the field since, in an update still on
  // its way (a chat's send cleared the draft): it then puts the edit the keys made into its own
  // text, and the page's older text does not come back.
  function textBase(el) {
    const id = target(el);
    return acked < (fieldSeq.get(id) || 0) ? fieldText.get(id) : windowText(el);
  }
  function postText(el, base) {
    post('text', target(el), el.value, base === undefined ? textBase(el) : base);
  }

  // The page's reports of its scrolling (where each view stands, what came into view) wait for
  // the frame, and what a frame reported goes in one request: a scroll's position, the posters it
  // brought into view a moment later, the lazy rows it asks for. While the page scrolls they go
  // at most every reportEveryMs (each request costs the page's main thread as much as a small
  // patch). Anything else (a person's act, a lazy stack asking for rows) goes at once and takes
  // the waiting reports along, before it.
  const reportEveryMs = 50;
  let holding = false, holdFrame = 0, holdTimer = 0, lastSentAt = -Infinity;
  function holdReports() {
    holding = true;
    const atFrame = function () {
      holdFrame = requestAnimationFrame(function () {
        // What the frame's scrolling reported goes in this request.
        readScrollsAtFrame();
        sendHeld();
      });
      // A hidden page draws no frames.
      holdTimer = setTimeout(sendHeld, 100);
    };
    const wait = lastSentAt + reportEveryMs - performance.now();
    if (wait > 0) holdTimer = setTimeout(atFrame, wait);
    else atFrame();
  }
  function sendHeld() {
    holding = false;
    cancelAnimationFrame(holdFrame);
    clearTimeout(holdTimer);
    pump();
  }

  // Events that waited together go in one request, one per line and in order (a screen coming on
  // reports dozens at once: its scroll views, what is in view); a report of the page being shown
  // or hidden goes alone, as it must outlive a page being closed.
  let inFlight = 0;
  let inFlightLines = null;   // the lines of the request on its way, until its answer
  function eventLine(e) {
    const fields = {type: e.type, id: e.id, value: e.value, seq: String(e.seq), client: client};
    if (e.base != null) fields.base = e.base;
    return new URLSearchParams(fields).toString();
  }
  async function pump() {
    if (holding && queue.some(function (e) { return !e.held; })) return sendHeld();
    if (sending) return;
    sending = true;
    while (queue.length && !holding) {
      try {
        if (queue[0].blob) {
          const e = queue.shift();
          inFlight = 1;
          // A chosen file goes as raw bytes; its control, order and page ride in the query.
          const query = new URLSearchParams({token: token, id: e.id, seq: String(e.seq), client: client, name: e.name || ''});
          if (e.type === 'paste') query.set('kind', 'paste');
          await fetch('/file?' + query.toString(), {method: 'POST', body: e.blob});
          continue;
        }
        const lines = [];
        let bytes = 0, alone = false;
        while (queue.length && !queue[0].blob && bytes < 256 * 1024) {
          alone = queue[0].type === 'visibility';
          if (alone && lines.length) break;
          const line = eventLine(queue.shift());
          lines.push(line);
          bytes += line.length;
          if (alone) break;
        }
        inFlight = lines.length;
        inFlightLines = lines;
        lastSentAt = performance.now();
        sent.requests += 1;
        sent.events += lines.length;
        sent.bytes += bytes + lines.length - 1;
        await fetch('/event?token=' + encodeURIComponent(token), {method: 'POST', body: lines.join('\n'), keepalive: alone});
      } catch (_) {
        // the window is gone or restarting; nothing to resend to
      } finally {
        inFlight = 0;
        inFlightLines = null;
      }
    }
    sending = false;
  }

  // A page that goes (a reload, its tab closed, another address) stops its scripts and cancels its
  // requests: the request on its way may never arrive, and what waits behind it would never go
  // (keys typed just before a reload were lost). So when the page goes or is hidden, the events of
  // the request on its way and all that wait go at once, in one request the browser finishes after
  // the page has gone (keepalive); the window takes each event of a page once, whichever request
  // brings it first, so the copy that arrives second changes nothing. Such a request has a small
  // budget: what does not fit, and a chosen file with what follows it, stay for the pump.
  const keepaliveBytes = 48 * 1024;
  function sendAllNow() {
    const lines = inFlightLines ? inFlightLines.slice() : [];
    let bytes = lines.reduce(function (sum, line) { return sum + line.length + 1; }, 0);
    if (bytes > keepaliveBytes) return;
    let taken = 0;
    while (taken < queue.length && !queue[taken].blob) {
      const line = eventLine(queue[taken]);
      if (bytes + line.length + 1 > keepaliveBytes) break;
      lines.push(line);
      bytes += line.length + 1;
      taken += 1;
    }
    if (!lines.length) return;
    queue.splice(0, taken);
    sent.requests += 1;
    sent.events += taken;
    sent.bytes += bytes - 1;
    fetch('/event?token=' + encodeURIComponent(token), {method: 'POST', body: lines.join('\n'), keepalive: true})
      .catch(function () {});
  }
  window.addEventListener('pagehide', sendAllNow);

  function target(el) { return el.dataset.target || el.dataset.id; }

  // ---- context menus: a secondary click (or long press) opens the element's menu at the pointer;
  // any other click closes it after its own action.
  let openMenu = null;   // {owner, left, top}: the menu open now, reopened after each patch
  function closeMenus() {
    openMenu = null;
    root.querySelectorAll('.ctxmenu:not([hidden])').forEach(function (m) { m.hidden = true; });
  }
  function showMenu() {
    if (!openMenu) return;
    const menu = root.querySelector('.ctxmenu[data-menu-for="' + CSS.escape(openMenu.owner) + '"]');
    if (!menu) { openMenu = null; return; }
    menu.hidden = false;
    menuFollowsOwner(menu);
    // The menu's place is kept in the page's pixels; a zoomed app area draws its own lengths larger.
    menu.style.left = openMenu.left / zoom + 'px';
    menu.style.top = openMenu.top / zoom + 'px';
  }
  // The menu stands by its owner where it opened. The page may move the owner after the press
  // that opened it: a press on a message while typing takes the keyboard down as it ends, the tab
  // bar comes back and the room moves up, as the phone lays its screen out anew after the press
  // (the menu left at the press's point stood over the composer, under it, on no message). The
  // menu moves with its owner, inside the window, each frame while it stands.
  function ownerBox(key) {
    const el = root.querySelector('[data-menu="' + CSS.escape(key) + '"]');
    return el && el.getClientRects().length ? el.getBoundingClientRect() : null;
  }
  function menuFollowsOwner(menu) {
    const was = openMenu.at, now = ownerBox(openMenu.owner);
    if (!now) return;
    openMenu.at = {left: now.left, top: now.top};
    if (!was || (was.left === now.left && was.top === now.top)) return;
    const box = root.getBoundingClientRect();
    const width = menu.offsetWidth * zoom, height = menu.offsetHeight * zoom;
    openMenu.left = Math.max(box.left, Math.min(openMenu.left + now.left - was.left, box.right - width));
    openMenu.top = Math.max(box.top, Math.min(openMenu.top + now.top - was.top, box.bottom - height));
  }
  let menuFollowing = false;
  function followMenu() {
    if (menuFollowing) return;
    menuFollowing = true;
    requestAnimationFrame(function step() {
      if (!openMenu) { menuFollowing = false; return; }
      showMenu();
      requestAnimationFrame(step);
    });
  }
  // Opens the menu of `owner` at the point (x, y) inside the window; false when it has none.
  function openMenuAt(owner, x, y) {
    const menu = root.querySelector('.ctxmenu[data-menu-for="' + CSS.escape(owner.dataset.menu) + '"]');
    if (!menu) return false;
    closeMenus();
    menu.hidden = false;
    const box = root.getBoundingClientRect();
    const width = menu.offsetWidth * zoom, height = menu.offsetHeight * zoom;
    openMenu = {owner: owner.dataset.menu,
                left: Math.max(box.left, Math.min(x, box.right - width)),
                top: Math.max(box.top, Math.min(y, box.bottom - height)), at: null};
    showMenu();
    followMenu();
    return true;
  }
  document.addEventListener('contextmenu', function (e) {
    const owner = e.target.closest && e.target.closest('[data-menu]');
    if (!owner || !root.contains(owner)) return;
    if (openMenuAt(owner, e.clientX, e.clientY)) e.preventDefault();
  });

  // A menu control's press opens its menu beside it (below, or above when the window has no room
  // below), inside the window; a second press closes it. The menu stands attached to its control:
  // its left edge on the control's in the window's left half, its right edge on the control's in
  // the right half (a menu wider than a control near the right edge ran past it to the window's
  // edge).
  function openMenuBeside(owner) {
    const menu = root.querySelector('.ctxmenu[data-menu-for="' + CSS.escape(owner.dataset.menu) + '"]');
    if (!menu) return;
    menu.hidden = false;
    const box = root.getBoundingClientRect(), at = owner.getBoundingClientRect();
    const width = menu.offsetWidth * zoom, height = menu.offsetHeight * zoom;
    const below = at.bottom + 4, above = at.top - 4 - height;
    const top = below + height <= box.bottom || above < box.top ? below : above;
    const left = at.left + at.width / 2 > box.left + box.width / 2 ? at.right - width : at.left;
    openMenu = {owner: owner.dataset.menu,
                left: Math.max(box.left, Math.min(left, box.right - width)),
                top: Math.max(box.top, Math.min(top, box.bottom - height)), at: null};
    showMenu();
    followMenu();
  }

  // A control pressed and let go where it was pressed is tapped though the page moved it from under
  // the pointer in between: the window's layout for a new size of the page (a fullscreen left as a
  // film closes) comes a moment after the page has shown the last one at its own size, and a
  // control stands elsewhere in each. The browser's click then goes to what holds both the control
  // and what lies under the release (or, for a finger, to that alone), which is no control; the
  // press was the control's. A press that travelled is no tap, and a click on another control is
  // that control's.
  let pressedControl = null;   // {el, key, pointer, x, y}
  document.addEventListener('pointerdown', function (e) {
    pressedControl = null;
    if (!e.isPrimary || e.button !== 0) return;
    const el = e.target.closest && e.target.closest('[data-ev]');
    if (el && root.contains(el))
      pressedControl = {el: el, key: el.getAttribute('data-id'), pointer: e.pointerId, x: e.clientX, y: e.clientY};
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (pressedControl && e.pointerId === pressedControl.pointer &&
        Math.hypot(e.clientX - pressedControl.x, e.clientY - pressedControl.y) > tapSlop) pressedControl = null;
  }, true);
  document.addEventListener('pointercancel', function () { pressedControl = null; }, true);
  // The control a click taps: the one it lands on, or the one its press was on when the page moved
  // that from under the pointer.
  function clickedControl(e) {
    const clicked = e.target.closest && e.target.closest('[data-ev]');
    const pressed = pressedControl;
    pressedControl = null;
    // A click of the keyboard's (detail 0) has no press of the pointer.
    if (!pressed || e.detail === 0 || clicked === pressed.el) return clicked;
    if (Math.hypot(e.clientX - pressed.x, e.clientY - pressed.y) > tapSlop) return clicked;
    const el = pressed.el.isConnected ? pressed.el : pressed.key && keyed(pressed.key);
    if (!el || !root.contains(el) || el.closest('[inert]') || el.matches(':disabled')) return clicked;
    return !clicked || !root.contains(clicked) || clicked.contains(el) ? el : clicked;
  }

  document.addEventListener('click', function (e) {
    const t = clickedControl(e);
    const wasOpen = openMenu && openMenu.owner;
    closeMenus();
    if (!t || !root.contains(t)) return;
    const ev = t.dataset.ev;
    if (ev === 'menu') {
      e.preventDefault();
      if (t.dataset.menu && wasOpen !== t.dataset.menu) openMenuBeside(t);
    } else if (ev === 'dismiss' && coversPhone(t)) {
      e.preventDefault();
    } else if (ev === 'tap' && heldByInnerPointer(t, e.target)) {
      // The innermost gesture has the click: a node inside that listens to the pointer hears it as
      // its tap, and the node or control around it taps nothing (it ran both).
      e.preventDefault();
    } else if (ev === 'tap' || ev === 'back' || ev === 'dismiss') {
      // A button's download is the browser's to carry out: its link goes on.
      if (!(t.tagName === 'A' && t.hasAttribute('download'))) e.preventDefault();
      post(ev, target(t));
    } else if (ev === 'select') {
      e.preventDefault();
      post('select', target(t), t.dataset.value);
    }
  });

  // Whether a node that listens to the pointer, inside the tapped one, holds the click's target.
  function heldByInnerPointer(tapped, t) {
    const owner = t && t.closest && t.closest('[data-pointer]');
    return !!owner && owner !== tapped && tapped.contains(owner);
  }

  // On the phone a sheet at its large detent leaves only a strip of the window above it, and a
  // press there closes nothing (it is dragged down, or closed by its own controls and Esc); one at a
  // lower detent, and any sheet on the tablet (a form sheet in the middle), closes on a press outside.
  function coversPhone(backdrop) {
    const layer = backdrop.parentNode;
    if (!layer || !layer.classList.contains('Sheet') || !sheetAtLarge(layer)) return false;
    const grabber = layer.querySelector(':scope > .panel > .grabber');
    return !!grabber && getComputedStyle(grabber).display !== 'none';
  }

  // ---- long presses (data-longpress="ms,points"): the main button held that long without
  // travelling further runs the node's gesture; the click its release makes taps nothing. The
  // press is on the node that lies under it when the time is up: one that went from under the
  // pointer meanwhile (its list scrolled, the window laid out anew) was not held that long, and
  // one a patch made again in its place (the same node) was.
  let longPress = null;        // {el, x, y, distance, timer}
  let swallowClick = false;    // the click ending a long press that fired (or a sheet's drag, below)
  function endLongPress() {
    if (longPress) clearTimeout(longPress.timer);
    longPress = null;
  }
  document.addEventListener('pointerdown', function (e) {
    endLongPress();
    swallowClick = false;
    if (e.button !== 0) return;
    const el = e.target.closest && e.target.closest('[data-longpress]');
    if (!el || !root.contains(el)) return;
    const parts = el.dataset.longpress.split(',').map(Number);
    const pressed = {el: el, x: e.clientX, y: e.clientY, distance: parts[1] || 0, timer: 0};
    pressed.timer = setTimeout(function () {
      if (longPress !== pressed) return;
      longPress = null;
      const under = document.elementFromPoint(pressed.x, pressed.y);
      const now = under && under.closest && under.closest('[data-longpress]');
      if (!now || !root.contains(now) || target(now) !== target(el)) return;
      swallowClick = true;
      post('longpress', target(el));
    }, parts[0] || 500);
    longPress = pressed;
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (longPress && Math.hypot(e.clientX - longPress.x, e.clientY - longPress.y) > longPress.distance) endLongPress();
  }, true);
  document.addEventListener('pointerup', endLongPress, true);
  document.addEventListener('pointercancel', endLongPress, true);
  document.addEventListener('click', function (e) {
    if (!swallowClick) return;
    swallowClick = false;
    e.preventDefault();
    e.stopPropagation();
  }, true);

  // ---- a finger, or the mouse's or a pen's main button, held still on an element with a menu
  // opens the menu there, as a secondary click does and as a long press does on the platform
  // whatever presses: a phone's browser need not make a context menu of a long press, and no
  // browser makes one of a held mouse. The release taps nothing. What takes long presses itself
  // (data-longpress) keeps them, and a menu control opens its menu on its tap.
  const menuHoldMs = 500, menuHoldSlop = 10;
  let menuHold = null;   // {owner, pointer, x, y, timer}
  function endMenuHold() {
    if (menuHold) clearTimeout(menuHold.timer);
    menuHold = null;
  }
  document.addEventListener('pointerdown', function (e) {
    endMenuHold();
    if (!e.isPrimary || e.button !== 0) return;
    // The mouse held in a field is choosing its text.
    if (e.pointerType !== 'touch' && insideField(e.target)) return;
    const owner = e.target.closest && e.target.closest('[data-menu]');
    if (!owner || !root.contains(owner) || owner.dataset.ev === 'menu' || e.target.closest('[data-longpress]')) return;
    const held = {owner: owner, pointer: e.pointerId, x: e.clientX, y: e.clientY, timer: 0};
    held.timer = setTimeout(function () {
      if (menuHold !== held) return;
      menuHold = null;
      if (!owner.isConnected) return;
      if (openMenuAt(owner, held.x, held.y)) swallowClick = true;
    }, menuHoldMs);
    menuHold = held;
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (menuHold && e.pointerId === menuHold.pointer &&
        Math.hypot(e.clientX - menuHold.x, e.clientY - menuHold.y) > menuHoldSlop) endMenuHold();
  }, true);
  document.addEventListener('pointerup', endMenuHold, true);
  document.addEventListener('pointercancel', endMenuHold, true);

  // ---- rows with swipe actions (.swrow): a horizontal drag slides the row's face toward the
  // leading edge over the actions behind its trailing edge (--swipe: how far, in the app's
  // points). Released past half their width they stay open, else they close; a drag past them
  // opens them only. While a row is open a press on one of its actions taps it and closes the row;
  // any other press closes the row and taps nothing (a drag on its face moves it from where it
  // stands). A vertical move leaves the press to the list (touch-action: pan-y lets the browser
  // scroll it). The open row is kept by its key across updates.
  let swipeOpen = null;    // {key, offset}: the row open now (or being dragged)
  let swipePress = null;   // {row, key, pointer, x, y, base, width, horizontal, onActions}
  let swipeSwallow = false;
  function swipeRow(key) { return root.querySelector('.swrow[data-swipe="' + CSS.escape(key) + '"]'); }
  function swipeWidth(row) {
    const actions = row.querySelector(':scope > .swactions');
    let width = 0;
    if (actions) for (const b of actions.children) width += b.offsetWidth;
    return width;
  }
  function setSwipe(row, offset) {
    if (offset > 0) row.style.setProperty('--swipe', String(offset));
    else row.style.removeProperty('--swipe');
  }
  function showSwipe() {
    if (!swipeOpen) return;
    const row = swipeRow(swipeOpen.key);
    if (!row) { swipeOpen = null; return; }
    if (!swipePress) swipeOpen.offset = swipeWidth(row);   // its actions may have new titles
    setSwipe(row, swipeOpen.offset);
  }
  function closeSwipe() {
    if (!swipeOpen) return;
    const row = swipeRow(swipeOpen.key);
    swipeOpen = null;
    if (row) { row.classList.remove('swdrag'); setSwipe(row, 0); }
  }
  document.addEventListener('pointerdown', function (e) {
    swipeSwallow = false;
    swipePress = null;
    if (!e.isPrimary || e.button !== 0) return;
    const hit = e.target.closest && e.target.closest('.swrow');
    const row = hit && root.contains(hit) ? hit : null;
    const open = swipeOpen && row && row.dataset.swipe === swipeOpen.key;
    const onActions = !!(open && e.target.closest('.swactions'));
    if (swipeOpen && !open) {
      // A press anywhere else closes the open row and is spent on that.
      closeSwipe();
      swipeSwallow = true;
      return;
    }
    if (!row || onActions) return;
    swipePress = {row: row, key: row.dataset.swipe, pointer: e.pointerId, x: e.clientX, y: e.clientY,
                  base: open ? swipeOpen.offset : 0, width: swipeWidth(row), horizontal: null, moved: false};
  }, true);
  document.addEventListener('pointermove', function (e) {
    const press = swipePress;
    if (!press || e.pointerId !== press.pointer) return;
    const dx = e.clientX - press.x, dy = e.clientY - press.y;
    if (press.horizontal === null) {
      if (Math.hypot(dx, dy) < 8) return;
      press.horizontal = Math.abs(dx) > Math.abs(dy);
      if (!press.horizontal) {
        // The list's to scroll; an open row closes as it goes.
        swipePress = null;
        if (swipeOpen && swipeOpen.key === press.key) closeSwipe();
        return;
      }
      press.row.classList.add('swdrag');
      endLongPress();
    }
    if (!press.horizontal || !press.row.isConnected) return;
    press.moved = true;
    // Past the actions the face follows with half the pointer's travel, up to the row's width.
    let offset = press.base - dx / zoom;
    if (offset > press.width) offset = Math.min(press.width + (offset - press.width) / 2, press.row.offsetWidth);
    offset = Math.max(0, offset);
    swipeOpen = {key: press.key, offset: offset};
    setSwipe(press.row, offset);
  }, true);
  function endSwipePress(e, cancelled) {
    const press = swipePress;
    if (!press || e.pointerId !== press.pointer) return;
    swipePress = null;
    const row = swipeRow(press.key) || press.row;
    row.classList.remove('swdrag');
    if (!press.moved) {
      // A tap on an open row's face closes it, and taps nothing.
      if (press.base > 0 && !cancelled) { closeSwipe(); swipeSwallow = true; }
      return;
    }
    swipeSwallow = true;   // the drag's release is not a tap of the row
    const offset = swipeOpen ? swipeOpen.offset : 0;
    if (!cancelled && press.width > 0 && offset > press.width / 2) {
      swipeOpen = {key: press.key, offset: press.width};
      setSwipe(row, press.width);
    } else {
      closeSwipe();
    }
  }
  document.addEventListener('pointerup', function (e) { endSwipePress(e, false); }, true);
  document.addEventListener('pointercancel', function (e) { endSwipePress(e, true); }, true);
  document.addEventListener('click', function (e) {
    if (swipeSwallow) {
      swipeSwallow = false;
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    // An action's tap goes on to the window; the row closes behind it.
    if (swipeOpen && e.target.closest && e.target.closest('.swactions')) closeSwipe();
  }, true);

  // ---- segments (a segmented picker): the arrow keys move the choice along them, Home and End to
  // the first and last; the new choice takes the focus and goes to the window as a press's would.
  document.addEventListener('keydown', function (e) {
    const seg = e.target && e.target.closest && e.target.closest('.segs > .seg');
    if (!seg || !root.contains(seg) || e.altKey || e.ctrlKey || e.metaKey) return;
    const all = Array.from(seg.parentNode.children).filter(function (b) { return !b.disabled; });
    const at = all.indexOf(seg);
    if (at < 0) return;
    const rtl = getComputedStyle(seg.parentNode).direction === 'rtl';
    let to = -1;
    if (e.key === 'ArrowDown' || e.key === (rtl ? 'ArrowLeft' : 'ArrowRight')) to = (at + 1) % all.length;
    else if (e.key === 'ArrowUp' || e.key === (rtl ? 'ArrowRight' : 'ArrowLeft')) to = (at + all.length - 1) % all.length;
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = all.length - 1;
    else if (e.key === ' ' || e.key === 'Enter') to = at;
    if (to < 0) return;
    e.preventDefault();
    const next = all[to];
    all.forEach(function (b) { b.tabIndex = b === next ? 0 : -1; });
    next.focus();
    if (next.getAttribute('aria-checked') !== 'true') post('select', target(next), next.dataset.value);
  });

  // ---- adjustable elements (a player's timeline: role slider, data-adjust naming what it offers)
  // take the keys a slider takes while they have the focus: the arrows step them (right and up
  // forward, left and back in a right-to-left layout), Page Up and Down take their larger steps
  // (one step where they offer none), Home and End go to their ends. Held, a key goes on stepping.
  // Heard before the keys that nodes name (a player takes the arrows as its own jumps).
  document.addEventListener('keydown', function (e) {
    const el = e.target;
    if (!el || !el.dataset || el.dataset.adjust === undefined || !root.contains(el)) return;
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.isComposing) return;
    const offered = el.dataset.adjust.split(' ');
    const rtl = getComputedStyle(el).direction === 'rtl';
    let wanted = [];
    if (e.key === 'ArrowUp' || e.key === (rtl ? 'ArrowLeft' : 'ArrowRight')) wanted = ['increment'];
    else if (e.key === 'ArrowDown' || e.key === (rtl ? 'ArrowRight' : 'ArrowLeft')) wanted = ['decrement'];
    else if (e.key === 'PageUp') wanted = ['pageIncrement', 'increment'];
    else if (e.key === 'PageDown') wanted = ['pageDecrement', 'decrement'];
    else if (e.key === 'Home') wanted = ['minimum'];
    else if (e.key === 'End') wanted = ['maximum'];
    const adjustment = wanted.find(function (name) { return offered.indexOf(name) >= 0; });
    if (!adjustment) return;
    e.preventDefault();
    post('adjust', target(el), adjustment);
  }, true);

  // ---- the page is the app's window and never leaves its document by the browser's own means:
  // nothing dropped on it is opened (a link, a file, a picture dragged from elsewhere would
  // replace the app), nothing in it is dragged away, no form is sent and no link is followed
  // (the window's pages have none but the app's download buttons, whose link is the browser's to
  // carry out), and a middle click opens nothing. Text dragged inside a field stays the field's.
  function insideField(t) { return t && t.closest && !!t.closest('input,textarea'); }
  ['dragover', 'drop'].forEach(function (type) {
    document.addEventListener(type, function (e) {
      if (insideField(e.target) && e.dataTransfer && e.dataTransfer.types.indexOf('Files') < 0) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
    }, true);
  });
  document.addEventListener('dragstart', function (e) { if (!insideField(e.target)) e.preventDefault(); }, true);
  document.addEventListener('submit', function (e) { e.preventDefault(); }, true);
  document.addEventListener('click', function (e) {
    const link = e.target.closest && e.target.closest('a[href],area[href]');
    if (link && !link.hasAttribute('download')) e.preventDefault();
  }, true);
  document.addEventListener('auxclick', function (e) { e.preventDefault(); }, true);

  // ---- links in a styled text (a.tlink, data-link: the run's place in its text): a press or Enter
  // on one asks the window to open that run's address; nothing else hears it (a row it lies in is
  // not tapped) and the page goes nowhere. A press a long press already took opens nothing.
  function openTextLink(e) {
    const link = e.target.closest && e.target.closest('a.tlink[data-link]');
    if (!link || !root.contains(link)) return;
    if (e.type === 'keydown' && (e.key !== 'Enter' || e.repeat || e.isComposing)) return;
    const text = link.closest('[data-id]');
    const taken = e.defaultPrevented;
    e.preventDefault();
    e.stopPropagation();
    if (taken || !text || (e.type === 'click' && e.button !== 0)) return;
    post('link', target(text), link.dataset.link);
  }
  document.addEventListener('click', openTextLink, true);
  document.addEventListener('keydown', openTextLink, true);

  // ---- cycling gradients (.gcycle): each is a paused animation of its slide that the page moves
  // ten times a second to the wall clock's phase (a loop begins every period since 2001-01-01), so
  // every text of one gradient shows the same colours at the same moment, however late it came. A
  // running animation would be sampled every frame; these cost a step only when they move. A held
  // one stays where it was, and one that resumes goes straight to the clock's colours.
  // Each text's animation is looked up once (a look-up brings the page's styles up to date).
  // The steps run only while the page holds such a text: a page without one (the player's, say)
  // is not woken ten times a second for nothing. A text out of sight (scrolled away in a long
  // room) is not stepped either: it is told the clock's phase as it comes into sight.
  const gradientCycles = new WeakMap();
  const gradientInSight = new WeakMap();
  let gradientTimer = 0;
  function gradientSinceEpoch() { return Date.now() - 978307200000; }
  function stepGradientCycle(name, since) {
    let a = gradientCycles.get(name);
    if (!a || a.playState === 'idle') {
      a = name.getAnimations().find(function (x) { return x.animationName === 'gcycle'; });
      if (!a) return;
      gradientCycles.set(name, a);
    }
    const period = a.effect.getTiming().duration;
    if (period > 0) a.currentTime = since % period;
  }
  // Like the page's other watchers: one observer tells each text whether it is in sight.
  const gradientSight = new IntersectionObserver(function (entries) {
    const since = gradientSinceEpoch();
    entries.forEach(function (e) {
      if (!e.target.isConnected) {
        gradientSight.unobserve(e.target);
        gradientInSight.delete(e.target);
        return;
      }
      gradientInSight.set(e.target, e.isIntersecting);
      if (e.isIntersecting && !e.target.classList.contains('held')) stepGradientCycle(e.target, since);
    });
  });
  // A text first met waits for the observer's first word on it, which steps it at once when it is
  // in sight: counted in sight meanwhile, a text far down a long room was stepped for as long as a
  // busy page took to say otherwise.
  function gradientIsInSight(name) {
    const seen = gradientInSight.get(name);
    if (seen !== undefined) return seen;
    gradientInSight.set(name, false);
    gradientSight.observe(name);
    return false;
  }
  function followGradientCycles() {
    if (!gradientTimer && root.querySelector('.gcycle')) gradientTimer = setInterval(stepGradientCycles, 100);
  }
  function stepGradientCycles() {
    if (!root.querySelector('.gcycle')) {
      clearInterval(gradientTimer);
      gradientTimer = 0;
      return;
    }
    if (document.hidden) return;
    const names = root.querySelectorAll('.gcycle:not(.held)');
    if (!names.length) return;
    const since = gradientSinceEpoch();
    for (let i = 0; i < names.length; i++) {
      if (gradientIsInSight(names[i])) stepGradientCycle(names[i], since);
    }
  }

  // As on the phone, pressing a button does not take the focus (and the keyboard) from the field
  // being typed in: the layout stays as it is between the press and the release.
  document.addEventListener('mousedown', function (e) {
    const t = e.target.closest && e.target.closest('button.btn');
    if ((t && root.contains(t) || greyedPress) && isField(document.activeElement)) e.preventDefault();
  });

  // A press on a button the window still greys only because it has not yet heard what the focused
  // field holds (a send button, offered once there is text) is the press the person aimed at it:
  // the page shows the field ahead of the window, the window the button as it stood before. The
  // press keeps the field's focus and its release taps the button: the window hears the tap after
  // the text and takes it on what that text made of the button (a greyed button stays greyed).
  let greyedPress = null;   // {button, pointer, x, y}
  function greyedButtonUnder(hit, x, y) {
    const field = document.activeElement;
    if (!isField(field) || !ahead(field) || !hit || !hit.querySelectorAll || !root.contains(hit)) return null;
    // A greyed button takes no pointer: the press lands on what holds it.
    const greyed = hit.querySelectorAll('button.btn.off,button.btn:disabled');
    for (let i = greyed.length - 1; i >= 0; --i) {
      const r = greyed[i].getBoundingClientRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return greyed[i];
    }
    return null;
  }
  document.addEventListener('pointerdown', function (e) {
    greyedPress = null;
    if (!e.isPrimary || e.button !== 0) return;
    const button = greyedButtonUnder(e.target, e.clientX, e.clientY);
    if (button) greyedPress = {button: button, pointer: e.pointerId, x: e.clientX, y: e.clientY};
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (greyedPress && e.pointerId === greyedPress.pointer &&
        Math.hypot(e.clientX - greyedPress.x, e.clientY - greyedPress.y) > tapSlop) greyedPress = null;
  }, true);
  document.addEventListener('pointerup', function (e) {
    if (!greyedPress || e.pointerId !== greyedPress.pointer) return;
    const press = greyedPress;
    greyedPress = null;
    swallowClick = true;   // what holds the button hears no tap of its own
    if (press.button.isConnected) post('tap', target(press.button));
  }, true);
  document.addEventListener('pointercancel', function () { greyedPress = null; }, true);

  // A number pad has keys for digits and nothing else, a decimal pad digits and a decimal point:
  // what a keyboard types into such a field (inputmode numeric, decimal) keeps only what those
  // keys type, as on the phone. A paste is not typing: a pasted text reaches the field as it is,
  // and the app reads it as it does on the phone; so does what a hardware keyboard's input method
  // commits (the app may keep a numeral of another script: the sign-in's UID does).
  const padKeys = {numeric: /[^0-9]/g, decimal: /[^0-9.]/g};
  document.addEventListener('beforeinput', function (e) {
    const t = e.target;
    const pad = isField(t) && padKeys[t.getAttribute('inputmode')];
    if (!pad || e.inputType !== 'insertText') return;
    const data = e.data || '';
    // A Chinese input method's digits are full-width (５): they are the digit keys' all the same.
    const typed = data.replace(/[\uFF10-\uFF19]/g, function (c) {
      return String.fromCharCode(c.charCodeAt(0) - 0xFEE0);
    });
    const digits = typed.replace(pad, '');
    if (digits === data) return;
    e.preventDefault();
    if (digits) document.execCommand('insertText', false, digits);
  });

  let composing = null;   // the field holding an active input-method composition
  let deferred = [];      // operations on that field, applied once the composition ends
  // The field's text as the composition began (`own`) and around it (before and after the marked
  // text), and the window's text for the field as the window last changed it while it composed.
  let composedIn = null;
  function windowText(el) { return el.tagName === 'TEXTAREA' ? el.defaultValue : (el.getAttribute('value') || ''); }
  // Only a text the window made after it had heard all the member typed there is a change of its
  // own; one made before is the window catching up with the keys (an echo of "a" while "ab" was
  // on its way), which the field is already ahead of.
  function windowChangesComposed(text) {
    if (composedIn && acked >= (fieldSeq.get(target(composing)) || 0)) composedIn.latest = text;
  }
  document.addEventListener('compositionstart', function (e) {
    const t = e.target;
    composing = t;
    composedIn = isField(t) ? {head: t.value.slice(0, t.selectionStart), tail: t.value.slice(t.selectionEnd),
                               own: t.value, latest: t.value, base: textBase(t)} : null;
  });
  // What the input method committed goes into the field's text. Where the window changed that text
  // while the member composed (a chat's send cleared the draft, the app filled in an amount), it
  // goes into the window's text at the caret: the text the member had before composing would
  // otherwise come back with it (a message sent a second time).
  // Returns whether it did; the commit is then typed on the window's text.
  function rebaseComposed(t, was) {
    if (!was || was.latest === was.own) return false;
    const v = t.value;
    if (v.length < was.head.length + was.tail.length || !v.startsWith(was.head) || !v.endsWith(was.tail)) return false;
    const committed = v.slice(was.head.length, v.length - was.tail.length);
    const at = Math.min(was.head.length, was.latest.length);
    t.value = was.latest.slice(0, at) + committed + was.latest.slice(at);
    if (t === document.activeElement) t.setSelectionRange(at + committed.length, at + committed.length);
    return true;
  }
  document.addEventListener('compositionend', function (e) {
    composing = null;
    const t = e.target;
    const was = composedIn;
    composedIn = null;
    // The commit was typed on the text the field held as the composition began.
    const rebased = isField(t) && rebaseComposed(t, was);
    if (isField(t)) postText(t, rebased ? was.latest : was ? was.base : undefined);
    const waiting = deferred;
    deferred = [];
    if (waiting.length) operate(waiting);
  });
  document.addEventListener('input', function (e) {
    const t = e.target;
    if (!t.dataset) return;
    if (t.dataset.ev === 'text') {
      // Text being composed is not the field's text yet; it is sent when the composition ends.
      if (e.isComposing || composing === t) return;
      postText(t);
    } else if (t.dataset.ev === 'value') {
      post('value', target(t), t.value);
    }
  });
  document.addEventListener('change', function (e) {
    const t = e.target;
    if (!t.dataset) return;
    if (t.dataset.ev === 'toggle') post('toggle', target(t), t.checked ? '1' : '0');
    else if (t.dataset.ev === 'file') {
      const file = t.files && t.files[0];
      t.value = '';   // the same file can be chosen again
      // A file beyond what the window takes arrives as no bytes, which the app refuses with its own words.
      if (file) queue.push({type: 'file', id: target(t), blob: file.size <= maxFileBytes ? file : new Blob([]), name: file.name, seq: ++seq});
      pump();
    }
    else if (t.dataset.ev === 'pick') post('pick', target(t), t.value);
  });
  function isField(el) { return el && el.dataset && el.dataset.ev === 'text'; }
  // The return key of a field that submits: its text first, then the submit. A key that commits
  // an input method's composition is the input method's, not a submit; in a field that grows with
  // its text (a text area that submits) Shift+Return breaks the line.
  // A second Return on the same text before the window has answered the first (a double press)
  // submits nothing more: its text, sent after the window had acted on the first and cleared the
  // field, would have put the text back and sent it again.
  // Nor does a Return resend text the window already has: the window may have changed the field
  // since (a send that ended and cleared it) in a body that is still on its way, and the page's
  // older copy would put the sent text back and send it a second time. The submit alone then acts
  // on what the window holds.
  // As on the phone, the return key of a one-line field also ends the typing there (its search or
  // its "done"): the field gives up the focus and the keyboard goes down, after the submit. A text
  // area keeps the focus (a chat's composer sends and goes on; an editor breaks the line).
  const submitted = new Map();   // field id -> {seq, value}: its last submit
  document.addEventListener('keydown', function (e) {
    const t = e.target;
    if (e.key !== 'Enter' || e.defaultPrevented || !isField(t)) return;
    const oneLine = t.tagName === 'INPUT';
    if (!oneLine && (!t.dataset.submit || e.shiftKey)) return;
    if (e.isComposing || composing === t || e.keyCode === 229) return;
    if (oneLine && (e.altKey || e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    if (t.dataset.submit) {
      const id = target(t);
      const last = submitted.get(id);
      if (last && acked < last.seq && last.value === t.value) return;
      if (fieldText.get(id) !== t.value) postText(t);
      post('submit', id);
      submitted.set(id, {seq: seq, value: t.value});
    }
    if (oneLine) t.blur();
  });
  // The keyboard comes up as a field takes the focus and goes down as the focus leaves the fields,
  // as on the phone once the press that moved the focus is over (the mouse's press moves it as it
  // goes down): the layout stays under a press. What gives way to the keyboard
  // (data-keyboard="hides": the chat tab's bar) goes and comes back then, in the page itself: laid
  // out only once the window had heard of the keyboard, the bar's going would move the composer a
  // moment after the person saw it, under the press they were already aiming at its send button.
  // A finger's press is over only once the browser has made its tap of it: the tap's mouse press,
  // after the finger lifted, is what moves the focus, and its release and click are hit anew. The
  // keyboard going at that press laid the page out anew under the finger (the tab bar back, the
  // room moved up), and the click went to what came there (the composer, a row of the lottery
  // strip over the room) rather than to the message the member touched. So the keyboard moves
  // after that click, as a phone resolves a press on the screen it showed as the finger came down
  // and lets the keyboard go after. A touch that makes no click (a drag, a long press, one whose
  // touches the page kept for itself) ends with the next press or a moment after its lift.
  let keyboardPressing = null;   // the pointer of the press under way
  let keyboardWaiting = null;    // whether the keyboard is to be up once that press is over
  let keyboardTapTimer = 0;      // while a lifted finger's tap may yet come
  const keyboardTapMs = 500;
  function keyboardShown(up) {
    if (up) document.documentElement.setAttribute('data-keyboard', 'up');
    else document.documentElement.removeAttribute('data-keyboard');
  }
  function keyboardMoves(up) {
    if (keyboardPressing !== null) { keyboardWaiting = up; return; }
    keyboardShown(up);
    post('keyboard', '', up ? 'show' : 'hide');
  }
  document.addEventListener('pointerdown', function (e) {
    if (!e.isPrimary) return;
    clearTimeout(keyboardTapTimer);
    keyboardTapTimer = 0;
    keyboardPressing = e.pointerId;
  }, true);
  function keyboardPressEnds() {
    clearTimeout(keyboardTapTimer);
    keyboardTapTimer = 0;
    keyboardPressing = null;
    const up = keyboardWaiting;
    keyboardWaiting = null;
    if (up !== null) keyboardMoves(up);
  }
  function keyboardPressOver(e) {
    if (e.pointerId !== keyboardPressing || keyboardTapTimer) return;
    if (e.type === 'pointerup' && e.pointerType === 'touch') keyboardTapTimer = setTimeout(keyboardPressEnds, keyboardTapMs);
    else keyboardPressEnds();
  }
  document.addEventListener('pointerup', keyboardPressOver, true);
  document.addEventListener('pointercancel', keyboardPressOver, true);
  // The tap's click has gone to its target; what the click does runs on the layout it was aimed at.
  document.addEventListener('click', function () {
    if (keyboardTapTimer) { clearTimeout(keyboardTapTimer); keyboardTapTimer = setTimeout(keyboardPressEnds, 0); }
  }, true);
  document.addEventListener('focusin', function (e) { if (isField(e.target)) keyboardMoves(true); });
  // A field that selects all of its text at every tap into it, the one that starts editing
  // included (data-select-all). The press has placed its caret by the release, so the release
  // selects, at once (a later step could land after the first typed character). Not on focus
  // itself: the page gives a patched field its focus back, which is no tap (and the keyboard
  // already selects a field's text when it moves into it).
  document.addEventListener('mouseup', function (e) {
    const el = e.target;
    if (!isField(el) || !el.hasAttribute('data-select-all') || document.activeElement !== el) return;
    e.preventDefault();
    el.select();
  });
  document.addEventListener('focusout', function (e) {
    // Focus moving from one field to another keeps the keyboard up.
    if (isField(e.target) && !isField(e.relatedTarget)) keyboardMoves(false);
    if (isField(e.target) && e.target.disabled && !e.relatedTarget) fieldDisabledInUse(e.target);
  });
  // A field the window disables while the member types in it (its own request runs: a sign-up's
  // amount, a buy-in) loses the focus, as the browser makes it. Where an update enables it again
  // and the member has not turned to anything else meanwhile (no press, no other focus), it takes
  // the focus back with its caret where it was. Keys typed meanwhile went nowhere, and stay so.
  let disabledInUse = null;   // {el, id, start, end}
  function fieldDisabledInUse(el) {
    disabledInUse = {el: el, id: el.getAttribute('data-id'), start: el.selectionStart, end: el.selectionEnd};
  }
  document.addEventListener('pointerdown', function () { disabledInUse = null; }, true);
  document.addEventListener('focusin', function () { disabledInUse = null; });
  function giveBackFocus() {
    if (!disabledInUse) return;
    let el = disabledInUse.el;
    if (!el.isConnected) el = disabledInUse.id ? root.querySelector('[data-id="' + CSS.escape(disabledInUse.id) + '"]') : null;
    if (!isField(el)) { disabledInUse = null; return; }
    if (el.disabled) return;
    const was = disabledInUse;
    disabledInUse = null;
    const active = document.activeElement;
    if (active && active !== document.body && active !== document.documentElement) return;
    el.focus({preventScroll: true});
    const length = el.value.length;
    el.setSelectionRange(Math.min(was.start, length), Math.min(was.end, length));
  }
  // A field whose release request the window changed gives up the focus (and the keyboard).
  new MutationObserver(function (changes) {
    changes.forEach(function (c) {
      if (c.target === document.activeElement && c.oldValue !== null && c.oldValue !== c.target.dataset.release) c.target.blur();
    });
  }).observe(root, {subtree: true, attributes: true, attributeFilter: ['data-release'], attributeOldValue: true});

  // ---- pointers over nodes that listen to them (data-pointer): presses, drags (held by the node
  // until the release), hovering and taps, in the node's own CSS pixels. A press that travels less
  // than tapSlop is a tap; a single tap is sent once the double-tap interval has passed without a
  // second one, so a double tap never also counts as a single one.
  // A finger's double tap is the page's to judge (browsers count no taps): by the events' own times
  // (a hand's, which a loaded machine hands on late), not by when the page heard them, a second
  // press that came within the interval of the first tap's release, and was lifted within it
  // again, makes the double tap, though its release reached the page after the wait.
  // The mouse's double click is the browser's: it counts the clicks of a run (a press's `detail`)
  // by the system's double-click time and distance, which the member may have set slower than the
  // page's interval. A second click it counts makes the double tap, also one that comes after the
  // wait has sent the first click's single tap (a single click answers no later than it did: the
  // page cannot know the system's time to wait for it); one it counts as a click of its own makes
  // none, however soon it came.
  const tapSlop = 6, doubleTapMs = 300, hoverEveryMs = 100;
  let pointerDrag = null;      // {el, pointer, x0, y0, travelled, touch, at, clicks}
  let pendingTap = null;       // {el, timer, x, y, place, touch, at, pressed}
  let lastTap = null;          // the single tap that ended the last press of a tap (pendingTap until sent)
  let lastHover = 0, hoverTimer = null, hoverLatest = null;
  const pointerStats = {sent: 0, taps: 0};   // taps: single taps sent (each after its wait)
  stats.pointer = pointerStats;
  function pointerOwner(t) {
    const el = t && t.closest && t.closest('[data-pointer]');
    return el && root.contains(el) ? el : null;
  }
  // The point and the size as the node hears them, measured now.
  function pointerPlace(el, clientX, clientY) {
    const box = el.getBoundingClientRect();
    const round = function (v) { return Math.round(v * 100) / 100; };
    const frame = root.getBoundingClientRect();
    // The browser measures in the page's pixels; a zoomed app area's own are larger by the zoom.
    const own = function (v) { return round(v / zoom); };
    return [own(clientX - box.left), own(clientY - box.top), own(box.width), own(box.height),
            own(clientX - frame.left), own(clientY - frame.top)];
  }
  // `more`: words after the point ("tapping" for the window alone, "over"; the node hears the
  // point), and "touch" when `touch` (a finger's report, not the mouse's). `place`: the point
  // measured before (a tap heard after its wait is where the release was, on the node as it stood
  // then, though its list scrolled or the window was laid out anew meanwhile).
  function pointerPost(el, phase, clientX, clientY, more, place, touch) {
    pointerStats.sent += 1;
    if (phase === 'tap') pointerStats.taps += 1;
    const words = (more ? [more] : []).concat(touch ? ['touch'] : []);
    post('pointer', target(el), [phase].concat(place || pointerPlace(el, clientX, clientY), words).join(','));
  }
  document.addEventListener('pointerdown', function (e) {
    const el = e.button === 0 ? pointerOwner(e.target) : null;
    // A press elsewhere between them: a click after it makes no double click with the tap before.
    if (lastTap && lastTap.el !== el) lastTap = null;
    if (!el) return;
    try { el.setPointerCapture(e.pointerId); } catch (_) {}
    const touch = e.pointerType === 'touch';
    pointerDrag = {el: el, pointer: e.pointerId, x0: e.clientX, y0: e.clientY, travelled: false, touch: touch,
                   at: e.timeStamp, clicks: 0};
    // A finger's second press in time: the tap before it waits for this one's release. (The
    // mouse's is counted by its mousedown, which follows at once.)
    if (touch && pendingTap && pendingTap.el === el && e.timeStamp - pendingTap.at <= doubleTapMs) holdPendingTap();
    pointerPost(el, 'down', e.clientX, e.clientY, '', null, touch);
  });
  // The browser's count of the press (a pointerdown's `detail` is none): a second click of a run
  // holds the single tap still waiting before it for this one's release.
  document.addEventListener('mousedown', function (e) {
    const drag = pointerDrag;
    if (!drag || drag.touch || e.button !== 0) return;
    drag.clicks = e.detail;
    if (e.detail >= 2 && pendingTap && pendingTap.el === drag.el) holdPendingTap();
  }, true);
  function holdPendingTap() {
    clearTimeout(pendingTap.timer);
    pendingTap.pressed = true;
  }
  document.addEventListener('pointermove', function (e) {
    if (pointerDrag && pointerDrag.pointer === e.pointerId) {
      if (!pointerDrag.travelled && Math.hypot(e.clientX - pointerDrag.x0, e.clientY - pointerDrag.y0) > tapSlop) {
        pointerDrag.travelled = true;
        // A second press that travels is no tap: the one before it was a single tap.
        if (pendingTap && pendingTap.pressed) sendPendingTap();
      }
      pointerPost(pointerDrag.el, 'move', e.clientX, e.clientY, '', null, pointerDrag.touch);
      return;
    }
    if (e.buttons) return;
    // Over no such node, the node beneath what floats there is looked for when the report goes.
    const el = pointerOwner(e.target);
    const layer = el ? null : layerHoldingPointers(e.target);
    if (!el && !layer) return leaveControl();
    // At most one report per interval, and the last movement of a burst is always reported.
    hoverLatest = {el: el, layer: layer, x: e.clientX, y: e.clientY, control: !el && overControl(e.target)};
    const wait = hoverEveryMs - (performance.now() - lastHover);
    if (wait <= 0) return sendHover();
    if (!hoverTimer) hoverTimer = setTimeout(sendHover, wait);
  });
  function sendHover() {
    hoverTimer = null;
    const latest = hoverLatest;
    hoverLatest = null;
    if (!latest) return;
    // A look beneath counts as a report: the lookups keep the same pace as the reports.
    lastHover = performance.now();
    const el = latest.el || pointerOwnerBeneath(latest.layer, latest.x, latest.y);
    if (!el || !el.isConnected) return;
    // Heard through a control floating over the node (a bar's button over the player's picture), the
    // report says so: the player keeps its controls while the pointer rests on them, where a pointer
    // resting on the picture lets them hide.
    const over = latest.control;
    hoverOver = over ? {el: el, x: latest.x, y: latest.y} : null;
    pointerPost(el, 'hover', latest.x, latest.y, over ? 'over' : '');
  }
  // A control, not what merely lies over the node (a backdrop that closes a popover on a press).
  function overControl(t) {
    const control = t && t.closest && t.closest('button,.btn,.hit,input,select,textarea,[data-menu]');
    return !!control && !control.classList.contains('backdrop');
  }
  // The pointer leaving the page from over such a control is, for the node, a pointer no longer on
  // its controls: the last point again, heard as over the node itself. So is a movement over what
  // covers the node (a sheet or a popover's backdrop over the player).
  let hoverOver = null;
  function leaveControl() {
    if (hoverLatest && hoverLatest.control) hoverLatest = null;  // a report of over a control, now stale
    const left = hoverOver;
    hoverOver = null;
    if (left && left.el.isConnected && !pointerDrag) pointerPost(left.el, 'hover', left.x, left.y);
  }
  document.addEventListener('pointerout', function (e) {
    if (!e.relatedTarget && e.pointerType === 'mouse') leaveControl();
  });
  // The player's controls float over its picture: the pointer moving over them moves over the
  // picture too (over the bar's buttons the controls hid under the pointer). So a movement over
  // what floats over a node that listens to pointers, in the same top-level layer of the page, is
  // that node's hovering; what lies in another layer (a sheet over the player) covers it.
  function layerHoldingPointers(t) {
    let layer = t;
    while (layer && layer.parentNode !== root) layer = layer.parentNode;
    return layer && layer.querySelector('[data-pointer]') ? layer : null;
  }
  function pointerOwnerBeneath(layer, x, y) {
    if (!layer || !layer.isConnected) return null;
    const hits = document.elementsFromPoint(x, y);
    for (let i = 0; i < hits.length; i++) {
      if (!layer.contains(hits[i])) return null;
      const owner = pointerOwner(hits[i]);
      if (owner) return owner;
    }
    return null;
  }
  // The tap that waited for a second one is a single tap after all.
  function sendPendingTap() {
    const waiting = pendingTap;
    if (!waiting) return;
    pendingTap = null;
    clearTimeout(waiting.timer);
    if (waiting.el.isConnected) pointerPost(waiting.el, 'tap', waiting.x, waiting.y, '', waiting.place, waiting.touch);
  }
  // A double tap is a finger's when its second tap is. `drag`: the press (its time, its count of
  // the mouse's clicks); `at`: the time of the release.
  function pointerTap(el, x, y, drag, at) {
    const touch = drag.touch;
    const second = touch ? pendingTap && pendingTap.el === el && drag.at - pendingTap.at <= doubleTapMs &&
                           at - drag.at <= doubleTapMs
                         : drag.clicks >= 2 && !!lastTap && lastTap.el === el;
    if (second) {
      if (pendingTap) clearTimeout(pendingTap.timer);
      pendingTap = null;
      lastTap = null;
      pointerPost(el, 'doubletap', x, y, '', null, touch);
      return;
    }
    sendPendingTap();
    const waiting = {el: el, x: x, y: y, place: pointerPlace(el, x, y), touch: touch, at: at, pressed: false};
    waiting.timer = setTimeout(function () {
      if (pendingTap === waiting && !waiting.pressed) sendPendingTap();
    }, doubleTapMs);
    pendingTap = waiting;
    lastTap = waiting;
  }
  document.addEventListener('pointerup', function (e) {
    if (!pointerDrag || pointerDrag.pointer !== e.pointerId) return;
    const drag = pointerDrag;
    pointerDrag = null;
    // A release that did not travel is a tap's (or a double tap's), which the window hears after
    // it: the window takes it as the press going on until then (its layout stays for the tap).
    pointerPost(drag.el, 'up', e.clientX, e.clientY, drag.travelled ? '' : 'tapping', null, drag.touch);
    if (!drag.travelled) pointerTap(drag.el, e.clientX, e.clientY, drag, e.timeStamp);
    else lastTap = null;   // a drag between them: a click after it makes no double click with one before
  });
  document.addEventListener('pointercancel', function (e) {
    if (!pointerDrag || pointerDrag.pointer !== e.pointerId) return;
    const drag = pointerDrag;
    pointerDrag = null;
    lastTap = null;
    if (pendingTap && pendingTap.pressed) sendPendingTap();
    pointerPost(drag.el, 'cancel', e.clientX, e.clientY, '', null, drag.touch);
  });

  // ---- Esc leaves fullscreen first (as a browser does by itself), then closes what lies over the
  // window, the frontmost first: an open menu, then a popover, a sheet or a dialog that a press
  // outside closes (in a sheet the person types in, the typing ends first); only with none of them
  // does the key reach the nodes that take it.
  // While the browser has not yet answered the page's request for fullscreen (a window can take a
  // moment to fill the screen), the key means "not fullscreen" as it would a moment later: the page
  // tells the node at once, leaves fullscreen as soon as the browser enters it, and the key goes no
  // further (a player takes Esc as "close the film"). So does a second Esc while that lasts.
  // As in a fullscreen the browser has entered, that press closes nothing open over the window (a
  // menu, a popover opened meanwhile): the next one does.
  // One press closes one thing: the repeats of a held Esc close nothing more (nor reach the nodes).
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing || e.keyCode === 229 || composing) return;
    if (e.repeat) {
      e.preventDefault();
      return;
    }
    if (document.fullscreenElement) {
      e.preventDefault();
      document.exitFullscreen().catch(function () {});
      return;
    }
    if (fullscreen.pending) {
      e.preventDefault();
      tellFullscreenLeft();
      return;
    }
    if (closeFrontmost()) e.preventDefault();
  });
  // Closes the frontmost menu, or the popover, sheet or dialog on top that a press outside closes;
  // false when nothing was open.
  function closeFrontmost() {
    if (openMenu || root.querySelector('.ctxmenu:not([hidden])')) {
      closeMenus();
      return true;
    }
    const layers = root.querySelectorAll(':scope > .layer');
    const front = layers[layers.length - 1];
    const backdrop = front && front.querySelector(':scope > .backdrop[data-ev="dismiss"]');
    if (!backdrop) return false;
    // Typing in the sheet, Esc ends the typing first (the text stays, the keyboard goes down);
    // the next one closes it.
    if (!front.classList.contains('Popover') && isField(document.activeElement) && front.contains(document.activeElement)) {
      document.activeElement.blur();
      return true;
    }
    post('dismiss', target(backdrop));
    return true;
  }

  // ---- popovers: each stands beside the outermost box of the element that presents it (the box
  // of its last modifier), on the side its arrow edge names or the other one when the window has
  // no room there, and wholly inside the window (moved along the element, and scrolling when it is
  // taller than the window). Placed again after every update and whenever a size changes.
  // A confirmation dialog in a regular width (where the style sheet draws its panel as a popover,
  // out of the layer's flow) stands so too: below its element or above it, else beside it; over the middle
  // of a page (of the window or of a sheet) that presents it, or of an element that leaves no room.
  const popoverMargin = 8, popoverGap = 6;
  function anchorOf(key) {
    let el = key ? keyed(key) : null;
    if (!el) return null;
    for (let p = el.parentElement; p && p !== root; p = p.parentElement) {
      const id = p.getAttribute('data-id') || '';
      if (id.indexOf(key + ':') !== 0) break;
      el = p;
    }
    return el;
  }
  const popoverSizes = new ResizeObserver(function () { placePopovers(); });
  const sizedPopovers = new WeakSet();
  function placePopovers() {
    // Without a popover nothing is read: reading the root's box would lay the page out at once
    // after every update (a playing film's timeline updates ten times a second).
    const panels = root.querySelectorAll(':scope > .layer.Popover > .panel.popover, :scope > .layer.ConfirmationDialog > .panel[data-anchor]');
    if (!panels.length) return;
    // In the app area's own pixels (the browser's boxes are in the page's: a zoomed area's are smaller).
    const page = root.getBoundingClientRect();
    const box = {left: page.left, top: page.top, width: page.width / zoom, height: page.height / zoom};
    panels.forEach(function (panel) {
      if (!sizedPopovers.has(panel)) {
        sizedPopovers.add(panel);
        popoverSizes.observe(panel);
      }
      const dialog = panel.parentElement.classList.contains('ConfirmationDialog');
      if (dialog && getComputedStyle(panel).position !== 'absolute') {
        // The phone's action sheet, at the foot of the window as the sheet lays it out.
        panel.style.left = panel.style.top = '';
        return;
      }
      const anchor = anchorOf(panel.dataset.anchor);
      const a = anchor ? anchor.getBoundingClientRect() : {left: page.left + page.width / 2, right: page.left + page.width / 2,
                                                             top: page.top + page.height / 2, bottom: page.top + page.height / 2};
      const l = (a.left - box.left) / zoom, r = (a.right - box.left) / zoom, t = (a.top - box.top) / zoom,
            b = (a.bottom - box.top) / zoom;
      const w = panel.offsetWidth, h = panel.offsetHeight;
      const edge = panel.dataset.edge || 'top';
      let left, top;
      if (dialog && b - t > box.height / 3) {
        // Presented by a page (of the window or of a sheet): over its middle.
        left = (l + r) / 2 - w / 2;
        top = (t + b) / 2 - h / 2;
      } else if (dialog) {
        const below = b + popoverGap, above = t - popoverGap - h, after = r + popoverGap, before = l - popoverGap - w;
        if (below + h <= box.height - popoverMargin) top = below, left = (l + r) / 2 - w / 2;
        else if (above >= popoverMargin) top = above, left = (l + r) / 2 - w / 2;
        else if (after + w <= box.width - popoverMargin) left = after, top = (t + b) / 2 - h / 2;
        else if (before >= popoverMargin) left = before, top = (t + b) / 2 - h / 2;
        else left = (l + r) / 2 - w / 2, top = (t + b) / 2 - h / 2;
      } else if (edge === 'top' || edge === 'bottom') {
        const above = t - popoverGap - h, below = b + popoverGap;
        const fitsAbove = above >= popoverMargin, fitsBelow = below + h <= box.height - popoverMargin;
        const roomier = t > box.height - b;
        const up = edge === 'bottom' ? fitsAbove || (!fitsBelow && roomier) : !fitsBelow && (fitsAbove || roomier);
        top = up ? above : below;
        left = (l + r) / 2 - w / 2;
      } else {
        const after = r + popoverGap, before = l - popoverGap - w;
        const fitsAfter = after + w <= box.width - popoverMargin, fitsBefore = before >= popoverMargin;
        const roomier = box.width - r > l;
        const toAfter = edge === 'leading' ? fitsAfter || (!fitsBefore && roomier) : !fitsBefore && (fitsAfter || roomier);
        left = toAfter ? after : before;
        top = (t + b) / 2 - h / 2;
      }
      left = Math.max(popoverMargin, Math.min(left, box.width - popoverMargin - w));
      top = Math.max(popoverMargin, Math.min(top, box.height - popoverMargin - h));
      panel.style.left = Math.round(left) + 'px';
      panel.style.top = Math.round(top) + 'px';
    });
  }
  new ResizeObserver(function () { placePopovers(); }).observe(root);

  // ---- key presses for nodes that name them (data-keys), while no field has the focus: the
  // frontmost such node on screen gets the key and the page does nothing else with it. What a
  // presented layer covers hears no key (the window drops it too), so with a layer open only the
  // nodes inside the frontmost one are asked: a key no node there names stays the browser's, and
  // the space bar presses the alert's focused button over a player that names it.
  document.addEventListener('keydown', function (e) {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    const t = e.target;
    if (t && (isField(t) || t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
    const name = e.key === ' ' ? 'Space' : e.key;
    const layers = root.querySelectorAll(':scope > .layer');
    const front = layers.length ? layers[layers.length - 1] : root;
    const owners = front.querySelectorAll('[data-keys]');
    for (let i = owners.length - 1; i >= 0; i--) {
      const el = owners[i];
      if (el.dataset.keys.split(' ').indexOf(name) < 0 || !el.getClientRects().length) continue;
      e.preventDefault();
      post('key', target(el), name);
      return;
    }
  });

  // ---- fullscreen: the page fills the screen while a node asks for it (data-fullscreen="1") and
  // tells that node when the person left it by the browser's own means.
  // Once the person left fullscreen (or the browser refused it), the page asks again only after the
  // window has heard it and stopped asking: an update made before it heard would otherwise put the
  // page back into fullscreen at once. A fullscreen the page ends itself (the node stopped asking, or
  // an Esc came before the browser had entered it, which the node has heard) tells nothing more.
  // requested: the page asked and has not left since; pending: the browser has not answered yet;
  // leaving: the page ends the fullscreen itself; shown: the fullscreen was entered and not yet left.
  const fullscreen = {requested: false, pending: false, leaving: false, shown: false, refused: 0, leftUntilAnswered: false};
  stats.fullscreen = fullscreen;
  function fullscreenAsker() { return root.querySelector('[data-fullscreen="1"]'); }
  // The person left or refused the fullscreen: the node that asks hears it, once until it answers.
  function tellFullscreenLeft() {
    const wanted = fullscreenAsker();
    if (!wanted || fullscreen.leftUntilAnswered) return;
    fullscreen.leftUntilAnswered = true;
    post('fullscreen', target(wanted), '0');
  }
  // A presented layer that asks for fullscreen as it comes (a player opening) is drawn once the
  // browser has answered, at most a quarter second later: drawn at once, it was styled and laid out
  // at the page's size and again at the whole screen's a moment later.
  // freshLayers: the page's top-level elements the updates being applied inserted (not yet drawn).
  const freshLayers = new Set();
  let heldLayer = null, heldTimer = 0;
  function holdUntilAnswered(asker) {
    let layer = asker;
    while (layer && layer.parentNode !== root) layer = layer.parentNode;
    if (!layer || !freshLayers.has(layer) || !layer.classList.contains('layer') || layer.style.contentVisibility) return;
    layer.style.contentVisibility = 'hidden';
    heldLayer = layer;
    heldTimer = setTimeout(showHeldLayer, 250);
  }
  function showHeldLayer() {
    clearTimeout(heldTimer);
    if (heldLayer && heldLayer.style.contentVisibility === 'hidden') heldLayer.style.contentVisibility = '';
    heldLayer = null;
  }
  function followFullscreen() {
    const wanted = fullscreenAsker();
    const shown = !!document.fullscreenElement;
    if (!wanted) fullscreen.leftUntilAnswered = false;
    if (fullscreen.pending || fullscreen.leaving) return;   // the browser's answer follows again
    if (wanted && !shown && !fullscreen.requested && !fullscreen.leftUntilAnswered && document.documentElement.requestFullscreen) {
      fullscreen.requested = true;
      fullscreen.pending = true;
      holdUntilAnswered(wanted);
      document.documentElement.requestFullscreen().then(function () {
        fullscreen.pending = false;
        fullscreen.shown = !!document.fullscreenElement;
        showHeldLayer();
        // Entered: the node may have stopped asking, or the person pressed Esc, meanwhile.
        followFullscreen();
      }, function () {
        fullscreen.pending = false;
        fullscreen.requested = false;
        fullscreen.refused += 1;
        showHeldLayer();
        tellFullscreenLeft();
      });
    } else if ((!wanted || fullscreen.leftUntilAnswered) && shown && fullscreen.requested) {
      fullscreen.requested = false;
      fullscreen.leaving = true;
      document.exitFullscreen().catch(function () {
        fullscreen.leaving = false;
      });
    }
  }
  document.addEventListener('fullscreenchange', function () {
    showHeldLayer();
    if (document.fullscreenElement) {
      fullscreen.shown = true;
      return;
    }
    const was = fullscreen.shown;
    fullscreen.shown = false;
    if (fullscreen.leaving) {
      fullscreen.leaving = false;
      fullscreen.requested = false;
      followFullscreen();   // the node may ask again by now
      return;
    }
    if (!was) return;   // the same leaving seen twice
    fullscreen.requested = false;
    tellFullscreenLeft();
  });

  // ---- scrolling: reports while a scroll view moves, and the window's scroll requests
  let scrollSeq = 0, programmatic = false;
  // Per scroll view: when it last told the window it moves, and its timer that tells it is at rest.
  // A view's rest is never lost to another view's scroll that follows within the wait.
  const scrollPosts = new WeakMap(), scrollTimers = new WeakMap();
  // The views whose burst of scrolling has not been quiet for the wait yet. With the rests read but
  // not yet told (see readScrolls), how many rests the window has still to hear: 0 with `unsent` 0
  // once it has been handed where every list came to rest (a page opened next stands them there).
  const restsAwaited = new Set();
  Object.defineProperty(stats, 'restsToTell', {get: function () {
    let reading = 0;
    scrollReads.forEach(function (read) { if (read.phases.indexOf('idle') >= 0) reading++; });
    return restsAwaited.size + reading;
  }});
  // A request the page could not carry out yet (its target not built, or the content too short for
  // the offset while the rows below are still being laid out) holds on over the next updates until
  // it is reached, a newer request comes, or the person moves the view: a request that lands late
  // never takes the page back from where the person scrolled it.
  let heldScroll = null;   // {key, offset, block, view}
  // The scroll view the request last moved as it stands now: an update may have made its element
  // anew (a padding come around it) while the target was away, and the person's move over the new
  // element is a move of the same view.
  function heldScrollView() {
    const view = heldScroll.view;
    if (!view || view.isConnected || !view.dataset.id) return view;
    return root.querySelector('.scroll[data-id="' + CSS.escape(view.dataset.id) + '"]') || view;
  }
  function personMovesScroll(e) {
    if (!heldScroll) return;
    const view = heldScrollView();
    const inside = view ? view.contains(e.target) : root.contains(e.target);
    if (inside || e.type === 'keydown' && (e.target === document.body || e.target === document.documentElement))
      heldScroll = null;
  }
  ['wheel', 'pointerdown', 'touchstart', 'keydown'].forEach(function (type) {
    document.addEventListener(type, personMovesScroll, {capture: true, passive: true});
  });
  function carryOutScroll(request) {
    // The target inside the reader that asked (the same key can stand on a screen under a sheet,
    // earlier in the page), or anywhere when the reader draws no box of its own.
    const named = '[data-key="' + CSS.escape(request.key) + '"]';
    const scope = request.scope ? root.querySelector('[data-id="' + CSS.escape(request.scope) + '"]') : null;
    const t = scope ? (scope.matches(named) ? scope : scope.querySelector(named)) : root.querySelector(named);
    if (!t) return false;
    programmatic = true;
    setTimeout(function () { programmatic = false; }, 50);
    if (request.offset !== undefined) {
      // An offset of the scroll view that is, or holds, the target: the one around the target
      // inside the reader that asked, where there is one (a target that is the view's whole column
      // holds its rows' sideways strips too, and the first of them is not the view asked for), else
      // one the target holds (a target that wraps its view).
      const around = t.closest('.scroll');
      const view = t.classList.contains('scroll') ? t
        : around && scope && scope.contains(around) ? around
        : (t.querySelector('.scroll') || around);
      if (!view) return true;
      request.view = view;
      const wanted = Number(request.offset) || 0;
      if (Math.abs(view.scrollTop - wanted) >= 1) view.scrollTop = wanted;
      return Math.abs(view.scrollTop - wanted) < 1;
    }
    request.view = t.closest('.scroll');
    if (request.view && request.view.classList.contains('row')) {
      // A sideways scroll view moves its own content only: the page around it (a vertical scroll
      // view the row lies in) stays where it stands.
      scrollAcross(request.view, t, request.inline || request.block);
      return true;
    }
    t.scrollIntoView({block: request.block, behavior: 'instant'});
    return true;
  }
  // Scrolls `view` sideways so that `t` stands at `place` of it (start, center, end, or nearest:
  // the least move that shows it whole).
  function scrollAcross(view, t, place) {
    const v = view.getBoundingClientRect(), r = t.getBoundingClientRect();
    // Drawn pixels (a zoomed app area draws larger) per pixel of the view's own.
    const k = view.offsetWidth && v.width ? v.width / view.offsetWidth : 1;
    const left = v.left + view.clientLeft * k, width = view.clientWidth * k;
    const rtl = getComputedStyle(view).direction === 'rtl';
    if (rtl && place === 'start') place = 'end';
    else if (rtl && place === 'end') place = 'start';
    let by = 0;
    if (place === 'start') by = r.left - left;
    else if (place === 'end') by = r.right - (left + width);
    else if (place === 'center') by = (r.left + r.right) / 2 - (left + width / 2);
    else if (r.left < left) by = r.left - left;
    else if (r.right > left + width) by = Math.min(r.right - (left + width), r.left - left);
    if (by) view.scrollLeft += by / k;
  }
  function skipEarlierScrollRequests() {
    const marker = root.querySelector(':scope > .scrollrequest');
    if (marker && marker.dataset.scrollSeq !== root.dataset.scrollNew)
      scrollSeq = Math.max(scrollSeq, Number(marker.dataset.scrollSeq) || 0);
  }
  function followScrollRequest() {
    const marker = root.querySelector(':scope > .scrollrequest');
    const requested = marker ? Number(marker.dataset.scrollSeq) : 0;
    if (marker && requested > scrollSeq) {
      scrollSeq = requested;
      heldScroll = {key: marker.dataset.scrollTo, offset: marker.dataset.scrollOffset,
                    block: marker.dataset.scrollBlock, inline: marker.dataset.scrollInline,
                    scope: marker.dataset.scrollScope, view: null};
    }
    // While a context menu stands the page holds still under it: a scroll asked for then (a room
    // going back to its newest message as the press on a message took the keyboard down) would
    // carry the menu's message, and with it the menu, away before its item was chosen. The
    // request waits for the menu to close; a press or key of the person's that closes it drops it.
    if (heldScroll && !openMenu && carryOutScroll(heldScroll)) heldScroll = null;
  }
  const scrollPlaces = new Map();   // scroll view key -> where the person left it {top, left}
  // Where the scroll views stand is read once a frame: with the frame's update if one comes (on
  // the layout it makes anyway), else at the frame's start; always before the lazy rows write
  // their tails. Read in a scroll listener or after an update's writes it made the browser lay
  // the long page out again at once (tens of milliseconds each). A scroll, a view new to the page and an update that may have moved views
  // say what to read; the reports (a phase each) carry what was read then.
  // view -> {phases: [...], follow: whether its scroll moved it, resized: whether its content changed size}
  const scrollReads = new Map();
  const toldPhases = new WeakMap();   // view -> the phase the window last heard of it
  const toldGeometry = new WeakMap();   // view -> the geometry the window last heard of it
  let scrollReadFrame = 0, scrollReadTimer = 0, movedScrollsToCheck = false;
  function readScrollSoon(view, phase, follow) {
    const read = scrollRead(view);
    if (phase && read.phases[read.phases.length - 1] !== phase) read.phases.push(phase);
    read.follow = read.follow || follow;
    askScrollRead();
  }
  function scrollRead(view) {
    let read = scrollReads.get(view);
    if (!read) scrollReads.set(view, read = {phases: [], follow: false, resized: false});
    return read;
  }
  function askScrollRead() {
    if (scrollReadFrame) return;
    scrollReadFrame = requestAnimationFrame(readScrollsAtFrame);
    // A hidden page draws no frames.
    scrollReadTimer = setTimeout(readScrolls, 100);
  }
  // A frame that applies an update reads them in it, on the layout the update makes anyway: read
  // before it, the layout of what changed since the last frame came once more on its own.
  function readScrollsAtFrame() { if (!flushFrame) readScrolls(); }
  // Reads those waiting (only those `only` picks, if given).
  function readScrolls(only) {
    if (!scrollReadFrame) return;
    const reads = [];
    scrollReads.forEach(function (read, view) {
      if (only && !only(view)) return;
      reads.push([view, read]);
      scrollReads.delete(view);
    });
    if (!only) {
      cancelAnimationFrame(scrollReadFrame);
      clearTimeout(scrollReadTimer);
      scrollReadFrame = scrollReadTimer = 0;
    }
    if (movedScrollsToCheck && !only) {
      movedScrollsToCheck = false;
      followMovedScrollViews();
    }
    reads.forEach(function (entry) {
      const view = entry[0], read = entry[1];
      if (!view.isConnected) return;
      const top = view.scrollTop, left = view.scrollLeft;
      if (read.follow) scrollPlaces.set(view.dataset.id, {top: top, left: left});
      if (view.dataset.anchor === 'end') readEnd(view, read.follow);
      const geometry = [view.scrollHeight, top, view.clientHeight, view.clientWidth, left].join(',');
      if (!read.phases.length && read.resized) {
        // Content that changed size: told at rest only if what the window heard is no longer so. A
        // view still moving tells it with its rest; one not drawn (a page hidden under another)
        // measures nothing, and tells where it stands once it is drawn again.
        if (restsAwaited.has(view) || toldGeometry.get(view) === geometry || !view.getClientRects().length) return;
        post('scroll', view.dataset.id, 'idle,' + geometry);
        toldPhases.set(view, 'idle');
        toldGeometry.set(view, geometry);
        return;
      }
      read.phases.forEach(function (phase) {
        post('scroll', view.dataset.id, phase + ',' + geometry);
        toldPhases.set(view, phase);
        toldGeometry.set(view, geometry);
        if (phase === 'idle') {
          stats.restedAt = Math.round(top);   // where the last rest told stood, down and across
          stats.restedAcross = Math.round(left);
        }
      });
    });
  }
  // ---- followers of a scroll view (Node::followsScroll): drawn moved up by the view's offset from
  // its top, up to their cap, at each of its scrolls, in the frame that draws the scroll (the
  // window heard of a scroll a report later, and a follower it moved trailed the view by a frame or
  // more on a fast wheel). The window's layout keeps their resting place, the view at its top.
  function followedScrollOf(el) {
    const name = '.scroll[data-scroll-name="' + CSS.escape(el.dataset.follows) + '"]';
    for (let around = el.parentElement; around; around = around.parentElement) {
      const found = around.querySelector(name);
      if (found) return found;
    }
    return null;
  }
  function followScroll(el, view) {
    let cap = +el.dataset.followCap || 0;
    if (el.dataset.followCapOf !== undefined) {
      const named = el.querySelector('[data-scroll-name="' + CSS.escape(el.dataset.followCapOf) + '"]');
      cap = named ? named.offsetHeight : 0;
    }
    const moved = view ? Math.max(0, Math.min(view.scrollTop, cap)) : 0;
    const wanted = moved ? '0 ' + -moved + 'px' : '';
    if (el.style.translate !== wanted) el.style.translate = wanted;
    if (moved) movedFollowers.add(el);
    else movedFollowers.delete(el);
  }
  // Every follower (of `view` only, when given): after a scroll of it, and after each patch, which
  // writes the followers' styles as the window has them. A patch that ends an element's following
  // (or leaves its style as it was) keeps the move drawn: it is taken back here.
  const movedFollowers = new Set();
  function followScrolls(view) {
    if (!view) {
      movedFollowers.forEach(function (el) {
        if (el.isConnected && el.dataset.follows !== undefined) return;
        movedFollowers.delete(el);
        if (el.isConnected) el.style.translate = '';
      });
    }
    root.querySelectorAll('[data-follows]').forEach(function (el) {
      const followed = followedScrollOf(el);
      if (!view || followed === view) followScroll(el, followed);
    });
  }
  document.addEventListener('scroll', function (e) {
    const t = e.target;
    if (!t.classList || !t.classList.contains('scroll')) return;
    if (t.dataset.scrollName !== undefined) followScrolls(t);
    // The lazy rows look at the view in this frame; they read after where the view stands.
    scheduleLazyRows(t);
    const now = Date.now();
    let phase = '';
    if (now - (scrollPosts.get(t) || 0) > 100) {
      scrollPosts.set(t, now);
      phase = programmatic ? 'animating' : 'interacting';
    }
    readScrollSoon(t, phase, true);
    // Where a burst of scrolling came to rest always reaches the window, each view on its own
    // timer (one view's rest is not cancelled by another's turn).
    clearTimeout(scrollTimers.get(t));
    restsAwaited.add(t);
    scrollTimers.set(t, setTimeout(function () {
      scrollTimers.delete(t);
      restsAwaited.delete(t);
      readScrollSoon(t, 'idle', false);
    }, 200));
  }, true);
  // A press or a key tells the window at once where each view that moves, or has not been told at
  // rest yet, stands: the press may leave the page (a library opened from the home), and the window
  // keeps the page's place as it last heard it, up to 100 ms of scrolling before, or before the
  // scroll's last moves when the press came within the wait for its rest. (Its rest still follows.)
  function tellMovingViews() {
    if (!restsAwaited.size) return;
    restsAwaited.forEach(function (view) {
      const told = toldPhases.get(view);
      readScrollSoon(view, told && told !== 'idle' ? told : 'interacting', true);
    });
    readScrolls();
  }
  document.addEventListener('pointerdown', tellMovingViews, {capture: true, passive: true});
  document.addEventListener('keydown', tellMovingViews, {capture: true, passive: true});
  // A scroll view whose element is new to the page (the first body, a reload, or an element the
  // page had to make again while its view lives on) stands where the person left that view, and
  // the window hears where it stands: what the window shows from the offset (a header faded while
  // the page is scrolled) always follows the page, never an element that is gone.
  const seenScrolls = new WeakSet();
  // A view whose width changes with no scroll (a panel resized, the window turned) tells the window
  // its new width: views size their columns by it. One the window follows (data-geometry) tells its
  // new height too (a room above a bar that came or went, a window made lower): views size
  // themselves by the room they measure, and build the rows of what they show.
  const scrollSizes = new WeakMap();
  const scrollResizes = typeof ResizeObserver === 'function' ? new ResizeObserver(function (entries) {
    entries.forEach(function (entry) {
      const view = entry.target;
      if (view.isConnected && view.dataset.anchor === 'end') endBoxChanged(view);
      if (!view.isConnected) return;
      const size = view.clientWidth + (view.dataset.geometry ? ',' + view.clientHeight : '');
      if (scrollSizes.get(view) === size) return;
      scrollSizes.set(view, size);
      readScrollSoon(view, 'idle', false);
    });
  }) : null;
  // Content that changes size with no scroll (a section above the rows comes or goes, a banner
  // closes, pictures are laid out) changes what the view shows, and a window that follows the view's
  // geometry (data-geometry: it builds the rows near what the view shows by where it last heard the
  // view stands) hears the new geometry, read once a frame with the other views. A view the person
  // moves tells its geometry with its rest (a report at each change under the moving rows would
  // flood the window), and one anchored at its end that its growing content moves to its end (see
  // followEnd) with the scroll that moves it.
  const watchedSizes = new WeakSet();
  const contentResizes = typeof ResizeObserver === 'function' ? new ResizeObserver(function (entries) {
    entries.forEach(function (entry) {
      const content = entry.target, view = content.parentElement;
      if (!view || !content.isConnected) {
        // Gone from the page (an update made it anew): the view's new content is watched instead.
        contentResizes.unobserve(content);
        watchedSizes.delete(content);
        return;
      }
      if (!seenScrolls.has(view) || !view.dataset.geometry) return;
      scrollRead(view).resized = true;
      askScrollRead();
    });
  }) : null;
  function watchContentSizes(view) {
    if (!contentResizes || !view.dataset.geometry) return;
    for (const content of view.children) {
      if (watchedSizes.has(content)) continue;
      watchedSizes.add(content);
      contentResizes.observe(content);
    }
  }
  // Where the window last saw each list come to rest, down and across (in this page or another, before a reload),
  // with a page's whole body: a view this page has not placed itself stands there. A view anchored
  // at its end that stood at its end shows its end again (what came since, too).
  function takeScrollPlaces(given) {
    if (!given || typeof given !== 'object') return;
    Object.keys(given).forEach(function (k) {
      const place = given[k];
      if (scrollPlaces.has(k) || !Array.isArray(place)) return;
      const top = isFinite(place[0]) && place[0] > 0 ? place[0] : 0;
      const left = isFinite(place[2]) && place[2] > 0 ? place[2] : 0;
      if (!top && !left) return;
      scrollPlaces.set(k, {top: top, left: left, belowEnd: isFinite(place[1]) ? place[1] : 0, given: true});
    });
  }
  function followNewScrollViews() {
    scrollPlaces.forEach(function (_, k) { if (!keyed(k)) scrollPlaces.delete(k); });
    root.querySelectorAll('.scroll').forEach(function (view) {
      if (!view.dataset.id) return;
      watchContentSizes(view);   // a view's content (or whether it is followed) may change with any update
      if (seenScrolls.has(view)) return;
      seenScrolls.add(view);
      let place = scrollPlaces.get(view.dataset.id);
      if (place && place.given && view.dataset.anchor === 'end' && place.belowEnd <= 1 + endPadding(view)) {
        scrollPlaces.delete(view.dataset.id);
        place = undefined;
      }
      if (place && view.scrollTop === 0 && view.scrollLeft === 0 && (place.top || place.left)) {
        programmatic = true;
        view.scrollTop = place.top;
        view.scrollLeft = place.left;
        setTimeout(function () { programmatic = false; }, 50);
      } else if (!place && view.dataset.anchor === 'end') {
        // A view anchored at its end comes showing its end (a chat's newest message).
        moveScroll(view, view.scrollHeight);
      }
      if (view.dataset.anchor === 'end') followEnd(view, true);
      if (scrollResizes) scrollResizes.observe(view);
      readScrollSoon(view, 'idle', false);
    });
  }
  // A scroll view the page keeps while its content changes (one view for two pages the window
  // swaps within it, an element moved to a new place, which leaves it at its top) can stand
  // somewhere else than it stood at its last scroll, with no scroll event to say so: the window
  // hears where it stands now. Looked at in the frame after an update (see readScrolls).
  function followMovedScrollViews() {
    if (programmatic) return;   // a scroll the page asked for reports itself
    root.querySelectorAll('.scroll').forEach(function (view) {
      const place = view.dataset.id ? scrollPlaces.get(view.dataset.id) : null;
      if (!place || !seenScrolls.has(view)) return;
      if (place.top === view.scrollTop && place.left === view.scrollLeft) return;
      scrollPlaces.set(view.dataset.id, {top: view.scrollTop, left: view.scrollLeft});
      scheduleLazyRows(view);
      const geometry = [view.scrollHeight, view.scrollTop, view.clientHeight, view.clientWidth, view.scrollLeft].join(',');
      post('scroll', view.dataset.id, 'idle,' + geometry);
      toldGeometry.set(view, geometry);
    });
  }

  // ---- scroll views anchored at their end (data-anchor "end", a chat's list): one standing at its
  // end stays there as its content grows (an update, a picture laid out), and one scrolled up
  // stays where it was; the rows built above what is in sight (a column built from its end, see
  // the lazy rows) leave the rows in sight where they were. Whether a view stands at its end
  // follows its scrolling, not its content: content that grew under it leaves it pinned.
  const pinnedAtEnd = new WeakMap();   // view -> whether it stands at its end
  // At its end: below what it shows lies at most the bottom padding its content was given (a
  // request to show its last row at the bottom leaves that out of sight).
  function atEnd(view) { return view.scrollTop + view.clientHeight >= view.scrollHeight - 1 - endPadding(view); }
  function endPadding(view) {
    let padding = 0;
    for (let el = view; el.childElementCount === 1; el = el.firstElementChild)
      padding += parseFloat(getComputedStyle(el.firstElementChild).paddingBottom) || 0;
    return padding;
  }
  // Moves a view by the page, not the person: the window hears it as a programmatic scroll.
  function moveScroll(view, top) {
    if (Math.abs(view.scrollTop - top) < 0.5) return;
    programmatic = true;
    setTimeout(function () { programmatic = false; }, 50);
    view.scrollTop = top;
  }
  // A scroll that comes with a change of the view's own box (the window turned or resized, a bar
  // coming or going below it) is the browser's, not the person's: it keeps a row in sight as the
  // rows are laid out anew at another width, or the offset as the box grows shorter. A view at its
  // end stays pinned through it and is put back at its end; only a scroll in a box of the same size
  // says where the person took it. (The box is read with each scroll read and as the box changes,
  // whichever comes first: a layout the page asks for on a resize makes the browser's scroll heard
  // before the box's change.)
  const endBoxes = new WeakMap();   // view -> its box at the last look
  function endBoxChanged(view) {
    const box = view.clientWidth + 'x' + view.clientHeight;
    const changed = endBoxes.has(view) && endBoxes.get(view) !== box;
    endBoxes.set(view, box);
    if (changed && pinnedAtEnd.get(view) && !atEnd(view)) moveScroll(view, view.scrollHeight);
    return changed;
  }
  function readEnd(view, moved) {
    if (!endBoxChanged(view) && moved) pinnedAtEnd.set(view, atEnd(view));
  }
  const endResizes = typeof ResizeObserver === 'function' ? new ResizeObserver(function (entries) {
    entries.forEach(function (entry) {
      const view = entry.target.parentElement;
      if (view && pinnedAtEnd.get(view) && !atEnd(view)) moveScroll(view, view.scrollHeight);
    });
  }) : null;
  // A view new to the page starts pinned where it stands at its end; its content (made anew by an
  // update, too) is watched for its size.
  const watchedContent = new WeakSet();
  function followEnd(view, fresh) {
    if (fresh) {
      pinnedAtEnd.set(view, atEnd(view));
      endBoxes.set(view, view.clientWidth + 'x' + view.clientHeight);
    }
    if (!endResizes) return;
    for (const content of view.children) {
      if (watchedContent.has(content)) continue;
      watchedContent.add(content);
      endResizes.observe(content);
    }
  }
  // Before an update: where each anchored view stands (pinned, or the first row in sight under a
  // lazy column's head and its place); after it, each is put back there.
  function endPlaces() {
    const places = [];
    root.querySelectorAll('.scroll.col[data-anchor="end"]').forEach(function (view) {
      if (pinnedAtEnd.get(view)) return places.push({view: view, pinned: true});
      const head = view.querySelector('.lazyhead');
      const row = head && firstRowInSight(head, view.getBoundingClientRect().top);
      if (row) places.push({view: view, row: row, top: row.getBoundingClientRect().top});
    });
    return places;
  }
  // The first of the rows after `head` whose bottom lies below `top` (rows stand in order: found by halves).
  function firstRowInSight(head, top) {
    const rows = [];
    for (let el = head.nextElementSibling; el; el = el.nextElementSibling) rows.push(el);
    let low = 0, high = rows.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (rows[middle].getBoundingClientRect().bottom <= top) low = middle + 1;
      else high = middle;
    }
    return rows[Math.min(low, rows.length - 1)] || null;
  }
  function keepEndPlaces(places) {
    places.forEach(function (place) {
      if (!place.view.isConnected) return;
      followEnd(place.view, false);
      if (place.pinned) {
        if (!atEnd(place.view)) moveScroll(place.view, place.view.scrollHeight);
      } else if (place.row.isConnected) {
        const moved = (place.row.getBoundingClientRect().top - place.top) / zoom;
        if (Math.abs(moved) >= 0.5) moveScroll(place.view, place.view.scrollTop + moved);
      }
    });
  }

  // ---- lazy rows: a lazy stack builds only its first children and ends in a tail (.lazytail)
  // standing for the others. The page gives the tail their room at the built children's mean size,
  // and asks the window to build more while the tail is within a view's size past what its scroll
  // view shows (checked once a frame after an update, a scroll or a resize). A row's tail runs
  // across (its sideways scroll view shows it); a column's or a grid's (data-lazy-axis "y") runs
  // down, below rows of the grid's columns, and the nearest scroll view that scrolls down shows it.
  // A column built from its end starts with a head (.lazyhead) standing for the children before
  // the built ones: the page asks for more while it is within a view's height above what the view
  // shows, and as its room changes the rows after it stay where they were in sight.
  const lazyAsked = new WeakMap();   // tail -> the count last asked for
  // How many lazy stacks shown have asked the window for more than it has built yet: 0 once the
  // page holds every row it asked for (a late answer still builds rows in, above or below).
  Object.defineProperty(stats, 'lazyRowsAwaited', {get: function () {
    let awaited = 0;
    root.querySelectorAll('.lazytail,.lazyhead').forEach(function (tail) {
      if ((Number(tail.dataset.lazyRemaining) || 0) > 0 &&
          (lazyAsked.get(tail) || 0) > (Number(tail.dataset.lazyBuilt) || 0)) awaited++;
    });
    return awaited;
  }});
  let lazyFrame = 0, lazyAll = false;
  const lazyViews = new Set();
  function scheduleLazyRows(view) {
    if (view) lazyViews.add(view); else lazyAll = true;
    if (!lazyFrame) lazyFrame = requestAnimationFrame(checkLazyRowsAtFrame);
  }
  // A frame that applies an update checks every lazy row after it (see applyArrived).
  function checkLazyRowsAtFrame() {
    if (!flushFrame) return checkLazyRows();
    lazyFrame = 0;
    lazyAll = true;
  }
  // Every lazy row at once, in place of a check the next frame would make.
  function checkLazyRowsNow() {
    if (lazyFrame) cancelAnimationFrame(lazyFrame);
    lazyAll = true;
    checkLazyRows();
  }
  function lazyView(tail) { return tail.closest(tail.dataset.lazyAxis === 'y' ? '.scroll.col' : '.scroll'); }
  // A tail's room for `remaining` children at the size each line of them was measured at.
  function tailSize(remaining, room) {
    return Math.max(1, Math.round(Math.ceil(remaining / room.columns) * room.each - room.gap)) + 'px';
  }
  // After an update built more of a stack, its tail gets the room of the children still left at
  // the size last measured, before anything reads the layout: the page lays out once with the new
  // children and the smaller tail, and the next check finds the room as it stands. Left with its
  // old room until then, the page was laid out once with both and again as the tail shrank. A
  // tail new to the page gets the room a stack like it was measured at (a shelf of posters below
  // the others): sized only at its check, each new row laid the page out a second time.
  const lazyRoom = new WeakMap();   // tail -> {each, columns, gap, down}, as last measured
  const likeRooms = new Map();      // a stack's look (its class, its first child's) -> its room
  function stackLook(tail) {
    const stack = tail.parentElement, first = stack && stack.firstElementChild;
    return stack ? stack.className + '|' + (first && first !== tail ? first.className : '') : '';
  }
  function holdLazyRoom() {
    root.querySelectorAll('.lazytail').forEach(function (tail) {
      const room = lazyRoom.get(tail) || likeRooms.get(stackLook(tail));
      const remaining = Number(tail.dataset.lazyRemaining) || 0;
      if (!room || !remaining) return;
      const side = room.down ? 'height' : 'width', size = tailSize(remaining, room);
      if (tail.style[side] !== size) tail.style[side] = size;
    });
  }
  function checkLazyRows() {
    lazyFrame = 0;
    // Where the views stand is read first: the tails are sized below.
    readScrolls();
    let tails = [...root.querySelectorAll('.lazytail,.lazyhead')];
    if (!lazyAll) tails = tails.filter(function (tail) { return lazyViews.has(lazyView(tail)); });
    lazyAll = false;
    lazyViews.clear();
    // Every position is read before any tail is sized, so the page lays out once.
    const plans = tails.map(function (tail) {
      const built = Number(tail.dataset.lazyBuilt) || 0, remaining = Number(tail.dataset.lazyRemaining) || 0;
      if (!remaining || !tail.getClientRects().length) return null;   // nothing left, or not drawn
      if (tail.classList.contains('lazyhead')) return headPlan(tail, built, remaining);
      const down = tail.dataset.lazyAxis === 'y';
      const stack = tail.parentElement, first = stack.firstElementChild, style = getComputedStyle(stack);
      // Places in the app area's own pixels (the browser's boxes are in the page's), along the stack.
      const near = function (el) { const r = el.getBoundingClientRect(); return (down ? r.top : r.left) / zoom; };
      const tailStart = near(tail);
      const start = first && first !== tail ? near(first) : tailStart;
      const gap = parseFloat(down ? style.rowGap : style.columnGap) || 0;
      // A grid's children stand in rows of its columns; the tail starts a row of its own.
      const columns = stack.classList.contains('grid')
        ? Math.max(1, style.gridTemplateColumns.split(' ').filter(Boolean).length) : 1;
      const lines = Math.ceil(built / columns);
      const each = lines > 0 && tailStart > start ? (tailStart - start) / lines : 44 + gap;
      const view = lazyView(tail);
      const box = view ? view.getBoundingClientRect() : root.getBoundingClientRect();
      const reach = (down ? box.bottom + box.height : box.right + box.width) / zoom;
      const wanted = tailStart > reach ? 0
        : Math.min(built + remaining, (lines + Math.ceil((reach - tailStart) / each) + 1) * columns);
      const room = {each: each, columns: columns, gap: gap, down: down};
      lazyRoom.set(tail, room);
      if (lines > 0 && tailStart > start) likeRooms.set(stackLook(tail), room);
      // The room stands for children not built yet at an estimate of their size: one that moved by
      // less than half a line stays as it is (a new size lays the whole page out again).
      const held = tail.style[down ? 'height' : 'width'], size = tailSize(remaining, room);
      const kept = held && Math.abs(parseFloat(held) - parseFloat(size)) < each / 2;
      return {tail: tail, down: down, size: kept ? held : size, wanted: wanted};
    });
    const resized = [];
    plans.forEach(function (plan) {
      if (!plan) return;
      const side = plan.down ? 'height' : 'width';
      if (plan.tail.style[side] !== plan.size) {
        plan.tail.style[side] = plan.size;
        if (plan.row) resized.push(plan);
      }
      if (!plan.wanted || (lazyAsked.get(plan.tail) || 0) >= plan.wanted) return;
      lazyAsked.set(plan.tail, plan.wanted);
      post('lazy', target(plan.tail), String(plan.wanted));
    });
    // A head's new room moved the rows after it: they go back where they stood in sight.
    keepEndPlaces(resized.map(function (plan) { return {view: plan.view, row: plan.row, top: plan.top}; }));
  }
  // A head's room at the mean size of the built rows after it, and how many of the last children
  // the page needs: those built, and as many as cover the head from a view's height above what the
  // view shows to where the built rows start.
  function headPlan(head, built, remaining) {
    const stack = head.parentElement, row = head.nextElementSibling, last = stack.lastElementChild;
    const view = lazyView(head);
    if (!row || !view) return null;
    const gap = parseFloat(getComputedStyle(stack).rowGap) || 0;
    const r = row.getBoundingClientRect();
    const start = r.top / zoom, end = last.getBoundingClientRect().bottom / zoom;
    const each = built > 0 && end > start ? (end - start + gap) / built : 44 + gap;
    const box = view.getBoundingClientRect();
    const reach = (box.top - box.height) / zoom;
    const wanted = start < reach ? 0 : Math.min(built + remaining, built + Math.ceil((start - reach) / each) + 1);
    const size = Math.max(1, Math.round(remaining * each - gap)) + 'px';
    return {tail: head, down: true, size: size, wanted: wanted, view: view, row: row, top: r.top};
  }
  window.addEventListener('resize', function () { scheduleLazyRows(null); fitText(); });

  // ---- text that shrinks to fit (a minimum scale factor, --minscale in its style): a text cut at
  // its line limit is drawn smaller, as far as it needs and never below that share of its size.
  // Checked after every update and resize; all are put back first and measured together, so the
  // page lays out once for them.
  function fitText() {
    const texts = Array.from(root.querySelectorAll('[style*="--minscale"]'));
    if (!texts.length) return;
    texts.forEach(function (el) {
      if (el.dataset.fitFrom === undefined) return;
      el.style.fontSize = el.dataset.fitFrom;
      delete el.dataset.fitFrom;
    });
    const plans = texts.map(function (el) {
      if (!el.getClientRects().length) return null;
      const line = lineOf(el);
      // A text of more lines than one is clamped in its own box of those lines.
      const lines = el.querySelector(':scope>.lines') || el;
      const wide = line.need > line.room + 0.01, tall = lines.scrollHeight > lines.clientHeight + 1;
      if (!wide && !tall) return null;
      const style = getComputedStyle(el);
      const least = parseFloat(style.getPropertyValue('--minscale')) || 1;
      let share = 1;
      if (wide) share = Math.min(share, line.room / line.need);
      if (tall) share = Math.min(share, lines.clientHeight / lines.scrollHeight);
      const from = parseFloat(style.fontSize);
      return {el: el, from: from, least: least, wide: wide, share: Math.max(least, Math.floor(share * 100) / 100)};
    });
    plans.forEach(function (plan) {
      if (!plan) return;
      plan.el.dataset.fitFrom = plan.el.style.fontSize;
      plan.el.style.fontSize = plan.from * plan.share + 'px';
    });
    // A face's glyphs do not narrow exactly with its size: a line drawn at its share may still be
    // over its box by a fraction of a pixel, and is then cut with an ellipsis all the same (the
    // games lobby's title at a phone's width). Such a line goes down a hundredth more at a time.
    for (let step = 0; step < 4; ++step) {
      const over = plans.filter(function (plan) {
        if (!plan || !plan.wide || plan.share <= plan.least) return false;
        const line = lineOf(plan.el);
        return line.need > line.room + 0.01;
      });
      if (!over.length) break;
      over.forEach(function (plan) {
        plan.share = Math.max(plan.least, Math.round((plan.share - 0.01) * 100) / 100);
        plan.el.style.fontSize = plan.from * plan.share + 'px';
      });
    }
  }

  // The width a one-line text needs and the width its box gives it, to the fraction of a pixel
  // (scrollWidth and clientWidth are whole pixels: a line over by less than one is still cut).
  function lineOf(el) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const style = getComputedStyle(el);
    const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
    const border = (parseFloat(style.borderLeftWidth) || 0) + (parseFloat(style.borderRightWidth) || 0);
    return {need: range.getBoundingClientRect().width, room: el.getBoundingClientRect().width - padding - border};
  }

  // Runs `job` once the page is idle (within two seconds even on a page that never is).
  function atIdle(job) {
    if (window.requestIdleCallback) requestIdleCallback(job, {timeout: 2000});
    else setTimeout(job, 200);
  }

  // ---- the text faces warmed at idle: the first text laid out in a face at a size (and the first
  // of the fallback face that draws Chinese) holds the page's main thread while the browser loads
  // the face and sets it up at that size: the player's controls over a first screen of Latin text
  // took some 37 ms to style and lay out the first time, 24 with the faces used before (the CPU
  // slowed four times). A screen that comes over the first one (the player's controls, laid out
  // while its picture starts) would pay it then. Once the first screen is up, a box nobody sees
  // lays out a line of Latin, digits and Chinese in the text styles' sizes (Platform/UI/Font.cpp)
  // at the weights the app draws in, and goes.
  const warmedSizes = [11, 12, 13, 15, 16, 17, 20, 22, 28, 34];
  const warmedWeights = ['400', '500', '600', '700'];
  let textWarmAsked = false;
  function warmText() {
    if (textWarmAsked) return;
    textWarmAsked = true;
    const warm = function () {
      const box = document.createElement('div');
      box.setAttribute('aria-hidden', 'true');
      box.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;visibility:hidden;' +
                          'contain:strict;pointer-events:none';
      warmedSizes.forEach(function (size) {
        warmedWeights.forEach(function (weight) {
          const line = document.createElement('span');
          line.style.fontSize = size + 'px';
          line.style.fontWeight = weight;
          line.textContent = 'Ag 0123456789:. 播放…';
          box.appendChild(line);
        });
      });
      document.body.appendChild(box);
      // Laid out here, in this idle task.
      if (box.lastChild.getBoundingClientRect().width > 0) stats.textWarmed = performance.now();
      box.remove();
    };
    atIdle(warm);
  }

  // ---- pull to refresh: inside a refreshable element, the wheel turned upward or a drag downward
  // past the top of a scroll view that stands at its top asks the window to refresh (once per pull)
  const pullWheel = 120, pullDrag = 90;
  let pulled = {host: null, amount: 0, at: 0};
  // Where each scroll view stood at its last scroll, and since when (the page's clock). The browser
  // scrolls by a turn no listener of the page may cancel before the page hears it: as the turn
  // comes, a list it brought back to its top already stands there, and only this tells a turn that
  // scrolled the list to its top (no pull) from one past a list that stood there.
  const scrollStands = new WeakMap();   // view -> {top, since}
  document.addEventListener('scroll', function (e) {
    const view = e.target;
    if (!view.classList || !view.classList.contains('scroll')) return;
    const stood = scrollStands.get(view);
    if (!stood || stood.top !== view.scrollTop) scrollStands.set(view, {top: view.scrollTop, since: performance.now()});
  }, {capture: true, passive: true});
  // Whether `view` stood at its top before the wheel turn `e` was made (a view never scrolled has
  // stood there since it came).
  function stoodAtTopBefore(view, e) {
    if (!view) return true;
    const stood = scrollStands.get(view);
    if (!stood) return true;
    if (stood.top > 0) {
      // Moved since its last scroll event: by this turn (that event is still to come).
      scrollStands.set(view, {top: view.scrollTop, since: performance.now()});
      return false;
    }
    return stood.since < e.timeStamp;
  }
  function pullScroll(t) {
    const host = t && t.closest && t.closest('[data-refresh]');
    if (!host || !root.contains(host)) return null;
    // The view that scrolls down: a sideways row inside a list (a shelf of posters) always stands
    // at its top, and a turn upward over it in the middle of the list is no pull.
    const view = t.closest('.scroll.col');
    if (!view || !host.contains(view) && view !== host) return {host: host, view: null, top: true};
    return {host: host, view: view, top: view.scrollTop <= 0};
  }
  function askRefresh(host) {
    pulled = {host: null, amount: 0, at: 0};
    // The window starts nothing while that refresh runs (it renders the element busy meanwhile).
    if (host.dataset.refresh === 'busy') return;
    post('refresh', host.dataset.id);
  }
  document.addEventListener('wheel', function (e) {
    const found = pullScroll(e.target);
    if (!found || !found.top || e.deltaY >= 0 || !stoodAtTopBefore(found.view, e)) { pulled.amount = 0; return; }
    const now = Date.now();
    if (pulled.host !== found.host || now - pulled.at > 400) pulled = {host: found.host, amount: 0, at: now};
    pulled.at = now;
    pulled.amount += -e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1);
    if (pulled.amount >= pullWheel) askRefresh(found.host);
  }, {passive: true, capture: true});
  // A drag pulls while the scroll view it began in stands at its top: one scrolled away meanwhile
  // (the wheel turned during the drag) ends the pull, and the list is not refreshed from its middle.
  let drag = null;
  document.addEventListener('pointerdown', function (e) {
    const found = e.isPrimary && pullScroll(e.target);
    drag = found && found.top ? {host: found.host, view: found.view, y: e.clientY, pointer: e.pointerId} : null;
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (!drag || e.pointerId !== drag.pointer) return;
    if (drag.view && drag.view.scrollTop > 0) { drag = null; return; }
    if (e.clientY - drag.y >= pullDrag) { const host = drag.host; drag = null; askRefresh(host); }
  }, true);
  document.addEventListener('pointerup', function () { drag = null; }, true);
  // A finger's drag the browser takes for scrolling is no pointer any more, but its touches go on:
  // a pull down from the top scrolls nothing, and they tell how far the finger went.
  document.addEventListener('pointercancel', function (e) {
    if (drag && e.pointerType === 'touch' && e.pointerId === drag.pointer) drag.touches = true;
    else drag = null;
  }, true);
  function pullByTouch(e) {
    if (!drag || !drag.touches) return;
    const finger = e.changedTouches && e.changedTouches[0];
    if (!finger || (drag.view && drag.view.scrollTop > 0)) { drag = null; return; }
    if (finger.clientY - drag.y >= pullDrag) { const host = drag.host; drag = null; askRefresh(host); }
    else if (e.type !== 'touchmove') drag = null;
  }
  ['touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
    document.addEventListener(type, pullByTouch, {capture: true, passive: true});
  });

  // ---- a sheet dragged down closes, as on the phone: a drag (the main button held, or a finger)
  // that starts on the frontmost sheet's grabber, its top bar or its content while every list it
  // starts in stands at its top moves the sheet down with the pointer; let go past a third of its
  // height, or with a quick downward flick, it slides away and the window hears the same `dismiss`
  // a press outside sends; else it springs back. A list scrolled away from its top scrolls under
  // a drag down, and a drag up scrolls a list at its top; a press that travels less than the slop
  // is a tap of the row it began on. A sheet whose content holds it open (its backdrop dismisses
  // nothing) stays put, and a list that refreshes is pulled, not the sheet.
  // The pointer that moved the sheet keeps it to the end: brought back above where it began, it
  // scrolls the list it started in (the sheet back in its place), and down again it scrolls that
  // list back to its top and moves the sheet once more, as one finger does on the phone.
  // On the phone a sheet that offers more than one height (data-detents) grows and shrinks between
  // them under the drag: it is let go at the nearest (a flick takes it on to the next one that
  // way), and only below its lowest one does it go down and close as above. Grown to its highest,
  // what the pointer goes on up by scrolls the list, as from a sheet's single height.
  // Where the sheet stands is kept in a style sheet of the page's own, keyed by the panel's id:
  // an update that morphs the sheet meanwhile leaves the drag where it is, and the height the
  // sheet was let go at stays the sheet's while it is open.
  const sheetDragSlop = 6, sheetFlick = 1.0;   // CSS pixels; pixels per millisecond, downward
  const sheetListSlowing = 0.004;               // pixels per millisecond, each millisecond
  const sheetPlaces = document.createElement('style');
  document.head.appendChild(sheetPlaces);
  const sheetRules = new Map();     // layer key -> its rules
  const sheetHeights = new Map();   // layer key -> {name, css}: the height it was let go at, not its first
  let sheetDrag = null;             // {layer, key, pointer, y0, dy, height, moving, samples, list, heights, h0}
  let sheetClosing = null;          // {key, seq}: slid away, until the window has answered
  // A finger's drag down inside a sheet that closes by a drag is the page's (the browser pans a
  // list only upward there, so a drag up scrolls it), but inside a list scrolled away from its
  // top the browser's again: the lists of sheets that stand away from their top, by key, in a
  // style sheet of the page's own, which updates leave as it is.
  const sheetScrolls = document.createElement('style');
  document.head.appendChild(sheetScrolls);
  const sheetScrolled = new Set();
  document.addEventListener('scroll', function (e) {
    const view = e.target;
    if (!view.closest || !view.dataset || !view.dataset.id || !view.closest('#root > .layer.Sheet > .panel')) return;
    const away = view.scrollTop > 0;
    if (away === sheetScrolled.has(view.dataset.id)) return;
    if (away) sheetScrolled.add(view.dataset.id);
    else sheetScrolled.delete(view.dataset.id);
    for (const k of Array.from(sheetScrolled)) if (!keyed(k)) sheetScrolled.delete(k);
    sheetScrolls.textContent = Array.from(sheetScrolled).map(function (k) {
      const id = '[data-id="' + CSS.escape(k) + '"]';
      return ':where(' + id + ',' + id + ' *){touch-action:auto}';
    }).join('\n');
  }, true);
  function placeSheet(key, rules) {
    if (rules) sheetRules.set(key, rules);
    else sheetRules.delete(key);
    writeSheetPlaces();
  }
  function writeSheetPlaces() {
    for (const k of Array.from(sheetHeights.keys())) if (!keyed(k)) sheetHeights.delete(k);
    // The heights the page let sheets go at (a phone's only: the tablet's form sheet has one), and
    // below its highest a sheet's content leaves the browser no vertical pan: a drag up grows it.
    const kept = Array.from(sheetHeights, function (entry) {
      const id = '[data-id="' + CSS.escape(entry[0] + ':panel') + '"]';
      return '#root>.layer>' + id + '{height:' + entry[1].css + '!important}' +
             ':where(' + id + ',' + id + ' *){touch-action:' + (entry[1].highest ? 'pan-x pan-down' : 'pan-x') + '}';
    });
    sheetPlaces.textContent = (kept.length ? '@media (max-width:639px){' + kept.join('\n') + '}\n' : '') +
                              Array.from(sheetRules.values()).join('\n');
  }
  function sheetRulesFor(key, panel, backdrop) {
    const id = function (part) { return '[data-id="' + CSS.escape(key + ':' + part) + '"]'; };
    return '#root>.layer>' + id('panel') + '{' + panel + '}#root>.layer>' + id('backdrop') + '{' + backdrop + '}';
  }
  // The heights a phone's sheet offers, lowest first, in the app's pixels: "large" as the style
  // sheet draws a sheet (92% of the window), "medium" half of it, "height:N" N. None on the tablet
  // (its form sheet has one height) and for a sheet of one height.
  function sheetHeightsOf(layer) {
    const names = (layer.dataset.detents || '').split(',').filter(Boolean);
    const grabber = layer.querySelector(':scope > .panel > .grabber');
    if (names.length < 2 || !grabber || getComputedStyle(grabber).display === 'none') return null;
    const whole = layer.clientHeight;
    const heights = names.map(function (name) {
      if (name === 'large') return {name: name, px: whole * 0.92, css: '92%'};
      if (name === 'medium') return {name: name, px: whole * 0.5, css: '50%'};
      const px = parseFloat(name.slice(7)) || 0;
      return {name: name, px: px, css: px + 'px'};
    });
    heights.forEach(function (h, i) { h.first = i === 0; });
    heights.sort(function (a, b) { return a.px - b.px; });
    heights[heights.length - 1].highest = true;
    return heights;
  }
  // Whether the sheet stands at its large height now (first, or let go there).
  function sheetAtLarge(layer) {
    const kept = sheetHeights.get(layer.dataset.id);
    return kept ? kept.name === 'large' : layer.dataset.detent === 'large';
  }
  function sheetDragStart(t) {
    const layers = root.querySelectorAll(':scope > .layer');
    const front = layers[layers.length - 1];
    if (!front || !front.classList.contains('Sheet') || !t || !t.closest || !front.contains(t)) return null;
    const panel = front.querySelector(':scope > .panel');
    if (!panel || !panel.contains(t)) return null;
    // A field and a node that takes the pointer itself keep their drags; a control (a row, a
    // button) gives its press to the sheet once it travels. The grabber and the top bar drag the
    // sheet, a list that refreshes under them or not; in the content that list is pulled instead.
    if (t.closest('input,textarea,select,[contenteditable],[data-pointer],[data-magnify]')) return null;
    const bar = panel.querySelector('.navbar');
    const handle = t === panel || t.classList.contains('grabber') || (bar && bar.contains(t));
    if (!handle && t.closest('[data-refresh]')) return null;
    // Nor does a drag start inside a list that stands away from its top. The innermost list that
    // scrolls is the one the pointer scrolls once it goes back above where it began.
    let list = null;
    for (let s = t.closest('.scroll,.sheetcontent,.list'); s && panel.contains(s); s = s.parentElement && s.parentElement.closest('.scroll,.sheetcontent,.list')) {
      if (s.scrollTop > 0) return null;
      if (!list && !handle && s.scrollHeight > s.clientHeight + 1) list = s;
    }
    return {layer: front, key: front.dataset.id, panel: panel, list: list,
            held: !front.querySelector(':scope > .backdrop[data-ev="dismiss"]')};
  }
  document.addEventListener('pointerdown', function (e) {
    if (sheetDrag || !e.isPrimary || e.button !== 0 || sheetClosing) return;
    const start = sheetDragStart(e.target);
    if (!start) return;
    // The sheet's drag, not the list's pull to refresh under it.
    drag = null;
    if (start.held) return;
    try { e.target.setPointerCapture(e.pointerId); } catch (_) {}
    sheetDrag = {layer: start.layer, key: start.key, pointer: e.pointerId, y0: e.clientY, dy: 0,
                 height: start.panel.offsetHeight, moving: false, samples: [{y: 0, t: e.timeStamp}],
                 list: start.list, heights: sheetHeightsOf(start.layer), h0: start.panel.offsetHeight};
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (!sheetDrag || e.pointerId !== sheetDrag.pointer) return;
    const d = sheetDrag;
    // The browser's pixels; a zoomed app area moves its own by the zoom.
    const offset = (e.clientY - d.y0) / zoom;
    if (!d.moving) {
      // Up, the drag is the sheet's only while it can grow.
      const grows = d.heights && d.h0 < d.heights[d.heights.length - 1].px - 1;
      if (offset < sheetDragSlop && !(grows && offset <= -sheetDragSlop)) return;
      // What a mouse's press began to select in the content goes with the drag.
      const selection = window.getSelection && window.getSelection();
      if (selection && !isField(document.activeElement)) selection.removeAllRanges();
    }
    d.moving = true;
    d.samples.push({y: offset, t: e.timeStamp});
    if (d.samples.length > 12) d.samples.shift();
    let up = 0;   // how far the pointer went on up past what the sheet could follow
    if (d.heights) {
      const lowest = d.heights[0].px, highest = d.heights[d.heights.length - 1].px;
      let h = d.h0 - offset;
      if (h > highest) { up = h - highest; h = highest; }
      d.h = h;
      d.dy = Math.max(0, lowest - h);
      const shade = Math.max(0, 1 - d.dy / Math.max(1, lowest));
      placeSheet(d.key, sheetRulesFor(d.key, 'height:' + Math.max(h, lowest) + 'px!important;transform:translateY(' + d.dy +
                                             'px);transition:none;user-select:none',
                                      'opacity:' + shade.toFixed(3) + ';transition:none'));
    } else {
      up = Math.max(0, -offset);
      d.dy = Math.max(0, offset);
      const shade = Math.max(0, 1 - d.dy / Math.max(1, d.height));
      placeSheet(d.key, sheetRulesFor(d.key, 'transform:translateY(' + d.dy + 'px);transition:none;user-select:none',
                                      'opacity:' + shade.toFixed(3) + ';transition:none'));
    }
    if (d.list && d.list.isConnected) d.list.scrollTop = up;
  }, true);
  // How fast the pointer went down over the last tenth of a second before the release (a pointer
  // that rested before it was lifted flicked nothing); up is below zero.
  function sheetSpeed(d, now) {
    const recent = d.samples.filter(function (s) { return now - s.t <= 100; });
    if (recent.length < 2) return 0;
    const from = recent[0], to = recent[recent.length - 1];
    return (to.y - from.y) / Math.max(now - from.t, 8);
  }
  function sheetDragEnd(e, cancelled) {
    if (!sheetDrag || e.pointerId !== sheetDrag.pointer) return;
    const d = sheetDrag;
    sheetDrag = null;
    if (!d.moving) return;
    swallowClick = true;   // the click its release makes taps nothing
    const speed = cancelled ? 0 : sheetSpeed(d, e.timeStamp);
    const closes = !cancelled && d.layer.isConnected &&
                   (d.heights ? d.dy >= d.heights[0].px / 3 || (d.dy > sheetDragSlop && speed >= sheetFlick)
                              : d.dy >= d.height / 3 || (d.dy > sheetDragSlop && speed >= sheetFlick));
    if (closes) {
      placeSheet(d.key, sheetRulesFor(d.key, (d.heights ? 'height:' + d.heights[0].px + 'px!important;' : '') +
                                             'transform:translateY(100%);transition:transform .25s ease-in',
                                      'opacity:0;transition:opacity .25s'));
      post('dismiss', d.key);
      sheetClosing = {key: d.key, seq: seq};
    } else if (d.heights && d.layer.isConnected) {
      settleSheet(d, speed);
    } else {
      springSheetBack(d.key);
    }
    // A list the drag scrolled goes on as a flick leaves it, slowing down as a flicked list does.
    if (!closes && !cancelled && d.list && d.list.isConnected && d.list.scrollTop > 0 && speed < 0) {
      d.list.scrollBy({top: speed * speed / (2 * sheetListSlowing), behavior: 'smooth'});
    }
  }
  // A sheet of several heights let go: at the one nearest to where it stands, or on a flick the
  // next one the flick went to.
  function settleSheet(d, speed) {
    const h = d.h === undefined ? d.h0 : d.h;
    let to = d.heights.reduce(function (best, x) { return Math.abs(x.px - h) < Math.abs(best.px - h) ? x : best; });
    if (speed >= sheetFlick) {
      const below = d.heights.filter(function (x) { return x.px < h - 1; });
      if (below.length) to = below[below.length - 1];
    } else if (speed <= -sheetFlick) {
      const above = d.heights.filter(function (x) { return x.px > h + 1; });
      if (above.length) to = above[0];
    }
    if (to.first) sheetHeights.delete(d.key);
    else sheetHeights.set(d.key, {name: to.name, css: to.css, highest: !!to.highest});
    placeSheet(d.key, sheetRulesFor(d.key, 'height:' + to.px + 'px!important;transform:none;' +
                                           'transition:height .25s ease-out,transform .25s ease-out',
                                    'opacity:1;transition:opacity .25s'));
    const key = d.key;
    setTimeout(function () {
      if (!sheetDrag || sheetDrag.key !== key) placeSheet(key, null);
    }, 300);
  }
  function springSheetBack(key) {
    placeSheet(key, sheetRulesFor(key, 'transform:none;transition:transform .25s ease-out',
                                  'opacity:1;transition:opacity .25s'));
    setTimeout(function () {
      if (!sheetDrag || sheetDrag.key !== key) placeSheet(key, null);
    }, 300);
  }
  // Once the window has heard the dismiss: the sheet is gone, or (held open meanwhile) comes back.
  function followSheetClosing() {
    if (!sheetClosing || acked < sheetClosing.seq) return;
    const key = sheetClosing.key;
    sheetClosing = null;
    if (keyed(key)) springSheetBack(key);
    else placeSheet(key, null);
  }
  // A sheet that went (by its button, say) leaves its height behind: opened again, it opens at its first.
  function forgetGoneSheets() {
    for (const k of sheetHeights.keys()) if (!keyed(k)) { writeSheetPlaces(); return; }
  }
  document.addEventListener('pointerup', function (e) { sheetDragEnd(e, false); }, true);
  document.addEventListener('pointercancel', function (e) { sheetDragEnd(e, true); }, true);

  // ---- magnification over nodes that listen to it (data-magnify): the wheel turned over one (a
  // trackpad's pinch arrives as a wheel with the control key held) or two fingers pinching on it,
  // sent as one scale factor per step; the wheel there no longer scrolls or zooms the page.
  // A pinch is held while its fingers are down, as a press is: its steps are marked so, and the
  // window hears its end (after a step) once the fingers are lifted; the layout stays meanwhile.
  const magnifyTouches = new Map();   // pointer id -> {x, y} of the fingers on the node
  let magnifyEl = null, magnifySpread = 0, magnifyStepped = false;
  function magnifyOwner(t) {
    const el = t && t.closest && t.closest('[data-magnify]');
    return el && root.contains(el) ? el : null;
  }
  // `more`: a word after the factor for the window alone ("pinching": the fingers are still down).
  function magnifyPost(el, scale, more) {
    if (!isFinite(scale) || scale <= 0) return;
    post('magnify', target(el), String(Math.round(Math.min(4, Math.max(0.25, scale)) * 10000) / 10000) + (more ? ',' + more : ''));
  }
  // The wheel is heard on the magnified nodes themselves, each as it comes: a listener that may
  // cancel the wheel makes the browser wait for the page's script before it scrolls, and one on the
  // document made every turn over any list wait behind a busy update (or drop it).
  function magnifyWheel(e) {
    const el = magnifyOwner(e.target);
    if (el !== e.currentTarget) return;   // the innermost magnified node around the pointer hears it
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    // A pinch moves a few pixels per step, a wheel's notch about a hundred.
    magnifyPost(el, Math.exp(-e.deltaY * unit / (e.ctrlKey ? 100 : 500)));
  }
  const magnifyListened = new Set();
  function followMagnifiers() {
    magnifyListened.forEach(function (el) {
      if (el.isConnected && el.hasAttribute('data-magnify')) return;
      el.removeEventListener('wheel', magnifyWheel, {passive: false});
      magnifyListened.delete(el);
    });
    root.querySelectorAll('[data-magnify]').forEach(function (el) {
      if (magnifyListened.has(el)) return;
      el.addEventListener('wheel', magnifyWheel, {passive: false});
      magnifyListened.add(el);
    });
  }
  function magnifyFingers() {
    const p = Array.from(magnifyTouches.values());
    return Math.hypot(p[0].x - p[1].x, p[0].y - p[1].y);
  }
  document.addEventListener('pointerdown', function (e) {
    if (e.pointerType !== 'touch') return;
    const el = magnifyOwner(e.target);
    if (!el || (magnifyEl && magnifyEl !== el) || magnifyTouches.size >= 2) return;
    magnifyEl = el;
    magnifyTouches.set(e.pointerId, {x: e.clientX, y: e.clientY});
    if (magnifyTouches.size === 2) magnifySpread = magnifyFingers();
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (!magnifyTouches.has(e.pointerId)) return;
    magnifyTouches.set(e.pointerId, {x: e.clientX, y: e.clientY});
    if (magnifyTouches.size !== 2 || magnifySpread <= 0) return;
    const now = magnifyFingers();
    if (now > 0 && Math.abs(now / magnifySpread - 1) >= 0.02) {
      magnifyPost(magnifyEl, now / magnifySpread, 'pinching');
      magnifyStepped = true;
      magnifySpread = now;
    }
  }, true);
  function magnifyEnd(e) {
    if (!magnifyTouches.delete(e.pointerId)) return;
    if (magnifyTouches.size === 0) {
      if (magnifyStepped) post('magnify', target(magnifyEl), 'end');
      magnifyStepped = false;
      magnifyEl = null;
    }
    magnifySpread = 0;
  }
  document.addEventListener('pointerup', magnifyEnd, true);
  document.addEventListener('pointercancel', magnifyEnd, true);

  // ---- the window's size: the app takes the browser window's height (and its width, up to a
  // phone's), so in a tall window every control lies inside the app, where a click reaches it; the
  // window hears the size its geometry readers lay out with. That is the size of the app area the
  // page's style gives it, measured on a hidden stand-in of the same size rules (#area): the app
  // area itself may show another size.
  const area = document.createElement('div');
  area.id = 'area';
  area.setAttribute('aria-hidden', 'true');
  root.parentNode.insertBefore(area, root);
  // The report carries the page's device pixels a point too: what the window draws in steps finer
  // than a point (a playing film's timeline) steps by one of them.
  let reportedScale = 0;
  function reportSize() {
    const box = area.getBoundingClientRect();
    const size = Math.round(box.width) + ',' + Math.round(box.height);
    const scale = Math.min(Math.max(Math.round((window.devicePixelRatio || 1) * 100) / 100, 0.25), 16);
    if (!box.width || !box.height || (size === reportedSize && scale === reportedScale)) return;
    const resized = size !== reportedSize;
    reportedSize = size;
    reportedScale = scale;
    post('metrics', '', size + ',' + scale);
    if (resized) fitWindowSize();
  }
  new ResizeObserver(reportSize).observe(area);
  // A page moved to a screen of other pixels (or zoomed by the person) reports its new scale.
  function watchScale() {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
    query.addEventListener('change', function () { reportSize(); watchScale(); }, {once: true});
  }
  watchScale();
  // The window has one size at a time, as the app's one window has: the size of the page the
  // member opened, resized or used last (the window decides which: a person's act done in a page
  // showing another size's layout is taken on that layout, then the window lays out for the size
  // this page last reported). A page of another size shows the window's
  // layout whole rather than squeezed or stretched into its own area: the app area takes the size
  // the layout was made for, zoomed down to fit the page's own area where it is larger (never up),
  // and stands where the page's area stands.
  function fitWindowSize() {
    const own = reportedSize.split(','), shown = windowSize.split(',');
    const ow = Number(own[0]), oh = Number(own[1]), ww = Number(shown[0]), wh = Number(shown[1]);
    if (windowSize === reportedSize || !(ow > 0 && oh > 0 && ww > 0 && wh > 0)) {
      zoom = 1;
      ['width', 'height', 'zoom', 'flex'].forEach(function (p) { root.style.removeProperty(p); });
      return;
    }
    zoom = Math.min(1, ow / ww, oh / wh);
    root.style.width = ww + 'px';
    root.style.height = wh + 'px';
    root.style.flex = 'none';
    if (zoom < 1) root.style.zoom = String(zoom);
    else root.style.removeProperty('zoom');
  }
  // The first body a person sees is laid out for this page's size. The markup holds the window's
  // layout for the size it knew when it served the page (root's data-size: another page's, or the
  // stand-in size of a window no page has reported to), hidden by the page's style while the
  // attribute stands. It shows at once when that is the page's own size; else the update stream's
  // first body does, which the window sends once it has laid out for the size the page states as
  // the stream opens (the report above goes first, in the events' order).
  let firstBodyShown = false;
  function showFirstBody() {
    if (firstBodyShown) return;
    firstBodyShown = true;
    root.removeAttribute('data-size');
    window.varnuWindow = stats;
  }
  reportSize();
  // The same for the scheme: a body in the window's scheme while it follows the system's (root's
  // data-system) shows at once only when that is this page's device's too; else the stream's first
  // body does, which the window makes once it has taken the scheme the page states as the stream
  // opens. Meanwhile the app's hidden area has the device's colour.
  const deviceScheme = typeof matchMedia === 'function' ? (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light') : '';
  const otherScheme = root.hasAttribute('data-system') && deviceScheme !== '' && root.className !== deviceScheme;
  root.removeAttribute('data-system');
  if (otherScheme) root.className = deviceScheme;
  if (!otherScheme && (!root.hasAttribute('data-size') || root.getAttribute('data-size') === reportedSize)) showFirstBody();

  // ---- the page's visibility: the app is in the background while none of its pages can be seen
  // (the window host counts the pages). A page tells when it is shown or hidden, and again whenever
  // its update stream opens (the host may be a new one).
  function reportVisibility() {
    post('visibility', '', document.visibilityState === 'visible' ? 'visible' : 'hidden');
    // A page being hidden may be going (it is hidden as it unloads, after its pagehide): what
    // waits behind a request on its way goes at once.
    if (document.visibilityState !== 'visible' && queue.length) sendAllNow();
  }
  document.addEventListener('visibilitychange', reportVisibility);
  // ---- the device's light or dark appearance, which the window follows where the app does not
  // choose one itself: told as the page loads, whenever the person switches it, and again whenever
  // the update stream opens (the host may be a new one).
  const darkScheme = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
  function reportScheme() {
    if (darkScheme) post('scheme', '', darkScheme.matches ? 'dark' : 'light');
  }
  if (darkScheme) darkScheme.addEventListener('change', reportScheme, {passive: true});
  reportScheme();
  // The keyboard too: a page that went away while a field had the focus never said the keyboard
  // went down, and the window would keep the layout it makes under the keyboard (the chat tab
  // without its tab bar) for the page opened next. Each opened stream says where the keyboard is.
  function reportKeyboard() {
    keyboardShown(isField(document.activeElement));
    post('keyboard', '', isField(document.activeElement) ? 'show' : 'hide');
  }

  // ---- patching
  function key(node) {
    return node.nodeType === 1 ? (node.getAttribute('data-id') || undefined) : undefined;
  }
  // Whether the field holds text the window has not answered yet (or a composition). Focused or
  // not: a field the person has just left (Tab to the next, Return, a press elsewhere) still holds
  // text on its way, and an update made before the window heard it would put the older text back
  // for the person to type on, which the window then takes as the whole text.
  // A slider moved by the member is ahead of the window the same way: an update made before the
  // window heard its last value would set it back, and the next key (an arrow after End) would step
  // from the older value, losing the key before.
  function ahead(el) {
    if (el && el.dataset && el.dataset.ev === 'value') return acked < (valueSeq.get(target(el)) || 0);
    if (!isField(el)) return false;
    return composing === el || acked < (fieldSeq.get(target(el)) || 0);
  }
  function owned(from, to) {
    return from.hasAttribute('data-owned') && to.getAttribute('data-id') === from.getAttribute('data-id');
  }
  const options = {
    childrenOnly: true,
    getNodeKey: key,
    onBeforeElUpdated: function (from, to) {
      if (owned(from, to)) return false;      // the page's own element stays as it is
      keepAwaitedSource(from, to);
      // A lazy tail keeps the room the page gave it until the next check sizes it again: the
      // room gone for a moment would pull a scroll view standing near the end back up.
      if ((from.classList.contains('lazytail') || from.classList.contains('lazyhead')) && from.style.cssText)
        to.style.cssText = from.style.cssText;
      if (from.isEqualNode(to)) return false;
      if (composing === from) {               // never touch a field while a composition is open
        if (windowText(from) !== windowText(to)) windowChangesComposed(windowText(to));
        return false;
      }
      // A text area's text is its content, which morphing leaves as it is: the window's text
      // becomes the area's default value here (what the person typed stays its value), and
      // syncControls shows it unless the person is ahead of the window.
      if (from.tagName === 'TEXTAREA' && from.defaultValue !== to.defaultValue) from.defaultValue = to.defaultValue;
      if (ahead(from)) to.value = from.value;
      return true;
    },
  };
  const elementOptions = {getNodeKey: options.getNodeKey, onBeforeElUpdated: options.onBeforeElUpdated};

  // Controls show the window's state (a refused toggle springs back, a filtered field shows the
  // filtered text) unless the person is ahead of the window in that field.
  function syncControl(el) {
    if (ahead(el)) return;
    if (el.type === 'checkbox') {
      const on = el.hasAttribute('checked');
      if (el.checked !== on) el.checked = on;
    } else if (el.tagName === 'SELECT') {
      const chosen = el.querySelector('option[selected]');
      if (chosen && el.value !== chosen.value) el.value = chosen.value;
    } else if (el.type !== 'file') {
      const value = el.tagName === 'TEXTAREA' ? el.defaultValue : (el.getAttribute('value') || '');
      if (el.value === value) return;
      // The window changed the text being typed (cut it to its limit, kept a number's digits):
      // the caret stays where it was, or at the end of a text that no longer reaches it, as on
      // the phone; it does not jump to the end. Where the window took characters out before the
      // caret (the separators of a figure pasted in the middle), it stays before the same text
      // that followed it. A caret at the end of the text stays at the end of the window's: where
      // the window wrote a whole new text (a suggestion chosen into the draft) the member types on
      // after it, not inside the word they chose.
      const typing = el === document.activeElement && isField(el);
      const caret = typing ? el.selectionEnd : 0;
      const following = typing ? el.value.slice(caret) : '';
      const atEnd = typing && el.selectionStart === caret && caret === el.value.length;
      el.value = value;
      if (typing) {
        let at = Math.min(caret, value.length);
        if (atEnd) at = value.length;
        else if (following && value.length - following.length <= at && value.endsWith(following)) at = value.length - following.length;
        el.setSelectionRange(at, at);
      }
    }
  }
  // `within`: elements made or morphed, whose controls inside are looked at too; `changed`:
  // elements an attribute or a text of which changed, which concerns no control but the element's
  // own (or its list's): a list's row set to another colour leaves its fields as they were.
  const controls = 'input,textarea,select';
  function controlOf(el) {
    return el.closest ? el.closest('select') || (el.matches(controls) ? el : null) : null;
  }
  function syncControls(within, changed) {
    within.forEach(function (el) {
      if (!el.isConnected) return;
      const control = controlOf(el);
      if (control) syncControl(control);
      else if (el.querySelectorAll) el.querySelectorAll(controls).forEach(syncControl);
    });
    if (changed) changed.forEach(function (el) {
      const control = el.isConnected && controlOf(el);
      if (control) syncControl(control);
    });
  }

  const scratch = document.createElement('div');
  function parsed(html) {
    scratch.innerHTML = html;
    const nodes = document.createDocumentFragment();
    while (scratch.firstChild) nodes.appendChild(scratch.firstChild);
    return nodes;
  }
  // The element keyed `k` on the page, or null. Updates name their elements by key one operation
  // after another (the pictures of a screen of posters, the rows of a long list), and a selector
  // walks the page up to the element each time: the page keeps an index of its keyed elements
  // instead, each taken in as it comes (inserted, or added by a morph). An element is taken from
  // it only while it is on the page under that key; the page's own changes (an element given
  // another key, one the index missed) show as a miss, which the selector answers. Keys are unique
  // on the page, so what the index holds is what the walk would find. It holds its elements
  // weakly: a gone element it still names (a closed player, sheet or alert) would keep its whole
  // removed tree alive, pictures and canvases with it, until the next sweep.
  const keyedFound = new Map();   // key -> a WeakRef of its element
  let keyedSwept = 0;             // the index's size after it last let go of gone elements
  function keepKey(el) { keyedFound.set(el.getAttribute('data-id'), new WeakRef(el)); }
  // Takes in `node` and the keyed elements inside it.
  function keepKeys(node) {
    if (node.nodeType !== 1) return;
    if (node.hasAttribute('data-id')) keepKey(node);
    const inside = node.querySelectorAll('[data-id]');
    for (let i = 0; i < inside.length; ++i) keepKey(inside[i]);
    sweepKeys();
  }
  // Gone elements stay in the index until it has grown to twice what it held at its last sweep
  // (a long list scrolled through): then those no longer on the page leave it.
  function sweepKeys() {
    if (keyedFound.size < Math.max(4096, 2 * keyedSwept)) return;
    keyedFound.forEach(function (held, k) { const el = held.deref(); if (!el || !root.contains(el)) keyedFound.delete(k); });
    keyedSwept = keyedFound.size;
  }
  function indexKeys() {
    keyedFound.clear();
    const all = root.querySelectorAll('[data-id]');
    for (let i = 0; i < all.length; ++i) keepKey(all[i]);
    keyedSwept = keyedFound.size;
  }
  function keyed(k) {
    k = String(k);
    const held = keyedFound.get(k), kept = held && held.deref();
    if (kept && kept.getAttribute('data-id') === k && root.contains(kept)) return kept;
    const el = root.querySelector('[data-id="' + CSS.escape(k) + '"]');
    if (el) keyedFound.set(k, new WeakRef(el));
    else if (held) keyedFound.delete(k);
    return el;
  }
  // A child by its key. A list changes at its ends (a lazy stack builds on at either end, a chat takes
  // new rows at its foot), so the children are looked at from both ends towards the middle, a step
  // each: a selector walked every row's inside too, for each row an update inserted.
  function childKeyed(parent, k) {
    if (k == null) return null;
    k = String(k);
    for (let a = parent.firstElementChild, b = parent.lastElementChild; a; a = a.nextElementSibling, b = b.previousElementSibling) {
      if (a.getAttribute('data-id') === k) return a;
      if (a === b) break;
      if (b.getAttribute('data-id') === k) return b;
      if (a.nextElementSibling === b) break;
    }
    return null;
  }
  // The node an operation names: a key, null (#root), or [key or null, child index, ...].
  function resolve(t) {
    if (t === null) return root;
    if (typeof t === 'string') return keyed(t);
    let node = t[0] === null ? root : keyed(t[0]);
    for (let i = 1; node && i < t.length; ++i) node = node.childNodes[t[i]] || null;
    return node;
  }
  function touchesComposition(node) {
    return composing !== null && (node === composing || node.parentNode === composing);
  }
  // ---- elements that fade as they come (--fade in their style, growing from --fade-scale) and go
  // (--fade-out, moving by --fade-move): gone, a copy without identity stands where the element was
  // drawn, above the page and taking no touches, and fades away; the element itself leaves at once,
  // so what the window addresses is what it drew.
  function fadeTiming(value) {
    const fade = (value || '').trim();
    const at = fade.indexOf(' ');
    const duration = parseFloat(fade) * 1000;
    return duration > 0 ? {duration: duration, easing: at > 0 ? fade.slice(at + 1) : 'linear'} : null;
  }
  function fadeOut(el) {
    const timing = el.style && el.animate && fadeTiming(el.style.getPropertyValue('--fade-out'));
    if (!timing) return;
    const r = el.getBoundingClientRect(), box = root.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const copy = el.cloneNode(true);
    [copy].concat(Array.from(copy.querySelectorAll('[data-id],[data-testid]'))).forEach(function (n) {
      n.removeAttribute('data-id');
      n.removeAttribute('data-testid');
    });
    copy.classList.add('fading');
    copy.style.left = ((r.left - box.left) / zoom - root.clientLeft) + 'px';
    copy.style.top = ((r.top - box.top) / zoom - root.clientTop) + 'px';
    copy.style.width = r.width / zoom + 'px';
    copy.style.height = r.height / zoom + 'px';
    // Where it stood is its drawn box: the offset that moved it there is in the box already.
    copy.style.transform = 'none';
    copy.setAttribute('aria-hidden', 'true');
    root.appendChild(copy);
    const move = (el.style.getPropertyValue('--fade-move') || '').trim();
    const end = {opacity: 0};
    if (move) end.transform = 'translate(' + move + ')';
    const gone = function () { copy.remove(); };
    copy.animate([{}, end], {duration: timing.duration, easing: timing.easing, fill: 'forwards'}).onfinish = gone;
    setTimeout(gone, timing.duration + 1000);
  }
  function fadeOutWithin(el) {
    if (el.nodeType !== 1) return;
    if (el.style && el.style.getPropertyValue('--fade-out')) { fadeOut(el); return; }
    el.querySelectorAll('[style*="--fade-out:"]').forEach(fadeOut);
  }
  options.onBeforeNodeDiscarded = function (node) { fadeOutWithin(node); return true; };
  elementOptions.onBeforeNodeDiscarded = options.onBeforeNodeDiscarded;
  // Inserted, such an element fades in (only then: the style coming to an element that was there
  // changes nothing); a scale grows with it about its centre, on top of its own transform.
  function fadeIn(el) {
    const timing = el.animate && fadeTiming(el.style.getPropertyValue('--fade'));
    if (!timing) return;
    el.animate([{opacity: 0}, {}], timing);
    const scale = parseFloat(el.style.getPropertyValue('--fade-scale'));
    if (isFinite(scale)) {
      el.animate([{transform: 'scale(' + scale + ')'}, {transform: 'scale(1)'}],
                 {duration: timing.duration, easing: timing.easing, composite: 'add'});
    }
  }
  function fadeInWithin(el) {
    if (el.nodeType !== 1) return;
    if (el.style && el.style.getPropertyValue('--fade')) fadeIn(el);
    el.querySelectorAll('[style*="--fade:"]').forEach(fadeIn);
  }
  // morphdom tells of every node it adds, its descendants one by one.
  options.onNodeAdded = function (node) {
    if (node.nodeType === 1 && node.hasAttribute('data-id')) { keepKey(node); sweepKeys(); }
    if (node.nodeType === 1 && node.style && node.style.getPropertyValue('--fade')) fadeIn(node);
    if (node.parentNode === root) freshLayers.add(node);
    return node;
  };
  elementOptions.onNodeAdded = options.onNodeAdded;

  // Makes `el` (null: the children of #root) look like `html`, keeping keyed elements.
  function morph(el, html) {
    forgetHeldMoves(el);
    if (el === root) {
      root.querySelectorAll(':scope > .fading').forEach(function (n) { n.remove(); });
      scratch.innerHTML = html;
      morphdom(root, scratch, options);
      scratch.textContent = '';
      return root;
    }
    scratch.innerHTML = html;
    const fresh = scratch.firstElementChild;
    const result = fresh ? morphdom(el, fresh, elementOptions) : el;
    scratch.textContent = '';
    return result;
  }
  // ---- moves of less than a device pixel. A playing film's timeline (its played bar and thumb)
  // moves by half a point ten times a second: on a screen of one device pixel a point, every second
  // move ends inside the pixel the last one drew, and drawing it costs the browser a whole frame of
  // the page (style, paint, commit and composite) for no difference a person could see. A style
  // whose only change is its translation, by less than a device pixel and not onto a whole one, is
  // held back: the element is drawn as the window wants it once a later move reaches another
  // device pixel or a pixel's edge, once any other change of its style comes, or once it has rested
  // a quarter of a second. movesHeld / movesSettled count the moves held back and the elements drawn at rest.
  const translation = /translate\((-?[\d.]+)px,(-?[\d.]+)px\)/;
  const heldMoves = new Map();   // element -> {shown: its style as drawn, wanted: the window's, at}
  const moveRestMs = 250;
  let moveRestTimer = 0;
  stats.movesHeld = 0;
  stats.movesSettled = 0;
  // The device pixel a length of the page's falls on, and whether it falls on the pixel's edge.
  function devicePixel(v) {
    const near = Math.round(v);
    return Math.abs(v - near) < 1e-6 ? {at: near, whole: true} : {at: Math.floor(v), whole: false};
  }
  // Whether setting `style` on `el` is a move that stays inside the device pixels it is drawn on.
  function staysInPixel(el, style) {
    const shown = el.getAttribute('style');
    if (shown === null || shown === style) return false;
    const from = translation.exec(shown), to = translation.exec(style);
    if (!from || !to || shown.replace(translation, '') !== style.replace(translation, '')) return false;
    const grid = (window.devicePixelRatio || 1) * zoom;
    for (let i = 1; i <= 2; ++i) {
      if (+from[i] === +to[i]) continue;
      const a = devicePixel(from[i] * grid), b = devicePixel(to[i] * grid);
      if (b.whole || a.at !== b.at) return false;
    }
    return true;
  }
  // Holds the move back when it stays inside its pixels (true); otherwise forgets what was held of
  // the element, which the caller then draws as the window wants it.
  function holdsMove(el, style) {
    heldMoves.delete(el);
    if (!staysInPixel(el, style)) return false;
    heldMoves.set(el, {shown: el.getAttribute('style'), wanted: style, at: performance.now()});
    stats.movesHeld += 1;
    if (!moveRestTimer) moveRestTimer = setTimeout(settleMoves, moveRestMs);
    return true;
  }
  // A subtree morphed into the window's markup shows each of its elements as the window wants it.
  function forgetHeldMoves(within) {
    heldMoves.forEach(function (held, el) { if (within.contains(el)) heldMoves.delete(el); });
  }
  function settleMoves() {
    moveRestTimer = 0;
    const now = performance.now();
    let next = Infinity;
    heldMoves.forEach(function (held, el) {
      const rested = now - held.at;
      if (rested < moveRestMs - 1) {
        next = Math.min(next, moveRestMs - rested);
        return;
      }
      heldMoves.delete(el);
      if (el.isConnected && el.getAttribute('style') === held.shown) {
        el.setAttribute('style', held.wanted);
        stats.movesSettled += 1;
        if (el.dataset.follows !== undefined) followScroll(el, followedScrollOf(el));
      }
    });
    if (heldMoves.size) moveRestTimer = setTimeout(settleMoves, next);
  }
  // An element taken out of the page, if only to be put back elsewhere, takes the focus and any
  // input-method composition from the field inside it: the person's next keys would go nowhere.
  // Where such an element moves among its siblings, the siblings move around it instead, to the
  // same order.
  function holdsTyping(el) {
    return el.contains(document.activeElement) || (composing !== null && el.contains(composing));
  }
  function moveAround(parent, moved, before) {
    if (before === moved) return;
    let after = true;   // whether `before` (or the end, null) lies after `moved`
    for (let n = moved.previousSibling; n && before; n = n.previousSibling) if (n === before) { after = false; break; }
    if (after) {
      // What lies between the element and `before` goes in front of it.
      while (moved.nextSibling && moved.nextSibling !== before) parent.insertBefore(moved.nextSibling, moved);
    } else {
      // What lies from `before` up to the element goes behind it, in its order.
      const behind = moved.nextSibling;
      while (before !== moved) {
        const next = before.nextSibling;
        parent.insertBefore(before, behind);
        before = next;
      }
    }
  }
  // Applies operations in order; false when one found nothing to apply to.
  function operate(ops) {
    const touched = [], changed = [];
    for (const op of ops) {
      const node = resolve(op[1]);
      if (!node) return false;
      switch (op[0]) {
        case 'a':
          if (touchesComposition(node)) {
            if (node === composing && op[2] === 'value' && node.tagName === 'INPUT') windowChangesComposed(op[3] || '');
            deferred.push(op);
            break;
          }
          if (op[3] === null) node.removeAttribute(op[2]);
          else if (op[2] === 'style' && holdsMove(node, op[3])) break;
          else node.setAttribute(op[2], op[3]);
          changed.push(node);
          break;
        case 't':
          if (touchesComposition(node)) {
            if (node.parentNode === composing && composing.tagName === 'TEXTAREA') windowChangesComposed(op[2]);
            deferred.push(op);
            break;
          }
          node.nodeValue = op[2];
          if (node.parentNode) changed.push(node.parentNode);
          break;
        case 'p':
          if (node === composing) {
            const made = parsed(op[2]).firstChild;
            if (made && made.nodeType === 1) windowChangesComposed(windowText(made));
            deferred.push(op);
            break;
          }
          touched.push(morph(node, op[2]));
          break;
        case 'i': {
          const before = childKeyed(node, op[2]);
          if (op[2] !== null && !before) return false;
          const nodes = parsed(op[3]);
          const added = Array.prototype.slice.call(nodes.childNodes);
          node.insertBefore(nodes, before);
          added.forEach(function (n) { touched.push(n); keepKeys(n); fadeInWithin(n); });
          if (node === root) added.forEach(function (n) { freshLayers.add(n); });
          break;
        }
        case 'm': {
          const moved = childKeyed(node, op[2]);
          const before = childKeyed(node, op[3]);
          if (!moved || (op[3] !== null && !before)) return false;
          if (holdsTyping(moved)) moveAround(node, moved, before);
          else node.insertBefore(moved, before);
          break;
        }
        case 'd': {
          const gone = childKeyed(node, op[2]);
          if (!gone) return false;
          fadeOutWithin(gone);
          gone.remove();
          break;
        }
        default:
          return false;
      }
    }
    syncControls(touched, changed);
    return true;
  }

  let shown = false;   // the page holds a body from the stream
  // ---- the focus under the presented layers: a modal layer (a sheet, a cover, an alert, a dialog)
  // takes the focus from what it covers, which is inert under it; once it goes, the focus goes back
  // to what held it as the layer came (the button that opened it) when that is still there and
  // nothing has taken the focus since. Not into a field: that would bring the keyboard back up by
  // itself.
  const focusUnderLayers = [];   // per open modal layer, bottom first: {el, key} or null
  function modalLayers() { return root.querySelectorAll(':scope > .layer:not(.Popover)').length; }
  function followLayersWithFocus(before, focused) {
    const after = modalLayers();
    if (after > before) {
      const held = focused && focused !== document.body && root.contains(focused) && !isField(focused)
                   ? {el: focused, key: focused.getAttribute('data-id')} : null;
      for (let i = before; i < after; i++) focusUnderLayers.push(i === before ? held : null);
    }
    let back = null;
    while (focusUnderLayers.length > after) back = focusUnderLayers.pop();
    if (!back) return;
    const now = document.activeElement;
    if (now && now !== document.body && root.contains(now)) return;
    const el = back.el.isConnected && root.contains(back.el) ? back.el : back.key && keyed(back.key);
    if (el && !el.closest('[inert]') && !isField(el) && el.getClientRects().length) el.focus({preventScroll: true});
  }

  function apply(update) {
    const started = performance.now();
    const layersBefore = modalLayers(), focusedBefore = document.activeElement;
    if (update.html !== undefined) {
      deferred = [];
      takeScrollPlaces(update.scrolls);
      morph(root, update.html);
      indexKeys();
      syncControls([root]);
      shown = true;
      showFirstBody();
      followLayersWithFocus(layersBefore, focusedBefore);
    } else if (!shown || !operate(update.ops || [])) {
      return false;
    } else if (!update.ops || update.ops.length === 0) {
      return true;
    } else {
      followLayersWithFocus(layersBefore, focusedBefore);
    }
    followScrolls();
    stats.patches += 1;
    stats.lastPatchMs = performance.now() - started;
    stats.patchMs += stats.lastPatchMs;
    return true;
  }

  // ---- media surfaces. An element with data-surface is a node the page owns: the app's player
  // shows there. The page opens the surface's channel (/media, a binary stream of messages: a
  // 32-bit little-endian length, a kind byte, the payload) and draws the decoded pictures it
  // carries on a <canvas> (I420 planes, BT.709 limited range: video frames on a 2D canvas, or
  // WebGL) at their times; sound
  // comes on the channel "audio" and plays through an AudioWorklet. Times follow timelines the
  // app sends (media = m0 + rate * (clock - s0)) on the page's clock: the audio context's time as
  // heard (it is the master; the app learns it from the reports). Reports go back as POSTs to
  // /media-report.
  const mediaStats = {surfaces: {}, audio: {state: 'none', onsets: {}, clock: 0, reports: 0}};
  window.varnuMedia = mediaStats;
  const surfaces = new Map();   // name -> surface
  let audio = null;

  // (The page names itself: the host hears no more of a page another window took a surface from.)
  function mediaURL(path, surface) {
    return path + '?token=' + encodeURIComponent(token) + '&surface=' + encodeURIComponent(surface) +
           '&client=' + encodeURIComponent(client);
  }
  // A surface's reports reach the app in the order the page made them (a list of tracks means
  // nothing before the decision it belongs to): one request of a surface is on its way at a time,
  // and those that waited for it go together, one a line (a JSON text holds no raw line break).
  const mediaReports = new Map();   // surface -> {waiting: [report texts, or functions giving them], sending}
  let mediaReportsUnsent = 0;       // waiting or on their way, of every surface
  Object.defineProperty(mediaStats, 'unreported', {get: function () { return mediaReportsUnsent; }});
  // `data` may be a function that gives the report when it goes (one that reads a clock: read when
  // it was queued, the reading was as old as the wait for the request before it).
  function reportMedia(surface, data) {
    let reports = mediaReports.get(surface);
    if (!reports) {
      reports = {waiting: [], sending: false};
      mediaReports.set(surface, reports);
    }
    reports.waiting.push(typeof data === 'function' ? data : JSON.stringify(data));
    mediaReportsUnsent += 1;
    if (!reports.sending) sendMediaReports(surface, reports);
  }
  async function sendMediaReports(surface, reports) {
    reports.sending = true;
    while (reports.waiting.length) {
      reports.waiting.forEach(function (report, at) {
        if (typeof report === 'function') reports.waiting[at] = JSON.stringify(report());
      });
      // At most 256 Ki characters a request (the host takes a megabyte), and always one report.
      let count = 0, length = 0;
      while (count < reports.waiting.length && (count === 0 || length + reports.waiting[count].length < 256 * 1024)) {
        length += reports.waiting[count].length + 1;
        count += 1;
      }
      const lines = reports.waiting.splice(0, count);
      try {
        await fetch(mediaURL('/media-report', surface), {method: 'POST', body: lines.join('\n')});
      } catch (_) {
        // the window is gone or restarting; nothing to resend to
      } finally {
        mediaReportsUnsent -= lines.length;
      }
    }
    reports.sending = false;
    mediaReports.delete(surface);
  }

  // The channels are read by a worker (/media-reader.js), which hands each message over whole: a
  // picture's pieces are not gathered on the main thread between animation frames, and a channel of
  // pictures gets them converted to RGBA there. Without workers the page reads them itself.
  let mediaReader = null, mediaReaderFailed = false, mediaReaderIds = 0;
  // The workers' script: `convert=frame` in the page's address has them convert pictures with the
  // browser's video frames rather than their picture converter, to compare the two in one build.
  function mediaWorkerURL() {
    return '/media-reader.js?token=' + encodeURIComponent(token) +
           (new URLSearchParams(location.search).get('convert') === 'frame' ? '&convert=frame' : '');
  }
  const mediaReaderChannels = new Map();  // id -> {receive, ended, picture}
  function channelReader() {
    if (mediaReader || mediaReaderFailed) return mediaReader;
    try {
      mediaReader = new Worker(mediaWorkerURL());
    } catch (_) {
      mediaReaderFailed = true;
      mediaStats.channelReader = 'page';
      return null;
    }
    mediaStats.channelReader = 'worker';
    mediaReader.onmessage = fromMediaWorker;
    return mediaReader;
  }
  // A worker of its own converts the pictures of the surfaces' channels (their reader hands it
  // every message of such a channel, in order): reading does not wait for a conversion.
  let pictureConverter = null, pictureConverterFailed = false;
  function channelConverter() {
    if (pictureConverter || pictureConverterFailed) return pictureConverter;
    try {
      pictureConverter = new Worker(mediaWorkerURL());
      pictureConverter.onmessage = fromMediaWorker;
      mediaStats.pictureConverter = 'worker';
    } catch (_) {
      pictureConverterFailed = true;
      mediaStats.pictureConverter = 'reader';
    }
    return pictureConverter;
  }
  // What a worker hands over: a message, a converted picture or the end of a channel.
  function fromMediaWorker(event) {
    const m = event.data;
    if (m.fetched !== undefined) {
      fetchedInReader(m);
      return;
    }
    const channel = mediaReaderChannels.get(m.id);
    if (!channel) return;
    if (m.ended) {
      mediaReaderChannels.delete(m.id);
      if (channel.ended) channel.ended(!!m.served);
      return;
    }
    if (m.drew) {
      if (channel.drew) channel.drew(m);
      return;
    }
    try {
      if (m.held !== undefined) {
        if (channel.held) channel.held(m.held, m.seq);
      } else if (m.picture || m.lost) {
        if (m.picture) m.picture.seq = m.seq;
        channel.picture(m.picture ? convertedPicture(m.picture, event.target, m.id) : null);
      } else {
        channel.receive(m.message[0], m.message.subarray(1), m.seq);
      }
    } finally {
      // (A converter drawing the canvas itself hands the reader the bytes of its pictures back.)
      if (!m.taken) mediaReader.postMessage({type: 'taken', id: m.id, bytes: m.message ? m.message.length : m.bytes});
    }
  }

  // A body the channels' reader fetches for the page (bytes: an ArrayBuffer handed over whole), or
  // null where there is no reader: its pieces are read there, not on this thread.
  const readerFetches = new Map();  // fetch number -> {resolve, reject}
  let readerFetchNumbers = 0;
  function fetchInReader(url) {
    const worker = channelReader();
    if (!worker) return null;
    const number = ++readerFetchNumbers;
    const body = new Promise(function (resolve, reject) { readerFetches.set(number, {resolve: resolve, reject: reject}); });
    worker.postMessage({type: 'fetch', fetch: number, url: url});
    return {body: body, abort: function () {
      const waiting = readerFetches.get(number);
      if (!waiting) return;
      readerFetches.delete(number);
      worker.postMessage({type: 'unfetch', fetch: number});
      waiting.reject(new Error('aborted'));
    }};
  }
  function fetchedInReader(m) {
    const waiting = readerFetches.get(m.fetched);
    if (!waiting) return;
    readerFetches.delete(m.fetched);
    if (m.buffer) waiting.resolve(m.buffer);
    else waiting.reject(new Error(m.error || 'fetch failed'));
  }

  // A picture the worker converted: `release()` gives its RGBA buffer back for the next ones, once
  // it is drawn or dropped, and makes room for the next conversion of its channel (the worker holds
  // the page to a few converted pictures at a time).
  function convertedPicture(picture, converter, id) {
    picture.release = function () {
      if (!picture.rgba) return;
      const buffer = picture.rgba.buffer;
      picture.rgba = null;
      if (buffer.byteLength) converter.postMessage({type: 'spare', id: id, buffer: buffer}, [buffer]);
      else converter.postMessage({type: 'spare', id: id});
    };
    return picture;
  }

  // Reads a channel's stream and hands each message to `receive(kind, bytes, seq)` (seq: its place in
  // the channel, where a worker reads it); `ended()` when it closes.
  // A page-wide channel (`optional`) the app does not serve answers empty. A channel of pictures
  // given `picture(frame)` has the worker convert its pictures to RGBA where it can: they come there
  // ({pts, width, height, luma, rgba, release, seq}, null for one lost), the rest to `receive`: the
  // control messages sooner than the pictures before them, which are still being converted. `more`:
  // `size` ([width, height]), the size its pictures are expected at, which the converter warms up
  // with; `canvas`, an OffscreenCanvas the converter draws them on itself, telling `held(picture, seq)`
  // of each it queued ({pts, queued}, null for one lost or flushed) and `drew(news)` of what it drew.
  // The handle it returns: abort(), and tell(message) to the converter of such a canvas.
  function openChannel(name, receive, ended, optional, picture, more) {
    more = more || {};
    // A page-wide channel (more.again: one the page holds for its whole life) the app served that
    // ends while the page lives was taken by another window of the app (or the app went): it comes
    // back to this page with the person's next press or key here, the window in use again (with
    // none, a window left open after the other closed had no game sounds and no now-playing for
    // good). A surface's own channels end with their surface.
    if (more.again) {
      const given = ended;
      ended = function (served) {
        if (given) given(served);
        if (served) reopenAtNextAct(function () { openChannel(name, receive, given, optional, picture, more); }, name);
      };
    }
    // Streams held open for the page's life: a browser keeps at most six connections to one host,
    // and the page's own requests (events, pictures, hls.js) must not wait behind them, so the
    // channels go to the same server by its other name.
    const url = 'http://localhost:' + location.port + mediaURL('/media', name) + (optional ? '&optional=1' : '');
    const worker = channelReader();
    if (worker) {
      const id = ++mediaReaderIds;
      mediaReaderChannels.set(id, {receive: receive, ended: ended, picture: picture, held: more.held, drew: more.drew});
      const converter = picture ? channelConverter() : null;
      if (converter) {
        const pipe = new MessageChannel();
        const handed = more.canvas ? [pipe.port2, more.canvas] : [pipe.port2];
        converter.postMessage({type: 'convert', port: pipe.port2, size: more.size || null, id: id,
                               canvas: more.canvas || null}, handed);
        worker.postMessage({type: 'open', id: id, url: url, pictures: true, port: pipe.port1}, [pipe.port1]);
      } else {
        worker.postMessage({type: 'open', id: id, url: url, pictures: !!picture});
      }
      return {abort: function () { worker.postMessage({type: 'abort', id: id}); },
              tell: function (m) {
                if (!converter) return;
                m.id = id;
                converter.postMessage(m);
              }};
    }
    const controller = new AbortController();
    let served = false;
    (async function () {
      try {
        const response = await fetch(url, {signal: controller.signal, cache: 'no-store'});
        if (!response.ok || !response.body) throw new Error('no channel');
        served = true;
        const reader = response.body.getReader();
        const parts = [];
        let have = 0;
        function take(n) {
          const out = new Uint8Array(n);
          let at = 0;
          while (at < n) {
            const part = parts[0];
            const count = Math.min(part.length, n - at);
            out.set(part.subarray(0, count), at);
            at += count;
            if (count === part.length) parts.shift();
            else parts[0] = part.subarray(count);
          }
          have -= n;
          return out;
        }
        let length = -1;
        for (;;) {
          const next = await reader.read();
          if (next.done) break;
          parts.push(next.value);
          have += next.value.length;
          for (;;) {
            if (length < 0) {
              if (have < 4) break;
              const head = take(4);
              length = (head[0] | (head[1] << 8) | (head[2] << 16)) + head[3] * 16777216;
            }
            if (have < length) break;
            const message = take(length);
            length = -1;
            receive(message[0], message.subarray(1));
          }
        }
      } catch (_) {
        // closed by the page, or the app went away
      }
      if (ended) ended(served);
    })();
    return controller;
  }
  // What waits for the person's next press or key in the page (channels to open again; a page-wide
  // one by its name, which opens at once when the app hands the pages its start: the page that
  // took it went).
  const atNextAct = [];
  function reopenAtNextAct(open, name) {
    if (!atNextAct.length) {
      const kinds = ['pointerdown', 'keydown'];
      const act = function () {
        kinds.forEach(function (kind) { window.removeEventListener(kind, act, true); });
        mediaStats.channelsReopened = (mediaStats.channelsReopened || 0) + atNextAct.length;
        atNextAct.splice(0).forEach(function (again) { again.open(); });
      };
      atNextAct.act = act;
      kinds.forEach(function (kind) { window.addEventListener(kind, act, true); });
    }
    atNextAct.push({open: open, name: name});
  }
  function reopenGivenBack(name) {
    const at = atNextAct.findIndex(function (again) { return again.name === name; });
    if (at < 0) return false;
    const again = atNextAct.splice(at, 1)[0];
    if (!atNextAct.length) ['pointerdown', 'keydown'].forEach(function (kind) {
      window.removeEventListener(kind, atNextAct.act, true);
    });
    mediaStats.channelsGivenBack = (mediaStats.channelsGivenBack || 0) + 1;
    again.open();
    return true;
  }

  // The page's clock in seconds: the audio context's time as heard while it runs, continuing from
  // the performance clock while it does not (no audio yet, or suspended until a person acts).
  let clockOffset = 0, clockFrozenAt = null;
  // The clock as last read, and the performance clock's seconds then.
  let lastClock = performance.now() / 1000, lastClockAt = lastClock;
  function heardContextTime() {
    const context = audio && audio.context;
    if (!context) return null;
    if (context.state !== 'running') return null;
    const stamp = context.getOutputTimestamp();
    // A context that has played no quantum yet stamps nothing. Its time stands till its first
    // quantum, which may come long after it reads "running" (a context made anew as the browser's
    // audio service comes back, on a loaded machine): the clock taken on again from it would stand
    // as long, and stay behind by as much (each resume of a sound output that stayed away took some
    // from it, and the app, following the page's clock back, stepped the film back by what they
    // took). The clock goes on from the performance clock until the first stamp.
    if (!stamp.performanceTime) return clockFrozenAt === null ? context.currentTime : null;
    // A running context stamps every quantum it plays, a few milliseconds apart. An older stamp is
    // one left from before a suspension (a context reads "running" before its first quantum after
    // a resume, and while a suspension is still under way) or from a render thread that stopped:
    // the time extrapolated from it runs on through the pause, and the next fresh stamp would set
    // the clock back by the whole pause. The clock goes on from the performance clock instead
    // until the stamps are fresh again.
    const age = performance.now() - stamp.performanceTime;
    if (age > 250) return null;
    return stamp.contextTime + Math.max(0, age) / 1000;
  }
  function pageClock() {
    const heard = heardContextTime();
    const perf = performance.now() / 1000;
    if (heard === null) {
      // On from the last reading (not from now: the time since it would be lost).
      if (clockFrozenAt === null) clockFrozenAt = {clock: lastClock, perf: lastClockAt};
      lastClock = clockFrozenAt.clock + (perf - clockFrozenAt.perf);
      lastClockAt = perf;
      return lastClock;
    }
    // The context runs again, or its time began again (Chromium starts it anew at 0 when its sound
    // output, lost again while it was resumed, comes back): the clock goes on from where it stood.
    // (Stamps step back by some tens of milliseconds as a context starts; those stand.)
    const restarted = clockFrozenAt === null && heard + clockOffset < lastClock - 0.25;
    if (clockFrozenAt !== null || restarted) {
      const stood = restarted ? lastClock + (perf - lastClockAt) : clockFrozenAt.clock + (perf - clockFrozenAt.perf);
      clockOffset = stood - heard;
      clockFrozenAt = null;
      if (audio && audio.node) audio.node.port.postMessage({type: 'offset', offset: clockOffset});
    }
    lastClock = heard + clockOffset;
    lastClockAt = perf;
    return lastClock;
  }

  function startAudio() {
    if (audio) {
      // Another window of the app took the sound's channel: a surface drawn here again (given
      // back, or taken back at a press) has its sound back with it.
      if (!audio.channel) openAudioChannel();
      return;
    }
    audio = {context: null, node: null, channel: null, queued: [], sinks: {}, held: new Map(), timelines: {},
             volumes: {}, playedBefore: {}, losses: 0, restoring: null, runningSince: null, ranFor: 0};
    mediaStats.audio.played = {};
    mediaStats.audio.lost = 0;
    mediaStats.audio.restored = 0;
    mediaStats.audio.contexts = 0;
    if (!makeSoundContext()) {
      audio = null;
      return;
    }
    openAudioChannel();
    audioReports();
  }
  // The page's sound context, its worklet and their handlers; again, in place of one that the
  // browser's sound output left stuck (a context lost again while it was asked to go on answered
  // no resume after that), with what the worklet held of each sink (its timeline and volume).
  function makeSoundContext() {
    let context;
    try {
      context = new AudioContext({latencyHint: 'interactive'});
    } catch (_) {
      return false;
    }
    const old = audio.context;
    audio.context = context;
    audio.node = null;
    mediaStats.audio.contexts += 1;
    if (old) {
      old.onstatechange = null;
      old.onerror = null;
      old.close().catch(function () {});
      // (The clock goes on from the performance clock until the new context runs.)
      pageClock();
    }
    mediaStats.audio.state = context.state;
    context.onstatechange = function () {
      if (audio.context !== context) return;
      mediaStats.audio.state = context.state;
      pageClock();
      if (context.state === 'running') {
        if (audio.runningSince === null) audio.runningSince = performance.now();
        sendHeldSound();
      } else {
        if (audio.runningSince !== null) audio.ranFor = performance.now() - audio.runningSince;
        audio.runningSince = null;
        // A context the browser interrupted (another app took the output) is not the page's doing.
        if (context.state === 'interrupted') soundOutputLost();
      }
    };
    // The browser's sound output went under the page (its audio service crashed or was killed, the
    // device went): the context fails and stands suspended, its clock and worklet with it, and
    // would stay so until a person pressed something here. The film goes on meanwhile on the
    // page's clock (which runs on from the performance clock) without sound, and the page asks
    // for the output again at once (the browser starts its audio service anew), as a phone takes
    // the next route: the sound comes back with the film where it stands.
    context.onerror = function () {
      if (audio.context === context) soundOutputLost();
    };
    context.audioWorklet.addModule('/media-worklet.js?token=' + encodeURIComponent(token)).then(function () {
      if (audio.context !== context) return;
      const node = new AudioWorkletNode(context, 'varnu-media-output', {numberOfInputs: 0, outputChannelCount: [2]});
      node.connect(context.destination);
      node.port.onmessage = function (event) {
        const m = event.data;
        if (m.type !== 'position' || audio.node !== node) return;
        for (const id in m.sinks) {
          mediaStats.audio.onsets[id] = m.sinks[id].onsets;
          mediaStats.audio.played[id] = (audio.playedBefore[id] || 0) + m.sinks[id].played;
          audio.sinks[id] = m.sinks[id];
        }
      };
      node.port.postMessage({type: 'offset', offset: clockOffset});
      for (const id in audio.timelines) node.port.postMessage(Object.assign({type: 'timeline', sink: Number(id)}, audio.timelines[id]));
      for (const id in audio.volumes) node.port.postMessage({type: 'volume', sink: Number(id), volume: audio.volumes[id]});
      audio.node = node;
      audio.queued.forEach(function (m) { node.port.postMessage(m[0], m[1]); });
      audio.queued = [];
      sendHeldSound();
    }).catch(function () {});
    if (old) {
      // What the worklet before played, counted on.
      for (const id in mediaStats.audio.played) audio.playedBefore[id] = mediaStats.audio.played[id];
      audio.sinks = {};
    }
    return true;
  }
  function openAudioChannel() {
    // The app follows the clock of the page that holds the sound, from its first report once it
    // holds it (its reports of before are not heard while another page holds the sound): one goes
    // with the channel's first message, not up to a turn of the reports later, while the app's
    // timelines here are still in the other page's terms.
    let heard = false;
    const channel = audio.channel = openChannel('audio', function (kind, bytes) {
      if (!heard) {
        heard = true;
        reportAudio();
      }
      if (kind === 1) {
        toWorklet(JSON.parse(new TextDecoder().decode(bytes)));
      } else if (kind === 3) {
        const view = new DataView(bytes.buffer, bytes.byteOffset, 24);
        const data = new Float32Array(bytes.slice(24).buffer);
        toWorklet({type: 'pcm', sink: view.getUint32(0, true), rate: view.getUint32(4, true),
                   channels: view.getUint32(8, true), pts: view.getFloat64(16, true), data: data}, [data.buffer]);
      }
    }, function () {
      if (audio && audio.channel === channel) audio.channel = null;
    });
    mediaStats.audio.channels = (mediaStats.audio.channels || 0) + 1;
  }
  // What this browser decodes, for the app's table of what the device decodes.
  let codecAnswers = null;
  function browserCodecs() {
    if (codecAnswers) return codecAnswers;
    const ask = function (codecs) {
      return !!window.MediaSource && MediaSource.isTypeSupported('video/mp4; codecs="' + codecs + '"');
    };
    codecAnswers = {h264: ask('avc1.640028'), hevc: ask('hvc1.1.6.L120.90'), hevcMain10: ask('hvc1.2.4.L120.90'),
                    av1: ask('av01.0.08M.08'), vp9: ask('vp09.00.40.08'), dolbyVision: ask('dvh1.05.06'),
                    eac3: ask('ec-3'), ac3: ask('ac-3'), aac: ask('mp4a.40.2')};
    return codecAnswers;
  }
  function toWorklet(message, transfer) {
    const sink = message.sink;
    if (message.type === 'timeline') {
      audio.timelines[sink] = {m0: message.m0, s0: message.s0, rate: message.rate};
    } else if (message.type === 'volume') {
      audio.volumes[sink] = message.volume;
    } else if (message.type === 'flush' || message.type === 'close') {
      audio.held.delete(sink);
      if (message.type === 'close') {
        delete audio.timelines[sink];
        delete audio.volumes[sink];
      }
    } else if (message.type === 'pcm') {
      if (!soundPlays()) return holdSound(message);
      sendHeldSound();
    }
    if (audio.node) audio.node.port.postMessage(message, transfer || []);
    else audio.queued.push([message, transfer || []]);
  }
  // Sound goes to the worklet while its context plays it. A context that does not (before the
  // person's first act, suspended, its output lost) renders nothing and drops nothing: what the
  // app sends it meanwhile, a few hundred milliseconds ahead of the film as it goes on, waits
  // here instead, and only what the film has not yet passed (a film played for minutes without
  // sound held its every sample in the worklet). It goes to the worklet when the context plays.
  function soundPlays() {
    return !!audio.node && !!audio.context && audio.context.state === 'running';
  }
  const kMostHeldSoundSeconds = 4;
  function holdSound(m) {
    let held = audio.held.get(m.sink);
    if (!held) audio.held.set(m.sink, held = []);
    held.push(m);
    const seconds = function (c) { return c.data.length / c.channels / c.rate; };
    const t = audio.timelines[m.sink];
    const passed = t && t.rate > 0 ? t.m0 + t.rate * (pageClock() - t.s0) : -Infinity;
    let total = 0;
    held.forEach(function (c) { total += seconds(c); });
    while (held.length && (held[0].pts + seconds(held[0]) <= passed || total > kMostHeldSoundSeconds)) {
      total -= seconds(held.shift());
    }
    mediaStats.audio.heldSeconds = total;
  }
  function sendHeldSound() {
    if (!audio || !audio.node || !audio.context || audio.context.state !== 'running' || !audio.held.size) return;
    const held = audio.held;
    audio.held = new Map();
    mediaStats.audio.heldSeconds = 0;
    held.forEach(function (chunks) {
      chunks.forEach(function (m) { audio.node.port.postMessage(m, [m.data.buffer]); });
    });
  }
  // The sound output lost (or interrupted): the context is asked to go on at once; when that
  // fails (no answer in 2 s, refused, or the output lost again meanwhile, after which Chromium's
  // context answered no resume for good) a new context takes over, after a quarter of a second,
  // half a second ... up to 4 s while the output keeps failing. A context that played 5 s since
  // its last loss starts that count anew. After 8 tries in a row the page waits for the person's
  // next press or key, which starts the tries again.
  const kSoundRestoreTries = 8;
  function soundOutputLost() {
    const context = audio && audio.context;
    if (!context || context.state === 'closed') return;
    mediaStats.audio.lost += 1;
    // (Lost again while the page asks for it: that try failed.)
    if (audio.restoring) return audio.restoring.failed();
    const ran = audio.runningSince !== null ? performance.now() - audio.runningSince : audio.ranFor;
    if (ran > 5000) audio.losses = 0;
    audio.ranFor = 0;
    restoreSoundOutput();
  }
  function restoreSoundOutput() {
    if (audio.losses >= kSoundRestoreTries) {
      mediaStats.audio.restore = 'waiting for a person';
      return;
    }
    const delay = audio.losses === 0 ? 0 : Math.min(4000, 250 * Math.pow(2, audio.losses - 1));
    const anew = audio.losses > 0;
    audio.losses += 1;
    const attempt = audio.restoring = {};
    let unanswered = null;
    const again = attempt.failed = function () {
      if (audio.restoring !== attempt) return;
      clearTimeout(unanswered);
      audio.restoring = null;
      restoreSoundOutput();
    };
    setTimeout(function () {
      if (audio.restoring !== attempt) return;
      // (A context the page holds back, all its surfaces in <video>, is resumed when wanted.)
      if (audio.heldBack) {
        audio.restoring = null;
        return;
      }
      // (A context the browser brought back meanwhile plays on.)
      if (anew && !(audio.context.state === 'running' && heardContextTime() !== null) && !makeSoundContext())
        return again();
      const context = audio.context;
      unanswered = setTimeout(again, 2000);
      context.resume().then(function () {
        if (audio.restoring !== attempt) return;
        if (context.state !== 'running') return again();
        clearTimeout(unanswered);
        audio.restoring = null;
        mediaStats.audio.restored += 1;
        mediaStats.audio.restore = 'restored';
      }, again);
    }, delay);
  }
  // The app takes the clock a report gives for the page's clock as the report reaches it: read when
  // the report goes, not when it was queued.
  function reportAudio() {
    mediaStats.audio.reports += 1;
    reportMedia('audio', function () {
      const context = audio.context;
      mediaStats.audio.clock = pageClock();
      mediaStats.audio.clockAt = lastClockAt;
      return {clock: mediaStats.audio.clock, state: context ? context.state : 'none', codecs: browserCodecs(),
              outputLatency: context ? context.outputLatency || 0 : 0,
              baseLatency: context ? context.baseLatency || 0 : 0, sinks: audio.sinks};
    });
  }
  function audioReports() {
    if (!audio) return;
    reportAudio();
    // While the surfaces there all play in <video> the clock runs on the performance clock, which
    // the app follows from fewer reports (the first report goes before its surface is counted).
    setTimeout(audioReports, audioWanted() || !surfaces.size ? 200 : 1000);
  }
  // The page's sound runs while a surface may play the app's sound through it: one on the canvas
  // path or still deciding, or one whose sync is measured. Surfaces that all play in <video> sound
  // through their elements, and a running context would render silence the whole time (its
  // worklet, the browser's audio service), so it is suspended then and resumed when wanted again.
  function audioWanted() {
    let wanted = false;
    surfaces.forEach(function (surface) { if (!surface.closed && (surface.mode !== 'video' || measuring)) wanted = true; });
    return wanted;
  }
  function settleAudio() {
    const context = audio && audio.context;
    if (!context) return;
    if (audioWanted()) {
      // Whatever the context reads: a suspension still under way reads "running", and would
      // leave it suspended.
      if (audio.heldBack) context.resume().catch(function () {});
      audio.heldBack = false;
    } else if (!audio.heldBack) {
      audio.heldBack = true;
      context.suspend().catch(function () {});
    }
  }
  // Sound may start only after a person acted on the page.
  function wakeAudio() {
    if (audio && audio.context && audio.context.state !== 'running' && !audio.heldBack) {
      if (mediaStats.audio.restore === 'waiting for a person') {
        mediaStats.audio.restore = 'asked again';
        audio.losses = 1;
        return restoreSoundOutput();
      }
      audio.context.resume().catch(function () {});
    }
  }
  document.addEventListener('pointerdown', wakeAudio, true);
  document.addEventListener('keydown', wakeAudio, true);

  const vertexShader = 'attribute vec2 p;varying vec2 t;void main(){t=vec2((p.x+1.0)/2.0,(1.0-p.y)/2.0);gl_Position=vec4(p,0.0,1.0);}';
  const fragmentShader = 'precision mediump float;varying vec2 t;uniform sampler2D y,u,v;void main(){' +
      'float Y=1.1644*(texture2D(y,t).r-0.0627);float U=texture2D(u,t).r-0.502;float V=texture2D(v,t).r-0.502;' +
      'gl_FragColor=vec4(Y+1.7927*V,Y-0.2132*U-0.5329*V,Y+2.1124*U,1.0);}';
  // Draws I420 pictures: on a 2D canvas where the browser has WebCodecs' VideoFrame, else with
  // WebGL. On the 2D canvas a picture is put as RGBA, converted by the channel's worker (a picture
  // with `rgba`) or here (the planes in a VideoFrame copied out as RGBA into one buffer the canvas
  // keeps); the browser's own drawImage of a video frame is the last resort: it took about 10 ms of
  // the page's thread a 1080p picture and held about half a gigabyte more of the page's memory. The
  // renderer is a draw function with `clear()`, which leaves the canvas black; `takesRGBA` says it
  // draws converted pictures. A draw that finishes later (the page's own conversion) returns the
  // promise of it.
  const kColourSpace = {primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false};
  function makeRenderer(canvas) {
    if (typeof VideoFrame === 'function') {
      const context = canvas.getContext('2d', {alpha: false});
      if (context) {
        let image = null, pageConverts = true, cleared = 0;
        const fit = function (frame) {
          if (canvas.width !== frame.width || canvas.height !== frame.height) {
            canvas.width = frame.width;
            canvas.height = frame.height;
          }
        };
        const draw = function (frame) {
          fit(frame);
          if (frame.rgba) {
            context.putImageData(new ImageData(frame.rgba, frame.width, frame.height), 0, 0);
            mediaStats.pictureConversion = 'worker';
            return;
          }
          // The planes' buffer goes to the frame (transferred, not copied): a picture is drawn once.
          const planes = frame.planes, at = planes.byteOffset;
          const cw = (frame.width + 1) >> 1, ch = (frame.height + 1) >> 1, ySize = frame.width * frame.height;
          const picture = new VideoFrame(planes.buffer, {
            format: 'I420', codedWidth: frame.width, codedHeight: frame.height,
            timestamp: Math.round(frame.pts * 1e6),
            layout: [{offset: at, stride: frame.width}, {offset: at + ySize, stride: cw},
                     {offset: at + ySize + cw * ch, stride: cw}],
            transfer: [planes.buffer], colorSpace: kColourSpace});
          const byTheBrowser = function () {
            try {
              context.drawImage(picture, 0, 0);
              mediaStats.pictureConversion = 'browser';
            } finally {
              picture.close();
            }
          };
          if (!pageConverts) return byTheBrowser();
          if (!image || image.width !== frame.width || image.height !== frame.height) {
            image = new ImageData(frame.width, frame.height);
          }
          const into = image, generation = cleared;
          return picture.copyTo(into.data, {format: 'RGBA', colorSpace: 'srgb'}).then(function () {
            picture.close();
            // A clear since, or a canvas of another size now: the picture is no longer wanted.
            if (generation !== cleared || canvas.width !== into.width || canvas.height !== into.height) return;
            context.putImageData(into, 0, 0);
            mediaStats.pictureConversion = 'page';
          }, function () {
            pageConverts = false;
            if (generation === cleared) byTheBrowser();
            else picture.close();
          });
        };
        draw.clear = function () {
          cleared += 1;
          context.fillStyle = '#000';
          context.fillRect(0, 0, canvas.width, canvas.height);
        };
        draw.takesRGBA = true;
        mediaStats.canvasRenderer = '2d';
        return draw;
      }
    }
    mediaStats.canvasRenderer = 'webgl';
    return makeWebGLRenderer(canvas);
  }
  mediaStats.makeRenderer = makeRenderer;
  // Whether the converter worker draws the canvas (`draw=page` in the page's address keeps the
  // drawing here, to compare).
  const drawHere = new URLSearchParams(location.search).get('draw') === 'page';
  function drawsInWorker() {
    return !drawHere && typeof VideoFrame === 'function' && typeof OffscreenCanvas === 'function' &&
           typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function' && !!channelReader();
  }
  // With WebGL: WebGL 2 where there is one (single-channel textures allocated once per size and
  // updated in place: several times faster to upload than WebGL 1's luminance textures in a software
  // renderer), WebGL 1 otherwise.
  function makeWebGLRenderer(canvas) {
    const options = {preserveDrawingBuffer: true, alpha: false, antialias: false};
    let gl = canvas.getContext('webgl2', options);
    const two = !!gl;
    if (!gl) gl = canvas.getContext('webgl', options);
    if (!gl) return null;
    function shader(type, text) {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      return s;
    }
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, vertexShader));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, fragmentShader));
    gl.linkProgram(program);
    gl.useProgram(program);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const at = gl.getAttribLocation(program, 'p');
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
    let textures = [];
    let allocated = '';
    function makeTextures(sizes) {
      textures.forEach(function (t) { gl.deleteTexture(t); });
      textures = ['y', 'u', 'v'].map(function (name, i) {
        const texture = gl.createTexture();
        gl.activeTexture(gl.TEXTURE0 + i);
        gl.bindTexture(gl.TEXTURE_2D, texture);
        // The canvas is the picture's size, so luma is read one sample a pixel: the nearest sample
        // is exact, and a software renderer saves three of every four reads. Chroma (half the
        // size) is interpolated.
        const filter = i === 0 ? gl.NEAREST : gl.LINEAR;
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        if (two) gl.texStorage2D(gl.TEXTURE_2D, 1, gl.R8, sizes[i][0], sizes[i][1]);
        gl.uniform1i(gl.getUniformLocation(program, name), i);
        return texture;
      });
    }
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    const draw = function (frame) {
      if (canvas.width !== frame.width || canvas.height !== frame.height) {
        canvas.width = frame.width;
        canvas.height = frame.height;
      }
      gl.viewport(0, 0, frame.width, frame.height);
      const cw = (frame.width + 1) >> 1, ch = (frame.height + 1) >> 1;
      const sizes = [[frame.width, frame.height], [cw, ch], [cw, ch]];
      const key = frame.width + 'x' + frame.height;
      if (allocated !== key) {
        makeTextures(sizes);
        allocated = key;
      }
      let offset = 0;
      for (let i = 0; i < 3; ++i) {
        const n = sizes[i][0] * sizes[i][1];
        const plane = frame.planes.subarray(offset, offset + n);
        gl.activeTexture(gl.TEXTURE0 + i);
        gl.bindTexture(gl.TEXTURE_2D, textures[i]);
        if (two) {
          gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, sizes[i][0], sizes[i][1], gl.RED, gl.UNSIGNED_BYTE, plane);
        } else {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, sizes[i][0], sizes[i][1], 0, gl.LUMINANCE, gl.UNSIGNED_BYTE,
                        plane);
        }
        offset += n;
      }
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    };
    draw.clear = function () {
      gl.clearColor(0, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
    };
    return draw;
  }

  // ---- the <video> path: when the browser decodes the item's codecs (MediaSource.isTypeSupported
  // for its master's CODECS, or the codecs of its media when the playlist names none), the surface
  // plays the playlist itself through hls.js and relays the element's events to the app; the app's
  // play, pause, seek, rate, volume and track choices come as control messages. Otherwise the app
  // decodes and the surface stays a canvas.
  // hls.js is loaded (and compiled) once the window's first screen is up and the page is idle, so
  // that a press on play does not wait for it; a surface that needs it before then loads it at once.
  // The host serves it as a file that does not change while the app runs (cached, with the
  // browser's code cache, for the page's reloads).
  let hlsLoading = null;
  function loadHls() {
    if (window.Hls) return Promise.resolve(window.Hls);
    if (!hlsLoading) {
      mediaStats.hlsScript = {asked: performance.now()};
      hlsLoading = new Promise(function (resolve, reject) {
        const script = document.createElement('script');
        script.src = '/hls.js?token=' + encodeURIComponent(token);
        script.onload = function () { mediaStats.hlsScript.loaded = performance.now(); resolve(window.Hls); };
        script.onerror = function (error) { hlsLoading = null; reject(error); };
        document.head.appendChild(script);
      });
    }
    return hlsLoading;
  }
  // At the same idle moment the browser's audio output is started once, by an audio context made
  // and closed at once: the first one a page makes holds its main thread for about 100 ms while the
  // browser starts its audio service, and a surface's context (made as its channel opens) then comes
  // at once. The channels' reader (a worker) is made then too: made by the first surface, its start
  // took the page's main thread between the surface's element and the app's load.
  let mediaPreloadAsked = false;
  function preloadMedia() {
    if (mediaPreloadAsked || !window.MediaSource) return;
    mediaPreloadAsked = true;
    const load = function () {
      loadHls().then(makeSpareVideo).catch(function () {});
      firstCollection();
      channelReader();
      if (audio || typeof AudioContext !== 'function') return;
      try {
        new AudioContext({latencyHint: 'interactive'}).close().catch(function () {});
      } catch (_) {}
    };
    atIdle(load);
  }

  // The page's first garbage collection comes at idle too. A page that has never collected is
  // given a full collection by V8 once the DOM's heap passes a first threshold ("fallback for
  // embedder limit", epoch 1, in a trace), and on a page just up that came as a film started: 10 to
  // 17 ms of the page's main thread between the first fragment and the first picture. Arrays made
  // here and dropped at once fill the young generation: its collection is the page's first.
  function firstCollection() {
    let last = null;
    for (let i = 0; i < 100000; ++i) last = [i, i + 1, i + 2, last ? last.length : 0];
    mediaStats.firstCollection = last.length;
  }
  // A <video> element with a player of hls.js attached to it, made at idle while no surface is open,
  // for the next surface on the <video> path: made there, the element, its media source and the
  // player took some 30 ms of the page's main thread between the app's load and the first
  // fragment, while the page was at its busiest. It lies outside the document until a surface takes
  // it; its player reads through the taker's prefetched bodies (`slot.prefetch`).
  let spareVideo = null;   // {video, hls, slot, attached}
  function playerConfig(Hls, prefetch, startLevel, startAt) {
    // The first fragment is fetched as soon as its playlist is read, while the element's media
    // source opens (the fragments are fMP4 from a loopback server: nothing to transmux, so no
    // worker). The server is on this machine: no bandwidth test. The first fragment is the one at
    // the item's start (`startAt`, 0 for its beginning).
    return {enableWorker: false, startFragPrefetch: true, testBandwidth: false, startLevel: startLevel,
            startPosition: startAt > 0 ? startAt : -1, loader: prefetchingLoader(Hls, prefetch)};
  }
  function makeVideoElement() {
    const video = document.createElement('video');
    video.playsInline = true;
    video.style.cssText = 'width:100%;height:100%;display:block;object-fit:contain;background:#000';
    return video;
  }
  function makeSpareVideo(Hls) {
    if (spareVideo || surfaces.size || !Hls || !Hls.isSupported()) return;
    const slot = {prefetch: null};
    const forward = {take: function (url, bytes, context) {
                       return slot.prefetch ? slot.prefetch.take(url, bytes, context) : null;
                     },
                     held: function (context) { return slot.prefetch ? slot.prefetch.held(context) : null; }};
    const made = {video: makeVideoElement(), hls: null, slot: slot, attached: 0};
    try {
      made.hls = new Hls(playerConfig(Hls, forward, undefined));
    } catch (_) {
      return;
    }
    made.hls.once(Hls.Events.MEDIA_ATTACHED, function () { made.attached = performance.now(); });
    made.hls.attachMedia(made.video);
    spareVideo = made;
  }
  // The spare for a surface of `prefetch`, when there is one (none is made again while a surface is open).
  function takeSpareVideo(prefetch) {
    const taken = spareVideo;
    spareVideo = null;
    if (taken) taken.slot.prefetch = prefetch;
    return taken;
  }

  // What the page fetches for hls.js before hls.js asks (address -> promise of the body: text for
  // playlists, bytes for the rest): the master it read for its codecs, and of a single-variant
  // on-demand playlist its media playlist, initialization segment and first segment, fetched while
  // hls.js starts and the element's media source opens. Each body is handed over once; what hls.js
  // does not take is dropped with the surface's player.
  //
  // Once hls.js has taken the first segment from here, its next fragment of the main track waits
  // for the first picture (`held(context)`: a promise while it waits, else null): fetched and
  // appended at once, that second 3 MB body was read and parsed on the page's main thread while the
  // element decoded its first picture. It goes as soon as the picture is shown, the element waits
  // for data after the first segment was buffered, the item is sought elsewhere or let go, and
  // after a second at the most. `marks` (the surface's) gets when it was held (nextHeld) and let go
  // (nextGone, and why: nextGoneFor), or only the latter where it was let go before hls.js asked for
  // it (a loaded page showed the first picture first).
  function makePrefetch(marks) {
    const bodies = new Map();  // url -> {bytes, body, controller}
    let firstSegment = null, firstNumber = null, released = false, releaseTimer = 0, showFirst = null;
    const firstShown = new Promise(function (resolve) { showFirst = resolve; });
    const release = function (why) {
      if (released) return;
      released = true;
      clearTimeout(releaseTimer);
      marks.nextGone = performance.now();
      marks.nextGoneFor = typeof why === 'string' ? why : 'waiting';
      showFirst();
    };
    const take = function (url, bytes, context) {
      const entry = bodies.get(url);
      if (!entry || entry.bytes !== bytes) return null;
      bodies.delete(url);
      const frag = context && context.frag;
      if (url === firstSegment && frag && typeof frag.sn === 'number') firstNumber = frag.sn;
      return entry.body;
    };
    const held = function (context) {
      const frag = context && context.frag;
      if (released || firstNumber === null || !frag || frag.type !== 'main' || typeof frag.sn !== 'number' ||
          frag.sn === firstNumber) {
        return null;
      }
      if (!releaseTimer) {
        marks.nextHeld = performance.now();
        releaseTimer = setTimeout(function () { release('bound'); }, 1000);
      }
      return firstShown;
    };
    const fetchInto = function (url, bytes) {
      if (bodies.has(url)) return bodies.get(url).body;
      const inReader = bytes ? fetchInReader(url) : null;
      if (inReader) {
        inReader.body.catch(function () {});
        bodies.set(url, {bytes: true, body: inReader.body, controller: inReader});
        return inReader.body;
      }
      const controller = new AbortController();
      const body = fetch(url, {cache: 'no-store', signal: controller.signal}).then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return bytes ? response.arrayBuffer() : response.text();
      });
      body.catch(function () {});
      bodies.set(url, {bytes: bytes, body: body, controller: controller});
      return body;
    };
    // What was not handed over is let go (the segments' transfers end): `forget` once hls.js will
    // not ask for it, `dropSegments` for a start elsewhere, which does not wait for the first picture.
    const forget = function () {
      bodies.forEach(function (entry) { if (entry.bytes) entry.controller.abort(); });
      bodies.clear();
    };
    const dropSegments = function () {
      release('let go');
      bodies.forEach(function (entry, url) {
        if (!entry.bytes) return;
        bodies.delete(url);
        entry.controller.abort();
      });
    };
    const put = function (url, text) { bodies.set(url, {bytes: false, body: Promise.resolve(text)}); };
    const uriOf = function (lines, from) {
      for (let i = from; i < lines.length; ++i) {
        const line = lines[i].trim();
        if (line && line[0] !== '#') return line;
      }
      return null;
    };
    // From the master's text: the media playlist, then what it starts with (an address that is not
    // one leaves the rest to hls.js). `variant` ({url, playlist}), the media playlist the app read
    // with the master, when it has: what the playlist starts with is asked for at once.
    const start = function (url, master, startsAt, variant) {
      try {
        follow(url, master, startsAt, variant);
      } catch (_) {}
    };
    const follow = function (url, master, startsAt, variant) {
      put(url, master);
      const lines = master.split(/\r?\n/);
      const variants = [];
      lines.forEach(function (line, i) { if (line.indexOf('#EXT-X-STREAM-INF:') === 0) variants.push(i); });
      // Renditions of their own (EXT-X-MEDIA with a URI) and several variants leave the choice to hls.js.
      if (variants.length !== 1 || /^#EXT-X-MEDIA:.*URI=/m.test(master)) return;
      const uri = uriOf(lines, variants[0] + 1);
      if (!uri) return;
      const media = new URL(uri, url).href;
      const firstFiles = function (text) {
        if (startsAt() > 0 || !/^#EXT-X-ENDLIST/m.test(text) || /^#EXT-X-(KEY|BYTERANGE)/m.test(text)) return;
        const mediaLines = text.split(/\r?\n/);
        const map = /^#EXT-X-MAP:.*URI="([^"]+)"/m.exec(text);
        if (map) {
          if (/^#EXT-X-MAP:.*BYTERANGE=/m.test(text)) return;
          fetchInto(new URL(map[1], media).href, true);
        }
        const first = mediaLines.findIndex(function (line) { return line.indexOf('#EXTINF:') === 0; });
        const segment = first >= 0 ? uriOf(mediaLines, first + 1) : null;
        if (!segment) return;
        firstSegment = new URL(segment, media).href;
        fetchInto(firstSegment, true);
      };
      if (variant && typeof variant.playlist === 'string' && typeof variant.url === 'string' &&
          new URL(variant.url, url).href === media) {
        put(media, variant.playlist);
        firstFiles(variant.playlist);
        return;
      }
      fetchInto(media, false).then(firstFiles).catch(function () {});
    };
    return {take: take, held: held, release: release, start: start, forget: forget, dropSegments: dropSegments,
            clear: function () {
              release('let go');
              forget();
            }};
  }
  // hls.js's loader, which answers from the prefetched bodies and asks the network for the rest (and
  // for a retry: a body is handed over once). A prefetched body that does not come within hls.js's
  // time for the request times out as a request would, and the retry asks the network.
  function prefetchingLoader(Hls, prefetch) {
    const Base = Hls.DefaultConfig.loader;
    return class extends Base {
      loadInternal() {
        const context = this.context;
        const config = this.config;
        const wait = context && config && prefetch.held(context);
        if (wait) {
          // (Dropped when hls.js aborts or destroys the load meanwhile.)
          const held = {};
          this.prefetched = held;
          wait.then(() => {
            if (this.prefetched !== held || this.context !== context || !this.callbacks || this.stats.aborted) return;
            this.prefetched = null;
            this.stats.loading.start = Math.max(this.stats.loading.start, performance.now());
            this.loadInternal();
          });
          return;
        }
        const body = context && config && !context.rangeEnd && !context.rangeStart &&
            prefetch.take(context.url, context.responseType === 'arraybuffer', context);
        if (!body) return super.loadInternal();
        const stats = this.stats;
        stats.loading.first = 0;
        stats.loaded = 0;
        stats.aborted = false;
        const attempt = {};
        this.prefetched = attempt;
        clearTimeout(this.requestTimeout);
        this.requestTimeout = setTimeout(this.loadtimeout.bind(this), config.loadPolicy.maxLoadTimeMs);
        body.then((data) => {
          if (this.prefetched !== attempt || this.context !== context || !this.callbacks || stats.aborted) return;
          this.prefetched = null;
          clearTimeout(this.requestTimeout);
          const now = performance.now();
          stats.loading.first = Math.max(now, stats.loading.start);
          stats.loading.end = stats.loading.first;
          stats.loaded = stats.total = typeof data === 'string' ? data.length : data.byteLength;
          if (this.callbacks.onProgress) this.callbacks.onProgress(stats, context, data, null);
          if (this.callbacks) this.callbacks.onSuccess({url: context.url, data: data, code: 200}, stats, context, null);
        }, () => {
          if (this.prefetched !== attempt || this.context !== context || !this.callbacks || stats.aborted) return;
          this.prefetched = null;
          clearTimeout(this.requestTimeout);
          super.loadInternal();
        });
      }
      abortInternal() {
        this.prefetched = null;
        super.abortInternal();
      }
    };
  }
  // The CODECS of the master's variants, and whether this browser decodes one of them. A playlist
  // that names none (a media playlist, or a master without CODECS) is judged by the codecs the app
  // read from its media (`media`: the tracks of its initialization segment), when it could. The
  // playlist's text is the one the app read for its load (`given`), else fetched here.
  async function decodable(url, media, given) {
    return decide(typeof given === 'string' ? given : await (await fetch(url, {cache: 'no-store'})).text(), media);
  }
  function decide(text, media) {
    const lists = [];
    text.split(/\r?\n/).forEach(function (line) {
      if (line.indexOf('#EXT-X-STREAM-INF:') !== 0) return;
      const m = /CODECS="([^"]*)"/.exec(line);
      if (m) lists.push(m[1]);
    });
    let source = 'playlist';
    const named = Array.isArray(media) ? media.filter(function (c) {
      return typeof c === 'string' && /^[A-Za-z0-9.-]{1,64}$/.test(c);
    }) : [];
    if (!lists.length && named.length && named.length === media.length) {
      lists.push(named.join(','));
      source = 'media';
    }
    const supported = !!window.MediaSource && lists.some(function (c) {
      return MediaSource.isTypeSupported('video/mp4; codecs="' + c + '"');
    });
    const variants = (text.match(/^#EXT-X-STREAM-INF:/gm) || []).length;
    return {codecs: lists, supported: supported, source: source, variants: variants, text: text};
  }
  // Whether a surface's held start (the load's JSON text) goes to the <video> element: a load that
  // brings its master, whose codecs this browser plays.
  function startsInVideo(text) {
    if (typeof text !== 'string') return false;
    try {
      const m = JSON.parse(text);
      return !!m && m.type === 'load' && typeof m.url === 'string' && typeof m.playlist === 'string' &&
             decide(m.playlist, m.codecs).supported;
    } catch (_) {
      return false;
    }
  }
  function ranges(list) {
    const out = [];
    for (let i = 0; i < list.length; ++i) out.push([list.start(i), list.end(i)]);
    return out;
  }
  function trackLists(hls) {
    const described = function (t) {
      return {name: t.name || '', language: t.lang || '', group: t.groupId || '', default: !!t.default,
              forced: !!t.forced, characteristics: t.characteristics || ''};
    };
    return {audio: hls.audioTracks.map(described), subtitles: hls.subtitleTracks.map(described),
            audioTrack: hls.audioTrack, subtitleTrack: hls.subtitleTrack};
  }
  async function loadItem(surface, url, media, playlist, variant, item) {
    // A later load overtakes this one while it waits (for the playlist, for hls.js): it has the
    // surface, and this one stops there. Gone on, it put its item's element and player over the
    // next item's, and played it.
    const mine = surface.loadNumber = (surface.loadNumber || 0) + 1;
    const overtaken = function () {
      if (surface.loadNumber === mine) return false;
      surface.stats.overtaken = (surface.stats.overtaken || 0) + 1;
      return true;
    };
    // Every report of the item names it: the surface outlives its items, and the element of the item
    // before (hls.js's player, a refused play()) may still report once the next item is loaded; the
    // app takes none of them for the next item's.
    const send = function (event, extra) {
      if (surface.displaced) return;
      reportMedia(surface.name, Object.assign({event: event}, extra || {}, {item: item}));
    };
    // hls.js loads while the browser is asked about the codecs: on the <video> path it is needed
    // at once (a canvas surface has loaded it for nothing, once per page).
    loadHls().catch(function () {});
    // With the playlist's text at hand the decision is made at once, in the task that brought the
    // load: the decision, the element and hls.js's first requests go out before the rest of the
    // page's work of that update.
    let choice;
    try {
      choice = typeof playlist === 'string' ? decide(playlist, media) : await decodable(url, media, playlist);
    } catch (error) {
      choice = {codecs: [], supported: false, error: String(error)};
    }
    if (overtaken()) return;
    const master = choice.text;
    delete choice.text;
    surface.stats.decision = choice;
    surface.stats.marks.decided = performance.now();
    // The latest decisions, as the other records here keep theirs: a member opens film after film.
    (mediaStats.decisions = mediaStats.decisions || []).push(choice);
    if (mediaStats.decisions.length > 64) mediaStats.decisions.shift();
    // The app decodes a surface the browser cannot: the page's sound is running before it hears so.
    if (!choice.supported && !surface.closed) startAudio();
    // What hls.js will ask for first is fetched now, before anything else: the element, hls.js and
    // its media source come meanwhile.
    const prefetch = choice.supported && !surface.closed ? makePrefetch(surface.stats.marks) : null;
    if (prefetch && typeof master === 'string') {
      prefetch.start(url, master, function () {
        let at = surface.seekedTo || surface.startAt || 0;
        (surface.commands || []).forEach(function (m) { if (m.type === 'seek') at = m.time; });
        return at;
      }, typeof playlist === 'string' ? variant : null);
    }
    surface.decided = {mode: choice.supported ? 'video' : 'canvas', codecs: choice.codecs, item: item};
    surface.stats.answered = item;
    send('decision', surface.decided);
    if (!choice.supported || surface.closed) {
      surface.mode = 'canvas';
      surface.commands = [];
      if (!surface.closed && (!surface.canvas || surface.canvas.parentNode !== surface.el)) {
        // The surface played its last item in <video> (or started in it): its element gives way
        // to the canvas.
        releaseVideo(surface);
        surface.video = null;
        surface.stats.mode = 'canvas';
        surface.el.textContent = '';
        surface.el.appendChild(surface.makeCanvas());
      }
      settleAudio();
      return;
    }
    surface.mode = 'video';
    surface.stats.mode = 'video';
    settleAudio();
    // The element and player of the item before go with it, should its unload not have come: left
    // to themselves, the player's loop went on for good and held the surface's whole tree after the
    // surface was closed.
    if (surface.hls) releaseVideo(surface);
    surface.prefetch = prefetch;
    const spare = takeSpareVideo(prefetch);
    const video = spare ? spare.video : makeVideoElement();
    surface.el.textContent = '';
    surface.el.appendChild(video);
    surface.video = video;
    surface.applyFit();
    surface.videoItem = item;
    surface.videoURL = url;
    // The element stands at the item's start from now (before its metadata it holds that as where
    // it will start), not at 0 until the app's seek comes; and again once hls.js has its media.
    const startAt = surface.startAt || 0;
    if (startAt > 0) video.currentTime = startAt;
    surface.stats.marks.element = performance.now();
    const state = function () {
      return {time: video.currentTime, duration: isFinite(video.duration) ? video.duration : -1,
              width: video.videoWidth, height: video.videoHeight, paused: video.paused, rate: video.playbackRate,
              seq: surface.seekSeq || 0, cmd: surface.rateCmd};
    };
    // The answer to a seek the element need not make (it stands there already), as its 'seeked' is.
    surface.seekAnswer = {video: video, answer: function () { send('seeked', state()); }};
    // Whether the element plays, by its own events. (The element that fails pauses: that pause,
    // which comes with its error set, is not the film's.)
    let playing = false;
    ['loadedmetadata', 'canplay', 'playing', 'waiting', 'stalled', 'seeking', 'seeked', 'ended', 'pause'].forEach(function (name) {
      video.addEventListener(name, function () {
        surface.stats.lastEvent = name;
        if (!surface.stats.marks[name]) surface.stats.marks[name] = performance.now();
        if (name === 'playing') playing = true;
        else if ((name === 'pause' || name === 'ended') && !video.error) playing = false;
        if (recovering()) return recoveryStep();
        send(name, state());
      });
    });
    // The app runs its clock on from each time sent at the rate sent with it: a new time goes when
    // the element's has left that line by 50 ms or more (or its rate changed), else once a second,
    // and never more often than every 200 ms.
    let sent = null;
    video.addEventListener('timeupdate', function () {
      surface.stats.lastPts = video.currentTime;
      if (recovering()) return recoveryStep();
      const now = performance.now();
      const rate = video.paused ? 0 : video.playbackRate;
      if (sent && now - sent.at < 200) return;
      if (sent && now - sent.at < 1000 && rate === sent.rate &&
          Math.abs(video.currentTime - (sent.time + rate * (now - sent.at) / 1000)) < 0.05) {
        return;
      }
      sent = {time: video.currentTime, rate: rate, at: now};
      send('timeupdate', state());
    });
    video.addEventListener('progress', function () {
      if (!recovering()) send('progress', {buffered: ranges(video.buffered)});
    });
    // The browser's sound output went down under the element (its audio service crashed or was
    // killed): the element fails with an error of its audio renderer, though the media are fine.
    // hls.js gives the element a new media source at the time it stood (its recovery from a media
    // error), and the element plays on from there, or stays paused, as it was; the app sees the
    // film wait meanwhile, as for data. The same error again while that goes on or soon after, a
    // sound output that does not come back, is the item's failure, as every other error is.
    let recoveredAt = -Infinity;
    function recovering() { return !!surface.recovery && surface.recovery.video === video; }
    function endRecovery() {
      clearTimeout(surface.recovery.bound);
      surface.recovery = null;
    }
    video.addEventListener('error', function () {
      const error = video.error;
      const code = error ? error.code : 0, message = error ? error.message || '' : '';
      const again = recovering() || performance.now() - recoveredAt < rendererErrorAgainMs;
      if (code === 3 && rendererLost.test(message) && !again && surface.hls && surface.video === video) {
        const recovery = surface.recovery = {video: video, time: video.currentTime, playing: playing,
                                             rate: video.playbackRate, seq: surface.seekSeq || 0,
                                             seeking: video.seeking, played: false};
        // A recovery that never completes (the element never ready again) fails the item with the
        // error it recovered from: the item waited for ever, as for data, and the element's later
        // events, which the recovery takes, told the app nothing more.
        recovery.bound = setTimeout(function () {
          if (surface.recovery !== recovery) return;
          surface.recovery = null;
          surface.stats.rendererRecoveryGivenUp = (surface.stats.rendererRecoveryGivenUp || 0) + 1;
          send('error', {code: code, message: message});
        }, rendererRecoveryMostMs);
        surface.stats.rendererRecoveries = (surface.stats.rendererRecoveries || 0) + 1;
        surface.stats.rendererError = {message: message, time: video.currentTime, playing: playing,
                                       seeking: video.seeking};
        if (playing) send('waiting', Object.assign(state(), {time: surface.recovery.time}));
        surface.hls.recoverMediaError();
        return;
      }
      if (recovering()) endRecovery();
      send('error', {code: code, message: message});
    });
    // Where the element stands in a recovery: at its time again, with pictures to show, it plays
    // (as it did) and the app hears of it.
    function recoveryStep() {
      const r = surface.recovery;
      if (video.readyState < 1 || video.seeking) return;
      if (Math.abs(video.currentTime - r.time) > 0.5) {
        // (hls.js starts its new source at that time; the element is sent there once it can be.)
        if (!r.sought) { r.sought = true; video.currentTime = r.time; }
        return;
      }
      if (video.readyState < 3) return;
      // (The new source set the element's rate back to 1.)
      if (video.playbackRate !== r.rate) video.playbackRate = r.rate;
      if (r.playing && video.paused) {
        if (r.played) return;
        r.played = true;
        video.play().catch(function (error) {
          if (!recovering()) return;
          endRecovery();
          send('error', {code: 0, message: 'play refused: ' + error.name, refused: true});
        });
        return;
      }
      if (r.playing && !playing) return;
      endRecovery();
      recoveredAt = performance.now();
      surface.stats.rendererRecovered = (surface.stats.rendererRecovered || 0) + 1;
      // (A seek of the app's under way at the error, or asked for meanwhile, is answered with it.)
      if (r.seeking || (surface.seekSeq || 0) !== r.seq) send('seeked', state());
      send('canplay', state());
      send(r.playing ? 'playing' : 'pause', state());
    }
    let Hls = window.Hls;
    try {
      if (!Hls) Hls = await loadHls();
    } catch (_) {
      if (!overtaken()) send('error', {code: 4, message: 'hls.js did not load'});
      return;
    }
    if (overtaken()) return;
    if (!Hls || !Hls.isSupported()) {
      send('error', {code: 4, message: 'Media Source Extensions are missing'});
      return;
    }
    // A single variant is the start level.
    const startLevel = surface.stats.decision.variants === 1 ? 0 : undefined;
    const hls = spare ? spare.hls : new Hls(playerConfig(Hls, prefetch, startLevel, startAt));
    if (spare && startLevel !== undefined) hls.startLevel = startLevel;
    if (spare && startAt > 0) hls.config.startPosition = startAt;
    surface.hls = hls;
    const marks = surface.stats.marks;
    marks.hlsReady = performance.now();
    if (spare && spare.attached) marks.mediaAttached = spare.attached;
    const mark = function (key) { return function () { if (!marks[key]) marks[key] = performance.now(); }; };
    hls.on(Hls.Events.MANIFEST_LOADED, mark('manifest'));
    hls.on(Hls.Events.LEVEL_LOADED, mark('level'));
    hls.on(Hls.Events.MEDIA_ATTACHED, mark('mediaAttached'));
    hls.on(Hls.Events.FRAG_LOADED, mark('fragment'));
    hls.on(Hls.Events.FRAG_BUFFERED, mark('buffered'));
    // The first fragment of the picture's track hls.js asked for: where the item started.
    const firstFragment = function (_, data) {
      const frag = data && data.frag;
      if (!frag || frag.type !== 'main' || typeof frag.sn !== 'number') return;
      hls.off(Hls.Events.FRAG_LOADING, firstFragment);
      surface.stats.firstFragment = {sn: frag.sn, start: frag.start, duration: frag.duration, startAt: startAt};
    };
    hls.on(Hls.Events.FRAG_LOADING, firstFragment);
    // What hls.js did not take by its first buffered fragment it will not ask for; an element that
    // waits for data after it needs the next fragment now.
    hls.once(Hls.Events.FRAG_BUFFERED, function () {
      prefetch.forget();
      video.addEventListener('waiting', prefetch.release, {once: true});
    });
    // The film's first picture may stand a little after its time 0 (the reorder delay of B-frames):
    // the element, still without its metadata, is set to start there. Left at 0, it stalls before
    // the hole, and hls.js skips it with a seek that on a busy page came before the first picture
    // and held it back. Not when the app asked for another time meanwhile.
    const startAtFirstPicture = function (_, data) {
      const frag = data && data.frag;
      if (!frag || frag.sn === 'initSegment' || (data.type !== 'video' && data.type !== 'audiovideo')) return;
      hls.off(Hls.Events.BUFFER_APPENDING, startAtFirstPicture);
      const shown = frag.elementaryStreams && frag.elementaryStreams[data.type];
      const first = shown ? shown.startPTS : NaN;
      const hole = first - video.currentTime;
      if (video.readyState === 0 && !surface.seekedTo && !startAt && isFinite(first) && hole > 0 && hole < 0.5) {
        video.currentTime = first;
        surface.stats.startedAt = first;
      }
    };
    hls.on(Hls.Events.BUFFER_APPENDING, startAtFirstPicture);
    if (video.requestVideoFrameCallback) {
      video.requestVideoFrameCallback(function (now, shown) {
        marks.frame = now;
        // Where in the item the first picture stood.
        if (surface.stats.firstFragment && shown) surface.stats.firstFragment.shown = shown.mediaTime;
        prefetch.release('picture');
      });
    } else {
      prefetch.release('no picture callback');
    }
    const tracks = function () {
      const lists = trackLists(hls);
      surface.stats.tracks = lists;
      send('tracks', lists);
    };
    hls.on(Hls.Events.MANIFEST_PARSED, tracks);
    hls.on(Hls.Events.AUDIO_TRACKS_UPDATED, tracks);
    hls.on(Hls.Events.SUBTITLE_TRACKS_UPDATED, tracks);
    // The choice in effect, once hls.js switched.
    hls.on(Hls.Events.AUDIO_TRACK_SWITCHED, tracks);
    hls.on(Hls.Events.SUBTITLE_TRACK_SWITCH, tracks);
    hls.on(Hls.Events.ERROR, function (_, data) {
      if (data.details === Hls.ErrorDetails.BUFFER_SEEK_OVER_HOLE) {
        surface.stats.holesSkipped = (surface.stats.holesSkipped || 0) + 1;
      }
      if (data.fatal) send('error', {code: -1, message: data.type + ': ' + data.details});
    });
    hls.loadSource(url);
    if (!spare) hls.attachMedia(video);
    if (startAt > 0 && !surface.seekedTo) video.currentTime = startAt;
    measureSync(surface, video);
    const waiting = surface.commands || [];
    surface.commands = [];
    waiting.forEach(function (m) { command(surface, m); });
  }
  // An element's error that tells of its sound output lost (Chromium's audio renderer error), not
  // of the media; and how soon after a recovery from it the same error is the item's failure.
  const rendererLost = /AUDIO_RENDERER_ERROR/;
  const rendererErrorAgainMs = 5000;
  // How long a recovery from it may take (`recovery=<ms>` in the page's address sets another
  // bound): hls.js's new media source is ready again within a second or two.
  const rendererRecoveryMostMs = Number(new URLSearchParams(location.search).get('recovery')) || 10000;
  // Sync of the <video> path, measured in the page when its address asks for it (measure=sync):
  // the element's sound is led through the page's audio context past an onset listener, and the
  // time each bright picture (a flash) is displayed is noted, both on the performance clock. The
  // element plays its sound by itself otherwise: leading it through the context delays it by the
  // context's own output latency, which the element does not know of, so a beep counts at the
  // time the context renders it (when the element would have had it heard). A picture is looked at
  // only at the page's own animation frames: one the compositor showed while the page's thread was
  // held (a loaded machine) is not seen.
  const measuring = new URLSearchParams(location.search).get('measure') === 'sync';
  function measureSync(surface, video) {
    const stats = surface.stats;
    stats.flashes = [];
    stats.onsets = [];
    if (!measuring || !audio || !audio.context || !video.requestVideoFrameCallback) return;
    const context = audio.context;
    const probe = document.createElement('canvas');
    probe.width = 8;
    probe.height = 8;
    const draw = probe.getContext('2d', {willReadFrequently: true});
    let bright = false;
    const frame = function (now, meta) {
      if (surface.closed) return;
      draw.drawImage(video, 0, 0, 8, 8);
      const d = draw.getImageData(4, 4, 1, 1).data;
      const white = d[0] > 180;
      if (white && !bright) {
        stats.flashes.push({media: meta.mediaTime, shown: meta.expectedDisplayTime});
        if (stats.flashes.length > 64) stats.flashes.shift();
      }
      bright = white;
      video.requestVideoFrameCallback(frame);
    };
    video.requestVideoFrameCallback(frame);
    context.audioWorklet.addModule('/media-worklet.js?token=' + encodeURIComponent(token)).then(function () {
      const source = context.createMediaElementSource(video);
      const listener = new AudioWorkletNode(context, 'varnu-onsets', {numberOfInputs: 1, outputChannelCount: [2]});
      source.connect(listener);
      listener.connect(context.destination);
      // Each beep's time on the performance clock, fixed at the first report that tells of it.
      let counted = new Map();
      listener.port.onmessage = function (event) {
        // The context's time as rendered, on the performance clock. The audio device pairs the
        // time it plays with the performance clock at each of its callbacks; that pair less the
        // context's latency is where a render falls. (The context's currentTime read at this
        // message is not: a render a loaded machine held back leaves it behind the clock.) The
        // pair holds from the last stall of the device on: a beep heard before is where it was
        // counted then (counted again, every beep moved by the length of each stall since).
        const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
        let now = performance.now(), at = context.currentTime;
        if (stamp && stamp.performanceTime > 0) {
          now = stamp.performanceTime;
          at = stamp.contextTime + (context.baseLatency || 0) + (context.outputLatency || 0);
        }
        const next = new Map();
        stats.onsets = event.data.map(function (t) {
          const shown = counted.has(t) ? counted.get(t) : now + (t - at) * 1000;
          next.set(t, shown);
          return shown;
        });
        counted = next;
        stats.onsetsReported = performance.now();
      };
    }).catch(function () {});
  }

  // A control message of the app for a surface playing in <video>.
  function command(surface, m) {
    const video = surface.video;
    // A start elsewhere than at the beginning: what was fetched of the beginning is not wanted.
    if (m.type === 'seek' && m.time > 0 && surface.prefetch) surface.prefetch.dropSegments();
    if (!video || !surface.hls) {
      (surface.commands = surface.commands || []).push(m);
      return;
    }
    // The app's commands while the element recovers (its sound output lost) are where it lands.
    const recovery = surface.recovery && surface.recovery.video === video ? surface.recovery : null;
    if (recovery && m.type === 'play') {
      recovery.playing = true;
      if (m.rate) recovery.rate = m.rate;
    } else if (recovery && m.type === 'pause') {
      recovery.playing = false;
    } else if (recovery && m.type === 'seek') {
      recovery.time = m.time;
      recovery.sought = false;
    }
    // The last play or pause applied: the element's reports name it, so that the app tells what
    // the element said before it from what it says since.
    if ((m.type === 'play' || m.type === 'pause') && typeof m.cmd === 'number') {
      surface.rateCmd = m.cmd;
      surface.stats.rateCmd = m.cmd;
    }
    if (m.type === 'play') {
      if (m.rate) video.playbackRate = m.rate;
      // The refusal may come once the next item is loaded: it names the item the element played.
      // (It names the play it refused: a play a later pause broke off is refused too, and that is
      // no wait of the film's.)
      const item = surface.videoItem, cmd = m.cmd;
      const refused = function (error) {
        reportMedia(surface.name, {event: 'error', code: 0, message: 'play refused: ' + error.name, refused: true,
                                   item: item, cmd: cmd});
      };
      video.play().catch(function (error) {
        // A page no press has reached yet (reloaded, or a window opened while the film played) may
        // play only without sound: the film goes on muted, and its sound comes back with the
        // person's first press or key there. Left waiting, it stood for good on a spinner.
        if (error.name !== 'NotAllowedError' || video.muted || surface.video !== video) return refused(error);
        video.muted = true;
        video.play().then(function () { soundAtFirstActivation(surface); }, function (again) {
          video.muted = !!surface.appMuted;
          refused(again);
        });
      });
    } else if (m.type === 'pause') {
      video.pause();
    } else if (m.type === 'seek' && !recovery && m.seq && m.seq === surface.seekSeq && m.time === surface.seekedTo &&
               surface.seekAnswer && surface.seekAnswer.video === video) {
      // The seek this element was sent already, sent again to a page that answered the load again
      // (the app may not have heard its answer): it is made once. One under way lands and answers
      // it; one made is answered where the element stands now (made again, it sent an element that
      // had played on back, and its picture jumped).
      mediaStats.seeksAgain = (mediaStats.seeksAgain || 0) + 1;
      if (!video.seeking) surface.seekAnswer.answer();
    } else if (m.type === 'seek') {
      surface.seekedTo = m.time;
      surface.seekSeq = m.seq;
      const to = seekTarget(video, m.time);
      // A seek to where the element, ready to play on, already stands (the app's time is the one
      // the element told it, rounded to its clock's 1/600 s) moves nothing: it is answered as
      // landed. Made, it sent the element back to "metadata only" for the seek's while, which the
      // app hears as a wait (a playing element tells 'waiting'), and its picture as not ready, in
      // the frame a switch's commit showed the new film. (An element short of data still seeks:
      // that is a nudge at a stall.)
      if (!recovery && video.readyState >= 3 && !video.seeking && Math.abs(video.currentTime - to) < 0.002 &&
          surface.seekAnswer && surface.seekAnswer.video === video) {
        mediaStats.seeksInPlace = (mediaStats.seeksInPlace || 0) + 1;
        surface.seekAnswer.answer();
      } else if (!recovery && video.seeking && Math.abs(video.currentTime - to) < 0.002 &&
                 surface.seekAnswer && surface.seekAnswer.video === video) {
        // The element seeks there already (to the start it was given, once its metadata came, or
        // for the app's seek before): that seek lands and its 'seeked', which names this number,
        // answers this one. Started again, the element dropped what it had asked for and waited anew.
        mediaStats.seeksUnderWay = (mediaStats.seeksUnderWay || 0) + 1;
      } else {
        video.currentTime = to;
      }
    } else if (m.type === 'volume') {
      video.volume = Math.max(0, Math.min(1, m.volume));
      surface.appMuted = !!m.muted;
      // (Held muted until the person's first act, unmuting would stop the film.)
      if (!surface.soundHeld) video.muted = !!m.muted;
    } else if (m.type === 'audioTrack') {
      surface.hls.audioTrack = m.index;
    } else if (m.type === 'subtitleTrack') {
      surface.hls.subtitleDisplay = m.index >= 0;
      surface.hls.subtitleTrack = m.index;
    } else if (m.type === 'unload') {
      holdLastPicture(surface);
    }
  }
  // Where the element goes for a seek of the app's to `time`. A seek to the item's end (or within a
  // frame or two of it) found no picture left to show: the element stood there, ended, on the
  // picture it had before the jump. It goes to a moment before the end, where its last pictures
  // are, and plays those to the end (a paused one shows its end).
  const seekEndMargin = 0.25;
  function seekTarget(video, time) {
    const end = video.duration;
    if (!isFinite(end) || end <= seekEndMargin || time < end - seekEndMargin) return time;
    return end - seekEndMargin;
  }
  // The app stopped the surface's item: its element stands on its last picture, silent and fetching
  // nothing, until the element leaves the page, the surface's next item comes or a while has passed.
  // A switch's commit stops the old film as the window makes the candidate's picture the film's: the
  // stop's word comes on the surface's own channel, ahead of the window's update that shows the new
  // picture (which the page applies at its next frame), and let go at once, the film's place was
  // black for a few frames at every switch.
  function holdLastPicture(surface) {
    const video = surface.video;
    if (surface.recovery || video.readyState < 2) {
      releaseVideo(surface);
      return;
    }
    video.pause();
    surface.hls.stopLoad();
    forgetHeldPicture(surface);
    const held = surface.heldPicture = setTimeout(function () {
      if (surface.heldPicture === held) releaseVideo(surface);
    }, 2000);
    mediaStats.picturesHeld = (mediaStats.picturesHeld || 0) + 1;
  }
  function forgetHeldPicture(surface) {
    clearTimeout(surface.heldPicture);
    surface.heldPicture = null;
  }
  // A film the browser let play only muted gets its sound (as the app asked it) at the person's
  // first press or key in the page, the act that lets the page play sound.
  function soundAtFirstActivation(surface) {
    if (surface.soundHeld) return;
    surface.soundHeld = true;
    mediaStats.mutedStarts = (mediaStats.mutedStarts || 0) + 1;
    // (A finger's press lets the page play sound as it lifts: a press that lets nothing yet waits.)
    const kinds = ['pointerdown', 'pointerup', 'touchend', 'keydown'];
    const give = function () {
      if (navigator.userActivation && !navigator.userActivation.isActive) return;
      kinds.forEach(function (kind) { window.removeEventListener(kind, give, true); });
      surface.soundHeld = false;
      // (The surface's element then: the next item's, when it came meanwhile, was held muted too.)
      if (surface.video) surface.video.muted = !!surface.appMuted;
    };
    kinds.forEach(function (kind) { window.addEventListener(kind, give, true); });
  }
  // The surface's <video> element lets its item go: hls.js's player, what was fetched ahead, the source.
  function releaseVideo(surface) {
    forgetHeldPicture(surface);
    surface.recovery = null;
    if (surface.hls) surface.hls.destroy();
    surface.hls = null;
    if (surface.prefetch) surface.prefetch.clear();
    if (surface.video) {
      surface.video.removeAttribute('src');
      surface.video.load();
    }
  }

  // Which of the queued pictures to draw at an animation frame: the rule of picture-pick.js, which
  // the channels' worker follows too where it draws the canvas.
  const pickPicture = window.varnuPickPicture;
  mediaStats.pickPicture = pickPicture;
  mediaStats.drawingStalls = window.varnuDrawingStalls;
  mediaStats.settling = window.varnuSettling;
  // The page's clock (seconds), which the timelines run on: a timeline set going ahead runs from s0.
  mediaStats.clock = function () { return pageClock(); };

  function attachSurface(el) {
    const name = el.dataset.surface;
    mediaStats.attaches = (mediaStats.attaches || 0) + 1;
    // dropped = skipped (due while a later one was due too) + pushedOut (the queue overflowed);
    // flushed counts the pictures a flush (a seek, a restart) took away unshown;
    // arrivedLate counts pictures that came after their time had passed, longFrames the animation
    // frames that came more than 25 ms after the one before, drawMs the time spent drawing.
    // lost counts pictures the worker could not convert (counted as dropped), convertMs the time the
    // worker took converting (conversion: 'module', its picture converter, or 'frame', the browser's), workerMs the time from a picture's last byte read to its arrival here,
    // lateWhenRead the pictures already after their time when read (late from the app, not here).
    // account holds the last pictures' way here, each [pts, sent, read, converted, arrived, shown, fate]:
    // how many milliseconds of the page's clock before its time the picture was sent by the app, read
    // by the channel's worker, converted, handed to this thread, and drawn or dropped (negative:
    // after its time; null where not known), and its fate (0 drawn, 1 skipped, 2 pushed out, 3 lost).
    // drawStalls: the drawing loop's latest stalls (an animation frame more than 40 ms after the one
    // before while pictures waited), each [when it ended on the clock of performance.timeOrigin, ms].
    // peakConverted: the most converted pictures (RGBA) queued at once. starts: at each start of the
    // timeline (a running one after none or a standing one), the pictures queued ready to draw, how
    // far past the timeline's start they went (seconds of media), how late the start came here (ms;
    // negative: ahead), the pictures drawn before it and how late the page had told the app the
    // latest timelines came (the start is set going ahead by about half as much again), how far
    // past the start it had told the app it held pictures ready (toldAhead, null for nothing told
    // since the last flush) and whether it had told it held all it may (toldFull).
    const stats = {received: 0, drawn: 0, dropped: 0, skipped: 0, pushedOut: 0, arrivedLate: 0, longFrames: 0,
                   drawMs: 0, convertMs: 0, workerMs: 0, lateWhenRead: 0, lost: 0, flushes: 0, flushed: 0,
                   lastPts: -1, lastClock: 0, mode: 'canvas', flashes: [], width: 0, height: 0, timeline: null,
                   attached: true, account: [], peakConverted: 0, starts: [], drawStalls: []};
    mediaStats.surfaces[name] = stats;
    // When the surface's start went by on the page's clock (performance.now()): its update arrived,
    // its element was attached, the app's load came, the codecs were decided, hls.js was ready, the
    // playlists and the first fragment were loaded and buffered, the first picture was shown.
    stats.marks = {arrived: mediaStats.surfaceArrived || -1, attached: performance.now()};
    const surface = {name: name, el: el, frames: [], timeline: null, stats: stats, lastLuma: 0, closed: false,
                     flushSeq: -1, flushesSeen: 0, newest: -Infinity, toldPrepared: -Infinity};
    // A surface whose start came with the update that brought it, and goes to the <video> element
    // (its master names codecs this browser plays), makes no canvas, renderer or picture converter:
    // they cost the page's main thread while the element and hls.js start. Should a later item of
    // it be one only the app decodes, it gets a canvas then, drawn on this thread.
    let videoFirst = false;
    const makeCanvas = function () {
      const canvas = document.createElement('canvas');
      canvas.className = 'media-canvas';
      canvas.style.cssText = 'width:100%;height:100%;display:block;object-fit:contain;background:#000';
      surface.el.textContent = '';
      surface.el.appendChild(canvas);
      surface.canvas = canvas;
      surface.applyFit();
      return canvas;
    };
    // How the picture fills the surface, as the app's layer says ("contain": whole, with bars;
    // "cover": the surface filled, the picture cropped; "fill": stretched), on whichever element
    // shows it now or later. The sizes the app sends its pictures at follow the same choice.
    surface.fit = 'contain';
    surface.applyFit = function () {
      [surface.canvas, surface.video].forEach(function (el) { if (el) el.style.objectFit = surface.fit; });
    };
    surface.canvas = null;
    surface.makeCanvas = function () {
      if (!surface.canvas) surface.draw = makeRenderer(makeCanvas());
      return surface.canvas;
    };
    // The converter draws the pictures itself, at its own animation frames, where the browser lets
    // a worker draw on the page's canvas: the page's main thread, starved on a loaded machine, drew
    // pictures that were in time too late. The page keeps the timeline and tells the worker.
    let offscreen = null;
    surface.draw = null;
    surface.channel = null;
    const setUpDrawing = function () {
      videoFirst = startsInVideo(heldStarts.get(name));
      if (videoFirst) return;
      const canvas = makeCanvas();
      if (drawsInWorker() && channelConverter()) {
        try {
          offscreen = canvas.transferControlToOffscreen();
        } catch (_) {
          offscreen = null;
        }
      }
      surface.draw = offscreen ? null : makeRenderer(canvas);
      if (offscreen) {
        mediaStats.canvasRenderer = '2d';
        mediaStats.pictureDrawing = 'worker';
      }
    };
    // Pictures leave the queue drawn or dropped: a converted one gives its buffer back.
    const release = function (frames) {
      frames.forEach(function (frame) { if (frame.release) frame.release(); });
    };
    // Milliseconds of the page's clock from `at` (on the clock of performance.timeOrigin; now when
    // absent) to the picture's time: null without a running timeline.
    const margin = function (pts, at) {
      const t = surface.timeline;
      if (!t || !(t.rate > 0) || !isFinite(pts)) return null;
      const now = performance.timeOrigin + performance.now();
      const clock = pageClock() - (at === undefined ? 0 : (now - at) / 1000);
      return Math.round(((t.s0 + (pts - t.m0) / t.rate) - clock) * 10000) / 10;
    };
    // While the timeline stands the app starts it only once the page holds pictures ready to draw
    // (converted, where a worker converts them): a timeline started on pictures still on their way
    // made the first of them late. The page tells how far they go, a tenth of a second at a time,
    // with the flushes it has seen on the channel (a report sent before the app's last flush does not
    // count).
    const running = function () { return !!surface.timeline && surface.timeline.rate > 0; };
    // A page that holds as many converted pictures as it may (`full`) is as ready as it gets: at a
    // high frame rate those are less than the app waits for.
    // With it, how late the latest timelines came here (ms of the page's clock, the most of the last
    // eight): the app sets a standing timeline going about half as much again ahead, and the start
    // is here before it runs.
    const lateness = [];
    const tellPrepared = function (full) {
      if (running() || !isFinite(surface.newest)) return;
      const late = lateness.length ? Math.max(0, Math.max.apply(null, lateness)) : undefined;
      if (full && !surface.toldFull) {
        surface.toldFull = true;
        surface.toldLate = late;
        reportMedia(name, {prepared: surface.newest, flushes: surface.flushesSeen, full: true, late: late});
        return;
      }
      if (!(surface.newest >= surface.toldPrepared + 0.09)) return;
      surface.toldPrepared = surface.newest;
      surface.toldLate = late;
      reportMedia(name, {prepared: surface.newest, flushes: surface.flushesSeen, late: late});
    };
    const account = function (record) {
      if (stats.account.length >= 4096) stats.account.splice(0, 1024);
      stats.account.push(record);
      return record;
    };
    const settle = function (frame, fate) {
      if (!frame.account) return;
      frame.account[5] = margin(frame.pts);
      frame.account[6] = fate;
    };
    const queuePicture = function (frame) {
      startAudio();
      stats.received += 1;
      const t = surface.timeline;
      if (t && t.rate > 0 && frame.pts < t.m0 + t.rate * (pageClock() - t.s0)) stats.arrivedLate += 1;
      const arrived = margin(frame.pts);
      frame.account = account([frame.pts, frame.appLead === undefined ? null : frame.appLead,
                               frame.readAt === undefined ? arrived : margin(frame.pts, frame.readAt),
                               frame.convertedAt === undefined ? null : margin(frame.pts, frame.convertedAt),
                               arrived, null, null]);
      surface.frames.push(frame);
      if (frame.pts > surface.newest) surface.newest = frame.pts;
      tellPrepared(!!frame.full);
      if (frame.rgba) {
        let converted = 0;
        surface.frames.forEach(function (f) { if (f.rgba) converted += 1; });
        stats.peakConverted = Math.max(stats.peakConverted, converted);
      }
      while (surface.frames.length > 48) {
        const out = surface.frames.shift();
        settle(out, 2);
        release([out]);
        stats.dropped += 1;
        stats.pushedOut += 1;
      }
      wakeDrawing();
    };
    // A picture sent before the last flush, come after it (the flush went ahead of its conversion).
    const stale = function (seq) { return seq !== undefined && seq < surface.flushSeq; };
    const receivePicture = function (frame) {
      if (frame && (stale(frame.seq) || !surface.draw)) {  // (no renderer here: a worker that could not draw)
        stats.flushed += 1;
        if (frame.release) frame.release();
        return;
      }
      if (!frame) {
        stats.received += 1;
        stats.dropped += 1;
        stats.lost += 1;
        account([null, null, null, null, null, null, 3]);
        return;
      }
      stats.convertMs += frame.convertMs;
      if (frame.conversion) stats.conversion = frame.conversion;
      const waited = performance.timeOrigin + performance.now() - frame.readAt;
      stats.workerMs += waited;
      const t = surface.timeline;
      if (t && t.rate > 0 && frame.pts < t.m0 + t.rate * (pageClock() - waited / 1000 - t.s0)) stats.lateWhenRead += 1;
      queuePicture(frame);
    };
    // Of a canvas the converter draws: each picture it queued (to tell the app how far the page is
    // ready), and what it drew (its counts, each picture's way, the flashes). A picture it queued
    // before it had the last flush is gone there: its word comes from another worker than the flush,
    // and may come here after it. Taken, it told the app, for the pictures after the flush, of
    // pictures of before it (all it may hold, often), and the timeline started on the first of them.
    const heldThere = function (held, seq) {
      if (!held || stale(seq)) return;
      if (held.pts > surface.newest) surface.newest = held.pts;
      surface.queuedThere = held.queued;
      tellPrepared(!!held.full);
    };
    const drewThere = function (news) {
      Object.assign(stats, news.drew);
      news.settled.forEach(account);
      news.flashes.forEach(function (flash) {
        stats.flashes.push(flash);
        if (stats.flashes.length > 64) stats.flashes.shift();
      });
      if (news.drew.drawn) mediaStats.pictureConversion = 'worker';
    };
    // The page's clock against the worker's (both on performance.timeOrigin + performance.now()).
    const clockNow = function () {
      return {clock: pageClock(), at: performance.timeOrigin + performance.now()};
    };
    // (Its timelines and flushes come to the worker from the channel's reader directly.)
    const tellDrawer = function (m) {
      if (!offscreen || !surface.channel) return;
      m.clock = clockNow();
      surface.channel.tell(m);
    };
    // The channel opens first: the app answers it with what the surface shows (a load for the
    // <video> path, unless that came with the update already), and that answer is on its way while
    // the page makes the rest.
    const receive = function (kind, bytes, seq) {
      if (kind === 1) {
        const m = typeof bytes === 'string' ? JSON.parse(bytes) : JSON.parse(new TextDecoder().decode(bytes));
        if (m.type === 'fit') {
          if (m.fit === 'contain' || m.fit === 'cover' || m.fit === 'fill') surface.fit = m.fit;
          stats.fit = surface.fit;
          surface.applyFit();
          return;
        }
        if (m.type === 'flush') surface.flushesSeen += 1;
        if (m.type !== 'load' && surface.mode !== 'video' && surface.mode !== 'deciding') startAudio();
        if (m.type === 'load' && surface.startedFrom !== undefined) {
          // The load the surface started with (held by the window until its channel opened) comes
          // again on the channel: the app waits for the decision on it. (A load of the next item,
          // which may have the same address, is the next item's own.)
          const from = surface.startedFrom;
          surface.startedFrom = undefined;
          if (m.url === from.url && m.item === from.item) {
            // The answer says where this page's element holds the item: one already playing there
            // is not sent back to where the app last heard of it.
            const kept = surface.video && surface.videoItem === m.item ? {kept: {time: surface.video.currentTime}} : {};
            if (surface.decided) reportMedia(name, Object.assign({event: 'decision'}, surface.decided, kept));
            return;
          }
        }
        // The app loads the item again when a page's channel attaches (another page, or this one's
        // channel opening as the app's first load reached it): the item this page's element already
        // plays is answered with the decision on it and where the element holds it, as above. Loaded
        // again, it got a second element and player, and the first player went on unseen.
        if (m.type === 'load' && surface.mode === 'video' && surface.hls && surface.video && surface.decided &&
            surface.videoItem === m.item && surface.videoURL === m.url) {
          stats.loadsAgain = (stats.loadsAgain || 0) + 1;
          reportMedia(name, Object.assign({event: 'decision'}, surface.decided,
                                          {kept: {time: surface.video.currentTime}}));
          return;
        }
        if (m.type === 'timeline') {
          const started = !running() && m.rate > 0;
          surface.timeline = {m0: m.m0, s0: m.s0, rate: m.rate};
          stats.timeline = surface.timeline;
          tellDrawer({type: 'clock'});  // the worker drawing the canvas has the timeline itself
          // late: how long after its start (a start ahead: negative) the timeline came here.
          const late = Math.round((pageClock() - m.s0) * 10000) / 10;
          lateness.push(late);
          if (lateness.length > 8) lateness.shift();
          if (started) {
            surface.startedAt = m.m0;
            const queued = offscreen ? surface.queuedThere || 0 : surface.frames.length;
            if (stats.starts.length >= 64) stats.starts.shift();
            stats.starts.push({queued: queued, ahead: queued ? surface.newest - m.m0 : 0, late: late, shown: stats.drawn,
                               told: surface.toldLate,
                               toldAhead: isFinite(surface.toldPrepared) ? surface.toldPrepared - m.m0 : null,
                               toldFull: !!surface.toldFull});
          } else if (!running()) {
            surface.toldPrepared = -Infinity;  // standing again: what the page holds is told anew
            surface.toldFull = false;
            tellPrepared(false);
          }
        } else if (m.type === 'load') {
          stats.marks.load = performance.now();
          // Where the item before was sought to is not this item's: left, this item's first files
          // were not fetched ahead, it did not start at its first picture, and its element's first
          // seeks told the app the number of the item before's last seek.
          surface.seekedTo = undefined;
          surface.seekSeq = undefined;
          stats.startedAt = undefined;
          stats.firstFragment = undefined;
          // Where the app has the item start (a film resumed, a page opened mid-film).
          surface.startAt = typeof m.start === 'number' && isFinite(m.start) && m.start > 0 ? m.start : 0;
          // What waits for an element is of the item before too (its unload, when it came while the
          // page decided): replayed, it unloaded this item as soon as its player was made.
          surface.commands = [];
          surface.mode = 'deciding';
          settleAudio();
          stats.loads = (stats.loads || 0) + 1;
          loadItem(surface, m.url, m.codecs, m.playlist, m.variant, m.item);
        } else if (surface.mode === 'video' || surface.mode === 'deciding') {
          command(surface, m);
        } else if (m.type === 'flush') {
          if (seq !== undefined) surface.flushSeq = seq;
          surface.newest = -Infinity;
          surface.toldPrepared = -Infinity;
          surface.toldFull = false;
          surface.queuedThere = 0;
          stats.flushes += 1;
          stats.flushed += surface.frames.length;
          release(surface.frames);
          surface.frames = [];
          if (m.removeImage && surface.draw) surface.draw.clear();
        }
      } else if (kind === 2) {
        if (stale(seq)) {
          stats.flushed += 1;
          return;
        }
        const view = new DataView(bytes.buffer, bytes.byteOffset, 24);
        const frame = {pts: view.getFloat64(0, true), width: view.getUint32(8, true), height: view.getUint32(12, true),
                       appLead: view.getInt32(20, true) / 1000, planes: bytes.subarray(24)};
        // The picture's brightness from a few luma samples (flash detection for sync checks).
        let sum = 0;
        for (let k = 0; k < 16; ++k) sum += frame.planes[Math.floor((k + 0.5) / 16 * frame.width * frame.height)];
        frame.luma = (sum / 16 - 16) / 219;
        queuePicture(frame);
      }
    };
    // The app scales its pictures down to the surface's size in device pixels (whole ones, where
    // larger, fit in 1920x1080 or so): the converter warms up at that size. A <video> surface's
    // channel carries no pictures to convert.
    // While another window shows the film, this one says so over the last picture it drew (a still
    // picture alone looked like a film that hung), and that a press here brings the film back.
    // The app's own words of the film's state (preparing, buffering) stand in a box at the middle of
    // the screen, above the picture, and show here too while the other window waits: the notice's
    // words start below that middle band, 56 px under the centre (such a box, a spinner over a
    // line, reaches some 40 px below it), and move up to stay in an element too short for that.
    const showElsewhere = function (shown) {
      if (!shown) {
        if (surface.elsewhere) surface.elsewhere.remove();
        surface.elsewhere = null;
        return;
      }
      if (surface.elsewhere && surface.elsewhere.isConnected) return;
      const notice = document.createElement('div');
      notice.className = 'surface-elsewhere';
      notice.setAttribute('role', 'status');
      notice.style.cssText = 'position:absolute;inset:0;box-sizing:border-box;display:flex;flex-direction:column;' +
        'align-items:center;padding:16px;overflow:hidden;background:rgba(0,0,0,.62);color:#fff;text-align:center;' +
        'pointer-events:none;font:600 15px/1.3 -apple-system,system-ui,sans-serif';
      // (A flex basis in percent is of the notice's height less its padding: the words' top stands
      // at the element's middle plus 56 px, and the band gives way first where there is no room.)
      const band = document.createElement('div');
      band.style.cssText = 'flex:0 1 calc(50% + 56px);min-height:0';
      const words = document.createElement('div');
      words.style.cssText = 'flex:none;display:flex;flex-direction:column;align-items:center;gap:6px';
      const title = document.createElement('div');
      title.textContent = '正在另一个窗口播放';
      const hint = document.createElement('div');
      hint.textContent = '在此轻点即可回到这里播放';
      hint.style.cssText = 'font-weight:400;font-size:12px;opacity:.72';
      words.append(title, hint);
      notice.append(band, words);
      if (getComputedStyle(surface.el).position === 'static') surface.el.style.position = 'relative';
      surface.el.appendChild(notice);
      surface.elsewhere = notice;
    };
    const openSurfaceChannel = function () {
      surface.displaced = false;
      stats.attached = true;
      showElsewhere(false);
      const ended = function () {
        stats.attached = false;
        if (surface.closed) return;
        // The surface's channel ended while the page still shows it: another window of the app took
        // it (or the app went). Its element lets the film go, so that one window plays it, and the
        // page takes the surface again when the app hands a start to the pages (the other window
        // went) or at the person's next press or key here (the window in use again).
        surface.displaced = true;
        surface.channel = null;
        stats.displaced = (stats.displaced || 0) + 1;
        if (surface.video) {
          surface.video.pause();
          releaseVideo(surface);
        }
        showElsewhere(true);
        reopenAtNextAct(function () { if (surface.displaced && !surface.closed && !surface.channel) surface.begin(); });
      };
      if (videoFirst) {
        surface.channel = openChannel(name, receive, ended, false, null);
        return;
      }
      const box = surface.el.getBoundingClientRect(), ratio = window.devicePixelRatio || 1;
      surface.channel = openChannel(name, receive, ended, false,
                                    offscreen || (surface.draw && surface.draw.takesRGBA) ? receivePicture : null,
                                    {size: [Math.round(box.width * ratio), Math.round(box.height * ratio)],
                                     canvas: offscreen, held: heldThere, drew: drewThere});
    };
    // The app's start of the surface when it came with the window's updates (a load sent while no
    // page held the surface): taken now, not once the channel is open (one that comes before the
    // surface has begun is kept for its beginning).
    surface.startHeld = function (text) {
      if (!surface.channel) {
        heldStarts.delete(name);
        heldStarts.set(name, text);
        if (surface.begin) surface.begin();
        return;
      }
      if (stats.loads) return;
      let m;
      try { m = JSON.parse(text); } catch (_) { return; }
      if (!m || m.type !== 'load' || typeof m.url !== 'string') return;
      stats.marks.held = performance.now();
      receive(1, text);
      surface.startedFrom = {url: m.url, item: m.item};
    };
    // The page's sound (its audio context, worklet and channel) comes with the first surface that is
    // not on the <video> path: one the app loads waits for the page's decision, any other starts it
    // with its first message. Made at once it held the page's main thread while a <video> surface
    // started, and that element plays its own sound (the browser's audio output is already running:
    // preloadMedia). A page that measures sync leads the element's sound through it.
    if (measuring) startAudio();
    // The drawing loop runs on animation frames only while pictures wait to be drawn: a frame
    // callback makes the browser produce a frame at the display's rate, which a surface with
    // nothing to draw (paused, or playing in <video>) should not cost the page. A long frame is
    // counted between two frames of one waking only.
    let drawing = false;
    let lastTick = 0;
    const stalls = window.varnuDrawingStalls();
    function wakeDrawing() {
      if (drawing || surface.closed) return;
      drawing = true;
      lastTick = 0;
      stalls.rest();
      requestAnimationFrame(tick);
    }
    function tick(now) {
      if (surface.closed) { drawing = false; return; }
      if (lastTick && now - lastTick > 25) stats.longFrames += 1;
      if (lastTick && now - lastTick > 40) {
        if (stats.drawStalls.length >= 64) stats.drawStalls.shift();
        stats.drawStalls.push([Math.round(performance.timeOrigin + now), Math.round(now - lastTick)]);
      }
      lastTick = now;
      const sinceStall = stalls.frame(now);
      const t = surface.timeline;
      if (t && surface.frames.length && surface.draw) {
        const clock = pageClock();
        const media = t.m0 + t.rate * (clock - t.s0);
        const pick = pickPicture(surface.frames, media, t.rate,
                                 window.varnuSettling(t.rate > 0 ? (media - surface.startedAt) / t.rate : undefined,
                                                      sinceStall));
        if (pick >= 0) {
          const frame = surface.frames[pick];
          stats.dropped += pick;
          stats.skipped += pick;
          const skipped = surface.frames.splice(0, pick);
          skipped.forEach(function (f) { settle(f, 1); });
          release(skipped);
          surface.frames.shift();
          settle(frame, 0);
          const started = performance.now();
          let drawn = true;
          try {
            const later = surface.draw(frame);
            if (later) later.catch(function () { stats.lost += 1; });
          } catch (_) {
            drawn = false;  // a picture the browser would not take (its planes short of its size)
          } finally {
            if (frame.release) frame.release();
          }
          stats.drawMs += performance.now() - started;
          if (!drawn) {
            stats.dropped += 1;
            stats.lost += 1;
            if (frame.account) frame.account[6] = 3;
          } else {
            stats.drawn += 1;
            stats.lastPts = frame.pts;
            stats.lastClock = clock;
            stats.width = frame.width;
            stats.height = frame.height;
            // A flash: a white picture after one that is not (a green one is 0.72 of the luma range).
            if (frame.luma > 0.85 && surface.lastLuma <= 0.85) {
              stats.flashes.push({media: frame.pts, clock: clock});
              if (stats.flashes.length > 64) stats.flashes.shift();
            }
            surface.lastLuma = frame.luma;
          }
        }
      }
      if (surface.frames.length) requestAnimationFrame(tick);
      else drawing = false;
    }
    // The surface's size in device pixels (the app scales pictures to it), sent when it changed (with
    // the drawing counts of the moment): a report costs a request of the page and a wake of the app.
    // A surface that starts on the <video> path has a resize observer tell of each change of the
    // element's size in device pixels, after the layout of a frame: looked at every 250 ms, it woke
    // the page's main thread four times a second for nothing while a film played (and after a
    // change of the time label laid the page out ahead of its frame). A canvas surface is looked at
    // so, with the clock of the worker drawing it kept in line each time.
    let reported = '', observed = false, sizes = null;
    function followSize() {
      if (typeof ResizeObserver !== 'function') return false;
      sizes = new ResizeObserver(function () {
        if (surface.closed) return sizes.disconnect();
        sizeReport();
      });
      sizes.observe(surface.el, {box: 'device-pixel-content-box'});
      observed = true;
      return true;
    }
    // The surface carried to another element (carrySurface): its size is that one's.
    surface.followElement = function (left) {
      if (!sizes) return;
      sizes.unobserve(left);
      sizes.observe(surface.el, {box: 'device-pixel-content-box'});
    };
    function sizeReport() {
      if (surface.closed) return;
      const box = surface.el.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      const report = {width: Math.round(box.width * ratio), height: Math.round(box.height * ratio),
                      drawn: stats.drawn, dropped: stats.dropped,
                      queued: offscreen ? surface.queuedThere || 0 : surface.frames.length, lastPts: stats.lastPts};
      // The worker drawing the canvas reads the page's clock from its own: kept in line with it.
      tellDrawer({type: 'clock'});
      const size = report.width + 'x' + report.height;
      if (size !== reported) {
        reported = size;
        reportMedia(name, report);
      }
      if (!observed) setTimeout(sizeReport, 250);
    }
    surfaces.set(name, surface);
    // The surface begins (its canvas or none, its channel) with its start when that came with the
    // window's updates, else once the page has taken the rest of the updates that came with its
    // own: the app's start, sent just after the update that brought the surface, comes with them
    // on a busy page, and a surface that is given it makes no canvas for the <video> element.
    const begin = surface.begin = function () {
      if (surface.closed || surface.channel) return;
      setUpDrawing();
      openSurfaceChannel();
      // (A <video> surface's first size report comes with the frame that lays it out, rather than
      // laying the page out now.)
      if (!(videoFirst && followSize())) sizeReport();
      if (heldStarts.has(name)) {
        const held = heldStarts.get(name);
        heldStarts.delete(name);
        surface.startHeld(held);
      }
    };
    if (heldStarts.has(name)) begin();
    else setTimeout(begin, 0);
    if (window.varnuSubtitleOverlay) {
      window.varnuSubtitleOverlay.attach(surface, openChannel, function () {
        if (surface.mode === 'video' && surface.video) return surface.video.currentTime;
        const t = surface.timeline;
        return t ? t.m0 + t.rate * (pageClock() - t.s0) : null;
      });
    }
  }
  function detachSurface(surface) {
    surface.closed = true;
    forgetHeldPicture(surface);
    surface.recovery = null;
    if (surface.hls) surface.hls.destroy();
    if (surface.prefetch) surface.prefetch.clear();
    if (surface.channel) surface.channel.abort();
    if (surface.stopSubtitles) surface.stopSubtitles();
    surfaces.delete(surface.name);
    settleAudio();
    // The next film's element and player, made once the page is idle again.
    if (!surfaces.size && hlsLoading && window.requestIdleCallback) {
      requestIdleCallback(function () { loadHls().then(makeSpareVideo).catch(function () {}); }, {timeout: 5000});
    }
  }
  // A surface whose element left the page while another element that names it came (the window
  // made its picture anew in another place: a switch's candidate, verified playing in a picture
  // of its own, becomes the film's picture at the commit) goes on in the new element: its <video>
  // or <canvas> and what lies over it move there within this task, so the element plays on with
  // its player, channel and timeline. Detached and attached anew, the picture the switch had just
  // verified was thrown away and loaded from nothing: the screen went black and the film stood,
  // and the sound stopped, right after the switch.
  function carrySurface(surface, el) {
    const left = surface.el;
    surface.el = el;
    el.textContent = '';
    while (left.firstChild) el.appendChild(left.firstChild);
    // (What lies over the picture stands on it: the notice of another window, the subtitles.)
    if (left.style.position === 'relative') el.style.position = 'relative';
    if (surface.followElement) surface.followElement(left);
    mediaStats.carried = (mediaStats.carried || 0) + 1;
  }
  function scanSurfaces() {
    const named = root.querySelectorAll('[data-surface]');
    named.forEach(function (el) {
      const known = surfaces.get(el.dataset.surface);
      if (known && known.el !== el && !known.el.isConnected) carrySurface(known, el);
    });
    surfaces.forEach(function (surface) { if (!surface.el.isConnected) detachSurface(surface); });
    named.forEach(function (el) {
      const known = surfaces.get(el.dataset.surface);
      if (known && known.el === el) return;
      if (known) detachSurface(known);
      attachSurface(el);
    });
    // A surface drawn anew in place of its old element wants the page's sound as the old one did
    // (the old one's going let it go).
    settleAudio();
  }

  // ---- the now-playing centre: what the app publishes as now playing becomes the page's Media
  // Session (metadata, playback and position state); the browser's actions (media keys, the
  // system's media controls) go back to the app's remote commands as reports on the channel.
  const nowPlaying = {updates: 0, actions: [], handlers: {}};
  mediaStats.nowPlaying = nowPlaying;
  const sessionActions = ['play', 'pause', 'stop', 'seekto', 'seekforward', 'seekbackward'];
  function applyNowPlaying(m) {
    const session = navigator.mediaSession;
    nowPlaying.updates += 1;
    nowPlaying.last = m;
    try {
      session.metadata = m.metadata ? new MediaMetadata(m.metadata) : null;
    } catch (_) {
      session.metadata = null;
    }
    session.playbackState = m.state === 'playing' || m.state === 'paused' ? m.state : 'none';
    try {
      if (m.position) session.setPositionState(m.position);
      else session.setPositionState();
    } catch (_) {}
    nowPlaying.actions = [];
    sessionActions.forEach(function (action) {
      const handler = m.actions.indexOf(action) >= 0 ? function (details) {
        reportMedia('now-playing', {action: action, seekTime: details.seekTime, seekOffset: details.seekOffset});
      } : null;
      try {
        session.setActionHandler(action, handler);
        nowPlaying.handlers[action] = handler;
        if (handler) nowPlaying.actions.push(action);
      } catch (_) {}
    });
  }
  function startNowPlaying() {
    if (!navigator.mediaSession || !window.MediaMetadata) return;
    openChannel('now-playing', function (kind, bytes) {
      if (kind !== 1) return;
      nowPlaying.attached = true;   // (again, once given back)
      let m;
      try { m = JSON.parse(new TextDecoder().decode(bytes)); } catch (_) { return; }
      if (m && m.type === 'nowPlaying' && Array.isArray(m.actions)) applyNowPlaying(m);
    }, function () {
      // The app went away, or a later page (another window) took the channel over: that page
      // shows what plays now.
      nowPlaying.attached = false;
    }, true, null, {again: true});
    nowPlaying.attached = true;
  }

  // ---- picture in picture through the browser's Picture-in-Picture API: the app asks for a
  // surface (within a person's click on one of its controls, which the browser requires); the
  // <video> path shows its element, the canvas path a <video> fed by the canvas's stream.
  const pip = {enabled: !!document.pictureInPictureEnabled, active: null, answers: []};
  mediaStats.pictureInPicture = pip;
  function pipReport(data) {
    pip.answers.push(data);
    if (pip.answers.length > 16) pip.answers.shift();
    reportMedia('picture-in-picture', data);
  }
  function pipElement(surface) {
    if (surface.mode === 'video' && surface.video) return surface.video;
    if (!surface.pipVideo || !surface.pipVideo.isConnected) {
      const video = document.createElement('video');
      video.muted = true;
      video.playsInline = true;
      video.srcObject = surface.makeCanvas().captureStream();
      video.style.cssText = 'position:absolute;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none';
      surface.el.appendChild(video);
      surface.pipVideo = video;
    }
    return surface.pipVideo;
  }
  // While the surface's own element plays in the picture-in-picture window, the browser writes its
  // words of that ("Playing in picture-in-picture") in the element's corner, under the player's
  // buttons there: the surface lies black over the element instead, as the picture's place stands
  // empty while the film plays in that window. (The canvas path's element is out of sight.)
  function coverWhileAway(surface, element) {
    const cover = document.createElement('div');
    cover.className = 'surface-pip';
    cover.setAttribute('aria-hidden', 'true');
    cover.style.cssText = 'position:absolute;inset:0;background:#000;pointer-events:none';
    if (element !== surface.video || element.parentNode !== surface.el) return cover;
    if (getComputedStyle(surface.el).position === 'static') surface.el.style.position = 'relative';
    surface.el.appendChild(cover);
    return cover;
  }
  function startPip(m) {
    const surface = surfaces.get(m.surface);
    if (!surface || !document.pictureInPictureEnabled) {
      pipReport({id: m.id, event: 'failed', error: 'NotSupportedError', message: surface ? 'disabled' : 'no surface'});
      return;
    }
    let element;
    try {
      element = pipElement(surface);
    } catch (error) {
      pipReport({id: m.id, event: 'failed', error: error.name, message: error.message});
      return;
    }
    // A stream's element plays first and is asked once it knows its size (a moment: the person's
    // action still counts then); the <video> path's element is asked at once.
    let ready = Promise.resolve();
    if (element.srcObject) {
      element.play().catch(function () {});
      if (element.readyState < 1) {
        ready = new Promise(function (resolve) {
          element.addEventListener('loadedmetadata', resolve, {once: true});
          setTimeout(resolve, 1000);
        });
      }
    }
    ready.then(function () { return element.requestPictureInPicture(); }).then(function () {
      pip.active = m.surface;
      pipReport({id: m.id, event: 'started'});
      const cover = coverWhileAway(surface, element);
      element.addEventListener('leavepictureinpicture', function () {
        if (pip.active === m.surface) pip.active = null;
        cover.remove();
        pipReport({event: 'stopped', surface: m.surface});
      }, {once: true});
    }).catch(function (error) {
      pipReport({id: m.id, event: 'failed', error: error.name, message: error.message});
    });
  }
  function startPictureInPicture() {
    openChannel('picture-in-picture', function (kind, bytes) {
      if (kind !== 1) return;
      let m;
      try { m = JSON.parse(new TextDecoder().decode(bytes)); } catch (_) { return; }
      if (m.type === 'ask') reportMedia('picture-in-picture', {enabled: !!document.pictureInPictureEnabled});
      else if (m.type === 'start') startPip(m);
      else if (m.type === 'stop' && document.pictureInPictureElement) document.exitPictureInPicture().catch(function () {});
    }, null, true, null, {again: true});
    reportMedia('picture-in-picture', {enabled: pip.enabled});
  }

  // ---- remote playback devices (the Remote Playback API), watched and reported to the app.
  function startRemotePlayback() {
    const probe = document.createElement('video');
    const state = {supported: !!probe.remote && typeof probe.remote.watchAvailability === 'function',
                   watching: false, available: false};
    mediaStats.remotePlayback = state;
    const report = function () { reportMedia('remote-playback', state); };
    openChannel('remote-playback', function (kind) { if (kind === 1) report(); }, null, true, null, {again: true});
    if (!state.supported) return report();
    probe.remote.watchAvailability(function (available) {
      state.available = !!available;
      report();
    }).then(function () {
      state.watching = true;
      report();
    }).catch(function (error) {
      state.error = error.name;
      report();
    });
  }

  // ---- pasting into a field: a picture goes to a field that takes pictures (data-paste) as the
  // pasted file's bytes, in the order of the page's events, and is not inserted; a lone line break
  // pasted into a field whose return key submits (a growing one) is that key. Text pastes as ever.
  document.addEventListener('paste', function (e) {
    const t = e.target;
    const data = e.clipboardData;
    if (!isField(t) || composing === t || !data) return;
    if (t.dataset.paste) {
      for (const item of data.items) {
        if (item.kind !== 'file' || item.type.indexOf('image/') !== 0) continue;
        const file = item.getAsFile();
        if (!file) continue;
        e.preventDefault();
        queue.push({type: 'paste', id: target(t), blob: file.size <= maxFileBytes ? file : new Blob([]), seq: ++seq});
        pump();
        return;
      }
    }
    if (t.dataset.submit && t.tagName === 'TEXTAREA' && data.getData('text/plain') === '\n') {
      e.preventDefault();
      postText(t);
      post('submit', target(t));
    }
  });

  // ---- nodes that hear whether they are in view (data-watch): each is observed once the page
  // shows it and reports when some of it comes into view (inside every scroll view around it) or
  // all of it leaves. What one look finds goes as one report (a screen of posters is one event,
  // not one each behind the others).
  const watchedStates = new WeakMap();   // element -> '1' or '0' as last reported
  const watcher = new IntersectionObserver(function (entries) {
    const changes = [];
    entries.forEach(function (entry) {
      const el = entry.target;
      const state = entry.isIntersecting ? '1' : '0';
      if (!el.isConnected) { watcher.unobserve(el); return; }
      if (watchedStates.get(el) === state) return;
      watchedStates.set(el, state);
      changes.push(target(el) + '=' + state);
    });
    if (changes.length) post('visibles', '', changes.join(' '));
  });
  function watchVisibility() {
    root.querySelectorAll('[data-watch]').forEach(function (el) {
      if (watchedStates.has(el)) return;
      watchedStates.set(el, '');
      watcher.observe(el);
    });
  }

  // ---- pictures the app is still loading (img[data-await-src]): the page asks for one once its
  // place comes into view, and the window's host answers when the app has it, so a screen's
  // pictures are asked for while the app downloads them. Those out of sight wait: the browser
  // keeps only six requests open to the pictures' host, and one held for a picture the app loads
  // last would keep a picture in sight waiting behind it. Once the app has a picture its element
  // comes with a plain src, which the browser takes at once.
  const awaitedPictures = new WeakSet();
  const awaitWatcher = new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      const el = entry.target;
      if (!el.isConnected || el.hasAttribute('src') || !el.hasAttribute('data-await-src')) {
        awaitWatcher.unobserve(el);
        awaitedPictures.delete(el);
        return;
      }
      if (!entry.isIntersecting) return;
      awaitWatcher.unobserve(el);
      el.setAttribute('src', el.getAttribute('data-await-src'));
    });
  });
  function askAwaitedPictures() {
    root.querySelectorAll('img[data-await-src]:not([src])').forEach(function (el) {
      if (awaitedPictures.has(el)) return;
      awaitedPictures.add(el);
      awaitWatcher.observe(el);
    });
  }
  // An update leaves the address the page gave a picture it is still awaiting.
  function keepAwaitedSource(from, to) {
    if (from.tagName !== 'IMG' || to.hasAttribute('src')) return;
    const asked = from.getAttribute('src');
    if (asked && asked === to.getAttribute('data-await-src')) to.setAttribute('src', asked);
  }

  // ---- short sounds of the app (game clips, spoken phrases): each comes whole on the channel
  // "game-audio", is decoded by the page's Web Audio context and played on its voice (a new clip
  // on a voice stops the one before); the page reports each clip's end or failure. Browsers let
  // sound start only after a person's action: a clip waits for one at most 2 s.
  const gameAudio = {played: [], failed: 0, stopped: 0, voices: {}};
  mediaStats.gameAudio = gameAudio;
  let soundContext = null;
  function soundReport(id, event) { reportMedia('game-audio', {id: id, event: event}); }
  function soundStop(voice) {
    const playing = gameAudio.voices[voice];
    if (!playing) return;
    delete gameAudio.voices[voice];
    playing.cancelled = true;
    if (playing.source) { try { playing.source.stop(); } catch (_) {} }
    gameAudio.stopped += 1;
  }
  // The browser's sound output went under the clips (its audio service crashed or was killed): the
  // context stands suspended, and a clip playing then would never end (the clips after it wait for
  // it); a context lost again while it was resumed answered no resume after that. The clips playing
  // end unheard, and the next clip makes a new context, which starts the output anew.
  function soundOutputGone() {
    const context = soundContext;
    if (!context || this !== context) return;
    soundContext = null;
    gameAudio.lost = (gameAudio.lost || 0) + 1;
    Object.keys(gameAudio.voices).forEach(function (voice) {
      const playing = gameAudio.voices[voice];
      if (!playing || playing.context !== context) return;
      soundStop(voice);
      gameAudio.failed += 1;
      soundReport(playing.id, 'failed');
    });
    context.onerror = null;
    context.close().catch(function () {});
  }
  function soundPlay(m) {
    soundStop(m.voice);
    const playing = {id: m.id, cancelled: false, source: null};
    gameAudio.voices[m.voice] = playing;
    if (!soundContext) {
      try { soundContext = new AudioContext(); } catch (_) { gameAudio.failed += 1; return soundReport(m.id, 'failed'); }
      soundContext.onerror = soundOutputGone;
    }
    const context = soundContext;
    playing.context = context;
    let bytes;
    try {
      const text = atob(m.data);
      bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    } catch (_) { gameAudio.failed += 1; return soundReport(m.id, 'failed'); }
    const running = context.state === 'running' ? Promise.resolve() : Promise.race([
      context.resume(), new Promise(function (_, reject) { setTimeout(reject, 2000); })]);
    context.decodeAudioData(bytes.buffer).then(function (buffer) {
      return running.then(function () { return buffer; });
    }).then(function (buffer) {
      if (playing.cancelled) return;
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      playing.source = source;
      source.onended = function () {
        if (gameAudio.voices[m.voice] === playing) delete gameAudio.voices[m.voice];
        if (!playing.cancelled) soundReport(m.id, 'ended');
      };
      gameAudio.played.push({name: m.name, voice: m.voice, duration: buffer.duration});
      if (gameAudio.played.length > 64) gameAudio.played.shift();
      source.start();
    }).catch(function () {
      if (gameAudio.voices[m.voice] === playing) delete gameAudio.voices[m.voice];
      gameAudio.failed += 1;
      if (!playing.cancelled) soundReport(m.id, 'failed');
    });
  }
  function startGameAudio() {
    document.addEventListener('pointerdown', function () {
      if (soundContext && soundContext.state !== 'running') soundContext.resume().catch(function () {});
    }, true);
    openChannel('game-audio', function (kind, bytes) {
      if (kind !== 1) return;
      let m;
      try { m = JSON.parse(new TextDecoder().decode(bytes)); } catch (_) { return; }
      if (!m || typeof m.voice !== 'string') return;
      if (m.type === 'play' && typeof m.data === 'string') soundPlay(m);
      else if (m.type === 'stop') soundStop(m.voice);
    }, function () {
      Object.keys(gameAudio.voices).forEach(soundStop);
    }, true, null, {again: true});
  }

  // ---- embedded pages (WebFrame: a .webframe box holding the page's <iframe> and, hidden, the
  // window's answers). The frame's own document speaks to the app through this page only: a
  // message goes to the window when its source is that frame's window and its origin the frame's
  // origin (never this page's own); everything else posted here is ignored. The window's answers
  // for this page are posted into the frame for that origin only, each once, and acknowledged.
  const framePosted = new WeakMap();   // iframe -> the last answer posted into it
  function frameBoxOf(source) {
    let found = null;
    root.querySelectorAll('.webframe[data-frame-origin]').forEach(function (box) {
      const frame = box.querySelector(':scope > iframe');
      if (frame && frame.contentWindow === source) found = box;
    });
    return found;
  }
  function fromFrame(e) {
    if (!e.source || e.source === window) return;
    const box = frameBoxOf(e.source);
    if (!box || e.origin !== box.dataset.frameOrigin || e.origin === location.origin) return;
    let text;
    try { text = JSON.stringify(e.data); } catch (_) { return; }
    if (typeof text === 'string') post('frame', box.dataset.id, text);
  }
  // A frame of the first body may have spoken before this script ran: the page's first script (in
  // its head) kept those messages, and hands them over here. Taking them, listening and handling
  // them happen in one go, so none is lost or handled twice, and they keep their order.
  const heldMessages = window.varnuHeldMessages ? window.varnuHeldMessages.take() : [];
  window.addEventListener('message', fromFrame);
  heldMessages.forEach(fromFrame);
  function followFrames() {
    root.querySelectorAll('.webframe[data-frame-origin]').forEach(function (box) {
      const frame = box.querySelector(':scope > iframe');
      const answers = box.querySelector(':scope > .frameout');
      if (!frame || !answers || !frame.contentWindow) return;
      const origin = box.dataset.frameOrigin;
      const before = framePosted.get(frame) || 0;
      let last = before;
      answers.querySelectorAll(':scope > i').forEach(function (answer) {
        const seq = Number(answer.dataset.seq);
        if (!(seq > last) || (answer.dataset.to && answer.dataset.to !== client)) return;
        last = seq;
        let data;
        try { data = JSON.parse(answer.dataset.msg); } catch (_) { return; }
        frame.contentWindow.postMessage(data, origin);
      });
      framePosted.set(frame, last);
      if (last > before) post('frame-ack', box.dataset.id, String(last));
    });
  }

  // ---- the update stream. Updates are applied before the next frame, all that arrived since the
  // last one together and in order, and the page's work after an update (menus, popovers, scroll
  // views, lazy rows, fitted text, ...) runs once for them: a burst of small updates (a screen of
  // posters arriving one by one) costs one pass and one layout, not one each. A hidden page draws
  // no frames, so it applies each update as it comes.
  const encoder = new TextEncoder();
  let source = null;
  let arrived = [];   // updates of the current stream not applied yet, oldest first
  let flushFrame = 0;
  // `inFrame`: applied at an animation frame (not as the update came).
  function applyArrived(inFrame) {
    if (flushFrame) cancelAnimationFrame(flushFrame);
    flushFrame = 0;
    const updates = arrived;
    arrived = [];
    if (!updates.length) {
      // The frame's reads and lazy rows waited for this pass.
      if (inFrame) checkLazyRowsNow();
      return;
    }
    const started = performance.now();
    // Where the views anchored at their end stand, and where the person's scrolls since the last
    // frame left the others, before this update moves them or makes them anew: read after it, a
    // view the update made again was gone, its place the one an earlier frame read, and its new
    // element stood there (a wallet scrolled to its foot came back above it).
    readScrolls(function (view) {
      const read = scrollReads.get(view);
      return view.dataset.anchor === 'end' || (!!read && read.follow);
    });
    freshLayers.clear();
    const places = endPlaces();
    let answered = false, last = null;
    for (const update of updates) {
      // Each update is applied with what the window had handled when it was made, so a field
      // keeps what the person typed since.
      answered = answered || (update.ack || 0) !== acked;
      acked = update.ack || 0;
      if (root.className !== update.scheme) root.className = update.scheme;
      if (update.size && update.size !== windowSize) {
        windowSize = update.size;
        fitWindowSize();
      }
      if (!apply(update)) {
        // The page is not what the window thinks it is: a new stream starts with the whole body.
        stats.resyncs += 1;
        source.close();
        connect();
        return;
      }
      last = update;
    }
    stats.frames += 1;
    holdLazyRoom();
    keepEndPlaces(places);
    // A view kept at its end has just moved: its followers move with it in this frame (its scroll
    // event comes only at the next one).
    if (places.length) followScrolls();
    // Surfaces first: one that came starts (its channel, the app's load, on the <video> path its
    // element and hls.js's first requests) before the rest of the page's work of the update, some
    // of which reads the layout.
    scanSurfaces();
    // What the window answered shows in the controls (a refused toggle springs back).
    if (answered) syncControls([root]);
    giveBackFocus();
    showMenu();
    showSwipe();
    followGradientCycles();
    placePopovers();
    followNewScrollViews();
    followMagnifiers();
    followScrollRequest();
    followFrames();
    followFullscreen();
    followSheetClosing();
    forgetGoneSheets();
    freshLayers.clear();
    watchVisibility();
    askAwaitedPictures();
    if (!inFrame) scheduleLazyRows(null);
    fitText();
    warmText();
    // At a frame the lazy rows are checked in it, on the layout the frame makes anyway: checked at
    // the next one, every update cost a second frame (a film's playing timeline, ten a second).
    // Where the scroll views stand is read with the lazy rows, on the layout of this update and
    // before the rows write their tails.
    readScrolls();
    if (inFrame) checkLazyRowsNow();
    movedScrollsToCheck = true;
    askScrollRead();
    stats.version = last.version;
    preloadMedia();
    stats.passMs += performance.now() - started;
  }
  // An update that changes nothing a person would see (the window's answer to the page's reports,
  // moves held back inside their pixels) is taken as it comes, with no frame asked for it: only
  // when no update waits for a frame before it, so that updates are still applied in order.
  function heldOnly(op) {
    if (op[0] !== 'a' || op[2] !== 'style' || typeof op[3] !== 'string') return false;
    const node = resolve(op[1]);
    return !!node && node.nodeType === 1 && !touchesComposition(node) && staysInPixel(node, op[3]);
  }
  function changesNothingSeen(update) {
    return shown && update.html === undefined && Array.isArray(update.ops) && update.scheme === root.className &&
           (!update.size || update.size === windowSize) && update.ops.every(heldOnly);
  }
  function takeUnseen(update) {
    const answered = (update.ack || 0) !== acked;
    acked = update.ack || 0;
    if (update.ops.length) operate(update.ops);
    if (answered) syncControls([root]);
    stats.version = update.version;
  }
  // Starts of surfaces the app sent while no page held them (surface name -> the load's JSON text),
  // for the surface's element when it comes; one the page holds already starts at once.
  const heldStarts = new Map();
  function takeStarts(starts) {
    for (const name in starts) {
      if (typeof starts[name] !== 'string') continue;
      if (reopenGivenBack(name)) continue;
      const surface = surfaces.get(name);
      if (surface) {
        surface.startHeld(starts[name]);
      } else {
        heldStarts.delete(name);
        heldStarts.set(name, starts[name]);
        while (heldStarts.size > 8) heldStarts.delete(heldStarts.keys().next().value);
      }
    }
  }
  // Whether an update's text names a media surface the page does not hold (in an element's markup,
  // its quotes escaped in the update's JSON, or as an attribute operation's name and value).
  function newSurfaceIn(text) {
    if (text.indexOf('data-surface') < 0) return false;
    const names = /data-surface(?:=\\"|",")([A-Za-z0-9_-]+)/g;
    for (let m = names.exec(text); m; m = names.exec(text)) {
      if (!surfaces.has(m[1])) return true;
    }
    return false;
  }
  // A link the app opened from this page's press (an outside page: a torrent's page on the site, a
  // group's link) opens at once, while the press still lets the page open a window: a window of
  // its own with no hold on this page (no opener, no referrer), and only for an http(s) address.
  function openOutside(url) {
    if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) return;
    window.open(url, '_blank', 'noopener,noreferrer');
  }
  // A copy the app made in answer to this page's press goes to the system clipboard at once, while
  // the press still lets the page write there: through the clipboard API, else (a browser that
  // refuses it) through the copy command, handing it the text as it is (no field to select: that
  // would take the focus, and a field's value turns CR LF into LF). When both are refused the
  // window hears of it; the app's own pasteboard keeps the text.
  function writeClipboard(text) {
    if (typeof text !== 'string') return;
    const byCommand = function () {
      const give = function (e) {
        e.clipboardData.setData('text/plain', text);
        e.preventDefault();
      };
      document.addEventListener('copy', give, true);
      let copied = false;
      try { copied = document.execCommand('copy'); } catch (_) { copied = false; }
      document.removeEventListener('copy', give, true);
      if (copied) return;
      stats.copiesRefused = (stats.copiesRefused || 0) + 1;
      post('clipboard', '', 'refused');
    };
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(byCommand);
    else byCommand();
  }
  // ---- the system's banner of a notification: drawn over the app, outside its screens (a layer
  // of the page's own, as the phone's banner is none of the app's views), at the top of the page:
  // the app's name, the notification's title, subtitle and body. A press on it opens the
  // notification (the window answers it, and its app goes where it leads); a swipe up puts it away;
  // a long press shows the buttons of its category, and it stays until one is pressed or it is put
  // away. The window says when it goes ({banner: null}) and when another takes its place.
  let systemBanner = null;   // {el, number, press}
  function showBanner(banner) {
    if (systemBanner) systemBanner.el.remove();
    systemBanner = null;
    if (!banner || typeof banner !== 'object' || typeof banner.number !== 'number') return;
    const dark = root.classList.contains('dark');
    const el = document.createElement('div');
    el.dataset.systemBanner = String(banner.number);
    el.setAttribute('role', 'button');
    el.style.cssText = 'position:fixed;z-index:2147483647;top:max(8px,env(safe-area-inset-top));left:50%;' +
      'transform:translateX(-50%);width:min(calc(100vw - 16px),420px);box-sizing:border-box;' +
      'display:flex;gap:10px;align-items:flex-start;padding:10px 14px 12px 10px;border-radius:18px;' +
      'font:15px/1.3 -apple-system,system-ui,sans-serif;cursor:pointer;user-select:none;touch-action:none;' +
      '-webkit-tap-highlight-color:transparent;' +
      '-webkit-backdrop-filter:blur(20px);backdrop-filter:blur(20px);transition:transform .15s,opacity .15s;' +
      (dark ? 'background:rgba(44,44,46,.92);color:#fff;box-shadow:0 8px 28px rgba(0,0,0,.5);'
            : 'background:rgba(246,246,248,.94);color:#111;box-shadow:0 8px 28px rgba(0,0,0,.18);');
    const icon = document.createElement('div');
    icon.style.cssText = 'flex:none;width:38px;height:38px;border-radius:9px;display:flex;align-items:center;' +
      'justify-content:center;background:linear-gradient(135deg,#5b6cff,#a34bff);color:#fff;font-weight:700;font-size:20px';
    icon.textContent = String(banner.app || '').slice(0, 1);
    const text = document.createElement('div');
    text.style.cssText = 'flex:1;min-width:0';
    const head = document.createElement('div');
    head.style.cssText = 'display:flex;justify-content:space-between;gap:8px;font-size:13px;opacity:.6';
    const app = document.createElement('span');
    app.textContent = String(banner.app || '');
    const when = document.createElement('span');
    when.textContent = '现在';
    head.append(app, when);
    text.append(head);
    [['title', 'font-weight:600'], ['subtitle', 'font-weight:600'], ['body', '']].forEach(function (part) {
      const value = banner[part[0]];
      if (typeof value !== 'string' || !value) return;
      const line = document.createElement('div');
      line.dataset.bannerPart = part[0];
      line.style.cssText = part[1] + ';overflow:hidden;display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:' +
        (part[0] === 'body' ? 4 : 1) + ';overflow-wrap:anywhere';
      line.textContent = value;
      text.append(line);
    });
    el.setAttribute('aria-label', [banner.app, banner.title, banner.subtitle, banner.body].filter(Boolean).join('，'));
    el.append(icon, text);
    const shown = {el: el, number: banner.number, press: null};
    const actions = Array.isArray(banner.actions) ? banner.actions.filter(function (a) {
      return a && typeof a.id === 'string' && typeof a.title === 'string';
    }) : [];
    const expand = function () {
      if (el.querySelector('[data-banner-action]')) return;
      post('banner', '', 'hold,' + shown.number);
      const row = document.createElement('div');
      row.style.cssText = 'display:flex;flex-direction:column;gap:1px;margin-top:10px;border-radius:12px;overflow:hidden';
      actions.forEach(function (a) {
        const button = document.createElement('button');
        button.type = 'button';
        button.dataset.bannerAction = a.id;
        button.textContent = a.title;
        button.style.cssText = 'font:inherit;font-size:16px;padding:11px;border:0;cursor:pointer;text-align:center;' +
          (dark ? 'background:rgba(255,255,255,.12);color:#fff' : 'background:rgba(0,0,0,.06);color:#111');
        button.addEventListener('click', function (e) {
          e.stopPropagation();
          post('banner', '', 'action,' + shown.number + ',' + a.id);
          if (systemBanner === shown) systemBanner = null;
          el.remove();
        });
        row.append(button);
      });
      text.append(row);
    };
    // A press that does not travel opens it; one dragged up past a third of its height puts it
    // away; any other drag lets it go back.
    el.addEventListener('pointerdown', function (e) {
      if (!e.isPrimary || e.button !== 0) return;
      e.stopPropagation();
      if (e.target.closest && e.target.closest('[data-banner-action]')) return;   // the button's own press
      e.preventDefault();
      const press = shown.press = {pointer: e.pointerId, x: e.clientX, y: e.clientY, held: false};
      if (actions.length) press.timer = setTimeout(function () {
        press.held = true;
        expand();
      }, 500);
      try { el.setPointerCapture(e.pointerId); } catch (_) { /* a pointer already gone */ }
      el.style.transition = 'none';
    });
    el.addEventListener('pointermove', function (e) {
      const press = shown.press;
      if (!press || e.pointerId !== press.pointer) return;
      e.stopPropagation();
      if (Math.hypot(e.clientX - press.x, e.clientY - press.y) > tapSlop) clearTimeout(press.timer);
      const up = Math.min(0, e.clientY - press.y);
      el.style.transform = 'translateX(-50%) translateY(' + up + 'px)';
    });
    const release = function (e, cancelled) {
      const press = shown.press;
      if (!press || e.pointerId !== press.pointer) return;
      e.stopPropagation();
      shown.press = null;
      clearTimeout(press.timer);
      el.style.transition = 'transform .15s,opacity .15s';
      const dy = e.clientY - press.y, travelled = Math.hypot(e.clientX - press.x, dy);
      // A long press's release opens nothing: its buttons stay for the member's choice.
      const answer = cancelled ? null : travelled <= tapSlop ? (press.held ? null : 'open') :
        -dy > el.offsetHeight / 3 ? 'close' : null;
      if (!answer) {
        el.style.transform = 'translateX(-50%)';
        return;
      }
      post('banner', '', answer + ',' + shown.number);
      if (systemBanner === shown) systemBanner = null;
      el.remove();
    };
    el.addEventListener('pointerup', function (e) { release(e, false); });
    el.addEventListener('pointercancel', function (e) { release(e, true); });
    el.addEventListener('click', function (e) { e.stopPropagation(); });
    document.body.appendChild(el);
    systemBanner = shown;
  }
  // ---- the system's question whether the app may send notifications: drawn over the app and
  // outside its screens, as the banner is, over a veil that takes every press until the member
  // answers. The window says when it comes ({permission: {number, app}}) and when it has been
  // answered, here or in another page ({permission: null}).
  let systemQuestion = null;   // {el, number}
  function showQuestion(question) {
    if (systemQuestion) systemQuestion.el.remove();
    systemQuestion = null;
    if (!question || typeof question !== 'object' || typeof question.number !== 'number') return;
    const dark = root.classList.contains('dark');
    const veil = document.createElement('div');
    veil.dataset.systemQuestion = String(question.number);
    veil.style.cssText = 'position:fixed;inset:0;z-index:2147483646;display:flex;align-items:center;' +
      'justify-content:center;background:rgba(0,0,0,.2);touch-action:none;user-select:none;' +
      'font:13px/1.35 -apple-system,system-ui,sans-serif;-webkit-tap-highlight-color:transparent';
    const box = document.createElement('div');
    box.setAttribute('role', 'alertdialog');
    box.style.cssText = 'width:270px;max-width:calc(100vw - 32px);border-radius:14px;overflow:hidden;text-align:center;' +
      '-webkit-backdrop-filter:blur(20px);backdrop-filter:blur(20px);' +
      (dark ? 'background:rgba(44,44,46,.96);color:#fff' : 'background:rgba(242,242,246,.97);color:#111');
    const words = document.createElement('div');
    words.style.cssText = 'padding:19px 16px 18px';
    const title = document.createElement('div');
    title.dataset.questionPart = 'title';
    title.style.cssText = 'font-size:17px;font-weight:600;line-height:1.3;margin-bottom:4px;overflow-wrap:anywhere';
    title.textContent = '\u201c' + String(question.app || '') + '\u201d想给你发送通知';
    const message = document.createElement('div');
    message.dataset.questionPart = 'message';
    message.textContent = '\u201c通知\u201d可能包括提醒、声音和图标标记。这些可在\u201c设置\u201d中配置。';
    words.append(title, message);
    box.setAttribute('aria-label', title.textContent);
    const row = document.createElement('div');
    row.style.cssText = 'display:flex;border-top:1px solid ' + (dark ? 'rgba(255,255,255,.15)' : 'rgba(0,0,0,.15)');
    const shown = {el: veil, number: question.number};
    [['deny', '不允许', ''], ['allow', '允许', 'font-weight:600;']].forEach(function (choice, i) {
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.questionAnswer = choice[0];
      button.textContent = choice[1];
      button.style.cssText = 'flex:1;min-height:44px;font:inherit;font-size:17px;border:0;background:transparent;cursor:pointer;' +
        'color:' + (dark ? '#0a84ff' : '#007aff') + ';' + choice[2] +
        (i > 0 ? 'border-left:1px solid ' + (dark ? 'rgba(255,255,255,.15)' : 'rgba(0,0,0,.15)') : '');
      button.addEventListener('click', function (e) {
        e.stopPropagation();
        if (systemQuestion !== shown) return;
        post('permission', '', choice[0] + ',' + shown.number);
        systemQuestion = null;
        veil.remove();
      });
      row.append(button);
    });
    box.append(words, row);
    veil.append(box);
    // Nothing of the app beneath takes a press, a wheel or a key while the question shows.
    ['pointerdown', 'pointerup', 'click', 'dblclick', 'contextmenu'].forEach(function (type) {
      veil.addEventListener(type, function (e) {
        e.stopPropagation();
        if (type !== 'click' && !(e.target.closest && e.target.closest('[data-question-answer]'))) e.preventDefault();
      });
    });
    veil.addEventListener('wheel', function (e) { e.preventDefault(); e.stopPropagation(); }, {passive: false});
    if (document.activeElement && document.activeElement !== document.body && document.activeElement.blur)
      document.activeElement.blur();
    document.body.appendChild(veil);
    systemQuestion = shown;
  }
  // ---- the system's settings page of the app, which the app's link to the system's settings opens:
  // over the whole page, the app's notifications switch and the way back to the app. The window
  // says when it comes or its switch changed ({settings: {number, app, allowed}}) and when the
  // member has gone back ({settings: null}).
  let systemSettings = null;   // {el, number, toggle}
  function showSettings(settings) {
    if (!settings || typeof settings !== 'object' || typeof settings.number !== 'number') {
      if (systemSettings) systemSettings.el.remove();
      systemSettings = null;
      return;
    }
    if (systemSettings && systemSettings.number === settings.number) {
      systemSettings.toggle(!!settings.allowed);
      return;
    }
    if (systemSettings) systemSettings.el.remove();
    const dark = root.classList.contains('dark');
    const app = String(settings.app || '');
    const page = document.createElement('div');
    page.dataset.systemSettings = String(settings.number);
    page.style.cssText = 'position:fixed;inset:0;z-index:2147483645;overflow:auto;user-select:none;' +
      'font:17px/1.3 -apple-system,system-ui,sans-serif;-webkit-tap-highlight-color:transparent;' +
      (dark ? 'background:#000;color:#fff' : 'background:#f2f2f7;color:#000');
    const bar = document.createElement('div');
    bar.style.cssText = 'position:sticky;top:0;display:flex;align-items:center;min-height:44px;' +
      'padding:env(safe-area-inset-top) 8px 0;' + (dark ? 'background:#000' : 'background:#f2f2f7');
    const back = document.createElement('button');
    back.type = 'button';
    back.dataset.settingsBack = '';
    back.textContent = '\u2039 返回\u201c' + app + '\u201d';
    back.style.cssText = 'font:inherit;border:0;background:transparent;cursor:pointer;padding:10px 8px;min-height:44px;' +
      'color:' + (dark ? '#0a84ff' : '#007aff');
    bar.append(back);
    const title = document.createElement('div');
    title.textContent = app;
    title.style.cssText = 'font-size:34px;font-weight:700;padding:4px 20px 18px';
    const heading = document.createElement('div');
    heading.textContent = '允许\u201c' + app + '\u201d访问';
    heading.style.cssText = 'font-size:13px;opacity:.6;padding:0 36px 7px';
    const row = document.createElement('div');
    row.style.cssText = 'display:flex;align-items:center;justify-content:space-between;gap:12px;margin:0 16px;' +
      'min-height:44px;padding:6px 16px;border-radius:10px;' + (dark ? 'background:#1c1c1e' : 'background:#fff');
    const label = document.createElement('span');
    label.textContent = '通知';
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.setAttribute('role', 'switch');
    toggle.setAttribute('aria-label', '通知');
    toggle.dataset.settingsNotifications = '';
    toggle.style.cssText = 'flex:none;position:relative;width:51px;height:31px;border:0;border-radius:16px;padding:0;' +
      'cursor:pointer;transition:background .2s';
    const knob = document.createElement('span');
    knob.style.cssText = 'position:absolute;top:2px;width:27px;height:27px;border-radius:50%;background:#fff;' +
      'box-shadow:0 2px 4px rgba(0,0,0,.25);transition:left .2s';
    toggle.append(knob);
    row.append(label, toggle);
    page.append(bar, title, heading, row);
    const shown = {el: page, number: settings.number, on: false};
    shown.toggle = function (on) {
      shown.on = on;
      toggle.setAttribute('aria-checked', on ? 'true' : 'false');
      toggle.style.background = on ? '#34c759' : (dark ? '#39393d' : '#e9e9eb');
      knob.style.left = on ? '22px' : '2px';
    };
    shown.toggle(!!settings.allowed);
    toggle.addEventListener('click', function (e) {
      e.stopPropagation();
      if (systemSettings !== shown) return;
      shown.toggle(!shown.on);
      post('settings', '', (shown.on ? 'allow,' : 'deny,') + shown.number);
    });
    back.addEventListener('click', function (e) {
      e.stopPropagation();
      if (systemSettings !== shown) return;
      post('settings', '', 'close,' + shown.number);
      systemSettings = null;
      page.remove();
    });
    // The app's page beneath takes nothing while the system's page stands over it. These only keep
    // the events from the app's listeners and cancel nothing: passive, a turn of the wheel over the
    // page scrolls it without waiting for the page's script.
    ['pointerdown', 'pointerup', 'click', 'dblclick', 'contextmenu', 'wheel'].forEach(function (type) {
      page.addEventListener(type, function (e) { e.stopPropagation(); }, {passive: true});
    });
    if (document.activeElement && document.activeElement !== document.body && document.activeElement.blur)
      document.activeElement.blur();
    document.body.appendChild(page);
    systemSettings = shown;
  }
  window.addEventListener('keydown', function (e) {
    if (systemQuestion || systemSettings) e.stopPropagation();
  }, true);
  function connect() {
    shown = false;
    arrived = [];
    // Until the first body shows, the stream states the page's size and its device's scheme: its
    // first body waits for the window's layout for them.
    const stated = (!firstBodyShown && reportedSize ? '&size=' + reportedSize : '') +
                   (!firstBodyShown && darkScheme ? '&scheme=' + (darkScheme.matches ? 'dark' : 'light') : '');
    const stream = new EventSource('/events?token=' + encodeURIComponent(token) + '&client=' + encodeURIComponent(client) + stated);
    source = stream;
    stream.addEventListener('open', reportVisibility);
    stream.addEventListener('open', reportKeyboard);
    stream.addEventListener('open', reportScheme);
    stream.addEventListener('render', function (message) {
      if (stream !== source) return;   // a stream the page has left
      const bytes = encoder.encode(message.data).length;
      stats.updates += 1;
      stats.updateBytes += bytes;
      stats.lastUpdateBytes = bytes;
      // An update that brings a media surface is applied at once: its element starts the surface
      // (its channel, the app's load) and a press on play should not wait for the next frame.
      const surfaceComes = newSurfaceIn(message.data);
      if (surfaceComes) mediaStats.surfaceArrived = performance.now();
      const update = JSON.parse(message.data);
      if (Array.isArray(update.open)) update.open.forEach(openOutside);
      if (update.copy !== undefined) writeClipboard(update.copy);
      if (update.banner !== undefined) showBanner(update.banner);
      if (update.permission !== undefined) showQuestion(update.permission);
      if (update.settings !== undefined) showSettings(update.settings);
      if (update.starts) takeStarts(update.starts);
      if (!arrived.length && changesNothingSeen(update)) {
        takeUnseen(update);
        return;
      }
      arrived.push(update);
      if (document.hidden || surfaceComes) applyArrived();
      else if (!flushFrame) flushFrame = requestAnimationFrame(function () { applyArrived(true); });
    });
  }
  // A page that hides with updates waiting applies them at once (it draws no frame for them).
  document.addEventListener('visibilitychange', function () { if (document.hidden) applyArrived(); });
  // The request the markup names was made before this page came, and another page carried it out
  // (for a page of another size, left since: a home scrolled to its films and then to its top in a
  // tablet's window came at its films in a phone's on its side, where the window had built the rows
  // near its top). Where each view was left comes with the page's first body; only requests made
  // from now on are carried out, and one that no page was given (made while none was open), which
  // the window marks as new in the markup of the first page it serves after it.
  skipEarlierScrollRequests();
  connect();
  startNowPlaying();
  startPictureInPicture();
  startRemotePlayback();
  startGameAudio();
})();
