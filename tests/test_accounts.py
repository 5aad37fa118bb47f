"""The account classes as Python sees them, without an engine: constructors,
keys, trimming, trading-unit checks, the LxSim settings that need no engine
and the backtest statistics dictionary."""
import math
import re

import pytest

RANGE = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
NOT_ATTACHED = "LxApi 实例未正确初始化."
STAT_KEYS = ["init_balance", "balance", "max_drawdown", "profit_loss_ratio", "winning_rate", "ror",
             "annual_yield", "sharpe_ratio", "lxkit_punchline"]
ACCOUNT_CLASSES = ["LxAccount", "LxNz", "LxSim", "LxCtp", "LxRohon", "LxJees", "LxYida", "LxCtpMini", "LxNzStock"]
UNIT_CLASSES = ["LxAccount", "LxNz", "LxNzStock", "LxCtp", "LxRohon"]


def make(lxkit2, name, **kwargs):
    if name == "LxAccount":
        kwargs = {"broker_id": "9999", "account_id": "A1", "password": "pw", **kwargs}
    return getattr(lxkit2, name)(**kwargs)


@pytest.mark.parametrize("name", ACCOUNT_CLASSES)
def test_every_account_class_derives_from_the_base_and_takes_no_new_attributes(lxkit2, name):
    account = make(lxkit2, name)
    assert isinstance(account, lxkit2.LxBaseAccount)
    with pytest.raises(AttributeError):
        account.note = "x"
    with pytest.raises(AttributeError):
        account._account_key = "other"


def test_the_base_class_cannot_be_made(lxkit2):
    with pytest.raises(TypeError):
        lxkit2.LxBaseAccount()


@pytest.mark.parametrize("name, kwargs, key", [
    ("LxAccount", {"broker_id": " 9999 ", "account_id": "  A1\t", "password": " pw "}, "A1"),
    ("LxCtp", {"user_name": " u1 "}, " u1 "),
    ("LxCtpMini", {"user_name": " u1 "}, " u1 "),
    ("LxRohon", {"user_name": " u1 "}, "u1"),
    ("LxJees", {"user_name": " u1 "}, "u1"),
    ("LxYida", {"user_name": "\nu1 "}, "u1"),
    ("LxCtp", {}, ""),
    ("LxNz", {}, ""),
    ("LxNzStock", {"_td_url": "wss://example.invalid/trade"}, ""),
    ("LxSim", {"account_id": "my-sim"}, "my-sim"),
])
def test_account_keys_and_trimming(lxkit2, name, kwargs, key):
    assert make(lxkit2, name, **kwargs)._account_key == key


def test_lxsim_without_account_id_is_keyed_by_its_address(lxkit2):
    first, second = lxkit2.LxSim(), lxkit2.LxSim(5000000.0)
    assert re.fullmatch(r"-?[1-9][0-9]*", first._account_key)
    assert first._account_key != second._account_key


@pytest.mark.parametrize("call", [
    lambda m: m.LxAccount("9999", "A1"),
    lambda m: m.LxNz(default_trading_unit=1.5),
    lambda m: m.LxCtp(default_trading_unit=2 ** 31),
    lambda m: m.LxJees(default_trading_unit=1),
    lambda m: m.LxSim(init_balance="10"),
    lambda m: m.LxCtpMini(td_url=None),
])
def test_arguments_of_the_wrong_type_are_refused(lxkit2, call):
    with pytest.raises(TypeError):
        call(lxkit2)


def test_lxsim_takes_an_integer_balance(lxkit2):
    assert lxkit2.LxSim(init_balance=1)._account_key


@pytest.mark.parametrize("balance", [math.nan, math.inf, -math.inf])
def test_lxsim_refuses_a_balance_that_is_not_finite(lxkit2, balance):
    with pytest.raises(ValueError):
        lxkit2.LxSim(balance)


@pytest.mark.parametrize("name", UNIT_CLASSES)
@pytest.mark.parametrize("unit", [100, -1])
def test_default_trading_unit_outside_the_range_is_refused(lxkit2, name, unit):
    with pytest.raises(ValueError, match=f"^{re.escape(RANGE)}$"):
        make(lxkit2, name, default_trading_unit=unit)


@pytest.mark.parametrize("name", UNIT_CLASSES)
def test_no_default_trading_unit_is_accepted(lxkit2, name):
    make(lxkit2, name, default_trading_unit=0)


def test_lxaccount_fails_with_the_error_of_the_mac_address_lookup(lxkit2, monkeypatch):
    from lxkit2 import _utils

    def broken():
        raise OSError("no network interface")

    monkeypatch.setattr(_utils, "get_mac_address", broken)
    with pytest.raises(OSError, match="no network interface"):
        lxkit2.LxAccount("9999", "A1", "pw")


def test_lxkit_stat_before_a_backtest(lxkit2):
    sim = lxkit2.LxSim()
    stat = sim.lxkit_stat
    assert list(stat) == STAT_KEYS
    assert all(isinstance(stat[key], float) and stat[key] == 0.0 for key in STAT_KEYS[:-1])
    assert stat["lxkit_punchline"] == ""
    assert sim.lxkit_stat is not stat
    with pytest.raises(AttributeError):
        sim.lxkit_stat = {}


@pytest.mark.parametrize("call", [
    lambda sim: sim.set_margin("SHFE.rb2405", 1.0),
    lambda sim: sim.get_margin("SHFE.rb2405"),
    lambda sim: sim.set_commission("SHFE.rb2405", 1.0),
    lambda sim: sim.get_commission("SHFE.rb2405", type="OPEN"),
])
def test_lxsim_settings_need_an_api_object(lxkit2, call):
    with pytest.raises(RuntimeError, match=f"^{re.escape(NOT_ATTACHED)}$"):
        call(lxkit2.LxSim())


@pytest.mark.parametrize("symbol", ["DCE.m2405", "shfe.rb2405", "rb2405"])
def test_close_today_commission_only_on_shfe(lxkit2, symbol):
    with pytest.raises(ValueError, match="^非上期所合约不支持平今 CLOSETODAY.$"):
        lxkit2.LxSim().set_commission(symbol, 1.0, "CLOSETODAY")
