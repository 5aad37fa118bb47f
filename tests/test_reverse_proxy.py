"""The reverse proxy in front of the web GUI's page server and console server."""
import asyncio
import http
import json
import pathlib
import socket
import subprocess
import sys
import threading
import time

import aiohttp
import pytest
from aiohttp import web

import lxkit2._reverse_proxy as reverse_proxy
from lxkit2 import _websocket_relay
from lxkit2._reverse_proxy import run_reverse_proxy_in_thread
from services.proxy_backends import CLOSED_BY_BACKEND_CODE, make_backend
from services.threaded_app import ThreadedApp
from scenario import REPORTING, run_scenario

BACKTEST_PRELUDE = """\
import datetime
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

""" + REPORTING


@pytest.fixture
def backends():
    with ThreadedApp(make_backend("console")) as console, ThreadedApp(make_backend("web")) as page:
        yield console, page


@pytest.fixture
def proxy(backends):
    console, page = backends
    running = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", 0)
    yield running
    running.stop()


def run(coroutine):
    return asyncio.run(coroutine)


async def http_get(url, **options):
    async with aiohttp.ClientSession() as session:
        async with session.request(options.pop("method", "GET"), url, **options) as answer:
            return answer.status, await answer.text()


async def websocket_exchange(url, texts, origin=None):
    """Sends each text and returns the decoded answers (texts), in order."""
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(url, origin=origin) as ws:
            answers = []
            for text in texts:
                await ws.send_str(text)
                answer = await ws.receive(timeout=10)
                assert answer.type == aiohttp.WSMsgType.TEXT
                answers.append(json.loads(answer.data))
            return answers


@pytest.mark.parametrize(
    "path, backend, backend_path",
    [
        ("/", "web", "/"),
        ("/index.html", "web", "/index.html"),
        ("/url?x=1&y=%20z", "web", "/url?x=1&y=%20z"),
        ("/consoles", "web", "/consoles"),
        ("/console", "console", "/"),
        ("/console/", "console", "/"),
        ("/console/status?a=b", "console", "/status?a=b"),
    ],
)
def test_http_goes_to_the_server_of_its_path(proxy, path, backend, backend_path):
    status, text = run(http_get(f"{proxy.url.rstrip('/')}{path}"))
    seen = json.loads(text)
    assert (status, seen["backend"], seen["path"]) == (200, backend, backend_path)


def test_http_method_body_and_host_are_passed_on(proxy):
    status, text = run(http_get(proxy.url + "form", method="POST", data="a=1"))
    seen = json.loads(text)
    assert status == 200
    assert (seen["method"], seen["body"], seen["host"]) == ("POST", "a=1", f"127.0.0.1:{proxy.port}")


@pytest.mark.parametrize("path, backend", [("/ws", "web"), ("/console/", "console")])
def test_websocket_goes_to_the_server_of_its_path(proxy, path, backend):
    own_page = f"http://127.0.0.1:{proxy.port}"
    answers = run(websocket_exchange(proxy.url.rstrip("/") + path, ["one", "委托未成交"], origin=own_page))
    assert [(a["backend"], a["echo"]) for a in answers] == [(backend, "one"), (backend, "委托未成交")]
    assert answers[0]["origin"] == own_page
    assert answers[0]["host"] == f"127.0.0.1:{proxy.port}"


def test_a_foreign_origin_is_refused(proxy):
    with pytest.raises(aiohttp.WSServerHandshakeError) as refusal:
        run(websocket_exchange(proxy.url + "ws", ["x"], origin="http://elsewhere.example"))
    assert refusal.value.status == 403


def test_two_clients_each_get_their_own_answers(proxy):
    async def two_clients():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(proxy.url + "ws") as first, session.ws_connect(
                proxy.url + "console/"
            ) as second:
                await first.send_str("first")
                await second.send_str("second")
                await first.send_str("first again")
                answers = [json.loads((await ws.receive(timeout=10)).data) for ws in (second, first, first)]
                return [(a["backend"], a["echo"]) for a in answers]

    assert run(two_clients()) == [("console", "second"), ("web", "first"), ("web", "first again")]


def test_a_backend_that_closes_the_websocket_closes_the_client(proxy):
    async def open_and_wait():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(proxy.url + "close-at-once") as ws:
                message = await ws.receive(timeout=10)
                return message.type, ws.close_code

    assert run(open_and_wait()) == (aiohttp.WSMsgType.CLOSE, CLOSED_BY_BACKEND_CODE)


def test_a_closed_backend_gets_a_bad_gateway_answer():
    with ThreadedApp(make_backend("web")) as page:
        closed = ThreadedApp(make_backend("console"))
        closed.stop()
        proxy = run_reverse_proxy_in_thread(closed.url, page.url, "127.0.0.1", 0)
        try:
            status, text = run(http_get(proxy.url + "console/"))
            # Said in the module's language, without the internal server's address.
            assert (status, text) == (502, reverse_proxy._NOT_ANSWERING)
            assert str(closed.port) not in text and "127.0.0.1" not in text
            with pytest.raises(aiohttp.WSServerHandshakeError) as refusal:
                run(websocket_exchange(proxy.url + "console/", ["x"]))
            assert refusal.value.status == 502
            # The other backend is still reached through the same proxy.
            status, text = run(http_get(proxy.url + "index.html"))
            assert (status, json.loads(text)["backend"]) == (200, "web")
        finally:
            proxy.stop()


def test_a_taken_port_is_refused_with_the_address(backends):
    console, page = backends
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        with pytest.raises(OSError, match=f"^网页界面地址 127.0.0.1:{port} 已被占用, 请换一个端口或关闭占用它的程序.$"):
            run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", port)


def test_a_later_call_for_the_same_address_takes_the_proxy_over(backends):
    """A later web GUI of the process on the same address uses the proxy of
    one not closed; the earlier one's release leaves it to the later, whose
    release frees the address and ends the thread."""
    first_console, first_page = backends
    with ThreadedApp(make_backend("second console")) as console, ThreadedApp(make_backend("second web")) as page:
        first = run_reverse_proxy_in_thread(first_console.url, first_page.url, "127.0.0.1", 0)
        try:
            second = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", first.port)
            assert second is first
            first.release(first_console.url, first_page.url)
            answers = [json.loads(run(http_get(first.url + path))[1])["backend"] for path in ("", "console/")]
            assert answers == ["second web", "second console"]
            second.release(console.url, page.url)
            assert not first.is_running()
            with pytest.raises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", first.port), timeout=5)
        finally:
            first.stop()


@pytest.mark.parametrize("host", [None, ""])
def test_loopback_is_the_default_address(backends, host):
    console, page = backends
    proxy = run_reverse_proxy_in_thread(console.url, page.url) if host is None else run_reverse_proxy_in_thread(
        console.url, page.url, host, 0
    )
    try:
        assert proxy.host == "127.0.0.1" and proxy.port > 0
    finally:
        proxy.stop()


@pytest.mark.parametrize(
    "console_url, port, message",
    [
        ("file:///etc/passwd", 0, "console address must be an http:// address"),
        ("http://127.0.0.1:1/", 70000, "^web_gui 端口 70000 超出范围, 请填写 0 到 65535 之间的端口.$"),
        ("http://127.0.0.1:1/", "80", "^web_gui 端口 '80' 超出范围, 请填写 0 到 65535 之间的端口.$"),
    ],
)
def test_bad_arguments_are_refused(backends, console_url, port, message):
    with pytest.raises(ValueError, match=message):
        run_reverse_proxy_in_thread(console_url, backends[1].url, "127.0.0.1", port)


def test_the_proxy_answers_again_after_a_client_went_away(proxy):
    async def leave_abruptly():
        async with aiohttp.ClientSession() as session:
            ws = await session.ws_connect(proxy.url + "ws")
            await ws.send_str("bye")
            await ws.receive(timeout=10)
        # The session closed under the open WebSocket.

    run(leave_abruptly())
    assert [a["echo"] for a in run(websocket_exchange(proxy.url + "ws", ["again"]))] == ["again"]


def test_the_proxy_answers_while_a_backtest_runs(tmp_path):
    """A strategy's loop keeps the main thread busy inside wait_update; the
    proxy's thread must still answer a browser meanwhile. The backtest spans
    weeks so that it outlasts the browser however fast it runs, and the loop
    leaves it once the browser has its answers and one more update came."""
    code = f"""
        import sys, threading, asyncio, aiohttp
        sys.path.insert(0, {str(pathlib.Path(__file__).resolve().parent)!r})
        from services.proxy_backends import make_backend
        from services.threaded_app import ThreadedApp
        from lxkit2._reverse_proxy import run_reverse_proxy_in_thread

        console, page = ThreadedApp(make_backend("console")), ThreadedApp(make_backend("web"))
        proxy = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", 0)
        answers = []

        async def browse():
            async with aiohttp.ClientSession() as session:
                async with session.get(proxy.url + "index.html") as answer:
                    answers.append((await answer.json())["backend"])
                async with session.ws_connect(proxy.url + "console/") as ws:
                    await ws.send_str("peek")
                    answers.append((await ws.receive_json(timeout=30))["echo"])

        browser = threading.Thread(target=lambda: asyncio.run(browse()))
        api = LxApi(LxSim(), auth=LxAuth("proxy-user", "proxy-password"), disable_print=True,
                    backtest=LxBacktest(datetime.datetime(2026, 10, 12, 9, 0), datetime.datetime(2026, 12, 18, 15, 0)))
        api.get_kline_serial("SHFE.rb2705", 60)
        browser.start()
        updates, answered_at = 0, None
        try:
            while True:
                api.wait_update()
                updates += 1
                if answered_at is None and not browser.is_alive():
                    answered_at = updates
                elif answered_at is not None:
                    break
        except BacktestFinished:
            pass
        api.close()
        browser.join()
        report("answers", answers)
        report("answered_during_backtest", answered_at is not None and answered_at < updates)
        proxy.stop(); console.stop(); page.stop()
    """
    _, values = run_scenario(tmp_path, BACKTEST_PRELUDE, code, extra_env={"TZ": "CST-8"})
    assert values == {"answers": ["web", "peek"], "answered_during_backtest": True}


# ---- what a browser may send, and a browser that does not read ----------------------

def test_a_browser_message_over_the_cap_closes_its_websocket(proxy):
    async def send_large():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(proxy.url + "ws") as ws:
                await ws.send_str("x" * (9 * 1024))
                message = await ws.receive(timeout=10)
                return message.type, ws.close_code

    assert run(send_large()) == (aiohttp.WSMsgType.CLOSE, aiohttp.WSCloseCode.MESSAGE_TOO_BIG)
    # Small messages pass as before.
    assert [a["echo"] for a in run(websocket_exchange(proxy.url + "ws", ["peek"]))] == ["peek"]


def test_a_large_body_is_refused(proxy):
    assert run(http_get(proxy.url + "form", method="POST", data="x" * (17 * 1024)))[0] == 413


def test_a_body_announced_over_the_cap_is_refused_before_it_is_sent(proxy):
    """Nothing of a refused upload is read: the answer comes on its header alone."""
    with socket.create_connection(("127.0.0.1", proxy.port), timeout=5) as peer:
        peer.sendall(f"POST /form HTTP/1.1\r\nHost: 127.0.0.1:{proxy.port}\r\n"
                     f"Content-Length: {4 * 1024 * 1024}\r\n\r\n".encode())
        answer = b""
        while chunk := peer.recv(65536):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 413")


def large_messages_backend(sizes):
    """A page server that sends texts of these sizes (each its own byte, in
    turn) as soon as a WebSocket opens, then waits for the browser to close."""
    async def send(request):
        socket_ = web.WebSocketResponse()
        await socket_.prepare(request)
        for index, size in enumerate(sizes):
            await socket_.send_str(chr(ord("a") + index) * size)
        async for _ in socket_:
            pass
        return socket_

    app = web.Application()
    app.router.add_get("/ws", send)
    return app


def test_messages_of_any_size_cross_whole_and_in_order(backends):
    """A WebSocket is relayed in small pieces, whatever the size of a message:
    lengths of one, two and eight bytes, and a message far over any piece."""
    sizes = [3, 200, 70_000, 12 * 1024 * 1024, 1]
    console, _ = backends
    with ThreadedApp(large_messages_backend(sizes)) as page:
        running = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", 0)
        try:
            async def receive_all():
                async with aiohttp.ClientSession() as session:
                    async with session.ws_connect(running.url + "ws", max_msg_size=0) as ws:
                        return [await ws.receive_str(timeout=30) for _ in sizes]

            texts = run(receive_all())
            assert [len(text) for text in texts] == sizes
            assert all(text == chr(ord("a") + index) * len(text) for index, text in enumerate(texts))
        finally:
            running.stop()


def flooding_backend(ended):
    """A page server that sends large messages as fast as it can be read."""
    async def flood(request):
        socket_ = web.WebSocketResponse()
        await socket_.prepare(request)
        try:
            while not socket_.closed:
                await socket_.send_str("x" * 1_000_000)
        except ConnectionError:
            pass
        finally:
            ended.set()
        return socket_

    app = web.Application()
    app.router.add_get("/flood", flood)
    return app


def test_a_browser_that_does_not_read_is_dropped_without_stalling_others(backends, monkeypatch):
    monkeypatch.setattr(reverse_proxy, "_SEND_TIMEOUT_SECONDS", 2)
    console, _ = backends
    ended = threading.Event()
    with ThreadedApp(flooding_backend(ended)) as page:
        running = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", 0)
        try:
            stalled = socket.create_connection(("127.0.0.1", running.port), timeout=30)
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.sendall(f"GET /flood HTTP/1.1\r\nHost: 127.0.0.1:{running.port}\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n".encode())
            assert stalled.recv(12) == b"HTTP/1.1 101"
            # Never read again; the console answers meanwhile.
            answers = run(websocket_exchange(running.url + "console/", ["still here"]))
            assert [a["echo"] for a in answers] == ["still here"]
            assert ended.wait(60), "the proxy kept a browser that does not read"
            stalled.close()
        finally:
            running.stop()


# ---- which console session makes room -----------------------------------------

PAUSE = json.dumps({"aid": "set_stg_status", "status": "PAUSED"})
PEEK = json.dumps({"aid": "peek_message"})
CONSOLE_WEBSOCKETS = 16


@pytest.mark.parametrize("payload, is_command", [
    (b'{"aid":"set_stg_status","status":"RUNNING"}', True),
    (b"\xef\xbb\xbf" + PAUSE.encode(), True),
    (b'{"aid":"set_stg_status","status":"INVALID"}', False),
    (b'{"aid":"set_stg_status"}', False),
    (b'{"aid":"set_stg_status","status":["PAUSED"]}', False),
    (PEEK.encode(), False),
    (b'["set_stg_status"]', False),
    (b"set_stg_status PAUSED", False),
    (b"\xff\xfe", False),
    (b"[" * 4000 + b"]" * 4000, False),
])
def test_only_pause_and_resume_count_as_commands(payload, is_command):
    assert reverse_proxy.is_pause_or_resume(payload) is is_command


def masked_frame(opcode, payload, final=True, key=b"\x5a\x01\xf3\x80"):
    if len(payload) < 126:
        length = bytes((0x80 | len(payload),))
    else:
        length = bytes((0x80 | 126,)) + len(payload).to_bytes(2, "big")
    return bytes(((0x80 if final else 0) | opcode,)) + length + key + bytes(
        byte ^ key[at % 4] for at, byte in enumerate(payload))


def test_the_browser_s_whole_messages_are_taken_out_however_the_bytes_arrive():
    """Fragments, a ping between them, an extended length and an empty message,
    the stream cut at every place."""
    long_message = json.dumps({"aid": "peek_message", "padding": "x" * 300}).encode()
    command = PAUSE.encode()
    stream = (masked_frame(0x1, command[:10], final=False) + masked_frame(0x9, b"hi")
              + masked_frame(0x0, command[10:30], final=False, key=b"\x00\x11\x22\x33")
              + masked_frame(0x0, command[30:]) + masked_frame(0x1, long_message) + masked_frame(0x1, b""))
    for cut in range(len(stream) + 1):
        scanner = _websocket_relay._FrameScanner(8 * 1024, keep_messages=True)
        # A twin that tries bytes against the cap takes nothing out.
        assert scanner.copy().scan(stream) and scanner.whole_messages == []
        assert scanner.scan(memoryview(stream)[:cut]) and scanner.scan(memoryview(stream)[cut:])
        assert scanner.whole_messages == [command, long_message, b""]


async def first_closed_of_two_when_room_is_made(url, keep_passes):
    """The first session sends pause, the second a peek, then sessions that
    send nothing fill the console, and one more comes: which of the first
    two is closed to make room?"""
    async with aiohttp.ClientSession() as session:
        first, second = [await session.ws_connect(url) for _ in range(2)]
        for ws, text in ((first, PAUSE), (second, PEEK)):
            await ws.send_str(text)
            assert json.loads((await ws.receive(timeout=10)).data)["echo"] == text
        others = [await session.ws_connect(url) for _ in range(CONSOLE_WEBSOCKETS - 2)]
        await keep_passes()
        newcomer = await session.ws_connect(url)
        closing = {asyncio.ensure_future(ws.receive(timeout=10)): name
                   for ws, name in ((first, "first"), (second, "second"))}
        done, pending = await asyncio.wait(closing, return_when=asyncio.FIRST_COMPLETED)
        for waiting in pending:
            waiting.cancel()
        assert [task.result().type for task in done] == [aiohttp.WSMsgType.CLOSE]
        await newcomer.send_str(PEEK)
        assert json.loads((await newcomer.receive(timeout=10)).data)["echo"] == PEEK
        assert not any(ws.closed for ws in others)
        return closing[done.pop()]


@pytest.mark.parametrize("keep_seconds, closed", [(None, "second"), ("0.5", "first")])
def test_a_console_session_that_sent_pause_or_resume_lately_is_passed_over_when_room_is_made(
        backends, monkeypatch, keep_seconds, closed):
    """The quietest is the session that sent pause: it makes room only once
    the keep time has passed since (five minutes unless set)."""
    if keep_seconds is not None:
        monkeypatch.setenv("LXKIT2_CONSOLE_COMMAND_KEEP_SECONDS", keep_seconds)
    console, page = backends
    running = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", 0)

    async def keep_passes():
        if keep_seconds is not None:
            await asyncio.sleep(float(keep_seconds))

    try:
        assert run(first_closed_of_two_when_room_is_made(running.url + "console/", keep_passes)) == closed
    finally:
        running.stop()


QUIET_REFUSALS = """
import socket, sys, time
sys.path.insert(0, {tests!r})
from services.proxy_backends import make_backend
from services.threaded_app import ThreadedApp
from lxkit2._reverse_proxy import run_reverse_proxy_in_thread

with ThreadedApp(make_backend("console")) as console, ThreadedApp(make_backend("web")) as page:
    proxy = run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", 0)
    requests = [
        b"GET /url HTTP/1.1\\r\\nHost: attacker.example\\r\\n\\r\\n",
        b"NOT HTTP AT ALL\\r\\n\\r\\n",
        b"GET /url HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: 99999999\\r\\n\\r\\nxx",
        b"GET /url HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n",
        b"GET /" + b"a" * 20000 + b" HTTP/1.1\\r\\n\\r\\n",
        b"GET /ws HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n\\r\\n",
    ]
    for _ in range(20):
        for request in requests:
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as peer:
                peer.sendall(request)
                peer.shutdown(socket.SHUT_WR)
                while peer.recv(4096):
                    pass
    proxy.stop()
"""


def test_refused_requests_write_no_traceback(tmp_path):
    completed = subprocess.run(
        [sys.executable, "-c", QUIET_REFUSALS.format(tests=str(pathlib.Path(__file__).resolve().parent))],
        capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert completed.returncode == 0, completed.stderr
    assert "Traceback" not in completed.stderr
    assert len(completed.stderr.splitlines()) <= 2


@pytest.mark.parametrize("opened_first", [True, False], ids=["after_the_listener_opened", "before"])
def test_an_interrupted_start_leaves_no_listener(backends, monkeypatch, opened_first):
    console, page = backends
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    def interrupted_wait(outcome):
        if opened_first:
            outcome._event.wait(30)
        raise KeyboardInterrupt

    monkeypatch.setattr(reverse_proxy._StartOutcome, "wait", interrupted_wait)
    with pytest.raises(KeyboardInterrupt):
        run_reverse_proxy_in_thread(console.url, page.url, "127.0.0.1", port)
    # A listener that opened after the interrupt closes itself at once.
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        except ConnectionRefusedError:
            break
        assert time.monotonic() < deadline, "the interrupted proxy still listens"
        time.sleep(0.05)


def _raw_upgrade(url):
    """A WebSocket upgrade sent by hand; the whole answer, read until the proxy closes."""
    host, port = url.split("//", 1)[1].strip("/").rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as peer:
        peer.sendall(f"GET /ws HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        answer = b""
        while chunk := peer.recv(65536):
            answer += chunk
    return answer


@pytest.mark.parametrize("behaviour, status, text", [
    ("closes_after_the_upgrade", 502, reverse_proxy._NOT_ANSWERING),
    ("never_answers", 502, reverse_proxy._NOT_ANSWERING),
    ("answers_in_pieces_with_403", 403, reverse_proxy._WEBSOCKET_REFUSED.format(status=403)),
    ("answers_with_an_endless_head", 502, reverse_proxy._NOT_ANSWERING),
])
def test_a_server_that_does_not_upgrade_gets_the_browser_an_http_answer(backends, monkeypatch, behaviour, status,
                                                                          text):
    # The relay reads the server's answer itself: whatever the server does,
    # the browser gets one whole HTTP answer, in Chinese, and the connection closes.
    monkeypatch.setattr(reverse_proxy, "_CONNECT_TIMEOUT_SECONDS", 1)
    listener = socket.create_server(("127.0.0.1", 0))
    stop = threading.Event()

    def serve():
        with listener:
            peer, _ = listener.accept()
            with peer:
                request = b""
                while b"\r\n\r\n" not in request:
                    request += peer.recv(4096)
                if behaviour == "answers_in_pieces_with_403":
                    for piece in (b"HTTP/1.1 403 Forb", b"idden\r\nContent-Length: 0\r", b"\n\r\n"):
                        peer.sendall(piece)
                        time.sleep(0.05)
                elif behaviour == "answers_with_an_endless_head":
                    peer.sendall(b"HTTP/1.1 101 Switching Protocols\r\n" + b"X: " + b"y" * (64 * 1024))
                if behaviour != "closes_after_the_upgrade":
                    stop.wait(10)

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    console, _ = backends
    proxy = run_reverse_proxy_in_thread(console.url, f"http://127.0.0.1:{listener.getsockname()[1]}", "127.0.0.1", 0)
    try:
        head, _, body = _raw_upgrade(proxy.url).partition(b"\r\n\r\n")
        assert head.split(b"\r\n", 1)[0] == f"HTTP/1.1 {status} {http.HTTPStatus(status).phrase}".encode()
        assert body.decode("utf-8") == text
        assert f"Content-Length: {len(body)}".encode() in head
    finally:
        stop.set()
        proxy.stop()
        server.join(5)
