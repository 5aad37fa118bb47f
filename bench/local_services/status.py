"""The trading-status feed under texts and names it cannot be asked to keep.

Each strategy runs in a process of its own and talks to this one through its
standard input and output, one line a step; the stand-in trading-status
service of the tests sends the texts.

- 1,500 status texts of 1 MiB, each one drained by the strategy before the
  next is sent: its resident size at the end against its start. Goal:
  within 64 MiB.
- 2,500 texts of 1 MiB that the strategy does not read: its resident size
  afterwards, and how long the next wait_update takes. Goal: within 64 MiB,
  under 0.1 s.
- Another local process sends a 100,000-name subscription to the engine's own
  service, again and again for a second, while the strategy loops on
  wait_update with a 10 ms deadline: the loop's longest gap against that of
  the quiet loop before. Goal: at most 0.1 s more.
- The strategy subscribes names to the engine's own service one call at a
  time, up to the bound of 10,000 (each call sends the whole list): the
  slowest call, and the loop's longest gap afterwards. A figure only.
- Ctrl-C while get_trading_status waits for a connection that never opens:
  from the signal to KeyboardInterrupt. Goal: under 0.1 s.
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))

from services.trading_status_harness import TradingStatusServiceRun  # noqa: E402

SYMBOL = "SHFE.rb2705"
MIB = 1 << 20

PRELUDE = """\
import json, os, sys, time
from lxkit2 import LxApi, LxAuth

def rss():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024

def say(**values):
    print(json.dumps(values), flush=True)

def hear():
    return json.loads(sys.stdin.readline())
"""


class Strategy:
    """A strategy script in a child interpreter, spoken to line by line."""

    def __init__(self, env, *pieces):
        full_env = {key: value for key, value in os.environ.items() if not key.startswith("LXKIT2_")}
        full_env.update(env)
        self.process = subprocess.Popen([sys.executable, "-c", PRELUDE + "".join(textwrap.dedent(piece) for piece in pieces)], env=full_env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def hear(self):
        # Lines the module itself prints are passed over.
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError(f"the strategy ended (exit code {self.process.wait(10)})")
            if line.startswith('{"'):
                return json.loads(line)

    def say(self, **values):
        self.process.stdin.write(json.dumps(values) + "\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


def rtn(status, size=0):
    text = json.dumps({"aid": "rtn_data", "data": [{"trading_status": {
        SYMBOL: {"symbol": SYMBOL, "trade_status": status}}}]})
    return text + " " * max(0, size - len(text))


def with_stand_in(run):
    with tempfile.TemporaryDirectory() as directory:
        service = TradingStatusServiceRun()
        try:
            env = {"APPDATA": os.path.join(directory, "appdata"), "TMPDIR": directory,
                   "LXKIT2_STATUS_URL": service.url}
            return run(service, env)
        finally:
            service.stop()


# The strategy's first status comes from the stand-in, told by this process.
FIRST_STATUS = f"""
api = LxApi(auth=LxAuth("bench", "bench"), disable_print=True)
say(step="subscribing")
status = api.get_trading_status("{SYMBOL}")
"""


def subscribe(service, strategy):
    assert strategy.hear()["step"] == "subscribing"
    service.wait(messages=1)
    service.send(rtn("CONTINOUS"))


def drained_texts():
    count = 1500

    def run(service, env):
        # Each text flips the status; the next one goes out once the strategy
        # has seen the flip, so every text is parsed, none dropped.
        strategy = Strategy(env, FIRST_STATUS, f"""
            start = rss()
            say(step="draining", rss=start)
            peak = start
            for seen in range({count}):
                before = status.trade_status
                while status.trade_status == before:
                    api.wait_update(time.time() + 1)
                peak = max(peak, rss())
                say(step="seen")
            say(step="done", start=start, peak=peak, end=rss())
            hear()
            """)
        try:
            subscribe(service, strategy)
            assert strategy.hear()["step"] == "draining"
            texts = [rtn(status, MIB - 64) for status in ("NOTRADING", "CONTINOUS")]
            began = time.monotonic()
            for index in range(count):
                service.send(texts[index % 2])
                assert strategy.hear()["step"] == "seen"
            drained_in = time.monotonic() - began
            result = strategy.hear()
            strategy.say(step="end")
            return result, drained_in
        finally:
            strategy.close()

    result, drained_in = with_stand_in(run)
    growth = result["end"] - result["start"]
    return {"figure": f"{count} texts of 1 MiB, each drained, in {drained_in:.1f} s: RSS "
                      f"{result['start'] / MIB:.0f} MiB at the start, peak +{(result['peak'] - result['start']) / MIB:.1f}"
                      f" MiB, end +{growth / MIB:.1f} MiB",
            "goal": "RSS at the end within 64 MiB of the start", "met": growth <= 64 * MIB}


def unread_texts():
    count = 2500

    def run(service, env):
        strategy = Strategy(env, FIRST_STATUS, """
            start = rss()
            say(step="waiting", rss=start)
            hear()
            held = rss()
            began = time.perf_counter()
            updated = api.wait_update(time.time() + 5)
            took = time.perf_counter() - began
            say(step="done", start=start, held=held, took=took, updated=updated, end=rss())
            hear()
            """)
        try:
            subscribe(service, strategy)
            assert strategy.hear()["step"] == "waiting"
            texts = [rtn(status, MIB - 64) for status in ("NOTRADING", "AUCTIONORDERING")]
            began = time.monotonic()
            for index in range(0, count, 100):
                service.send(texts[0], count=50)
                service.send(texts[1], count=50)
            # Every text has reached the client once it has peeked after each.
            service.wait(messages=2 + count)
            sent_in = time.monotonic() - began
            strategy.say(step="read")
            result = strategy.hear()
            strategy.say(step="end")
            return result, sent_in
        finally:
            strategy.close()

    result, sent_in = with_stand_in(run)
    growth = result["held"] - result["start"]
    return {"figure": f"{count} unread texts of 1 MiB in {sent_in:.1f} s: RSS +{growth / MIB:.1f} MiB; "
                      f"next wait_update {result['took'] * 1000:.1f} ms (updated: {result['updated']})",
            "goal": "RSS within 64 MiB of the start and the next wait_update under 0.1 s",
            "met": growth <= 64 * MIB and result["took"] < 0.1 and result["updated"]}


LOOP_GAPS = """
def loop_until_told():
    # The loop's gaps until this process is told to stop (a line on stdin).
    import selectors
    watch = selectors.DefaultSelector()
    watch.register(sys.stdin, selectors.EVENT_READ)
    longest = 0.0
    last = time.perf_counter()
    while not watch.select(timeout=0):
        api.wait_update(time.time() + 0.01)
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    hear()
    return longest
"""


def foreign_subscription():
    names = 100_000
    with tempfile.TemporaryDirectory() as directory:
        env = {"APPDATA": os.path.join(directory, "appdata"), "TMPDIR": directory, "LXKIT2_STATUS_URL": ""}
        strategy = Strategy(env, f"""
            import pathlib
            api = LxApi(auth=LxAuth("bench", "bench"), disable_print=True, debug="status.log")
            status = api.get_trading_status("{SYMBOL}")
            log = pathlib.Path(os.environ["TMPDIR"], "lxkit2", "logs", "status.log").read_text(encoding="utf-8")
            (address,) = {{json.loads(line)["url"] for line in log.splitlines() if '"websocket_open"' in line}}
            """, LOOP_GAPS, """
            say(step="looping", address=address)
            quiet = loop_until_told()
            say(step="attack")
            attacked = loop_until_told()
            say(step="done", quiet=quiet, attacked=attacked)
            """)
        try:
            address = strategy.hear()["address"]
            time.sleep(1.0)
            strategy.say(step="next")
            assert strategy.hear()["step"] == "attack"
            from websockets.sync.client import connect
            from websockets.exceptions import InvalidStatus
            subscription = json.dumps({"aid": "subscribe_trading_status",
                                       "ins_list": ",".join(f"X{index}" for index in range(names))})
            outcome = "sent"
            began = time.monotonic()
            while time.monotonic() - began < 1.0:
                try:
                    with connect(address, open_timeout=10, max_size=None) as foreign:
                        foreign.send(subscription)
                        foreign.recv(timeout=0.5)
                        outcome = "answered"
                except InvalidStatus as refusal:
                    outcome = f"refused ({refusal.response.status_code})"
                except TimeoutError:
                    outcome = "not answered"
            strategy.say(step="stop")
            result = strategy.hear()
        finally:
            strategy.close()
    return {"figure": f"a {names:,}-name subscription ({len(subscription) / MIB:.1f} MiB) from another process, "
                      f"repeated for 1 s: {outcome}; loop's longest gap {result['attacked'] * 1000:.1f} ms "
                      f"(quiet: {result['quiet'] * 1000:.1f} ms)",
            "goal": "the loop's longest gap at most 0.1 s over the quiet loop's",
            "met": result["attacked"] - result["quiet"] < 0.1}


def own_subscriptions():
    names = 10_000
    with tempfile.TemporaryDirectory() as directory:
        env = {"APPDATA": os.path.join(directory, "appdata"), "TMPDIR": directory, "LXKIT2_STATUS_URL": ""}
        strategy = Strategy(env, f"""
            api = LxApi(auth=LxAuth("bench", "bench"), disable_print=True)
            slowest = 0.0
            began = time.perf_counter()
            for index in range({names}):
                start = time.perf_counter()
                api.get_trading_status(f"SHFE.x{{index:05d}}")
                slowest = max(slowest, time.perf_counter() - start)
            total = time.perf_counter() - began
            longest = 0.0
            last = time.perf_counter()
            for _ in range(200):
                api.wait_update(time.time() + 0.005)
                now = time.perf_counter()
                longest = max(longest, now - last)
                last = now
            say(total=total, slowest=slowest, longest=longest)
            """)
        try:
            result = strategy.hear()
        finally:
            strategy.close()
    return {"figure": f"{names:,} names subscribed one call at a time in {result['total']:.1f} s, slowest call "
                      f"{result['slowest'] * 1000:.1f} ms; the loop's longest gap afterwards "
                      f"{result['longest'] * 1000:.1f} ms",
            "goal": "a figure only", "met": True}


def interrupted_connection_wait():
    with tempfile.TemporaryDirectory() as directory:
        env = {"APPDATA": os.path.join(directory, "appdata"), "TMPDIR": directory}
        strategy = Strategy(env, """
            import socket
            silent = socket.socket()
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            os.environ["LXKIT2_STATUS_URL"] = "ws://127.0.0.1:%d/status" % silent.getsockname()[1]
            api = LxApi(auth=LxAuth("bench", "bench"), disable_print=True)
            say(step="waiting")
            try:
                api.get_trading_status("SHFE.rb2705")
                say(outcome="returned", at=time.monotonic())
            except KeyboardInterrupt:
                say(outcome="KeyboardInterrupt", at=time.monotonic())
            except Exception as error:
                say(outcome=type(error).__name__, at=time.monotonic())
            """)
        try:
            assert strategy.hear()["step"] == "waiting"
            time.sleep(1.0)
            sent = time.monotonic()
            strategy.process.send_signal(signal.SIGINT)
            result = strategy.hear()
        finally:
            strategy.close()
    took = result["at"] - sent
    return {"figure": f"Ctrl-C 1 s into the connection wait: {result['outcome']} after {took * 1000:.1f} ms",
            "goal": "KeyboardInterrupt within 0.1 s",
            "met": result["outcome"] == "KeyboardInterrupt" and took < 0.1}


CASES = [
    ("status texts drained", drained_texts),
    ("status texts unread", unread_texts),
    ("foreign 100,000-name subscription", foreign_subscription),
    ("own subscriptions up to the bound", own_subscriptions),
    ("Ctrl-C in the connection wait", interrupted_connection_wait),
]


if __name__ == "__main__":
    chosen = sys.argv[1:]
    for name, case in CASES:
        if chosen and name not in chosen:
            continue
        result = case()
        print(f"{name}: {result['figure']} | goal: {result['goal']} | met: {result['met']}", flush=True)
