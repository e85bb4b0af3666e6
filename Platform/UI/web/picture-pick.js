// Which of the queued pictures (oldest first, by time, each with its `pts` in seconds) to draw when
// the timeline stands at `media` and runs at `rate`: -1 while none is due, and the pictures before
// the one picked are dropped. Of the pictures due, the first whose successor is not already late by
// more than 30 ms of the page's time: an animation frame that comes late makes two pictures due at
// once, and the older one shown a frame late (the next follows at the next animation frame) beats
// one never shown. A page that falls further behind drops what it cannot show.
// In the first half second after the timeline started (`sinceStart`, seconds of the page's time,
// where known) the successor may be 100 ms late: on a loaded machine the first animation frames
// after a start come late together, and the pictures they find due are shown in turn, a little late
// (well within what sound and picture may be apart), rather than dropped.
// The same holds after a stall of the drawing itself (`varnuDrawingStalls`): mid-film on a loaded
// machine the thread that draws was held 60 to 130 ms now and then, its pictures converted and
// queued in time, and the animation frame after the stall found two or three of them due.
// One rule wherever the pictures are drawn: the page includes this script, and the channels'
// worker, drawing a canvas the page handed over, imports it.
(function () {
  'use strict';
  self.varnuPickPicture = function (frames, media, rate, sinceStart) {
    let due = -1;
    for (let i = 0; i < frames.length && frames[i].pts <= media + 0.002; ++i) due = i;
    if (due < 0) return -1;
    const tolerance = (sinceStart >= 0 && sinceStart < 0.5 ? 0.1 : 0.03) * Math.max(1, rate);
    let pick = 0;
    while (pick < due && frames[pick + 1].pts <= media - tolerance) ++pick;
    return pick;
  };
  // A drawing loop's animation frames: `frame(now)` at each (now: its time in milliseconds, as the
  // browser gives it) answers the seconds since the loop's last stall (Infinity: none yet), to set
  // beside the seconds since the start. A frame more than 40 ms after the one before, which came in
  // time, is a stall (the loop's thread was held once); it opens half a second of the start's
  // tolerance. Frames late one after another are a loop too slow, not held once: past that half
  // second it keeps to the 30 ms and drops what it cannot show, to stay in time.
  // `rest()` when the loop stops (nothing to draw): its next frame is no stall.
  self.varnuDrawingStalls = function () {
    let last = 0, lastGap = 0, opened = -Infinity;
    return {
      frame: function (now) {
        const gap = last ? now - last : 0;
        if (gap > 40 && lastGap <= 40) opened = now;
        lastGap = gap;
        last = now;
        return (now - opened) / 1000;
      },
      rest: function () { last = 0; lastGap = 0; }
    };
  };
  // The seconds the pick counts from (its `sinceStart`): from the start or from the loop's last
  // stall, whichever came later; undefined while the timeline stands.
  self.varnuSettling = function (sinceStart, sinceStall) {
    if (sinceStart === undefined) return undefined;
    return sinceStart >= 0 ? Math.min(sinceStart, sinceStall) : sinceStall;
  };
})();
