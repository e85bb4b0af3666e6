// Reads the window's media channels off the page's main thread. A channel is one streamed response
// of length-prefixed messages (a little-endian 32-bit length, then the message: its kind byte and
// its bytes); a whole picture of 1080p arrives in some fifty pieces, which were gathered and copied
// between the page's animation frames. Here each message is read into a buffer of its own (by a
// reader of bytes, where the browser has one, the stream's bytes land there directly) and handed to
// the page whole, the buffer transferred (not copied).
//
// A channel of pictures opened with `pictures` has its pictures (kind 2: a 24-byte header, then
// I420 planes) converted to RGBA, ready for the canvas's putImageData, by a second worker running
// this script (given `port`, a MessagePort to it: every message of the channel from its first
// picture on goes there, in order, and it hands them to the page), or here without one; a conversion here holds the
// reading of the next picture back: the browser's own
// drawing of a video frame on a 2D canvas took about 10 ms of the page's thread a 1080p picture and
// held some half a gigabyte more of the page's memory. The conversion is the picture converter's
// (picture-convert.c built to WebAssembly, which build-assets.mjs puts before this script as
// `self.varnuPictureConvert`, base64), about 1.5 ms a 1080p picture, or the browser's
// (VideoFrame.copyTo as RGBA, about 4 ms) where the module cannot run; putting the result takes
// about 1 ms. A converter drawing the canvas itself holds its pictures as they came and converts
// each when it draws it, into the module's memory, where putImageData reads it: no RGBA buffer a
// picture, and none for the pictures it drops. The RGBA buffers of pictures handed to the page come
// back once drawn (or dropped) and are used again: a buffer of 8 MB a picture left to the collector
// piles up by hundreds of MB. So do the buffers the channel's messages are read into, from the
// converter once it is done with a picture: a new buffer of 3 MB a 1080p picture, its pages
// faulted in as the bytes came and given back when it was collected, cost the page's processes
// some 3 ms of CPU a picture.
//
// Through a converter the channel's control messages go to the page at once, not behind the
// pictures being converted: a timeline that waited there made the pictures it starts late. Every
// message carries `seq`, its place in the channel, so that the page drops a picture that comes after
// a flush sent after it.
//
// From the page: {type: 'open', id, url, pictures, port}, {type: 'taken', id, bytes} once it has
// handled a message (the bytes it held), {type: 'spare', id, buffer} once it is done with a converted
// picture of channel `id` (its RGBA buffer, to be used again, where it still has it), {type: 'abort', id}, and to a converter {type: 'convert', port, size} (size: [width, height] of the pictures
// it expects, or none). To the page: {id, seq,
// message} (a Uint8Array: the kind byte, then the bytes), {id, seq, picture: {pts, width, height,
// luma, rgba, convertMs, readAt, convertedAt, appLead, full}, bytes} for a converted picture (readAt,
// convertedAt: when its last byte was read and when its conversion was done, on the clock of
// performance.timeOrigin; appLead: how far ahead of its time the app sent it, in milliseconds of the
// page's time, from the picture's header; full: the page holds as many converted ones as it may),
// {id, seq, lost: true, bytes} for one that could not be,
// and {id, ended: true} once the stream closed, failed or was aborted. A converter that draws the
// channel's canvas itself tells the page {id, seq, held, bytes, taken: true} of each picture it
// queued and hands its bytes back to the reader itself ({taken: bytes} on their port). A converter
// gives the reader the buffer of each picture it is done with ({spare: buffer} on the port), to read
// the next ones into.

'use strict';
// Messages (and bytes) handed to the page and not yet taken by it: past either bound the worker
// stops reading, so a page whose main thread stops holds back the channel (and the app's sinks) as
// when it read the channel itself. The app sends pictures half a second ahead of their time: at
// 1080p a dozen and more of them, which wait here (as I420, not yet converted) rather than in the
// app, so that a reading held back on a loaded machine does not make them late.
const kMaximumInFlight = 64, kMaximumInFlightBytes = 40 * 1024 * 1024;
// Converted pictures of a channel the page holds at most (drawn or dropped, it gives their buffers
// back): the rest wait for room as they came, a third of the size.
const kMaximumConverted = 10;
const holders = new Map();  // id -> the converting state of a channel: {converted, room, closing}
function roomToConvert(state) {
  if (state.closing || (state.converted || 0) < kMaximumConverted) return null;
  return new Promise(function (resolve) { state.room = resolve; });
}
function makeRoom(state) {
  const room = state.room;
  state.room = null;
  if (room) room();
}
// The buffer of a picture converted (or drawn) to the channel's reader, which reads the next
// pictures into it: over the converter's port, or here where this worker reads the channel.
function giveBack(state, buffer) {
  if (!state || !buffer || !buffer.byteLength) return;
  if (state.reader) state.reader.postMessage({spare: buffer}, [buffer]);
  else pool(state, buffer);
}
const channels = new Map();  // id -> {controller, inFlight, inFlightBytes, resume, seq, pictures, port, delivered}
function full(state) { return state.inFlight > kMaximumInFlight || state.inFlightBytes > kMaximumInFlightBytes; }

// Buffers of a channel's pictures given back once used, all of the size of the last ones, each read
// into again by a message of that size: a few more than the pictures in flight and held at once.
const kMaximumPooled = 16;
function messageBuffer(state, length) {
  const pool = state.pool;
  if (pool && pool.length && pool[pool.length - 1].byteLength === length) return new Uint8Array(pool.pop());
  return new Uint8Array(length);
}
function pool(state, buffer) {
  if (!state.pool || !buffer || !buffer.byteLength) return;
  if (state.pool.length && state.pool[0].byteLength !== buffer.byteLength) state.pool = [];  // the pictures changed
  if (state.pool.length < kMaximumPooled) state.pool.push(buffer);
}

// RGBA buffers the page gave back, all of the size of the last pictures: a few more than the page
// holds between two animation frames.
const kMaximumSpare = 4;
let spare = [];
function rgbaBuffer(bytes) {
  while (spare.length) {
    const buffer = spare.pop();
    if (buffer.byteLength === bytes) return new Uint8ClampedArray(buffer);
    spare = [];  // of another size: the pictures changed
  }
  return new Uint8ClampedArray(bytes);
}

const kColourSpace = {primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false};
// How this worker converts pictures (asked once): 'module', the picture converter; 'frame', the
// browser's copyTo of a video frame as RGBA (asked of a 2x2 picture); null, neither (the page gets
// the planes). `convert=frame` in the script's address leaves the module out.
let converts = null;
let module = null;  // the converter: convert(planes, width, height) -> the RGBA pixels, a view of its memory
function conversionWay() {
  if (!converts) {
    converts = (async function () {
      if (new URLSearchParams(self.location.search).get('convert') !== 'frame') {
        module = await loadModule();
        if (module) return 'module';
      }
      if (typeof VideoFrame !== 'function') return null;
      try {
        const frame = new VideoFrame(new Uint8Array(6), {format: 'I420', codedWidth: 2, codedHeight: 2, timestamp: 0,
                                                         colorSpace: kColourSpace});
        try {
          await frame.copyTo(new Uint8ClampedArray(16), {format: 'RGBA', colorSpace: 'srgb'});
        } finally {
          frame.close();
        }
        return 'frame';
      } catch (_) {
        return null;
      }
    })();
  }
  return converts;
}

// The module's memory: its own stack and data below kModuleBase, then a picture's planes and its
// RGBA pixels, grown to the largest picture converted.
const kModuleBase = 2 * 65536;
async function loadModule() {
  const text = self.varnuPictureConvert;
  if (typeof WebAssembly !== 'object' || typeof text !== 'string' || !text) return null;
  try {
    const bytes = Uint8Array.from(atob(text), function (c) { return c.charCodeAt(0); });
    const memory = new WebAssembly.Memory({initial: kModuleBase / 65536});
    const made = await WebAssembly.instantiate(bytes, {env: {memory: memory}});
    const run = made.instance.exports.convert;
    const converter = function (planes, width, height) {
      const ySize = width * height, cw = (width + 1) >> 1, ch = (height + 1) >> 1, bytes = ySize + 2 * cw * ch;
      const out = kModuleBase + ((bytes + 15) & ~15), end = out + 4 * ySize;
      if (memory.buffer.byteLength < end) memory.grow(Math.ceil((end - memory.buffer.byteLength) / 65536));
      new Uint8Array(memory.buffer, kModuleBase, bytes).set(planes.subarray(0, bytes));
      run(kModuleBase, width, height, out);
      return new Uint8ClampedArray(memory.buffer, out, 4 * ySize);
    };
    // A first picture, 16 by 2, whose colours it must give: white and red on a row over black.
    const planes = new Uint8Array(16 * 2 + 2 * 8 * 1);
    planes.fill(235, 0, 8);
    planes.fill(63, 8, 16);
    planes.fill(16, 16, 32);
    planes.fill(128, 32);
    planes.fill(102, 36, 40);
    planes.fill(240, 44, 48);
    const check = converter(planes, 16, 2);
    const white = check[0] + check[1] + check[2] + check[3], red = [check[32], check[34], check[35]];
    const black = check[64] + check[65] + check[66];
    if (white !== 4 * 255 || red.join() !== '255,0,255' || black !== 0 || check[67] !== 255) return null;
    return converter;
  } catch (_) {
    return null;
  }
}

// The milliseconds this worker spent converting, in all (a stall of its drawing tells how much of it
// went to conversions).
let convertingMs = 0;
// A picture message (the kind byte, the header, the planes) to {pts, width, height, luma, appLead,
// planes} (planes: the I420 bytes, a view of the message), null when the message is not an I420
// picture of the size it says.
function pictureOf(message) {
  if (message.length < 25) return null;
  const view = new DataView(message.buffer, message.byteOffset + 1, 24);
  const pts = view.getFloat64(0, true), width = view.getUint32(8, true), height = view.getUint32(12, true);
  const appLead = view.getInt32(20, true) / 1000;
  const cw = (width + 1) >> 1, ch = (height + 1) >> 1, ySize = width * height;
  if (view.getUint32(16, true) !== 0 || !width || !height || width > 16384 || height > 16384 ||
      message.length < 25 + ySize + 2 * cw * ch) {
    return null;
  }
  // The picture's brightness from a few luma samples (flash detection for sync checks).
  let sum = 0;
  for (let k = 0; k < 16; ++k) sum += message[25 + Math.floor((k + 0.5) / 16 * ySize)];
  return {pts: pts, width: width, height: height, luma: (sum / 16 - 16) / 219, appLead: appLead,
          planes: message.subarray(25, 25 + ySize + 2 * cw * ch)};
}
// A picture message held as it came, to be converted when drawn (by the module): {pts, width,
// height, luma, planes, message, convertMs: 0, convertedAt, appLead}.
function held(message) {
  const picture = pictureOf(message);
  if (!picture) return null;
  picture.message = message;
  picture.convertMs = 0;
  picture.convertedAt = performance.timeOrigin + performance.now();
  return picture;
}
// A picture message to {pts, width, height, luma, rgba, convertMs, convertedAt, appLead}, or null
// (as pictureOf). By the module, the message's buffer goes to `done(buffer)` once converted; by the
// browser, to the video frame, which frees it when closed.
async function convert(message, way, done) {
  const picture = pictureOf(message);
  if (!picture) return null;
  const width = picture.width, height = picture.height, ySize = width * height, cw = (width + 1) >> 1;
  const ch = (height + 1) >> 1, at = message.byteOffset + 25;
  const started = performance.now();
  const rgba = rgbaBuffer(width * height * 4);
  if (way === 'module') {
    rgba.set(module(picture.planes, width, height));
    done(message.buffer);
    const finished = performance.now();
    convertingMs += finished - started;
    return {pts: picture.pts, width: width, height: height, luma: picture.luma, rgba: rgba,
            convertMs: finished - started, convertedAt: performance.timeOrigin + finished, appLead: picture.appLead};
  }
  const pts = picture.pts;
  const frame = new VideoFrame(message.buffer, {
    format: 'I420', codedWidth: width, codedHeight: height, timestamp: Math.round(pts * 1e6),
    layout: [{offset: at, stride: width}, {offset: at + ySize, stride: cw}, {offset: at + ySize + cw * ch, stride: cw}],
    transfer: [message.buffer], colorSpace: kColourSpace});
  try {
    await frame.copyTo(rgba, {format: 'RGBA', colorSpace: 'srgb'});
  } finally {
    frame.close();
  }
  const finished = performance.now();
  convertingMs += finished - started;
  return {pts: pts, width: width, height: height, luma: picture.luma, rgba: rgba,
          convertMs: finished - started, convertedAt: performance.timeOrigin + finished, appLead: picture.appLead};
}

// Hands a whole message to the page: a picture converted first where the channel asks for it.
async function deliver(id, state, message, seq) {
  const bytes = message.length;
  const way = state.pictures && message[0] === 2 ? await conversionWay() : null;
  if (way) {
    for (let wait = roomToConvert(state); wait; wait = roomToConvert(state)) await wait;
    const done = function (buffer) { giveBack(state, buffer); };
    let picture = null;
    // Drawn here by the module, a picture is held as it came and converted as it is drawn.
    const holds = way === 'module' && drawers.has(id);
    try {
      picture = holds ? held(message) : await convert(message, way, done);
    } catch (_) {
      picture = null;
    }
    const drawer = drawers.get(id);
    if (drawer) {
      // Drawn here: the channel's reader has its bytes back from here, and the page hears of it. A
      // page's main thread starved on a loaded machine handed them back late, and the reader, held
      // back meanwhile, read pictures after their time.
      if (picture) {
        state.converted = (state.converted || 0) + 1;
        picture.readAt = message.readAt;
        picture.seq = seq;
      }
      drawer.counts.conversion = way;
      const queued = queueHere(drawer, picture);
      if (queued) queued.full = state.converted >= kMaximumConverted;
      if (state.port) state.port.postMessage({taken: bytes});
      self.postMessage({id: id, seq: seq, held: queued, bytes: bytes, taken: !!state.port});
      return;
    }
    if (picture) {
      state.converted = (state.converted || 0) + 1;
      picture.readAt = message.readAt;
      // The page holds as many converted pictures as it may: as ready as it gets while they wait.
      picture.full = state.converted >= kMaximumConverted;
      picture.conversion = way;
      self.postMessage({id: id, seq: seq, picture: picture, bytes: bytes}, [picture.rgba.buffer]);
    } else if (message.buffer.byteLength) {
      self.postMessage({id: id, seq: seq, message: message}, [message.buffer]);  // not a picture it could read
    } else {
      self.postMessage({id: id, seq: seq, lost: true, bytes: bytes});
    }
    return;
  }
  self.postMessage({id: id, seq: seq, message: message}, [message.buffer]);
}

// Hands a whole message on, in order, while reading goes on: a picture being converted does not
// hold the channel (and the app's sender) back. The hold-back counts it from here.
function handOver(id, state, whole) {
  const seq = state.seq++;
  whole.readAt = performance.timeOrigin + performance.now();
  state.inFlight += 1;
  state.inFlightBytes += whole.length;
  if (state.port && whole[0] === 1) {
    // The converter draws the channel's canvas where the page handed it over: it takes the
    // timelines and flushes from here, not through the page's main thread.
    state.port.postMessage({id: id, seq: seq, control: new TextDecoder().decode(whole.subarray(1))});
    self.postMessage({id: id, seq: seq, message: whole}, [whole.buffer]);
  } else if (state.port) {
    state.port.postMessage({id: id, seq: seq, message: whole, readAt: whole.readAt}, [whole.buffer]);
  } else {
    state.delivered = state.delivered.then(function () { return deliver(id, state, whole, seq); })
                                     .catch(function () {});
  }
}

async function holdBack(state) {
  while (full(state) && !state.controller.signal.aborted) {
    await new Promise(function (resolve) { state.resume = resolve; });
  }
}

function lengthOf(head) { return (head[0] | (head[1] << 8) | (head[2] << 16)) + head[3] * 16777216; }

// With a reader of bytes ("byob") the stream's bytes land in each message's own buffer: no piece is
// made for them and copied again (some fifty pieces, 3 MB, a 1080p picture).
// (A read takes the buffer it fills and gives it back in its answer: the view given is empty after it.)
async function readInto(reader, view) {
  const offset = view.byteOffset, length = view.byteLength;
  let buffer = view.buffer, at = 0;
  while (at < length) {
    const next = await reader.read(new Uint8Array(buffer, offset + at, length - at));
    if (next.done || !next.value) return null;
    buffer = next.value.buffer;
    at += next.value.byteLength;
  }
  return new Uint8Array(buffer, offset, length);
}
async function readMessages(id, state, reader) {
  let head = new Uint8Array(4);
  for (;;) {
    head = await readInto(reader, head);
    if (!head) return;
    const length = lengthOf(head);
    if (length === 0) continue;
    const whole = await readInto(reader, messageBuffer(state, length));
    if (!whole) return;
    handOver(id, state, whole);
    await holdBack(state);
    if (state.controller.signal.aborted) return;
  }
}
// Without one: the pieces as they come, gathered.
async function readPieces(id, state, reader) {
  const head = new Uint8Array(4);
  let headHave = 0;
  let message = null, have = 0;
  for (;;) {
    const next = await reader.read();
    if (next.done) return;
    const chunk = next.value;
    let at = 0;
    while (at < chunk.length) {
      if (!message) {
        const count = Math.min(4 - headHave, chunk.length - at);
        head.set(chunk.subarray(at, at + count), headHave);
        headHave += count;
        at += count;
        if (headHave < 4) break;
        const length = lengthOf(head);
        headHave = 0;
        if (length === 0) continue;
        message = messageBuffer(state, length);
        have = 0;
      }
      const count = Math.min(message.length - have, chunk.length - at);
      message.set(chunk.subarray(at, at + count), have);
      have += count;
      at += count;
      if (have === message.length) {
        handOver(id, state, message);
        message = null;
      }
    }
    await holdBack(state);
    if (state.controller.signal.aborted) return;
  }
}

async function read(id, url, state) {
  const controller = state.controller;
  // Whether the app served the channel (a page-wide one it does not serve is answered empty).
  let served = false;
  try {
    const response = await fetch(url, {signal: controller.signal, cache: 'no-store'});
    if (!response.ok || !response.body) throw new Error('no channel');
    served = true;
    let bytes = null;
    try {
      bytes = response.body.getReader({mode: 'byob'});
    } catch (_) {
      bytes = null;
    }
    if (bytes) await readMessages(id, state, bytes);
    else await readPieces(id, state, response.body.getReader());
  } catch (_) {
    // aborted by the page, or the app went away
  }
  state.closing = true;
  makeRoom(state);
  await state.delivered;
  if (channels.get(id) === state) channels.delete(id);
  if (holders.get(id) === state) holders.delete(id);
  if (state.port) state.port.postMessage({id: id, ended: true, served: served});  // after the messages before it
  else self.postMessage({id: id, ended: true, served: served});
}

// A first conversion, of a black picture of the size the page expects, done before the first
// picture comes: the first pictures of a film came while every processor was busy with the
// decoder's own start, and a converter doing its first conversion then (its code and its buffers
// new) made them late. Its RGBA buffer is the first spare one.
async function warm(width, height) {
  const way = await conversionWay();
  if (!way || !(width > 1 && height > 1 && width <= 4096 && height <= 4096)) return;
  width &= ~1;
  height &= ~1;
  const ySize = width * height, cSize = (width >> 1) * (height >> 1);
  const planes = new Uint8Array(ySize + 2 * cSize);
  planes.fill(16, 0, ySize);
  planes.fill(128, ySize);
  if (way === 'module') {
    module(planes, width, height);  // (its memory grown to the size)
    return;
  }
  const frame = new VideoFrame(planes, {format: 'I420', codedWidth: width, codedHeight: height, timestamp: 0,
                                        colorSpace: kColourSpace});
  const rgba = rgbaBuffer(ySize * 4);
  try {
    await frame.copyTo(rgba, {format: 'RGBA', colorSpace: 'srgb'});
  } finally {
    frame.close();
  }
  if (spare.length < kMaximumSpare) spare.push(rgba.buffer);
}

// ---- drawing here, at this worker's own animation frames, on a canvas the page handed over
// (transferControlToOffscreen): on a loaded machine the page's main thread, starved, drew pictures
// that were in time too late. The page keeps the timeline and the controls and tells this worker of
// them (each timeline with the page's clock against this worker's, and the clock now and then,
// flushes); this worker tells the page what it drew: its counts, each picture's way (the account:
// [pts, sent, read, converted, arrived, shown, fate], as the page keeps it) and the flashes.
const drawers = new Map();  // id -> what a channel's canvas shows
// The page's clock at a time of performance.timeOrigin + performance.now() (milliseconds).
function clockOf(d) {
  if (!d.clock) return null;
  return d.clock.clock + (performance.timeOrigin + performance.now() - d.clock.at) / 1000;
}
function mediaNow(d) {
  const t = d.timeline, clock = clockOf(d);
  return t && clock !== null ? t.m0 + t.rate * (clock - t.s0) : null;
}
// Milliseconds of the page's clock from `at` (now when absent) to the picture's time: null without a
// running timeline.
function marginHere(d, pts, at) {
  const t = d.timeline, clock = clockOf(d);
  if (!t || !(t.rate > 0) || clock === null || !isFinite(pts)) return null;
  const from = clock - (at === undefined ? 0 : (performance.timeOrigin + performance.now() - at) / 1000);
  return Math.round(((t.s0 + (pts - t.m0) / t.rate) - from) * 10000) / 10;
}
// The page's rule of which picture to draw (picture-pick.js, served beside this script with the same
// address query): one rule for the page's drawing and this worker's.
importScripts('/picture-pick.js' + self.location.search);
const pickHere = self.varnuPickPicture;
const settlingHere = self.varnuSettling;
function makeDrawer(id, canvas) {
  const context = canvas.getContext('2d', {alpha: false});
  if (!context) return null;
  return {id: id, canvas: canvas, context: context, frames: [], timeline: null, startedAt: Infinity, clock: null,
          flushSeq: -1, stalls: self.varnuDrawingStalls(), convertingSeen: 0,
          drawing: false, lastTick: 0, lastLuma: 0, changed: false, settled: [], flashes: [],
          counts: {received: 0, drawn: 0, dropped: 0, skipped: 0, pushedOut: 0, arrivedLate: 0, longFrames: 0,
                   drawMs: 0, convertMs: 0, workerMs: 0, lateWhenRead: 0, lost: 0, flushed: 0, lastPts: -1,
                   lastClock: 0, width: 0, height: 0, peakConverted: 0, queued: 0, clockMoves: 0,
                   dropTicks: [], drawStalls: [], conversion: null}};
}
// A converted picture's RGBA buffer to the spare ones, and room for the next conversion.
function releaseHere(d, frame) {
  if (frame.message) {
    const message = frame.message;
    frame.message = frame.planes = null;
    giveBack(holders.get(d.id), message.buffer);
  } else {
    if (!frame.rgba) return;
    const buffer = frame.rgba.buffer;
    frame.rgba = null;
    if (spare.length < kMaximumSpare) spare.push(buffer);
  }
  const holder = holders.get(d.id);
  if (holder) {
    holder.converted -= 1;
    makeRoom(holder);
  }
}
function settleHere(d, frame, fate) {
  frame.account[5] = marginHere(d, frame.pts);
  frame.account[6] = fate;
  d.settled.push(frame.account);
  d.changed = true;
}
// A converted picture (null: one lost) into the queue; what the page needs to know of it back.
function queueHere(d, frame) {
  const c = d.counts;
  c.received += 1;
  d.changed = true;
  if (!frame) {
    c.dropped += 1;
    c.lost += 1;
    d.settled.push([null, null, null, null, null, null, 3]);
    return null;
  }
  if (frame.seq < d.flushSeq) {  // sent before a flush that came here first
    c.received -= 1;
    c.flushed += 1;
    releaseHere(d, frame);
    return null;
  }
  c.convertMs += frame.convertMs;
  const now = performance.timeOrigin + performance.now();
  c.workerMs += now - frame.readAt;
  const media = mediaNow(d), t = d.timeline;
  if (t && t.rate > 0 && media !== null) {
    if (frame.pts < media) c.arrivedLate += 1;
    if (frame.pts < media - t.rate * (now - frame.readAt) / 1000) c.lateWhenRead += 1;
  }
  const arrived = marginHere(d, frame.pts);
  frame.account = [frame.pts, frame.appLead, marginHere(d, frame.pts, frame.readAt),
                   marginHere(d, frame.pts, frame.convertedAt), arrived, null, null];
  d.frames.push(frame);
  c.peakConverted = Math.max(c.peakConverted, d.frames.length);
  while (d.frames.length > 48) {
    const out = d.frames.shift();
    settleHere(d, out, 2);
    releaseHere(d, out);
    c.dropped += 1;
    c.pushedOut += 1;
  }
  c.queued = d.frames.length;
  wakeHere(d);
  return {pts: frame.pts, queued: d.frames.length};
}
const nextFrame = typeof self.requestAnimationFrame === 'function'
  ? function (d) { self.requestAnimationFrame(function (now) { tick(d, now); }); }
  : function (d) { setTimeout(function () { tick(d, performance.now()); }, 16); };
function wakeHere(d) {
  if (d.drawing || d.closed) return;
  d.drawing = true;
  d.lastTick = 0;
  d.stalls.rest();
  nextFrame(d);
}
// What changed since the last word to the page: the counts, the pictures settled, the flashes.
function tellPage(d) {
  if (!d.changed) return;
  d.changed = false;
  d.counts.queued = d.frames.length;
  self.postMessage({id: d.id, drew: d.counts, settled: d.settled, flashes: d.flashes});
  d.settled = [];
  d.flashes = [];
}
function tick(d, now) {
  if (d.closed) { d.drawing = false; return; }
  const c = d.counts;
  const since = d.lastTick ? now - d.lastTick : null;
  if (since > 25) {
    c.longFrames += 1;
    d.changed = true;
  }
  // The latest stalls of this loop (an animation frame more than 40 ms after the one before, while
  // pictures waited): when it ended, on the clock of performance.timeOrigin, how long it was and how
  // much of it this worker spent converting.
  if (since > 40) {
    if (c.drawStalls.length >= 64) c.drawStalls.shift();
    c.drawStalls.push([Math.round(performance.timeOrigin + now), Math.round(since),
                       Math.round(convertingMs - d.convertingSeen)]);
  }
  d.convertingSeen = convertingMs;
  d.lastTick = now;
  const sinceStall = d.stalls.frame(now);
  const t = d.timeline, media = mediaNow(d);
  if (t && media !== null && d.frames.length) {
    const pick = pickHere(d.frames, media, t.rate,
                          settlingHere(t.rate > 0 ? (media - d.startedAt) / t.rate : undefined, sinceStall));
    if (pick >= 0) {
      const skipped = d.frames.splice(0, pick);
      skipped.forEach(function (f) { settleHere(d, f, 1); releaseHere(d, f); });
      c.dropped += pick;
      c.skipped += pick;
      // Each animation frame that dropped pictures: the media time then, how many, how long since the
      // one before (ms, null for the first of a waking), how late the first dropped one was (ms of
      // the page's clock) and the page's clock's latest move against this worker's reckoning.
      if (pick > 0 && c.dropTicks.length < 64) {
        c.dropTicks.push([Math.round(media * 1000) / 1000, pick, since === null ? null : Math.round(since),
                          marginHere(d, skipped[0].pts), d.clockMoved === undefined ? null : d.clockMoved]);
      }
      const frame = d.frames.shift();
      settleHere(d, frame, 0);
      const started = performance.now();
      if (d.canvas.width !== frame.width || d.canvas.height !== frame.height) {
        d.canvas.width = frame.width;
        d.canvas.height = frame.height;
      }
      let pixels = frame.rgba;
      if (frame.planes) {
        // Held as it came: converted now, into the module's memory, and put from there.
        try {
          pixels = module(frame.planes, frame.width, frame.height);
        } catch (_) {
          pixels = null;  // (its memory could not grow to the picture: lost)
        }
        const converted = performance.now() - started;
        convertingMs += converted;
        c.convertMs += converted;
      }
      const putting = performance.now();
      if (pixels) d.context.putImageData(new ImageData(pixels, frame.width, frame.height), 0, 0);
      releaseHere(d, frame);
      c.drawMs += performance.now() - putting;
      if (!pixels) {
        frame.account[6] = 3;
        c.dropped += 1;
        c.lost += 1;
      } else {
        c.drawn += 1;
        c.lastPts = frame.pts;
        c.lastClock = clockOf(d);
        c.width = frame.width;
        c.height = frame.height;
        // A flash: a white picture after one that is not (a green one is 0.72 of the luma range).
        if (frame.luma > 0.85 && d.lastLuma <= 0.85) d.flashes.push({media: frame.pts, clock: c.lastClock});
        d.lastLuma = frame.luma;
      }
    }
  }
  tellPage(d);
  if (d.frames.length) nextFrame(d);
  else d.drawing = false;
}
// From the channel's reader, a control message of a channel whose canvas is drawn here (the text of
// its JSON): its timelines and flushes.
function drawerMessage(id, seq, text) {
  const d = drawers.get(id);
  if (!d) return;
  let m;
  try {
    m = JSON.parse(text);
  } catch (_) {
    return;
  }
  if (!m || (m.type !== 'timeline' && m.type !== 'flush')) return;
  drawerControl({id: id, type: m.type, timeline: {m0: m.m0, s0: m.s0, rate: m.rate}, seq: seq,
                 removeImage: !!m.removeImage});
}
// From the page (its clock against this worker's), and the controls of the channel.
function drawerControl(m) {
  const d = drawers.get(m.id);
  if (!d) return;
  if (m.clock) {
    // How far the page's clock moved from where this worker had it running on its own since the
    // last word (ms; positive: ahead), the latest such move kept with the drops it may explain.
    const was = clockOf(d);
    d.clock = m.clock;
    if (was !== null) {
      const moved = Math.round((clockOf(d) - was) * 10000) / 10;
      if (Math.abs(moved) >= 10) d.counts.clockMoves += 1;
      d.clockMoved = moved;
    }
  }
  if (m.type === 'timeline') {
    // A start (a running timeline after a standing one or none): the media time it starts from.
    if (m.timeline.rate > 0 && !(d.timeline && d.timeline.rate > 0)) d.startedAt = m.timeline.m0;
    d.timeline = m.timeline;
  } else if (m.type === 'flush') {
    d.flushSeq = m.seq;
    d.counts.flushed += d.frames.length;
    d.frames.forEach(function (f) { releaseHere(d, f); });
    d.frames = [];
    d.changed = true;
    if (m.removeImage) {
      d.context.fillStyle = '#000';
      d.context.fillRect(0, 0, d.canvas.width, d.canvas.height);
    }
    tellPage(d);
  }
  if (d.frames.length) wakeHere(d);
}

// As a converter: the messages of a channel from its reader, converted and handed on in order
// (`size`: the pictures' expected size, [width, height], to warm it with), or drawn here on
// `canvas` (an OffscreenCanvas) when the page handed the channel's canvas over.
function convertFrom(port, size, id, canvas) {
  if (canvas) {
    const drawer = makeDrawer(id, canvas);
    if (drawer) drawers.set(id, drawer);
  }
  let delivered = size ? warm(size[0], size[1]).catch(function () {}) : conversionWay();
  const state = {pictures: true, converted: 0, room: null, closing: false, port: canvas ? port : null, reader: port};
  port.onmessage = function (event) {
    const m = event.data;
    holders.set(m.id, state);
    if (m.ended) {
      // What waits for room is converted now: the page may hold its pictures for good.
      state.closing = true;
      makeRoom(state);
      delivered = delivered.then(function () {
        const drawer = drawers.get(m.id);
        if (drawer) {
          drawer.closed = true;
          drawer.frames.forEach(function (f) { releaseHere(drawer, f); });
          drawer.frames = [];
          drawers.delete(m.id);
        }
        self.postMessage({id: m.id, ended: true});
        port.close();
        if (holders.get(m.id) === state) holders.delete(m.id);
      });
      return;
    }
    if (m.control !== undefined) {
      drawerMessage(m.id, m.seq, m.control);  // at once, ahead of the pictures being converted
      return;
    }
    m.message.readAt = m.readAt;
    delivered = delivered.then(function () { return deliver(m.id, state, m.message, m.seq); }).catch(function () {});
  };
}

function taken(state, bytes) {
  state.inFlight -= 1;
  state.inFlightBytes -= bytes;
  if (!full(state)) wake(state);
}

function wake(state) {
  const resume = state.resume;
  state.resume = null;
  if (resume) resume();
}

// Bodies fetched here for the page (a playlist's first segments, fetched ahead of hls.js): a body
// of some megabytes crosses from the network service in pieces the size of its pipe, and read on
// the page's main thread each piece waited for that thread, busy with the player's first screen.
// Here they are read at once; the whole body goes over transferred. {type: 'fetch', fetch, url}
// answers {fetched, buffer} or {fetched, error}; {type: 'unfetch', fetch} aborts it.
const fetches = new Map();  // fetch number -> AbortController
async function fetchBody(number, url) {
  const controller = new AbortController();
  fetches.set(number, controller);
  try {
    const response = await fetch(url, {cache: 'no-store', signal: controller.signal});
    if (!response.ok) throw new Error('HTTP ' + response.status);
    const buffer = await response.arrayBuffer();
    self.postMessage({fetched: number, buffer: buffer}, [buffer]);
  } catch (error) {
    self.postMessage({fetched: number, error: String(error && error.message || error)});
  } finally {
    fetches.delete(number);
  }
}

self.onmessage = function (event) {
  const m = event.data;
  if (m.type === 'fetch') {
    fetchBody(m.fetch, m.url);
    return;
  }
  if (m.type === 'unfetch') {
    const controller = fetches.get(m.fetch);
    if (controller) controller.abort();
    return;
  }
  if (m.type === 'open') {
    const state = {controller: new AbortController(), inFlight: 0, inFlightBytes: 0, resume: null, seq: 0, pool: [],
                   pictures: !!m.pictures, port: m.port || null, delivered: Promise.resolve()};
    channels.set(m.id, state);
    if (state.pictures && !state.port) holders.set(m.id, state);
    // A converter drawing the channel's canvas itself hands the bytes of what it took back here.
    // Its converter gives back the buffers of the pictures it is done with.
    if (state.port) {
      state.port.onmessage = function (event) {
        if (event.data.spare) pool(state, event.data.spare);
        if (event.data.taken !== undefined) taken(state, event.data.taken);
      };
    }
    read(m.id, m.url, state);
    return;
  }
  if (m.type === 'convert') {
    convertFrom(m.port, m.size, m.id, m.canvas);
    return;
  }
  if (m.type === 'clock') {
    drawerControl(m);
    return;
  }
  if (m.type === 'spare') {
    if (m.buffer && spare.length < kMaximumSpare) spare.push(m.buffer);
    const holder = holders.get(m.id);
    if (holder) {
      holder.converted -= 1;
      makeRoom(holder);
    }
    return;
  }
  const state = channels.get(m.id);
  if (!state) return;
  if (m.type === 'taken') {
    taken(state, m.bytes);
  } else if (m.type === 'abort') {
    state.controller.abort();
    wake(state);
  }
};
