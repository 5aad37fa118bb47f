"""The engine's own trading-status service (LXKIT2_STATUS_URL unset): the
statuses follow the engine clock, frozen or backtest. Each scenario runs in
an interpreter of its own, as the clock belongs to the process."""
from scenario import MOVING_CLOCK, REPORTING, run_scenario

PRELUDE = """\
import datetime
from lxkit2 import LxApi, LxAuth, LxBacktest, BacktestFinished

""" + REPORTING + MOVING_CLOCK + """
def at(text):
    # Local time of the exchanges, UTC+8.
    local = datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
    return int(local.timestamp()) * 1_000_000_000
"""

NIGHT_PRODUCT = "SHFE.rb2705"  # periods 09:00-10:15, 10:30-11:30, 13:30-15:00 and 21:00-23:00
INDEX_FUTURE = "CFFEX.IF2612"  # periods 09:30-11:30 and 13:00-15:00

# 14 December 2026 is a Monday. Each step changes the night product's status.
FROZEN_STEPS = [
    ("2026-12-14 09:27:00", "CONTINOUS", "AUCTIONORDERING"),
    ("2026-12-14 10:20:00", "NOTRADING", "CONTINOUS"),
    ("2026-12-14 10:40:00", "CONTINOUS", "CONTINOUS"),
    ("2026-12-14 12:00:00", "NOTRADING", "NOTRADING"),
    ("2026-12-14 20:57:00", "AUCTIONORDERING", "NOTRADING"),
    ("2026-12-14 21:30:00", "CONTINOUS", "NOTRADING"),
    ("2026-12-19 12:00:00", "NOTRADING", "NOTRADING"),
]


def run(tmp_path, code):
    # Backtest instants are given in local time, as the exchanges keep it.
    return run_scenario(tmp_path, PRELUDE, code, extra_env={"LXKIT2_STATUS_URL": "", "TZ": "CST-8"})


def test_on_the_frozen_clock_the_statuses_follow_the_clock(tmp_path):
    first, *later = FROZEN_STEPS
    _, values = run(tmp_path, f"""
        api = LxApi(auth=LxAuth("u", "p"), _mock_date_time=at("{first[0]}"), disable_print=True)
        night = api.get_trading_status("{NIGHT_PRODUCT}")
        index = api.get_trading_status("{INDEX_FUTURE}")
        seen = [[night.trade_status, index.trade_status]]
        for instant in {[step[0] for step in later]!r}:
            before = night.trade_status
            move_clock(at(instant))
            while night.trade_status == before:
                api.wait_update()
            seen.append([night.trade_status, index.trade_status])
        report("seen", seen)
        """)
    assert values["seen"] == [[night, index] for _, night, index in FROZEN_STEPS]


def test_in_a_backtest_the_statuses_change_at_the_session_open(tmp_path):
    _, values = run(tmp_path, f"""
        api = LxApi(auth=LxAuth("u", "p"), disable_print=True, backtest=LxBacktest(
            datetime.datetime(2026, 12, 14, 9, 20), datetime.datetime(2026, 12, 14, 9, 40)))
        # The night product ticks every half second from 09:00: its quote's
        # time tells where the backtest clock stands.
        clock = api.get_quote("{NIGHT_PRODUCT}")
        status = api.get_trading_status("{INDEX_FUTURE}")
        seen = [[clock.datetime, status.trade_status]]
        try:
            while True:
                api.wait_update()
                if status.trade_status != seen[-1][1]:
                    seen.append([clock.datetime, status.trade_status])
        except BacktestFinished:
            pass
        report("seen", seen)
        """)
    seen = values["seen"]
    assert [status for _, status in seen] == ["NOTRADING", "AUCTIONORDERING", "CONTINOUS"]
    # The last tick at or before the change: within half a second of it.
    assert seen[1][0] in ("2026-12-14 09:24:59.500000", "2026-12-14 09:25:00.000000")
    assert seen[2][0] in ("2026-12-14 09:29:59.500000", "2026-12-14 09:30:00.000000")


def test_only_the_engines_own_client_gets_in(tmp_path):
    # Another local process knows the port, not the token the engine's
    # service made for its own client.
    _, values = run(tmp_path, f"""
        import os, pathlib
        from websockets.sync.client import connect
        from websockets.exceptions import InvalidStatus

        api = LxApi(auth=LxAuth("u", "p"), _mock_date_time=at("2026-12-14 10:00:00"), disable_print=True,
                    debug="status.log")
        night = api.get_trading_status("{NIGHT_PRODUCT}")
        log = pathlib.Path(os.environ["TMPDIR"], "lxkit2", "logs", "status.log").read_text(encoding="utf-8")
        (address,) = {{json.loads(line)["url"] for line in log.splitlines() if '"websocket_open"' in line}}
        answers = []
        for headers in ({{}}, {{"Authorization": "Bearer guessed"}}, {{"Authorization": "guessed"}}):
            try:
                with connect(address, additional_headers=headers, open_timeout=10) as foreign:
                    foreign.send('{{"aid":"subscribe_trading_status", "ins_list":"{NIGHT_PRODUCT}"}}')
                    answers.append(foreign.recv(timeout=5))
            except InvalidStatus as refusal:
                answers.append(refusal.response.status_code)
        report("answers", answers)
        move_clock(at("2026-12-14 10:20:00"))
        while night.trade_status == "CONTINOUS":
            api.wait_update()
        report("after", night.trade_status)
        """)
    assert values["answers"] == [401, 401, 401]
    assert values["after"] == "NOTRADING"
