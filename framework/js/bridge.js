// The page's end of the command bridge, installed in the top frame of every page at document
// start. Calls go to the native side as one text on one message channel: an envelope of
// lines (key, kind, document, call id, command name) followed by the arguments' JSON text.
// Answers and events come back as JSON text through window.__ORVANTA_IPC__, which only parses
// them. Everything the bridge uses is taken at install, before any page script runs, and the
// envelope is built from plain strings only, so a page that replaces globals or prototypes
// (JSON.stringify, Object.prototype.toJSON, the channel's postMessage) never sees the key.
(() => {
  "use strict";
  if (window.__ORVANTA__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvanta;
  if (!channel) return;

  // Written in by the native side; frames never get this script, so never the key.
  const key = "__ORVANTA_BRIDGE_KEY__";
  // The most a message may carry, in bytes; a text of more characters is certainly larger.
  const maxMessage = Number("__ORVANTA_MAX_MESSAGE__");
  // Names this document, so an answer meant for the page before a reload is not taken for one
  // of ours.
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("");
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const PromiseType = Promise;

  // `name` goes as a JSON string, so no character of it can end its line.
  const send = (kind, id, name, argsText) =>
    post(`${key}\n${kind}\n${doc}\n${id}\n${name}\n${argsText}`);

  // Calls waiting for their answer, by id; without a prototype, so no page change reaches it.
  const pending = Object.create(null);
  let lastId = 0;

  function invoke(name, args) {
    return new PromiseType((resolve, reject) => {
      lastId = lastId >= 0xffffffff ? 1 : lastId + 1;
      const id = lastId;
      pending[id] = { resolve, reject };
      try {
        // The native side answers a name that is not a string, or arguments JSON cannot write
        // (a function), with a rejection of its own.
        const nameText = typeof name === "string" ? stringify(name) : "null";
        const argsText = args === undefined ? "{}" : stringify(args);
        // Arguments too large to take go unsent and the native side answers for them, so a
        // page does not hold up the window carrying a text across that can only be refused.
        if (argsText !== undefined && argsText.length > maxMessage) {
          send("oversized", id, nameText, "");
        } else {
          send("invoke", id, nameText, argsText === undefined ? "{}" : argsText);
        }
      } catch (error) {
        delete pending[id];
        reject(toText(error));
      }
    });
  }

  // Listeners by the id the native side gave them. One registered but not yet confirmed keeps
  // what arrives for it, so an event emitted while the page was loading is not lost to it.
  const listeners = new Map();
  const unconfirmed = new Set();

  function deliver(listener, message) {
    try {
      listener.handler(message);
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the handler must be a function");
    const early = { event, handler, held: [] };
    unconfirmed.add(early);
    return invoke("plugin:event|listen", { event }).then(
      (id) => {
        unconfirmed.delete(early);
        const listener = { event, handler };
        listeners.set(id, listener);
        for (const message of early.held) deliver(listener, { ...message, id });
        return () => unlisten(event, id);
      },
      (error) => {
        unconfirmed.delete(early);
        throw error;
      },
    );
  }

  function unlisten(event, eventId) {
    listeners.delete(eventId);
    return invoke("plugin:event|unlisten", { event, eventId });
  }

  const ipc = {
    answer(from, id, outcome, data) {
      if (from !== doc) return;
      const call = pending[id];
      if (!call) return;
      delete pending[id];
      let value;
      try {
        value = parse(data);
      } catch (error) {
        call.reject(toText(error));
        return;
      }
      (outcome === "resolve" ? call.resolve : call.reject)(value);
    },
    event(name, data) {
      let payload;
      try {
        payload = parse(data);
      } catch (error) {
        return;
      }
      for (const early of unconfirmed) {
        if (early.event === name) early.held.push({ event: name, payload });
      }
      for (const [id, listener] of Array.from(listeners)) {
        if (listener.event === name && listeners.has(id)) {
          deliver(listener, { event: name, payload, id });
        }
      }
    },
  };

  const api = {
    invoke,
    event: Object.freeze({
      listen,
      unlisten,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      emitTo: (target, event, payload) =>
        invoke("plugin:event|emit_to", { target, event, payload }),
    }),
  };
  // Each page-side API script adds its group through this; a group is frozen as it is added,
  // and a name once taken stays with its first owner.
  const define = (group, object) => {
    if (Object.prototype.hasOwnProperty.call(api, group)) return;
    api[group] = Object.freeze(object);
  };
  /*__ORVANTA_API_SCRIPTS__*/
  Object.defineProperty(window, "__ORVANTA_IPC__", { value: Object.freeze(ipc) });
  Object.defineProperty(window, "__ORVANTA__", { value: Object.freeze(api), enumerable: true });
  send("ready", 0, "null", "{}");
})();
