"""Reverse proxy of the local web GUI.

One address for the page's two local servers: requests under "/console" go
to the web console's WebSocket server, everything else to the page's HTTP and
WebSocket server. Each connection is routed by its first request and then
relayed byte for byte both ways, so WebSocket upgrades pass unchanged (their
Host header included, which the servers compare with the page's Origin).

A proxy lives as long as the process: a later web GUI asked for the same
host and port takes it over instead of failing to bind it again.
"""
import socket
import threading
import urllib.parse

CONSOLE_PREFIX = "/console"
_HEAD_LIMIT = 64 * 1024
_CHUNK = 64 * 1024
_BAD_GATEWAY = b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def _endpoint(url):
    parts = urllib.parse.urlsplit(url)
    return parts.hostname, parts.port


def _read_head(client):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = client.recv(_CHUNK)
        if not chunk:
            return None
        head += chunk
        if len(head) > _HEAD_LIMIT:
            return None
    return head


def _request_path(head):
    request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = request_line.split(" ")
    if len(parts) != 3:
        return None
    return urllib.parse.urlsplit(parts[1]).path


def _pump(source, target):
    try:
        while True:
            chunk = source.recv(_CHUNK)
            if not chunk:
                break
            target.sendall(chunk)
    except OSError:
        pass
    finally:
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Proxy:
    def __init__(self, listener):
        self._listener = listener
        self._lock = threading.Lock()
        self._console = None
        self._web = None

    def point_at(self, console, web):
        with self._lock:
            self._console, self._web = console, web

    def serve(self):
        with self._listener:
            while True:
                try:
                    client, _ = self._listener.accept()
                except OSError:
                    return
                threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        with client:
            try:
                head = _read_head(client)
            except OSError:
                return
            path = head and _request_path(head)
            if path is None:
                return
            with self._lock:
                console, web = self._console, self._web
            is_console = path == CONSOLE_PREFIX or path.startswith(CONSOLE_PREFIX + "/")
            try:
                upstream = socket.create_connection(console if is_console else web)
            except OSError:
                try:
                    client.sendall(_BAD_GATEWAY)
                except OSError:
                    pass
                return
            with upstream:
                upstream.sendall(head)
                back = threading.Thread(target=_pump, args=(upstream, client), daemon=True)
                back.start()
                _pump(client, upstream)
                back.join()


_proxies = {}
_proxies_lock = threading.Lock()


def shown_address(host, port):
    """The address to open in a browser for a proxy on host:port."""
    shown = "127.0.0.1" if host in ("0.0.0.0", "") else host
    return f"http://{shown}:{port}/"


def run_reverse_proxy_in_thread(console_url, web_url, host, port):
    """Starts the proxy on host:port in a thread of its own and returns at once.

    Port 0 takes one the system chooses; the address is printed once, with
    the real port. Returns the (host, port) it listens on.
    """
    console, web = _endpoint(console_url), _endpoint(web_url)
    with _proxies_lock:
        proxy = _proxies.get((host, port)) if port else None
        if proxy is None:
            listener = socket.create_server((host, port))
            port = listener.getsockname()[1]
            proxy = _Proxy(listener)
            _proxies[(host, port)] = proxy
            proxy.point_at(console, web)
            threading.Thread(target=proxy.serve, daemon=True, name="lxkit2-web-proxy").start()
        else:
            proxy.point_at(console, web)
    print(f"网页界面地址: {shown_address(host, port)}")
    return host, port
