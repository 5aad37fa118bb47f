"""One address in front of the web GUI's two local servers.

The web GUI runs its page server (page files, "/url" and the data WebSocket
"/ws") and its console WebSocket server on loopback ports chosen by the
system. The trader opens a single address: this proxy listens there and
forwards every request under "/console/" to the console server, with that
prefix taken off, and everything else to the page server.

It forwards only to the two servers it was given, whatever a request names,
and passes the request's Host and Origin on untouched, so that the servers can
refuse WebSocket upgrades from pages of other sites.
"""

import asyncio
import threading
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
# orders and trades must still pass.
_MAX_WEBSOCKET_MESSAGE_BYTES = 64 * 1024 * 1024
_MAX_REQUEST_BODY_BYTES = 4 * 1024 * 1024
_CONNECT_TIMEOUT_SECONDS = 10
_HTTP_TIMEOUT_SECONDS = 60
# How long a stop waits for the forwarded requests still running.
_SHUTDOWN_TIMEOUT_SECONDS = 5
# How long the caller waits for the listener to be opened or refused.
_START_TIMEOUT_SECONDS = 30


class ReverseProxy:
    """A running proxy: where it listens and how to stop it."""

    def __init__(self, host, port, loop, thread, runner, router):
        self.host = host
        self.port = port
        self._loop = loop
        self._thread = thread
        self._runner = runner
        self._router = router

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
        future = asyncio.run_coroutine_threadsafe(self._runner.cleanup(), self._loop)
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


class _Router:
    """Picks the backend of a request and forwards it there."""

    def __init__(self, console_url, web_url):
        self.point_at(console_url, web_url)
        self._session = None
        # The browsers' open WebSockets, closed when the proxy stops.
        self._open_websockets = set()

    def point_at(self, console_url, web_url):
        """Sends later requests to these servers; both are replaced at once."""
        self._backends = (_parse_backend_url("console", console_url), _parse_backend_url("web", web_url))

    async def open(self):
        # Compressed bodies pass through as they are; the proxy never reads them.
        self._session = aiohttp.ClientSession(auto_decompress=False, cookie_jar=aiohttp.DummyCookieJar())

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
        if path == CONSOLE_PREFIX or path.startswith(CONSOLE_PREFIX + "/"):
            origin, base = console
            path = path[len(CONSOLE_PREFIX):] or "/"
        else:
            origin, base = page
        query = request.rel_url.raw_query_string
        return origin + base + path + ("?" + query if query else "")

    async def handle(self, request):
        target = self.target_of(request)
        try:
            if request.headers.get("Upgrade", "").lower() == "websocket":
                return await self._forward_websocket(request, target)
            return await self._forward_http(request, target)
        except (aiohttp.ClientConnectionError, asyncio.TimeoutError) as error:
            raise web.HTTPBadGateway(text=f"the local server behind this address is not answering: {error}")

    async def _forward_http(self, request, target):
        body = await request.read()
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
        protocols = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
        try:
            backend = await self._session.ws_connect(
                _as_url(target),
                headers=_forwarded_headers(request.headers, _WEBSOCKET_HANDSHAKE_HEADERS | {"origin"}),
                origin=request.headers.get("Origin"),
                protocols=protocols,
                max_msg_size=_MAX_WEBSOCKET_MESSAGE_BYTES,
                autoping=True,
                timeout=aiohttp.ClientWSTimeout(ws_receive=None, ws_close=10),
            )
        except aiohttp.WSServerHandshakeError as refusal:
            # A refusal of the server (a foreign Origin, an unknown path) reaches the browser as it was.
            return web.Response(status=refusal.status, text=f"the local server refused the WebSocket: {refusal.message}")
        async with backend:
            client = web.WebSocketResponse(
                protocols=[backend.protocol] if backend.protocol else (),
                max_msg_size=_MAX_WEBSOCKET_MESSAGE_BYTES,
                autoping=True,
            )
            await client.prepare(request)
            self._open_websockets.add(client)
            to_backend = asyncio.ensure_future(_pump(client, backend))
            to_client = asyncio.ensure_future(_pump(backend, client))
            try:
                await asyncio.wait({to_backend, to_client}, return_when=asyncio.FIRST_COMPLETED)
            finally:
                for pump in (to_backend, to_client):
                    pump.cancel()
                await asyncio.gather(to_backend, to_client, return_exceptions=True)
                await client.close(code=_close_code_to_pass_on(backend.close_code))
                self._open_websockets.discard(client)
        return client


def _as_url(text):
    # The path was taken from the request as it arrived; it must not be quoted twice.
    return yarl.URL(text, encoded=True)


async def _pump(source, sink):
    """Copies messages from one WebSocket to the other until either end closes."""
    async for message in source:
        if message.type == aiohttp.WSMsgType.TEXT:
            await sink.send_str(message.data)
        elif message.type == aiohttp.WSMsgType.BINARY:
            await sink.send_bytes(message.data)
        else:
            break
    await sink.close(code=_close_code_to_pass_on(source.close_code))


def _close_code_to_pass_on(code):
    """The end that closed first decides the close code the other end sees;
    codes that only describe a lost connection cannot be sent and become 1001."""
    if code is None or code in (1005, 1006, 1015):
        return aiohttp.WSCloseCode.GOING_AWAY
    return code


def _serve(router, host, port, started):
    """Body of the proxy's thread: opens the listener, reports the outcome, then serves."""
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    app = web.Application(client_max_size=_MAX_REQUEST_BODY_BYTES)
    app.router.add_route("*", "/{tail:.*}", router.handle)
    app.on_shutdown.append(router.close_websockets)
    runner = web.AppRunner(app, access_log=None, handle_signals=False, shutdown_timeout=_SHUTDOWN_TIMEOUT_SECONDS)
    try:
        loop.run_until_complete(router.open())
        loop.run_until_complete(runner.setup())
        site = web.TCPSite(runner, host, port, reuse_port=False)
        loop.run_until_complete(site.start())
        bound = runner.addresses[0]
    except BaseException as error:
        loop.run_until_complete(runner.cleanup())
        loop.run_until_complete(router.close())
        loop.close()
        started.set_error(error)
        return
    started.set_result((bound[0], bound[1], loop, runner))
    try:
        loop.run_forever()
    finally:
        loop.run_until_complete(router.close())
        loop.close()


class _StartOutcome:
    def __init__(self):
        self._event = threading.Event()
        self.result = None
        self.error = None

    def set_result(self, result):
        self.result = result
        self._event.set()

    def set_error(self, error):
        self.error = error
        self._event.set()

    def wait(self):
        return self._event.wait(_START_TIMEOUT_SECONDS)


# The proxies of this process by the address they listen on. A web GUI
# cannot stop its proxy, so one that a later web GUI of the process asks for
# again is taken over by it instead of failing as a taken port.
_running = {}
_running_lock = threading.Lock()


def run_reverse_proxy_in_thread(console_url, web_url, host=DEFAULT_HOST, port=0):
    """Starts the proxy in a daemon thread and returns once it listens.

    console_url and web_url are the http:// addresses of the console server and
    the page server. host and port say where to listen: an empty host means
    loopback, port 0 a port chosen by the system. A proxy of this process
    already on that address forwards to the given servers from then on. A
    port that cannot be opened (taken, or not allowed) raises OSError naming
    the address. Returns the running `ReverseProxy`.
    """
    if not isinstance(port, int) or isinstance(port, bool) or not 0 <= port <= 65535:
        raise ValueError(f"the web GUI port must be a whole number from 0 to 65535, not {port!r}")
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
    router = _Router(console_url, web_url)
    started = _StartOutcome()
    thread = threading.Thread(target=_serve, args=(router, host, port, started), name="lxkit2-web-proxy", daemon=True)
    thread.start()
    if not started.wait():
        raise RuntimeError(f"the web GUI address {host}:{port} did not open within {_START_TIMEOUT_SECONDS} s")
    if started.error is not None:
        error = started.error
        if isinstance(error, OSError):
            raise OSError(error.errno, f"the web GUI cannot listen on {host}:{port}: {error.strerror or error}") from error
        raise error
    bound_host, bound_port, loop, runner = started.result
    return ReverseProxy(bound_host, bound_port, loop, thread, runner, router)
