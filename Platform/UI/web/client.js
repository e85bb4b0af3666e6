// The page side of the app window. The window host streams renders as server-sent events: the
// first event of a stream carries the whole body, later ones a splice of the previous body's text
// (UTF-16 offsets). Each body is patched into #root with morphdom, keyed by the renderer's node
// ids, so elements keep their identity while their node lives: the focused field keeps its text,
// selection and input-method composition, scroll positions and media elements survive updates.
// What a person does goes back as ordered POSTs to /event; every request carries the run token.
(function () {
  'use strict';
  const token = new URLSearchParams(location.search).get('token') || '';
  const root = document.getElementById('root');
  const client = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const stats = {version: 0, patches: 0, lastPatchMs: 0};
  window.varnuWindow = stats;

  // ---- events back to the window, one at a time and in order
  let seq = 0;
  const queue = [];
  const fieldSeq = new Map();   // field id -> seq of the last text event sent for it
  let acked = 0;                // last seq the window had handled when the current body was made
  let sending = false;
  // Events not yet handed to the window (waiting or on their way): 0 once all it did has arrived.
  Object.defineProperty(stats, 'unsent', {get: function () { return queue.length + (sending ? 1 : 0); }});

  function post(type, id, value) {
    const last = queue[queue.length - 1];
    const event = {type: type, id: id || '', value: value == null ? '' : String(value), seq: ++seq};
    if (type === 'text') fieldSeq.set(event.id, event.seq);
    // A newer value for the same control replaces one still waiting at the end of the queue (a
    // scroll report only one of the same phase: the window must hear that the list moved before it
    // hears where it came to rest).
    const samePhase = type !== 'scroll' || (last && last.value.split(',')[0] === event.value.split(',')[0]);
    if (last && last.type === type && last.id === event.id && samePhase && (type === 'text' || type === 'value' || type === 'scroll')) {
      queue[queue.length - 1] = event;
    } else {
      queue.push(event);
    }
    pump();
  }

  async function pump() {
    if (sending) return;
    sending = true;
    while (queue.length) {
      const e = queue.shift();
      const body = new URLSearchParams({type: e.type, id: e.id, value: e.value, seq: String(e.seq), client: client});
      try {
        await fetch('/event?token=' + encodeURIComponent(token), {method: 'POST', body: body});
      } catch (_) {
        // the window is gone or restarting; nothing to resend to
      }
    }
    sending = false;
  }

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
    menu.style.left = openMenu.left + 'px';
    menu.style.top = openMenu.top + 'px';
  }
  document.addEventListener('contextmenu', function (e) {
    const owner = e.target.closest && e.target.closest('[data-menu]');
    if (!owner || !root.contains(owner)) return;
    const menu = root.querySelector('.ctxmenu[data-menu-for="' + CSS.escape(owner.dataset.menu) + '"]');
    if (!menu) return;
    e.preventDefault();
    closeMenus();
    menu.hidden = false;
    const box = root.getBoundingClientRect();
    const width = menu.offsetWidth, height = menu.offsetHeight;
    openMenu = {owner: owner.dataset.menu,
                left: Math.max(box.left, Math.min(e.clientX, box.right - width)),
                top: Math.max(box.top, Math.min(e.clientY, box.bottom - height))};
    showMenu();
  });

  document.addEventListener('click', function (e) {
    const t = e.target.closest && e.target.closest('[data-ev]');
    closeMenus();
    if (!t || !root.contains(t)) return;
    const ev = t.dataset.ev;
    if (ev === 'tap' || ev === 'back' || ev === 'dismiss') {
      e.preventDefault();
      post(ev, target(t));
    } else if (ev === 'select') {
      e.preventDefault();
      post('select', target(t), t.dataset.value);
    }
  });

  // As on the phone, pressing a button does not take the focus (and the keyboard) from the field
  // being typed in: the layout stays as it is between the press and the release.
  document.addEventListener('mousedown', function (e) {
    const t = e.target.closest && e.target.closest('button.btn');
    if (t && root.contains(t) && isField(document.activeElement)) e.preventDefault();
  });

  let composing = null;   // the field holding an active input-method composition
  document.addEventListener('compositionstart', function (e) { composing = e.target; });
  document.addEventListener('compositionend', function (e) {
    composing = null;
    const t = e.target;
    if (t.dataset && t.dataset.ev === 'text') post('text', target(t), t.value);
  });
  document.addEventListener('input', function (e) {
    const t = e.target;
    if (!t.dataset) return;
    if (t.dataset.ev === 'text') {
      // Text being composed is not the field's text yet; it is sent when the composition ends.
      if (e.isComposing || composing === t) return;
      post('text', target(t), t.value);
    } else if (t.dataset.ev === 'value') {
      post('value', target(t), t.value);
    }
  });
  document.addEventListener('change', function (e) {
    const t = e.target;
    if (!t.dataset) return;
    if (t.dataset.ev === 'toggle') post('toggle', target(t), t.checked ? '1' : '0');
    else if (t.dataset.ev === 'pick') post('pick', target(t), t.value);
  });
  function isField(el) { return el && el.dataset && el.dataset.ev === 'text'; }
  document.addEventListener('focusin', function (e) { if (isField(e.target)) post('keyboard', '', 'show'); });
  document.addEventListener('focusout', function (e) {
    // Focus moving from one field to another keeps the keyboard up.
    if (isField(e.target) && !isField(e.relatedTarget)) post('keyboard', '', 'hide');
  });

  // ---- scrolling: reports while a scroll view moves, and the window's scroll requests
  let scrollSeq = 0, programmatic = false, scrollTimer = null, lastScrollPost = 0;
  function followScrollRequest() {
    const marker = root.querySelector(':scope > .scrollrequest');
    if (!marker) return;
    const requested = Number(marker.dataset.scrollSeq);
    if (requested <= scrollSeq) return;
    scrollSeq = requested;
    const t = root.querySelector('[data-key="' + CSS.escape(marker.dataset.scrollTo) + '"]');
    if (!t) return;
    programmatic = true;
    t.scrollIntoView({block: marker.dataset.scrollBlock, behavior: 'instant'});
    setTimeout(function () { programmatic = false; }, 50);
  }
  document.addEventListener('scroll', function (e) {
    const t = e.target;
    if (!t.classList || !t.classList.contains('scroll')) return;
    const geometry = function () { return [t.scrollHeight, t.scrollTop, t.clientHeight].join(','); };
    const now = Date.now();
    if (now - lastScrollPost > 100) {
      lastScrollPost = now;
      post('scroll', t.dataset.id, (programmatic ? 'animating,' : 'interacting,') + geometry());
    }
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(function () { post('scroll', t.dataset.id, 'idle,' + geometry()); }, 200);
  }, true);

  // ---- patching
  function key(node) {
    return node.nodeType === 1 ? (node.getAttribute('data-id') || node.getAttribute('data-w') || undefined) : undefined;
  }
  // Whether the focused field holds text the window has not answered yet (or a composition).
  function ahead(el) {
    if (el !== document.activeElement || !isField(el)) return false;
    return composing === el || acked < (fieldSeq.get(target(el)) || 0);
  }
  const options = {
    childrenOnly: true,
    getNodeKey: key,
    onBeforeElUpdated: function (from, to) {
      if (from.isEqualNode(to)) return false;
      if (composing === from) return false;   // never touch a field while a composition is open
      if (ahead(from)) to.value = from.value;
      return true;
    },
  };
  // Controls show the window's state (a refused toggle springs back, a filtered field shows the
  // filtered text) unless the person is ahead of the window in that field.
  function syncControls() {
    root.querySelectorAll('input,textarea,select').forEach(function (el) {
      if (ahead(el)) return;
      if (el.type === 'checkbox') {
        const on = el.hasAttribute('checked');
        if (el.checked !== on) el.checked = on;
      } else if (el.tagName === 'SELECT') {
        const chosen = el.querySelector('option[selected]');
        if (chosen && el.value !== chosen.value) el.value = chosen.value;
      } else {
        const value = el.tagName === 'TEXTAREA' ? el.defaultValue : (el.getAttribute('value') || '');
        if (el.value !== value) el.value = value;
      }
    });
  }

  const elementOptions = {getNodeKey: options.getNodeKey, onBeforeElUpdated: options.onBeforeElUpdated};
  let body = '';
  const scratch = document.createElement('div');
  function apply(html) {
    const started = performance.now();
    body = html;
    scratch.innerHTML = html;
    morphdom(root, scratch, options);
    scratch.textContent = '';
    stats.patches += 1;
    stats.lastPatchMs = performance.now() - started;
  }

  // The element of the body with that key, or null.
  function keyed(k) {
    const q = CSS.escape(k);
    return root.querySelector('[data-id="' + q + '"],[data-w="' + q + '"]');
  }
  // Morphs only the element that holds the change (the rest of the body is unchanged).
  function patch(element, html, markup) {
    const started = performance.now();
    scratch.innerHTML = markup;
    const fresh = scratch.firstElementChild;
    if (!fresh || key(fresh) !== key(element)) return apply(html);
    body = html;
    morphdom(element, fresh, elementOptions);
    scratch.textContent = '';
    stats.patches += 1;
    stats.lastPatchMs = performance.now() - started;
  }

  // ---- the update stream
  function connect() {
    const source = new EventSource('/events?token=' + encodeURIComponent(token) + '&client=' + encodeURIComponent(client));
    source.addEventListener('render', function (message) {
      const update = JSON.parse(message.data);
      acked = update.ack || 0;
      if (root.className !== update.scheme) root.className = update.scheme;
      if (update.html !== undefined) {
        apply(update.html);
      } else if (update.remove || update.insert) {
        const html = body.slice(0, update.at) + update.insert + body.slice(update.at + update.remove);
        const element = update.key !== undefined ? keyed(update.key) : null;
        if (element) patch(element, html, update.element);
        else apply(html);
      }
      syncControls();
      showMenu();
      followScrollRequest();
      stats.version = update.version;
    });
  }
  followScrollRequest();
  connect();
})();
