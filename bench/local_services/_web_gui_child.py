"""A strategy with a web GUI in a process of its own, for the cases that
load its local listeners: it runs an empty update loop on the frozen clock
of a trading session until its standard input closes, and then tells the
longest gap between two of its updates."""
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

_SCRIPT = """\
import datetime, json, sys, threading, time
import lxkit2
import lxkit2._reverse_proxy as proxy
from lxkit2 import LxApi, LxAuth, LxSim

backends = []
run_proxy = proxy.run_reverse_proxy_in_thread
def recording_proxy(console_url, web_url, host, port):
    backends.append([console_url, web_url])
    return run_proxy(console_url, web_url, host, port)
proxy.run_reverse_proxy_in_thread = recording_proxy

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxSim(), auth=LxAuth("bench", "bench"), web_gui="127.0.0.1:0", _mock_date_time=SESSION_OPEN,
            disable_print=True)
print("listeners=" + json.dumps(backends[-1]), flush=True)
ended = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
longest, last = 0.0, time.monotonic()
while not ended.is_set():
    api.wait_update(deadline=time.time() + 0.05)
    now = time.monotonic()
    longest, last = max(longest, now - last), now
api.close()
print("longest_gap=" + json.dumps(longest), flush=True)
"""


class WebGuiChild:
    """The running strategy: `ports` of its three listeners by name ("proxy", "page", "console")."""

    def __init__(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="lxkit2-bench-")
        env = dict(os.environ, APPDATA=self._scratch.name, TMPDIR=self._scratch.name, PYTHONIOENCODING="utf-8")
        for name in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE"):
            env.pop(name, None)
        self.process = subprocess.Popen([sys.executable, "-c", _SCRIPT], env=env, text=True, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, cwd=self._scratch.name)
        self.ports = {}
        for line in self.process.stdout:
            if line.startswith("网页界面地址: "):
                self.ports["proxy"] = urllib.parse.urlsplit(line.split(": ", 1)[1].strip()).port
            if line.startswith("listeners="):
                console_url, web_url = json.loads(line.partition("=")[2])
                self.ports["console"] = urllib.parse.urlsplit(console_url).port
                self.ports["page"] = urllib.parse.urlsplit(web_url).port
                break
        if set(self.ports) != {"proxy", "page", "console"}:
            self.process.kill()
            raise RuntimeError("the strategy did not start its web GUI")

    def rss_mib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def open_descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def stop(self):
        """Ends the strategy; the longest gap of its loop in seconds (None when it did not say)."""
        longest = None
        try:
            self.process.stdin.close()
            for line in self.process.stdout:
                if line.startswith("longest_gap="):
                    longest = json.loads(line.partition("=")[2])
            self.process.wait(timeout=60)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self._scratch.cleanup()
        return longest
