"""A browser's WebSocket relayed as bytes to one of the web GUI's servers.

After the upgrade the proxy copies the bytes both ways on the two sockets
themselves, without taking messages apart and without holding any of them:
it looks at what waits in one socket (MSG_PEEK, at most `CHUNK_BYTES`, into
one buffer shared by every relay of the thread), offers it to the other
socket without blocking, and takes from the first only what the second
accepted. Bytes the browser does not take stay in the kernel's queues, where
TCP holds the sender back (the page server then keeps one text for all its
viewers, and closes a viewer that leaves too much unsent); the proxy keeps
nothing per connection but the relay's few fields and the few bytes it
writes itself (the answer to the upgrade, a ping, a close frame).

It follows the frame boundaries of both directions (headers only, of the
bytes actually passed on) to keep the proxy's own rules: a browser message
over the cap closes the browser with 1009 before any of it is passed on, the
browser is pinged and dropped when it stops answering, a side that does not
take what it is sent within the send time-out is dropped, and an end that
goes away without a close frame is closed with 1001 at the other end.
"""

import asyncio
import socket
import time

# Look at most this much at once on either side.
CHUNK_BYTES = 16 * 1024
# WebSocket close codes the proxy sends itself.
GOING_AWAY = 1001
MESSAGE_TOO_BIG = 1009

_OPCODE_CLOSE = 0x8
_OPCODE_PING = 0x9
_LONGEST_CONTROL_PAYLOAD = 125
_HEAD_END = b"\r\n\r\n"


def close_frame(code):
    """An unmasked close frame, as a server sends it."""
    return bytes((0x80 | _OPCODE_CLOSE, 2)) + code.to_bytes(2, "big")


_PING = bytes((0x80 | _OPCODE_PING, 0))


def _unmasked(data, key, offset):
    """`data` taken out of a masked payload, `offset` bytes into its frame."""
    shift = offset % 4
    turned = key[shift:] + key[:shift]
    stream = (turned * (len(data) // 4 + 1))[:len(data)]
    return (int.from_bytes(data, "big") ^ int.from_bytes(stream, "big")).to_bytes(len(data), "big")


class _FrameScanner:
    """Follows the frame boundaries of one direction by their headers,
    without copying payloads; counts a message's bytes against a cap. One
    that keeps messages also takes out each whole data message's payload
    (unmasked) into `whole_messages`, for its reader to take away; the cap
    bounds what it holds."""

    __slots__ = ("_head", "_payload_left", "_message_bytes", "_max_message_bytes", "data_frames", "close_seen",
                 "too_big", "_mask", "_frame_offset", "_frame_is_data", "_frame_final", "_message",
                 "whole_messages")

    def __init__(self, max_message_bytes=None, keep_messages=False):
        self._head = b""
        self._payload_left = 0
        self._message_bytes = 0
        self._max_message_bytes = max_message_bytes
        self.data_frames = 0  # text, binary and continuation frames seen
        self.close_seen = False
        self.too_big = False  # a message over the cap, or a malformed control frame
        self._mask = b""  # the current frame's masking key, when it has one
        self._frame_offset = 0  # payload bytes of the current frame seen
        self._frame_is_data = False
        self._frame_final = False
        self._message = bytearray() if keep_messages else None  # the message so far, when kept
        self.whole_messages = [] if keep_messages else None

    def copy(self):
        """A twin that follows the same frames, to try bytes against the cap; it keeps no messages."""
        twin = _FrameScanner(self._max_message_bytes)
        for name in self.__slots__:
            setattr(twin, name, getattr(self, name))
        twin._message = twin.whole_messages = None
        return twin

    def at_boundary(self):
        return not self._head and self._payload_left == 0

    def _head_length(self):
        if len(self._head) < 2:
            return 2
        length_code = self._head[1] & 0x7F
        extended = 2 if length_code == 126 else 8 if length_code == 127 else 0
        mask = 4 if self._head[1] & 0x80 else 0
        return 2 + extended + mask

    def scan(self, data):
        """Follows `data`; False once a frame breaks the cap."""
        at, end = 0, len(data)
        while at < end:
            if self._payload_left:
                taken = min(self._payload_left, end - at)
                if self._message is not None and self._frame_is_data:
                    piece = data[at:at + taken]
                    self._message += _unmasked(piece, self._mask, self._frame_offset) if self._mask else piece
                self._frame_offset += taken
                self._payload_left -= taken
                at += taken
                if not self._payload_left:
                    self._frame_ended()
                continue
            wanted = self._head_length() - len(self._head)
            taken = min(wanted, end - at)
            self._head += bytes(data[at:at + taken])
            at += taken
            if len(self._head) == self._head_length():
                if not self._frame_read():
                    return False
                if not self._payload_left:
                    self._frame_ended()
        return True

    def _frame_read(self):
        head = self._head
        final, opcode, length_code = head[0] & 0x80, head[0] & 0x0F, head[1] & 0x7F
        if length_code == 126:
            length = int.from_bytes(head[2:4], "big")
        elif length_code == 127:
            length = int.from_bytes(head[2:10], "big")
        else:
            length = length_code
        self._mask = head[-4:] if head[1] & 0x80 else b""
        self._head = b""
        self._payload_left = length
        self._frame_offset = 0
        self._frame_final = bool(final)
        self._frame_is_data = not opcode & 0x8
        if opcode & 0x8:
            self.close_seen = self.close_seen or opcode == _OPCODE_CLOSE
            if length > _LONGEST_CONTROL_PAYLOAD or not final:
                self.too_big = True
            return not self.too_big
        self.data_frames += 1
        if opcode and self._message is not None:
            self._message = bytearray()
        self._message_bytes = length if opcode else self._message_bytes + length
        if self._max_message_bytes is not None and self._message_bytes > self._max_message_bytes:
            self.too_big = True
            return False
        if final:
            self._message_bytes = 0
        return True

    def _frame_ended(self):
        if self._message is not None and self._frame_is_data and self._frame_final:
            self.whole_messages.append(bytes(self._message))
            self._message = bytearray()


async def connect_to_server(host, port, request_head):
    """Connects to the server and sends the upgrade; returns the socket
    (the relay reads the answer). OSError when it fails."""
    loop = asyncio.get_running_loop()
    try:
        # The servers' addresses are numeric: no lookup, no resolver thread.
        found = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM, flags=socket.AI_NUMERICHOST)
    except socket.gaierror:
        found = await loop.getaddrinfo(host, port, type=socket.SOCK_STREAM)
    family, kind, proto, _, address = found[0]
    sock = socket.socket(family, kind, proto)
    try:
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await loop.sock_connect(sock, address)
        await loop.sock_sendall(sock, request_head)
    except BaseException:
        sock.close()
        raise
    return sock


def take_socket(transport):
    """The socket of an accepted connection, taken from its transport: the
    transport closes its own descriptor without a word to the peer (nothing
    is sent on a connection while another descriptor holds it open)."""
    sock = transport.get_extra_info("socket").dup()
    sock.setblocking(False)
    transport.set_protocol(asyncio.Protocol())
    transport.abort()
    return sock


class _Side:
    """One end of a relay: its socket and the few bytes the proxy itself
    still has to write on it."""

    __slots__ = ("sock", "fd", "pending", "closed", "blocked", "stall")

    def __init__(self, sock):
        self.sock = sock
        self.fd = sock.fileno()
        self.pending = b""  # written by the proxy itself (answer, ping, close frame), not yet taken
        self.closed = False
        self.blocked = False  # the other side's bytes wait until this one can take them
        self.stall = None  # the send time-out while blocked


class WebsocketRelay:
    """The bytes of one WebSocket between a browser and a server, both
    upgraded already. `on_done(relay)` is called once both connections are
    closed. With `is_command(payload)`, the browser's whole messages are
    looked at, and `last_command_at` is when the last one for which it holds
    was passed on (None before any). A relay lives as long as its viewer, a
    thousand of them at once: it keeps few objects (slots, no closures,
    timers on its sides)."""

    __slots__ = ("kind", "_scratch", "_heartbeat_seconds", "_send_timeout_seconds", "_to_server", "_to_browser",
                 "browser", "server", "opened_at", "last_message_at", "_browser_heard_at", "_ping_sent_at",
                 "_heartbeat", "_closing", "_loop", "_on_done", "_upgraded", "_answer", "_answer_for",
                 "_max_answer_bytes", "_is_command", "last_command_at")

    def __init__(self, kind, scratch, max_browser_message_bytes, heartbeat_seconds, send_timeout_seconds, on_done,
                 is_command=None):
        self.kind = kind
        self._scratch = scratch
        self._heartbeat_seconds = heartbeat_seconds
        self._send_timeout_seconds = send_timeout_seconds
        self._to_server = _FrameScanner(max_browser_message_bytes, keep_messages=is_command is not None)
        self._to_browser = _FrameScanner()
        self.browser = None
        self.server = None
        self.opened_at = time.monotonic()
        self.last_message_at = self.opened_at  # the browser's last text or binary frame
        self._browser_heard_at = self.opened_at  # anything at all from the browser
        self._ping_sent_at = None
        self._heartbeat = None
        self._closing = False
        self._loop = asyncio.get_running_loop()
        self._on_done = on_done
        self._upgraded = False
        self._answer = b""
        self._answer_for = None
        self._max_answer_bytes = 0
        self._is_command = is_command
        self.last_command_at = None

    def start(self, browser_sock, server_sock, answer_for, answer_timeout_seconds, max_answer_bytes):
        """Takes both sockets over once the upgrade has gone to the server,
        and waits for the server's answer: `answer_for(head)` gives (True,
        what the browser gets) for an upgrade, or (False, the HTTP answer the
        browser gets instead); `answer_for(None)` the answer to a server that
        does not answer in time or closes."""
        self.browser = _Side(browser_sock)
        self.server = _Side(server_sock)
        self._answer_for = answer_for
        self._max_answer_bytes = max_answer_bytes
        self._heartbeat = self._loop.call_later(answer_timeout_seconds, self._refuse, None)
        self._loop.add_reader(self.server.fd, self._answer_readable)

    def _answer_readable(self):
        """Takes exactly the head of the server's answer from its socket:
        what follows waits there for the relay."""
        server = self.server
        try:
            waiting = server.sock.recv(self._max_answer_bytes, socket.MSG_PEEK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            waiting = b""
        if not waiting:
            self._refuse(None)
            return
        end = (self._answer + waiting).find(_HEAD_END)
        taken = end + len(_HEAD_END) - len(self._answer) if end >= 0 else len(waiting)
        try:
            self._answer += server.sock.recv(taken)
        except OSError:
            self._refuse(None)
            return
        if end < 0:
            if len(self._answer) > self._max_answer_bytes:
                self._refuse(None)
            return
        self._loop.remove_reader(server.fd)
        self._heartbeat.cancel()
        head, self._answer = self._answer, b""
        upgraded, reply = self._answer_for(head)
        if not upgraded:
            self._refuse(head)
            return
        self._answer_for = None
        self._upgraded = True
        self._write_own(self.browser, reply)
        if self._closing:
            return
        self._watch_reading(self.browser)
        self._watch_reading(self.server)
        self._heartbeat = self._loop.call_later(self._heartbeat_seconds, self._ping)

    def _refuse(self, head):
        """The upgrade did not happen: the browser gets an HTTP answer and both connections close."""
        if self._closing:
            return
        _, reply = self._answer_for(head)
        self._answer_for = None
        self._closing = True
        self._heartbeat.cancel()
        self._shut(self.server)
        self._write_own(self.browser, reply)
        if not self.browser.pending:
            self._shut(self.browser)
        self._finish_if_closed()

    def _other(self, side):
        return self.server if side is self.browser else self.browser

    def _watch_reading(self, source):
        if not source.closed and not self._closing:
            self._loop.add_reader(source.fd, self._readable, source)

    def _readable(self, source):
        """Passes on what waits in `source` as far as the other side takes it."""
        sink = self._other(source)
        if self._closing or sink.pending:
            self._wait_for_sink(source, sink)
            return
        try:
            waiting = source.sock.recv_into(self._scratch, CHUNK_BYTES, socket.MSG_PEEK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self._lose(source)
            return
        if not waiting:
            self.close(GOING_AWAY, closed_by=source)
            return
        piece = memoryview(self._scratch)[:waiting]
        if source is self.browser:
            self._browser_heard_at = time.monotonic()
            if not self._to_server.copy().scan(piece):
                piece.release()
                self.close(MESSAGE_TOO_BIG)
                return
        try:
            sent = sink.sock.send(piece)
        except (BlockingIOError, InterruptedError):
            sent = 0
        except OSError:
            piece.release()
            self._lose(sink)
            return
        if sent:
            try:
                source.sock.recv_into(self._scratch, sent)
            except OSError:
                piece.release()
                self._lose(source)
                return
            self._passed_on(source, memoryview(self._scratch)[:sent])
        piece.release()
        if sent < waiting:
            self._wait_for_sink(source, sink)

    def _passed_on(self, source, data):
        if source is self.browser:
            frames_before = self._to_server.data_frames
            self._to_server.scan(data)
            if self._to_server.data_frames != frames_before:
                self.last_message_at = self._browser_heard_at
            messages = self._to_server.whole_messages
            if messages:
                if any(map(self._is_command, messages)):
                    self.last_command_at = self._browser_heard_at
                messages.clear()
        else:
            self._to_browser.scan(data)
        data.release()

    def _wait_for_sink(self, source, sink):
        """`sink` takes no more for now: `source` is not read until it does,
        for the send time-out at most."""
        self._loop.remove_reader(source.fd)
        self._block(sink)

    def _block(self, sink):
        if sink.blocked or sink.closed:
            return
        sink.blocked = True
        self._loop.add_writer(sink.fd, self._writable, sink)
        sink.stall = self._loop.call_later(self._send_timeout_seconds, self.abort)

    def _writable(self, sink):
        if sink.pending:
            self._flush(sink)
            if sink.pending or sink.closed:
                return
        sink.blocked = False
        self._loop.remove_writer(sink.fd)
        self._cancel_stall(sink)
        if self._closing:
            self._shut(sink)
            self._finish_if_closed()
            return
        self._watch_reading(self._other(sink))

    def _write_own(self, side, data):
        """Bytes of the proxy's own (an answer, a ping, a close frame), sent in
        order before anything else goes to `side`."""
        side.pending += data
        self._flush(side)
        if side.pending:
            self._block(side)

    def _flush(self, side):
        try:
            sent = side.sock.send(side.pending)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            side.pending = b""
            self._lose(side)
            return
        side.pending = side.pending[sent:]

    def _lose(self, side):
        """`side`'s connection failed: it is closed and the relay ends."""
        self._shut(side)
        if not self._closing:
            self.close(GOING_AWAY, closed_by=side)
        self._finish_if_closed()

    def _shut(self, side):
        if side is None or side.closed:
            return
        side.closed = True
        side.pending = b""
        self._loop.remove_reader(side.fd)
        self._loop.remove_writer(side.fd)
        self._cancel_stall(side)
        side.sock.close()

    @staticmethod
    def _cancel_stall(side):
        if side.stall is not None:
            side.stall.cancel()
            side.stall = None

    def close(self, code, closed_by=None):
        """Ends the relay: the browser gets a close frame with `code` when it
        has had none and one fits between frames; both connections close,
        the browser's once what the proxy wrote to it is out (or the send
        time-out has passed)."""
        if self._closing:
            return
        self._closing = True
        if self._heartbeat is not None:
            self._heartbeat.cancel()
        browser, server = self.browser, self.server
        if browser is None:
            self._finish_if_closed()
            return
        if closed_by is not None:
            self._shut(closed_by)
        for side in (browser, server):
            if not side.closed:
                self._loop.remove_reader(side.fd)
        if (self._upgraded and closed_by is not browser and not browser.closed
                and not self._to_browser.close_seen and self._to_browser.at_boundary()):
            browser.pending += close_frame(code)
            self._flush(browser)
        self._shut(server)
        if not browser.pending:
            self._shut(browser)
        elif not browser.blocked:
            self._block(browser)
        self._finish_if_closed()

    def abort(self):
        """Cuts both connections at once."""
        self._closing = True
        if self._heartbeat is not None:
            self._heartbeat.cancel()
        self._shut(self.browser)
        self._shut(self.server)
        self._finish_if_closed()

    def _finish_if_closed(self):
        if self.browser is not None and not (self.browser.closed and self.server.closed):
            return
        on_done, self._on_done = self._on_done, None
        if on_done is not None:
            on_done(self)

    def _ping(self):
        """Pings the browser between two frames; no answer within half the
        interval drops it. A browser that does not take what it is sent is
        looked after by the send time-out instead."""
        if self._closing:
            return
        loop = self._loop
        if self._ping_sent_at is not None:
            if self._browser_heard_at < self._ping_sent_at:
                self.abort()
                return
            self._ping_sent_at = None
            self._heartbeat = loop.call_later(self._heartbeat_seconds / 2, self._ping)
            return
        if self._to_browser.at_boundary() and not self.browser.blocked and not self._to_browser.close_seen:
            self._ping_sent_at = time.monotonic()
            self._heartbeat = loop.call_later(self._heartbeat_seconds / 2, self._ping)
            self._write_own(self.browser, _PING)
            return
        self._heartbeat = loop.call_later(self._heartbeat_seconds, self._ping)
