"""The console's figures after a backtest that the web GUI watched: its
insertion count and total profit agree with the run's own orders and trades,
and its status says the run has ended."""
import json
import signal

import pytest
import websocket

from web_gui_driver import Strategy

FINISHED_LINE = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"

BACKTEST = """\
import datetime, json
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished, TargetPosTask

SYMBOL = "SHFE.rb2705"
EXCHANGE_TIME = datetime.timezone(datetime.timedelta(hours=8))
api = LxApi(LxSim(account_id="web-figures"), auth=LxAuth("web-user", "web-password"), web_gui=True,
            backtest=LxBacktest(datetime.datetime(2026, 12, 14, 9, 0, tzinfo=EXCHANGE_TIME),
                                datetime.datetime(2026, 12, 14, 10, 30, tzinfo=EXCHANGE_TIME)),
            disable_print=True)
quote = api.get_quote(SYMBOL)
klines = api.get_kline_serial(SYMBOL, 60)
target = TargetPosTask(api, SYMBOL)
# Taken now: records handed out stay readable after the run has closed the API object.
position = api.get_position(SYMBOL)
account = api.get_account()  # one trading day: its commission is the run's
orders = api.get_order()
trades = api.get_trade()
inserted = 0
bars = 0
try:
    while True:
        api.wait_update()
        if api.is_changing(klines, "datetime"):
            bars += 1
            target.set_target_volume((3, -2, 0, 1)[bars % 4])
            if bars % 7 == 0:
                api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=quote.last_price)
                inserted += 1
except BacktestFinished:
    print("run=" + json.dumps({
        "orders": len(orders),
        "inserted_directly": inserted,
        "trades": [[trades[key].direction, trades[key].price, trades[key].volume] for key in trades],
        "commission": account.commission,
        "net": position.pos_long - position.pos_short,
        "last_price": quote.last_price,
        "multiple": quote.volume_multiple,
    }), flush=True)
"""


def recomputed_profit(run):
    """What the trades paid and got, plus the held volume at the latest price, less commission."""
    cash = sum((price if direction == "SELL" else -price) * volume * run["multiple"]
               for direction, price, volume in run["trades"])
    return cash + run["net"] * run["last_price"] * run["multiple"] - run["commission"]


@pytest.fixture
def ended_backtest(tmp_path):
    """(console document, the run's own figures) of a backtest waiting for Ctrl+C."""
    run = Strategy(tmp_path, script=BACKTEST)
    try:
        run.wait_for_line(FINISHED_LINE, timeout=240)
        console = websocket.create_connection(run.address.replace("http://", "ws://") + "console/", timeout=60)
        try:
            console.send(json.dumps({"aid": "peek_message"}))
            message = json.loads(console.recv())
        finally:
            console.close()
        run.process.send_signal(signal.SIGINT)
        figures = run.next_value("run", timeout=60)
        assert run.process.wait(timeout=60) == 0
        yield message["data"][0], figures
    finally:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()


def test_console_figures_agree_with_the_run_and_say_it_ended(ended_backtest):
    console, run = ended_backtest
    strategy = console["strategy"]
    assert run["inserted_directly"] > 0 and len(run["trades"]) > 2
    # Every insertion counts, the target-position task's as well as insert_order's.
    assert strategy["order_ins_count"] == strategy["order_count"] == run["orders"] > run["inserted_directly"]
    assert len(console["orders"]) == run["orders"]
    assert len(console["trades"]) == strategy["trade_count"] == len(run["trades"])
    assert strategy["total_profit"] == pytest.approx(recomputed_profit(run), abs=0.01)
    assert strategy["status"] == "FINISHED"
