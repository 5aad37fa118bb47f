"""Starts the stand-in trading-status service in a child process and drives it.

The service runs in a process of its own, so that a client that holds the
interpreter lock while it waits (the module's connection wait) cannot stall it.
"""
import base64
import json
import pathlib
import subprocess
import sys

SERVICE_SCRIPT = pathlib.Path(__file__).resolve().parent / "trading_status_service.py"
_STOP_TIMEOUT_SECONDS = 10


class TradingStatusServiceRun:
    def __init__(self, port=0, tls_directory=None):
        arguments = [sys.executable, str(SERVICE_SCRIPT), "--port", str(port)]
        if tls_directory is not None:
            arguments += ["--tls", str(tls_directory)]
        self._process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            self._process.wait(_STOP_TIMEOUT_SECONDS)
            raise RuntimeError(f"the trading-status service did not start (exit code {self._process.returncode})")
        where = json.loads(line)
        self.url, self.port, self.ca_file = where["url"], where["port"], where["ca_file"]

    def _ask(self, **command):
        self._process.stdin.write(json.dumps(command) + "\n")
        self._process.stdin.flush()
        answer = json.loads(self._process.stdout.readline())
        if not answer["ok"]:
            raise AssertionError(f"the trading-status service could not {command['op']}: {answer}")
        return answer

    def send(self, text, count=1):
        self._ask(op="send", text=text, count=count)

    def send_later(self, text, delay):
        self._ask(op="send_later", text=text, delay=delay)

    def wait(self, messages=0, connections=0, closes=0):
        """Returns once the service has received `messages` texts and `connections`
        connections, and `closes` connections have ended."""
        self._ask(op="wait", messages=messages, connections=connections, closes=closes)

    def messages(self):
        return self._ask(op="records")["messages"]

    def closes(self):
        """The close code of every connection that ended, in order."""
        return self._ask(op="records")["closes"]

    def connections(self):
        return self._ask(op="records")["connections"]

    def greet(self, text=None, raw=None):
        """Every later connection gets `text` (or the bytes `raw` as a text
        frame, whatever they hold) as soon as it opens."""
        if raw is not None:
            self._ask(op="greet", bytes=base64.b64encode(raw).decode("ascii"))
        else:
            self._ask(op="greet", text=text)

    def drop(self):
        self._ask(op="drop")

    def stop(self):
        if self._process.poll() is not None:
            return
        self._process.stdin.close()
        try:
            self._process.wait(_STOP_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
