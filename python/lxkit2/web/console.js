"use strict";
// The console page: follows the console document on "/console/" and pauses or
// resumes the strategy. The console server answers a peek only when something
// changed, and at least at each console tick, so the page peeks again after
// every message.
//
// A request is only asked: the page says it took effect once the strategy's
// status in the console document shows it, since the status changes at the
// strategy's next update and a session may be dropped before then (the
// request then may or may not have reached the strategy).

(() => {
  const F = LxFormat;
  const MAX_TABLE_ROWS = 500;
  const PEEK = { aid: "peek_message" };
  // A backtest that has ended keeps serving its report until Ctrl+C.
  const STATUS_NAMES = { ...F.STRATEGY_STATUS_NAMES, FINISHED: "已结束，可看报告" };

  const STRATEGY_FIGURES = [
    ["total_profit", "总盈亏", F.money],
    ["order_count", "委托笔数", F.count],
    ["order_ins_count", "下单次数", F.count],
    ["trade_count", "成交笔数", F.count],
    ["order_volume_all", "委托总手数", F.count],
    ["order_volume_cancel", "撤单手数", F.count],
    ["order_volume_error", "错单手数", F.count],
    ["trade_volume", "成交手数", F.count],
    ["position_volume_long", "多头持仓", F.count],
    ["position_volume_short", "空头持仓", F.count],
    ["last_order_datetime", "最近下单时间", F.dateTime],
    ["last_wait_update_datetime", "最近更新时间", F.dateTime],
  ];

  // What the request note says of a pause or resume, by the status asked for.
  const REQUEST_NOTES = {
    PAUSED: {
      asked: "已请求暂停",
      done: "策略已暂停",
      lost: "连接已断开，暂停请求可能未送达策略，重新连接后可再点一次",
      unsent: "未连接，暂停请求没有发出，重新连接后请再点一次",
    },
    RUNNING: {
      asked: "已请求恢复",
      done: "策略已恢复运行",
      lost: "连接已断开，恢复请求可能未送达策略，重新连接后可再点一次",
      unsent: "未连接，恢复请求没有发出，重新连接后请再点一次",
    },
  };

  const symbolOf = (record) => `${F.text(record.exchange_id)}.${F.text(record.instrument_id)}`;
  const priceOf = (field) => (record) => F.price(record[field], record.price_decs);

  const POSITION_COLUMNS = [
    ["账户", (p) => F.text(p.account_name)],
    ["合约", symbolOf],
    ["多头", (p) => F.count(p.volume_long)],
    ["空头", (p) => F.count(p.volume_short)],
    ["多头盈亏", (p) => F.money(p.profit_long)],
    ["空头盈亏", (p) => F.money(p.profit_short)],
  ];

  const ORDER_COLUMNS = [
    ["账户", (o) => F.text(o.account_name)],
    ["委托单号", (o) => F.text(o.order_id)],
    ["合约", symbolOf],
    ["方向", (o) => F.named(F.DIRECTION_NAMES, o.direction)],
    ["开平", (o) => F.named(F.OFFSET_NAMES, o.offset)],
    ["委托价", priceOf("limit_price")],
    ["成交均价", priceOf("trade_price")],
    ["委托量", (o) => F.count(o.volume_orign)],
    ["未成交", (o) => F.count(o.volume_left)],
    ["状态", (o) => F.named(F.ORDER_STATUS_NAMES, o.status)],
    ["下单时间", (o) => F.dateTime(o.insert_datetime)],
    ["信息", (o) => F.text(o.last_msg)],
  ];

  const TRADE_COLUMNS = [
    ["账户", (t) => F.text(t.account_name)],
    ["成交编号", (t) => F.text(t.exchange_trade_id)],
    ["委托单号", (t) => F.text(t.order_id)],
    ["合约", symbolOf],
    ["方向", (t) => F.named(F.DIRECTION_NAMES, t.direction)],
    ["开平", (t) => F.named(F.OFFSET_NAMES, t.offset)],
    ["成交价", priceOf("price")],
    ["成交量", (t) => F.count(t.volume)],
    ["成交时间", (t) => F.dateTime(t.trade_datetime)],
  ];

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  // Newest first: a trader looks for the latest orders and trades.
  const ORDERS_ORDER = LxTables.newestFirst("insert_datetime", "order_id", "account_name");
  const TRADES_ORDER = LxTables.newestFirst("trade_datetime", "exchange_trade_id", "order_id", "account_name");
  const POSITIONS_ORDER = LxTables.byTexts("account_name", "exchange_id", "instrument_id");

  // The status asked for that the console's status does not show yet (null: none).
  let asked = null;
  let shownStatus;

  function note(text) {
    LxTables.setText(document.getElementById("request-note"), text);
  }

  function showIfTaken() {
    if (asked !== null && shownStatus === asked) {
      note(REQUEST_NOTES[asked].done);
      asked = null;
    }
  }

  function render(doc) {
    const strategy = isObject(doc.strategy) ? doc.strategy : {};
    shownStatus = strategy.status;
    showIfTaken();
    const status = document.getElementById("strategy-status");
    LxTables.setText(status, F.named(STATUS_NAMES, strategy.status));
    status.dataset.status = F.text(strategy.status);
    // After the run there is nothing left to pause or resume.
    const finished = strategy.status === "FINISHED";
    document.getElementById("pause-button").disabled = finished;
    document.getElementById("resume-button").disabled = finished;
    LxTables.setHtml(
      document.getElementById("strategy"),
      STRATEGY_FIGURES.map(
        ([key, label, show]) =>
          `<div><dt>${F.escapeHtml(label)}</dt><dd id="strategy-${key}">${F.escapeHtml(show(strategy[key]))}</dd></div>`,
      ).join(""),
    );
    LxTables.fill("console-positions", F.values(doc.positions).filter(isObject).sort(POSITIONS_ORDER), POSITION_COLUMNS);
    LxTables.fill("console-orders", F.values(doc.orders).filter(isObject).sort(ORDERS_ORDER), ORDER_COLUMNS, MAX_TABLE_ROWS);
    LxTables.fill("console-trades", F.values(doc.trades).filter(isObject).sort(TRADES_ORDER), TRADE_COLUMNS, MAX_TABLE_ROWS);
  }

  function showConnection(open) {
    const badge = document.getElementById("connection");
    badge.textContent = open ? "已连接" : "连接已断开";
    badge.className = open ? "online" : "offline";
    if (!open && asked !== null) {
      note(REQUEST_NOTES[asked].lost);
    }
  }

  render(LxPatch.newObject());
  const link = LxPatch.follow({
    path: "/console/",
    onOpen: (send) => send(PEEK),
    answer: (send) => send(PEEK),
    onDocument: render,
    onConnection: showConnection,
  });

  // The status shown changes once the strategy's next update has run.
  function request(status) {
    if (!link.send({ aid: "set_stg_status", status })) {
      asked = null;
      note(REQUEST_NOTES[status].unsent);
      return;
    }
    asked = status;
    note(REQUEST_NOTES[status].asked);
    showIfTaken();
  }
  document.getElementById("pause-button").addEventListener("click", () => request("PAUSED"));
  document.getElementById("resume-button").addEventListener("click", () => request("RUNNING"));
})();
