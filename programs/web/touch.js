// Touch and pen on the canvas and on what lies over it (the text layer;
// linked with --pre-js after web_device.js),
// turned into the input the viewer already knows:
//   - on a page a finger is the left button: it goes down where the finger
//     does, moves with it and comes up with it, so a vertical drag moves the
//     text exactly as a drag with the mouse;
//   - on the menu a tap is a click on its line; a drag moves the menu;
//   - a quick flick leaves the text the finger's speed, which then decays
//     as after a scrolling key;
//   - a swipe to the right on a page, or the back control (shown on coarse
//     pointers while a page is open), returns to the menu as Escape does.
// The mouse is left to web_device.js.
/* global Module */

(function () {
  'use strict';
  var KEY_DOWN = 1, KEY_UP = 2, BUTTON_DOWN = 3, BUTTON_UP = 4, MOTION = 5;
  var SLOP = 10;          // picture pixels a tap may wander
  var FLICK_TIME = 100;   // ms of movement before the release that give its speed
  var FLICK_MIN = 150;    // picture pixels per second below which nothing glides
  var FLICK_MAX = 800;    // a flick glides at most 800 / 60 s
  var SWIPE_MIN = 120;    // picture pixels to the right that go back

  var canvas = document.getElementById('screen');
  if (!canvas || !Module) return;
  var finger = null;  // the one contact followed: {id, page, x0, y0, moved, samples}

  function solvane() { return Module.solvane; }
  // The program's export `name` with the arguments after it; -1 before the
  // first frame and after the end, when there is no viewer to ask.
  function call(name) {
    var f = Module['_' + name];
    if (typeof f !== 'function' || !(Module.solvaneFrames > 0) ||
        Module.solvaneExitStatus !== undefined) return -1;
    return f.apply(null, Array.prototype.slice.call(arguments, 1));
  }
  function on_page() {
    var s = call('web_scene');
    return s >= 0 && s < 100;
  }
  function escape() {
    solvane().push([KEY_DOWN, 'Escape', 0, 0, 0]);
    solvane().push([KEY_UP, 'Escape', 0, 0, 0]);
  }
  function touchlike(e) { return e.pointerType === 'touch' || e.pointerType === 'pen'; }

  // The vertical speed of the last FLICK_TIME ms, in picture pixels per
  // second (positive: the finger went up, the text follows it up).
  function flick_speed(f, now) {
    var s = f.samples;
    var last = s[s.length - 1];
    if (!last || now - last.t > FLICK_TIME) return 0;  // the finger rested before it lifted
    var first = last;
    for (var i = s.length - 1; i >= 0 && last.t - s[i].t <= FLICK_TIME; i--) first = s[i];
    if (first === last && s.length > 1) first = s[s.length - 2];
    if (last.t - first.t < 1) return 0;
    var v = -(last.y - first.y) * 1000 / (last.t - first.t);
    if (Math.abs(v) < FLICK_MIN) return 0;
    return Math.max(-FLICK_MAX, Math.min(FLICK_MAX, v));
  }

  // The canvas and the elements laid over it (the text layer), whose input
  // is the canvas's.
  function on_canvas(el) {
    var s = solvane();
    return el === canvas || !!(s && s.on_surface && el && s.on_surface(el));
  }

  canvas.style.touchAction = 'none';
  // No mouse events made up from touches, no double-tap zoom on the canvas.
  document.addEventListener('touchstart', function (e) {
    if (on_canvas(e.target)) e.preventDefault();
  }, {passive: false});

  document.addEventListener('pointerdown', function (e) {
    if (!touchlike(e) || !solvane() || !Module.solvaneFrames || !on_canvas(e.target)) return;
    e.preventDefault();
    if (finger) return;  // one finger at a time
    canvas.focus();
    try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* gone already */ }
    var p = solvane().position(e);
    finger = {id: e.pointerId, page: on_page(), x0: p[0], y0: p[1], moved: false,
              samples: [{y: p[1], t: e.timeStamp}]};
    if (finger.page) solvane().push([BUTTON_DOWN, p[0], p[1], 0, 1]);
  });

  document.addEventListener('pointermove', function (e) {
    if (!finger || e.pointerId !== finger.id) return;
    e.preventDefault();
    var p = solvane().position(e);
    finger.samples.push({y: p[1], t: e.timeStamp});
    if (finger.samples.length > 64) finger.samples.shift();
    if (!finger.moved && Math.abs(p[0] - finger.x0) + Math.abs(p[1] - finger.y0) > SLOP) {
      finger.moved = true;
      if (!finger.page) {
        var y0 = finger.y0;
        solvane().push(function () { call('web_drag', 1, y0); });
      }
    }
    if (finger.page) {
      solvane().push([MOTION, p[0], p[1], 1, 0]);
    } else if (finger.moved) {
      var y = p[1];
      solvane().push(function () { call('web_drag', 0, y); });
    }
  });

  function release(e, cancelled) {
    if (!finger || e.pointerId !== finger.id) return;
    var f = finger;
    finger = null;
    var p = solvane().position(e);
    if (f.page) solvane().push([BUTTON_UP, p[0], p[1], 0, 0]);
    if (cancelled) return;
    var dx = p[0] - f.x0, dy = p[1] - f.y0;
    if (f.page && dx >= SWIPE_MIN && Math.abs(dy) * 2 < dx) {
      escape();
      return;
    }
    if (!f.page && !f.moved) {
      // A tap on the menu: a click where the finger went down.
      solvane().push([BUTTON_DOWN, f.x0, f.y0, 0, 1]);
      solvane().push([BUTTON_UP, f.x0, f.y0, 0, 0]);
      return;
    }
    var v = flick_speed(f, e.timeStamp);
    if (v !== 0) solvane().push(function () { call('web_give_speed', v); });
  }
  document.addEventListener('pointerup', function (e) { release(e, false); });
  document.addEventListener('pointercancel', function (e) { release(e, true); });

  // The back control: a button over the picture's corner, for coarse
  // pointers only and only while a page is open (history.js or the poll
  // below sets the class on <html>).
  var style = document.createElement('style');
  style.textContent =
      '#solvane-back { display: none; position: fixed; left: 8px; top: 8px; z-index: 2;' +
      ' min-width: 48px; min-height: 48px; padding: 0 14px; border: 1px solid #888;' +
      ' border-radius: 24px; background: rgba(0, 0, 0, 0.6); color: #eee;' +
      ' font: 18px sans-serif; touch-action: manipulation; }\n' +
      '@media (pointer: coarse) { html.solvane-page #solvane-back { display: block; } }\n';
  document.head.appendChild(style);
  var back = document.createElement('button');
  back.id = 'solvane-back';
  back.type = 'button';
  back.textContent = '\u2190 Contents';
  back.setAttribute('aria-label', 'Back to the contents');
  back.addEventListener('click', function (e) {
    e.preventDefault();
    if (on_page()) escape();
    canvas.focus();
  });
  document.body.appendChild(back);

  var shown = false;
  function watch() {
    var page = on_page();
    if (page !== shown) {
      shown = page;
      document.documentElement.classList.toggle('solvane-page', page);
    }
    if (Module.solvaneExitStatus === undefined) requestAnimationFrame(watch);
  }
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(watch);
})();
