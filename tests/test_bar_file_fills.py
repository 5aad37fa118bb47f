"""Fills on a market recorded as bars alone (a bar file, no tick file), by
the tick replay and by bar steps: a decision taken on a bar's opening tick
fills at the bar's open, whether a `TargetPosTask` or an order sends it; a
limit the open does not reach fills inside the bar at its limit or not at
all; a resting order that the next bar's open jumps over fills at that open;
every fill lies inside its bar. The quote and the K-lines the strategy sees
are the bars' own figures, each bar's volume counted once.

The bars are written by hand below, so every expected price is read off them."""
import datetime
import json

import pytest

from scenario import REPORTING, run_scenario

# The same bars for two contracts: a TargetPosTask trades the first, orders the second.
TASK_SYMBOL, ORDER_SYMBOL = "SHFE.rb2701", "SHFE.rb2705"
INSTRUMENT = {"ins_class": "FUTURE", "price_tick": 1, "volume_multiple": 10, "margin": 3300,
              "commission": 4, "trading_time": {"day": [["09:00:00", "15:00:00"]], "night": []},
              "pre_settlement": 3500, "pre_close": 3500, "upper_limit": 4500, "lower_limit": 2500}
FIRST_BAR = datetime.datetime(2026, 9, 1, 9, 0)  # a Tuesday, UTC+8
MINUTE_NS = 60 * 10**9


def make_bars():
    """Thirty one-minute bars [open, high, low, close, volume], numbered from
    1. Bar 21 opens 8 under bar 20's open, its high under a limit left 4 under
    that open; bar 24 opens 8 over bar 23's open, its low over a limit left 4
    over it."""
    bars, price = {}, 3500
    for number in range(1, 31):
        step = (5, -3, 1)[number % 3]
        close = price + step
        bars[number] = [price, max(price, close) + 1 + number % 3, min(price, close) - 3 - number % 2, close,
                        10 + 7 * number]
        price = close
    open_20 = bars[20][0]
    bars[20] = [open_20, open_20 + 2, open_20 - 2, open_20 - 1, 50]
    bars[21] = [open_20 - 8, open_20 - 7, open_20 - 10, open_20 - 8, 60]
    bars[22] = [open_20 - 8, open_20 - 5, open_20 - 9, open_20 - 6, 70]
    open_23 = open_20 - 6
    bars[23] = [open_23, open_23 + 2, open_23 - 2, open_23 + 1, 80]
    bars[24] = [open_23 + 8, open_23 + 10, open_23 + 7, open_23 + 9, 90]
    price = open_23 + 9
    for number in range(25, 31):
        bars[number] = [price, price + 3, price - 3, price + 1, 40 + number]
        price += 1
    return bars


BARS = make_bars()


def bar_start_ns(number):
    start = FIRST_BAR + datetime.timedelta(minutes=number - 1)
    return int(start.replace(tzinfo=datetime.timezone(datetime.timedelta(hours=8))).timestamp()) * 10**9


def bar_of(time_ns):
    return (time_ns - bar_start_ns(1)) // MINUTE_NS + 1


STRATEGY = """
import datetime
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished, TargetPosTask

api = LxApi(LxSim(init_balance=1_000_000.0), auth=LxAuth("bar-user", "bar-password"), disable_print=True,
            backtest=LxBacktest(datetime.date(2026, 9, 1), datetime.date(2026, 9, 2), bar_steps=BAR_STEPS),
            _md_url=MARKET)
klines = api.get_kline_serial(ORDER_SYMBOL, 60, data_length=40)
task_klines = api.get_kline_serial(TASK_SYMBOL, 60, data_length=40)  # both step by bars under bar steps
quote = api.get_quote(ORDER_SYMBOL)
task = TargetPosTask(api, TASK_SYMBOL)
views, opens, limits, trades, final_rows = [], [], {}, {}, None


def row(frame, at):
    return [int(frame.iloc[at]["datetime"])] + [float(frame.iloc[at][name])
                                                  for name in ("open", "high", "low", "close", "volume")]


def on_bar_open(number):
    ask, bid = quote.ask_price1, quote.bid_price1
    if number == 3:
        task.set_target_volume(1)
    if number == 6:
        task.set_target_volume(-1)
    if number == 9:
        task.set_target_volume(0)
    if number == 17:
        task.set_target_volume(1)
    if number == 26:
        task.set_target_volume(0)
    if number == 12:
        api.insert_order(ORDER_SYMBOL, "BUY", "OPEN", 1, ask)
    if number == 13:
        api.insert_order(ORDER_SYMBOL, "SELL", "CLOSETODAY", 1, bid)
    if number == 15:
        # One limit the bar's low reaches, one it does not (cancelled at the next open).
        limits["reached"] = api.insert_order(ORDER_SYMBOL, "BUY", "OPEN", 1, quote.last_price - 3).order_id
        limits["missed"] = api.insert_order(ORDER_SYMBOL, "BUY", "OPEN", 1, LOW_15 - 1).order_id
    if number == 16:
        if api.get_order(limits["missed"]).status == "ALIVE":
            api.cancel_order(limits["missed"])
        api.insert_order(ORDER_SYMBOL, "SELL", "CLOSETODAY", 1, bid)
    if number == 20:
        limits["gap_down"] = api.insert_order(ORDER_SYMBOL, "BUY", "OPEN", 1, quote.last_price - 4).order_id
    if number == 23:
        limits["gap_up"] = api.insert_order(ORDER_SYMBOL, "SELL", "CLOSETODAY", 1, quote.last_price + 4).order_id


try:
    while True:
        api.wait_update()
        # Bars are numbered from 1 by their start; the strategy acts on a bar's opening tick.
        number = (int(klines.iloc[-1]["datetime"]) - FIRST_NS) // 60_000_000_000 + 1
        if api.is_changing(klines.iloc[-1], "datetime"):
            opens.append([number, quote.datetime, quote.last_price, quote.open, quote.highest, quote.lowest,
                          quote.volume, row(klines, -1), row(klines, -2)])
            on_bar_open(number)
        views.append([int(klines.iloc[-1]["datetime"]), quote.last_price, quote.highest, quote.lowest,
                      quote.volume, row(klines, -1)])
        for trade in api.get_trade().values():
            trades[trade.exchange_trade_id] = [trade.trade_date_time, trade.instrument_id, trade.direction,
                                               trade.offset, trade.price, trade.volume]
        if number == 30:
            final_rows = [row(klines, at) for at in range(-30, 0)]
except BacktestFinished:
    pass
report("result", {"views": views, "opens": opens, "limits": limits, "final_rows": final_rows,
                  "trades": sorted(trades.values())})
"""


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    market = tmp_path_factory.mktemp("bar-market")
    (market / "instruments.json").write_text(json.dumps([{"symbol": symbol, **INSTRUMENT}
                                                         for symbol in (TASK_SYMBOL, ORDER_SYMBOL)]))
    lines = ["datetime,open,high,low,close,volume"]
    for number, (open_, high, low, close, volume) in BARS.items():
        start = FIRST_BAR + datetime.timedelta(minutes=number - 1)
        lines.append(f"{start:%Y-%m-%d %H:%M:%S},{open_},{high},{low},{close},{volume}")
    for symbol in (TASK_SYMBOL, ORDER_SYMBOL):
        (market / "kline" / symbol).mkdir(parents=True)
        (market / "kline" / symbol / "60.csv").write_text("\n".join(lines) + "\n")
    results = {}
    for bar_steps in (False, True):
        settings = {"TASK_SYMBOL": TASK_SYMBOL, "ORDER_SYMBOL": ORDER_SYMBOL, "MARKET": market.as_uri(),
                    "BAR_STEPS": bar_steps, "LOW_15": BARS[15][2], "FIRST_NS": bar_start_ns(1)}
        prelude = REPORTING + "".join(f"{name} = {value!r}\n" for name, value in settings.items())
        _, values = run_scenario(tmp_path_factory.mktemp(f"bar-steps-{bar_steps}"), prelude, STRATEGY,
                                 extra_env={"TZ": "CST-8"})
        results[bar_steps] = values["result"]
    return results


def fills(run):
    """Per contract and bar number: [direction, offset, price, volume] of its
    trades, in order."""
    by_bar = {}
    for time, instrument, direction, offset, price, volume in run["trades"]:
        by_bar.setdefault(instrument, {}).setdefault(bar_of(time), []).append([direction, offset, price, volume])
    return by_bar


MODES = pytest.mark.parametrize("bar_steps", [False, True], ids=["every_tick", "bar_steps"])


@MODES
def test_decisions_on_a_bars_opening_tick_fill_at_its_open(runs, bar_steps):
    by_bar = fills(runs[bar_steps])
    open_of = {number: bar[0] for number, bar in BARS.items()}
    assert by_bar[TASK_SYMBOL.split(".")[1]] == {
        3: [["BUY", "OPEN", open_of[3], 1]],  # target 1
        6: [["SELL", "CLOSETODAY", open_of[6], 1], ["SELL", "OPEN", open_of[6], 1]],  # flipped to -1
        9: [["BUY", "CLOSETODAY", open_of[9], 1]],  # back to 0
        17: [["BUY", "OPEN", open_of[17], 1]],  # 1 again
        26: [["SELL", "CLOSETODAY", open_of[26], 1]],  # and 0
    }
    assert by_bar[ORDER_SYMBOL.split(".")[1]] == {
        12: [["BUY", "OPEN", open_of[12], 1]],  # at the ask
        13: [["SELL", "CLOSETODAY", open_of[13], 1]],  # at the bid
        15: [["BUY", "OPEN", open_of[15] - 3, 1]],  # a limit the bar's low reaches: at the limit
        16: [["SELL", "CLOSETODAY", open_of[16], 1]],  # the other limit never filled
        21: [["BUY", "OPEN", open_of[21], 1]],  # a limit the open jumped under: at the open
        24: [["SELL", "CLOSETODAY", open_of[24], 1]],  # a limit the open jumped over: at the open
    }
    # Each sits inside its bar.
    for time, _, _, _, price, _ in runs[bar_steps]["trades"]:
        _, high, low, _, _ = BARS[bar_of(time)]
        assert low <= price <= high, (bar_of(time), price)
    # The gap fills are better than their limits, which the bars never reached.
    assert open_of[21] < open_of[20] - 4 and BARS[21][1] < open_of[20] - 4
    assert open_of[24] > open_of[23] + 4 and BARS[24][2] > open_of[23] + 4
    assert open_of[15] - 3 >= BARS[15][2] and BARS[15][1] > open_of[15]


def test_the_tick_replay_and_bar_steps_trade_alike(runs):
    assert fills(runs[False]) == fills(runs[True])
    assert fills(runs[False]), "the strategy traded"


@MODES
def test_the_strategy_sees_the_bars_own_figures(runs, bar_steps):
    run = runs[bar_steps]
    # The K-line rows are the bars of the file, volume counted once.
    assert [[row[0]] + row[1:] for row in run["final_rows"]] == [
        [bar_start_ns(number), *map(float, bar)] for number, bar in BARS.items()]
    # At each bar's opening tick: the quote at the open, the day's running
    # extremes and volume so far, the K-line's new row at the open, the
    # row before it complete.
    # Every bar after the first is seen at its opening tick (the first may
    # have opened before the strategy's first update).
    assert [view[0] for view in run["opens"] if view[0] > 1] == list(BARS)[1:]
    for number, time, last, day_open, highest, lowest, volume, new_row, previous_row in run["opens"]:
        open_, _, _, _, bar_volume = BARS[number]
        seen = [open_] + [price for n in range(1, number) for price in BARS[n][:4]]
        assert time.endswith(f"09:{number - 1:02d}:00.000000")
        assert [last, day_open, highest, lowest] == [open_, BARS[1][0], max(seen), min(seen)], number
        assert volume == sum(BARS[n][4] for n in range(1, number + 1)), number
        assert new_row == [bar_start_ns(number), open_, open_, open_, open_, bar_volume], number
        if number > 1:
            assert previous_row == [bar_start_ns(number - 1), *map(float, BARS[number - 1])], number


def test_inside_a_bar_the_replay_shows_its_open_high_low_close_once_each(runs):
    """The tick replay's views between two bars' opens: the prices open,
    high, low, close in turn (the open's second tick repeats it), the K-line
    row and the quote's running figures follow them, and the volume stays
    the bar's own."""
    views_by_bar = {}
    for bar_time, last, highest, lowest, volume, last_row in runs[False]["views"]:
        views_by_bar.setdefault(bar_of(bar_time), []).append([last, highest, lowest, volume, last_row])
    assert sorted(views_by_bar) == list(BARS)
    day_high, day_low = BARS[1][0], BARS[1][0]
    for number, (open_, high, low, close, bar_volume) in BARS.items():
        prices = []
        row_high, row_low = open_, open_
        for last, highest, lowest, volume, last_row in views_by_bar[number]:
            if not prices or prices[-1] != last:
                prices.append(last)
            row_high, row_low = max(row_high, last), min(row_low, last)
            day_high, day_low = max(day_high, last), min(day_low, last)
            assert [highest, lowest] == [day_high, day_low], number
            assert volume == sum(BARS[n][4] for n in range(1, number + 1)), number
            assert last_row == [bar_start_ns(number), open_, row_high, row_low, last, bar_volume], number
        collapsed = [price for at, price in enumerate([open_, high, low, close])
                     if at == 0 or price != [open_, high, low, close][at - 1]]
        assert prices == collapsed, number
