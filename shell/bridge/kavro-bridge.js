// Kavro's page-side command bridge. Packed as /kavro-bridge.js and loaded
// as the first, classic script of every page, before any module runs.
//
// 1. Freezes Object.prototype. Each data property becomes an accessor whose
//    setter defines an own property on any other receiver (so `obj.constructor
//    = X` keeps working on a library's own objects, which a plain freeze
//    turns into a TypeError in strict code) and throws on Object.prototype
//    itself; then the prototype is frozen, so Object.isFrozen stays true.
// 2. Defines window.__KAVRO_IPC__ only when the page holds a session token
//    (sessionStorage) or a one-time code (?k=...), which it redeems at once
//    and strips from the address. Without either the global stays undefined.
// 3. One WebSocket to the core: invoke frames out; answers, refusals and
//    events in. Values keep their JSON types; refusals are passed on as
//    sent (a string stays a string, an error object stays an object).
//    When the socket drops, calls in flight are refused with "connessione
//    con Kavro interrotta" (never retried); the bridge reconnects with
//    backoff, subscribes again with the same ids, and then hands every
//    kavro://data-changed listener one {version:null, reason:"reconnected"}.
(function () {
  'use strict';

  var proto = Object.prototype;
  Reflect.ownKeys(proto).forEach(function (key) {
    var d = Object.getOwnPropertyDescriptor(proto, key);
    if (!d || !('value' in d) || !d.configurable) return;
    var value = d.value;
    Object.defineProperty(proto, key, {
      configurable: false,
      enumerable: d.enumerable,
      get: function () { return value; },
      set: function (v) {
        if (this === proto) {
          throw new TypeError('Cannot assign to read only property \'' + String(key) + '\' of Object.prototype');
        }
        Object.defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true });
      }
    });
  });
  Object.freeze(proto);

  var TOKEN_KEY = 'kavro.ipc.token';
  var DROPPED = 'connessione con Kavro interrotta';
  var token = null;
  try { token = window.sessionStorage.getItem(TOKEN_KEY); } catch (e) { token = null; }

  var search = new URLSearchParams(window.location.search);
  var code = search.get('k');
  if (code !== null) {
    search.delete('k');
    var rest = search.toString();
    window.history.replaceState(window.history.state, '',
      window.location.pathname + (rest ? '?' + rest : '') + window.location.hash);
    // Redeemed synchronously so the global exists (or not) before the
    // page's modules look for it.
    try {
      var xhr = new XMLHttpRequest();
      xhr.open('POST', '/ipc/session', false);
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.send(JSON.stringify({ code: code }));
      if (xhr.status === 200) {
        var session = JSON.parse(xhr.responseText);
        token = session.token;
        try { window.sessionStorage.setItem(TOKEN_KEY, token); } catch (e) { /* private mode: memory only */ }
      }
    } catch (e) { /* refused: the page runs without the bridge */ }
  }
  if (!token) return;

  var nextId = 1;
  var nextCallback = 1;
  var pending = new Map();      // id -> {resolve, reject, frame, sent}
  var queue = [];               // frames waiting for an open socket
  var callbacks = new Map();    // handler id -> function
  var listens = new Map();      // handler id -> {event, target}
  var socket = null;
  var open = false;
  var retry = 0;
  var everOpened = false;

  function wsUrl() {
    return (window.location.protocol === 'https:' ? 'wss://' : 'ws://') + window.location.host + '/ipc/ws';
  }

  function deliver(handler, event, payload) {
    var fn = callbacks.get(handler);
    if (fn) {
      try { fn({ event: event, id: handler, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    }
  }

  function connect() {
    var ws;
    try {
      ws = new WebSocket(wsUrl(), ['kavro.v1', 'kavro.token.' + token]);
    } catch (e) {
      schedule();
      return;
    }
    socket = ws;
    ws.onopen = function () {
      open = true;
      retry = 0;
      var reconnected = everOpened;
      everOpened = true;
      listens.forEach(function (l, handler) {
        send({ t: 'invoke', id: nextId++, cmd: 'plugin:event|listen',
               args: { event: l.event, target: l.target, handler: handler } }, null);
      });
      var waiting = queue;
      queue = [];
      waiting.forEach(function (q) {
        ws.send(q.text);
        if (q.entry) q.entry.sent = true;
      });
      if (reconnected) {
        listens.forEach(function (l, handler) {
          if (l.event === 'kavro://data-changed') {
            deliver(handler, l.event, { version: null, reason: 'reconnected' });
          }
        });
      }
    };
    ws.onmessage = function (m) {
      if (typeof m.data !== 'string') return;
      var f;
      try { f = JSON.parse(m.data); } catch (e) { return; }
      if (f.t === 'ok' || f.t === 'err') {
        var p = pending.get(f.id);
        if (!p) return;
        pending.delete(f.id);
        if (f.t === 'ok') p.resolve(f.value); else p.reject(f.error);
      } else if (f.t === 'event') {
        deliver(f.handler, f.event, f.payload);
      }
    };
    ws.onclose = function () {
      if (socket !== ws) return;
      socket = null;
      open = false;
      pending.forEach(function (p, id) {
        if (p.sent) { pending.delete(id); p.reject(DROPPED); }
      });
      schedule();
    };
  }

  function schedule() {
    var delay = Math.min(5000, 100 * Math.pow(2, retry));
    retry = Math.min(retry + 1, 6);
    setTimeout(connect, delay);
  }

  function send(frame, entry) {
    var text = JSON.stringify(frame);
    if (open && socket) {
      socket.send(text);
      if (entry) entry.sent = true;
    } else {
      queue.push({ text: text, entry: entry });
    }
  }

  function invoke(cmd, args, options) {
    void options;
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var a = args === undefined ? {} : args;
      var entry = {
        resolve: function (v) {
          if (cmd === 'plugin:event|listen' && a && typeof a === 'object') {
            listens.set(a.handler, { event: a.event, target: a.target });
          } else if (cmd === 'plugin:event|unlisten' && a && typeof a === 'object') {
            listens.delete(a.eventId);
          }
          resolve(v);
        },
        reject: reject,
        sent: false
      };
      pending.set(id, entry);
      send({ t: 'invoke', id: id, cmd: cmd, args: a }, entry);
    });
  }

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, function (env) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(env);
    });
    return id;
  }

  Object.defineProperty(window, '__KAVRO_IPC__', {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback }),
    writable: false,
    configurable: false,
    enumerable: false
  });
  connect();
})();
