// The issue offline: this service worker keeps every file named in
// hashes.txt (written by make_issue --bundle beside the page: the page, the
// viewer, the issue, the music and its player) in a cache of its own. The
// page registers it as sw.js?v=HASH, HASH standing for hashes.txt's content:
// a rebuilt issue brings a new worker, which fills a new cache and drops the
// old ones. Files are answered from the cache, everything else from the
// network.
/* eslint-env serviceworker */
'use strict';

var VERSION = new URL(self.location.href).searchParams.get('v') || 'none';
// One cache per folder (issues beside each other on one server keep theirs).
var PREFIX = 'solvane-issue ' + self.registration.scope + ' ';
var CACHE = PREFIX + VERSION;

function scope_url(path) { return new URL(path, self.registration.scope).href; }
var opened = null;  // the cache, opened once for every request
function cache() {
  if (!opened) opened = caches.open(CACHE);
  return opened;
}

self.addEventListener('install', function (event) {
  event.waitUntil(fetch(scope_url('hashes.txt'), {cache: 'no-store'}).then(function (r) {
    if (!r.ok) throw new Error('hashes.txt: ' + r.status);
    return r.text();
  }).then(function (text) {
    var paths = ['./', 'hashes.txt'];
    text.split(/\r?\n/).forEach(function (line) {
      // "HASH  PATH", as sha256sum writes it.
      var m = /^[0-9a-f]{64} [ *](.+)$/.exec(line);
      if (m && m[1][0] !== '/' && m[1].split('/').indexOf('..') < 0) paths.push(m[1]);
    });
    // One by one: a file the server lacks is only missing offline (the page
    // names it), the others are kept.
    return cache().then(function (kept) {
      return Promise.all(paths.map(function (p) {
        var url = scope_url(p === './' ? p : p.split('/').map(encodeURIComponent).join('/'));
        // Checked with the server: what the page has just fetched is not
        // sent again, and nothing older than the server's copy is kept.
        return kept.add(new Request(url, {cache: 'no-cache'})).catch(function () {});
      }));
    });
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (event) {
  event.waitUntil(caches.keys().then(function (keys) {
    return Promise.all(keys.filter(function (k) {
      return k.indexOf(PREFIX) === 0 && k !== CACHE;
    }).map(function (k) { return caches.delete(k); }));
  }).then(function () { return self.clients.claim(); }));
});

self.addEventListener('fetch', function (event) {
  var req = event.request;
  if (req.method !== 'GET' || new URL(req.url).origin !== self.location.origin) return;
  // hashes.txt tells the page whether the issue changed: the network first.
  if (/\/hashes\.txt$/.test(new URL(req.url).pathname)) {
    event.respondWith(fetch(req).catch(function () {
      return cache().then(function (c) { return c.match(req, {ignoreSearch: true}); })
          .then(function (r) { return r || Response.error(); });
    }));
    return;
  }
  // The folder's own address is its index.html; other pages and files
  // not kept come from the network.
  var path = new URL(req.url).pathname;
  var kept = req.mode === 'navigate' && /\/(index\.html)?$/.test(path) ? scope_url('./') : req;
  event.respondWith(cache().then(function (c) {
    return c.match(kept, {ignoreSearch: true}).then(function (hit) {
      return hit || fetch(req);
    });
  }));
});
