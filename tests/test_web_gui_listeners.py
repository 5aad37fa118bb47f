"""The web GUI's three local listeners (page server, console server, reverse
proxy) as a local peer meets them: a start that fails leaves none of them
behind and says why in one sentence, only this machine's names are answered,
and hundreds of open pages do not lock the user out of the console."""
import asyncio
import json
import socket
import time
import urllib.parse

import aiohttp
import pytest
from scenario import REPORTING, run_scenario
from web_gui_driver import STRATEGY, Strategy

PRELUDE = """\
import datetime, os, socket, time, urllib.parse, urllib.request
import lxkit2
import lxkit2._reverse_proxy as proxy
from lxkit2 import LxApi, LxAuth, LxSim
""" + REPORTING + """
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
auth = LxAuth("web-user", "web-password")

# The servers each web GUI asked its proxy to front, in order.
backends = []
run_proxy = proxy.run_reverse_proxy_in_thread
def recording_proxy(console_url, web_url, host, port):
    backends.append([console_url, web_url])
    return run_proxy(console_url, web_url, host, port)
proxy.run_reverse_proxy_in_thread = recording_proxy

def listening_sockets():
    \"\"\"This process's own listening TCP sockets (the tables list the whole namespace's).\"\"\"
    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    count = 0
    for table in ("/proc/self/net/tcp", "/proc/self/net/tcp6"):
        with open(table) as rows:
            next(rows)
            count += sum(1 for row in rows if row.split()[3] == "0A" and row.split()[9] in inodes)
    return count

def threads():
    return len(os.listdir("/proc/self/task"))

def settled(expected, seconds=10):
    \"\"\"The counts once they reach `expected` (a thread may take a moment to end), or as they are at the end.\"\"\"
    deadline = time.monotonic() + seconds
    while (listening_sockets(), threads()) != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    return [listening_sockets(), threads()]

def start(address):
    return LxApi(LxSim(), auth=auth, web_gui=address, _mock_date_time=SESSION_OPEN, disable_print=True)

def refusal(address):
    try:
        start(address).close()
    except Exception as error:
        return [type(error).__name__, str(error)]
    return ["ok", ""]
"""

FAILED_STARTS = """
taken = socket.socket()
taken.bind(("127.0.0.1", 0))
taken.listen()
taken_port = taken.getsockname()[1]
addresses = {
    "taken": f"127.0.0.1:{taken_port}",
    "range": "127.0.0.1:70000",
    "negative": ":-1",
    "host": "192.0.2.1:0",
}
report("taken_port", taken_port)
refusal(addresses["taken"])  # the engine's own threads start with the first API object
before = [listening_sockets(), threads()]
texts = {case: [refusal(address) for _ in range(3)] for case, address in addresses.items()}
report("texts", texts)

def interrupted_proxy(*arguments):
    raise KeyboardInterrupt
proxy.run_reverse_proxy_in_thread = interrupted_proxy
try:
    start("127.0.0.1:0")
    report("interrupted", "not raised")
except KeyboardInterrupt:
    report("interrupted", "KeyboardInterrupt")
proxy.run_reverse_proxy_in_thread = recording_proxy
report("counts", [before, settled(before)])

# The console server of a refused start no longer takes connections.
console_port = urllib.parse.urlsplit(backends[0][0]).port
try:
    socket.create_connection(("127.0.0.1", console_port), timeout=5).close()
    report("old_console", "open")
except ConnectionRefusedError:
    report("old_console", "refused")

with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    free_port = probe.getsockname()[1]
api = start(f"127.0.0.1:{free_port}")
with urllib.request.urlopen(f"http://127.0.0.1:{free_port}/url", timeout=30) as answer:
    report("second_start", answer.status)
api.close()
"""


def test_a_failed_start_leaves_nothing_behind_and_says_why(tmp_path):
    values = run_scenario(tmp_path, PRELUDE, FAILED_STARTS)[1]
    port = values["taken_port"]
    expected = {
        "taken": f"网页界面地址 127.0.0.1:{port} 已被占用, 请换一个端口或关闭占用它的程序.",
        "range": "web_gui 端口 70000 超出范围, 请填写 0 到 65535 之间的端口.",
        "negative": "web_gui 端口 -1 超出范围, 请填写 0 到 65535 之间的端口.",
        "host": "网页界面地址 192.0.2.1:0 无法监听, 本机没有这个主机名或地址, 请检查 web_gui 参数.",
    }
    assert values["texts"] == {case: [["RuntimeError", text]] * 3 for case, text in expected.items()}
    assert values["interrupted"] == "KeyboardInterrupt"
    before, after = values["counts"]
    assert after == before
    assert values["old_console"] == "refused"
    assert values["second_start"] == 200


# ---- Host and Origin on every listener ------------------------------------------

@pytest.fixture(scope="module")
def listeners(tmp_path_factory):
    """A running web GUI and the addresses of its three listeners."""
    tmp_path = tmp_path_factory.mktemp("listeners")
    script = PRELUDE + """
import json, sys
api = start("127.0.0.1:0")
report("backends", backends[-1])
for line in sys.stdin:
    break
api.close()
"""
    run = Strategy(tmp_path, script=script)
    try:
        console_url, web_url = run.next_value("backends")
        yield {
            "proxy": (urllib.parse.urlsplit(run.address).port, "/console"),
            "page": (urllib.parse.urlsplit(web_url).port, "/ws"),
            "console": (urllib.parse.urlsplit(console_url).port, "/"),
        }
    finally:
        run.process.stdin.close()
        run.process.wait(timeout=60)


def answer_status(port, head_lines):
    """The status a listener answers a request made of these lines (request line and headers) with."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as peer:
        peer.sendall(("\r\n".join(head_lines) + "\r\n\r\n").encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = peer.recv(4096)
            if not chunk:
                break
            answer += chunk
    return int(answer.split(b" ", 2)[1])


UPGRADE_HEADERS = ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="]

# The Host header lines of each request ("{port}" is the listener's) and the Origin sent, if any.
HOST_CASES = [
    ("loopback", ["Host: 127.0.0.1:{port}"], None, 101),
    ("localhost", ["Host: localhost:{port}"], "http://localhost:{port}", 101),
    ("ipv6_loopback", ["Host: [::1]:{port}"], "http://[::1]:{port}", 101),
    ("own_origin_case", ["host: LOCALHOST:{port}"], "http://localhost:{port}", 101),
    ("rebound_name", ["Host: attacker.example:{port}"], "http://attacker.example:{port}", 403),
    ("rebound_name_no_origin", ["Host: attacker.example:{port}"], None, 403),
    ("loopback_lookalike", ["Host: 127.0.0.1.attacker.example:{port}"], None, 403),
    ("foreign_origin", ["Host: 127.0.0.1:{port}"], "http://attacker.example", 403),
    ("origin_other_port", ["Host: localhost:{port}"], "http://localhost:1", 403),
    ("empty_host", ["Host: "], None, 403),
]

# More than one Host is malformed whichever comes first and whatever each names.
TWO_HOSTS_CASES = [
    ("good_host_first", ["Host: 127.0.0.1:{port}", "Host: attacker.example:{port}"]),
    ("good_host_last", ["Host: attacker.example:{port}", "Host: 127.0.0.1:{port}"]),
    ("two_good_hosts", ["Host: 127.0.0.1:{port}", "Host: localhost:{port}"]),
    ("same_host_other_case", ["Host: 127.0.0.1:{port}", "hOST: 127.0.0.1:{port}"]),
    ("three_hosts", ["Host: localhost:{port}"] * 3),
]
HOST_CASES += [(name, hosts, None, 400) for name, hosts in TWO_HOSTS_CASES]


@pytest.mark.parametrize("listener", ["proxy", "page", "console"])
@pytest.mark.parametrize("hosts, origin, status", [case[1:] for case in HOST_CASES],
                         ids=[case[0] for case in HOST_CASES])
def test_only_this_machines_names_are_answered(listeners, listener, hosts, origin, status):
    port, path = listeners[listener]
    lines = [f"GET {path} HTTP/1.1"] + [host.format(port=port) for host in hosts] + UPGRADE_HEADERS
    if origin is not None:
        lines.append("Origin: " + origin.format(port=port))
    assert answer_status(port, lines) == status


PLAIN_PATHS = {"proxy": "/url", "page": "/url", "console": "/"}


@pytest.mark.parametrize("listener", ["proxy", "page"])
def test_plain_requests_of_another_name_are_refused(listeners, listener):
    port, _ = listeners[listener]
    for host, status in ((f"attacker.example:{port}", 403), (f"localhost:{port}", 200)):
        lines = [f"GET {PLAIN_PATHS[listener]} HTTP/1.1", "Host: " + host, "Connection: close"]
        assert answer_status(port, lines) == status


@pytest.mark.parametrize("listener", ["proxy", "page", "console"])
@pytest.mark.parametrize("hosts", [case[1] for case in TWO_HOSTS_CASES], ids=[case[0] for case in TWO_HOSTS_CASES])
def test_plain_requests_with_more_than_one_host_are_malformed(listeners, listener, hosts):
    port, _ = listeners[listener]
    lines = [f"GET {PLAIN_PATHS[listener]} HTTP/1.1"] + [host.format(port=port) for host in hosts]
    assert answer_status(port, lines + ["Connection: close"]) == 400


# ---- many open pages ----------------------------------------------------------

async def open_pages_then_use_the_console(address, pages):
    timeout = aiohttp.ClientTimeout(total=120)
    async with aiohttp.ClientSession(timeout=timeout, connector=aiohttp.TCPConnector(limit=0)) as session:
        sockets = await asyncio.gather(*(session.ws_connect(address + "ws") for _ in range(pages)))
        try:
            # Each page has its whole document: every one is a live data socket.
            documents = await asyncio.gather(*(ws.receive_json(timeout=120) for ws in sockets))
            async with session.get(address + "url") as answer:
                url_status = answer.status
            async with session.ws_connect(address + "console") as console:
                await console.send_str(json.dumps({"aid": "peek_message"}))
                console_answer = await console.receive_json(timeout=60)
            return len(documents), url_status, console_answer["data"][0]["strategy"]["status"]
        finally:
            await asyncio.gather(*(ws.close() for ws in sockets))


def test_hundreds_of_open_pages_leave_the_console_and_url_answering(tmp_path):
    run = Strategy(tmp_path)
    try:
        run.next_value("ready")
        assert asyncio.run(open_pages_then_use_the_console(run.address, 300)) == (300, 200, "RUNNING")
        # The strategy itself still runs.
        assert run.ask("waited", "wait", 0.1) is False
    finally:
        assert run.stop() == 0


def test_a_header_that_never_ends_is_closed_on_every_listener(listeners):
    """A slow peer holds no descriptor for long; the figures are in the benchmark."""
    peers = []
    for port, _ in listeners.values():
        peer = socket.create_connection(("127.0.0.1", port), timeout=60)
        peer.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        peers.append(peer)
    for peer in peers:
        try:
            assert peer.recv(1024) == b""
        except ConnectionResetError:
            pass
        finally:
            peer.close()


# ---- close frees the page's address ----------------------------------------------

CLOSE_FREES_THE_ADDRESS = """
import threading

def proxy_threads():
    return sum(thread.name == "lxkit2-web-proxy" and thread.is_alive() for thread in threading.enumerate())

def answer(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/url", timeout=30) as reply:
            return reply.status
    except ConnectionRefusedError:
        return "refused"
    except urllib.error.URLError as error:
        return "refused" if isinstance(error.reason, ConnectionRefusedError) else repr(error)

with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
seen = {}
for round in ("first", "again"):
    api = start(f"127.0.0.1:{port}")
    seen[round] = [answer(port), proxy_threads()]
    api.close()
    seen[round] += [answer(port), settled_threads(proxy_threads, 0)]

# Two web GUIs of the process on one address: the later takes the proxy over;
# the earlier one's close leaves it answering for the later, whose close frees it.
first = start(f"127.0.0.1:{port}")
second = start(f"127.0.0.1:{port}")
first.close()
seen["taken_over"] = [answer(port), proxy_threads()]
second.close()
seen["taken_over"] += [answer(port), settled_threads(proxy_threads, 0)]
report("seen", seen)
"""


def test_close_frees_the_pages_address(tmp_path):
    """In a notebook the process goes on: a closed web GUI leaves no listener
    and no thread behind, and the same address can be opened again."""
    prelude = PRELUDE + """
import urllib.error

def settled_threads(count, expected, seconds=10):
    deadline = time.monotonic() + seconds
    while count() != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    return count()
"""
    seen = run_scenario(tmp_path, prelude, CLOSE_FREES_THE_ADDRESS)[1]["seen"]
    assert seen == {"first": [200, 1, "refused", 0], "again": [200, 1, "refused", 0],
                    "taken_over": [200, 1, "refused", 0]}


# ---- the console stays reachable -------------------------------------------------

# Every listener's cap is then the least (64), so that a test can fill them;
# the strategy tells the servers behind its proxy.
LEAST_CAPS = """\
import json, resource
resource.setrlimit(resource.RLIMIT_NOFILE, (512, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
import lxkit2._reverse_proxy as proxy
run_proxy = proxy.run_reverse_proxy_in_thread
def recording_proxy(console_url, web_url, host, port):
    print("backends=" + json.dumps([console_url, web_url]), flush=True)
    return run_proxy(console_url, web_url, host, port)
proxy.run_reverse_proxy_in_thread = recording_proxy
"""
CAP = 64
PAGE_WEBSOCKETS = CAP - 32  # the proxy keeps 32 connections from the page's data sockets
PROXY_CONSOLE_WEBSOCKETS = 16  # and takes at most 16 console sessions at once
PEEK = json.dumps({"aid": "peek_message"})


async def keep_answering(ws):
    """Reads whatever comes, so that pings are answered, until the socket
    closes; returns when that was (monotonic seconds)."""
    while not ws.closed:
        message = await ws.receive()
        if message.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR):
            break
    return time.monotonic()


async def status_after_peeks(console, status):
    while True:
        await console.send_str(PEEK)
        answer = await console.receive_json(timeout=30)
        if answer["data"][0].get("strategy", {}).get("status") == status:
            return


def is_closed(peer):
    peer.setblocking(False)
    try:
        return peer.recv(65536) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


async def fill_then_pause_and_resume(run, console_port):
    proxy_port = urllib.parse.urlsplit(run.address).port
    session = aiohttp.ClientSession(connector=aiohttp.TCPConnector(limit=0))
    readers = []
    keep_alive = []
    try:
        async def hold(url):
            ws = await session.ws_connect(url)
            readers.append(asyncio.ensure_future(keep_answering(ws)))
            return ws
        # The console server itself is filled by a local peer that goes round the proxy...
        direct = [await hold(f"http://127.0.0.1:{console_port}/") for _ in range(CAP)]
        # ...and the proxy with console sessions, page data sockets and keep-alive requests.
        proxied = [await hold(run.address + "console") for _ in range(PROXY_CONSOLE_WEBSOCKETS)]
        pages = [await hold(run.address + "ws") for _ in range(PAGE_WEBSOCKETS)]
        with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
            await session.ws_connect(run.address + "ws")
        assert refused.value.status == 503
        for _ in range(CAP - PROXY_CONSOLE_WEBSOCKETS - PAGE_WEBSOCKETS):
            peer = socket.create_connection(("127.0.0.1", proxy_port), timeout=30)
            peer.sendall(f"GET /url HTTP/1.1\r\nHost: 127.0.0.1:{proxy_port}\r\n\r\n".encode())
            assert peer.recv(65536).startswith(b"HTTP/1.1 200")
            keep_alive.append(peer)

        async with aiohttp.ClientSession() as fresh_session:
            async with fresh_session.ws_connect(run.address + "console") as console:
                await status_after_peeks(console, "RUNNING")
                await console.send_str(json.dumps({"aid": "set_stg_status", "status": "PAUSED"}))
                await asyncio.to_thread(run.send, "wait", 1.0)
                await status_after_peeks(console, "PAUSED")
                await asyncio.sleep(2.0)
                held = not any(line and line.startswith("waited=") for line in run.pending_lines())
                await console.send_str(json.dumps({"aid": "set_stg_status", "status": "RUNNING"}))
                released = await asyncio.to_thread(run.next_value, "waited")
        # Room was made from the oldest keep-alive connection and the quietest console sessions.
        closed = [is_closed(keep_alive[0]), sum(ws.closed for ws in proxied), sum(ws.closed for ws in direct) > 0,
                  sum(ws.closed for ws in pages)]
        return held, released, closed
    finally:
        for peer in keep_alive:
            peer.close()
        for reader in readers:
            reader.cancel()
        await session.close()


def start_with_least_caps(tmp_path, idle_seconds):
    run = Strategy(tmp_path, script=LEAST_CAPS + STRATEGY, env={"LXKIT2_CONSOLE_IDLE_SECONDS": idle_seconds})
    console_url, _ = run.next_value("backends")
    run.next_value("ready")
    return run, urllib.parse.urlsplit(console_url).port


def test_a_fresh_console_connection_gets_in_however_full_the_listeners_are(tmp_path):
    """A local process that fills every slot (of the proxy and of the console
    server behind it) with quiet console sessions that answer pings, page data
    sockets and keep-alive connections does not keep the user from pause and resume."""
    run, console_port = start_with_least_caps(tmp_path, "600")
    try:
        held, released, closed = asyncio.run(fill_then_pause_and_resume(run, console_port))
        assert (held, released) == (True, False)
        assert closed == [True, 1, True, 0]
    finally:
        assert run.stop() == 0


async def quiet_and_talking(address, seconds):
    async with aiohttp.ClientSession() as session:
        opened = time.monotonic()
        quiet = await session.ws_connect(address + "console")
        talking = await session.ws_connect(address + "console")
        quiet_closed = asyncio.ensure_future(keep_answering(quiet))
        talking_closed = asyncio.ensure_future(keep_answering(talking))
        while time.monotonic() - opened < seconds:
            await talking.send_str(PEEK)
            await asyncio.sleep(0.2)
        quiet_after = (await asyncio.wait_for(quiet_closed, 30)) - opened
        still_talking = not talking.closed
        talking_closed.cancel()
        return quiet_after, still_talking


def test_a_console_session_that_sends_nothing_is_dropped_after_the_idle_time(tmp_path):
    run, _ = start_with_least_caps(tmp_path, "1")
    try:
        quiet_after, still_talking = asyncio.run(quiet_and_talking(run.address, 3))
        assert 1 <= quiet_after < 3 and still_talking
    finally:
        assert run.stop() == 0
