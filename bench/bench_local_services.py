"""How the strategy's local services hold up against local peers.

Every module of the package `local_services` (beside this file) names its
cases in `CASES = [("case name", function), ...]`; a case starts what it
needs on 127.0.0.1, bounded in count and time, cleans up, and returns
{"figure": text, "goal": text, "met": bool}. This runner runs every case,
or only the cases named on the command line, and prints one line a case.
Run with lxkit2 importable:
    python bench/bench_local_services.py ["case name" ...]
A benchmark, not a test: it always exits 0, also when a goal is missed or a
case fails.
"""
import importlib
import pathlib
import pkgutil
import sys
import time
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import local_services  # noqa: E402


def all_cases():
    cases = []
    for module in pkgutil.iter_modules(local_services.__path__):
        if module.name.startswith("_"):
            continue
        cases += importlib.import_module(f"local_services.{module.name}").CASES
    return cases


def main(names):
    cases = all_cases()
    known = {name for name, _ in cases}
    for name in names:
        if name not in known:
            print(f"{name}: no such case (known: {', '.join(sorted(known))})")
    for name, case in cases:
        if names and name not in names:
            continue
        began = time.monotonic()
        try:
            outcome = case()
            line = f"{outcome['figure']} | goal: {outcome['goal']} | {'met' if outcome['met'] else 'MISSED'}"
        except Exception:
            line = "FAILED: " + traceback.format_exc().strip().splitlines()[-1]
        print(f"{name}: {line} ({time.monotonic() - began:.0f} s)", flush=True)
    return 0


if __name__ == "__main__":
    main(sys.argv[1:])
    sys.exit(0)
