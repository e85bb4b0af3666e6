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
// held some half a gigabyte more of the page's memory, where the conversion takes about 3 ms, here,
// and putting the result about 1 ms there. The RGBA buffers come back once drawn (or dropped) and
// are used again: a buffer of 8 MB a picture left to the collector piles up by hundreds of MB.
//
// Through a converter the channel's control messages go to the page at once, not behind the
// pictures being converted: a timeline that waited there made the pictures it starts late. Every
// message carries `seq`, its place in the channel, so that the page drops a picture that comes after
// a flush sent after it.
//
// From the page: {type: 'open', id, url, pictures, port}, {type: 'taken', id, bytes} once it has
// handled a message (the bytes it held), {type: 'spare', id, buffer} once it is done with a converted
// picture of channel `id` (its RGBA buffer, to be used again, where it still has it), {type: 'abort', id}, and to a converter {type: 'convert', port}. To the page: {id, seq,
// message} (a Uint8Array: the kind byte, then the bytes), {id, seq, picture: {pts, width, height,
// luma, rgba, convertMs, readAt, convertedAt, appLead}, bytes} for a converted picture (readAt,
// convertedAt: when its last byte was read and when its conversion was done, on the clock of
// performance.timeOrigin; appLead: how far ahead of its time the app sent it, in milliseconds of the
// page's time, from the picture's header), {id, seq, lost: true, bytes} for one that could not be,
// and {id, ended: true} once the stream closed, failed or was aborted.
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
const channels = new Map();  // id -> {controller, inFlight, inFlightBytes, resume, seq, pictures, port, delivered}
function full(state) { return state.inFlight > kMaximumInFlight || state.inFlightBytes > kMaximumInFlightBytes; }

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
// Whether this browser converts a video frame to RGBA in copyTo (asked once, of a 2x2 picture).
let converts = null;
function conversionWorks() {
  if (!converts) {
    converts = (async function () {
      if (typeof VideoFrame !== 'function') return false;
      try {
        const frame = new VideoFrame(new Uint8Array(6), {format: 'I420', codedWidth: 2, codedHeight: 2, timestamp: 0,
                                                         colorSpace: kColourSpace});
        try {
          await frame.copyTo(new Uint8ClampedArray(16), {format: 'RGBA', colorSpace: 'srgb'});
        } finally {
          frame.close();
        }
        return true;
      } catch (_) {
        return false;
      }
    })();
  }
  return converts;
}

// A picture message (the kind byte, the header, the planes) to {pts, width, height, luma, rgba}; its
// buffer goes to the video frame, which frees it when closed. Null when the message is not an I420
// picture of the size it says.
async function convert(message) {
  if (message.length < 25) return null;
  const view = new DataView(message.buffer, message.byteOffset + 1, 24);
  const pts = view.getFloat64(0, true), width = view.getUint32(8, true), height = view.getUint32(12, true);
  const appLead = view.getInt32(20, true) / 1000;
  const cw = (width + 1) >> 1, ch = (height + 1) >> 1, ySize = width * height;
  if (view.getUint32(16, true) !== 0 || !width || !height || width > 16384 || height > 16384 ||
      message.length < 25 + ySize + 2 * cw * ch) {
    return null;
  }
  const at = message.byteOffset + 25;
  // The picture's brightness from a few luma samples (flash detection for sync checks).
  let sum = 0;
  for (let k = 0; k < 16; ++k) sum += message[25 + Math.floor((k + 0.5) / 16 * ySize)];
  const started = performance.now();
  const frame = new VideoFrame(message.buffer, {
    format: 'I420', codedWidth: width, codedHeight: height, timestamp: Math.round(pts * 1e6),
    layout: [{offset: at, stride: width}, {offset: at + ySize, stride: cw}, {offset: at + ySize + cw * ch, stride: cw}],
    transfer: [message.buffer], colorSpace: kColourSpace});
  const rgba = rgbaBuffer(width * height * 4);
  try {
    await frame.copyTo(rgba, {format: 'RGBA', colorSpace: 'srgb'});
  } finally {
    frame.close();
  }
  const done = performance.now();
  return {pts: pts, width: width, height: height, luma: (sum / 16 - 16) / 219, rgba: rgba,
          convertMs: done - started, convertedAt: performance.timeOrigin + done, appLead: appLead};
}

// Hands a whole message to the page: a picture converted first where the channel asks for it.
async function deliver(id, state, message, seq) {
  const bytes = message.length;
  if (state.pictures && message[0] === 2 && await conversionWorks()) {
    for (let wait = roomToConvert(state); wait; wait = roomToConvert(state)) await wait;
    let picture = null;
    try {
      picture = await convert(message);
    } catch (_) {
      picture = null;
    }
    if (picture) {
      state.converted = (state.converted || 0) + 1;
      picture.readAt = message.readAt;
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
    const whole = await readInto(reader, new Uint8Array(length));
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
        message = new Uint8Array(length);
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
  try {
    const response = await fetch(url, {signal: controller.signal, cache: 'no-store'});
    if (!response.ok || !response.body) throw new Error('no channel');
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
  if (state.port) state.port.postMessage({id: id, ended: true});  // after the messages before it
  else self.postMessage({id: id, ended: true});
}

// As a converter: the messages of a channel from its reader, converted and handed on in order.
function convertFrom(port) {
  conversionWorks();  // asked now, not when the first picture waits on it
  let delivered = Promise.resolve();
  const state = {pictures: true, converted: 0, room: null, closing: false};
  port.onmessage = function (event) {
    const m = event.data;
    holders.set(m.id, state);
    if (m.ended) {
      // What waits for room is converted now: the page may hold its pictures for good.
      state.closing = true;
      makeRoom(state);
      delivered = delivered.then(function () {
        self.postMessage({id: m.id, ended: true});
        port.close();
        if (holders.get(m.id) === state) holders.delete(m.id);
      });
      return;
    }
    m.message.readAt = m.readAt;
    delivered = delivered.then(function () { return deliver(m.id, state, m.message, m.seq); }).catch(function () {});
  };
}

function wake(state) {
  const resume = state.resume;
  state.resume = null;
  if (resume) resume();
}

self.onmessage = function (event) {
  const m = event.data;
  if (m.type === 'open') {
    const state = {controller: new AbortController(), inFlight: 0, inFlightBytes: 0, resume: null, seq: 0,
                   pictures: !!m.pictures, port: m.port || null, delivered: Promise.resolve()};
    channels.set(m.id, state);
    if (state.pictures && !state.port) holders.set(m.id, state);
    read(m.id, m.url, state);
    return;
  }
  if (m.type === 'convert') {
    convertFrom(m.port);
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
    state.inFlight -= 1;
    state.inFlightBytes -= m.bytes;
    if (!full(state)) wake(state);
  } else if (m.type === 'abort') {
    state.controller.abort();
    wake(state);
  }
};
