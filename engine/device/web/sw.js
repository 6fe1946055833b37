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
var CACHE = 'solvane-issue-' + VERSION;
var PREFIX = 'solvane-issue-';

function scope_url(path) { return new URL(path, self.registration.scope).href; }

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
    return caches.open(CACHE).then(function (cache) {
      return cache.addAll(paths.map(function (p) {
        return new Request(scope_url(p.split('/').map(encodeURIComponent).join('/').replace(/^\.$/, './')),
                           {cache: 'reload'});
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
      return caches.open(CACHE).then(function (c) { return c.match(req, {ignoreSearch: true}); })
          .then(function (r) { return r || Response.error(); });
    }));
    return;
  }
  event.respondWith(caches.open(CACHE).then(function (cache) {
    var page = req.mode === 'navigate' ? scope_url('./') : req;
    return cache.match(page, {ignoreSearch: true}).then(function (hit) {
      return hit || fetch(req);
    });
  }));
});
