// Reads the window's media channels off the page's main thread. A channel is one streamed response
// of length-prefixed messages (a little-endian 32-bit length, then the message: its kind byte and
// its bytes); a whole picture of 1080p arrives in some fifty pieces, which were gathered and copied
// between the page's animation frames. Here each message is gathered into a buffer of its own and
// handed to the page whole, the buffer transferred (not copied).
//
// From the page: {type: 'open', id, url}, {type: 'taken', id, bytes} once it has handled a message
// (the bytes it held) and {type: 'abort', id}. To the page: {id, message} (a Uint8Array: the kind
// byte, then the bytes) and {id, ended: true} once the stream closed, failed or was aborted.
'use strict';
// Messages (and bytes) handed to the page and not yet taken by it: past either bound the worker
// stops reading, so a page whose main thread stops holds back the channel (and the app's sinks) as
// when it read the channel itself.
const kMaximumInFlight = 64, kMaximumInFlightBytes = 16 * 1024 * 1024;
const channels = new Map();  // id -> {controller, inFlight, inFlightBytes, resume}
function full(state) { return state.inFlight > kMaximumInFlight || state.inFlightBytes > kMaximumInFlightBytes; }

async function read(id, url, state) {
  const controller = state.controller;
  try {
    const response = await fetch(url, {signal: controller.signal, cache: 'no-store'});
    if (!response.ok || !response.body) throw new Error('no channel');
    const reader = response.body.getReader();
    const head = new Uint8Array(4);
    let headHave = 0;
    let message = null, have = 0;
    for (;;) {
      const next = await reader.read();
      if (next.done) break;
      const chunk = next.value;
      let at = 0;
      while (at < chunk.length) {
        if (!message) {
          const count = Math.min(4 - headHave, chunk.length - at);
          head.set(chunk.subarray(at, at + count), headHave);
          headHave += count;
          at += count;
          if (headHave < 4) break;
          const length = (head[0] | (head[1] << 8) | (head[2] << 16)) + head[3] * 16777216;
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
          state.inFlight += 1;
          state.inFlightBytes += message.length;
          self.postMessage({id: id, message: message}, [message.buffer]);
          message = null;
        }
      }
      while (full(state) && !controller.signal.aborted) {
        await new Promise(function (resolve) { state.resume = resolve; });
      }
      if (controller.signal.aborted) break;
    }
  } catch (_) {
    // aborted by the page, or the app went away
  }
  if (channels.get(id) === state) channels.delete(id);
  self.postMessage({id: id, ended: true});
}

function wake(state) {
  const resume = state.resume;
  state.resume = null;
  if (resume) resume();
}

self.onmessage = function (event) {
  const m = event.data;
  if (m.type === 'open') {
    const state = {controller: new AbortController(), inFlight: 0, inFlightBytes: 0, resume: null};
    channels.set(m.id, state);
    read(m.id, m.url, state);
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
