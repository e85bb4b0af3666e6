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
})();
