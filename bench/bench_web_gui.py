"""What the web GUI costs a backtest, with no tab open and with one client.

Two runs, each three ways side by side in one go (every way in a process of
its own, so its peak memory is its own):
- the market maker's whole day on SHFE.rb2705 from 09:00, quoting one lot a
  side on every move of the book (about 30,000 orders), as
  bench/bench_market_maker.py quotes it;
- the three-month double moving-average backtest of examples/demo.py.
The ways: without `web_gui`; with `web_gui` and no client; with `web_gui` and
one client that speaks the page's protocol as a browser does: it opens the
data socket "/ws" through the reverse proxy, and after every message it
receives it sends {"aid":"peek_message"} for the next patch; with
`--console` it follows the console "/console/" the same way too.
The time is from the start of the loop to the end of the backtest (for the
web GUI: the "Backtest finished" line, after which it would wait for Ctrl+C).
Beside it, the process's processor time over the loop (every thread, up to
the end of the report's wait for a web GUI), which a busy shared machine
disturbs less than the time on the clock.
Run with lxkit2 importable:
    python bench/bench_web_gui.py [--rounds N] [--console] [maker|demo ...]
Goals: with `web_gui` and no client within 1.5x of the run without; with one
client within 3x; the market maker's peak memory with `web_gui` within 1.5x
of the run without.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import websocket

ADDRESS_LINE = re.compile(r"网页界面地址: http://([\d.]+:\d+)/")
FINISHED_LINE = "Backtest finished"

CHILD = r"""
import datetime, json, os, resource, sys, time
os.environ["APPDATA"] = sys.argv[3]
import lxkit2
from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxMarketMaker, LxSim, TargetPosTask

RUN, WEB = sys.argv[1], sys.argv[2] == "web"
EXCHANGE_TIME = datetime.timezone(datetime.timedelta(hours=8))

def say(name, value):
    print(name + "=" + json.dumps(value), flush=True)

if RUN == "maker":
    sim = LxSim(init_balance=10_000_000.0, account_id="bench-maker")
    start = datetime.datetime(2026, 12, 14, 9, 0, tzinfo=EXCHANGE_TIME)
    end = datetime.datetime(2026, 12, 14, 15, 0, tzinfo=EXCHANGE_TIME)
    api = LxApi(sim, backtest=LxBacktest(start, end), auth=LxAuth("bench", "bench"), web_gui=WEB, disable_print=True)
    quote = api.get_quote("SHFE.rb2705")
    maker = LxMarketMaker(api, "SHFE.rb2705")
    maker.set_market_maker(quote_spread=3, quote_volume=1,
                           time_range=[("090000", "101500"), ("103000", "113000"), ("133000", "150000")],
                           net_position_limit=100_000, close_profit_limit=1e9)
    step = lambda: None
else:
    sim = LxSim(init_balance=1_000_000.0, account_id="bench-demo")
    api = LxApi(sim, backtest=LxBacktest(start_dt=datetime.date(2026, 9, 1), end_dt=datetime.date(2026, 12, 1)),
                auth=LxAuth("bench", "bench"), web_gui=WEB, disable_print=True)
    klines = api.get_kline_serial("SHFE.rb2701", 60, data_length=121)
    target = TargetPosTask(api, "SHFE.rb2701")

    def step():
        if api.is_changing(klines, "datetime"):
            closes = klines["close"].values[:-1]
            target.set_target_volume(5 if closes[-30:].mean() > closes.mean() else -5)

orders = api.get_order()
say("ready", True)
sys.stdin.readline()
begin = time.perf_counter()
cpu_begin = time.process_time()
try:
    while True:
        api.wait_update()
        step()
except BacktestFinished:
    pass
say("done", {"seconds": time.perf_counter() - begin, "cpu_seconds": time.process_time() - cpu_begin,
             "orders": len(orders),
             "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss})
"""


class Client:
    """One browser tab's worth of peeks on one socket, in a thread of its own."""

    def __init__(self, address, path):
        self.socket = websocket.create_connection(f"ws://{address}{path}", timeout=600)
        self.messages = 0
        self.bytes = 0
        if path.startswith("/console"):
            self.socket.send(json.dumps({"aid": "peek_message"}))
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()

    def _follow(self):
        try:
            while True:
                text = self.socket.recv()
                if not text:
                    return
                self.messages += 1
                self.bytes += len(text)
                self.socket.send(json.dumps({"aid": "peek_message"}))
        except (websocket.WebSocketException, OSError):
            return

    def close(self):
        try:
            self.socket.close()
        except (websocket.WebSocketException, OSError):
            pass


def run_once(run, way, with_console):
    """{"seconds", "orders", "peak_kib", "messages", "bytes"} of one run."""
    web = way != "without web_gui"
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-web-") as home:
        process = subprocess.Popen([sys.executable, "-c", CHILD, run, "web" if web else "plain", home],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=dict(os.environ, PYTHONIOENCODING="utf-8"))
        address = None
        clients = []
        ended = None
        try:
            for line in process.stdout:
                found = ADDRESS_LINE.search(line)
                if found:
                    address = found.group(1)
                if line.startswith("ready="):
                    break
            else:
                raise RuntimeError("the run ended early: " + process.stderr.read())
            if way == "with one client":
                clients.append(Client(address, "/ws"))
                if with_console:
                    clients.append(Client(address, "/console/"))
            process.stdin.write("go\n")
            process.stdin.flush()
            begin = time.perf_counter()
            for line in process.stdout:
                if FINISHED_LINE in line and ended is None:
                    ended = time.perf_counter()
                    process.send_signal(signal.SIGINT)  # the report is on show: Ctrl+C ends the wait
                if line.startswith("done="):
                    result = json.loads(line.partition("=")[2])
                    break
            else:
                raise RuntimeError("the run ended early: " + process.stderr.read())
            if web:
                result["seconds"] = ended - begin
            result["messages"] = sum(client.messages for client in clients)
            result["bytes"] = sum(client.bytes for client in clients)
            process.wait(timeout=120)
            return result
        finally:
            for client in clients:
                client.close()
            if process.poll() is None:
                process.kill()
                process.wait()


WAYS = ("without web_gui", "web_gui, no client", "with one client")
GOALS = {"web_gui, no client": 1.5, "with one client": 3.0}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", nargs="*", help="maker, demo (both by default)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each way; the fastest counts")
    parser.add_argument("--console", action="store_true", help="the client follows the console too")
    arguments = parser.parse_args()
    names = {"maker": "market maker day, SHFE.rb2705", "demo": "demo backtest, three months"}
    for run in arguments.runs or ["maker", "demo"]:
        if run not in names:
            parser.error(f"unknown run {run!r}")
        best = {}
        for _ in range(arguments.rounds):
            for way in WAYS:
                result = run_once(run, way, arguments.console)
                if way not in best or result["seconds"] < best[way]["seconds"]:
                    best[way] = result
        base = best["without web_gui"]
        print(f"{names[run]} ({base['orders']:,} orders):")
        for way in WAYS:
            result = best[way]
            ratio = result["seconds"] / base["seconds"]
            cpu_ratio = result["cpu_seconds"] / base["cpu_seconds"]
            line = (f"  {way:<20} {result['seconds']:8.2f} s  {ratio:5.2f}x  "
                    f"cpu {result['cpu_seconds']:6.2f} s {cpu_ratio:5.2f}x  "
                    f"peak {result['peak_kib'] / 1024:7.1f} MiB ({result['peak_kib'] / base['peak_kib']:.2f}x)")
            if result["messages"]:
                line += f"  {result['messages']:,} messages, {result['bytes'] / 1e6:.1f} MB received"
            if way in GOALS:
                line += f"  goal {GOALS[way]}x: {'OK' if ratio <= GOALS[way] else 'MISSED'}"
            print(line)
        if run == "maker":
            memory = best["web_gui, no client"]["peak_kib"] / base["peak_kib"]
            print(f"  peak memory with web_gui {memory:.2f}x without (goal 1.5x): {'OK' if memory <= 1.5 else 'MISSED'}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
