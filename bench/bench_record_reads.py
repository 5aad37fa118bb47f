"""Reads per second of Position.pos_long from Python against an attribute of
a plain Python object; the goal is to stay within 5x of the plain read.

Runs on the simulated account with the clock frozen inside a session, so it
needs no live market:  python bench/bench_record_reads.py"""
import datetime
import os
import tempfile
import timeit

import lxkit2

READS = 1_000_000
REPEATS = 5
GOAL_RATIO = 5.0


class PlainPosition:
    def __init__(self):
        self.pos_long = 0


def reads_per_second(statement, namespace):
    best = min(timeit.repeat(statement, globals=namespace, number=READS, repeat=REPEATS))
    return READS / best


def main():
    os.environ.setdefault("APPDATA", tempfile.mkdtemp(prefix="lxkit2-bench-"))
    session = datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
    api = lxkit2.LxApi(auth=lxkit2.LxAuth("bench-user", "bench-password"),
                       _mock_date_time=int(session.timestamp()) * 10**9, disable_print=True)
    try:
        position = api.get_position("SHFE.rb2705")
        record = reads_per_second("position.pos_long", {"position": position})
        plain = reads_per_second("position.pos_long", {"position": PlainPosition()})
    finally:
        api.close()
    ratio = plain / record
    print(f"Position.pos_long: {record:,.0f} reads/s")
    print(f"plain attribute:   {plain:,.0f} reads/s")
    print(f"ratio: {ratio:.2f}x (goal: within {GOAL_RATIO:.0f}x) -> {'met' if ratio <= GOAL_RATIO else 'missed'}")


if __name__ == "__main__":
    main()
