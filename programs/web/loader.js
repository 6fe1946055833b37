// The issue's arrival (linked in front of the program with --pre-js): before
// main, files.txt beside the page and every file it lists are fetched into
// the in-memory file system, a few requests at a time; the program starts
// once every fetch has ended. The page shows the progress, names each file
// that could not be fetched, says what to do when it is opened from the disk,
// and shows the run-time's failures. Where the issue's folder carries
// hashes.txt (make_issue --bundle), the service worker sw.js keeps the issue
// for reading offline.
/* global Module, FS, addRunDependency, removeRunDependency */

var solvane_loader = (function () {
  'use strict';
  // Requests at a time: a few to a server, more to this page's own service
  // worker (the files kept offline).
  var PARALLEL = 6, PARALLEL_KEPT = 32;
  var NAMED = 50;          // missing files named on the page; the console has all
  var PROGRESS_MS = 100;   // at most one progress update in this time

  function element(id, tag, role) {
    var el = document.getElementById(id);
    if (el) return el;
    el = document.createElement(tag);
    el.id = id;
    if (role) el.setAttribute('role', role);
    document.body.appendChild(el);
    return el;
  }

  // The loading indicator: a progress bar and its words.
  function progress(done, total, bytes) {
    var box = element('loading', 'div');
    var bar = box.querySelector('progress');
    if (!bar) {
      box.textContent = '';
      bar = document.createElement('progress');
      bar.setAttribute('aria-label', 'Loading the issue');
      var words = document.createElement('span');
      box.appendChild(bar);
      box.appendChild(words);
    }
    bar.max = Math.max(total, 1);
    bar.value = done;
    box.lastChild.textContent = ' Loading the issue: ' + done + ' of ' + total + ' files (' +
        Math.round(bytes / 1024) + ' KB)';
    box.hidden = false;
  }
  function loaded() {
    var box = document.getElementById('loading');
    if (box) box.hidden = true;
  }

  // A failure, on the page as well as on the console.
  function problem(title, items, more) {
    var box = element('problem', 'div', 'alert');
    var p = document.createElement('p');
    p.textContent = title;
    box.appendChild(p);
    if (items && items.length) {
      var list = document.createElement('ul');
      items.forEach(function (t) {
        var li = document.createElement('li');
        li.textContent = t;
        list.appendChild(li);
      });
      box.appendChild(list);
    }
    if (more) {
      var m = document.createElement('p');
      m.textContent = more;
      box.appendChild(m);
    }
    box.hidden = false;
    Module.printErr(title + (items && items.length ? ' ' + items.join(', ') : ''));
  }

  var FROM_DISK = 'This page was opened straight from the disk (file://), where browsers do not let ' +
      'it load the issue\u2019s files. In this folder run "python3 -m http.server 8000" and open ' +
      'http://localhost:8000/ instead (README.txt says more).';

  // Paths below the page only: no absolute names, no way up; each once.
  function names_of(text) {
    var seen = Object.create(null);
    return text.split(/\r?\n/).filter(function (n) {
      if (n.length === 0 || n[0] === '/' || n.split('/').indexOf('..') >= 0 || seen[n]) return false;
      seen[n] = true;
      return true;
    });
  }

  // `then` runs once every fetch has ended.
  function load(base, then) {
    var made = {};
    function folder(path) {
      var parts = path.split('/');
      var dir = '';
      for (var i = 0; i < parts.length - 1; i++) {
        dir += '/' + parts[i];
        if (!made[dir]) {
          made[dir] = true;
          try { FS.mkdir(dir); } catch (e) { /* already there */ }
        }
      }
    }
    function start_program() {
      removeRunDependency('solvane-issue');
      then();
    }
    addRunDependency('solvane-issue');
    fetch(base + solvane_issue.list).then(function (r) {
      if (!r.ok) throw new Error(solvane_issue.list + ': ' + r.status);
      return r.text();
    }).then(function (text) {
      var names = names_of(text);
      // An issue that ships its music will most likely play it: the module
      // player is fetched beside the issue (the music joins when it arrives).
      if (Module.solvaneAudio && names.some(function (n) { return solvane_issue.tracks.indexOf(n) >= 0; }))
        Module.solvaneAudio.load_player();
      var next = 0, done = 0, bytes = 0, missing = [], shown = 0;
      progress(0, names.length, 0);
      return new Promise(function (finished) {
        function report(force) {
          var now = Date.now();
          if (!force && now - shown < PROGRESS_MS) return;
          shown = now;
          progress(done, names.length, bytes);
        }
        function one() {
          if (next >= names.length) {
            if (done === names.length) finished(missing);
            return;
          }
          var n = names[next++];
          fetch(base + n.split('/').map(encodeURIComponent).join('/')).then(function (r) {
            if (!r.ok) throw new Error(String(r.status));
            return r.arrayBuffer();
          }).then(function (data) {
            folder(n);
            FS.writeFile('/' + n, new Uint8Array(data));
            bytes += data.byteLength;
          }, function (e) {
            missing.push(n + ' (' + (e && e.message ? e.message : 'not fetched') + ')');
          }).then(function () {
            done++;
            report(done === names.length);
            one();
          });
        }
        if (names.length === 0) finished(missing);
        var kept = navigator.serviceWorker && navigator.serviceWorker.controller;
        for (var k = 0; k < (kept ? PARALLEL_KEPT : PARALLEL); k++) one();
      });
    }).then(function (missing) {
      loaded();
      if (missing.length > 0) {
        problem(missing.length === 1 ? 'One file of the issue could not be loaded:'
                                     : missing.length + ' files of the issue could not be loaded:',
                missing.slice(0, NAMED),
                missing.length > NAMED ? 'and ' + (missing.length - NAMED) + ' more (the browser\u2019s ' +
                    'console names them all).' : 'The issue opens without them.');
        if (missing.length > NAMED) Module.printErr('missing: ' + missing.slice(NAMED).join(', '));
      }
      start_program();
    }, function (e) {
      // No list: the program starts and says that it found no issue.
      loaded();
      Module.printErr('the issue could not be loaded: ' + e.message);
      start_program();
    });
  }

  // The service worker keeps the files of hashes.txt; its address carries
  // the list's own hash, so a rebuilt issue brings a new worker and cache.
  function keep_offline(base) {
    if (!('serviceWorker' in navigator) || !window.isSecureContext || !window.crypto ||
        !crypto.subtle) return;
    fetch(base + 'hashes.txt', {cache: 'no-store'}).then(function (r) {
      if (!r.ok) throw new Error('no hashes.txt');
      return r.arrayBuffer();
    }).then(function (list) {
      return crypto.subtle.digest('SHA-256', list);
    }).then(function (digest) {
      var hex = Array.prototype.map.call(new Uint8Array(digest), function (b) {
        return (b < 16 ? '0' : '') + b.toString(16);
      }).join('').slice(0, 16);
      return navigator.serviceWorker.register(base + 'sw.js?v=' + hex);
    }).then(function (reg) {
      Module.solvaneOffline = reg;
    }, function () { /* served without offline files */ });
  }

  function begin() {
    var base = Module.solvaneIssueUrl || '';
    if (location.protocol === 'file:') {
      addRunDependency('solvane-issue');  // the program does not start
      return;
    }
    load(base, function () { keep_offline(base); });
  }

  // The run-time's own failures (a wasm that cannot be fetched or compiled).
  var abort = Module.onAbort;
  Module.onAbort = function (what) {
    loaded();
    if (location.protocol === 'file:') return;  // said already
    problem('The viewer could not start: ' + String(what || 'unknown failure') +
            '. Reload the page to try again.');
    if (typeof abort === 'function') abort(what);
  };
  if (location.protocol === 'file:') {
    // Before the wasm fetch fails: say it at once.
    if (document.readyState === 'loading')
      document.addEventListener('DOMContentLoaded', function () { problem(FROM_DISK); });
    else problem(FROM_DISK);
    Module.solvaneFromDisk = true;
  }

  return {begin: begin, names_of: names_of};
})();

// What the web device's notes say of the issue: where a too large screen's
// size comes from, and why the program could not start when the issue's
// data/ folder is missing from the in-memory files.
Module.solvaneRefusedHint = 'Lower "width" and "height" in ' + solvane_issue.config + '.';
Module.solvaneFailureNote = function () {
  var missing;
  try { missing = !FS.analyzePath('/' + solvane_issue.data).exists; } catch (e) { missing = true; }
  return missing ? 'This page found no issue beside it: ' + solvane_issue.list + ' and ' +
      solvane_issue.data + '/ must sit beside index.html, as make_issue --bundle --viewer-web writes them.' : '';
};

Module.preRun = Module.preRun || [];
if (typeof Module.preRun === 'function') Module.preRun = [Module.preRun];
Module.preRun.push(function () {
  if (Module.solvaneNoIssue) return;
  solvane_loader.begin();
});
