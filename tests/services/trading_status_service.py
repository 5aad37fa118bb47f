"""A stand-in trading-status service: a WebSocket server on 127.0.0.1 that
records what its clients send and sends what the test tells it to.

It is driven through standard input and output, one JSON object per line;
every command gets one answer line:

    {"op": "send", "text": T, "count": N}   send T (N times, default 1) to every client
    {"op": "send_later", "text": T, "delay": S}   send T to every client after S seconds
    {"op": "wait", "messages": N, "connections": C}
                                            answer once N messages and C connections arrived
    {"op": "records"}                       {"connections": [...headers], "messages": [...]}
    {"op": "drop"}                          close every client connection
    {"op": "greet", "text": T, "bytes": B}  send T (or, with "bytes", the base64 bytes B as
                                            a text frame, unchecked) to every new client

It stops when standard input closes.

    python tests/services/trading_status_service.py [--port P] [--tls WORK_DIRECTORY]
"""
import argparse
import asyncio
import base64
import json
import pathlib
import ssl
import sys

import websockets
from websockets.asyncio.server import serve

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from services.certificates import make_server_identity  # noqa: E402

_WAIT_LIMIT_SECONDS = 60
_PATH = "/status"


class TradingStatusService:
    def __init__(self):
        self.connections = []  # the upgrade request's headers, one dict per connection
        self.messages = []     # every text received, in order
        self.closes = []       # the close code of every connection that ended
        self.clients = set()
        self.changed = asyncio.Condition()
        self.greeting = None   # sent to every new client when set

    async def handle(self, connection):
        if connection.request.path.split("?")[0] != _PATH:
            await connection.close(code=1008)
            return
        self.clients.add(connection)
        async with self.changed:
            self.connections.append(dict(connection.request.headers.raw_items()))
            self.changed.notify_all()
        try:
            if self.greeting is not None:
                await connection.send(self.greeting, text=True)
            async for message in connection:
                async with self.changed:
                    self.messages.append(message)
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass
        finally:
            self.clients.discard(connection)
            async with self.changed:
                self.closes.append(connection.close_code)
                self.changed.notify_all()

    async def send(self, text, count):
        for connection in list(self.clients):
            try:
                for _ in range(count):
                    await connection.send(text)
            except websockets.ConnectionClosed:
                pass  # the client went away (or refused the text); the test looks at what follows

    async def send_later(self, text, delay):
        await asyncio.sleep(delay)
        await self.send(text, 1)

    async def wait(self, messages, connections, closes=0):
        async with self.changed:
            return await asyncio.wait_for(self.changed.wait_for(
                lambda: len(self.messages) >= messages and len(self.connections) >= connections
                and len(self.closes) >= closes),
                _WAIT_LIMIT_SECONDS)

    async def answer(self, command):
        op = command["op"]
        if op == "send":
            await self.send(command["text"], command.get("count", 1))
        elif op == "send_later":
            asyncio.get_running_loop().create_task(self.send_later(command["text"], command["delay"]))
        elif op == "wait":
            try:
                await self.wait(command.get("messages", 0), command.get("connections", 0), command.get("closes", 0))
            except asyncio.TimeoutError:
                return {"ok": False, "messages": len(self.messages), "connections": len(self.connections)}
        elif op == "records":
            return {"ok": True, "connections": self.connections, "messages": self.messages, "closes": self.closes}
        elif op == "greet":
            self.greeting = base64.b64decode(command["bytes"]) if "bytes" in command else command["text"]
        elif op == "drop":
            for connection in list(self.clients):
                await connection.close()
        else:
            return {"ok": False, "error": f"unknown op {op}"}
        return {"ok": True}


async def main(port, tls_directory):
    service = TradingStatusService()
    context = None
    scheme = "ws"
    ca_file = ""
    if tls_directory:
        pathlib.Path(tls_directory).mkdir(parents=True, exist_ok=True)
        identity = make_server_identity(tls_directory, "status")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(identity.certificate_file, identity.key_file)
        scheme, ca_file = "wss", str(identity.ca_file)
    async with serve(service.handle, "127.0.0.1", port, ssl=context, max_size=None, ping_interval=None) as server:
        bound_port = server.sockets[0].getsockname()[1]
        print(json.dumps({"url": f"{scheme}://127.0.0.1:{bound_port}{_PATH}", "port": bound_port,
                          "ca_file": ca_file}), flush=True)
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                break
            answer = await service.answer(json.loads(line))
            print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls")
    arguments = parser.parse_args()
    asyncio.run(main(arguments.port, arguments.tls))
