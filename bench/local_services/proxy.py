"""Large messages parked at the web GUI's reverse proxy: 120 connections
through the proxy of a running strategy, a third of them WebSockets to the
page that announce a 60 MiB message, a third WebSockets to the console that
send it in 64 KiB fragments, and a third HTTP requests that announce a
4 MiB body; each sends up to 1 MiB of it and then stops, holding its
connection open. The strategy's memory must stay within 100 MiB of what it
was before, and the proxy must close every one of them."""
import os
import socket
import struct
import time

from local_services._web_gui_child import WebGuiChild

CONNECTIONS = 120
ANNOUNCED_MESSAGE_BYTES = 60 * 1024 * 1024
ANNOUNCED_BODY_BYTES = 4 * 1024 * 1024
SENT_BYTES = 1024 * 1024
FRAGMENT_BYTES = 64 * 1024
WATCH_SECONDS = 30
GOAL_MIB = 100
SEND_TIMEOUT_SECONDS = 5


def websocket_handshake(port, path):
    peer = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = "dGhlIHNhbXBsZSBub25jZQ=="
    peer.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = peer.recv(4096)
        if not chunk:
            raise RuntimeError("the proxy closed the WebSocket handshake")
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("the proxy refused the WebSocket: " + answer.split(b"\r\n", 1)[0].decode())
    return peer


def frame_head(opcode, length, final):
    first = (0x80 if final else 0) | opcode
    if length < 126:
        head = struct.pack("!BB", first, 0x80 | length)
    elif length < 65536:
        head = struct.pack("!BBH", first, 0x80 | 126, length)
    else:
        head = struct.pack("!BBQ", first, 0x80 | 127, length)
    return head + os.urandom(4)


def send_quietly(peer, data):
    """Sends what the proxy takes within the time-out; it may stop reading or close first."""
    try:
        peer.settimeout(SEND_TIMEOUT_SECONDS)
        peer.sendall(data)
    except OSError:
        pass


def park_one_large_message(port):
    peer = websocket_handshake(port, "/ws")
    send_quietly(peer, frame_head(0x1, ANNOUNCED_MESSAGE_BYTES, True) + b"x" * SENT_BYTES)
    return peer


def park_fragments(port):
    peer = websocket_handshake(port, "/console")
    fragments = [frame_head(0x1 if i == 0 else 0x0, FRAGMENT_BYTES, False) + b"x" * FRAGMENT_BYTES
                 for i in range(SENT_BYTES // FRAGMENT_BYTES)]
    send_quietly(peer, b"".join(fragments))
    return peer


def park_large_body(port):
    peer = socket.create_connection(("127.0.0.1", port), timeout=30)
    send_quietly(peer, f"POST /url HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: {ANNOUNCED_BODY_BYTES}\r\n"
                       f"\r\n".encode() + b"x" * SENT_BYTES)
    return peer


def is_closed(peer):
    """Whether the proxy has closed this connection (what it answered first is read and dropped)."""
    peer.setblocking(False)
    try:
        while True:
            data = peer.recv(65536)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def parked_messages():
    child = WebGuiChild()
    peers = []
    try:
        port = child.ports["proxy"]
        time.sleep(1)
        start_mib = child.rss_mib()
        peak_mib = start_mib
        kinds = (park_one_large_message, park_fragments, park_large_body)
        for i in range(CONNECTIONS):
            peers.append(kinds[i % len(kinds)](port))
            peak_mib = max(peak_mib, child.rss_mib())
        parked_at = time.monotonic()
        open_peers = list(peers)
        closed_after = None
        while time.monotonic() - parked_at < WATCH_SECONDS:
            peak_mib = max(peak_mib, child.rss_mib())
            open_peers = [peer for peer in open_peers if not is_closed(peer)]
            if not open_peers and closed_after is None:
                closed_after = time.monotonic() - parked_at
            time.sleep(0.2)
    finally:
        for peer in peers:
            peer.close()
        gap = child.stop()
    grown = peak_mib - start_mib
    closed = f"all closed {closed_after:.1f} s after the last was parked" if closed_after is not None else (
        f"{len(open_peers)} still open after {WATCH_SECONDS} s")
    return {
        "figure": f"RSS {start_mib:.0f} MiB at the start, peak {peak_mib:.0f} MiB (+{grown:.0f} MiB) with "
                  f"{CONNECTIONS} parked connections; {closed}; longest loop gap "
                  f"{gap if gap is None else round(gap, 3)} s",
        "goal": f"peak within {GOAL_MIB} MiB of the start",
        "met": grown <= GOAL_MIB,
    }


CASES = [("large messages parked at the proxy", parked_messages)]

if __name__ == "__main__":
    print(parked_messages())
