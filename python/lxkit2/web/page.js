"use strict";
// The account page: follows the web data document on "/ws" and shows one
// account's funds, positions, orders and trades, the subscriptions, the
// backtest's progress and report, and the equity curve (equity.js).

(() => {
  const F = LxFormat;
  const RENDER_PAUSE_MS = 150;
  const MAX_TABLE_ROWS = 500;

  const ACCOUNT_FIGURES = [
    ["balance", "账户权益", F.money],
    ["available", "可用资金", F.money],
    ["float_profit", "浮动盈亏", F.money],
    ["position_profit", "持仓盈亏", F.money],
    ["close_profit", "平仓盈亏", F.money],
    ["margin", "保证金", F.money],
    ["frozen_margin", "冻结保证金", F.money],
    ["commission", "手续费", F.money],
    ["premium", "权利金", F.money],
    ["pre_balance", "昨日权益", F.money],
    ["deposit", "入金", F.money],
    ["withdraw", "出金", F.money],
    ["risk_ratio", "风险度", F.percent],
  ];

  const REPORT_FIGURES = [
    ["ror", "收益率", F.percent],
    ["annual_yield", "年化收益率", F.percent],
    ["max_drawdown", "最大回撤", F.percent],
    ["sharpe_ratio", "年化夏普率", (v) => (typeof v === "number" ? v.toFixed(4) : F.text(v))],
    ["winning_rate", "胜率", F.percent],
    ["profit_loss_ratio", "盈亏额比例", (v) => (typeof v === "number" ? v.toFixed(4) : F.text(v))],
    ["init_balance", "起始资金", F.money],
    ["balance", "结束资金", F.money],
    ["profit_value", "盈利额", F.money],
    ["loss_value", "亏损额", F.money],
    ["commission", "手续费", F.money],
    ["open_times", "开仓次数", F.count],
    ["close_times", "平仓次数", F.count],
    ["start_date", "开始日期", F.text],
    ["end_date", "结束日期", F.text],
  ];

  const symbolOf = (record) => `${F.text(record.exchange_id)}.${F.text(record.instrument_id)}`;

  // A side's open price means something only while the side holds lots. The
  // document leaves the price out once the side is flat (it is NaN then), and
  // a patch never takes a member away, so the tab's copy would keep the last
  // price it was sent: the volume, which is always sent, decides instead.
  const heldPrice = (volume, price) => (typeof volume === "number" && volume > 0 ? F.price(price) : F.DASH);

  const POSITION_COLUMNS = [
    ["合约", symbolOf],
    ["多头", (p) => F.count(p.pos_long)],
    ["多头今仓", (p) => F.count(p.pos_long_today)],
    ["空头", (p) => F.count(p.pos_short)],
    ["空头今仓", (p) => F.count(p.pos_short_today)],
    ["多头开仓均价", (p) => heldPrice(p.pos_long, p.open_price_long)],
    ["空头开仓均价", (p) => heldPrice(p.pos_short, p.open_price_short)],
    ["浮动盈亏", (p) => F.money(p.float_profit)],
    ["持仓盈亏", (p) => F.money(p.position_profit)],
    ["平仓盈亏", (p) => F.money(p.close_profit)],
  ];

  const ORDER_COLUMNS = [
    ["委托单号", (o) => F.text(o.order_id)],
    ["合约", symbolOf],
    ["方向", (o) => F.named(F.DIRECTION_NAMES, o.direction)],
    ["开平", (o) => F.named(F.OFFSET_NAMES, o.offset)],
    ["委托价", (o) => F.price(o.limit_price)],
    ["委托量", (o) => F.count(o.volume_orign)],
    ["未成交", (o) => F.count(o.volume_left)],
    ["状态", (o) => F.named(F.ORDER_STATUS_NAMES, o.status)],
    ["下单时间", (o) => F.dateTime(o.insert_date_time)],
    ["信息", (o) => F.text(o.last_msg)],
  ];

  const TRADE_COLUMNS = [
    ["成交编号", (t) => F.text(t.trade_id)],
    ["委托单号", (t) => F.text(t.order_id)],
    ["合约", symbolOf],
    ["方向", (t) => F.named(F.DIRECTION_NAMES, t.direction)],
    ["开平", (t) => F.named(F.OFFSET_NAMES, t.offset)],
    ["成交价", (t) => F.price(t.price)],
    ["成交量", (t) => F.count(t.volume)],
    ["手续费", (t) => F.money(t.commission)],
    ["成交时间", (t) => F.dateTime(t.trade_date_time)],
  ];

  // Newest first: a trader looks for the latest orders and trades.
  const ORDERS_ORDER = LxTables.newestFirst("insert_date_time", "order_id");
  const TRADES_ORDER = LxTables.newestFirst("trade_date_time", "trade_id", "order_id");
  const POSITIONS_ORDER = LxTables.byTexts("exchange_id", "instrument_id");
  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

  // Parts whose text or markup is what they show already are left alone (tables.js).
  function setText(id, value) {
    LxTables.setText(document.getElementById(id), value);
  }

  function fillFigures(id, source, figures) {
    const markup = figures
      .map(
        ([key, label, show]) =>
          `<div><dt>${F.escapeHtml(label)}</dt><dd id="${id}-${key}">${F.escapeHtml(show(source ? source[key] : undefined))}</dd></div>`,
      )
      .join("");
    LxTables.setHtml(document.getElementById(id), markup);
  }

  // The document holds one account; its key is the only member of "trade".
  function accountKeyOf(doc) {
    const keys = Object.keys(doc.trade || {});
    return keys.length > 0 ? keys[0] : null;
  }

  function renderIdentity(doc) {
    const action = doc.action || {};
    const key = accountKeyOf(doc);
    const entry = key && action.accounts ? action.accounts[key] : null;
    setText("file-name", F.text(action.file_name));
    setText("account-name", F.text(entry ? entry.account_id : key));
    setText("user-name", F.text(action.user_name));
    setText("mode", action.mode === "backtest" ? "回测" : action.mode === "run" ? "实时" : F.DASH);
    document.title = action.file_name ? `${action.file_name} - lxkit2 策略监控` : "lxkit2 策略监控";
  }

  function renderProgress(doc, finished) {
    const backtest = (doc.action || {}).mode === "backtest";
    document.getElementById("backtest-section").hidden = !backtest;
    if (!backtest) {
      return;
    }
    const times = doc._lxkit_backtest || {};
    const start = Number(times.start_dt);
    const end = Number(times.end_dt);
    const current = Number(times.current_dt);
    let share = end > start ? (current - start) / (end - start) : 0;
    // A finished backtest has reached its end, whatever the clock's last step was.
    share = finished ? 1 : Math.min(1, Math.max(0, share));
    setText("progress-start", F.dateTime(start));
    setText("progress-current", F.dateTime(current));
    setText("progress-end", F.dateTime(end));
    setText("progress-percent", finished ? "100% 回测结束" : `${(share * 100).toFixed(1)}%`);
    document.getElementById("progress-bar").style.width = `${(share * 100).toFixed(2)}%`;
  }

  function renderReport(report) {
    document.getElementById("report-section").hidden = !report;
    if (!report) {
      return;
    }
    setText("report-punchline", F.text(report.lxkit_punchline));
    fillFigures("report", report, REPORT_FIGURES);
  }

  function renderSubscriptions(doc) {
    const entries = Array.isArray(doc.subscribed) ? doc.subscribed.filter(isObject) : [];
    const describe = (entry) => {
      if (Array.isArray(entry.symbol)) {
        return `${F.text(entry.symbol[0])} K线 ${F.duration(entry.dur_nano)}`;
      }
      return "dur_nano" in entry ? `${F.text(entry.symbol)} Tick序列` : `${F.text(entry.symbol)} 行情`;
    };
    const markup = entries.length
      ? entries.map((entry) => `<li>${F.escapeHtml(describe(entry))}</li>`).join("")
      : "<li>无</li>";
    LxTables.setHtml(document.getElementById("subscriptions"), markup);
  }

  // A new connection starts the curve again, from the history of the run it shows.
  let equityDocument = null;
  let reportSeen = false;

  function equityPoints(doc, report) {
    if (doc !== equityDocument) {
      equityDocument = doc;
      reportSeen = false;
      LxEquity.restart();
    }
    // The run has ended: its whole history, to the last point, is there now.
    if (report !== null && !reportSeen) {
      reportSeen = true;
      LxEquity.ask();
    }
    LxEquity.takeSnapshots(doc);
    return LxEquity.points();
  }

  let chart = null;

  // A new dataset object on every draw: the chart's decimation turns the
  // `data` of a dataset it has thinned into a read-only member once the
  // points are few again, and writing it then threw on every later draw.
  function equityDataset(points) {
    return { label: "账户权益", data: points, borderColor: "#c23531", borderWidth: 1.5, pointRadius: 0 };
  }

  function makeChart(points) {
    return new Chart(document.getElementById("equity-chart"), {
      type: "line",
      data: { datasets: [equityDataset(points)] },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        maintainAspectRatio: false,
        scales: {
          x: { type: "linear", ticks: { maxTicksLimit: 6, callback: (ms) => F.dateTime(ms * 1e6) } },
          y: { ticks: { callback: (value) => F.money(value) } },
        },
        plugins: {
          decimation: { enabled: true, algorithm: "lttb", samples: 600 },
          tooltip: { callbacks: { title: (items) => F.dateTime(items[0].parsed.x * 1e6) } },
        },
      },
    });
  }

  function drawChart(points) {
    if (chart === null) {
      chart = makeChart(points);
    } else {
      chart.data.datasets = [equityDataset(points)];
    }
    // The time axis spans exactly the points drawn, not rounded-out bounds.
    const x = chart.options.scales.x;
    x.min = points.length > 0 ? points[0].x : undefined;
    x.max = points.length > 0 ? points[points.length - 1].x : undefined;
    chart.update("none");
  }

  function renderChart(doc, report) {
    const points = equityPoints(doc, report);
    try {
      drawChart(points);
    } catch (error) {
      // Whatever went wrong stays with this chart: the next draw starts a new one.
      if (chart !== null) {
        try {
          chart.destroy();
        } catch (ignored) {
          // A chart that cannot even be taken down is dropped all the same.
        }
        chart = null;
      }
      throw error;
    }
  }

  // One part that fails to draw leaves the others, and the next draw, alone.
  function guarded(draw) {
    try {
      draw();
    } catch (error) {
      console.error(error);
    }
  }

  function render(doc) {
    const key = accountKeyOf(doc);
    const snapshot = (key && isObject(doc.trade[key]) && doc.trade[key]) || {};
    const account = isObject(snapshot.accounts) && isObject(snapshot.accounts.CNY) ? snapshot.accounts.CNY : null;
    const report = account && isObject(account._lxkit_stat) ? account._lxkit_stat : null;
    // The curve first: it also takes the snapshots out of the document.
    guarded(() => renderChart(doc, report));
    guarded(() => renderIdentity(doc));
    guarded(() => renderProgress(doc, report !== null));
    guarded(() => renderReport(report));
    guarded(() => fillFigures("account", account, ACCOUNT_FIGURES));
    const records = (map, order) => F.values(map).filter(isObject).sort(order);
    guarded(() => LxTables.fill("positions", records(snapshot.positions, POSITIONS_ORDER), POSITION_COLUMNS));
    guarded(() => LxTables.fill("orders", records(snapshot.orders, ORDERS_ORDER), ORDER_COLUMNS, MAX_TABLE_ROWS));
    guarded(() => LxTables.fill("trades", records(snapshot.trades, TRADES_ORDER), TRADE_COLUMNS, MAX_TABLE_ROWS));
    guarded(() => renderSubscriptions(doc));
  }

  // Patches may come faster than a page can be drawn: draw the latest state at a calm pace.
  let latest = null;
  let renderPending = false;
  function scheduleRender(doc) {
    latest = doc;
    if (renderPending) {
      return;
    }
    renderPending = true;
    window.setTimeout(() => {
      renderPending = false;
      render(latest);
    }, RENDER_PAUSE_MS);
  }

  function showConnection(open) {
    const badge = document.getElementById("connection");
    badge.textContent = open ? "已连接" : "连接已断开";
    badge.className = open ? "online" : "offline";
  }

  fillFigures("account", null, ACCOUNT_FIGURES);
  LxEquity.whenHistoryArrives(() => {
    if (latest !== null) {
      scheduleRender(latest);
    }
  });
  LxPatch.follow({
    path: "/ws",
    answer: (send) => send({ aid: "peek_message" }),
    onDocument: scheduleRender,
    onConnection: showConnection,
  });
})();
