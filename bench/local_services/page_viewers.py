"""Many page viewers of a large account at once.

A live strategy on the simulated account holds 5,000 working orders (limit
buys far below the market), and its loop calls `wait_update` with a 20 ms
deadline and keeps the longest gap between two returns. 500 viewers then
open the page's data socket "/ws" through the reverse proxy at once, as 500
browser tabs would, and each waits for the whole document. The page server
builds the document once a pass for all of them and diffs it once.
Goal: every viewer has the whole document within 5 s, and the strategy's
loop gap stays under 0.2 s meanwhile.
"""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import aiohttp

ORDERS = 5000
VIEWERS = 500
DEADLINE_SECONDS = 5.0
GAP_GOAL_SECONDS = 0.2
ADDRESS_LINE = re.compile(r"网页界面地址: http://([\d.]+:\d+)/")

STRATEGY = r"""
import datetime, json, os, sys, threading, time
os.environ["APPDATA"] = sys.argv[1]
from lxkit2 import LxApi, LxAuth, LxSim

def say(name, value):
    print(name + "=" + json.dumps(value), flush=True)

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxSim(init_balance=1e12, account_id="viewers-sim"), auth=LxAuth("viewers", "viewers"), web_gui=True,
            _mock_date_time=SESSION_OPEN, disable_print=True)
quote = api.get_quote("SHFE.rb2705")
while quote.datetime == "":
    api.wait_update(deadline=time.time() + 1)
price = quote.lower_limit if quote.lower_limit == quote.lower_limit else quote.last_price * 0.9
for _ in range(int(sys.argv[2])):
    api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, limit_price=price)
api.wait_update(deadline=time.time() + 0.5)
say("ready", len(api.get_order()))
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.readline(), stop.set()), daemon=True).start()
longest = 0.0
last = time.perf_counter()
while not stop.is_set():
    api.wait_update(deadline=time.time() + 0.02)
    now = time.perf_counter()
    longest = max(longest, now - last)
    last = now
say("gap", longest)
api.close()
"""


def orders_in(text):
    document = json.loads(text)["data"][0]
    return len(next(iter(document["trade"].values())).get("orders", {}))


async def view(session, address, started, checked):
    """Seconds until this viewer has the whole document (its first message),
    and the number of orders in it. Viewers of one pass get the same text:
    each text is decoded and read once (500 copies in this one process would
    time the benchmark, where 500 browser tabs each read their own)."""
    async with session.ws_connect(f"ws://{address}/ws", max_msg_size=0, timeout=60,
                                  decode_text=False) as socket:
        message = await socket.receive(timeout=60)
        seconds = time.perf_counter() - started
        if message.type != aiohttp.WSMsgType.TEXT:
            raise RuntimeError(f"a viewer got {message.type} instead of the document")
        if message.data not in checked:
            checked[message.data] = orders_in(message.data)
        return seconds, checked[message.data]


async def view_all(address):
    connector = aiohttp.TCPConnector(limit=0)
    async with aiohttp.ClientSession(connector=connector) as session:
        started = time.perf_counter()
        checked = {}
        return await asyncio.gather(*(view(session, address, started, checked) for _ in range(VIEWERS)),
                                    return_exceptions=True)


def page_viewers():
    with tempfile.TemporaryDirectory(prefix="lxkit2-viewers-") as home:
        strategy = subprocess.Popen([sys.executable, "-c", STRATEGY, home, str(ORDERS)], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    env=dict(os.environ, PYTHONIOENCODING="utf-8"))
        try:
            address = None
            for line in strategy.stdout:
                found = ADDRESS_LINE.search(line)
                if found:
                    address = found.group(1)
                if line.startswith("ready="):
                    held = json.loads(line.partition("=")[2])
                    break
            else:
                raise RuntimeError("the strategy ended early: " + strategy.stderr.read())
            results = asyncio.run(view_all(address))
            strategy.stdin.write("stop\n")
            strategy.stdin.flush()
            gap = None
            for line in strategy.stdout:
                if line.startswith("gap="):
                    gap = json.loads(line.partition("=")[2])
                    break
            strategy.wait(timeout=60)
        finally:
            if strategy.poll() is None:
                strategy.kill()
                strategy.wait()
    received = [seconds for seconds, orders in (r for r in results if not isinstance(r, BaseException))
                if orders == held]
    failed = [r for r in results if isinstance(r, BaseException)]
    slowest = max(received) if received else float("nan")
    met = len(received) == VIEWERS and slowest <= DEADLINE_SECONDS and gap is not None and gap < GAP_GOAL_SECONDS
    figure = (f"{len(received)}/{VIEWERS} viewers got the {held:,}-order document, the last after {slowest:.2f} s; "
              f"strategy loop gap at most {gap if gap is not None else float('nan'):.3f} s")
    if failed:
        figure += f"; {len(failed)} failed ({type(failed[0]).__name__}: {failed[0]})"
    return {"figure": figure,
            "goal": f"all {VIEWERS} within {DEADLINE_SECONDS:.0f} s, loop gap under {GAP_GOAL_SECONDS} s",
            "met": met}


CASES = [("500 page viewers of a 5,000-order document", page_viewers)]


if __name__ == "__main__":
    for name, case in CASES:
        result = case()
        print(f"{name}: {result['figure']} (goal: {result['goal']}) {'OK' if result['met'] else 'MISSED'}")
