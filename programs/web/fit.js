// The canvas's place on the page (linked with --pre-js after web_device.js,
// whose fit() calls Module.solvanePlace on every resize): the whole picture
// inside the browser window, its aspect kept, its corner on a whole display
// pixel.
//   - option scale N (1..8): N CSS pixels per picture pixel, reduced to the
//     largest whole number that fits the window (as the X11 program reduces
//     a scale that does not fit the screen);
//   - otherwise the largest whole number of display pixels per picture pixel
//     that fits, crisp at device pixel ratios such as 1.25 or 1.5 too;
//   - a window smaller than the picture shows it smoothly scaled down.
/* global Module */

(function () {
  'use strict';

  // The box of a w x h picture in a window of vw x vh CSS pixels at `ratio`
  // display pixels per CSS pixel: {x, y, w, h} in display pixels, and
  // whether the picture is scaled down smoothly.
  function place_box(w, h, scale, vw, vh, ratio) {
    var eps = 1e-6;
    var dw = Math.floor(vw * ratio + eps), dh = Math.floor(vh * ratio + eps);
    var fits = function (bw, bh) { return bw <= dw + eps && bh <= dh + eps; };
    var bw = 0, bh = 0, smooth = false;
    var n = scale >= 1 && scale <= 8 ? Math.floor(scale) : 0;
    while (n > 1 && !fits(w * n * ratio, h * n * ratio)) n--;
    if (n >= 1 && fits(w * n * ratio, h * n * ratio)) {
      bw = w * n * ratio;
      bh = h * n * ratio;
    } else {
      var k = Math.floor(Math.min(dw / w, dh / h) + eps);
      if (k >= 1) {
        bw = w * k;
        bh = h * k;
      } else {
        // Smaller than the picture: the largest box of its aspect that fits.
        var f = Math.min(dw / w, dh / h);
        bw = Math.max(1, Math.floor(w * f + eps));
        bh = Math.max(1, Math.floor(h * f + eps));
        smooth = true;
      }
    }
    return {x: whole(Math.floor((dw - bw) / 2), dw - bw, ratio),
            y: whole(Math.floor((dh - bh) / 2), dh - bh, ratio),
            w: bw, h: bh, smooth: smooth};
  }

  // A display pixel near d (from 0 to `most`) whose CSS position the browser's
  // layout holds exactly (in 1/64 CSS pixels): at 1.25 display pixels a CSS
  // pixel every fifth, at 1.5 every third. Layout rounds the others, and a
  // canvas a fraction of a pixel off is resampled.
  function whole(d, most, ratio) {
    if (d <= 0) return 0;
    var exact = function (v) {
      var u = v * 64 / ratio;
      return Math.abs(u - Math.round(u)) < 1e-6;
    };
    for (var k = 0; k <= 64; k++) {
      if (exact(d - k)) return d - k;
      if (d + k <= most && exact(d + k)) return d + k;
    }
    return d;
  }

  function place(canvas, w, h, scale) {
    var ratio = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
    var b = place_box(w, h, scale, window.innerWidth, window.innerHeight, ratio);
    var s = canvas.style;
    s.position = 'absolute';
    s.left = b.x / ratio + 'px';
    s.top = b.y / ratio + 'px';
    s.width = b.w / ratio + 'px';
    s.height = b.h / ratio + 'px';
    s.imageRendering = b.smooth ? 'auto' : 'pixelated';
    return [b.w / ratio, b.h / ratio];
  }

  Module.solvanePlace = place;
  Module.solvanePlaceBox = place_box;
})();
