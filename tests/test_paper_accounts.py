"""Accounts of the simulated futures service (`LxNz`) kept on disk between
processes: each test runs small strategy scripts in processes of their own,
one after the other (or side by side), on the same per-user data directory.

The clock of every process is frozen inside a trading period (10:00 Beijing
time on a weekday); a later process runs on a later date at the same hour.
"""
import os
import signal
import stat
import sqlite3
import subprocess
import sys
import textwrap

import pytest
from scenario import REPORTING, run_scenario

PRELUDE = """\
import datetime, json, math, sys, time
from lxkit2 import LxApi, LxAuth, LxNz, LxSim

BEIJING = datetime.timezone(datetime.timedelta(hours=8))

def ten_o_clock(day):
    return int(datetime.datetime(2026, 12, day, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9

def open_api(day, account=None):
    return LxApi(account or LxNz(), auth=LxAuth("paper-user", "paper-password"), _mock_date_time=ten_o_clock(day),
                 disable_print=True)

def settle(api, done):
    deadline = time.time() + 30
    while not done() and time.time() < deadline:
        api.wait_update(time.time() + 0.5)

def plain(values):
    return [None if isinstance(value, float) and math.isnan(value) else value for value in values]

# Everything a strategy reads of its account (no price reads as None).
def state(api):
    orders = {key: plain([o.status, o.direction, o.offset, o.volume_orign, o.volume_left, o.limit_price, o.last_msg,
                          o.trade_price, o.insert_date_time, o.exchange_order_id])
              for key, o in api.get_order().items()}
    trades = {key: [t.order_id, t.direction, t.offset, t.price, t.volume, t.exchange_trade_id, t.trade_date_time]
              for key, t in api.get_trade().items()}
    positions = {key: [p.pos_long_today, p.pos_long_his, p.volume_long_yd, p.volume_long_frozen_today,
                       p.volume_long_frozen_his, p.open_price_long, p.position_price_long, p.margin_long,
                       p.pos_short_today, p.pos_short_his, p.volume_short_yd, p.close_profit]
                 for key, p in api.get_position().items()}
    a = api.get_account()
    account = [a.pre_balance, a.deposit, a.withdraw, a.close_profit, a.commission, a.margin, a.frozen_margin,
               a.frozen_commission]
    return {"orders": orders, "trades": trades, "positions": positions, "account": account}

""" + REPORTING

# Monday: two lots bought at once, a buy resting below the market, and a
# close of one of today's lots resting above it (it freezes that lot).
TRADE_MONDAY = """
api = open_api(14)
bought = api.insert_order("SHFE.rb2705", "BUY", "OPEN", 2, 3600.0)
resting = api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, 3300.0)
settle(api, lambda: bought.status == "FINISHED")
closing = api.insert_order("SHFE.rb2705", "SELL", "CLOSETODAY", 1, 3650.0)
settle(api, lambda: api.get_position("SHFE.rb2705").volume_long_frozen_today == 1)
report("monday", state(api))
"""

DAY_END_TEXT = "交易日结束, 当日有效指令已撤单"


def environment(tmp_path):
    env = {key: value for key, value in os.environ.items()
           if key not in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE", "LXKIT2_NZ_URL")}
    env.update(APPDATA=str(tmp_path / "appdata"), TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8")
    return env


def start(tmp_path, code):
    return subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=environment(tmp_path),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def run(tmp_path, code):
    return run_scenario(tmp_path, PRELUDE, code, extra_env={"LXKIT2_NZ_URL": ""})[1]


def read_report(process, name):
    """The value `name` the process reported, read as soon as it is printed."""
    import json
    for line in process.stdout:
        key, _, text = line.partition("=")
        if key == name:
            return json.loads(text)
    raise AssertionError(process.stderr.read())


def paper_file(tmp_path):
    return tmp_path / "appdata" / "lxkit2" / "data" / "paper_accounts.sqlite3"


@pytest.mark.parametrize("ending", ["exit", "kill"])
def test_account_is_the_same_after_a_restart(tmp_path, ending):
    # "kill": the first process is killed with SIGKILL right after it reported the fill.
    first = start(tmp_path, TRADE_MONDAY + "print('waiting', flush=True); sys.stdin.read()\n")
    before = read_report(first, "monday")
    if ending == "kill":
        os.kill(first.pid, signal.SIGKILL)
    else:
        first.stdin.close()
    first.wait(timeout=60)
    assert before["trades"] and before["positions"]

    after = run(tmp_path, """
        api = open_api(14)
        report("restarted", state(api))
        resting = [o for o in api.get_order().values() if o.status == "ALIVE" and o.offset == "OPEN"][0]
        api.cancel_order(resting)
        settle(api, lambda: resting.status == "FINISHED")
        report("cancelled", [resting.status, resting.last_msg, api.get_account().frozen_margin])
    """)
    assert after["restarted"] == before
    # The resting order is live again: it can be cancelled, and what it froze is given back.
    assert after["cancelled"] == ["FINISHED", "已撤单", 0.0]


def test_a_later_date_settles_the_missed_days(tmp_path):
    monday = run(tmp_path, TRADE_MONDAY)["monday"]
    wednesday = run(tmp_path, """
        api = open_api(16)
        quote = api.get_quote("SHFE.rb2705")
        position = api.get_position("SHFE.rb2705")
        settle(api, lambda: position.position_profit_long != 0)
        account = api.get_account()
        report("wednesday", {
            "pre_settlement": quote.pre_settlement, "multiplier": quote.volume_multiple,
            "pre_balance": account.pre_balance, "balance": account.balance, "commission": account.commission,
            "position_profit": account.position_profit, "frozen_margin": account.frozen_margin,
            "position": [position.pos_long_today, position.pos_long_his, position.volume_long_yd,
                         position.volume_long_frozen_today + position.volume_long_frozen_his,
                         position.position_price_long],
            "orders": sorted([o.status, o.last_msg] for o in api.get_order().values()),
        })
    """)["wednesday"]
    (trade,) = monday["trades"].values()
    price, volume, commission = trade[3], trade[4], monday["account"][4]
    # Monday and Tuesday settled: the position's profit up to Tuesday's
    # settlement price (Wednesday's previous settlement) joins the balance.
    expected_pre_balance = round(10_000_000 - commission
                                 + (wednesday["pre_settlement"] - price) * wednesday["multiplier"] * volume, 2)
    assert wednesday["pre_balance"] == pytest.approx(expected_pre_balance, abs=0.005)
    assert wednesday["position"] == [0, volume, volume, 0, wednesday["pre_settlement"]]
    assert wednesday["commission"] == 0.0 and wednesday["frozen_margin"] == 0.0
    assert wednesday["balance"] == pytest.approx(wednesday["pre_balance"] + wednesday["position_profit"], abs=0.005)
    assert wednesday["orders"] == [["FINISHED", DAY_END_TEXT], ["FINISHED", DAY_END_TEXT], ["FINISHED", "全部成交"]]


@pytest.mark.parametrize("account", ["LxNz", "LxNzStock"])
def test_a_second_process_is_refused_the_same_account(tmp_path, account):
    login = f"from lxkit2 import {account}\nlogin = lambda: open_api(14, {account}())\n"
    first = start(tmp_path, login + "api = login()\nreport('ready', True)\nsys.stdin.read()\n")
    assert read_report(first, "ready") is True
    second = run(tmp_path, login + "report('second', outcome(login))")["second"]
    first.stdin.close()
    first.wait(timeout=60)
    assert second[0] == "RuntimeError"
    assert "已在另一个进程 (pid " + str(first.pid) + ")" in second[1]
    third = run(tmp_path, login + "report('third', outcome(login))")["third"]
    assert third == ["ok", ""]


def write_random_bytes(path):
    path.write_bytes(bytes(range(256)) * 16)


def write_foreign_database(path):
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE notes (text TEXT)")
        connection.execute("INSERT INTO notes VALUES ('kept')")
    connection.close()


def write_later_format(path):
    # Our header (application id "LXPA") with a format this version does not know.
    with sqlite3.connect(path) as connection:
        connection.execute("PRAGMA application_id = 1280856129")
        connection.execute("PRAGMA user_version = 3")
        connection.execute("CREATE TABLE futures_accounts (account_key TEXT)")
    connection.close()


@pytest.mark.parametrize("write", [write_random_bytes, write_foreign_database, write_later_format],
                         ids=["corrupt", "foreign", "later_format"])
def test_a_file_that_is_not_ours_is_refused_and_left_alone(tmp_path, write):
    path = paper_file(tmp_path)
    path.parent.mkdir(parents=True)
    write(path)
    content = path.read_bytes()
    refused = run(tmp_path, "report('login', outcome(lambda: open_api(14)))")["login"]
    assert refused[0] == "RuntimeError"
    assert str(path) in refused[1] and "文件未作改动" in refused[1]
    assert path.read_bytes() == content


# One lot of SHFE.rb2705 traded at an instant, at the opposite best of that
# instant, with what the account and the position show after it.
TRADE_AT = """
def at(day, hour, minute):
    return int(datetime.datetime(2026, 12, day, hour, minute, tzinfo=BEIJING).timestamp()) * 10**9

def trade_at(instant, direction, offset):
    api = LxApi(LxNz(), auth=LxAuth("paper-user", "paper-password"), _mock_date_time=instant, disable_print=True)
    quote = api.get_quote("SHFE.rb2705")
    price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
    order = api.insert_order("SHFE.rb2705", direction, offset, 1, price)
    settle(api, lambda: order.status == "FINISHED")
    position = api.get_position("SHFE.rb2705")
    values = {"price": order.trade_price, "volume_left": order.volume_left,
              "close_profit": api.get_account().close_profit, "pre_settlement": quote.pre_settlement,
              "open_price": position.open_price_long, "position_price": position.position_price_long,
              "lots": [position.pos_long_today, position.pos_long_his]}
    api.close()
    return values
"""


def make_format_1(path):
    """The file as the first format kept it: positions as sums, no lots."""
    with sqlite3.connect(path) as connection:
        connection.execute("DROP TABLE futures_position_lots")
        connection.execute("PRAGMA user_version = 1")
    connection.close()


@pytest.mark.parametrize("format_1", [False, True], ids=["lots", "format_1"])
def test_lots_are_closed_oldest_first_after_a_restart(tmp_path, format_1):
    bought = run(tmp_path, TRADE_AT + 'report("bought", [trade_at(at(14, 9, 30), "BUY", "OPEN"), '
                                      'trade_at(at(14, 10, 45), "BUY", "OPEN")])')["bought"]
    first, second = bought[0]["price"], bought[1]["price"]
    assert first != second and [b["volume_left"] for b in bought] == [0, 0]
    if format_1:
        make_format_1(paper_file(tmp_path))
    today = run(tmp_path, TRADE_AT + 'report("closed", trade_at(at(14, 13, 45), "SELL", "CLOSETODAY"))')["closed"]
    tuesday = run(tmp_path, TRADE_AT + 'report("closed", trade_at(at(15, 10, 0), "SELL", "CLOSE"))')["closed"]
    # 10 yuan a point; a format-1 file holds one lot at the average price.
    average = (first + second) / 2
    oldest = average if format_1 else first
    left = average if format_1 else second
    assert today["volume_left"] == 0 and today["lots"] == [1, 0]
    assert today["close_profit"] == round((today["price"] - oldest) * 10, 2)
    assert today["open_price"] == left and today["position_price"] == left
    # Held overnight: counted from Monday's settlement price.
    assert tuesday["volume_left"] == 0 and tuesday["lots"] == [0, 0]
    assert tuesday["close_profit"] == round((tuesday["price"] - tuesday["pre_settlement"]) * 10, 2)
    with sqlite3.connect(paper_file(tmp_path)) as connection:
        assert connection.execute("PRAGMA user_version").fetchone() == (2,)
        assert connection.execute("SELECT count(*) FROM futures_position_lots").fetchone() == (0,)
    connection.close()


# A format-1 file whose long position (one lot bought on Monday at 09:30,
# one on Tuesday at 09:30) is changed: (the columns set, of the positions'
# table unless another is named; the value; what the refusal says after
# "账户 <key> ", or None for a file that converts). Prices per lot must lie
# from 1e-05 to 1e9, and every funds figure must be finite.
BAD = "1 手每手价格 {}, 不在合理价格 1e-05 到 1000000000 之内"
POSITION = "交易单元 0 的 SHFE.rb2705 持仓不合理: "
FUNDS = "的资金不合理: "
FORMAT_1_CHANGES = [
    (["long_today"], 2**63 - 1,
     POSITION + "多头今仓 (long_today) 为 9223372036854775807, 不是 0 到 2147483647 之间的手数"),
    (["long_his"], -1, POSITION + "多头昨仓 (long_his) 为 -1, 不是 0 到 2147483647 之间的手数"),
    (["short_yd"], 1.5, POSITION + "空头日初持仓 (short_yd) 为 1.5, 不是 0 到 2147483647 之间的手数"),
    (["long_frozen_today"], 2, POSITION + "多头今仓冻结 (long_frozen_today) 2 手, 超过今仓 1 手"),
    (["long_today_open_amount"], None, POSITION + "多头今仓开仓金额 (long_today_open_amount) 为 NULL, 不是正数"),
    (["long_today_open_amount"], float("nan"),
     POSITION + "多头今仓开仓金额 (long_today_open_amount) 为 NULL, 不是正数"),
    (["long_today_open_amount"], -36000.0,
     POSITION + "多头今仓开仓金额 (long_today_open_amount) 为 -36000.0, 不是正数"),
    (["short_his_position_amount"], float("inf"),
     POSITION + "空头昨仓持仓金额 (short_his_position_amount) 为 Inf, 不是数字"),
    # Finite, but no price: balance and available of -inf, or a phantom profit of the whole price.
    (["long_today_open_amount"], 1e308,
     POSITION + "多头今仓开仓金额 (long_today_open_amount) 为 1.0e+308, " + BAD.format("1e+308")),
    (["long_his_position_amount"], 1e-300,
     POSITION + "多头昨仓持仓金额 (long_his_position_amount) 为 1.0e-300, " + BAD.format("1e-300")),
    (["long_today_open_amount"], 1e9, None),
    (["long_today_open_amount"], 1.000001e9,
     POSITION + "多头今仓开仓金额 (long_today_open_amount) 为 1000001000.0, " + BAD.format("1000001000")),
    (["long_his_open_amount"], 1e-5, None),
    (["long_his_open_amount"], 9.9e-6,
     POSITION + "多头昨仓开仓金额 (long_his_open_amount) 为 9.9e-06, " + BAD.format("9.9e-06")),
    (["last_price"], 1e308, POSITION + "最新价 (last_price) 为 1.0e+308, 不在合理价格 1e-05 到 1000000000 之内"),
    (["last_price"], None, None),  # no price
    # Figures the account works out.
    (["futures_units.close_profit"], float("inf"), FUNDS + "平仓盈亏 (close_profit) 为 Inf, 不是有限的数"),
    (["futures_accounts.pre_balance"], None, FUNDS + "静态权益 (pre_balance) 为 NaN, 不是有限的数"),
    (["futures_accounts.pre_balance", "long_position_profit"], 1e308,
     FUNDS + "动态权益 (balance) 为 Inf, 不是有限的数"),
    (["long_margin", "short_margin"], 1e308, FUNDS + "保证金 (margin) 为 Inf, 不是有限的数"),
]


def format_version(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as connection:
        version = connection.execute("PRAGMA user_version").fetchone()[0]
        tables = {name for (name,) in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    connection.close()
    return version, "futures_position_lots" in tables


@pytest.mark.parametrize("columns, value, text", FORMAT_1_CHANGES,
                         ids=[f"{'+'.join(row[0])}={row[1]}" for row in FORMAT_1_CHANGES])
def test_a_format_1_file_with_impossible_positions_or_funds_is_refused_unconverted(tmp_path, columns, value, text):
    run(tmp_path, TRADE_AT + 'trade_at(at(14, 9, 30), "BUY", "OPEN")')
    run(tmp_path, TRADE_AT + 'trade_at(at(15, 9, 30), "BUY", "OPEN")')
    path = paper_file(tmp_path)
    make_format_1(path)
    with sqlite3.connect(path) as connection:
        (key,) = connection.execute("SELECT account_key FROM futures_accounts").fetchone()
        assert connection.execute("SELECT long_today, long_his FROM futures_positions").fetchall() == [(1, 1)]
        for column in columns:
            table, _, column = column.rpartition(".")
            connection.execute(f"UPDATE {table or 'futures_positions'} SET {column} = ?", (value,))
    connection.close()
    content = path.read_bytes()
    if text is None:
        assert run(tmp_path, "report('login', outcome(lambda: open_api(15)))")["login"] == ["ok", ""]
        assert format_version(path) == (2, True)
        return
    for _ in range(2):  # refused again the same way: nothing was converted
        refused = run(tmp_path, "report('login', outcome(lambda: open_api(15)))")["login"]
        assert refused[0] == "RuntimeError"
        assert str(path) in refused[1] and "旧格式 (版本 1) 文件无法转换, 账户 " + key + " " + text in refused[1]
        assert refused[1].endswith("文件未作改动; 请移走或修复该文件后重试")
        assert path.read_bytes() == content
    assert format_version(path) == (1, False)


def test_a_converted_file_refused_later_says_it_was_converted(tmp_path):
    # Good positions convert (and stay converted); an order's text that is no
    # UTF-8 then refuses the login, which must not call the file unchanged.
    run(tmp_path, TRADE_AT + 'trade_at(at(14, 9, 30), "BUY", "OPEN")')
    path = paper_file(tmp_path)
    make_format_1(path)
    with sqlite3.connect(path) as connection:
        connection.execute("UPDATE futures_orders SET last_msg = CAST(X'FF' AS TEXT)")
    connection.close()
    refused = run(tmp_path, "report('login', outcome(lambda: open_api(14)))")["login"]
    assert refused[0] == "RuntimeError" and str(path) in refused[1]
    assert "文件已从旧格式 (版本 1) 转换为版本 2, 账户数据未变, 此外未作改动" in refused[1]
    assert "文件未作改动" not in refused[1]
    assert format_version(path) == (2, True)
    # The next process finds the file as the conversion left it: unchanged by that one.
    again = run(tmp_path, "report('login', outcome(lambda: open_api(14)))")["login"]
    assert again[0] == "RuntimeError" and "文件未作改动" in again[1]


def test_lots_that_do_not_add_up_refuse_the_login_and_stay(tmp_path):
    run(tmp_path, TRADE_AT + 'trade_at(at(14, 9, 30), "BUY", "OPEN")')
    path = paper_file(tmp_path)
    with sqlite3.connect(path) as connection:
        connection.execute("UPDATE futures_position_lots SET volume = 2")
    connection.close()
    content = path.read_bytes()
    refused = run(tmp_path, "report('login', outcome(lambda: open_api(14)))")["login"]
    assert refused[0] == "RuntimeError"
    assert str(path) in refused[1] and "SHFE.rb2705 持仓明细与持仓手数不符" in refused[1]
    assert path.read_bytes() == content


def test_the_local_simulated_account_stays_in_memory(tmp_path):
    values = run(tmp_path, """
        api = open_api(14, LxSim())
        order = api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, 3600.0)
        settle(api, lambda: order.status == "FINISHED")
        report("volume_left", order.volume_left)
    """)
    assert values["volume_left"] == 0
    assert not paper_file(tmp_path).exists()


# Securities: a market buy of 500 shares on Monday; the shares bought that
# day cannot be sold that day, also not after a restart, and can the next day.
STOCK = "SSE.510300"
STOCK_STATE = """
from lxkit2 import LxNzStock

def stock_state(api):
    a = api.get_account()
    p = api.get_position(STOCK)
    return {
        "account": [a.available, a.buy_frozen_balance, a.buy_frozen_fee, a.buy_balance_today, a.buy_fee_today,
                    a.deposit, a.withdraw, a.cost, a.asset_his, a.available_his],
        "position": [p.volume, p.volume_his, p.buy_volume_today, p.sell_volume_today, p.cost, p.create_date,
                     p.buy_balance_today, p.buy_fee_today],
        "orders": {key: plain([o.direction, o.volume_orign, o.volume_left, o.price_type, o.limit_price, o.status,
                               o.status_msg, o.insert_date_time])
                   for key, o in api.get_order().items()},
        "trades": {key: [t.order_id, t.direction, t.volume, t.price, t.fee, t.trade_date_time]
                   for key, t in api.get_trade().items()},
    }

def try_sell(api):
    try:
        order = api.insert_order(STOCK, "SELL", 100)
    except Exception as error:
        return ["refused", str(error)]
    settle(api, lambda: order.status == "FINISHED")
    return [order.volume_left, order.status_msg]
"""


def test_securities_account_lasts_and_its_shares_become_sellable_the_next_day(tmp_path):
    prelude = f"STOCK = {STOCK!r}\n" + STOCK_STATE
    monday = run(tmp_path, prelude + """
api = open_api(14, LxNzStock())
bought = api.insert_order(STOCK, "BUY", 500)
settle(api, lambda: bought.status == "FINISHED")
resting = api.insert_order(STOCK, "BUY", 100, round(api.get_quote(STOCK).last_price * 0.95, 3))
settle(api, lambda: api.get_account().buy_frozen_balance > 0)
report("monday", stock_state(api))
""")["monday"]
    assert monday["position"][:3] == [500, 0, 500]

    again = run(tmp_path, prelude + """
api = open_api(14, LxNzStock())
report("again", stock_state(api))
report("sell", try_sell(api))
""")
    assert again["again"] == monday
    assert again["sell"][0] in ("refused", 100), again["sell"]  # bought today: nothing of it sells today

    tuesday = run(tmp_path, prelude + """
api = open_api(15, LxNzStock())
report("tuesday", stock_state(api))
report("sell", try_sell(api))
""")
    position, account = tuesday["tuesday"]["position"], tuesday["tuesday"]["account"]
    assert position[:3] == [500, 500, 0]
    assert account[1] == 0.0 and account[2] == 0.0  # the resting buy ended with Monday
    assert account[9] == pytest.approx(monday["account"][0] + monday["account"][1] + monday["account"][2], abs=0.005)
    assert tuesday["sell"][0] == 0, tuesday["sell"]
    # Monday's two orders ended (the refused sell was never an order of the counter).
    statuses = [order[5] for order in tuesday["tuesday"]["orders"].values()]
    assert statuses == ["FINISHED"] * 2, again["sell"]


# A full disk: the data directory's files may not grow past the largest of
# them (a file-size limit on the process), so commits start failing after a
# few orders. Each order is placed and then read back at once; the order
# that could not be committed is refused with the reason and changes
# nothing. With the limit lifted, the next order goes through, and a new
# process finds exactly what the first one was shown.
FULL_DISK = """
import os, resource

STORE = os.path.join(os.environ["APPDATA"], "lxkit2", "data")
FULL_TEXT = "未能写入磁盘"

def fill_the_disk():
    largest = max(os.path.getsize(os.path.join(STORE, name)) for name in os.listdir(STORE)
                  if name.startswith("paper_accounts.sqlite3"))
    resource.setrlimit(resource.RLIMIT_FSIZE, (largest, resource.RLIM_INFINITY))

def free_the_disk():
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

def own(seen):
    # The account as the counter keeps it: placeholders of refused orders are the module's own.
    seen = dict(seen)
    seen["orders"] = {key: order for key, order in seen["orders"].items() if "lxkit2|" not in key}
    return seen

api = open_api(14, ACCOUNT())
fill(api)  # committed before the disk fills
fill_the_disk()
done, refused = [], []
for _ in range(300):
    before = own(observe(api))
    order = place(api)
    if FULL_TEXT in message(order):
        refused.append([status(order), message(order), own(observe(api)) == before])
        if len(refused) == 3:
            break
    else:
        done.append(status(order))
free_the_disk()
after_space = place(api)
report("first", {"done": done, "refused": refused, "after_space": [status(after_space), message(after_space)],
                 "seen": own(observe(api))})
"""

# Each kind fills one order (a position to keep), then places orders that
# rest (each freezes money): with the clock frozen, the quote's first level
# fills one order only.
FUTURES_ORDERS = """
ACCOUNT = LxNz
def fill(api):
    order = api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, 3600.0)
    settle(api, lambda: order.status == "FINISHED")
def place(api):
    return api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, 3300.0)
observe = state
status = lambda order: [order.status, order.volume_left]
message = lambda order: order.last_msg
"""

SECURITIES_ORDERS = STOCK_STATE + """
STOCK = "SSE.510300"
ACCOUNT = LxNzStock
def fill(api):
    order = api.insert_order(STOCK, "BUY", 100)
    settle(api, lambda: order.status == "FINISHED")
def place(api):
    return api.insert_order(STOCK, "BUY", 100, round(api.get_quote(STOCK).last_price * 0.95, 3))
observe = stock_state
status = lambda order: [order.status, order.volume_left]
message = lambda order: order.status_msg
"""


@pytest.mark.parametrize("kind", [FUTURES_ORDERS, SECURITIES_ORDERS], ids=["futures", "securities"])
def test_an_order_that_cannot_be_committed_changes_nothing_and_the_next_process_finds_what_was_shown(
        tmp_path, kind):
    first = run(tmp_path, kind + FULL_DISK)["first"]
    lots = 1 if kind is FUTURES_ORDERS else 100
    assert all(done == ["ALIVE", lots] for done in first["done"])
    assert len(first["refused"]) == 3
    for order_status, text, unchanged in first["refused"]:
        assert order_status == ["FINISHED", lots]
        assert "未能写入磁盘" in text and str(paper_file(tmp_path)) in text and "本次操作未生效" in text
        assert unchanged
    assert first["after_space"][0] == ["ALIVE", lots]
    again = run(tmp_path, kind + """
api = open_api(14, ACCOUNT())
report("again", observe(api))
""")["again"]
    assert again == first["seen"]
    assert len(again["orders"]) == len(first["done"]) + 2 and len(again["trades"]) == 1


# An account that ran on Tuesday 2026-12-15, opened by a process whose clock
# is on Monday: the login is refused, naming both trading days, and the file
# keeps its bytes (a file of the first format stays unconverted). The
# refused process stays alive while a process on Tuesday logs in: the
# refusal holds no lock. That one finds the account as it was, and one on
# Wednesday, a day later, trades on after the settlement.
CLOCK_BEHIND = """
refused = outcome(lambda: open_api(14, ACCOUNT()))
report("monday", refused)
sys.stdin.read()
"""


@pytest.mark.parametrize("kind, format_1", [(FUTURES_ORDERS, False), (FUTURES_ORDERS, True),
                                            (SECURITIES_ORDERS, False)],
                         ids=["futures", "futures_format_1", "securities"])
def test_a_clock_behind_the_account_is_refused_and_the_file_stays_as_it_was(tmp_path, kind, format_1):
    tuesday = run(tmp_path, kind + """
api = open_api(15, ACCOUNT())
fill(api)
report("tuesday", observe(api))
api.close()
""")["tuesday"]
    path = paper_file(tmp_path)
    table = "futures_accounts" if kind is FUTURES_ORDERS else "securities_accounts"
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as connection:
        ((key, day),) = connection.execute(f"SELECT account_key, trading_day FROM {table}").fetchall()
    connection.close()
    assert day == 20261215
    if format_1:
        make_format_1(path)
    content = path.read_bytes()
    monday = start(tmp_path, kind + CLOCK_BEHIND)
    try:
        refused = read_report(monday, "monday")
        assert refused == ["RuntimeError", "用户登录失败, 模拟账户 " + key + " 上次运行已到交易日 20261215, "
                           "本机时钟的交易日是 20261214, 早于上次运行; 登录被拒绝 (模拟账户数据文件 " + str(path) +
                           "), 文件未作改动; 请校正本机时钟 (或 _mock_date_time) 后再登录"]
        assert path.read_bytes() == content
        assert format_version(path) == ((1, False) if format_1 else (2, True))
        again = run(tmp_path, kind + """
api = open_api(15, ACCOUNT())
report("again", observe(api))
""")["again"]
    finally:
        monday.stdin.close()
        monday.wait(timeout=60)
    assert again == tuesday and again["trades"]
    assert format_version(path) == (2, True)
    later = run(tmp_path, kind + """
api = open_api(16, ACCOUNT())
report("later", [len(observe(api)["trades"]), outcome(lambda: fill(api))])
""")["later"]
    assert later == [1, ["ok", ""]]


@pytest.mark.parametrize("kind", [FUTURES_ORDERS, SECURITIES_ORDERS], ids=["futures", "securities"])
def test_a_clock_moved_back_within_a_process_is_refused_too(tmp_path, kind):
    values = run(tmp_path, kind + """
api = open_api(15, ACCOUNT())
fill(api)
tuesday = observe(api)
api.close()
report("monday", outcome(lambda: open_api(14, ACCOUNT())))
api = open_api(15, ACCOUNT())
report("same", observe(api) == tuesday)
""")
    assert values["monday"][0] == "RuntimeError"
    assert "上次运行已到交易日 20261215, 本机时钟的交易日是 20261214, 早于上次运行; 登录被拒绝" in values["monday"][1]
    assert values["same"] is True


def flip_an_index_entry(connection):
    # The greatest order id in the orders' index, its last character made
    # greater still: the index stays in order (the quick check passes), but
    # names an order the table does not hold.
    (order_id,) = connection.execute("SELECT max(order_id) FROM futures_orders").fetchone()
    (page,) = connection.execute("SELECT rootpage FROM sqlite_master WHERE tbl_name = 'futures_orders' "
                                 "AND type = 'index'").fetchone()
    return page, order_id.encode(), order_id[:-1].encode() + b"~"


def overwrite_a_text(connection):
    # A message of an order in the table's page, overwritten with bytes that are not UTF-8.
    (page,) = connection.execute("SELECT rootpage FROM sqlite_master WHERE name = 'futures_orders'").fetchone()
    text = "全部成交".encode()
    return page, text, b"\xff" * len(text)


@pytest.mark.parametrize("damage", [flip_an_index_entry, overwrite_a_text], ids=["index", "text"])
def test_a_damaged_file_is_refused_with_its_path_and_left_alone(tmp_path, damage):
    run(tmp_path, TRADE_MONDAY)
    path = paper_file(tmp_path)
    assert stat.S_IMODE(path.stat().st_mode) == 0o600  # the user's own
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    page_size = connection.execute("PRAGMA page_size").fetchone()[0]
    page, old, new = damage(connection)
    connection.close()
    data = bytearray(path.read_bytes())
    start = (page - 1) * page_size
    at = data.index(old, start, start + page_size)
    data[at:at + len(old)] = new
    path.write_bytes(bytes(data))
    copy = tmp_path / "copy.sqlite3"
    copy.write_bytes(bytes(data))
    connection = sqlite3.connect(copy)
    assert connection.execute("PRAGMA quick_check").fetchone() == ("ok",)  # what the quick check misses
    connection.close()

    refused = run(tmp_path, "report('login', outcome(lambda: open_api(14)))")["login"]
    assert refused[0] == "RuntimeError"
    assert str(path) in refused[1] and "已损坏" in refused[1] and "文件未作改动" in refused[1]
    assert path.read_bytes() == bytes(data)


def test_a_refused_securities_order_is_not_kept(tmp_path):
    prelude = f"STOCK = {STOCK!r}\n" + STOCK_STATE
    first = run(tmp_path, prelude + """
api = open_api(14, LxNzStock())
odd = api.insert_order(STOCK, "BUY", 150)
bought = api.insert_order(STOCK, "BUY", 100)
settle(api, lambda: bought.status == "FINISHED")
report("first", [odd.order_id, odd.status, sorted(order.order_id for order in api.get_order().values())])
""")["first"]
    assert first[1] == "FINISHED" and first[0] in first[2]
    again = run(tmp_path, prelude + """
api = open_api(14, LxNzStock())
report("again", sorted(order.order_id for order in api.get_order().values()))
""")["again"]
    assert again == [order_id for order_id in first[2] if order_id != first[0]]


# Securities held across processes, every figure of the day and of the time
# before it worked by hand. 200 SSE.510300 bought on Tuesday 2026-09-01 at
# 3.090 (618.00, commission at its minimum of 5.00); a new process on
# Wednesday finds them at Tuesday's close (3.163) and sells 100 at the bid
# (3.182: 318.20, fee 5.00 + 0.16 stamp duty); one on the Monday after the
# weekend finds the rest at Friday's close (3.266), Thursday and Friday
# rolled by no process.
HELD = """
from lxkit2 import LxNzStock
STOCK = "SSE.510300"

def september(day):
    return int(datetime.datetime(2026, 9, day, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9

def open_stock(day):
    api = LxApi(LxNzStock(), auth=LxAuth("paper-user", "paper-password"), _mock_date_time=september(day),
                disable_print=True)
    quote = api.get_quote(STOCK)
    settle(api, lambda: api.get_position(STOCK) is None or api.get_position(STOCK).last_price == quote.last_price)
    return api, quote

def figures(api):
    a, p = api.get_account(), api.get_position(STOCK)
    return {"account": {name: getattr(a, name) for name in ACCOUNT_FIGURES},
            "position": {name: getattr(p, name) for name in POSITION_FIGURES}}

def trade(api, direction, price):
    order = api.insert_order(STOCK, direction, 100 if direction == "SELL" else 200, price)
    settle(api, lambda: order.status == "FINISHED")
    settle(api, lambda: api.get_position(STOCK).volume == (200 if direction == "BUY" else 100))
    return [order.volume_left, order.status_msg]
"""

ACCOUNT_FIGURES = [
    "available", "available_his", "buy_frozen_balance", "buy_frozen_fee", "buy_balance_today", "buy_fee_today",
    "sell_balance_today", "sell_fee_today", "deposit", "withdraw", "drawable", "market_value", "asset", "asset_his",
    "dividend_balance_today", "cost", "hold_profit", "float_profit_today", "real_profit_today", "profit_today",
    "profit_rate_today"]
POSITION_FIGURES = [
    "volume_his", "volume", "last_price", "buy_volume_today", "buy_balance_today", "buy_fee_today",
    "sell_volume_today", "sell_balance_today", "sell_fee_today", "shared_volume_today", "devidend_balance_today",
    "buy_volume_his", "buy_balance_his", "buy_fee_his", "sell_volume_his", "sell_balance_his", "sell_fee_his",
    "cost_his", "cost", "market_value_his", "market_value", "float_profit_today", "real_profit_today",
    "profit_today", "profit_rate_today", "hold_profit", "real_profit_total", "real_profit_total_his",
    "profit_total", "profit_rate_total"]

# Figures left out of a stage are those of the stage before it.
NO_FLOWS = dict(buy_volume_today=0, buy_balance_today=0.0, buy_fee_today=0.0, sell_volume_today=0,
                sell_balance_today=0.0, sell_fee_today=0.0, shared_volume_today=0, devidend_balance_today=0.0)
HELD_POSITIONS = {
    # Tuesday, after the buy, at 3.090: nothing before today.
    "bought": dict(NO_FLOWS, volume_his=0, volume=200, last_price=3.090, buy_volume_today=200,
                   buy_balance_today=618.00, buy_fee_today=5.00, buy_volume_his=0, buy_balance_his=0.0,
                   buy_fee_his=0.0, sell_volume_his=0, sell_balance_his=0.0, sell_fee_his=0.0, cost_his=0.0,
                   cost=623.00, market_value_his=0.0, market_value=618.00, float_profit_today=-5.00,
                   real_profit_today=0.0, profit_today=-5.00, profit_rate_today=-5.00 / 623.00,
                   hold_profit=-5.00, real_profit_total=0.0, real_profit_total_his=0.0, profit_total=-5.00,
                   profit_rate_total=-5.00 / 623.00),
    # Wednesday, at 3.183: the day starts at 200 x 3.163 = 632.60.
    "next_day": dict(NO_FLOWS, volume_his=200, last_price=3.183, buy_volume_his=200, buy_balance_his=618.00,
                     buy_fee_his=5.00, cost_his=623.00, market_value_his=632.60, market_value=636.60,
                     float_profit_today=4.00, profit_today=4.00, profit_rate_today=4.00 / 632.60,
                     hold_profit=13.60, profit_total=13.60, profit_rate_total=13.60 / 623.00),
    # 100 sold: realised today 318.20 - 5.16 - 100 x 3.163 = -3.26, floating
    # on the rest (3.183 - 3.163) x 100 = 2.00; realised in all against half
    # the cost (311.50): 1.54.
    "sold": dict(volume=100, sell_volume_today=100, sell_balance_today=318.20, sell_fee_today=5.16,
                 cost=311.50, market_value=318.30, float_profit_today=2.00, real_profit_today=-3.26,
                 profit_today=-1.26, profit_rate_today=-1.26 / 632.60, hold_profit=6.80, real_profit_total=1.54,
                 profit_total=8.34, profit_rate_total=8.34 / 623.00),
    # Monday, at 3.272: the day starts at 100 x 3.266 = 326.60 (Friday's close).
    "after_weekend": dict(NO_FLOWS, volume_his=100, volume=100, last_price=3.272, sell_volume_his=100,
                          sell_balance_his=318.20, sell_fee_his=5.16, cost_his=311.50, cost=311.50,
                          market_value_his=326.60, market_value=327.20, float_profit_today=0.60,
                          real_profit_today=0.0, profit_today=0.60, profit_rate_today=0.60 / 326.60,
                          hold_profit=15.70, real_profit_total=1.54, real_profit_total_his=1.54, profit_total=17.24,
                          profit_rate_total=17.24 / 623.00),
}
NO_ACCOUNT_FLOWS = dict(buy_frozen_balance=0.0, buy_frozen_fee=0.0, buy_balance_today=0.0, buy_fee_today=0.0,
                        sell_balance_today=0.0, sell_fee_today=0.0, deposit=0.0, withdraw=0.0,
                        dividend_balance_today=0.0)
HELD_ACCOUNTS = {
    "bought": dict(NO_ACCOUNT_FLOWS, available=9_999_377.00, available_his=10_000_000.00, buy_balance_today=618.00,
                   buy_fee_today=5.00, drawable=9_999_377.00, market_value=618.00, asset=9_999_995.00,
                   asset_his=10_000_000.00, cost=623.00, hold_profit=-5.00, float_profit_today=-5.00,
                   real_profit_today=0.0, profit_today=-5.00, profit_rate_today=-5.00 / 10_000_000.00),
    "next_day": dict(NO_ACCOUNT_FLOWS, available_his=9_999_377.00, market_value=636.60, asset=10_000_013.60,
                     asset_his=10_000_009.60, hold_profit=13.60, float_profit_today=4.00, profit_today=4.00,
                     profit_rate_today=4.00 / 10_000_009.60),
    # The sale's 313.04 is available at once, drawable from the next day.
    "sold": dict(available=9_999_690.04, sell_balance_today=318.20, sell_fee_today=5.16, market_value=318.30,
                 asset=10_000_008.34, cost=311.50, hold_profit=6.80, float_profit_today=2.00,
                 real_profit_today=-3.26, profit_today=-1.26, profit_rate_today=-1.26 / 10_000_009.60),
    "after_weekend": dict(NO_ACCOUNT_FLOWS, available_his=9_999_690.04, drawable=9_999_690.04,
                          market_value=327.20, asset=10_000_017.24, asset_his=10_000_016.64, hold_profit=15.70,
                          float_profit_today=0.60, real_profit_today=0.0, profit_today=0.60,
                          profit_rate_today=0.60 / 10_000_016.64),
}


def test_securities_held_into_a_new_process_start_the_day_at_the_last_close(tmp_path):
    prelude = (f"ACCOUNT_FIGURES = {ACCOUNT_FIGURES!r}\nPOSITION_FIGURES = {POSITION_FIGURES!r}\n" + HELD)
    tuesday = run(tmp_path, prelude + """
api, quote = open_stock(1)
report("price", quote.ask_price1)
report("bought", [trade(api, "BUY", quote.ask_price1), figures(api)])
""")
    wednesday = run(tmp_path, prelude + """
api, quote = open_stock(2)
report("prices", [quote.pre_close, quote.last_price, quote.bid_price1])
report("next_day", figures(api))
report("sold", [trade(api, "SELL", quote.bid_price1), figures(api)])
""")
    monday = run(tmp_path, prelude + """
api, quote = open_stock(7)
report("prices", [quote.pre_close, quote.last_price])
report("after_weekend", figures(api))
""")
    # The market's prices the figures were worked from.
    assert tuesday["price"] == 3.090
    assert wednesday["prices"] == [3.163, 3.183, 3.182]
    assert monday["prices"] == [3.266, 3.272]
    assert tuesday["bought"][0] == [0, "全部成交"] and wednesday["sold"][0] == [0, "全部成交"]
    seen = {"bought": tuesday["bought"][1], "next_day": wednesday["next_day"], "sold": wednesday["sold"][1],
            "after_weekend": monday["after_weekend"]}
    position, account = {}, {}
    for stage, values in seen.items():
        position.update(HELD_POSITIONS[stage])
        account.update(HELD_ACCOUNTS[stage])
        assert set(position) == set(POSITION_FIGURES) and set(account) == set(ACCOUNT_FIGURES)
        for expected, shown in ((position, values["position"]), (account, values["account"])):
            wrong = {name: [shown[name], value] for name, value in expected.items()
                     if shown[name] != (pytest.approx(value, rel=1e-9) if "rate" in name else
                                        pytest.approx(value, abs=0.001))}
            assert not wrong, (stage, wrong)
        # Today's profit is what the day added to the account.
        assert values["account"]["profit_today"] == pytest.approx(
            values["account"]["asset"] - values["account"]["asset_his"], abs=0.001)


def test_securities_held_into_a_new_process_are_marked_without_a_subscription(tmp_path):
    # The counter asks for the quotes of what the account holds: a strategy
    # that never subscribes still sees its holding at the market's price.
    prelude = (f"ACCOUNT_FIGURES = {ACCOUNT_FIGURES!r}\nPOSITION_FIGURES = {POSITION_FIGURES!r}\n" + HELD)
    run(tmp_path, prelude + """
api, quote = open_stock(1)
trade(api, "BUY", quote.ask_price1)
""")
    wednesday = run(tmp_path, prelude + """
api = LxApi(LxNzStock(), auth=LxAuth("paper-user", "paper-password"), _mock_date_time=september(2),
            disable_print=True)
settle(api, lambda: api.get_position(STOCK).last_price != 3.163)
report("held", [api.get_position(STOCK).last_price, api.get_account().profit_today])
""")
    assert wednesday["held"] == [3.183, 4.00]
