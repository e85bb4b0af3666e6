// The sound of the window's media channel: an AudioWorklet that plays the app's PCM (32-bit float,
// interleaved, a few hundred milliseconds ahead) against each sink's timeline. A timeline maps the
// page's clock to media time (media = m0 + rate * (clock - s0)); every render quantum
// takes the samples its media time names, so sound stays where the timeline puts it whatever arrived
// late or early. The page's audio clock is the master: the app runs its timelines on it.
class VarnuMediaOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.sinks = new Map();   // sink -> {chunks: [{pts, rate, channels, data}], timeline, volume}
    this.lastReport = 0;
    this.offset = 0;   // the page's clock minus the context's time
    this.port.onmessage = (event) => this.receive(event.data);
  }

  sink(id) {
    let s = this.sinks.get(id);
    if (!s) {
      s = {chunks: [], timeline: null, volume: 1, played: 0, silent: true, quiet: 0, onsets: []};
      this.sinks.set(id, s);
    }
    return s;
  }

  receive(m) {
    if (m.type === 'offset') {
      this.offset = m.offset;
      return;
    }
    const s = this.sink(m.sink);
    if (m.type === 'pcm') {
      s.chunks.push({pts: m.pts, rate: m.rate, channels: m.channels, data: m.data, frames: m.data.length / m.channels});
    } else if (m.type === 'timeline') {
      s.timeline = {m0: m.m0, s0: m.s0, rate: m.rate};
    } else if (m.type === 'flush') {
      s.chunks = [];
    } else if (m.type === 'volume') {
      s.volume = m.volume;
    } else if (m.type === 'close') {
      this.sinks.delete(m.sink);
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    for (const [id, s] of this.sinks) {
      const t = s.timeline;
      if (!t || t.rate <= 0) continue;
      const start = t.m0 + t.rate * (currentTime + this.offset - t.s0);
      const step = t.rate / sampleRate;
      // Chunks wholly behind the quantum are done.
      while (s.chunks.length && s.chunks[0].pts + s.chunks[0].frames / s.chunks[0].rate <= start) s.chunks.shift();
      let c = 0;
      for (let i = 0; i < frames; ++i) {
        const media = start + step * i;
        while (c < s.chunks.length && s.chunks[c].pts + s.chunks[c].frames / s.chunks[c].rate <= media) ++c;
        if (c >= s.chunks.length) break;
        const chunk = s.chunks[c];
        if (media < chunk.pts) continue;
        const index = Math.floor((media - chunk.pts) * chunk.rate);
        const base = index * chunk.channels;
        const left = chunk.data[base];
        const right = chunk.channels > 1 ? chunk.data[base + 1] : left;
        const level = Math.max(Math.abs(left), Math.abs(right));
        // Onsets (a beep after silence) are noted with the page's clock at which they are rendered
        // (and so heard), for measuring how sound and pictures line up.
        if (level > 0.25 && s.silent) {
          s.onsets.push({media: media, clock: currentTime + this.offset + i / sampleRate});
          if (s.onsets.length > 64) s.onsets.shift();
        }
        // Silence is 10 ms below the floor (not a zero crossing inside a tone).
        if (level < 0.02) {
          if (++s.quiet >= sampleRate / 100) s.silent = true;
        } else {
          s.quiet = 0;
          if (level > 0.25) s.silent = false;
        }
        out[0][i] += left * s.volume;
        if (out.length > 1) out[1][i] += right * s.volume;
        s.played += 1;
      }
    }
    if (currentTime - this.lastReport >= 0.1) {
      this.lastReport = currentTime;
      const sinks = {};
      for (const [id, s] of this.sinks) {
        let ahead = 0;
        for (const chunk of s.chunks) ahead += chunk.frames / chunk.rate;
        sinks[id] = {played: s.played, ahead: ahead, onsets: s.onsets.slice()};
      }
      this.port.postMessage({type: 'position', context: currentTime, sinks: sinks});
    }
    return true;
  }
}
registerProcessor('varnu-media-output', VarnuMediaOutput);

// Listens to a <video> element's sound (the <video> path plays it itself) and notes where beeps
// start, on the context's clock, so the page can measure how its sound and pictures line up.
class VarnuOnsets extends AudioWorkletProcessor {
  constructor() {
    super();
    this.silent = true;
    this.quiet = 0;
    this.onsets = [];
    this.lastReport = 0;
  }
  process(inputs, outputs) {
    const input = inputs[0];
    if (input && input.length) {
      const frames = input[0].length;
      for (let i = 0; i < frames; ++i) {
        let level = 0;
        for (let c = 0; c < input.length; ++c) level = Math.max(level, Math.abs(input[c][i]));
        if (level > 0.25 && this.silent) {
          this.onsets.push(currentTime + i / sampleRate);
          if (this.onsets.length > 64) this.onsets.shift();
        }
        if (level < 0.02) {
          if (++this.quiet >= sampleRate / 100) this.silent = true;
        } else {
          this.quiet = 0;
          if (level > 0.25) this.silent = false;
        }
      }
      for (let c = 0; c < outputs[0].length && c < input.length; ++c) outputs[0][c].set(input[c]);
    }
    if (currentTime - this.lastReport >= 0.1) {
      this.lastReport = currentTime;
      this.port.postMessage(this.onsets.slice());
    }
    return true;
  }
}
registerProcessor('varnu-onsets', VarnuOnsets);
