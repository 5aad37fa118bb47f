"""Slow headers against the web GUI's three listeners: 1,000 sockets on each
of the proxy, the page server and the console server send a request header
one line every two seconds and never end it. Every socket must be closed by
the listener within its header time-out (10 s, plus the proxy's 1 s sweep),
while the strategy's loop keeps running."""
import selectors
import socket
import time

from local_services._web_gui_child import WebGuiChild

SOCKETS_PER_LISTENER = 1000
HEADER_TIMEOUT_SECONDS = 10
# The proxy looks for overdue connections once a second.
ALLOWED_SECONDS = HEADER_TIMEOUT_SECONDS + 2
LINE_EVERY_SECONDS = 2
GIVE_UP_SECONDS = 60


def open_slow_sockets(port):
    peers = []
    for _ in range(SOCKETS_PER_LISTENER):
        peer = socket.create_connection(("127.0.0.1", port), timeout=10)
        peer.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        peer.setblocking(False)
        peers.append(peer)
    return peers


def seconds_until_closed(child):
    """For each listener, the seconds from a socket's open to its close, the longest; None for a socket left open."""
    selector = selectors.DefaultSelector()
    opened = {}
    for name, port in child.ports.items():
        for peer in open_slow_sockets(port):
            opened[peer] = (name, time.monotonic())
            selector.register(peer, selectors.EVENT_READ)
    longest = {name: 0.0 for name in child.ports}
    last_line = time.monotonic()
    deadline = time.monotonic() + GIVE_UP_SECONDS
    while opened and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=0.2):
            peer = key.fileobj
            try:
                data = peer.recv(4096)
            except (ConnectionResetError, BlockingIOError):
                data = b""
            if data:
                continue  # an answer before the close; the close follows
            name, since = opened.pop(peer)
            longest[name] = max(longest[name], time.monotonic() - since)
            selector.unregister(peer)
            peer.close()
        if time.monotonic() - last_line >= LINE_EVERY_SECONDS:
            last_line = time.monotonic()
            for peer in list(opened):
                try:
                    peer.send(b"X-Slow: 1\r\n")
                except OSError:
                    pass
    for peer, (name, _) in opened.items():
        longest[name] = None
        selector.unregister(peer)
        peer.close()
    selector.close()
    return longest


def slowloris():
    child = WebGuiChild()
    try:
        longest = seconds_until_closed(child)
    finally:
        gap = child.stop()
    shown = ", ".join(f"{name} {'left open' if s is None else f'{s:.1f} s'}" for name, s in longest.items())
    met = all(s is not None and s <= ALLOWED_SECONDS for s in longest.values())
    return {
        "figure": f"{SOCKETS_PER_LISTENER} slow sockets per listener, the last closed after: {shown}; "
                  f"longest loop gap {gap if gap is None else round(gap, 3)} s",
        "goal": f"every socket closed within {ALLOWED_SECONDS} s",
        "met": met,
    }


CASES = [("slowloris on the web GUI's listeners", slowloris)]

if __name__ == "__main__":
    print(slowloris())
