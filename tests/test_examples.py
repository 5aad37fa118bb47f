"""The examples run as a user would run them, each in its own interpreter, on
the built-in defaults."""
import os
import pathlib
import re
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def run_example(tmp_path, name, *arguments):
    env = {key: value for key, value in os.environ.items() if not key.startswith("LXKIT2_")}
    env.update(TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8")
    completed = subprocess.run([sys.executable, str(EXAMPLES / name), *arguments], env=env, capture_output=True,
                               text=True, timeout=300)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return completed.stdout.splitlines()


def test_stock_grid_trades_over_two_days(tmp_path):
    # Monday and Tuesday, 10:00 to 11:00 Beijing time: inside the morning session.
    lines = run_example(tmp_path, "stock_grid.py", "--mock-date-time", "2026-12-14 10:00", "--days", "2",
                        "--sessions", "5", "--minutes", "15")
    day_two = lines.index(next(line for line in lines if line.startswith("== day 2")))
    first, second = lines[:day_two], lines[day_two:]
    assert any(line.startswith("  base holding: BUY 500 at the market: FINISHED") for line in first)
    # Bought today, sellable tomorrow: the first day lays out buys only.
    assert not any(line.startswith("  SELL") for line in first)
    assert any(line.startswith("  SELL") for line in second)
    start = next(line for line in second if line.startswith("[start]"))
    held, earlier = map(int, re.search(r"SSE.510300: (\d+) shares \((\d+) from earlier days\)", start).groups())
    assert held == earlier >= 500
    assert sum(line.startswith("[end of day]") for line in lines) == 2


def test_market_maker_example_quotes_fills_and_reports_the_day(tmp_path):
    lines = run_example(tmp_path, "market_maker.py")
    statuses = [line.split(None, 2)[1:] for line in lines if re.match(r"\d\d:\d\d:\d\d  [A-Z_]+ ", line)]
    fills = [line for line in lines if re.match(r"\d\d:\d\d:\d\d  fill: (BUY|SELL) ", line)]
    assert statuses[0] == ["RUNNING", "运行中: 做市运行中"]
    assert ["PAUSE", "暂停: 报价成交, 暂停 10 秒"] in statuses
    assert statuses[-1] == ["NOT_RUNNING", "已停止: 收盘前撤销报价"]
    summary = re.fullmatch(r"fills: (\d+), closed profit of the day: (-?\d+\.\d\d), commission: (\d+\.\d\d), "
                           r"net position at the close: ([+-]\d+)", lines[-1])
    assert summary, lines[-1]
    assert int(summary.group(1)) == len(fills) > 0
