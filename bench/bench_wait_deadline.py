"""How late wait_update returns at a near deadline: wait_update(now + 1 ms)
on an API object whose clock is frozen outside trading hours, so no quote
moves and every call ends at its deadline. Goal: every call returns within
10 ms of its deadline.

    python bench/bench_wait_deadline.py [calls]
"""
import datetime
import os
import statistics
import sys
import tempfile
import time

GOAL_SECONDS = 0.010
# A Sunday: the synthetic market is shut, nothing arrives to end a wait early.
SUNDAY = int(datetime.datetime(2026, 12, 13, 12, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
             .timestamp()) * 10**9


def main() -> int:
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as config_home:
        os.environ["APPDATA"] = config_home
        os.environ.pop("LXKIT2_AUTH_HOST", None)
        import lxkit2

        api = lxkit2.LxApi(auth=lxkit2.LxAuth("bench", "bench-password"), _mock_date_time=SUNDAY,
                           disable_print=True)
        api.get_quote("SHFE.rb2705")
        while api.wait_update(time.time() + 0.2):
            pass  # what the subscription brought
        late, updated = [], 0
        for _ in range(calls):
            deadline = time.time() + 0.001
            updated += api.wait_update(deadline)
            late.append(time.time() - deadline)
        api.close()
    print(f"wait_update(now + 1 ms), {calls} calls ({updated} ended by an update):")
    print(f"  late by, median: {statistics.median(late) * 1000:7.3f} ms")
    print(f"  late by, slowest: {max(late) * 1000:7.3f} ms")
    verdict = "met" if max(late) < GOAL_SECONDS else "MISSED"
    print(f"goal: every call within {GOAL_SECONDS * 1000:.0f} ms of its deadline: {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
