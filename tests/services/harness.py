"""Starts the test services in a child process and reads what they recorded.

The services run in their own process so that a client that holds the
interpreter lock while it waits for an answer cannot stall them.
"""
import json
import pathlib
import subprocess
import sys

RUN_SCRIPT = pathlib.Path(__file__).resolve().parent / "run_services.py"
_STOP_TIMEOUT_SECONDS = 10


class ServiceRun:
    def __init__(self, work_directory):
        self._process = subprocess.Popen(
            [sys.executable, str(RUN_SCRIPT), str(work_directory)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            self._process.wait(_STOP_TIMEOUT_SECONDS)
            raise RuntimeError(f"the test services did not start (exit code {self._process.returncode})")
        where = json.loads(line)
        self.user_host = where["user_host"]
        self.file_host = where["file_host"]
        self.untrusted_user_host = where["untrusted_user_host"]
        self.ca_file = where["ca_file"]
        self.client_secret = where["client_secret"]
        self._records = {name: pathlib.Path(path) for name, path in where["records"].items()}

    def requests(self, service):
        """Every request `service` received so far, oldest first."""
        with open(self._records[service], encoding="utf-8") as records:
            return [json.loads(line) for line in records if line.strip()]

    def since_now(self):
        return RequestView(self, {name: len(self.requests(name)) for name in self._records})

    def stop(self):
        self._process.stdin.close()
        try:
            self._process.wait(_STOP_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


class RequestView:
    """The services as one test sees them: only the requests made since it began."""

    def __init__(self, run, start):
        self.run = run
        self._start = start

    def __getattr__(self, name):
        return getattr(self.run, name)

    def requests(self, service):
        return self.run.requests(service)[self._start[service]:]
