"""Files the engine keeps (the trading-unit store) go to the per-user data
directory, never beside the interpreter, which a normal user cannot write and
every virtual environment shares."""
import os
import sys

from scenario import REPORTING, run_scenario

CODE = """\
import datetime, os, sys, time
from lxkit2 import LxApi, LxAuth, LxNz

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION = int(datetime.datetime(2026, 12, 14, 10, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxNz(default_trading_unit=3), auth=LxAuth("data-user", "data-password"), _mock_date_time=SESSION,
            disable_print=True)
quote = api.get_quote("SHFE.rb2705")
order = api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, quote.ask_price1)
api.wait_update(time.time() + 1)
report("unit", order.unit_id)
api.close()
"""


def test_trading_unit_store_lives_in_the_per_user_data_directory(tmp_path):
    data_home = tmp_path / "xdg-data"
    # No APPDATA: the XDG bases decide (configuration kept under the test's
    # directory too).
    _, values = run_scenario(tmp_path, REPORTING, CODE, extra_env={
        "APPDATA": "", "XDG_DATA_HOME": str(data_home), "XDG_CONFIG_HOME": str(tmp_path / "xdg-config")})
    assert values["unit"] == 3
    assert (data_home / "lxkit2" / "data" / "trade_unit.db").is_file()
    assert not os.path.exists(os.path.join(os.path.dirname(os.path.realpath(sys.executable)), ".lxkit2"))
