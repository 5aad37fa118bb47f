"""Backends for the reverse proxy's tests: each says who it is and what it got.

An HTTP request is answered with a JSON object naming the backend, the method,
the path with its query, the Host and Origin headers and the body. A WebSocket
answers every text message with the same object plus "echo" holding the text,
and a WebSocket on "/close-at-once" is closed by the backend with code 4001
right after the upgrade. Like the web GUI's servers, a backend refuses a
WebSocket whose Origin is not the page's own host and port.
"""
import json

from aiohttp import web

CLOSED_BY_BACKEND_CODE = 4001


def _what_arrived(name, request):
    return {
        "backend": name,
        "method": request.method,
        "path": request.rel_url.raw_path_qs,
        "host": request.headers.get("Host"),
        "origin": request.headers.get("Origin"),
    }


def _origin_is_own_page(request):
    origin = request.headers.get("Origin")
    return origin is None or origin == f"http://{request.headers.get('Host')}"


def make_backend(name):
    async def answer(request):
        if request.headers.get("Upgrade", "").lower() != "websocket":
            seen = _what_arrived(name, request)
            seen["body"] = await request.text()
            return web.json_response(seen)
        if not _origin_is_own_page(request):
            return web.Response(status=403, text="foreign origin")
        socket = web.WebSocketResponse()
        await socket.prepare(request)
        if request.path == "/close-at-once":
            await socket.close(code=CLOSED_BY_BACKEND_CODE, message=b"backend closed")
            return socket
        async for message in socket:
            seen = _what_arrived(name, request)
            seen["echo"] = message.data
            # Not escaped: texts outside ASCII must cross the proxy as they are.
            await socket.send_json(seen, dumps=lambda value: json.dumps(value, ensure_ascii=False))
        return socket

    app = web.Application()
    app.router.add_route("*", "/{tail:.*}", answer)
    return app

