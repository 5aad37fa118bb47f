"""Strategy scenarios, each in an interpreter of its own.

The engine, its clock and a running backtest belong to the process, so a
test that moves the clock or ends a backtest runs its script in a fresh
interpreter, with its own configuration directory and without the settings
that point at a user service. A script tells its results by printing
`name=<json>` lines through `report`; `run_scenario` returns every printed
line and those values by name, and fails the test unless the script exits 0.
"""
import json
import os
import subprocess
import sys
import textwrap

# Functions a scenario script gets by putting these texts into its prelude.
REPORTING = """\
import json

def report(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

def outcome(call):
    try:
        call()
    except Exception as error:
        return [type(error).__name__, str(error)]
    return ["ok", ""]
"""

# The clock of the process moves with a construction of LxApi that names the
# instant: one refused at its login argument leaves no API object behind.
MOVING_CLOCK = """\
def move_clock(epoch_nano):
    try:
        LxApi(auth=0, _mock_date_time=epoch_nano, disable_print=True)
    except RuntimeError:
        pass
    else:
        raise AssertionError("a login of 0 was accepted")
"""

_USER_SERVICE_SETTINGS = ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE")


def run_scenario(tmp_path, prelude, code, prefix=(), timeout=300, extra_env=None):
    """Runs `prelude` followed by `code` (dedented) under `prefix` (a wrapper
    command such as a memory checker); returns (printed lines, reported
    values by name)."""
    env = {key: value for key, value in os.environ.items() if key not in _USER_SERVICE_SETTINGS}
    env.update(APPDATA=str(tmp_path / "appdata"), TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8")
    env.update(extra_env or {})
    completed = subprocess.run([*prefix, sys.executable, "-c", prelude + textwrap.dedent(code)], env=env,
                               capture_output=True, text=True, timeout=timeout)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    lines = completed.stdout.splitlines()
    values = {}
    for line in lines:
        name, separator, text = line.partition("=")
        if separator and name.isidentifier():
            values[name] = json.loads(text)
    return lines, values
