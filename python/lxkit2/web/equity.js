"use strict";
// The points of the equity curve. The data document carries the funds of the
// moment it was built, one snapshot per message, so a page opened late would
// see only what came after it: the run's history, kept by the page server
// (thinned, with every trading day's settlement), is drawn first and the
// snapshots since are appended to it. The history is asked for again now and
// then, and the snapshots it covers are dropped, so the points kept here stay
// few however long the run lasts.
//
// A message carries the funds of its own moment only, and the history has a
// point for every round that changed them: between two messages the funds may
// have dipped and come back. So while the funds move, the history is asked for
// again within a second, and the curve holds every high and low of the run,
// as a page opened at that moment would draw it.

const LxEquity = (() => {
  const HISTORY_PATH = "/equity_history";
  const HISTORY_REFRESH_MS = 60000;
  const MAX_LIVE_POINTS = 2000;
  // Many points since the last answer ask for the history sooner, but not on every message.
  const EARLY_REFRESH_MS = 2000;
  // How soon the history is asked for again after the funds moved: one
  // request a second at most, whatever the pace of the messages.
  const FOLLOW_MS = 1000;

  let history = []; // {x: ms, y: balance}, in time order
  let historyEnd = -Infinity;
  const live = new Map(); // ms -> balance, after the history's end
  let asking = false;
  let askAgain = false; // asked for while an answer was on its way
  let askedAt = 0;
  let generation = 0; // a restart makes the answers asked for before it stale
  let onHistory = () => {};
  let lastBalance = null; // the balance of the latest message
  let moved = false; // the funds changed since the history was last asked for
  let followTimer = null;

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

  function dropCoveredLivePoints() {
    for (const time of [...live.keys()]) {
      if (time <= historyEnd) {
        live.delete(time);
      }
    }
  }

  function takeHistory(answer) {
    const points = isObject(answer) && Array.isArray(answer.points) ? answer.points : [];
    history = points
      .filter((point) => Array.isArray(point) && typeof point[0] === "number" && typeof point[1] === "number")
      .map(([time, balance]) => ({ x: time / 1e6, y: balance }));
    historyEnd = history.length > 0 ? history[history.length - 1].x : -Infinity;
    dropCoveredLivePoints();
  }

  // Asks the page server for the history; one request at a time.
  function ask() {
    if (asking) {
      askAgain = true;
      return;
    }
    asking = true;
    askedAt = Date.now();
    moved = false;
    const asked = generation;
    fetch(HISTORY_PATH, { cache: "no-store" })
      .then((answer) => (answer.ok ? answer.json() : null))
      .then((answer) => {
        if (asked === generation && answer !== null) {
          takeHistory(answer);
          onHistory();
        }
      })
      // The snapshots still draw; the next refresh asks again.
      .catch(() => {})
      .finally(() => {
        if (asked !== generation) {
          return; // a restart has asked afresh
        }
        asking = false;
        if (askAgain) {
          askAgain = false;
          ask();
        }
      });
  }

  // Asks again once a second has passed since the last request, if the funds
  // have moved by then; one timer at a time.
  function follow() {
    if (followTimer !== null) {
      return;
    }
    const wait = Math.max(0, askedAt + FOLLOW_MS - Date.now());
    followTimer = window.setTimeout(() => {
      followTimer = null;
      if (moved) {
        ask();
      }
    }, wait);
  }

  // A new connection: the run it shows may be another one.
  function restart() {
    generation += 1;
    history = [];
    historyEnd = -Infinity;
    live.clear();
    lastBalance = null;
    asking = false;
    askAgain = false;
    ask();
  }

  // Takes the snapshots out of the document (which would otherwise grow for
  // as long as the run lasts) and keeps their balances. A later patch of the
  // same time carries only what changed, so a point is replaced only by a
  // snapshot that has a balance.
  function takeSnapshots(doc) {
    const snapshots = doc.snapshots || {};
    for (const time of Object.keys(snapshots)) {
      const accounts = snapshots[time] && snapshots[time].accounts;
      const balance = accounts && isObject(accounts.CNY) ? accounts.CNY.balance : undefined;
      const at = Number(time) / 1e6;
      if (typeof balance === "number" && at > historyEnd) {
        live.set(at, balance);
      }
      // Funds that differ from one message to the next may have passed
      // through other values in between, which only the history has.
      if (typeof balance === "number") {
        moved = moved || (lastBalance !== null && balance !== lastBalance);
        lastBalance = balance;
      }
      delete snapshots[time];
    }
    const waited = Date.now() - askedAt;
    if (waited > HISTORY_REFRESH_MS || (live.size > MAX_LIVE_POINTS && waited > EARLY_REFRESH_MS)) {
      ask();
    } else if (moved) {
      follow();
    }
  }

  // Every point to draw, in time order.
  function points() {
    const appended = [...live].map(([x, y]) => ({ x, y })).sort((a, b) => a.x - b.x);
    return history.concat(appended);
  }

  return {
    ask,
    restart,
    takeSnapshots,
    points,
    whenHistoryArrives: (callback) => {
      onHistory = callback;
    },
  };
})();
