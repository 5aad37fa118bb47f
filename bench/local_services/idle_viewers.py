"""What idle viewers and refused uploads cost the strategy's memory.

A live strategy on the simulated account holds 20,000 working orders. 1,000
viewers open the page's data socket "/ws", upgrade and never read: once
straight to the page server (which shares one text between its viewers) and
once through the reverse proxy on the page's address, each against a fresh
strategy. The figure is the growth of the strategy's RSS at its peak while
they are open (from after one viewer has read the document and left), and
what is left 3 s after they have gone. Straight to the page server, the
figure depends on how many passes of the page server the viewers' upgrades
span: each pass's viewers share one text, which stays while they do not read.
Goal: through the proxy within twice the growth straight to the page server.

Then 1,000 uploads of 4 MiB each are sent at once to the page's address
("/url", a body far over the proxy's cap): each is refused on its announced
length, without its body being read, and its connection closed (the 413
sent first is lost to the peer when the close finds its unread body and
resets the connection). Goal: every upload is ended, and the strategy
grows by at most 100 MiB.
"""
import json
import os
import selectors
import socket
import subprocess
import sys
import tempfile
import time

ORDERS = 20_000
VIEWERS = 1000
UPLOADS = 1000
UPLOAD_BYTES = 4 * 1024 * 1024
UPLOAD_GOAL_MIB = 100
SETTLE_SECONDS = 8
GIVE_UP_SECONDS = 60

STRATEGY = r"""
import datetime, json, os, sys, threading, time
os.environ["APPDATA"] = sys.argv[1]
import lxkit2._reverse_proxy as proxy
from lxkit2 import LxApi, LxAuth, LxSim

def say(name, value):
    print(name + "=" + json.dumps(value), flush=True)

backends = []
run_proxy = proxy.run_reverse_proxy_in_thread
def recording_proxy(console_url, web_url, host, port):
    backends.append([console_url, web_url])
    return run_proxy(console_url, web_url, host, port)
proxy.run_reverse_proxy_in_thread = recording_proxy

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxSim(init_balance=1e12, account_id="idle-sim"), auth=LxAuth("idle", "idle"), web_gui="127.0.0.1:0",
            _mock_date_time=SESSION_OPEN, disable_print=True)
quote = api.get_quote("SHFE.rb2705")
while quote.datetime == "":
    api.wait_update(deadline=time.time() + 1)
price = quote.lower_limit if quote.lower_limit == quote.lower_limit else quote.last_price * 0.9
for _ in range(int(sys.argv[2])):
    api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, limit_price=price)
api.wait_update(deadline=time.time() + 0.5)
say("listeners", backends[-1] + [proxy._running and next(iter(proxy._running.values())).port])
say("ready", len(api.get_order()))
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.readline(), stop.set()), daemon=True).start()
while not stop.is_set():
    api.wait_update(deadline=time.time() + 0.05)
api.close()
"""


class Strategy:
    def __init__(self):
        self._home = tempfile.TemporaryDirectory(prefix="lxkit2-idle-")
        self.process = subprocess.Popen([sys.executable, "-c", STRATEGY, self._home.name, str(ORDERS)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=dict(os.environ, PYTHONIOENCODING="utf-8"))
        self.ports = None
        for line in self.process.stdout:
            if line.startswith("listeners="):
                console_url, web_url, proxy_port = json.loads(line.partition("=")[2])
                self.ports = {"page": int(web_url.rsplit(":", 1)[1].strip("/")), "proxy": proxy_port}
            if line.startswith("ready="):
                break
        if self.ports is None:
            self.stop()
            raise RuntimeError("the strategy did not start")

    def rss_mib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def stop(self):
        try:
            self.process.stdin.write("stop\n")
            self.process.stdin.close()
            self.process.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self._home.cleanup()


def open_idle_viewers(port, count):
    """Upgraded data sockets that read nothing after the answer's head, opened
    together as tabs restored at once (so the page server serves them one text)."""
    peers = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]
    request = (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
    for peer in peers:
        peer.sendall(request)
    for peer in peers:
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = peer.recv(1)
            if not chunk:
                raise RuntimeError("the upgrade was refused")
            answer += chunk
        if not answer.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("the upgrade was refused: " + answer.split(b"\r\n", 1)[0].decode())
    return peers


def read_one_document(port):
    """One viewer that reads its whole document and leaves: the page's first
    build (its record views) is then part of the start, in both runs."""
    peer = socket.create_connection(("127.0.0.1", port), timeout=60)
    with peer:
        peer.sendall(f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        received = b""
        while b"\r\n\r\n" not in received:
            received += peer.recv(65536)
        received = received.split(b"\r\n\r\n", 1)[1]
        while len(received) < 10:
            received += peer.recv(65536)
        # The document is one unmasked text frame.
        code = received[1] & 0x7F
        head, length = {126: (4, int.from_bytes(received[2:4], "big")),
                        127: (10, int.from_bytes(received[2:10], "big"))}.get(code, (2, code))
        while len(received) < head + length:
            received += peer.recv(1 << 20)
    return length


def watch_peak(strategy, seconds, peak):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        peak = max(peak, strategy.rss_mib())
        time.sleep(0.2)
    return peak


def idle_viewers_through(listener):
    """(start, peak, after) RSS in MiB of a fresh strategy with 1,000 idle viewers on `listener`."""
    strategy = Strategy()
    peers = []
    try:
        read_one_document(strategy.ports[listener])
        time.sleep(2)
        start = strategy.rss_mib()
        peak = start
        peers = open_idle_viewers(strategy.ports[listener], VIEWERS)
        peak = watch_peak(strategy, SETTLE_SECONDS, peak)
        for peer in peers:
            peer.close()
        peers = []
        time.sleep(3)
        after = strategy.rss_mib()
    finally:
        for peer in peers:
            peer.close()
        strategy.stop()
    return start, peak, after


def idle_viewers():
    straight = idle_viewers_through("page")
    proxied = idle_viewers_through("proxy")
    grown = {name: peak - start for name, (start, peak, _) in (("page", straight), ("proxy", proxied))}
    shown = "; ".join(f"{name}: {start:.0f} -> peak {peak:.0f} MiB (+{peak - start:.0f}), {after:.0f} MiB after"
                      for name, (start, peak, after) in (("straight to the page server", straight),
                                                         ("through the proxy", proxied)))
    return {"figure": f"{VIEWERS} idle viewers of a {ORDERS:,}-order document, {shown}",
            "goal": "growth through the proxy within 2x the growth straight to the page server",
            "met": grown["proxy"] <= 2 * max(grown["page"], 1.0)}


def refused_uploads():
    strategy = Strategy()
    body = b"x" * UPLOAD_BYTES
    selector = selectors.DefaultSelector()
    peers = {}
    answered = 0
    try:
        time.sleep(1)
        start = strategy.rss_mib()
        peak = start
        port = strategy.ports["proxy"]
        head = (f"POST /url HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: {UPLOAD_BYTES}\r\n\r\n").encode()
        for _ in range(UPLOADS):
            peer = socket.create_connection(("127.0.0.1", port), timeout=30)
            peer.setblocking(False)
            peers[peer] = [head, 0, b""]  # header left to send, body bytes sent, answer's start
            selector.register(peer, selectors.EVENT_READ | selectors.EVENT_WRITE)
        deadline = time.monotonic() + GIVE_UP_SECONDS
        checked = time.monotonic()
        while peers and time.monotonic() < deadline:
            for key, events in selector.select(timeout=0.2):
                peer = key.fileobj
                state = peers[peer]
                done = False
                if events & selectors.EVENT_WRITE:
                    try:
                        if state[0]:
                            state[0] = state[0][peer.send(state[0]):]
                        elif state[1] < UPLOAD_BYTES:
                            state[1] += peer.send(memoryview(body)[state[1]:state[1] + 256 * 1024])
                        else:
                            selector.modify(peer, selectors.EVENT_READ)
                    except BlockingIOError:
                        pass
                    except OSError:
                        done = True
                if events & selectors.EVENT_READ and not done:
                    try:
                        data = peer.recv(65536)
                        state[2] += data[:64]
                        done = not data
                    except BlockingIOError:
                        pass
                    except OSError:
                        done = True
                if done:
                    answered += state[2].startswith(b"HTTP/1.1 413")
                    selector.unregister(peer)
                    peer.close()
                    del peers[peer]
            if time.monotonic() - checked > 0.2:
                checked = time.monotonic()
                peak = max(peak, strategy.rss_mib())
        peak = max(peak, strategy.rss_mib())
        time.sleep(3)
        after = strategy.rss_mib()
    finally:
        for peer in peers:
            peer.close()
        selector.close()
        strategy.stop()
    return {"figure": f"{UPLOADS} uploads of 4 MiB, all but {len(peers)} ended ({answered} read their 413); "
                      f"RSS {start:.0f} -> peak {peak:.0f} MiB (+{peak - start:.0f}), {after:.0f} MiB 3 s after",
            "goal": f"peak within {UPLOAD_GOAL_MIB} MiB of the start, every upload ended",
            "met": peak - start <= UPLOAD_GOAL_MIB and not peers}


CASES = [(f"{VIEWERS} idle viewers of a {ORDERS:,}-order document", idle_viewers),
         (f"{UPLOADS} refused 4 MiB uploads", refused_uploads)]


if __name__ == "__main__":
    for name, case in CASES:
        result = case()
        print(f"{name}: {result['figure']} (goal: {result['goal']}) {'OK' if result['met'] else 'MISSED'}")
