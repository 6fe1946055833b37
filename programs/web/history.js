// Links and the browser's history (linked with --pre-js after
// web_device.js): an open page is the fragment "#page-N", N the number of
// its menu line (the first line that opens a page is 0, as the menu counts
// them), and the document's title is the page's heading while it is open.
//   - opening a page pushes an entry; Back returns to the menu, Forward
//     opens the page again; returning by Escape goes one entry back;
//   - an address with "#page-N" opens that page after the menu's first
//     frame; a fragment that names no page leaves the menu.
// A page without a fragment and whose reader opens nothing keeps its
// history and title as they are.
/* global Module, HEAPU8 */

(function () {
  'use strict';
  var MENU = 100;
  var FRAGMENT = /^#page-(0|[1-9][0-9]{0,2})$/;
  var issue_title = null;   // the title on the menu
  var shown = -2;           // the scene the history and title were last set for
  var started = false;

  // The program's export `name` with the arguments after it; -1 before the
  // first frame and after the end, when there is no viewer to ask.
  function call(name) {
    var f = Module['_' + name];
    if (typeof f !== 'function' || !(Module.solvaneFrames > 0) ||
        Module.solvaneExitStatus !== undefined) return -1;
    return f.apply(null, Array.prototype.slice.call(arguments, 1));
  }
  function page_of(hash) {
    var m = FRAGMENT.exec(hash || '');
    return m ? parseInt(m[1], 10) : -1;
  }
  function state_page(state) {
    return state && typeof state.solvanePage === 'number' ? state.solvanePage : -1;
  }
  function without_fragment() {
    return location.pathname + location.search;
  }
  function heading() {
    var p = call('web_heading');
    if (!(p > 0)) return '';
    var end = p;
    while (HEAPU8[end] !== 0) end++;
    var bytes = HEAPU8.slice(p, end);
    try {
      return new TextDecoder('windows-1251').decode(bytes).trim();
    } catch (e) {
      return String.fromCharCode.apply(null, bytes).trim();
    }
  }
  // The move, in turn with the input queued before it.
  function queue(fn) {
    if (Module.solvane) Module.solvane.push(fn);
  }
  function open(n) {
    queue(function () { call('web_open_page', n); });
  }
  function back() {
    queue(function () { call('web_back'); });
  }

  // After the menu's first frame: the address's page, if it names one.
  function start() {
    started = true;
    issue_title = document.title;
    shown = MENU;
    var n = page_of(location.hash);
    if (location.hash !== '' && (n < 0 || n >= call('web_pages'))) {
      history.replaceState(null, '', without_fragment());
      return;
    }
    if (n >= 0) {
      // The menu below the page: Back leads there.
      history.replaceState(null, '', without_fragment());
      history.pushState({solvanePage: n}, '', '#page-' + n);
      open(n);
    }
  }

  // The scene on screen, followed every animation frame.
  function follow() {
    var scene = call('web_scene');
    if (!started) {
      if (scene === MENU && Module.solvaneFrames > 0) start();
    } else if (scene !== shown && scene >= 0) {
      var was = shown;
      shown = scene;
      var at = state_page(history.state);
      if (scene === MENU) {
        document.title = issue_title;
        // Returned by Escape, the right button or the back control from the
        // entry's own page. An entry the address has moved on to since (a
        // link taken in the same frame) is left alone.
        if (at >= 0 && at === was) history.back();
      } else if (scene < MENU) {
        document.title = heading() || issue_title;
        if (at !== scene) {
          if (at >= 0) history.replaceState({solvanePage: scene}, '', '#page-' + scene);
          else history.pushState({solvanePage: scene}, '', '#page-' + scene);
        }
      }
    }
    if (Module.solvaneExitStatus === undefined) requestAnimationFrame(follow);
  }

  window.addEventListener('popstate', function (e) {
    if (!started) return;
    var n = state_page(e.state);
    if (n < 0 && location.hash !== '') {
      // A fragment typed into the address: taken as that page's entry.
      n = page_of(location.hash);
      if (n < 0 || n >= call('web_pages')) {
        history.replaceState(null, '', without_fragment());
        n = -1;
      } else {
        history.replaceState({solvanePage: n}, '', '#page-' + n);
      }
    }
    var scene = call('web_scene');
    if (n >= 0) {
      if (scene !== n) open(n);
    } else if (scene >= 0 && scene < MENU) {
      back();
    }
  });

  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(follow);
})();
