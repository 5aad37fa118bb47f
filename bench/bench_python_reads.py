"""The reads a strategy makes every round, against their plain-Python peers.

Reads per second, each the best of five timings, of:
  - string fields of the quote (`datetime`, `instrument_id`) against a plain
    attribute read (goal: within 5x);
  - a column of a live K-line series (`klines.close`, `klines["close"]`,
    `.values[-1]`, `.iloc[-1]`, also while an earlier column is still
    referenced, a column read into a name that still holds the one read
    before, and the newest row `klines.iloc[-1]`) against the same read
    on a plain DataFrame of the same columns (goal: within 2x);
  - `is_changing` on a quote with and without a field (reported only).
Run with lxkit2 importable:
    python bench/bench_python_reads.py
"""
import os
import tempfile
import timeit

import pandas as pd

import lxkit2

READS = 200_000
QUOTE_GOAL = 5.0
SERIES_GOAL = 2.0

SERIES_READS = {
    "klines.close.values[-1]": "k.close.values[-1]",
    'klines["close"].values[-1]': 'k["close"].values[-1]',
    "klines.close.iloc[-1]": "k.close.iloc[-1]",
    "klines.close.iloc[-1], close kept": "k.close.iloc[-1]",
    'held = klines["close"], last one held': 'held = k["close"]',
    "klines.iloc[-1] (the newest row)": "k.iloc[-1]",
}


class PlainQuote:
    def __init__(self, quote):
        self.last_price = quote.last_price


def rate(statement, namespace, reads=READS):
    return reads / min(timeit.repeat(statement, globals=namespace, number=reads, repeat=5))


def main():
    os.environ.setdefault("APPDATA", tempfile.mkdtemp(prefix="lxkit2-bench-"))
    api = lxkit2.LxApi(auth=lxkit2.LxAuth("bench", "bench"), disable_print=True)
    try:
        quote = api.get_quote("SHFE.rb2405")
        klines = api.get_kline_serial("SHFE.rb2405", 60, 200)
        plain_frame = pd.DataFrame({name: klines[name].values.copy() for name in klines.columns})
        plain_quote = PlainQuote(quote)
        print("quote reads (reads/s, ratio to a plain attribute):")
        attribute = rate("q.last_price", {"q": plain_quote})
        for field in ("last_price", "datetime", "instrument_id"):
            speed = rate(f"q.{field}", {"q": quote})
            ratio = attribute / speed
            goal = "" if field == "last_price" else \
                f" (goal within {QUOTE_GOAL:.0f}x) {'OK' if ratio <= QUOTE_GOAL else 'MISSED'}"
            print(f"  quote.{field:14} {speed:>12,.0f}  {ratio:5.2f}x{goal}")
        print("series reads (reads/s, ratio to the same read on a plain DataFrame):")
        for name, statement in SERIES_READS.items():
            kept_live = klines.close if "kept" in name else None
            kept_plain = plain_frame.close if "kept" in name else None
            live = rate(statement, {"k": klines}, READS // 4)
            plain = rate(statement, {"k": plain_frame}, READS // 4)
            ratio = plain / live
            print(f"  {name:38} live {live:>10,.0f}  plain {plain:>10,.0f}  {ratio:5.2f}x "
                  f"(goal within {SERIES_GOAL:.0f}x) {'OK' if ratio <= SERIES_GOAL else 'MISSED'}")
            del kept_live, kept_plain
        print("is_changing (calls/s):")
        for statement in ("api.is_changing(q)", 'api.is_changing(q, "last_price")'):
            print(f"  {statement:38} {rate(statement, {'api': api, 'q': quote}):>12,.0f}")
    finally:
        api.close()


if __name__ == "__main__":
    main()
