#!/usr/bin/env python3
"""Prints how far a build is, from ninja's "[done/total] description" lines.

Reads the build's output on standard input (the caller keeps the whole output
in a log) and prints a line per tenth of the steps. Ninja writes a step's line
when the step ends, so a long step, above all a link with optimisation across
files, would leave the terminal silent for minutes: while no step ends for
HEARTBEAT_SECONDS, a line says how long the build has waited and what the
steps left are.
"""

import re
import select
import sys
import time

HEARTBEAT_SECONDS = 30
STEP = re.compile(r"^\s*\[(\d+)/(\d+)\]\s*(.*)$")


class Progress:
    def __init__(self, label):
        self.label = label
        self.total = 0
        self.done = 0
        self.due = 0
        self.compiles_left = None
        self.last_step_at = time.monotonic()
        self.last_heartbeat_at = self.last_step_at

    def step(self, done, total, description):
        if total != self.total:
            # CMake's own steps come first, counted apart from the build's.
            self.total, self.due = total, 0
        self.done = done
        self.last_step_at = self.last_heartbeat_at = time.monotonic()
        percent = 100 * done // total
        if percent >= self.due or done == total:
            self.say(f"{percent:3d}% ({done}/{total})")
            self.due = percent - percent % 10 + 10
        if description.startswith(("Linking CXX shared", "Linking CXX executable")):
            self.say(f"{percent:3d}% ({done}/{total}) {description.split(' ')[-1]} linked")

    def heartbeat(self):
        now = time.monotonic()
        if self.total == 0 or now - self.last_heartbeat_at < HEARTBEAT_SECONDS:
            return
        self.last_heartbeat_at = now
        waited = int(now - self.last_step_at)
        left = self.total - self.done
        self.say(
            f"still working, {waited} s since the last step ended; {left} of {self.total} steps left "
            "(the last steps link with optimisation across files and take minutes each)"
        )

    def say(self, text):
        print(f"{self.label}: {text}", flush=True)


def main():
    progress = Progress(sys.argv[1] if len(sys.argv) > 1 else "building")
    stream = sys.stdin.buffer
    pending = b""
    while True:
        readable, _, _ = select.select([stream], [], [], 5)
        if not readable:
            progress.heartbeat()
            continue
        chunk = stream.raw.read(65536) if hasattr(stream, "raw") else stream.read1(65536)
        if not chunk:
            break
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            match = STEP.match(line.decode("utf-8", "replace"))
            if match and int(match.group(1)) > 0 and int(match.group(2)) > 0:
                progress.step(int(match.group(1)), int(match.group(2)), match.group(3))
        progress.heartbeat()


if __name__ == "__main__":
    main()
