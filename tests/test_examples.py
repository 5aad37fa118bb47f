"""The examples run as a user would run them, each in its own interpreter."""
import os
import pathlib
import re
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def run_example(name, tmp_path):
    env = dict(os.environ, TZ="CST-8", TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8")
    completed = subprocess.run([sys.executable, str(EXAMPLES / name)], env=env, capture_output=True, text=True,
                               timeout=300)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return completed.stdout.splitlines()


def test_market_maker_example_quotes_fills_and_reports_the_day(tmp_path):
    lines = run_example("market_maker.py", tmp_path)
    statuses = [line.split(None, 2)[1:] for line in lines if re.match(r"\d\d:\d\d:\d\d  [A-Z_]+ ", line)]
    fills = [line for line in lines if re.match(r"\d\d:\d\d:\d\d  fill: (BUY|SELL) ", line)]
    assert statuses[0] == ["RUNNING", "运行中: 做市运行中"]
    assert ["PAUSE", "暂停: 报价成交, 暂停 10 秒"] in statuses
    assert statuses[-1] == ["NOT_RUNNING", "已停止: 收盘前撤销报价"]
    summary = re.fullmatch(r"fills: (\d+), closed profit of the day: (-?\d+\.\d\d), commission: (\d+\.\d\d), "
                           r"net position at the close: ([+-]\d+)", lines[-1])
    assert summary, lines[-1]
    assert int(summary.group(1)) == len(fills) > 0
