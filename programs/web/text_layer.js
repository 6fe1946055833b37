// The text layer (linked in front of the program with --pre-js): the open
// scene's text as elements of the page, laid over the canvas where the
// program draws each line and transparent, so the pixels stay the
// program's. The menu is a list of links ("#page-N", N the page its line
// opens), a page an <article> with its headings and paragraphs. Screen
// readers read it, the browser's search finds it, a selection highlights
// the drawn words and copying gives the text. The program tells what is
// open through web_scene_view() (app/viewer/web_scene.cpp); the layer follows
// the scroll offset on every animation frame.
/* global Module, HEAP32, HEAPU8, HEAPF32 */

var solvane_text = (function () {
  'use strict';
  var FAMILY = 'sans-serif';
  var HASH = /^#page-(\d+)$/;
  var decoder = null;
  try { decoder = new TextDecoder('windows-1251'); } catch (e) { decoder = null; }

  var layer = null, box = null, scroller = null, news = null;
  var measurer = null, measured = new Map(), font_px = 0;
  var laid_out = '', shift = null, placed = '';
  var running = false, pending = false;

  function view() {
    if (typeof Module._web_scene_view !== 'function') return null;
    var p = Module._web_scene_view();
    if (!p) return null;
    var w = p >> 2, H = HEAP32;
    return {scene: H[w], lines: H[w + 1], pitch: H[w + 2], left: H[w + 3], center: H[w + 4],
            text_top: H[w + 5], band_top: H[w + 6], band_end: H[w + 7], width: H[w + 8],
            height: H[w + 9], gap: H[w + 10], glyph: H[w + 11], text: H[w + 12] >>> 0,
            starts: H[w + 13] >>> 2, sizes: H[w + 14] >>> 2, offset: HEAPF32[w + 15],
            ready: H[w + 16], widths: w + 17};
  }

  function make(tag, cls, parent) {
    var el = document.createElement(tag);
    if (cls) el.className = cls;
    if (parent) parent.appendChild(el);
    return el;
  }

  function setup() {
    var style = make('style', '', document.head);
    style.textContent =
        '#text-layer{position:absolute;left:0;top:0;overflow:hidden;overflow:clip;cursor:default;' +
        'z-index:1}' +
        '#text-layer .scene{position:absolute;left:0;top:0;transform-origin:0 0;color:transparent;' +
        'font-family:' + FAMILY + ';white-space:pre;-webkit-user-select:text;user-select:text}' +
        '#text-layer .scroll{position:absolute;left:0;top:0;width:100%}' +
        '#text-layer h1,#text-layer h2,#text-layer p,#text-layer ul,#text-layer li,' +
        '#text-layer nav,#text-layer article{margin:0;padding:0;font:inherit;list-style:none}' +
        '#text-layer .line{position:absolute;display:block;height:var(--pitch);line-height:var(--pitch);' +
        'content-visibility:auto;contain-intrinsic-size:auto 600px auto var(--pitch)}' +
        '#text-layer a{color:transparent;text-decoration:none;cursor:default}' +
        '#text-layer a:focus-visible{outline:2px solid #fc3;outline-offset:1px}' +
        '#text-layer ::selection{background:rgba(64,128,255,0.45);color:transparent}' +
        '.solvane-hidden{position:absolute;width:1px;height:1px;overflow:hidden;' +
        'clip:rect(0 0 0 0);white-space:nowrap}';
    layer = make('div', '', document.body);
    layer.id = 'text-layer';
    box = make('div', 'scene', layer);
    scroller = make('div', 'scroll', box);
    news = document.getElementById('scene-news') || make('div', 'solvane-hidden', document.body);
    news.id = 'scene-news';
    news.setAttribute('aria-live', 'polite');
    news.setAttribute('role', 'status');
    measurer = document.createElement('canvas').getContext('2d');
    if (Module.solvane && Module.solvane.surface) Module.solvane.surface(layer);
    layer.addEventListener('click', on_click);
    layer.addEventListener('focusin', on_focus);
    // A drag is the program's (selecting a menu line, moving the text): the
    // browser neither drags links nor a selection away.
    layer.addEventListener('dragstart', function (e) { e.preventDefault(); });
  }

  // A link taken with the mouse: the program's own click on the drawn line
  // opens the page. Taken with the keyboard: the browser follows it to
  // "#page-N" and history.js opens that page, as for an address typed in.
  function on_click(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || !HASH.test(a.getAttribute('href'))) return;
    if (e.detail > 0) {
      e.preventDefault();
      return;
    }
    focus_heading = true;
  }
  var focus_heading = false;

  // A menu line taken by the keyboard (Tab) outside the band where lines
  // are drawn whole: the menu scrolls until the line is inside, through the
  // program's drag (as a finger's), so that canvas and layer agree. The
  // band: from text_top down to band_end less the fade (the same height as
  // the fade at the top, text_top - band_top).
  // Where the line is drawn is read when its turn in the input comes, after
  // the moves queued before it.
  function on_focus(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    var line = a && a.closest('.line');
    if (!line || !Module.solvane || !Module.solvane.push) return;
    // A click's focus is the program's click on the drawn line: no scrolling.
    try {
      if (!a.matches(':focus-visible')) return;
    } catch (err) { /* no :focus-visible: every focus counts */ }
    var top = parseFloat(line.style.top);
    Module.solvane.push(function () {
      var v = view();
      if (!v || !v.ready || v.scene !== 100 || typeof Module._web_drag !== 'function') return;
      if (!line.isConnected) return;  // the menu was laid out anew meanwhile
      var row = top + ((v.text_top - v.offset) | 0) - v.text_top;
      var bottom = v.band_end - (v.text_top - v.band_top);
      var by = row < v.text_top ? row - v.text_top : row + v.pitch > bottom ? row + v.pitch - bottom : 0;
      if (by === 0) return;
      Module._web_drag(1, 0);
      Module._web_drag(0, -by);
    });
  }

  function width_of(text) {
    var w = measured.get(text);
    if (w === undefined) {
      w = measurer.measureText(text).width;
      measured.set(text, w);
    }
    return w;
  }

  // Each code's character (Windows-1251: one each), as text and as HTML.
  var chars = null, escaped = null;
  function char_table() {
    if (chars) return;
    chars = [];
    escaped = [];
    for (var c = 0; c < 256; c++) {
      var t = decoder ? decoder.decode(new Uint8Array([c])) : String.fromCharCode(c);
      chars.push(t);
      escaped.push(t === '&' ? '&amp;' : t === '<' ? '&lt;' : t === '>' ? '&gt;' : t);
    }
  }

  // One drawn line (as HTML) as runs of words and spaces, each stretched by
  // its letter spacing to the width the program draws it with; `tail`: the
  // space the line was broken at, after its last word.
  function line_html(tag, inner, v, start, size, y, tail) {
    char_table();
    var total = 0, runs = '', text = '';
    var run = '', html = '', drawn = 0, count = 0, space = false;
    function flush() {
      if (count === 0) return;
      var gap = (drawn - width_of(run)) / count;
      runs += Math.abs(gap) > 0.01 ? '<span style="letter-spacing:' + gap.toFixed(2) + 'px">' + html + '</span>'
                                   : '<span>' + html + '</span>';
      text += run;
      run = '';
      html = '';
      drawn = 0;
      count = 0;
    }
    function add(c, adv) {
      if ((c === 32) !== space) {
        flush();
        space = c === 32;
      }
      run += chars[c];
      html += escaped[c];
      drawn += adv;
      count++;
    }
    for (var i = 0; i < size; i++) {
      var c = HEAPU8[v.text + start + i];
      if (c === 0) break;
      var w = HEAP32[v.widths + c];
      var adv = w !== 0 ? w + v.gap : 0;
      total += adv;
      if (c < 32 || c === 35 || c === 94) continue;  // markup and control bytes draw no glyph
      add(c, adv);
    }
    if (tail) add(32, HEAP32[v.widths + 32] + v.gap);
    flush();
    var x = v.center ? ((v.width - total) / 2) | 0 : v.left;
    if (inner) runs = '<' + inner[0] + '>' + runs + '</' + inner[1] + '>';
    return {html: '<' + tag + ' class="line" style="left:' + x + 'px;top:' + y + 'px">' + runs +
                  '</' + tag + '>',
            text: text};
  }

  function line_at(v, i) {
    var start = HEAP32[v.starts + i], size = HEAP32[v.sizes + i];
    var first = size > 0 ? HEAPU8[v.text + start] : 0;
    // A line that ends where its text has a line end (or ends) closes its paragraph.
    var after = size >= 0 ? HEAPU8[v.text + start + size] : 13;
    return {start: start, size: size, first: first,
            empty: size <= 0 || first === 13 || first === 10 || first === 0,
            heading: first === 35, closes: after === 13 || after === 10 || after === 0};
  }

  function y_of(v, i) { return v.text_top + i * v.pitch; }

  function build_menu(v) {
    var html = '<nav aria-label="Contents">', open = false, page = 0, title = '', headings = 0;
    for (var i = 0; i < v.lines; i++) {
      var l = line_at(v, i);
      if (l.empty) continue;
      if (l.heading) {
        if (open) html += '</ul>';
        open = false;
        var h = line_html(headings++ === 0 ? 'h1' : 'h2', null, v, l.start, l.size, y_of(v, i), false);
        html += h.html;
        if (!title) title = h.text;
        continue;
      }
      if (!open) html += '<ul>';
      open = true;
      // The item is positioned; its link holds the line's words.
      html += line_html('li', ['a href="#page-' + page++ + '" draggable="false"', 'a'], v, l.start,
                        l.size, y_of(v, i), false).html;
    }
    if (open) html += '</ul>';
    return {html: html + '</nav>', news: 'Contents' + (title ? ': ' + title : '')};
  }

  function build_page(v, lang) {
    var html = '<article' + (lang ? ' lang="' + lang.replace(/[^A-Za-z0-9-]/g, '') + '"' : '') + '>';
    var block = '', headings = 0, title = '';
    for (var i = 0; i < v.lines; i++) {
      var l = line_at(v, i);
      if (l.empty) {
        if (block) html += '</' + block + '>';
        block = '';
        continue;
      }
      if (!block) {
        block = l.heading ? (headings++ === 0 ? 'h1' : 'h2') : 'p';
        html += '<' + block + '>';
      }
      var line = line_html('span', null, v, l.start, l.size, y_of(v, i), !l.closes);
      html += line.html;
      if (block === 'h1' && !title) title = line.text.trim();
      if (l.closes) {
        html += '</' + block + '>';
        block = '';
      }
    }
    if (block) html += '</' + block + '>';
    if (title) html = html.replace('<article', '<article aria-label="' + title.replace(/&/g, '&amp;')
                                                  .replace(/"/g, '&quot;').replace(/</g, '&lt;') + '"');
    return {html: html + '</article>', news: title || 'Page ' + (v.scene + 1)};
  }

  function lay_out(v) {
    var px = Math.max(6, Math.round(v.glyph * 0.72));
    if (px !== font_px) {
      font_px = px;
      measurer.font = font_px + 'px ' + FAMILY;
      measured.clear();
    }
    box.style.width = v.width + 'px';
    box.style.height = v.height + 'px';
    box.style.fontSize = font_px + 'px';
    box.style.setProperty('--pitch', v.pitch + 'px');
    var lang = document.documentElement.lang || '';
    var built = v.scene === 100 ? build_menu(v) : build_page(v, lang);
    scroller.innerHTML = built.html;
    shift = null;
    news.textContent = built.news;
    if (focus_heading) {
      focus_heading = false;
      var h = scroller.querySelector('h1');
      if (h) {
        h.tabIndex = -1;
        h.focus({preventScroll: true});
      }
    }
  }

  function place(v) {
    var canvas = document.getElementById('screen');
    if (!canvas) return;
    var r = canvas.getBoundingClientRect();
    var at = [r.left + window.scrollX, r.top + window.scrollY, r.width, r.height, v.width,
              v.height, canvas.style.display].join(' ');
    if (at === placed) return;
    placed = at;
    layer.hidden = canvas.style.display === 'none' || r.width === 0;
    layer.style.left = (r.left + window.scrollX) + 'px';
    layer.style.top = (r.top + window.scrollY) + 'px';
    layer.style.width = r.width + 'px';
    layer.style.height = r.height + 'px';
    box.style.transform = 'scale(' + (r.width / v.width) + ',' + (r.height / v.height) + ')';
  }

  function frame() {
    if (Module.solvaneExitStatus !== undefined) {
      if (layer) layer.remove();
      running = false;
      return;
    }
    requestAnimationFrame(frame);
    var t0 = performance.now(), asked = false;
    var v = view();
    if (!v || !v.ready || v.width <= 0 || v.height <= 0) return;
    if (!layer) setup();
    if (!shown(v)) return;
    if (scene_key(v) !== laid_out && !pending) {
      // A new scene: its elements are made after this frame is painted, so
      // the frame that shows the new picture waits for none of them (until
      // then the layer holds the scene before).
      pending = asked = true;
      setTimeout(deferred_lay_out, 0);
    }
    follow(v);
    // The layer's share of the frame that shows a new scene (for the benchmarks).
    if (asked) Module.solvaneTextFrameMs = performance.now() - t0;
  }

  function shown(v) { return v.scene === 100 || (v.scene >= 0 && v.scene <= 30); }

  function scene_key(v) {
    return [v.scene, v.lines, v.width, v.height, v.pitch, v.left, v.center, v.glyph,
            HEAP32[v.starts + v.lines - 1], HEAP32[v.sizes + v.lines - 1]].join(' ');
  }

  // The layer on the canvas's box, its text at the scroll offset.
  function follow(v) {
    place(v);
    var dy = ((v.text_top - v.offset) | 0) - v.text_top;
    if (dy !== shift) {
      shift = dy;
      scroller.style.transform = 'translateY(' + dy + 'px)';
    }
  }

  // The scene open now (another may have opened since the frame that asked).
  function deferred_lay_out() {
    pending = false;
    if (Module.solvaneExitStatus !== undefined || !layer) return;
    var v = view();
    if (!v || !v.ready || v.width <= 0 || v.height <= 0 || !shown(v)) return;
    var key = scene_key(v);
    if (key === laid_out) return;
    laid_out = key;
    var t0 = performance.now();
    lay_out(v);
    follow(v);
    // The browser's layout of the new elements, here rather than in the
    // next frame.
    void scroller.getBoundingClientRect();
    // The time of the last lay-out and their count (for the benchmarks).
    Module.solvaneTextMs = performance.now() - t0;
    Module.solvaneTextLayouts = (Module.solvaneTextLayouts | 0) + 1;
  }

  function begin() {
    if (running || typeof requestAnimationFrame !== 'function') return;
    running = true;
    requestAnimationFrame(frame);
  }

  return {begin: begin};
})();

Module.solvaneText = solvane_text;
// The layer starts when the run-time is ready (main never returns to a
// postRun while the program runs).
Module.onRuntimeInitialized = (function (chained) {
  return function () {
    if (!Module.solvaneNoText) solvane_text.begin();
    if (typeof chained === 'function') chained();
  };
})(Module.onRuntimeInitialized);
