"""A strategy with a web GUI, run in an interpreter of its own and driven
line by line from the test: each command on its standard input is carried
out and answered with a `name=<json>` line, so the test can talk to the page
and the console over real sockets while the strategy waits or trades."""
import json
import os
import queue
import re
import subprocess
import sys
import threading

ADDRESS_LINE = re.compile(r"网页界面地址: (http://[\d.]+:\d+/)")

STRATEGY = """\
import datetime, json, sys, time
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxSim(account_id="web-sim"), auth=LxAuth("web-user", "web-password"), web_gui=WEB_GUI,
            _mock_date_time=SESSION_OPEN, disable_print=True)
say("ready", True)
for line in sys.stdin:
    command = json.loads(line)
    if command[0] == "wait":
        say("waited", api.wait_update(deadline=time.time() + command[1]))
    elif command[0] == "order":
        order = api.insert_order(command[1], "BUY", "OPEN", 1)
        while order.status != "FINISHED":
            api.wait_update(deadline=time.time() + 1)
        say("ordered", order.order_id)
    elif command[0] == "close":
        api.close()
        say("closed", True)
        break
"""


class Strategy:
    def __init__(self, tmp_path, web_gui="True", env=None, script=STRATEGY, script_file=None):
        """`script_file` (bytes, a path as the system gives it): the script is
        written there and run from its folder, rather than given with -c."""
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE")}
        environment.update(APPDATA=str(tmp_path / "appdata"), TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8")
        environment.update(env or {})
        text = script.replace("WEB_GUI", web_gui)
        if script_file is None:
            command, directory = [sys.executable, "-c", text], str(tmp_path)
        else:
            with open(script_file, "w", encoding="utf-8") as file:
                file.write(text)
            command, directory = [os.fsencode(sys.executable), script_file], os.path.dirname(script_file)
        self.process = subprocess.Popen(
            command, env=environment, text=True, encoding="utf-8",
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=directory)
        self.lines = queue.Queue()
        self.printed = []
        threading.Thread(target=self._read, daemon=True).start()
        self.address = None
        self.values = {}

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_value(self, name, timeout=60):
        """The value of the next `name=` line; every line before it is kept in `printed`."""
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                raise AssertionError("the strategy ended: " + self.process.stderr.read())
            self.printed.append(line)
            found = ADDRESS_LINE.search(line)
            if found:
                self.address = found.group(1)
            key, separator, text = line.partition("=")
            if separator and key == name:
                return json.loads(text)

    def wait_for_line(self, text, timeout=60):
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                raise AssertionError("the strategy ended: " + self.process.stderr.read())
            self.printed.append(line)
            found = ADDRESS_LINE.search(line)
            if found:
                self.address = found.group(1)
            if text in line:
                return line

    def pending_lines(self):
        found = []
        while not self.lines.empty():
            found.append(self.lines.get())
        return found

    def send(self, *command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def ask(self, name, *command):
        self.send(*command)
        return self.next_value(name)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send("close")
                self.process.wait(timeout=60)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        return self.process.returncode
