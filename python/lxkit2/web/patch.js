"use strict";
// The web GUI's servers send a whole document once, then only the leaves that
// are new or changed, each message shaped {"aid":"rtn_data","data":[patch]}.
// A patch never removes anything; a null inside an array stands for an
// element that did not change; a number that is not finite travels as "-".

const LxPatch = (() => {
  function isPlainObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // Objects without a prototype: a member named like a built-in property
  // ("__proto__", "constructor") stays plain data.
  function newObject() {
    return Object.create(null);
  }

  function mergeMember(container, key, value) {
    if (value === null) {
      return;
    }
    if (Array.isArray(value)) {
      if (!Array.isArray(container[key])) {
        container[key] = [];
      }
      value.forEach((element, index) => mergeMember(container[key], index, element));
    } else if (isPlainObject(value)) {
      if (!isPlainObject(container[key])) {
        container[key] = newObject();
      }
      for (const name of Object.keys(value)) {
        mergeMember(container[key], name, value[name]);
      }
    } else {
      container[key] = value;
    }
  }

  // Merges one patch into the document in place.
  function merge(document, patch) {
    if (!isPlainObject(patch)) {
      return;
    }
    for (const name of Object.keys(patch)) {
      mergeMember(document, name, patch[name]);
    }
  }

  // A lost connection is tried again after this pause, doubled after each try
  // that does not open, up to the longest; an open one starts again from the first.
  const RETRY_FIRST_MS = 1000;
  const RETRY_LONGEST_MS = 10000;

  // Opens the WebSocket at `path` of this page's own address and keeps `document`
  // up to date. `onOpen(send)` runs once the socket is open; `onDocument(document)`
  // after every message merged; `onConnection(open)` when the link comes or goes.
  // After each message `answer(send)` asks the server for the next patch. A lost
  // connection is opened again after a pause, starting from an empty document,
  // since the server then sends the whole document again. `send` answers
  // whether the message went out (false while the link is down).
  function follow({ path, onOpen, answer, onDocument, onConnection }) {
    const scheme = window.location.protocol === "https:" ? "wss" : "ws";
    const url = `${scheme}://${window.location.host}${path}`;
    let document = newObject();
    let socket = null;
    let retryMs = RETRY_FIRST_MS;
    const send = (message) => {
      if (socket === null || socket.readyState !== WebSocket.OPEN) {
        return false;
      }
      socket.send(JSON.stringify(message));
      return true;
    };
    const connect = () => {
      socket = new WebSocket(url);
      let fresh = true;
      socket.onopen = () => {
        retryMs = RETRY_FIRST_MS;
        onConnection(true);
        if (onOpen) {
          onOpen(send);
        }
      };
      socket.onmessage = (event) => {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch (error) {
          return;
        }
        if (message.aid === "rtn_data" && Array.isArray(message.data)) {
          if (fresh) {
            document = newObject();
            fresh = false;
          }
          message.data.forEach((patch) => merge(document, patch));
          onDocument(document);
        }
        answer(send);
      };
      socket.onclose = () => {
        onConnection(false);
        window.setTimeout(connect, retryMs);
        retryMs = Math.min(retryMs * 2, RETRY_LONGEST_MS);
      };
    };
    connect();
    return { send };
  }

  return { merge, follow, newObject };
})();
