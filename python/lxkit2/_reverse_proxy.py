"""One address in front of the web GUI's two local servers.

The web GUI runs its page server (page files, "/url" and the data WebSocket
"/ws") and its console WebSocket server on loopback ports chosen by the
system. The trader opens a single address: this proxy listens there and
forwards every request under "/console/" to the console server, with that
prefix taken off, and everything else to the page server.

It forwards only to the two servers it was given, whatever a request names.
It answers only a Host that names this machine as the user reaches it (so a
page of another site whose name was rebound to loopback gets nothing) and an
Origin that matches that Host, then passes both on untouched for the servers
to check again.

No local peer can take the process down through it: connections are capped
from the process's descriptor limit, a request's header and body must come
within a few seconds, what a browser sends is small and capped, a browser
that stops reading is dropped, a WebSocket is relayed as bytes without the
proxy holding any of them (see _websocket_relay), a few connections are always left for the
console, and no refused request writes a traceback.
"""

import asyncio
import ctypes
import ctypes.util
import errno
import http
import ipaddress
import json
import logging
import os
import resource
import socket
import threading
import time
import urllib.parse

import aiohttp
import multidict
import yarl
from aiohttp import web

from . import _websocket_relay

CONSOLE_PREFIX = "/console"
DEFAULT_HOST = "127.0.0.1"

# Headers that belong to one connection and are never forwarded. The body
# length is worked out again for the forwarded body.
_HOP_BY_HOP_HEADERS = frozenset(
    name.lower()
    for name in (
        "Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Proxy-Connection",
        "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Content-Length",
    )
)

# A server's answer to a WebSocket upgrade is a few hundred bytes.
_MAX_UPGRADE_ANSWER_BYTES = 16 * 1024
# A browser only sends peeks and the console's pause and resume: a few bytes.
_MAX_BROWSER_MESSAGE_BYTES = 8 * 1024
_MAX_REQUEST_BODY_BYTES = 16 * 1024
_CONNECT_TIMEOUT_SECONDS = 10
_HTTP_TIMEOUT_SECONDS = 60
# A request's header, or its body, must arrive within this; a connection
# idle between requests for as long is closed.
_REQUEST_TIMEOUT_SECONDS = 10
# Kept under the servers' own idle time-out, so a pooled connection to them
# is never one they have just closed.
_BACKEND_KEEPALIVE_SECONDS = 5
# A browser WebSocket is pinged this often and dropped when no answer comes
# within half of it; a message it does not take within the send time-out
# drops it as well.
_WEBSOCKET_HEARTBEAT_SECONDS = 15
_SEND_TIMEOUT_SECONDS = 30
_SWEEP_SECONDS = 1
# Pages opened together (many tabs restored at once) wait in the queue, not in SYN retries.
_BACKLOG = 1024
# Connections taken from that queue in one round of the event loop: a burst is
# parsed a few at a time, so its requests are freed before the next are read
# and do not scatter the interpreter's object pools among the relays.
_ACCEPTED_PER_ROUND = 16
# Of the listener's connections, this many are never taken by the page's
# data WebSockets, so the console and "/url" stay reachable.
_RESERVED_CONNECTIONS = 32
# Console WebSockets open at once; half the reserve, so that the other half
# is always left to plain requests. At this count, a new one takes the place
# of the one whose browser has sent nothing for longest, passing over those
# that sent pause or resume lately.
_CONSOLE_WEBSOCKETS = 16
# A console session that has sent pause or resume within this time is not the
# one closed to make room while another can be: a page waiting on a paused
# strategy sends nothing until the status changes, and it must not lose the
# request it has just made to sessions that another local process opens.
# LXKIT2_CONSOLE_COMMAND_KEEP_SECONDS (a positive number of seconds, read
# when the proxy starts) sets another time, as it does for the console server.
_CONSOLE_COMMAND_KEEP_SECONDS = 300
_CONSOLE_COMMAND_KEEP_VARIABLE = "LXKIT2_CONSOLE_COMMAND_KEEP_SECONDS"
_LONGEST_CONSOLE_COMMAND_KEEP_SECONDS = 1e9
# The console requests that pause or resume the strategy, by their status.
_CONSOLE_COMMAND_STATUSES = frozenset(("RUNNING", "PAUSED"))
_UTF8_BOM = b"\xef\xbb\xbf"
# A connection's bytes are read at most this much at a time (the event loop
# reads 256 KiB): a refused upload, or a burst of them, leaves little behind.
_READ_BYTES = 16 * 1024
# Once this many connections have closed, the memory their buffers took is
# handed back to the system a moment later (at most once a second).
_TRIM_AFTER_CLOSES = 64
_TRIM_DELAY_SECONDS = 1
# At most one line this often about refused connections and requests.
_LOG_INTERVAL_SECONDS = 10
# How long a stop waits for the forwarded requests still running.
_SHUTDOWN_TIMEOUT_SECONDS = 5
# How long the caller waits for the listener to be opened or refused.
_START_TIMEOUT_SECONDS = 30


_ADDRESS_REFUSALS = {
    errno.EADDRINUSE: "网页界面地址 {address} 已被占用, 请换一个端口或关闭占用它的程序.",
    errno.EACCES: "网页界面地址 {address} 没有监听权限, 请换一个大于 1023 的端口.",
}
_ADDRESS_UNAVAILABLE = "网页界面地址 {address} 无法监听, 本机没有这个主机名或地址, 请检查 web_gui 参数."
_PORT_RANGE = "web_gui 端口 {port!r} 超出范围, 请填写 0 到 65535 之间的端口."

# What a browser reads when a request cannot be served. The servers behind
# the proxy are internal: their addresses are never shown.
_NOT_ANSWERING = "网页界面的本地服务没有响应, 策略可能已经结束或正在关闭网页界面, 请稍后刷新."
_NOT_FORWARDED = "请求未能转发给网页界面的本地服务, 请稍后重试."
_WEBSOCKET_REFUSED = "网页界面的本地服务拒绝了这个 WebSocket 连接 (HTTP {status})."
_HOST_REFUSED = "这个地址不为该主机名提供网页界面."
_TOO_MANY_PAGES = "打开的页面过多, 请关闭一些页面后再试."
_BODY_TOO_SLOW = "请求内容没有按时到达."

# The names a browser on this machine reaches the proxy by, whatever it listens on.
_LOOPBACK_NAMES = frozenset(("127.0.0.1", "localhost", "[::1]"))
_EVERY_INTERFACE = frozenset(("0.0.0.0", "[::]"))


def max_connections():
    """Open connections per listener: an eighth of the process's descriptor
    limit, from 64 to 2048, as the engine's own local servers take."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return 2048
    return min(2048, max(64, soft // 8))


def console_command_keep_seconds():
    """How long a console session that sent pause or resume is passed over
    when room is made; anything but a positive number keeps the default."""
    text = os.environ.get(_CONSOLE_COMMAND_KEEP_VARIABLE, "")
    try:
        seconds = float(text)
    except ValueError:
        return _CONSOLE_COMMAND_KEEP_SECONDS
    if not 0 < seconds <= _LONGEST_CONSOLE_COMMAND_KEEP_SECONDS:
        return _CONSOLE_COMMAND_KEEP_SECONDS
    return seconds


def is_pause_or_resume(payload):
    """Whether a browser's console message is one that the console server
    takes as pause or resume (a leading byte-order mark skipped, as it does)."""
    if payload.startswith(_UTF8_BOM):
        payload = payload[len(_UTF8_BOM):]
    try:
        request = json.loads(payload)
    except (ValueError, RecursionError):
        return False
    if not isinstance(request, dict) or request.get("aid") != "set_stg_status":
        return False
    status = request.get("status")
    return isinstance(status, str) and status in _CONSOLE_COMMAND_STATUSES


class _QuietFilter(logging.Filter):
    """Lets through one record per interval, without its traceback: a flood
    of refused connections must not flood the strategy's output."""

    def __init__(self):
        super().__init__()
        self._next = 0.0
        self._lock = threading.Lock()

    def filter(self, record):
        with self._lock:
            now = time.monotonic()
            if now < self._next:
                return False
            self._next = now + _LOG_INTERVAL_SECONDS
        record.exc_info = None
        record.exc_text = None
        record.stack_info = None
        return True


_log = logging.getLogger("lxkit2.web_proxy")
_log.addFilter(_QuietFilter())


def _log_loop_exception(loop, context):
    error = context.get("exception")
    _log.warning("web proxy: %s%s", context.get("message", "error"), f" ({error})" if error else "")


def _host_name(host_header):
    """The lower-case host name of a Host header (IPv6 bracketed), or None when malformed."""
    text = host_header.lower()
    if text.startswith("["):
        name, bracket, port = text.partition("]")
        name += bracket
        if not bracket or (port and not port.startswith(":")):
            return None
        port = port[1:]
    else:
        name, _, port = text.partition(":")
    if not name or not port.isdigit() and port:
        return None
    return name


def _served_name(host):
    name = host.lower()
    return f"[{name}]" if ":" in name and not name.startswith("[") else name


def _is_address_literal(name):
    try:
        ipaddress.ip_address(name[1:-1] if name.startswith("[") and name.endswith("]") else name)
    except ValueError:
        return False
    return True


def _host_is_served(host_header, served_host):
    """Whether a Host names this machine as the user reaches it: a loopback
    name, the host the proxy was asked to listen on, or, listening on every
    interface, any address literal (only a name can be rebound)."""
    name = _host_name(host_header)
    if name is None:
        return False
    if name in _LOOPBACK_NAMES:
        return True
    served = _served_name(served_host)
    if served in _EVERY_INTERFACE:
        return _is_address_literal(name)
    return name == served


def _with_port(authority, default_port):
    text = authority.lower()
    bracket, colon = text.rfind("]"), text.rfind(":")
    return text if colon > bracket else f"{text}:{default_port}"


def _origin_matches_host(origin, host_header):
    """A browser's Origin must name the Host's own host and port; a request without one may pass."""
    if origin is None:
        return True
    scheme, separator, rest = origin.partition("://")
    if not separator or not host_header:
        return False
    default_port = "443" if scheme.lower() in ("https", "wss") else "80"
    return _with_port(rest.split("/", 1)[0], default_port) == _with_port(host_header, default_port)


def _address_text(host, port):
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


def _address_refusal(error, host, port):
    """The sentence for a listener that could not be opened; errno kept."""
    address = _address_text(host, port)
    text = _ADDRESS_REFUSALS.get(getattr(error, "errno", None), _ADDRESS_UNAVAILABLE).format(address=address)
    refusal = OSError(text)
    refusal.errno = getattr(error, "errno", None)
    return refusal


class _RefusedConnection(asyncio.Protocol):
    """A connection over the listener's cap: closed at once, nothing read."""

    def connection_made(self, transport):
        transport.abort()


class _ListenerConnection(asyncio.Protocol):
    """A connection of the listener, read by aiohttp's handler in small
    pieces; its close is counted."""

    def __init__(self, handler, router):
        self._handler = handler
        self._router = router

    def connection_made(self, transport):
        # The event loop reads what the transport's max_size allows at once.
        transport.max_size = _READ_BYTES
        self._handler.connection_made(transport)

    def data_received(self, data):
        self._handler.data_received(data)

    def eof_received(self):
        return self._handler.eof_received()

    def connection_lost(self, exc):
        self._handler.connection_lost(exc)
        self._router.connection_closed()

    def pause_writing(self):
        self._handler.pause_writing()

    def resume_writing(self):
        self._handler.resume_writing()


class _HandedOver(web.StreamResponse):
    """What the handler of a relayed WebSocket returns: the answer to the
    upgrade went out as the server gave it and the connection was the
    relay's; nothing is left to write on it."""

    def __init__(self):
        super().__init__(status=101)

    async def prepare(self, request):
        return None

    async def write_eof(self, data=b""):
        return None


def _find_malloc_trim():
    name = ctypes.util.find_library("c")
    try:
        return ctypes.CDLL(name).malloc_trim if name else None
    except (OSError, AttributeError):
        return None


# glibc keeps freed memory for the process; this hands it back (None elsewhere).
_malloc_trim = _find_malloc_trim()


class ReverseProxy:
    """A running proxy: where it listens and how to stop it."""

    def __init__(self, host, port, loop, thread, runner, router, listener):
        self.host = host
        self.port = port
        self._loop = loop
        self._thread = thread
        self._runner = runner
        self._router = router
        self._listener = listener

    def point_at(self, console_url, web_url):
        """Forwards later requests to another pair of servers."""
        self._router.point_at(console_url, web_url)

    def is_running(self):
        return self._thread.is_alive()

    @property
    def url(self):
        """The address to open in a browser: a proxy on every interface is reached on loopback."""
        host = {"0.0.0.0": "127.0.0.1", "::": "::1"}.get(self.host, self.host)
        host = f"[{host}]" if ":" in host else host
        return f"http://{host}:{self.port}/"

    def release(self, console_url, web_url):
        """Stops the proxy unless it has been pointed at other servers since:
        a web GUI that closes frees its address, but not one that a later web
        GUI of the process has taken over."""
        with _running_lock:
            if not self._router.forwards_to(console_url, web_url):
                return
            self.stop()

    def stop(self):
        """Closes the listener and every forwarded connection, then ends the thread."""
        with _running_lock:
            for address in [address for address, proxy in _running.items() if proxy is self]:
                del _running[address]
        if not self._thread.is_alive():
            return
        future = asyncio.run_coroutine_threadsafe(_close(self._listener, self._runner, self._router), self._loop)
        try:
            future.result(timeout=_START_TIMEOUT_SECONDS)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=_START_TIMEOUT_SECONDS)


def _parse_backend_url(name, url):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "http" or not parts.hostname:
        raise ValueError(f"the {name} address must be an http:// address of a local server, not {url!r}")
    return f"http://{parts.netloc}", parts.path.rstrip("/")


def _forwarded_headers(headers):
    # A multi-dictionary keeps headers that come more than once (Set-Cookie).
    return multidict.CIMultiDict(
        (name, value) for name, value in headers.items() if name.lower() not in _HOP_BY_HOP_HEADERS
    )


async def _close(listener, runner, router):
    listener.close()
    await runner.cleanup()
    # Relays whose browser did not take its close frame in the meantime.
    router.abort_websockets()
    await asyncio.sleep(0)


class _Router:
    """Picks the backend of a request and forwards it there."""

    def __init__(self, console_url, web_url, served_host):
        self.point_at(console_url, web_url)
        self._served_host = served_host
        self._session = None
        # The relayed WebSockets by the server they go to, closed when the proxy stops.
        self._relays = {"page": set(), "console": set()}
        # Relays open or closing; each holds one connection of the listener.
        self._open_relays = set()
        # Every relay of this proxy's thread reads into this one piece buffer.
        self._scratch = bytearray(_websocket_relay.CHUNK_BYTES)
        self.max_connections = max_connections()
        self._command_keep_seconds = console_command_keep_seconds()
        # Connections inside a request, and since when each connection is in
        # its request or idle.
        self._busy = set()
        self._since = {}
        self._closed_since_trim = 0
        self._trim_handle = None

    def point_at(self, console_url, web_url):
        """Sends later requests to these servers; both are replaced at once."""
        self._backends = (_parse_backend_url("console", console_url), _parse_backend_url("web", web_url))

    def forwards_to(self, console_url, web_url):
        return self._backends == (_parse_backend_url("console", console_url), _parse_backend_url("web", web_url))

    async def open(self):
        # Compressed bodies pass through as they are; the proxy never reads
        # them. The listener's cap bounds the connections to the servers.
        connector = aiohttp.TCPConnector(limit=0, limit_per_host=0, keepalive_timeout=_BACKEND_KEEPALIVE_SECONDS)
        self._session = aiohttp.ClientSession(
            connector=connector, auto_decompress=False, cookie_jar=aiohttp.DummyCookieJar()
        )

    def sweep(self, connections):
        """Closes the connections that have been idle, or in their header,
        for longer than the request time-out; hands memory back after a burst of closes."""
        now = time.monotonic()
        since = {}
        for handler in connections:
            transport = handler.transport
            if transport is None:
                continue
            since[transport] = self._since.get(transport, now)
            if transport not in self._busy and now - since[transport] >= _REQUEST_TIMEOUT_SECONDS:
                transport.abort()
        self._since = since

    def connection_closed(self):
        """Counts a closed connection; after a burst of them, the memory is handed back."""
        self._closed_since_trim += 1
        if self._closed_since_trim >= _TRIM_AFTER_CLOSES and self._trim_handle is None:
            self._trim_handle = asyncio.get_running_loop().call_later(_TRIM_DELAY_SECONDS, self._trim)

    def _trim(self):
        self._trim_handle = None
        self._closed_since_trim = 0
        if _malloc_trim is not None:
            _malloc_trim(0)

    def open_connections(self, connections):
        """The listener's open connections: aiohttp's and the relayed WebSockets."""
        return len(connections) + len(self._open_relays)

    def make_room(self, connections):
        """At the listener's cap: closes the plain connection (not a relayed
        WebSocket) that has been in its request, or idle, for longest, so
        that a new one (the console's, say) gets in. False when there is none."""
        plain = [h.transport for h in connections if h.transport is not None and not h.transport.is_closing()]
        if len(plain) + len(self._open_relays) < self.max_connections:
            return True
        if not plain:
            return False
        now = time.monotonic()
        min(plain, key=lambda transport: self._since.get(transport, now)).abort()
        return True

    async def close_websockets(self, app=None):
        for relays in self._relays.values():
            for relay in list(relays):
                relay.close(_websocket_relay.GOING_AWAY)

    async def close(self):
        if self._session is not None:
            await self._session.close()

    def target_of(self, request):
        """The backend address of a request: only its path and query are taken from it."""
        path = request.rel_url.raw_path
        console, page = self._backends
        if _is_console_path(path):
            origin, base = console
            path = path[len(CONSOLE_PREFIX):] or "/"
        else:
            origin, base = page
        query = request.rel_url.raw_query_string
        return origin + base + path + ("?" + query if query else "")

    async def handle(self, request):
        transport = request.transport
        self._busy.add(transport)
        self._since[transport] = time.monotonic()
        try:
            return await self._handle(request)
        finally:
            self._busy.discard(transport)
            self._since[transport] = time.monotonic()

    async def _handle(self, request):
        host = request.headers.get("Host", "")
        if not _host_is_served(host, self._served_host) or not _origin_matches_host(request.headers.get("Origin"), host):
            return web.Response(status=403, text=_HOST_REFUSED)
        target = self.target_of(request)
        try:
            if request.headers.get("Upgrade", "").lower() == "websocket":
                return await self._forward_websocket(request, target)
            return await self._forward_http(request, target)
        except (aiohttp.ClientConnectionError, ConnectionError, asyncio.TimeoutError):
            # A server that has stopped (the web GUI closing) or does not answer.
            return web.Response(status=502, text=_NOT_ANSWERING)
        except web.HTTPException:
            raise
        except Exception as error:
            # Whatever else went wrong stays one line of the log, never a traceback.
            _log.warning("web proxy: a request failed (%s: %s)", type(error).__name__, error)
            return web.Response(status=502, text=_NOT_FORWARDED)

    async def _forward_http(self, request, target):
        if request.content_length is not None and request.content_length > _MAX_REQUEST_BODY_BYTES:
            # Refused on its announced length, before any of it is read; the
            # connection then closes rather than reading the rest away.
            raise web.HTTPRequestEntityTooLarge(max_size=_MAX_REQUEST_BODY_BYTES,
                                                actual_size=request.content_length)
        try:
            body = await asyncio.wait_for(request.read(), _REQUEST_TIMEOUT_SECONDS)
        except asyncio.TimeoutError:
            return web.Response(status=408, text=_BODY_TOO_SLOW)
        async with self._session.request(
            request.method,
            _as_url(target),
            headers=_forwarded_headers(request.headers),
            data=body if body else None,
            allow_redirects=False,
            timeout=aiohttp.ClientTimeout(total=_HTTP_TIMEOUT_SECONDS, sock_connect=_CONNECT_TIMEOUT_SECONDS),
        ) as answer:
            content = await answer.read()
            return web.Response(status=answer.status, headers=_forwarded_headers(answer.headers), body=content)

    async def _forward_websocket(self, request, target):
        kind = "console" if _is_console_path(request.rel_url.raw_path) else "page"
        if kind == "page" and len(self._relays["page"]) >= self.max_connections - _RESERVED_CONNECTIONS:
            return web.Response(status=503, text=_TOO_MANY_PAGES)
        if kind == "console" and len(self._relays["console"]) >= _CONSOLE_WEBSOCKETS:
            self._make_console_room()
        parts = urllib.parse.urlsplit(target)
        path = target[len(f"{parts.scheme}://{parts.netloc}"):] or "/"
        try:
            # A time-out of the handler's own task (no task of its own per upgrade).
            async with asyncio.timeout(_CONNECT_TIMEOUT_SECONDS):
                server = await _websocket_relay.connect_to_server(
                    parts.hostname, parts.port, _upgrade_request(request, path))
        except OSError:
            return web.Response(status=502, text=_NOT_ANSWERING)
        browser = request.transport
        if browser is None or browser.is_closing():
            server.close()
            return web.Response(status=502, text=_NOT_ANSWERING)
        protocol = request.protocol
        protocol.keep_alive(False)
        relay = _websocket_relay.WebsocketRelay(
            kind, self._scratch, _MAX_BROWSER_MESSAGE_BYTES, _WEBSOCKET_HEARTBEAT_SECONDS, _SEND_TIMEOUT_SECONDS,
            self._relay_ended, is_pause_or_resume if kind == "console" else None)
        self._relays[kind].add(relay)
        self._open_relays.add(relay)
        # The relay works on the two sockets themselves from the moment the
        # upgrade has gone to the server, and counts as a connection of the
        # listener; it answers the browser once the server has answered (a
        # refusal, a 403 say, reaches the browser with its status). aiohttp's
        # handler lets go of the connection (it would close it when the
        # handler returns) and forgets it as a lost one; the transport closes
        # its descriptor of the socket unheard. Its parser, the request, the
        # handler's task and the transport end here rather than when the
        # server answers (its next pass, tens of milliseconds later): with a
        # thousand upgrades at once, their objects all alive together left
        # the interpreter's memory pools scattered with the relays for good.
        try:
            browser_sock = _websocket_relay.take_socket(browser)
        except BaseException:
            server.close()
            self._relay_ended(relay)
            raise
        protocol.transport = None
        protocol.connection_lost(None)
        try:
            relay.start(browser_sock, server, _answer_for_browser, _CONNECT_TIMEOUT_SECONDS,
                        _MAX_UPGRADE_ANSWER_BYTES)
        except BaseException:
            relay.abort()
            self._relay_ended(relay)
            raise
        return _HandedOver()

    def _make_console_room(self):
        """The console stays reachable: the session quiet for longest makes
        room, passing over those that sent pause or resume lately while
        another is there."""
        relays = self._relays["console"]
        now = time.monotonic()
        unkept = [relay for relay in relays
                  if relay.last_command_at is None or now - relay.last_command_at >= self._command_keep_seconds]
        quietest = min(unkept or relays, key=lambda relay: relay.last_message_at)
        relays.discard(quietest)
        quietest.close(_websocket_relay.GOING_AWAY)

    def _relay_ended(self, relay):
        if relay in self._relays[relay.kind]:
            self._relays[relay.kind].discard(relay)
            self.connection_closed()
        self._open_relays.discard(relay)

    def abort_websockets(self):
        # Every relay still open, a console session closing to make room among them.
        for relay in list(self._open_relays):
            relay.abort()


def _upgrade_request(request, path):
    """The browser's upgrade as it goes to the server: its own headers
    (Host, Origin and the WebSocket key among them), hop-by-hop ones aside."""
    lines = [f"{request.method} {path} HTTP/1.1", "Host: " + request.headers.get("Host", ""),
             "Upgrade: websocket", "Connection: Upgrade"]
    for name, value in request.headers.items():
        if name.lower() in _HOP_BY_HOP_HEADERS or name.lower() == "host" or "\r" in value or "\n" in value:
            continue
        lines.append(f"{name}: {value}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8", "surrogateescape")


def _browser_answer(answer):
    """The status of the server's answer to an upgrade, and the head the
    browser gets for a 101: the server's headers, hop-by-hop ones aside."""
    status_line, _, header_text = answer.decode("latin-1").partition("\r\n")
    fields = status_line.split(" ", 2)
    status = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else 502
    lines = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade"]
    for line in header_text.split("\r\n"):
        name, colon, value = line.partition(":")
        if colon and name.strip().lower() not in _HOP_BY_HOP_HEADERS:
            lines.append(f"{name.strip()}: {value.strip()}")
    return status, ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def _http_answer(status, text):
    """A whole HTTP answer with a text, the connection closed after it."""
    body = text.encode("utf-8")
    try:
        reason = http.HTTPStatus(status).phrase
    except ValueError:
        reason = ""
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/plain; charset=utf-8\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    return head.encode("latin-1") + body


def _answer_for_browser(answer):
    """What the browser gets for the server's answer to its upgrade: (True,
    the 101 head) or (False, an HTTP refusal); None is a server that did not answer."""
    if answer is None:
        return False, _http_answer(502, _NOT_ANSWERING)
    status, head = _browser_answer(answer)
    if status == 101:
        return True, head
    # A refusal of the server (a foreign Origin, an unknown path) reaches the browser with its status.
    return False, _http_answer(status if 200 <= status <= 599 else 502, _WEBSOCKET_REFUSED.format(status=status))


def _is_console_path(path):
    return path == CONSOLE_PREFIX or path.startswith(CONSOLE_PREFIX + "/")


def _as_url(text):
    # The path was taken from the request as it arrived; it must not be quoted twice.
    return yarl.URL(text, encoded=True)


async def _sweep_forever(router, runner):
    while True:
        await asyncio.sleep(_SWEEP_SECONDS)
        router.sweep(runner.server.connections)


def _open_listener(loop, router, runner, host, port):
    """The listener, with its cap: over it, a connection is closed as soon as it is taken."""
    def protocol():
        connections = runner.server.connections
        if router.open_connections(connections) >= router.max_connections and not router.make_room(connections):
            return _RefusedConnection()
        return _ListenerConnection(runner.server(), router)

    server = loop.run_until_complete(
        loop.create_server(protocol, host, port, reuse_port=False, backlog=_ACCEPTED_PER_ROUND))
    # The event loop takes as many connections a round as its listen queue is
    # long; the queue itself is made long again on the same socket.
    for listening in server.sockets:
        queue = socket.socket(fileno=os.dup(listening.fileno()))
        try:
            queue.listen(_BACKLOG)
        finally:
            queue.close()
    return server


def _serve(router, host, port, started):
    """Body of the proxy's thread: opens the listener, reports the outcome, then serves."""
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    loop.set_exception_handler(_log_loop_exception)
    app = web.Application(client_max_size=_MAX_REQUEST_BODY_BYTES)
    app.router.add_route("*", "/{tail:.*}", router.handle)
    app.on_shutdown.append(router.close_websockets)
    runner = web.AppRunner(
        app, access_log=None, handle_signals=False, shutdown_timeout=_SHUTDOWN_TIMEOUT_SECONDS, logger=_log,
        keepalive_timeout=_REQUEST_TIMEOUT_SECONDS,
        # A body left unread (a refused upload) closes the connection instead of being read away.
        lingering_time=0, read_bufsize=_READ_BYTES,
    )
    listener = None
    try:
        loop.run_until_complete(router.open())
        loop.run_until_complete(runner.setup())
        listener = _open_listener(loop, router, runner, host, port)
        bound = listener.sockets[0].getsockname()
    except BaseException as error:
        if listener is not None:
            listener.close()
        loop.run_until_complete(runner.cleanup())
        loop.run_until_complete(router.close())
        loop.close()
        started.set_error(error)
        return
    if not started.set_result((bound[0], bound[1], loop, runner, listener)):
        # The caller gave up waiting (Ctrl+C): nobody will stop this proxy.
        loop.run_until_complete(_close(listener, runner, router))
        loop.run_until_complete(router.close())
        loop.close()
        return
    sweeper = loop.create_task(_sweep_forever(router, runner))
    try:
        loop.run_forever()
    finally:
        sweeper.cancel()
        loop.run_until_complete(asyncio.gather(sweeper, return_exceptions=True))
        loop.run_until_complete(router.close())
        loop.close()


class _StartOutcome:
    def __init__(self):
        self._event = threading.Event()
        self._lock = threading.Lock()
        self._abandoned = False
        self.result = None
        self.error = None

    def set_result(self, result):
        """False when the caller has given up: the proxy must then close itself."""
        with self._lock:
            if self._abandoned:
                return False
            self.result = result
        self._event.set()
        return True

    def set_error(self, error):
        self.error = error
        self._event.set()

    def wait(self):
        return self._event.wait(_START_TIMEOUT_SECONDS)

    def abandon(self):
        """The caller stops waiting; a proxy that opened meanwhile is handed back to be stopped."""
        with self._lock:
            self._abandoned = True
            return self.result


# The proxies of this process by the address they listen on. A proxy that a
# later web GUI of the process asks for again (the earlier one not closed) is
# taken over by it instead of failing as a taken port; the earlier one's
# release then leaves it running.
_running = {}
# Reentrant: a start interrupted under it stops the proxy it opened.
_running_lock = threading.RLock()


def run_reverse_proxy_in_thread(console_url, web_url, host=DEFAULT_HOST, port=0):
    """Starts the proxy in a daemon thread and returns once it listens.

    console_url and web_url are the http:// addresses of the console server and
    the page server. host and port say where to listen: an empty host means
    loopback, port 0 a port chosen by the system. A proxy of this process
    already on that address forwards to the given servers from then on. The
    caller frees the address with `release(console_url, web_url)`. A
    port that cannot be opened (taken, or not allowed) raises OSError naming
    the address in one sentence. Returns the running `ReverseProxy`.
    """
    if not isinstance(port, int) or isinstance(port, bool) or not 0 <= port <= 65535:
        raise ValueError(_PORT_RANGE.format(port=port))
    host = str(host) if host else DEFAULT_HOST
    with _running_lock:
        proxy = _running.get((host, port)) if port else None
        if proxy is not None and proxy.is_running():
            proxy.point_at(console_url, web_url)
        else:
            proxy = _start(console_url, web_url, host, port)
            _running[(host, proxy.port)] = proxy
    print(f"网页界面地址: {proxy.url}", flush=True)
    return proxy


def _start(console_url, web_url, host, port):
    router = _Router(console_url, web_url, host)
    started = _StartOutcome()
    thread = threading.Thread(target=_serve, args=(router, host, port, started), name="lxkit2-web-proxy", daemon=True)
    thread.start()
    try:
        opened = started.wait()
    except BaseException:
        # Interrupted while the listener opened: it must not live on unowned.
        result = started.abandon()
        if result is not None:
            _proxy_of(result, thread, router).stop()
        raise
    if not opened:
        result = started.abandon()
        if result is not None:
            _proxy_of(result, thread, router).stop()
        raise OSError(f"网页界面地址 {_address_text(host, port)} 在 {_START_TIMEOUT_SECONDS} 秒内未能打开, 请重试.")
    if started.error is not None:
        error = started.error
        if isinstance(error, OSError):
            raise _address_refusal(error, host, port) from None
        raise error
    return _proxy_of(started.result, thread, router)


def _proxy_of(result, thread, router):
    bound_host, bound_port, loop, runner, listener = result
    return ReverseProxy(bound_host, bound_port, loop, thread, runner, router, listener)
