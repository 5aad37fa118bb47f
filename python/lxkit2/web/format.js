"use strict";
// How values of the documents are shown. Anything missing or not a finite
// number is shown as a dash, as the server sends it.

const LxFormat = (() => {
  const DASH = "-";
  const CHINA_OFFSET_MS = 8 * 3600 * 1000;

  const DIRECTION_NAMES = { BUY: "买", SELL: "卖" };
  const OFFSET_NAMES = { OPEN: "开仓", CLOSE: "平仓", CLOSETODAY: "平今", CLOSEYESTERDAY: "平昨" };
  const ORDER_STATUS_NAMES = { ALIVE: "未完成", FINISHED: "已完成" };
  const STRATEGY_STATUS_NAMES = { RUNNING: "运行中", PAUSED: "已暂停" };

  function escapeHtml(value) {
    return String(value)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function isNumber(value) {
    return typeof value === "number" && Number.isFinite(value);
  }

  // Money and profits: two decimals.
  function money(value) {
    return isNumber(value) ? value.toFixed(2) : DASH;
  }

  // Prices: the given decimals, or as few as the value needs (at most four).
  function price(value, decimals) {
    if (!isNumber(value)) {
      return DASH;
    }
    if (Number.isInteger(decimals) && decimals >= 0 && decimals <= 10) {
      return value.toFixed(decimals);
    }
    return String(Number(value.toFixed(4)));
  }

  function count(value) {
    return isNumber(value) ? String(value) : DASH;
  }

  // A ratio such as 0.053 shown as 5.30%.
  function percent(value) {
    return isNumber(value) ? `${(value * 100).toFixed(2)}%` : DASH;
  }

  function text(value) {
    return value === undefined || value === null || value === "" ? DASH : String(value);
  }

  function named(table, value) {
    return value in table ? table[value] : text(value);
  }

  // Nanoseconds since the epoch, in China's time; 0 means never.
  function dateTime(nanoseconds) {
    if (!isNumber(nanoseconds) || nanoseconds <= 0) {
      return DASH;
    }
    const shifted = new Date(nanoseconds / 1e6 + CHINA_OFFSET_MS);
    const two = (n) => String(n).padStart(2, "0");
    return (
      `${shifted.getUTCFullYear()}-${two(shifted.getUTCMonth() + 1)}-${two(shifted.getUTCDate())} ` +
      `${two(shifted.getUTCHours())}:${two(shifted.getUTCMinutes())}:${two(shifted.getUTCSeconds())}`
    );
  }

  function duration(nanoseconds) {
    if (!isNumber(nanoseconds)) {
      return DASH;
    }
    const seconds = nanoseconds / 1e9;
    const units = [
      [86400, "日"],
      [3600, "小时"],
      [60, "分钟"],
    ];
    for (const [size, name] of units) {
      if (seconds >= size && seconds % size === 0) {
        return `${seconds / size}${name}`;
      }
    }
    return `${seconds}秒`;
  }

  function values(map) {
    return map ? Object.keys(map).map((key) => map[key]) : [];
  }

  return {
    DASH,
    DIRECTION_NAMES,
    OFFSET_NAMES,
    ORDER_STATUS_NAMES,
    STRATEGY_STATUS_NAMES,
    escapeHtml,
    money,
    price,
    count,
    percent,
    text,
    named,
    dateTime,
    duration,
    values,
  };
})();
