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
that stops reading is dropped, and no refused request writes a traceback.
"""

import asyncio
import errno
import ipaddress
import logging
import resource
import threading
import time
import urllib.parse

import aiohttp
import multidict
import yarl
from aiohttp import web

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
# WebSocket handshake headers that the client library writes itself.
_WEBSOCKET_HANDSHAKE_HEADERS = frozenset(
    ("sec-websocket-key", "sec-websocket-version", "sec-websocket-extensions", "sec-websocket-protocol")
)

# The web data document grows with the run; a patch carrying a long run's
# orders and trades must still pass from the servers to the browser.
_MAX_BACKEND_MESSAGE_BYTES = 64 * 1024 * 1024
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
# Of the listener's connections, this many are never taken by the page's
# data WebSockets, so the console and "/url" stay reachable.
_RESERVED_CONNECTIONS = 32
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

    def stop(self):
        """Closes the listener and every forwarded connection, then ends the thread."""
        with _running_lock:
            for address in [address for address, proxy in _running.items() if proxy is self]:
                del _running[address]
        if not self._thread.is_alive():
            return
        future = asyncio.run_coroutine_threadsafe(_close(self._listener, self._runner), self._loop)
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


def _forwarded_headers(headers, dropped=frozenset()):
    # A multi-dictionary keeps headers that come more than once (Set-Cookie).
    return multidict.CIMultiDict(
        (name, value)
        for name, value in headers.items()
        if name.lower() not in _HOP_BY_HOP_HEADERS and name.lower() not in dropped
    )


async def _close(listener, runner):
    listener.close()
    await runner.cleanup()


class _Router:
    """Picks the backend of a request and forwards it there."""

    def __init__(self, console_url, web_url, served_host):
        self.point_at(console_url, web_url)
        self._served_host = served_host
        self._session = None
        # The browsers' open WebSockets, closed when the proxy stops.
        self._open_websockets = set()
        self._open_page_websockets = 0
        self.max_connections = max_connections()
        # Connections inside a request, and since when the others are idle.
        self._busy = set()
        self._idle_since = {}

    def point_at(self, console_url, web_url):
        """Sends later requests to these servers; both are replaced at once."""
        self._backends = (_parse_backend_url("console", console_url), _parse_backend_url("web", web_url))

    async def open(self):
        # Compressed bodies pass through as they are; the proxy never reads
        # them. The listener's cap bounds the connections to the servers.
        connector = aiohttp.TCPConnector(limit=0, limit_per_host=0, keepalive_timeout=_BACKEND_KEEPALIVE_SECONDS)
        self._session = aiohttp.ClientSession(
            connector=connector, auto_decompress=False, cookie_jar=aiohttp.DummyCookieJar()
        )

    def sweep(self, connections):
        """Closes the connections that have been idle, or in their header,
        for longer than the request time-out."""
        now = time.monotonic()
        idle_since = {}
        for handler in connections:
            transport = handler.transport
            if transport is None or transport in self._busy:
                continue
            since = self._idle_since.get(transport, now)
            if now - since >= _REQUEST_TIMEOUT_SECONDS:
                transport.abort()
            else:
                idle_since[transport] = since
        self._idle_since = idle_since

    async def close_websockets(self, app=None):
        for client in list(self._open_websockets):
            await client.close(code=aiohttp.WSCloseCode.GOING_AWAY, message=b"the web GUI stopped")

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
        try:
            return await self._handle(request)
        finally:
            self._busy.discard(transport)
            self._idle_since[transport] = time.monotonic()

    async def _handle(self, request):
        host = request.headers.get("Host", "")
        if not _host_is_served(host, self._served_host) or not _origin_matches_host(request.headers.get("Origin"), host):
            return web.Response(status=403, text="this address does not serve that host")
        target = self.target_of(request)
        try:
            if request.headers.get("Upgrade", "").lower() == "websocket":
                return await self._forward_websocket(request, target)
            return await self._forward_http(request, target)
        except (aiohttp.ClientConnectionError, asyncio.TimeoutError) as error:
            return web.Response(status=502, text=f"the local server behind this address is not answering: {error}")
        except web.HTTPException:
            raise
        except Exception as error:
            # Whatever else went wrong stays one line of the log, never a traceback.
            _log.warning("web proxy: a request failed (%s: %s)", type(error).__name__, error)
            return web.Response(status=502, text="the request could not be forwarded")

    async def _forward_http(self, request, target):
        try:
            body = await asyncio.wait_for(request.read(), _REQUEST_TIMEOUT_SECONDS)
        except asyncio.TimeoutError:
            return web.Response(status=408, text="the request body did not arrive in time")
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
        to_page = not _is_console_path(request.rel_url.raw_path)
        if to_page and self._open_page_websockets >= self.max_connections - _RESERVED_CONNECTIONS:
            return web.Response(status=503, text="too many open pages")
        if to_page:
            self._open_page_websockets += 1
        try:
            return await self._forward_websocket_to(request, target)
        finally:
            if to_page:
                self._open_page_websockets -= 1

    async def _forward_websocket_to(self, request, target):
        protocols = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
        try:
            backend = await asyncio.wait_for(
                self._session.ws_connect(
                    _as_url(target),
                    headers=_forwarded_headers(request.headers, _WEBSOCKET_HANDSHAKE_HEADERS | {"origin"}),
                    origin=request.headers.get("Origin"),
                    protocols=protocols,
                    max_msg_size=_MAX_BACKEND_MESSAGE_BYTES,
                    autoping=True,
                    timeout=aiohttp.ClientWSTimeout(ws_receive=None, ws_close=10),
                    # Texts pass through as the server's UTF-8 bytes: decoding
                    # and encoding a large document for every viewer would cost
                    # more than forwarding it.
                    decode_text=False,
                ),
                _CONNECT_TIMEOUT_SECONDS,
            )
        except aiohttp.WSServerHandshakeError as refusal:
            # A refusal of the server (a foreign Origin, an unknown path) reaches the browser as it was.
            return web.Response(status=refusal.status, text=f"the local server refused the WebSocket: {refusal.message}")
        async with backend:
            client = web.WebSocketResponse(
                protocols=[backend.protocol] if backend.protocol else (),
                max_msg_size=_MAX_BROWSER_MESSAGE_BYTES,
                autoping=True,
                heartbeat=_WEBSOCKET_HEARTBEAT_SECONDS,
                # Forwarded as the server sent them: compressing each viewer's
                # copy of a large document again would hold the strategy's
                # interpreter for what a local socket carries for nothing.
                compress=False,
            )
            await client.prepare(request)
            self._open_websockets.add(client)
            # A browser that stops reading (or a server, should ours ever) is
            # cut off: even a close frame would wait on it for good.
            drop = request.transport.abort if request.transport is not None else (lambda: None)
            to_backend = asyncio.ensure_future(_pump(client, backend, drop))
            to_client = asyncio.ensure_future(_pump(backend, client, drop))
            try:
                await asyncio.wait({to_backend, to_client}, return_when=asyncio.FIRST_COMPLETED)
            finally:
                for pump in (to_backend, to_client):
                    pump.cancel()
                await asyncio.gather(to_backend, to_client, return_exceptions=True)
                try:
                    await asyncio.wait_for(client.close(code=_close_code_to_pass_on(backend.close_code)),
                                           _SEND_TIMEOUT_SECONDS)
                except asyncio.TimeoutError:
                    drop()
                self._open_websockets.discard(client)
        return client


def _is_console_path(path):
    return path == CONSOLE_PREFIX or path.startswith(CONSOLE_PREFIX + "/")


def _as_url(text):
    # The path was taken from the request as it arrived; it must not be quoted twice.
    return yarl.URL(text, encoded=True)


async def _pump(source, sink, drop):
    """Copies messages from one WebSocket to the other until either end
    closes; an end that does not take a message in time is dropped."""
    async for message in source:
        if message.type == aiohttp.WSMsgType.TEXT:
            # The server's texts come as bytes (not decoded), the browser's as str.
            data = message.data
            sent = sink.send_frame(data, aiohttp.WSMsgType.TEXT) if isinstance(data, bytes) else sink.send_str(data)
        elif message.type == aiohttp.WSMsgType.BINARY:
            sent = sink.send_bytes(message.data)
        else:
            break
        try:
            await asyncio.wait_for(sent, _SEND_TIMEOUT_SECONDS)
        except asyncio.TimeoutError:
            drop()
            return
    await sink.close(code=_close_code_to_pass_on(source.close_code))


def _close_code_to_pass_on(code):
    """The end that closed first decides the close code the other end sees;
    codes that only describe a lost connection cannot be sent and become 1001."""
    if code is None or code in (1005, 1006, 1015):
        return aiohttp.WSCloseCode.GOING_AWAY
    return code


async def _sweep_forever(router, runner):
    while True:
        await asyncio.sleep(_SWEEP_SECONDS)
        router.sweep(runner.server.connections)


def _open_listener(loop, router, runner, host, port):
    """The listener, with its cap: over it, a connection is closed as soon as it is taken."""
    def protocol():
        if len(runner.server.connections) >= router.max_connections:
            return _RefusedConnection()
        return runner.server()

    return loop.run_until_complete(loop.create_server(protocol, host, port, reuse_port=False, backlog=_BACKLOG))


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
        loop.run_until_complete(_close(listener, runner))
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


# The proxies of this process by the address they listen on. A web GUI
# cannot stop its proxy, so one that a later web GUI of the process asks for
# again is taken over by it instead of failing as a taken port.
_running = {}
# Reentrant: a start interrupted under it stops the proxy it opened.
_running_lock = threading.RLock()


def run_reverse_proxy_in_thread(console_url, web_url, host=DEFAULT_HOST, port=0):
    """Starts the proxy in a daemon thread and returns once it listens.

    console_url and web_url are the http:// addresses of the console server and
    the page server. host and port say where to listen: an empty host means
    loopback, port 0 a port chosen by the system. A proxy of this process
    already on that address forwards to the given servers from then on. A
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
