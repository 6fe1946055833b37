// The browser side of the audio layer's web output (linked in front of the
// program with --pre-js): the module player, libopenmpt in openmpt_web.js /
// openmpt_web.wasm beside the page, fetched on demand; the WebAudio output
// with its queue of mixed blocks, which pulls more from the program
// (Module._audio_web_mix) whenever it falls short; and the reader's first
// click or key, which lets the browser start the sound.
/* global Module, solvaneOpenmpt */

var solvane_audio = (function () {
  'use strict';
  // The script processor's buffer (where there is no audio worklet).
  var SCRIPT_FRAMES = 4096;
  // Frames between the worklet's reports of what it has played.
  var REPORT_FRAMES = 1024;
  var PEAKS_KEPT = 64;

  function base() { return Module.solvaneAudioUrl || ''; }

  // ---- the module player
  var player = null;
  var player_state = 0;  // 0 not there yet, 1 ready, -1 failed
  var player_error = '';
  var asked = false;

  function load_player() {
    if (asked) return;
    asked = true;
    function fail(why) {
      if (player_state !== 0) return;
      player_state = -1;
      player_error = why;
    }
    var script = document.createElement('script');
    script.src = base() + 'openmpt_web.js';
    script.onerror = function () { fail('openmpt_web.js could not be fetched'); };
    script.onload = function () {
      if (typeof solvaneOpenmpt !== 'function') {
        fail('openmpt_web.js holds no module player');
        return;
      }
      solvaneOpenmpt({
        locateFile: function (f) { return base() + f; },
        print: function () {},
        printErr: function () {}
      }).then(function (m) {
        player = m;
        player_state = 1;
      }, function (e) { fail(String((e && e.message) || e)); });
    };
    document.head.appendChild(script);
  }

  function mpt_create(bytes) {
    if (!player || bytes.length === 0) return 0;
    var p = player._malloc(bytes.length);
    if (!p) return 0;
    player.HEAPU8.set(bytes, p);
    var mod = player._solvane_mpt_create(p, bytes.length);
    player._free(p);
    return mod;
  }
  function mpt_destroy(mod) { if (player && mod) player._openmpt_module_destroy(mod); }
  function mpt_read(mod, rate, frames) {
    return player && mod ? player._solvane_mpt_read(mod, rate, frames) >>> 0 : 0;
  }
  function mpt_samples(frames) {
    var at = player._solvane_mpt_samples() >> 2;
    return player.HEAPF32.subarray(at, at + 2 * frames);
  }
  function mpt_set_position(mod, seconds) {
    return player && mod ? player._openmpt_module_set_position_seconds(mod, seconds) : 0;
  }
  function mpt_set_repeat(mod, count) {
    return player && mod ? player._openmpt_module_set_repeat_count(mod, count) : 0;
  }

  // ---- the output
  var ctx = null, node = null, sink = '';
  var target = 0;             // frames kept queued ahead of the output
  var pushed = 0, played = 0; // frames handed over, frames the output has taken
  var short_frames = 0;       // silence the output played for want of blocks
  var chunks = [], chunk_at = 0;  // the script processor's queue
  var tap = null, tapped = 0;     // the first blocks, kept for the page's tests
  var peaks = [];                 // the loudest sample of each recent block

  // Runs in the audio thread: plays the blocks it is sent (interleaved
  // 16-bit stereo), silence when there are none, and reports how much it
  // has taken.
  var WORKLET = [
    'class SolvaneOutput extends AudioWorkletProcessor {',
    '  constructor() {',
    '    super();',
    '    this.q = []; this.at = 0; this.played = 0; this.short = 0; this.reported = 0;',
    '    this.port.onmessage = (e) => { this.q.push(e.data); };',
    '  }',
    '  process(inputs, outputs) {',
    '    const l = outputs[0][0], r = outputs[0][1] || l, n = l.length;',
    '    let i = 0;',
    '    while (i < n && this.q.length) {',
    '      const c = this.q[0];',
    '      while (i < n && this.at < c.length) {',
    '        l[i] = c[this.at] / 32768; r[i] = c[this.at + 1] / 32768; i++; this.at += 2;',
    '      }',
    '      if (this.at >= c.length) { this.q.shift(); this.at = 0; }',
    '    }',
    '    this.played += i;',
    '    this.short += n - i;',
    '    if (this.played - this.reported >= ' + REPORT_FRAMES + ' || (i < n && this.played !== this.reported)) {',
    '      this.reported = this.played;',
    '      this.port.postMessage([this.played, this.short]);',
    '    }',
    '    return true;',
    '  }',
    '}',
    'registerProcessor("solvane-output", SolvaneOutput);'
  ].join('\n');

  // Mixes blocks until the queue holds `target` frames again.
  function top_up() {
    if (!ctx || typeof Module._audio_web_mix !== 'function') return;
    for (var guard = 0; pushed - played < target && guard < 256; guard++) {
      if (!Module._audio_web_mix()) break;
    }
  }

  function start_worklet() {
    sink = 'worklet';
    var url = URL.createObjectURL(new Blob([WORKLET], {type: 'application/javascript'}));
    var opened = ctx;
    ctx.audioWorklet.addModule(url).then(function () {
      URL.revokeObjectURL(url);
      if (ctx !== opened) return;  // closed meanwhile
      node = new AudioWorkletNode(ctx, 'solvane-output', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]
      });
      node.port.onmessage = function (e) {
        played = e.data[0];
        short_frames = e.data[1];
        top_up();
      };
      node.connect(ctx.destination);
      // Blocks mixed ahead while the worklet was on its way.
      while (chunks.length) {
        var c = chunks.shift();
        node.port.postMessage(c, [c.buffer]);
      }
      top_up();
    }, function () {
      if (ctx === opened) start_script();
    });
  }

  function start_script() {
    sink = 'script';
    node = ctx.createScriptProcessor(SCRIPT_FRAMES, 0, 2);
    node.onaudioprocess = function (e) {
      top_up();
      var l = e.outputBuffer.getChannelData(0), r = e.outputBuffer.getChannelData(1);
      var n = l.length, i = 0;
      while (i < n && chunks.length) {
        var c = chunks[0];
        for (; i < n && chunk_at < c.length; i++, chunk_at += 2) {
          l[i] = c[chunk_at] / 32768;
          r[i] = c[chunk_at + 1] / 32768;
        }
        if (chunk_at >= c.length) {
          chunks.shift();
          chunk_at = 0;
        }
      }
      played += i;
      short_frames += n - i;
      for (; i < n; i++) l[i] = r[i] = 0;
    };
    node.connect(ctx.destination);
  }

  // Promises of the audio context whose refusal needs no word.
  function quiet(promise) {
    if (promise && typeof promise.catch === 'function') promise.catch(function () {});
  }

  // Browsers start sound only after the reader has done something on the
  // page: the first click or key resumes the output.
  function resume() {
    // A refusal (no gesture yet) is no error: the next click or key tries again.
    if (ctx && ctx.state === 'suspended') quiet(ctx.resume());
  }

  function open(freq) {
    var AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return 0;
    try {
      ctx = new AC({sampleRate: freq});
    } catch (e) {
      try { ctx = new AC(); } catch (e2) { ctx = null; return 0; }
    }
    target = Math.max(Math.round(ctx.sampleRate / 4), 2 * SCRIPT_FRAMES);
    pushed = played = short_frames = 0;
    chunks = [];
    chunk_at = 0;
    peaks = [];
    var want = Module.solvaneAudioTap | 0;  // frames
    tap = want > 0 ? new Int16Array(2 * want) : null;
    tapped = 0;
    // The page's address may ask for the older output ("?audio=script"), for
    // a browser whose worklet misbehaves.
    var script_asked = Module.solvaneAudioNoWorklet || /[?&]audio=script(&|$)/.test(location.search);
    if (ctx.audioWorklet && typeof AudioWorkletNode === 'function' && !script_asked)
      start_worklet();
    else
      start_script();
    ['pointerdown', 'mousedown', 'keydown', 'touchend'].forEach(function (t) {
      window.addEventListener(t, resume, true);
    });
    resume();
    return ctx.sampleRate;
  }

  function close() {
    if (!ctx) return;
    if (node) node.disconnect();
    quiet(ctx.close());
    ctx = node = null;
    chunks = [];
  }

  // One mixed block from the program (a view of its memory: copied).
  function push(view) {
    if (!ctx) return;
    var c = new Int16Array(view);
    var frames = c.length >> 1;
    pushed += frames;
    var peak = 0;
    for (var i = 0; i < c.length; i++) {
      var v = c[i] < 0 ? -c[i] : c[i];
      if (v > peak) peak = v;
    }
    peaks.push(peak);
    if (peaks.length > PEAKS_KEPT) peaks.shift();
    if (tap && tapped < tap.length) {
      var n = Math.min(c.length, tap.length - tapped);
      tap.set(c.subarray(0, n), tapped);
      tapped += n;
    }
    if (sink === 'worklet' && node) node.port.postMessage(c, [c.buffer]);
    else chunks.push(c);
  }

  function queued() { return Math.max(0, pushed - played); }

  // What the page's tests read.
  function stats() {
    return {
      player: player_state, state: ctx ? ctx.state : 'closed', sink: sink,
      rate: ctx ? ctx.sampleRate : 0, pushed: pushed, played: played, short: short_frames,
      peaks: peaks.slice(), tapped: tapped >> 1
    };
  }
  function tap_data() { return tap ? Array.prototype.slice.call(tap, 0, tapped) : []; }

  return {
    load_player: load_player,
    player_state: function () { return player_state; },
    player_error: function () { return player_error; },
    mpt_create: mpt_create, mpt_destroy: mpt_destroy, mpt_read: mpt_read,
    mpt_samples: mpt_samples, mpt_set_position: mpt_set_position,
    mpt_set_repeat: mpt_set_repeat,
    open: open, close: close, push: push, queued: queued, stats: stats, tap_data: tap_data
  };
})();

Module.solvaneAudio = solvane_audio;
