"""Quotes, instrument information and contract queries on the synthetic market.

The market lists delivery months and names main contracts by the date of its
clock, and these tests share the live clock of the process: a test that needs
a contract trading now or an option series listed now asks the market for it.
What holds only at a fixed instant (a main contract's roll, a tie between two
strikes of one series) runs in an interpreter of its own on a frozen clock.
Expired contracts named here are requested by the test that lists them: a
requested contract stays in the engine's lists whatever its age."""
import json
import math
import time

import pytest

FUTURE = "SHFE.rb2405"
OPTION = "SHFE.cu2405C72000"
FINANCE_UNDERLYING = "SSE.510050"

# Members whose value the quote field list writes under the same name.
RECORD_MEMBERS = [
    "exchange_id", "last_price", "highest", "lowest", "open", "close", "average", "volume", "amount",
    "open_interest", "settlement", "upper_limit", "lower_limit", "pre_open_interest", "pre_settlement",
    "pre_close", "price_tick", "price_decs", "volume_multiple", "strike_price", "instrument_name", "expired",
    "delivery_year", "delivery_month", "product_id", "margin", "commission", "ins_class", "datetime",
    "expire_datetime", "last_exercise_datetime", "underlying_symbol",
] + [f"{side}_{kind}{level}" for side in ("ask", "bid") for kind in ("price", "volume") for level in range(1, 6)]


@pytest.fixture
def api(lxkit2, monkeypatch, tmp_path):
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    instance = lxkit2.LxApi(auth=lxkit2.LxAuth("u", "p"), disable_print=True)
    yield instance
    instance.close()


def same(value, recorded):
    # The field list writes NaN as "-".
    if recorded == "-":
        return isinstance(value, float) and math.isnan(value)
    return value == recorded


@pytest.mark.parametrize("symbol", [FUTURE, OPTION])
def test_quote_members_match_the_engine_record(api, symbol):
    quote = api.get_quote(symbol)
    record = json.loads(repr(quote))
    for member in RECORD_MEMBERS:
        if member in record:
            assert same(getattr(quote, member), record[member]), member
    assert quote.symbol == quote.instrument_id == quote._key == symbol
    assert record["instrument_id"] == symbol.split(".", 1)[1]
    assert str(quote) == repr(quote)
    # Within one round the current snapshot is the latest record.
    assert quote._get_last_price(False) == quote.last_price
    assert quote._get_datetime(False) == quote.datetime
    assert math.isnan(quote._get_last_price(True)) and quote._get_volume(True) == 0
    assert quote._get_datetime(True) == "1970-01-01 08:00:00.000000"
    days = int((record["expire_datetime"] - time.time()) / 86400 + 1.0)
    assert quote.expire_rest_days in (days, days - 1)


def test_text_fields_follow_each_quote(api):
    # Text fields are kept per field between reads: reads that alternate
    # between quotes must still see their own.
    quotes = [api.get_quote(FUTURE), api.get_quote(OPTION), api.get_quote(api.query_cont_quotes(product_id="rb")[0])]
    seen = [(quote.instrument_id, quote.exchange_id, quote.datetime) for quote in quotes * 2]
    expected = [(quote.symbol, "SHFE", quote._get_datetime(False)) for quote in quotes] * 2
    assert seen == expected
    assert len({datetime for _, _, datetime in seen}) > 1, "the case needs quotes of different instants"
    assert quotes[0].datetime is quotes[0].datetime, "a read of the same instant gives the same text"


def test_future_computed_members(api):
    quote = api.get_quote(FUTURE)
    assert quote.ins_class == "FUTURE"
    assert quote.option_class == "CALL" and quote.exercise_type == "A"
    assert quote.underlying_symbol == "" and quote._get_underlying_symbol(False) == ""
    assert quote.trading_time == {
        "day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"], ["13:30:00", "15:00:00"]],
        "night": [["21:00:00", "23:00:00"]],
    }
    assert list(quote.trading_time) == ["day", "night"]


def test_option_computed_members(api):
    quote = api.get_quote(OPTION)
    assert (quote.ins_class, quote.option_class, quote.exercise_type) == ("OPTION", "CALL", "A")
    assert quote.strike_price == 72000.0
    assert quote.underlying_symbol == quote._get_underlying_symbol(False) == "SHFE.cu2405"
    assert quote.last_exercise_datetime == json.loads(repr(quote))["last_exercise_datetime"] > 0


def test_quote_is_read_only_and_not_constructible(api, lxkit2):
    quote = api.get_quote(FUTURE)
    with pytest.raises(AttributeError):
        quote.last_price = 1.0
    with pytest.raises(TypeError):
        lxkit2.Quote()


def test_get_quote_list_keeps_order_and_shares_nodes(api):
    single = api.get_quote(FUTURE)
    quotes = api.get_quote_list([OPTION, FUTURE])
    assert [quote.symbol for quote in quotes] == [OPTION, FUTURE]
    assert quotes[1].last_price == single.last_price
    assert api.get_quote_list([]) == []


def test_query_symbol_info_frame(api):
    frame = api.query_symbol_info([FUTURE, OPTION, FUTURE])
    assert list(frame.columns) == [
        "instrument_id", "instrument_name", "exchange_id", "product_id", "price_tick", "volume_multiple",
        "underlying_symbol", "strike_price", "expired", "expire_datetime", "delivery_year", "delivery_month",
        "last_exercise_datetime", "upper_limit", "lower_limit", "pre_settlement", "pre_open_interest", "pre_close",
    ]
    assert list(frame["instrument_id"]) == ["rb2405", "cu2405C72000", "rb2405"]
    row = frame.iloc[1]
    assert (row["exchange_id"], row["product_id"], row["underlying_symbol"]) == ("SHFE", "cu_o", "SHFE.cu2405")
    assert row["strike_price"] == 72000 and row["volume_multiple"] == 5
    assert list(api.query_symbol_info(FUTURE)["instrument_id"]) == ["rb2405"]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda api: api.get_quote("SHFE.xx0000"), ValueError, "合约代码 SHFE.xx0000 不存在, 请检查合约代码是否填写正确."),
        (lambda api: api.get_quote_list([FUTURE, "DCE.none"]), ValueError, "合约代码 DCE.none 不存在, 请检查合约代码是否填写正确."),
        (lambda api: api.query_symbol_info((FUTURE,)), RuntimeError, "参数错误, symbol 仅支持 str 和 list 类型"),
        (lambda api: api.query_all_level_finance_options(FUTURE, 4000.0, "CALL", 0), ValueError, "不支持的标的合约 SHFE.rb2405"),
        (lambda api: api.query_all_level_finance_options(FINANCE_UNDERLYING, 2.5, "CALL"), ValueError, "参数 nearbys 非法"),
    ],
)
def test_refusals(api, call, error, text):
    with pytest.raises(error) as raised:
        call(api)
    assert str(raised.value) == text


def test_query_all_level_options_needs_option_class(api):
    with pytest.raises(TypeError):
        api.query_all_level_options(FINANCE_UNDERLYING, 2.5)


@pytest.mark.parametrize(
    "arguments, expected_prefix",
    [
        ({"ins_class": "FUTURE", "exchange_id": "SHFE", "product_id": "rb"}, "SHFE.rb"),
        ({"ins_class": "CONT", "product_id": "rb"}, "LX.m@SHFE.rb"),
        ({"exchange_id": "SHFE", "has_night": True}, "SHFE."),
    ],
)
def test_query_quotes_selects_by_every_condition(api, arguments, expected_prefix):
    symbols = api.query_quotes(**arguments)
    assert symbols and all(symbol.startswith(expected_prefix) for symbol in symbols)
    assert symbols == sorted(symbols)


def test_query_quotes_expired_split(api):
    api.get_quote(FUTURE)
    live = set(api.query_quotes("FUTURE", "SHFE", "rb", expired=False))
    gone = set(api.query_quotes("FUTURE", "SHFE", "rb", expired=True))
    assert FUTURE in gone and FUTURE not in live and live and not live & gone


def test_query_cont_quotes_returns_underlyings(api):
    # Which month is main depends on the date (the roll is pinned at fixed
    # instants below); whenever it runs, it is one listed rb month of a main month.
    (main,) = api.query_cont_quotes(product_id="rb")
    assert main in api.query_quotes("FUTURE", "SHFE", "rb", expired=False)
    assert api.get_quote(main).delivery_month in (1, 5, 10)
    shfe = api.query_cont_quotes("SHFE")
    assert shfe and all(symbol.startswith("SHFE.") for symbol in shfe)
    assert api.query_cont_quotes("CZCE", product_id="rb") == []


def nearest_series(api, option_class):
    """(year, month, symbols) of the finance option series of FINANCE_UNDERLYING
    that expires first among those listed now, standard contracts only."""
    live = api.query_options(FINANCE_UNDERLYING, option_class, expired=False, has_A=False)
    info = api.query_symbol_info(live)
    first = info.loc[info["last_exercise_datetime"].idxmin()]
    year, month = int(first["delivery_year"]), int(first["delivery_month"])
    return year, month, api.query_options(FINANCE_UNDERLYING, option_class, year, month, has_A=False)


def strikes_of(api, symbols):
    return dict(zip(symbols, api.query_symbol_info(symbols)["strike_price"]))


def test_query_options_conditions(api):
    year, month, chain = nearest_series(api, "CALL")
    prefix = f"SSE.510050C{year % 100:02d}{month:02d}M"
    assert len(chain) > 1 and all(symbol.startswith(prefix) for symbol in chain)
    symbol, strike = sorted(strikes_of(api, chain).items(), key=lambda item: item[1])[len(chain) // 2]
    assert symbol == f"{prefix}{round(strike * 1000):05d}"
    assert api.query_options(FINANCE_UNDERLYING, "CALL", year, month, strike + 1e-7, has_A=False) == [symbol]
    assert api.query_options(FINANCE_UNDERLYING, "call") == []
    api.get_quote(OPTION)
    assert api.query_options("SHFE.cu2405", expired=True) == [OPTION]
    assert api.query_options("SHFE.cu2405", expired=False) == []


def hand_split(api, symbols, price, call):
    strikes = strikes_of(api, symbols)
    ordered = sorted(symbols, key=lambda symbol: strikes[symbol])  # stable: symbol order among equal strikes
    distances = [abs(strikes[symbol] - price) for symbol in ordered]
    at = distances.index(min(distances))
    below, above = ordered[:at], ordered[at + 1:]
    return [below, [ordered[at]], above] if call else [above, [ordered[at]], below]


# Where the underlying's price lies among the strikes of the series.
PRICE_PLACES = {
    "at_a_strike": lambda strikes: strikes[len(strikes) // 2],
    "between_two_strikes": lambda strikes: (strikes[len(strikes) // 2] + strikes[len(strikes) // 2 + 1]) / 2,
    "below_every_strike": lambda strikes: strikes[0] / 2,
}


@pytest.mark.parametrize("option_class, place", [
    ("CALL", "at_a_strike"), ("PUT", "at_a_strike"), ("CALL", "between_two_strikes"), ("PUT", "below_every_strike")])
def test_all_level_options_split_by_hand(api, option_class, place):
    year, month, chain = nearest_series(api, option_class)
    price = PRICE_PLACES[place](sorted(set(strikes_of(api, chain).values())))
    levels = api.query_all_level_options(FINANCE_UNDERLYING, price, option_class, year, month, has_A=False)
    assert levels == hand_split(api, chain, price, option_class == "CALL")


@pytest.mark.parametrize("nearbys", [0, [0], [0, 99]])
def test_all_level_finance_options_nearest_expiry(api, nearbys):
    live = api.query_options(FINANCE_UNDERLYING, "PUT", expired=False)
    expiries = api.query_symbol_info(live)["last_exercise_datetime"]
    nearest = [symbol for symbol, expiry in zip(live, expiries) if expiry == min(expiries)]
    levels = api.query_all_level_finance_options(FINANCE_UNDERLYING, 2.2, "PUT", nearbys)
    assert sorted(sum(levels, [])) == sorted(nearest)
    assert levels == hand_split(api, nearest, 2.2, call=False)


def test_all_level_finance_options_out_of_range_nearbys_use_every_expiry(api):
    live = api.query_options(FINANCE_UNDERLYING, "CALL", expired=False)
    levels = api.query_all_level_finance_options(FINANCE_UNDERLYING, 2.2, "CALL", [99])
    assert sorted(sum(levels, [])) == sorted(live)


LISTING_PRELUDE = """\
import datetime
from lxkit2 import LxApi, LxAuth, LxBacktest, LxSim
"""


def listing_scenario(tmp_path, start, code):
    from scenario import REPORTING, run_scenario
    return run_scenario(tmp_path, LISTING_PRELUDE + REPORTING, f"""
        api = LxApi(LxSim(), auth=LxAuth("listing-user", "listing-password"), disable_print=True,
                    backtest=LxBacktest(start_dt=datetime.date(*{start!r}), end_dt=datetime.date(*{start!r}) + datetime.timedelta(days=3)))
    """ + code)[1]


def test_a_contract_not_listed_yet_says_when_it_lists(tmp_path):
    import datetime
    import re
    values = listing_scenario(tmp_path / "early", (2025, 6, 2), """
        report("not_listed", [outcome(lambda: api.get_quote("DCE.m2705")), outcome(lambda: api.get_kline_serial("DCE.m2705", 60))])
        report("unknown", outcome(lambda: api.get_quote("DCE.mm2705")))
        report("listed", api.get_quote("DCE.m2601").instrument_id)
    """)
    text = "合约 DCE.m2705 此时尚未上市 (上市日期: {}), 请检查合约代码或回测区间."
    kind, message = values["not_listed"][0]
    listing = re.fullmatch(re.escape(text).replace(r"\{\}", r"(\d{4}-\d\d-\d\d)"), message)
    assert kind == "ValueError" and listing, message
    assert values["not_listed"][1][1].endswith(message)
    assert values["unknown"] == ["ValueError", "合约代码 DCE.mm2705 不存在, 请检查合约代码是否填写正确."]
    assert values["listed"] == "DCE.m2601"
    # From that date on the contract trades; the trading day before it does not know it yet.
    day = datetime.date.fromisoformat(listing.group(1))
    values = listing_scenario(tmp_path / "listed", (day.year, day.month, day.day), """
        report("quote", api.get_quote("DCE.m2705").instrument_id)
    """)
    assert values["quote"] == "DCE.m2705"
    before = day - datetime.timedelta(days=3 if day.weekday() == 0 else 1)
    values = listing_scenario(tmp_path / "before", (before.year, before.month, before.day), """
        report("quote", outcome(lambda: api.get_quote("DCE.m2705")))
    """)
    assert values["quote"] == ["ValueError", message]


# Wednesday 2026-12-16 17:59:59 at UTC+8: the last instant of the trading date
# that lies 30 days before rb2701's last trading date (2027-01-15).
ROLL_EVE = (2026, 12, 16, 17, 59, 59)
# Exactly halfway between the strikes 2.35 and 2.40 of the series 2612, in
# binary floating point too (halfway between 2.40 and 2.45 is not).
TIE_PRICE = 2.375

FROZEN_PRELUDE = LISTING_PRELUDE + f"""\
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
FINANCE_UNDERLYING = {FINANCE_UNDERLYING!r}
TIE_PRICE = {TIE_PRICE!r}

def at(*fields):
    return int(datetime.datetime(*fields, tzinfo=BEIJING).timestamp()) * 10**9

api = LxApi(auth=LxAuth("frozen-user", "frozen-password"), _mock_date_time=at(*{ROLL_EVE!r}), disable_print=True)
"""


@pytest.fixture(scope="module")
def on_a_frozen_clock(tmp_path_factory):
    from scenario import MOVING_CLOCK, REPORTING, run_scenario
    return run_scenario(tmp_path_factory.mktemp("frozen"), REPORTING + MOVING_CLOCK + FROZEN_PRELUDE, """
        cont = api.get_quote("LX.m@SHFE.rb")
        report("roll_eve", [api.query_cont_quotes(product_id="rb"), cont.underlying_symbol])
        report("at_the_money", api.query_all_level_options(FINANCE_UNDERLYING, TIE_PRICE, "CALL", 2026, 12, has_A=False)[1])
        report("tie_strikes", api.query_symbol_info(["SSE.510050C2612M02350", "SSE.510050C2612M02400"])["strike_price"].tolist())
        move_clock(at(2026, 12, 17, 10, 0, 0))
        while cont.datetime < "2026-12-17 09:00":
            api.wait_update()
        report("next_day", [api.query_cont_quotes(product_id="rb"), cont.underlying_symbol])
    """)[1]


def test_the_main_contract_rolls_when_fewer_than_30_days_are_left(on_a_frozen_clock):
    assert on_a_frozen_clock["roll_eve"] == [["SHFE.rb2701"], "SHFE.rb2701"]
    assert on_a_frozen_clock["next_day"] == [["SHFE.rb2705"], "SHFE.rb2705"]


def test_all_level_options_at_the_money_is_the_lower_of_two_equally_near(api, on_a_frozen_clock):
    lower, upper = on_a_frozen_clock["tie_strikes"]
    assert TIE_PRICE - lower == upper - TIE_PRICE > 0
    assert on_a_frozen_clock["at_the_money"] == ["SSE.510050C2612M02350"]
    assert api.query_all_level_options("SHFE.none", 1.0, "CALL") == [[], [], []]
