"""Cost of the live series frames.

1. One wait_update that moves 10 K-line series, with data_length 200 and
   8,000. Goal: the two within 20 % of each other, since a move re-points
   arrays and copies no row.
2. klines.close.iloc[-1] after a move, against the same read on a frame that
   pd.DataFrame built from the same arrays. Goal: within 3x.

Each data_length runs in a fresh interpreter with the engine clock frozen
inside a trading session and moved forward one second before each timed
wait_update, so both see the same market. Run with lxkit2 importable:
    python bench/bench_series.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap

SERIES = 10
LENGTHS = (200, 8000)
MOVE_GOAL = 0.20
READ_GOAL = 3.0
RUNS = 3
ROUNDS = 300

SCENARIO = """
import datetime, json, time, timeit
import pandas as pd
import lxkit2
from lxkit2 import LxApi, LxAuth

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
clock = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9

def move_clock(seconds):
    global clock
    clock += seconds * 10**9
    try:
        LxApi(auth=0, _mock_date_time=clock, disable_print=True)
    except RuntimeError:
        pass

api = LxApi(auth=LxAuth("bench-user", "bench-password"), _mock_date_time=clock, disable_print=True)
symbols = sorted(api.query_quotes(ins_class="FUTURE", exchange_id="SHFE", expired=False))[:{series}]
frames = [api.get_kline_serial(symbol, 60, {length}) for symbol in symbols]
api.wait_update(time.time() + 1)
samples = []
for _ in range({rounds}):
    move_clock(1)
    start = time.perf_counter()
    api.wait_update(time.time() + 5)
    samples.append(time.perf_counter() - start)
klines = frames[0]
plain = pd.DataFrame({{name: klines[name].values for name in klines.columns}})
reads = 20000
live = min(timeit.repeat("klines.close.iloc[-1]", globals={{"klines": klines}}, number=reads, repeat=5)) / reads
built = min(timeit.repeat("plain.close.iloc[-1]", globals={{"plain": plain}}, number=reads, repeat=5)) / reads
print("RESULT=" + json.dumps({{"symbols": symbols, "samples": samples, "live_read": live, "plain_read": built}}))
api.close()
"""


def run(length, rounds):
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, APPDATA=scratch, TMPDIR=scratch)
        code = textwrap.dedent(SCENARIO).format(series=SERIES, length=length, rounds=rounds)
        completed = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                   check=True)
    line = next(line for line in completed.stdout.splitlines() if line.startswith("RESULT="))
    return json.loads(line[len("RESULT="):])


def main():
    # Alternating runs, best median of each: the machine's other load comes
    # and goes, the cost of a move does not.
    runs = {length: [] for length in LENGTHS}
    for _ in range(RUNS):
        for length in LENGTHS:
            runs[length].append(run(length, rounds=ROUNDS))
    medians = {length: min(statistics.median(result["samples"]) for result in results)
               for length, results in runs.items()}
    results = {length: min(results, key=lambda result: result["live_read"]) for length, results in runs.items()}
    print(f"wait_update moving {SERIES} K-line series (best of {RUNS} runs, median of {ROUNDS} calls each):")
    for length in LENGTHS:
        print(f"  data_length {length:>5}: {medians[length] * 1e6:9.1f} us")
    spread = abs(medians[LENGTHS[1]] - medians[LENGTHS[0]]) / medians[LENGTHS[0]]
    print(f"  difference: {spread * 100:.1f} % (goal: within {MOVE_GOAL * 100:.0f} %) "
          f"{'OK' if spread <= MOVE_GOAL else 'MISSED'}")
    for length in LENGTHS:
        live, plain = results[length]["live_read"], results[length]["plain_read"]
        ratio = live / plain
        print(f"klines.close.iloc[-1], data_length {length}: {live * 1e6:.2f} us live, {plain * 1e6:.2f} us on "
              f"pd.DataFrame: {ratio:.2f}x (goal: within {READ_GOAL:.0f}x) {'OK' if ratio <= READ_GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()
