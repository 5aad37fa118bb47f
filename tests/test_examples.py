"""The examples run as a user would run them, each in its own interpreter, on
the built-in defaults."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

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


# One row per example: its arguments and patterns that lines of its output
# must match, in this order.
EXAMPLE_OUTPUTS = [
    ("futures_orders.py", [], [
        r"^2026-12-14 09:00:\d\d\.\d{6}  SHFE\.rb2701 last \d+  bid \d+  ask \d+  balance 1,000,000\.00$",
        r"^resting: order \S+ BUY OPEN 1 @ \d+: ALIVE, 0 filled",
        r"^cancelled: order \S+ BUY OPEN 1 @ \d+: FINISHED, 0 filled",
        r"^bought: order \S+ BUY OPEN 2 @ \d+: FINISHED, 2 filled",
        r"^  trade \S+: BUY OPEN \d @ \d+$",
        r"^position: long 2 \(today 2\)",
        r"^  bar 6: close \d+  float profit [+-]",
        r"^closed: order \S+ SELL CLOSETODAY 2 @ \d+: FINISHED, 2 filled",
        r"^account: balance [\d,.]+  close profit [+-][\d,.]+  commission \d+\.\d\d  position 0$",
        r"^回测结束!$",
        r"^lxkit_stat: \{'init_balance': 1000000\.0, ",
    ]),
    ("options_chain.py", [], [
        r"^SSE\.510050 last \d+\.\d{3} at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$",
        r"^CALL: \d+ in the money, at the money \['SSE\.510050C\w+'\], \d+ out of the money$",
        r"^PUT: \d+ in the money, at the money \['SSE\.510050P\w+'\], \d+ out of the money$",
        r"^expiry \d{4}-\d\d-\d\d \d\d:\d\d, \d+ strikes, multiplier 10000$",
        r"^ *\d\.\d{4} +\d\.\d{4} \|\* *\d\.\d{3} *\| +\d\.\d{4} +\d\.\d{4}$",
    ]),
    ("recorded_data.py", [], [
        r"^wrote 6750 ticks of SHFE\.rb2405 on 2024-03-12 to ",
        r"^09:\d\d:\d\d  \d+ leaves the channel: target [+-]1 \(position \+0\)$",
        r"^回测结束!$",
        r"^balance [\d,.]+  return [+-]\d+\.\d{4}%  max drawdown \d+\.\d{4}%  winning rate \d+\.\d\d%$",
    ]),
    ("recorded_data.py", ["--data", str(EXAMPLES.parent / "tests" / "data" / "market"), "--day", "2024-03-12"], [
        r"^回测结束!$",
        r"^balance 100,000\.00  return \+0\.0000%",
    ]),
    ("trading_status.py", [], [
        r"^2026-12-14 09:00:\d\d  SHFE\.rb2705  CONTINOUS$",
        r"^2026-12-14 09:2\d:\d\d  SSE\.510300   AUCTIONORDERING$",
        r"^2026-12-14 09:30:\d\d  SSE\.510300   CONTINOUS$",
        r"^2026-12-14 10:1\d:\d\d  SHFE\.rb2705  NOTRADING$",
        r"^2026-12-14 10:30:\d\d  SHFE\.rb2705  CONTINOUS$",
        r"^回测结束!$",
    ]),
    ("web_gui.py", ["--seconds", "3"], [
        r"^网页界面地址: http://127\.0\.0\.1:\d+/$",
        r"^SHFE\.rb\d{4}: \d+ decisions; balance [\d,.]+, position [+-]\d$",
    ]),
]


@pytest.mark.parametrize("name, arguments, patterns", EXAMPLE_OUTPUTS,
                         ids=[f"{name}{' ' if arguments else ''}{' '.join(arguments[-2:])}"
                              for name, arguments, _ in EXAMPLE_OUTPUTS])
def test_example_output(tmp_path, name, arguments, patterns):
    lines = run_example(tmp_path, name, *arguments)
    position = 0
    for pattern in patterns:
        found = next((index for index in range(position, len(lines)) if re.search(pattern, lines[index])), None)
        assert found is not None, (f"no line after line {position} matches {pattern!r}; output ends:\n"
                                   + "\n".join(lines[-30:]))
        position = found + 1


def test_demo_prints_each_settled_day_as_the_report_shows_it(tmp_path):
    lines = run_example(tmp_path, "demo.py")
    days = {match.group(1): float(match.group(2).replace(",", ""))
            for match in (re.match(r"^(\d{4}-\d\d-\d\d)  balance +([\d,.-]+)  position ", line) for line in lines)
            if match}
    settled = {match.group(1): round(float(match.group(2)), 2)
               for match in (re.search(r"日期: (\d{4}-\d\d-\d\d), 账户权益: ([\d.-]+)", line) for line in lines)
               if match}
    assert len(days) > 50, "a line per trading day of three months"
    # Every day the demo printed is a settled day of the report, with its figure.
    assert {day: settled.get(day) for day in days} == days
