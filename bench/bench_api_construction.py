"""Time from LxApi(...) to its return, and of close, on the built-in defaults:
the local user store, the default LxSim account and the synthetic market.

The first construction in a process also creates the process-wide engine, so
it is reported apart from the later ones. Goal: construction under 0.3 s.

    python bench/bench_api_construction.py [rounds]
"""
import contextlib
import io
import os
import statistics
import sys
import tempfile
import time

GOAL_SECONDS = 0.3


def timed(call):
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def main() -> int:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as config_home:
        os.environ["APPDATA"] = config_home
        os.environ.pop("LXKIT2_AUTH_HOST", None)
        import lxkit2

        auth, login_seconds = timed(lambda: lxkit2.LxAuth("bench", "bench-password"))
        constructions, closes = [], []
        for _ in range(rounds):
            # The disclaimer is printed by every construction; keep it out of the report.
            with contextlib.redirect_stdout(io.StringIO()):
                api, seconds = timed(lambda: lxkit2.LxApi(auth=auth, disable_print=True))
            constructions.append(seconds)
            _, seconds = timed(api.close)
            closes.append(seconds)

    later = constructions[1:] or constructions
    print(f"login (local user store, not part of LxApi): {login_seconds * 1000:8.2f} ms")
    print(f"LxApi first (creates the engine):            {constructions[0] * 1000:8.2f} ms")
    print(f"LxApi later, median of {len(later):3d}:                {statistics.median(later) * 1000:8.2f} ms")
    print(f"LxApi later, slowest:                        {max(later) * 1000:8.2f} ms")
    print(f"close, median of {len(closes):3d}:                      {statistics.median(closes) * 1000:8.3f} ms")
    slowest = max(constructions)
    verdict = "met" if slowest < GOAL_SECONDS else "MISSED"
    print(f"goal: every construction under {GOAL_SECONDS * 1000:.0f} ms: {verdict} (slowest {slowest * 1000:.2f} ms)")
    return 0 if slowest < GOAL_SECONDS else 1


if __name__ == "__main__":
    sys.exit(main())
