// The browser side of the web device (linked in front of the program with
// --pre-js; loader.js fetches the issue before main): while the program
// runs it turns DOM input on <canvas id="screen"> (and on the elements laid
// over it, the text layer) into a queue of plain records that
// device_event_handler takes one at a time; and it keeps the canvas scaled
// by whole numbers to fit the page.
/* global Module, FS */

var solvane = (function () {
  'use strict';
  // Record kinds, as device_web.cpp reads them.
  var KEY_DOWN = 1, KEY_UP = 2, BUTTON_DOWN = 3, BUTTON_UP = 4, MOTION = 5, WHEEL = 6,
      RESIZE = 7, EXPOSE = 8;
  // Held modifiers, the bits of the records: 1 Shift, 2 Control, 4 Alt.
  var MOD_OF_CODE = {ShiftLeft: 1, ShiftRight: 1, ControlLeft: 2, ControlRight: 2, AltLeft: 4,
                     AltRight: 4};
  // A wheel step takes at least WHEEL_MIN pixels and uses up at most
  // WHEEL_MAX: one notch is one step whether the browser reports 53, 100
  // or 120 pixels for it, and small touchpad deltas add up.
  var WHEEL_MIN = 50, WHEEL_MAX = 120, WHEEL_LINES = 3;

  var queue = [];
  var canvas = null;
  var grabbed = 0;  // buttons pressed on the canvas and not yet released
  var wheel_y = 0, wheel_x = 0;
  var screen_w = 0, screen_h = 0, scale_option = -1;
  var fitted = [0, 0];  // the CSS size fit() gave the canvas
  var started = false;

  function push(r) { queue.push(r); }

  function modifiers(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
  }
  // DOM buttons bits (1 left, 2 right, 4 middle) as engine bits (1 left,
  // 2 middle, 4 right).
  function held(buttons) {
    return (buttons & 1) | ((buttons & 4) >> 1) | ((buttons & 2) << 1);
  }
  function position(e) {
    var r = canvas.getBoundingClientRect();
    var x = r.width > 0 ? Math.floor((e.clientX - r.left) * canvas.width / r.width) : 0;
    var y = r.height > 0 ? Math.floor((e.clientY - r.top) * canvas.height / r.height) : 0;
    return [x, y];
  }

  function on_key(e, kind) {
    if (!e.code) return;  // no key behind it: nothing, as a key without keysym
    // The modifiers held before this key: a modifier key's own change is
    // not yet in them.
    var mods = modifiers(e);
    // Enter on a focused link is the link's: the browser follows it.
    if ((e.code === 'Enter' || e.code === 'NumpadEnter') && on_link(e.target)) return;
    var own = MOD_OF_CODE[e.code] || 0;
    if (kind === KEY_DOWN) mods &= ~own; else mods |= own;
    push([kind, e.code, mods, 0, 0]);
    // The page must not scroll, search, go back or move the focus for the
    // reader's keys. F9 and above (no engine codes: full screen, developer
    // tools) and the keys with Control or Meta stay the browser's, and so do
    // Tab (to the page's links) and the keys of a focused link.
    if (e.code === 'Tab' || on_link(e.target)) return;
    if (!e.ctrlKey && !e.metaKey && !/^F(9|1[0-9]|2[0-4])$/.test(e.code)) e.preventDefault();
  }

  function on_link(el) {
    return !!(el && el.closest && el !== canvas && el.closest('a[href]'));
  }
  // Elements laid over the canvas (the text layer) whose pointer input is
  // the canvas's; the browser keeps their own defaults (selecting text).
  var surfaces = [];
  function on_surface(el) {
    if (el === canvas) return true;
    for (var i = 0; i < surfaces.length; i++) if (surfaces[i].contains(el)) return true;
    return false;
  }

  function on_button(e, kind) {
    var p = position(e);
    push([kind, p[0], p[1], e.button, held(e.buttons)]);
  }

  function wheel_steps(delta, mode, acc) {
    if (mode === 1) delta *= WHEEL_MIN / WHEEL_LINES;  // lines
    else if (mode === 2) delta *= WHEEL_MAX;              // pages
    acc += delta;
    var steps = 0;
    while (Math.abs(acc) >= WHEEL_MIN) {
      var s = acc > 0 ? 1 : -1;
      steps += s;
      acc -= s * Math.min(Math.abs(acc), WHEEL_MAX);
    }
    return [steps, acc];
  }

  function on_wheel(e) {
    if (e.ctrlKey) return;  // the browser's zoom
    e.preventDefault();
    var p = position(e), b = held(e.buttons);
    var y = wheel_steps(e.deltaY, e.deltaMode, wheel_y);
    var x = wheel_steps(e.deltaX, e.deltaMode, wheel_x);
    wheel_y = y[1];
    wheel_x = x[1];
    // Wheel "buttons" of X: 4 up, 5 down, 6 left, 7 right.
    for (var i = 0; i < Math.abs(y[0]); i++) push([WHEEL, p[0], p[1], y[0] > 0 ? 5 : 4, b]);
    for (var k = 0; k < Math.abs(x[0]); k++) push([WHEEL, p[0], p[1], x[0] > 0 ? 7 : 6, b]);
  }

  // Whole-number scaling: the option scale (1..8) in CSS pixels, or the
  // largest whole number of the display's pixels per picture pixel that
  // fits the page (with a device pixel ratio of 1.25 or 1.5 a whole number
  // of CSS pixels would make some picture pixels wider than others); the
  // pixels stay square and sharp.
  function fit() {
    if (!canvas || screen_w <= 0 || screen_h <= 0) return;
    // fit.js, where the page has it, places the canvas on whole display pixels.
    if (typeof Module.solvanePlace === 'function') {
      fitted = Module.solvanePlace(canvas, screen_w, screen_h, scale_option);
      return;
    }
    var s = scale_option;
    if (!(s >= 1 && s <= 8)) {
      var ratio = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
      var k = Math.floor(Math.min(window.innerWidth * ratio / screen_w,
                                  window.innerHeight * ratio / screen_h));
      if (!(k >= 1)) k = 1;
      s = k / ratio;
    }
    fitted = [screen_w * s, screen_h * s];
    canvas.style.width = fitted[0] + 'px';
    canvas.style.height = fitted[1] + 'px';
  }

  function surface(el) {
    if (surfaces.indexOf(el) >= 0) return;
    surfaces.push(el);
    // Touch on it is touch on the canvas (touch.js): no panning or zooming.
    var screen = canvas || document.getElementById('screen');
    if (screen && screen.style.touchAction) el.style.touchAction = screen.style.touchAction;
    el.addEventListener('mousedown', function (e) {
      grabbed |= 1 << e.button;
      on_button(e, BUTTON_DOWN);
    });
    el.addEventListener('contextmenu', function (e) { e.preventDefault(); });
    el.addEventListener('wheel', on_wheel, {passive: false});
  }

  // Pixels of a screen the page can hold: the program's framebuffer and the
  // canvas's conversion buffer (4 bytes a pixel each) in the wasm memory,
  // and the browsers' own limits of a canvas.
  var MAX_SIDE = 8192, MAX_PIXELS = 4096 * 4096;
  function refuse_size(w, h) {
    if (w <= MAX_SIDE && h <= MAX_SIDE && w * h <= MAX_PIXELS) return false;
    // The program's page may say where the size comes from
    // (Module.solvaneRefusedHint, a sentence).
    Module.solvaneRefused = 'A screen of ' + w + ' x ' + h + ' pixels is more than this page can ' +
        'hold (at most ' + MAX_SIDE + ' pixels a side and ' + MAX_PIXELS + ' pixels in all).' +
        (Module.solvaneRefusedHint ? ' ' + Module.solvaneRefusedHint : '');
    return true;
  }

  function start(name, w, h, scale) {
    canvas = document.getElementById('screen');
    screen_w = w;
    screen_h = h;
    scale_option = scale;
    canvas.width = w;
    canvas.height = h;
    canvas.style.imageRendering = 'pixelated';
    canvas.tabIndex = 0;
    document.title = name;
    fit();
    if (!started) {
      started = true;
      window.addEventListener('keydown', function (e) { on_key(e, KEY_DOWN); });
      window.addEventListener('keyup', function (e) { on_key(e, KEY_UP); });
      canvas.addEventListener('mousedown', function (e) {
        e.preventDefault();
        canvas.focus();
        grabbed |= 1 << e.button;
        on_button(e, BUTTON_DOWN);
      });
      // While a button that went down on the canvas is held, the canvas
      // keeps the pointer, wherever it goes (the implicit grab of X).
      window.addEventListener('mouseup', function (e) {
        if (!(grabbed & (1 << e.button))) return;
        grabbed &= ~(1 << e.button);
        on_button(e, BUTTON_UP);
      });
      window.addEventListener('mousemove', function (e) {
        if (!grabbed && !on_surface(e.target)) return;
        var p = position(e);
        push([MOTION, p[0], p[1], held(e.buttons), 0]);
      });
      canvas.addEventListener('contextmenu', function (e) { e.preventDefault(); });
      canvas.addEventListener('wheel', on_wheel, {passive: false});
      // A resize of the page, of the canvas's box (other than by fit) or of
      // its picture size is a resize of the window on X.
      window.addEventListener('resize', function () { fit(); push([RESIZE, 0, 0, 0, 0]); });
      if (typeof ResizeObserver === 'function') {
        new ResizeObserver(function (entries) {
          var box = entries[entries.length - 1].contentRect;
          if (Math.abs(box.width - fitted[0]) < 0.5 && Math.abs(box.height - fitted[1]) < 0.5) return;
          push([RESIZE, 0, 0, 0, 0]);
        }).observe(canvas);
      }
      new MutationObserver(function () {
        if (canvas.width !== screen_w || canvas.height !== screen_h) push([RESIZE, 0, 0, 0, 0]);
      }).observe(canvas, {attributes: true, attributeFilter: ['width', 'height']});
      document.addEventListener('visibilitychange', function () {
        if (!document.hidden) push([EXPOSE, 0, 0, 0, 0]);
      });
    }
    // The window's first appearance draws the tree, as the map of X.
    push([EXPOSE, 0, 0, 0, 0]);
    canvas.focus();
  }

  // The program's end: the page says so where the picture was, and why
  // when it could not start (Module.solvaneFailureNote, from the program's
  // page: the reason's text, or nothing when it knows none).
  function ended(status) {
    Module.solvaneExitStatus = status;
    if (!canvas && Module.solvaneRefused) canvas = document.getElementById('screen');
    if (canvas) {
      canvas.style.display = 'none';
      var note = document.createElement('p');
      note.id = 'ended';
      if (Module.solvaneRefused) {
        note.textContent = Module.solvaneRefused;
      } else if (status === 0) {
        note.textContent = 'The issue is closed. Reload the page to read it again.';
      } else if (typeof Module.solvaneFailureNote === 'function' && Module.solvaneFailureNote()) {
        note.textContent = Module.solvaneFailureNote();
      } else {
        note.textContent = 'The issue could not be opened (the browser\'s console says why). ' +
            'Reload the page to try again.';
      }
      note.style.cssText = 'color: #ccc; font: 16px sans-serif;';
      canvas.parentNode.insertBefore(note, canvas.nextSibling);
    }
    if (typeof Module.onSolvaneExit === 'function') Module.onSolvaneExit(status);
  }

  return {start: start, ended: ended, queue: queue, fit: fit, surface: surface,
          on_surface: on_surface, refuse_size: refuse_size, push: push,
          position: function (e) { return position(e); }};
})();

Module.solvane = solvane;
