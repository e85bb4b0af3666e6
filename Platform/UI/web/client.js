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
  // time the last one took; updateBytes / lastUpdateBytes: UTF-8 bytes of the updates received.
  const stats = {version: 0, patches: 0, lastPatchMs: 0, updates: 0, updateBytes: 0, lastUpdateBytes: 0, resyncs: 0};
  window.varnuWindow = stats;

  // ---- events back to the window, one at a time and in order
  let seq = 0;
  const queue = [];
  const fieldSeq = new Map();   // field id -> seq of the last text event sent for it
  let acked = 0;                // last seq the window had handled when the current body was made
  let sending = false;
  const maxFileBytes = 16 * 1024 * 1024;   // WindowHost::maximumFileBytes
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
    if (last && last.type === type && last.id === event.id && samePhase && (type === 'text' || type === 'value' || type === 'scroll' || type === 'metrics')) {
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
      try {
        if (e.blob) {
          // A chosen file goes as raw bytes; its control, order and page ride in the query.
          const query = new URLSearchParams({token: token, id: e.id, seq: String(e.seq), client: client});
          await fetch('/file?' + query.toString(), {method: 'POST', body: e.blob});
          continue;
        }
        const body = new URLSearchParams({type: e.type, id: e.id, value: e.value, seq: String(e.seq), client: client});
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
  let deferred = [];      // operations on that field, applied once the composition ends
  document.addEventListener('compositionstart', function (e) { composing = e.target; });
  document.addEventListener('compositionend', function (e) {
    composing = null;
    const t = e.target;
    if (t.dataset && t.dataset.ev === 'text') post('text', target(t), t.value);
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
      post('text', target(t), t.value);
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
      if (file) queue.push({type: 'file', id: target(t), blob: file.size <= maxFileBytes ? file : new Blob([]), seq: ++seq});
      pump();
    }
    else if (t.dataset.ev === 'pick') post('pick', target(t), t.value);
  });
  function isField(el) { return el && el.dataset && el.dataset.ev === 'text'; }
  // The return key of a field that submits: its text first, then the submit. A key that commits
  // an input method's composition is the input method's, not a submit.
  document.addEventListener('keydown', function (e) {
    const t = e.target;
    if (e.key !== 'Enter' || !isField(t) || !t.dataset.submit || t.tagName === 'TEXTAREA') return;
    if (e.isComposing || composing === t || e.keyCode === 229) return;
    e.preventDefault();
    post('text', target(t), t.value);
    post('submit', target(t));
  });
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

  // ---- the window's size: the app takes the browser window's height (and its width, up to a
  // phone's), so in a tall window every control lies inside the app, where a click reaches it; the
  // window hears the size its geometry readers lay out with.
  let reportedSize = '';
  function reportSize() {
    const box = root.getBoundingClientRect();
    const size = Math.round(box.width) + ',' + Math.round(box.height);
    if (!box.width || !box.height || size === reportedSize) return;
    reportedSize = size;
    post('metrics', '', size);
  }
  new ResizeObserver(reportSize).observe(root);

  // ---- patching
  function key(node) {
    return node.nodeType === 1 ? (node.getAttribute('data-id') || undefined) : undefined;
  }
  // Whether the focused field holds text the window has not answered yet (or a composition).
  function ahead(el) {
    if (el !== document.activeElement || !isField(el)) return false;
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
      if (from.isEqualNode(to)) return false;
      if (composing === from) return false;   // never touch a field while a composition is open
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
      if (el.value !== value) el.value = value;
    }
  }
  const controls = 'input,textarea,select';
  function syncControls(within) {
    within.forEach(function (el) {
      if (!el.isConnected) return;
      const control = el.closest ? el.closest('select') || (el.matches(controls) ? el : null) : null;
      if (control) syncControl(control);
      else if (el.querySelectorAll) el.querySelectorAll(controls).forEach(syncControl);
    });
  }

  const scratch = document.createElement('div');
  function parsed(html) {
    scratch.innerHTML = html;
    const nodes = document.createDocumentFragment();
    while (scratch.firstChild) nodes.appendChild(scratch.firstChild);
    return nodes;
  }
  function keyed(k) { return root.querySelector('[data-id="' + CSS.escape(k) + '"]'); }
  function childKeyed(parent, k) {
    return k == null ? null : parent.querySelector(':scope > [data-id="' + CSS.escape(k) + '"]');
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
  // Makes `el` (null: the children of #root) look like `html`, keeping keyed elements.
  function morph(el, html) {
    if (el === root) {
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
  // Applies operations in order; false when one found nothing to apply to.
  function operate(ops) {
    const touched = [];
    for (const op of ops) {
      const node = resolve(op[1]);
      if (!node) return false;
      switch (op[0]) {
        case 'a':
          if (touchesComposition(node)) { deferred.push(op); break; }
          if (op[3] === null) node.removeAttribute(op[2]);
          else node.setAttribute(op[2], op[3]);
          touched.push(node);
          break;
        case 't':
          if (touchesComposition(node)) { deferred.push(op); break; }
          node.nodeValue = op[2];
          if (node.parentNode) touched.push(node.parentNode);
          break;
        case 'p':
          touched.push(morph(node, op[2]));
          break;
        case 'i': {
          const before = childKeyed(node, op[2]);
          if (op[2] !== null && !before) return false;
          const nodes = parsed(op[3]);
          const added = Array.prototype.slice.call(nodes.childNodes);
          node.insertBefore(nodes, before);
          added.forEach(function (n) { touched.push(n); });
          break;
        }
        case 'm': {
          const moved = childKeyed(node, op[2]);
          const before = childKeyed(node, op[3]);
          if (!moved || (op[3] !== null && !before)) return false;
          node.insertBefore(moved, before);
          break;
        }
        case 'd': {
          const gone = childKeyed(node, op[2]);
          if (!gone) return false;
          gone.remove();
          break;
        }
        default:
          return false;
      }
    }
    syncControls(touched);
    return true;
  }

  let shown = false;   // the page holds a body from the stream
  function apply(update) {
    const started = performance.now();
    if (update.html !== undefined) {
      deferred = [];
      morph(root, update.html);
      syncControls([root]);
      shown = true;
    } else if (!shown || !operate(update.ops || [])) {
      return false;
    } else if (!update.ops || update.ops.length === 0) {
      return true;
    }
    stats.patches += 1;
    stats.lastPatchMs = performance.now() - started;
    return true;
  }

  // ---- the update stream
  const encoder = new TextEncoder();
  let source = null;
  function connect() {
    shown = false;
    source = new EventSource('/events?token=' + encodeURIComponent(token) + '&client=' + encodeURIComponent(client));
    source.addEventListener('render', function (message) {
      const bytes = encoder.encode(message.data).length;
      stats.updates += 1;
      stats.updateBytes += bytes;
      stats.lastUpdateBytes = bytes;
      const update = JSON.parse(message.data);
      const answered = (update.ack || 0) !== acked;
      acked = update.ack || 0;
      if (root.className !== update.scheme) root.className = update.scheme;
      if (!apply(update)) {
        // The page is not what the window thinks it is: a new stream starts with the whole body.
        stats.resyncs += 1;
        source.close();
        connect();
        return;
      }
      // What the window answered shows in the controls (a refused toggle springs back).
      if (answered) syncControls([root]);
      showMenu();
      followScrollRequest();
      stats.version = update.version;
    });
  }
  followScrollRequest();
  connect();
})();
