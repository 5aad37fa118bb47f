"""HTTPS servers that record every request they receive.

Each request is appended as one JSON line (service, method, raw path, headers,
body) to the service's record file before it is answered, so a test in another
process can assert what was sent, and what was not.
"""
import json
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_HANDSHAKE_TIMEOUT_SECONDS = 10


class RequestRecorder:
    def __init__(self, service, path):
        self.service = service
        self.path = path
        self._lock = threading.Lock()
        open(path, "w").close()

    def record(self, method, raw_path, headers, body):
        line = json.dumps({
            "service": self.service,
            "method": method,
            "path": raw_path,
            "headers": [[name, value] for name, value in headers.items()],
            "body": body.decode("utf-8", errors="replace"),
        }, ensure_ascii=False)
        with self._lock, open(self.path, "a", encoding="utf-8") as records:
            records.write(line + "\n")


class Reply:
    def __init__(self, status, body=b"", content_type="application/json", headers=(), delay_seconds=0.0):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers)
        self.delay_seconds = delay_seconds


def json_reply(status, document, headers=()):
    return Reply(status, json.dumps(document, ensure_ascii=False), headers=headers)


class RecordingHandler(BaseHTTPRequestHandler):
    """Hands every request to `server.answer(method, path, headers, body)`."""

    protocol_version = "HTTP/1.1"

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.recorder.record(self.command, self.path, self.headers, body)
        reply = self.server.answer(self.command, self.path, self.headers, body)
        if reply.delay_seconds:
            self.server.stopping.wait(reply.delay_seconds)
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        for name, value in reply.headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(reply.body)

    do_GET = do_POST = do_PUT = do_DELETE = _handle

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


class RecordingHttpsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, identity, recorder, answer):
        super().__init__(("127.0.0.1", 0), RecordingHandler)
        self.recorder = recorder
        self.answer = answer
        self.stopping = threading.Event()
        self._tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self._tls.load_cert_chain(str(identity.certificate_file), str(identity.key_file))

    @property
    def host(self):
        return f"127.0.0.1:{self.server_address[1]}"

    # The handshake runs in the connection's own thread, so a client that
    # refuses the certificate or a slow reply never holds up other clients.
    def finish_request(self, request, client_address):
        request.settimeout(_HANDSHAKE_TIMEOUT_SECONDS)
        try:
            tls_request = self._tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        tls_request.settimeout(None)
        try:
            super().finish_request(tls_request, client_address)
        finally:
            try:
                tls_request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            tls_request.close()

    # A client that hangs up mid-reply (a time-out, a reply read without its
    # body) is part of what these services are for, not a server fault.
    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)

    def start(self):
        threading.Thread(target=self.serve_forever, name=f"{self.recorder.service}-service", daemon=True).start()

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()
