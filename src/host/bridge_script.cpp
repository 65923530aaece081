/*
 * Produces the start-up script that gives each page of the page origin window.norvelHost;
 * bridge_script copies one JavaScript template and fills its placeholders. In the script, plain
 * calls travel as one string over the message channel, byte-array calls POST their bytes to the
 * call path, and long byte lists are uploaded first while later requests wait their turn. A poll
 * parked at the host brings events back, and in a document, alert, confirm, Notification and
 * new-window links become host calls.
 */
#include <string>
#include <string_view>

#include "context/asset_table.hpp"
#include "host/bridge_protocol.hpp"
#include "host/upload_store.hpp"

namespace norvel::host {

namespace {

// @KEY@, @CHANNEL@, @BASE@, @BYTE_LIST_MIN@, @TOO_LARGE_STATUS@, @UPLOAD_LIMIT_MIB@,
// @ARG_TOO_LONG_STATUS@ and @UPLOAD_ARG_MAX@ are filled in at start-up. The key lives only inside
// this closure and in each message, so other frames and pages that share the message channel
// cannot make calls.
constexpr std::string_view TEMPLATE = R"JS((function () {
  "use strict";
  if (window.top !== window || "norvelHost" in window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@CHANNEL@"];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const key = "@KEY@";
  const base = "@BASE@";
  const asText = (e) => { throw typeof e === "string" ? e : String((e && e.message) || e); };
  const fetchAnswer = (id) =>
    fetch(base + "answer/" + id, { headers: { "X-Norvel-Key": key }, cache: "no-store" })
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject("the answer's bytes are no longer available")));
  // Bytes as the array of their numbers that JSON.parse would give. Filled by index into an array
  // of the final length: Array.from and push take fifty times as long for millions of numbers.
  const numbers = (buffer) => {
    const bytes = new Uint8Array(buffer), out = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
    return out;
  };
  // The same for an answer fetched from the host: filled while the bytes arrive, so that the
  // filling hides behind the transfer.
  const fetchNumbers = (id) =>
    fetch(base + "answer/" + id, { headers: { "X-Norvel-Key": key }, cache: "no-store" }).then(async (r) => {
      if (!r.ok) throw "the answer's bytes are no longer available";
      const size = Number(r.headers.get("X-Norvel-Size"));
      if (!r.body || !Number.isSafeInteger(size)) return numbers(await r.arrayBuffer());
      const out = new Array(size), reader = r.body.getReader();
      let at = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        for (let i = 0; i < value.length; i++) out[at++] = value[i];
      }
      if (at !== size) throw "the answer's bytes came short";
      return out;
    });
  const decode = (reply) => {
    if (typeof reply !== "string" || reply.length === 0) throw "the host sent no answer";
    switch (reply.charCodeAt(0)) {
      case 101: throw JSON.parse(reply.slice(1));
      case 98: return fetchAnswer(reply.slice(1));
      case 97: return fetchNumbers(reply.slice(1));
    }
    return JSON.parse(reply);
  };
  // One string per message (see parse_message): a kind letter, the key, a text, "\n", a name.
  const message = (kind, text, name) => kind + key + text + "\n" + name;
  // A number is a ticket for an answer that arrived after the call's message was handled.
  const settle = (reply) =>
    typeof reply === "number" ? post(message("t", String(reply), "")).then(settle) : decode(reply);
  // Requests reach the host in the order of the calls: while a call's byte lists upload, later
  // requests wait here behind it. A turn answers whether it started an upload.
  let waiting = null;
  const inTurn = (turn) => {
    if (waiting) waiting.push(turn);
    else if (turn()) waiting = [];
  };
  const nextTurn = () => {
    const turns = waiting;
    waiting = null;
    while (turns.length) {
      if (turns.shift()()) { waiting = turns; return; }
    }
  };
  const send = (kind, text, name) =>
    new Promise((resolve) => inTurn(() => { resolve(post(message(kind, text, name))); return false; }))
      .then(settle).catch(asText);
  const upload = ([arg, bytes]) =>
    fetch(base + "upload", {
      method: "POST",
      cache: "no-store",
      headers: { "X-Norvel-Key": key, "X-Norvel-Arg": encodeURIComponent(arg), "X-Norvel-Size": String(bytes.length),
                 "Content-Type": "application/octet-stream" },
      body: bytes,
    }).then((r) => {
      if (r.ok) return r.text();
      if (r.status === @TOO_LARGE_STATUS@)
        throw "the bytes of the call are more than the @UPLOAD_LIMIT_MIB@ MiB the program may hold at once";
      if (r.status === @ARG_TOO_LONG_STATUS@)
        throw "the name of a byte list argument of the call is more than @UPLOAD_ARG_MAX@ bytes long";
      throw "the host refused the bytes of the call";
    });
  // `lists`: [key, bytes] pairs left out of `text`, uploaded first. When one of them fails, the
  // host is told to drop the others, which no call will name.
  const sendUploaded = (text, name, lists) =>
    new Promise((resolve, reject) => inTurn(() => {
      Promise.allSettled(lists.map(upload))
        .then((outcomes) => {
          const failed = outcomes.find((o) => o.status === "rejected");
          const ids = outcomes.filter((o) => o.status === "fulfilled").map((o) => o.value);
          if (!failed) return resolve(post(message("y", ids.join(",") + ";" + text, name)));
          if (ids.length) post(message("r", ids.join(","), "")).catch(() => {});
          reject(failed.reason);
        })
        .catch(reject)
        .finally(nextTurn);
      return true;
    })).then(settle).catch(asText);
  const fail = (text) => Promise.reject(text);
  const json = (value) => {
    const text = JSON.stringify(value);
    return text === undefined ? "null" : text;
  };

  const invokeBytes = (name, data) =>
    fetch(base + "call", {
      method: "POST",
      cache: "no-store",
      headers: { "X-Norvel-Key": key, "X-Norvel-Call": encodeURIComponent(name), "Content-Type": "application/octet-stream" },
      body: data instanceof ArrayBuffer ? data : new Uint8Array(data.buffer, data.byteOffset, data.byteLength),
    }).then((r) => {
      const kind = r.headers.get("X-Norvel-Answer");
      if (kind === "bytes") return r.arrayBuffer();
      if (kind === "numbers") return r.arrayBuffer().then(numbers);
      return r.text().then((t) => {
        if (kind === "json") return JSON.parse(t);
        if (kind === "error") throw JSON.parse(t);
        throw "the host sent a malformed answer";
      });
    }).catch(asText);

  // The bytes of a list whose items are all whole numbers from 0 to 255, as JSON.stringify would
  // write them; null for any other list, which goes as text.
  const asBytes = (list) => {
    const n = list.length, out = new Uint8Array(n);
    for (let i = 0; i < n; i++) {
      const v = list[i];
      if (typeof v !== "number" || v >>> 0 !== v || v > 255) return null;
      out[i] = v;
    }
    return out;
  };
  // A command's arguments with their long lists of bytes taken out: [the rest, [[key, bytes],
  // ...]], or null when there is none. The text of such a list is up to four times its size, and
  // the host would have to take it apart number by number.
  const byteLists = (name, args) => {
    if (name.indexOf(".") >= 0 || args === null || typeof args !== "object" ||
        Object.getPrototypeOf(args) !== Object.prototype || typeof args.toJSON === "function") return null;
    // No prototype, so that a key "__proto__" stays a key, as JSON.stringify writes it.
    const rest = Object.create(null), lists = [];
    for (const k of Object.keys(args)) {
      const v = args[k];
      const long = Array.isArray(v) && v.length >= @BYTE_LIST_MIN@ && typeof v.toJSON !== "function";
      const bytes = long ? asBytes(v) : null;
      if (bytes) lists.push([k, bytes]);
      else rest[k] = v;
    }
    return lists.length ? [rest, lists] : null;
  };

  const invoke = (name, args) => {
    if (typeof name !== "string") return fail("a command name must be a string");
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return invokeBytes(name, args);
    let text, lists = null;
    try {
      const split = byteLists(name, args);
      if (split) [args, lists] = split;
      text = json(args === undefined ? {} : args);
    } catch (e) { return fail(String(e)); }
    return lists ? sendUploaded(text, name, lists) : send("i", text, name);
  };

  // event name -> { fns: Map(id -> handler), ready: Promise of the host's subscription }
  const listeners = new Map();
  let nextId = 0;
  const subscribe = (event, entry) => {
    entry.ready = send("l", "", event).catch((e) => {
      if (listeners.get(event) === entry) listeners.delete(event);
      throw e;
    });
  };
  const listen = (event, handler) => {
    if (typeof event !== "string" || event === "") return fail("an event name must be a non-empty string");
    if (typeof handler !== "function") return fail("an event handler must be a function");
    let entry = listeners.get(event);
    if (!entry) {
      entry = { fns: new Map(), ready: null };
      listeners.set(event, entry);
      subscribe(event, entry);
    }
    const id = ++nextId;
    entry.fns.set(id, handler);
    const unlisten = () => {
      if (listeners.get(event) !== entry || !entry.fns.delete(id) || entry.fns.size > 0) return;
      listeners.delete(event);
      send("u", "", event).catch(() => {});
    };
    return entry.ready.then(() => unlisten);
  };

  const emit = (event, payload) => {
    if (typeof event !== "string" || event === "") return fail("an event name must be a non-empty string");
    let text;
    try { text = json(payload); } catch (e) { return fail(String(e)); }
    return send("m", text, event).then(() => undefined);
  };

  // One poll is always parked at the host; it answers with the events that arrived meanwhile.
  // A restored page starts a new loop; answers to an older loop end it.
  let loop = 0;
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const entry = listeners.get(event);
      if (!entry) continue;
      for (const fn of Array.from(entry.fns.values())) {
        try { fn({ event, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  // A number only says that events are waiting: the next poll takes them.
  const poll = (n) => {
    post(message("p", "", "")).then((reply) => {
      if (n !== loop) return;
      const batch = typeof reply === "string" && reply.charCodeAt(0) === 91;
      if (!batch && typeof reply !== "number") return;
      poll(n);
      if (batch) deliver(JSON.parse(reply));
    }, () => {});
  };
  poll(++loop);
  // A page restored from the back-forward cache lost its subscriptions and its poll at the host.
  window.addEventListener("pageshow", (e) => {
    if (!e.persisted) return;
    for (const [event, entry] of listeners) subscribe(event, entry);
    poll(++loop);
  });

  // The host services stand in for the page's own prompts, notifications and new-window links
  // (only where there is a document to stand in for).
  const quiet = () => {};
  const standIns = () => {
  window.alert = function (message) {
    invoke("dialog.message", { message: message === undefined ? "" : String(message), title: document.title || "" })
      .catch(quiet);
  };
  // An asynchronous question; no window is granted it, so it answers false.
  window.confirm = function (message) {
    return invoke("dialog.confirm", { message: message === undefined ? "" : String(message) }).then(
      (answer) => answer === true, () => false);
  };

  const shown = new Map();  // notification id -> the page's Notification object
  let hearing = null;
  const hear = () => {
    if (hearing) return hearing;
    const fire = (n, type, detail) => {
      const handler = n["on" + type];
      const event = Object.assign(new Event(type), detail);
      if (typeof handler === "function") { try { handler.call(n, event); } catch (e) { console.error(e); } }
      n.dispatchEvent(event);
    };
    hearing = Promise.all([
      listen("notification://action", ({ payload }) => {
        const n = payload && shown.get(payload.id);
        if (n) fire(n, "click", { action: payload.action });
      }),
      listen("notification://closed", ({ payload }) => {
        const n = payload && shown.get(payload.id);
        if (!n) return;
        shown.delete(payload.id);
        fire(n, "close", { reason: payload.reason });
      }),
    ]);
    return hearing;
  };
  let permission = "default";
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      const o = options || {};
      this.title = String(title);
      this.body = o.body === undefined ? "" : String(o.body);
      this.icon = o.icon === undefined ? "" : String(o.icon);
      this.tag = o.tag === undefined ? "" : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onclick = this.onclose = this.onerror = this.onshow = null;
      const args = { title: this.title, body: this.body, extra: this.data };
      if (this.icon) args.icon = this.icon;
      if (this.tag) args.channelId = this.tag;
      this.ready = hear().then(() => invoke("notification.notify", args)).then((id) => {
        this.id = id;
        shown.set(id, this);
        if (typeof this.onshow === "function") this.onshow(new Event("show"));
      }, (e) => {
        if (typeof this.onerror === "function") this.onerror(Object.assign(new Event("error"), { message: e }));
      });
    }
    close() {
      this.ready.then(() => { if (this.id !== undefined) return invoke("notification.cancel", { id: this.id }); }).catch(quiet);
    }
    static get permission() { return permission; }
    static requestPermission(callback) {
      return invoke("notification.request_permission").then((p) => p, () => "denied").then((p) => {
        permission = p;
        if (typeof callback === "function") callback(p);
        return p;
      });
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, configurable: true, writable: true });

  // A new-window link to the web, mail or a phone number goes to the desktop's own handler.
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = e.target && e.target.closest ? e.target.closest("a[target=_blank]") : null;
    if (!link || !/^(https?:\/\/|mailto:|tel:)/.test(link.href)) return;
    e.preventDefault();
    invoke("shell.open", { path: link.href }).catch(quiet);
  });
  };
  if (typeof document === "object" && typeof EventTarget === "function") standIns();

  Object.defineProperty(window, "norvelHost", {
    value: Object.freeze({ invoke, listen, emit }),
    enumerable: true, configurable: false, writable: false,
  });
})();
)JS";

// Replaces every occurrence, resuming the search just past the inserted value, so a value that
// contains the placeholder is not replaced again: "x@N@y@N@" with "1" gives "x1y1". A placeholder
// left unfilled reaches the page as literal text, which in the numeric spots is not valid
// JavaScript.
void replace(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

// In the filled script, listen shares one host subscription per event name among its handlers and
// resolves to an unlisten function once the host has subscribed; the last unlisten sends 'u'. The
// poll loop treats a string starting with '[' as a batch to deliver and a number as a sign that
// events wait, polling again in both cases. A page restored from the back-forward cache
// resubscribes every event and starts a new loop, and answers to the old loop end it.
std::string bridge_script(std::string_view key) {
    // The template also writes these literally: the header names, the answer letters e, b and a
    // that decode reads, the answer kinds json, error, bytes and numbers, and the message letters
    // i, y, r, t, p, l, u and m. Changing any of them in bridge_protocol.hpp means changing the
    // template too.
    std::string script(TEMPLATE);
    // The script installs nothing when window.webkit.messageHandlers has no handler by this name,
    // when it runs outside the top frame, or when norvelHost already exists. Each post promises
    // the host's reply: a string to decode, or a number, which settle turns into a 't' message
    // carrying that ticket until a string arrives.
    replace(script, "@CHANNEL@", BRIDGE_CHANNEL);
    // Origin plus BRIDGE_PATH, which ends in a slash, so the script forms base + "call", base +
    // "upload" and base + "answer/" + id. Those suffixes are literal in the template and must stay
    // equal to BRIDGE_CALL, BRIDGE_UPLOAD and BRIDGE_ANSWER. fetchNumbers fills an array of the
    // X-Norvel-Size length while the body streams, and rejects when fewer bytes arrive than
    // announced.
    replace(script, "@BASE@", std::string(context::PAGE_ORIGIN) + std::string(BRIDGE_PATH));
    // The key goes unescaped between the double quotes of a JavaScript string literal, so it must
    // hold no quote, backslash or line break; lower-case hex meets that. It is sent in
    // X-Norvel-Key on every fetch and right after the kind letter in every message, where
    // parse_message cuts it out by length.
    replace(script, "@KEY@", key);
    // byteLists takes an argument out of the JSON text only when the arguments are a plain object,
    // the command name has no dot, and the value is an array of at least this many items that are
    // all whole numbers from 0 to 255. For example, 4096 such numbers go as 4096 uploaded bytes,
    // while 4095 numbers, or a list with one item of 256, stay in the text.
    replace(script, "@BYTE_LIST_MIN@", std::to_string(BYTE_LIST_MIN));
    // upload compares the response status with this number to reject with the message naming the
    // MiB limit; any other failing status gets a general refusal. When one of a call's uploads
    // fails, the script sends an 'r' message releasing the ids it did get, sends no call, and
    // rejects with the first failure's reason.
    replace(script, "@TOO_LARGE_STATUS@", std::to_string(UPLOAD_TOO_LARGE_STATUS));
    // The shift turns bytes into whole MiB, rounding down, so the figure shown can be below the
    // real limit: (64 << 20) + 1 bytes still reads 64.
    replace(script, "@UPLOAD_LIMIT_MIB@", std::to_string(UPLOAD_UNCLAIMED_LIMIT >> 20));
    // Compared like the status above, to choose the message about an argument name that is too
    // long.
    replace(script, "@ARG_TOO_LONG_STATUS@", std::to_string(UPLOAD_ARG_TOO_LONG_STATUS));
    // Only the message text uses this value; the script checks no key length itself and learns of
    // a long key from the status.
    replace(script, "@UPLOAD_ARG_MAX@", std::to_string(UPLOAD_ARG_MAX));
    return script;
}

}  // namespace norvel::host
