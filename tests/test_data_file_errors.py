"""Broken recorded market data: every kind of broken file ends the call that
needs it at once with the engine's text, which names the file and the line,
and a later call refuses again instead of handing out an empty quote or
series. Each scenario runs in an interpreter of its own, since the process
has one live engine and only the first LxApi's _md_url reaches it."""
import json
import pathlib

import pytest

from scenario import REPORTING, run_scenario

INSTRUMENT = {"ins_class": "FUTURE", "price_tick": 1, "volume_multiple": 10, "pre_settlement": 3600}
GOOD_TICKS = "datetime,last_price\n2024-03-12 09:00:00,3650\n2024-03-12 09:00:01,3651\n"
# After the recorded ticks: the latest of them is the quote at once.
AFTER_THE_RECORDING = 1_710_226_800_000_000_000  # 2024-03-12 15:00 at UTC+8

PRELUDE = REPORTING + """\
from lxkit2 import LxApi
"""


def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return path


# symbol -> (tick file content or None for none, the error after "<tick file>:" or None)
TICK_FILES = {
    "SHFE.cu2405": ("datetime,last_price\n2024-03-12 09:00:00,3650\n2024-03-12 09:00:01,36x0\n",
                    "3: 列 'last_price': '36x0' 不是数字"),
    "SHFE.cu2406": ("datetime,last_price,colour\n", "1: 未知的列 'colour'"),
    "SHFE.cu2407": (b"datetime,last_price\n2024-03-12 09:00:00,3650\xff\n", "2: 不是有效的 UTF-8 编码"),
    "SHFE.cu2408": ("datetime,last_price\n2024-03-12 09:00:01,3650\n2024-03-12 09:00:00,3651\n",
                    "3: 时间不晚于上一行"),
    # A recording cut short: its header alone, whole or cut inside it.
    "SHFE.cu2413": ("datetime,last_price,volume\n", " 文件只有表头, 没有行情数据"),
    "SHFE.cu2414": ("datetime,last_price,volume", " 文件只有表头, 没有行情数据"),
    "SHFE.cu2415": ("datetime,last_price,vol", "1: 未知的列 'vol'"),
}


@pytest.fixture
def market(tmp_path):
    """A data directory with one instrument per kind of broken file, and
    two good ones (one of them with a broken bar file)."""
    directory = tmp_path / "market"
    symbols = [*TICK_FILES, "SHFE.cu2409", "SHFE.cu2410", "SHFE.cu2411", "SHFE.cu2412"]
    write(directory / "instruments.json", json.dumps([{"symbol": symbol, **INSTRUMENT} for symbol in symbols]))
    for symbol, (content, _) in TICK_FILES.items():
        write(directory / "tick" / f"{symbol}.csv", content)
    # SHFE.cu2409: no tick file at all.
    write(directory / "tick" / "SHFE.cu2410.csv", GOOD_TICKS)
    write(directory / "kline" / "SHFE.cu2410" / "60.csv",
          "datetime,open,high,low,close\n2024-03-12 09:00:00,3650,3652,3649,oops\n")
    # SHFE.cu2411: a link that leads out of the data directory.
    (directory / "tick" / "SHFE.cu2411.csv").symlink_to(write(tmp_path / "elsewhere.csv", GOOD_TICKS))
    write(directory / "tick" / "SHFE.cu2412.csv", GOOD_TICKS)
    return directory


def test_each_broken_file_is_named_at_once_and_refused_again(tmp_path, market):
    _, values = run_scenario(tmp_path, PRELUDE, f"""
        api = LxApi(auth="data-user,data-password", _md_url={market.as_uri()!r},
                    _mock_date_time={AFTER_THE_RECORDING}, disable_print=True)
        symbols = {[*TICK_FILES, "SHFE.cu2409", "SHFE.cu2411"]!r}
        report("quotes", {{symbol: [outcome(lambda: api.get_quote(symbol)) for _ in range(2)] for symbol in symbols}})
        report("quote_list", outcome(lambda: api.get_quote_list(["SHFE.cu2412", "SHFE.cu2405"])))
        report("tick_serial", [outcome(lambda: api.get_tick_serial("SHFE.cu2405")) for _ in range(2)])
        report("header_only_serial", outcome(lambda: api.get_tick_serial("SHFE.cu2413")))
        report("kline_serial", [outcome(lambda: api.get_kline_serial("SHFE.cu2410", 60)) for _ in range(2)])
        # The broken files leave the good ones served.
        report("good", [api.get_quote("SHFE.cu2412").last_price, api.get_quote("SHFE.cu2410").last_price,
                        api.get_quote_list(["SHFE.cu2412"])[0].last_price])
        api.close()
    """)
    tick = market / "tick"
    failed = "合约代码 {} 行情订阅失败, {}"
    expected = {symbol: [["RuntimeError", failed.format(symbol, f"{tick / (symbol + '.csv')}:{error}")]] * 2
                for symbol, (_, error) in TICK_FILES.items()}
    expected["SHFE.cu2409"] = [["RuntimeError", failed.format(
        "SHFE.cu2409", f"行情数据文件不存在: {tick / 'SHFE.cu2409.csv'}")]] * 2
    expected["SHFE.cu2411"] = [["RuntimeError", failed.format(
        "SHFE.cu2411", f"行情数据文件 {tick / 'SHFE.cu2411.csv'} 指向数据目录 {market} 之外")]] * 2
    assert values["quotes"] == expected
    assert values["quote_list"] == ["RuntimeError", failed.format(
        "SHFE.cu2412,SHFE.cu2405", f"{tick / 'SHFE.cu2405.csv'}:{TICK_FILES['SHFE.cu2405'][1]}")]
    series_text = "合约代码 {} 数据订阅失败, {}"
    assert values["tick_serial"] == [["RuntimeError", series_text.format(
        "SHFE.cu2405", f"{tick / 'SHFE.cu2405.csv'}:3: 列 'last_price': '36x0' 不是数字")]] * 2
    assert values["header_only_serial"] == ["RuntimeError", series_text.format(
        "SHFE.cu2413", f"{tick / 'SHFE.cu2413.csv'}: 文件只有表头, 没有行情数据")]
    assert values["kline_serial"] == [["RuntimeError", series_text.format(
        "SHFE.cu2410", f"{market / 'kline' / 'SHFE.cu2410' / '60.csv'}:2: 列 'close': 'oops' 不是数字")]] * 2
    assert values["good"] == [3651.0, 3651.0, 3651.0]


NESTED = "[" * 1_000_000 + "]" * 1_000_000


@pytest.mark.parametrize("instruments, address, expected", [
    ('[\n  {"symbol": "SHFE.cu2405",\n   "ins_class": FUTURE}\n]', None,
     "{file}:3: JSON 无效, 偏移 46: Invalid value."),
    (NESTED, None, "{file}: JSON 无效: nested deeper than 256 levels"),
    (b'[{"symbol": "SHFE.cu2405", "instrument_name": "\xe9\x93", "ins_class": "FUTURE"}]', None,
     "{file}:1: 不是有效的 UTF-8 编码"),
    ("[]", "ws://md-user:md-secret@127.0.0.1:7777/md",
     "行情地址的协议 ws:// 不受支持, 请使用 file:// 开头的地址或行情数据目录的路径."),
    ("[]", "https://127.0.0.1/md", "行情地址的协议 https:// 不受支持, 请使用 file:// 开头的地址或行情数据目录的路径."),
    (None, None, "行情数据文件不存在: {file}"),
], ids=["malformed_instruments", "instruments_nested_a_million_deep", "instruments_not_utf8", "websocket_address",
        "https_address", "no_instruments_file"])
def test_the_api_refuses_a_market_it_cannot_read(tmp_path, instruments, address, expected):
    directory = tmp_path / "market"
    directory.mkdir()
    file = directory / "instruments.json"
    if instruments is not None:
        write(file, instruments)
    _, values = run_scenario(tmp_path, PRELUDE, f"""
        report("made", outcome(lambda: LxApi(auth="data-user,data-password", _md_url={address or directory.as_uri()!r},
                                             disable_print=True)))
    """)
    assert values["made"] == ["RuntimeError", expected.format(file=file)]
