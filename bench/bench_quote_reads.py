"""Reads per second of Quote.last_price against a plain Python attribute.

Run with lxkit2 importable and APPDATA pointing at a scratch directory:
    python bench/bench_quote_reads.py
Goal: the quote read is within 5x of the plain attribute read.
"""
import timeit

import lxkit2

READS = 2_000_000
GOAL_RATIO = 5.0


class PlainQuote:
    def __init__(self, last_price):
        self.last_price = last_price


def reads_per_second(target):
    seconds = min(timeit.repeat("target.last_price", globals={"target": target}, number=READS, repeat=5))
    return READS / seconds


def main():
    api = lxkit2.LxApi(auth=lxkit2.LxAuth("u", "p"), disable_print=True)
    try:
        quote = api.get_quote("SHFE.rb2405")
        plain = PlainQuote(quote.last_price)
        quote_rate = reads_per_second(quote)
        plain_rate = reads_per_second(plain)
    finally:
        api.close()
    ratio = plain_rate / quote_rate
    print(f"quote.last_price: {quote_rate:,.0f} reads/s")
    print(f"plain attribute:  {plain_rate:,.0f} reads/s")
    print(f"ratio: {ratio:.2f}x (goal: within {GOAL_RATIO:.0f}x) {'OK' if ratio <= GOAL_RATIO else 'MISSED'}")


if __name__ == "__main__":
    main()
