// The subtitle overlay of a media surface: the page's own text layer over the player, fed by the
// app on the surface's channel "subtitles-<surface>" (JSON control messages: per layer, the cues
// around the playhead; a picture's pixels come once and are kept by key). Each animation frame
// shows the cues whose [start, end) holds the surface's media time: text as styled runs placed by
// keypad alignment (1-3 bottom, 4-6 middle, 7-9 top) or by an anchor position, bitmap subtitles as
// pictures at their place. The layer never takes clicks. client.js attaches it to every surface.
(function () {
  'use strict';

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8ClampedArray(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function pictureCanvas(image) {
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const bytes = decodeBase64(image.rgba);
    if (bytes.length !== image.width * image.height * 4) return null;
    canvas.getContext('2d').putImageData(new ImageData(bytes, image.width, image.height), 0, 0);
    return canvas;
  }

  // A text cue's box: anchored by alignment or position; the secondary layer defaults to the top.
  function placeText(box, cue, layer) {
    const align = cue.align || (layer === 'secondary' ? 8 : 2);
    const column = (align - 1) % 3;            // 0 left, 1 centre, 2 right
    const row = align <= 3 ? 2 : align <= 6 ? 1 : 0;  // 0 top, 1 middle, 2 bottom
    box.style.textAlign = ['left', 'center', 'right'][column];
    if (Array.isArray(cue.pos) && cue.pos.length === 2) {
      box.style.left = (cue.pos[0] * 100) + '%';
      box.style.top = (cue.pos[1] * 100) + '%';
      box.style.transform = 'translate(' + (-50 * column) + '%,' + (-50 * row) + '%)';
      return;
    }
    box.style.left = '5%';
    box.style.right = '5%';
    if (row === 0) box.style.top = '4%';
    else if (row === 2) box.style.bottom = '6%';
    else { box.style.top = '50%'; box.style.transform = 'translateY(-50%)'; }
  }

  function textBox(cue, layer, fontPixels) {
    const box = document.createElement('div');
    box.className = 'subtitle-cue subtitle-' + layer;
    box.style.cssText = 'position:absolute;white-space:pre-line;color:#fff;line-height:1.25;' +
        'text-shadow:0 0 3px #000,0 0 2px #000,1px 1px 2px #000;font-size:' + fontPixels + 'px';
    placeText(box, cue, layer);
    (cue.runs || []).forEach(function (run) {
      const span = document.createElement('span');
      span.textContent = String(run.text || '');
      if (typeof run.color === 'string' && /^#[0-9a-f]{6}$/.test(run.color)) span.style.color = run.color;
      if (run.bold) span.style.fontWeight = 'bold';
      if (run.italic) span.style.fontStyle = 'italic';
      const lines = (run.underline ? 'underline ' : '') + (run.strike ? 'line-through' : '');
      if (lines) span.style.textDecoration = lines.trim();
      if (typeof run.size === 'number' && run.size > 0) span.style.fontSize = (run.size / 16) + 'em';
      box.appendChild(span);
    });
    return box;
  }

  function attach(surface, openChannel, mediaTime) {
    const layer = document.createElement('div');
    layer.className = 'subtitle-overlay';
    layer.style.cssText = 'position:absolute;left:0;top:0;right:0;bottom:0;pointer-events:none;overflow:hidden;' +
        'font-family:sans-serif;z-index:2';
    const state = {layers: {primary: [], secondary: []}, pictures: new Map(), shownKey: '', messages: 0,
                   showing: [], time: null};
    surface.subtitles = state;
    if (surface.stats) surface.stats.subtitles = state;

    const channel = openChannel('subtitles-' + surface.name, function (kind, bytes) {
      if (kind !== 1) return;
      let m;
      try { m = JSON.parse(new TextDecoder().decode(bytes)); } catch (_) { return; }
      if (!m || m.type !== 'cues' || (m.layer !== 'primary' && m.layer !== 'secondary') || !Array.isArray(m.cues)) return;
      state.messages += 1;
      m.cues.forEach(function (cue) {
        if (cue && cue.image && typeof cue.image.rgba === 'string' && !state.pictures.has(cue.image.key)) {
          const canvas = pictureCanvas(cue.image);
          if (canvas) state.pictures.set(cue.image.key, canvas);
        }
      });
      state.layers[m.layer] = m.cues.filter(function (cue) {
        return cue && typeof cue.start === 'number' && typeof cue.end === 'number';
      });
      state.shownKey = '';
      wake();
    }, null, true);

    function render(t) {
      const showing = [];
      ['primary', 'secondary'].forEach(function (name) {
        state.layers[name].forEach(function (cue, index) {
          if (t !== null && cue.start <= t && t < cue.end) showing.push({name: name, index: index, cue: cue});
        });
      });
      const key = layer.clientHeight + ':' + showing.map(function (s) { return s.name + s.index; }).join(',');
      if (key === state.shownKey) return;
      state.shownKey = key;
      state.showing = showing.map(function (s) {
        return s.cue.image ? '<picture ' + s.cue.image.key + '>' :
            (s.cue.runs || []).map(function (run) { return run.text; }).join('');
      });
      layer.textContent = '';
      const fontPixels = Math.max(12, Math.round(layer.clientHeight * 0.055));
      showing.forEach(function (s) {
        const cue = s.cue;
        if (cue.image) {
          const picture = state.pictures.get(cue.image.key);
          if (!picture) return;
          const node = picture.cloneNode(false);
          node.getContext('2d').drawImage(picture, 0, 0);
          node.className = 'subtitle-picture';
          node.style.cssText = 'position:absolute;left:' + (cue.image.x * 100) + '%;top:' + (cue.image.y * 100) +
              '%;width:' + (cue.image.w * 100) + '%;height:' + (cue.image.h * 100) + '%';
          layer.appendChild(node);
        } else {
          layer.appendChild(textBox(cue, s.name, fontPixels));
        }
      });
    }

    // The layer follows the media time on animation frames while it has cues to show or shows
    // some; without any it sleeps until cues come (a frame callback makes the browser produce a
    // frame at the display's rate, which a film without subtitles should not cost the page).
    let ticking = false;
    // A closed surface's channel goes at once (its loop may be asleep).
    surface.stopSubtitles = function () { if (channel && channel.abort) channel.abort(); };
    function wake() {
      if (ticking || surface.closed) return;
      ticking = true;
      requestAnimationFrame(tick);
    }
    function tick() {
      if (surface.closed) { ticking = false; if (channel && channel.abort) channel.abort(); return; }
      if (!layer.isConnected) {
        // (The surface's element of now: the page carries a surface to a new element of its picture.)
        const el = surface.el;
        if (getComputedStyle(el).position === 'static') el.style.position = 'relative';
        el.appendChild(layer);
        state.shownKey = '';
      }
      const t = mediaTime();
      state.time = t;
      render(typeof t === 'number' && isFinite(t) ? t : null);
      if (state.layers.primary.length || state.layers.secondary.length || state.showing.length) {
        requestAnimationFrame(tick);
      } else {
        ticking = false;
      }
    }
    wake();
  }

  window.varnuSubtitleOverlay = {attach: attach};
})();
