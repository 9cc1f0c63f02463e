// The page side of the bridge, injected at document start into the top frame of
// window "main" when it shows the application's own origin. It publishes
// window.__QUORIN_INTERNALS__ (not enumerable, frozen):
//
//   invoke(cmd, args?)            -> Promise: the command's JSON result; rejects with
//                                    an Error of the failure text (`message`) and
//                                    kind (`code`), or with the text of an argument
//                                    that cannot be sent. `cmd` is an application command
//                                    ("app_platform") or a plug-in command
//                                    ("plugin:event|emit"). `args` may be reactive
//                                    state: it crosses as the JSON of its values.
//   invoke(cmd, bytes, headers)   -> the same for a raw payload (ArrayBuffer or a
//                                    typed array) with request headers, e.g.
//                                    invoke("upload_chunk", bytes, {"x-upload-id": id}).
//   invoke(cmd, text, headers)    -> the same for a raw payload that is a text: its
//                                    UTF-8 bytes, carried beside the message so that
//                                    its megabytes are neither escaped nor parsed.
//   invokeParts(cmd, args, onPart) -> the same as invoke; an answer that comes in
//                                    parts (an array of its object, declared by the
//                                    command) also calls onPart(elements, head) for
//                                    each part as it is read: the part's elements and
//                                    the object as far as the array (the array empty).
//   invokeParts(cmd, args, onPart, {texts: true}) -> the same, each part handed
//                                    unparsed (the JSON text of an array of its
//                                    elements) and left out of the answer, whose
//                                    array is then empty: for a page that keeps a
//                                    long answer as text and parses what it shows.
//   invokeText(cmd, args?)        -> Promise: the command's result as JSON text, left
//                                    for the page to read (a result written natively
//                                    as JSON text comes as it stands: its objects'
//                                    key order is the text's). Fails as invoke does.
//   listen(event, handler)        -> Promise of an unlisten function; handler gets
//                                    {event, id, payload}.
//   emit(event, payload?)         -> Promise; delivered to every listener of the page
//                                    and to native listeners.
//   metadata                      -> {window: "main"}
//
// Events emitted before the page's DOMContentLoaded are held by the shell and
// delivered, in order, right after it.
#pragma once

namespace shell {

inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__QUORIN_INTERNALS__')) return;
  if (location.protocol !== '@SCHEME@:' || location.host !== 'localhost') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quorin;
  if (!channel) return;
  const token = '@TOKEN@';
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextId = 1;

  // answer:begin (the e2e stand-in bridge settles its answers with this block too)
  // A failure rejects with an Error: the failure text as its message, and its
  // kind ("not_found", "timeout", ...) as its code.
  const settle = (r) => {
    if (r && r.ok === true) return r.result;
    if (!r || typeof r.error !== 'string' || typeof r.code !== 'string') throw 'invalid answer from the shell';
    throw Object.assign(new Error(r.error), { code: r.code });
  };
  // answer:end
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  // plain-data:begin (the e2e stand-in bridge runs this block as it stands)
  // Arguments cross as the plain data JSON would make of them: postMessage
  // clones its argument, and one it cannot clone (a Proxy, such as Vue's
  // reactive state) is dropped unanswered. What JSON has no form for (a
  // function, a symbol, a bigint, a cycle, a lone surrogate) is refused here,
  // naming where it is.
  const plainData = (value) => {
    const trail = [];
    const seen = [];
    const refuse = (why) => {
      const at = trail.map((k) => (typeof k === 'number' ? `[${k}]` : `.${k}`)).join('');
      throw `argument \`args${at}\` ${why}; only plain data can be sent`;
    };
    const walk = (v) => {
      switch (typeof v) {
        case 'string':
          // JSON's escape of a lone surrogate is a text the native side cannot read
          return typeof v.isWellFormed !== 'function' || v.isWellFormed() ? v : refuse('is a text with a lone surrogate');
        case 'boolean':
        case 'undefined':
          return v;
        case 'number':
          return Number.isFinite(v) ? v : null;
        case 'object':
          break;
        default:
          return refuse(`is a ${typeof v}`);
      }
      if (v === null) return null;
      if (typeof v.toJSON === 'function') return walk(v.toJSON());
      if (seen.includes(v)) return refuse('holds itself');
      seen.push(v);
      let out;
      if (Array.isArray(v)) {
        out = new Array(v.length);
        for (let i = 0; i < v.length; i++) {
          trail.push(i);
          const x = walk(v[i]);
          trail.pop();
          out[i] = x === undefined ? null : x;
        }
      } else {
        out = {};
        for (const k of Object.keys(v)) {
          trail.push(k);
          const x = walk(v[k]);
          trail.pop();
          if (x !== undefined) out[k] = x;
        }
      }
      seen.pop();
      return out;
    };
    const out = walk(value);
    return out === undefined ? {} : out;
  };
  // One invocation as it is posted.
  const message = (cmd, args) => ({ token, cmd, args: plainData(args) });
  // plain-data:end

  // Request headers as fetch would send them: refused where it refuses them,
  // names in lower case.
  const headerText = (headers) => {
    try {
      return Object.fromEntries(new Headers(headers || {}));
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
  };

  // A long text answer comes in parts, the rest asked for part by part under
  // the number each names (`more`) and joined; a result sent as its JSON
  // text (`json`) is parsed once whole.
  // An answer in parts (`parts`: the key of an array of its object): its text
  // up to the array, then the array's elements a JSON array at a time, each
  // part asked for before the last is parsed, so the shell makes one while
  // the page parses the other; the last brings the text after the array.
  const partsAnswered = async (r, onPart, texts) => {
    const head = settle(r);
    const key = r.parts;
    const early = onPart ? JSON.parse(head + ']}') : null;
    const parts = [];
    for (let next = post({ token, part: r.more }); ; ) {
      const n = await next;
      const p = typeof n === 'string' ? JSON.parse(n) : n;
      const text = settle(p);
      next = p.more === undefined ? null : post({ token, part: p.more });
      const elements = texts ? text : JSON.parse(text);
      if (!texts) parts.push(elements);
      if (onPart) {
        try {
          onPart(elements, early);
        } catch (e) {
          console.error(e);
        }
      }
      if (!next) {
        const whole = JSON.parse(head + p.tail);
        whole[key] = [].concat(...parts);
        return whole;
      }
    }
  };

  const answered = async (r, asText = false, onPart = null, texts = false) => {
    if (typeof r === 'string') {
      const v = settle(JSON.parse(r));
      return asText ? JSON.stringify(v) : v;
    }
    if (r && typeof r.parts === 'string') {
      const v = await partsAnswered(r, onPart, texts);
      return asText ? JSON.stringify(v) : v;
    }
    const out = [settle(r)];
    for (let more = r.more; more !== undefined; ) {
      const n = await post({ token, part: more });
      const p = typeof n === 'string' ? JSON.parse(n) : n;
      out.push(settle(p));
      more = p.more;
    }
    const text = out.length === 1 ? out[0] : out.join('');
    out.length = 0;  // the parts are not kept while the text is parsed
    if (r.json === true) return asText ? text : JSON.parse(text);
    return asText ? JSON.stringify(text) : text;
  };

  function invoke(cmd, args, headers) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    if (typeof args === 'string' && headers !== undefined) {
      try {
        return post({ token, cmd, headers: headerText(headers), raw: args }).then(answered);
      } catch (e) {
        return Promise.reject(String(e));
      }
    }
    if (isBytes(args)) {
      const h = new Headers(headers || {});
      h.set('x-quorin-token', token);
      return fetch('@INVOKE_URL@' + encodeURIComponent(cmd), { method: 'POST', body: args, headers: h })
        .then((res) => res.json())
        .then(settle);
    }
    try {
      // An answer comes as its JSON text, or (a result that is one text) as the object itself.
      return post(message(cmd, args)).then(answered);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  function invokeParts(cmd, args, onPart, options) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    if (typeof onPart !== 'function') return Promise.reject('onPart must be a function');
    const texts = !!(options && options.texts === true);
    try {
      return post(message(cmd, args)).then((r) => answered(r, false, onPart, texts));
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  function invokeText(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    try {
      return post(message(cmd, args)).then((r) => answered(r, true));
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  function unlisten(event, id) {
    const m = listeners.get(event);
    if (!m) return;
    m.delete(id);
    if (m.size === 0) listeners.delete(event);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  function deliver(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const [id, fn] of [...m]) {
      try {
        fn({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const internals = Object.freeze({
    invoke, invokeParts, invokeText, listen, emit,
    metadata: Object.freeze({ window: 'main' }),
  });
  Object.defineProperty(window, '__QUORIN_INTERNALS__', { value: internals });
  Object.defineProperty(window, '__QUORIN_DELIVER__', { value: deliver });

  const ready = () => post({ token, ready: true });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();
)JS";

}  // namespace shell
