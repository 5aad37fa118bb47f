"""A browser's WebSocket relayed as bytes to one of the web GUI's servers.

After the upgrade the proxy copies the bytes both ways without taking
messages apart, in pieces of at most `CHUNK_BYTES`: a side whose unsent
bytes are not all taken by the system stops the other side's reading until
they are, so TCP holds back the sender (the page server then keeps one text
for all its viewers, and closes a viewer that leaves too much unsent). What
the proxy holds for a connection is thus at most one piece, whatever the
size of a message, and nothing is decoded or copied per viewer.

It follows the frame boundaries of both directions (headers only) to keep
the proxy's own rules: a browser message over the cap closes the browser
with 1009, the browser is pinged and dropped when it stops answering, a
browser that does not take what it is sent within the send time-out is
dropped, and an end that goes away without a close frame is closed with
1001 at the other end.
"""

import asyncio
import time

# Read at most this much at once from either side; this is also what a side
# may hold unsent before the other side's reading stops.
CHUNK_BYTES = 16 * 1024
# WebSocket close codes the proxy sends itself.
GOING_AWAY = 1001
MESSAGE_TOO_BIG = 1009

_OPCODE_CLOSE = 0x8
_OPCODE_PING = 0x9
_LONGEST_CONTROL_PAYLOAD = 125


def close_frame(code):
    """An unmasked close frame, as a server sends it."""
    return bytes((0x80 | _OPCODE_CLOSE, 2)) + code.to_bytes(2, "big")


_PING = bytes((0x80 | _OPCODE_PING, 0))


class _FrameScanner:
    """Follows the frame boundaries of one direction by their headers,
    without copying payloads; counts a message's bytes against a cap."""

    def __init__(self, max_message_bytes=None):
        self._head = bytearray()
        self._payload_left = 0
        self._message_bytes = 0
        self._max_message_bytes = max_message_bytes
        self.data_frames = 0  # text, binary and continuation frames seen
        self.close_seen = False
        self.too_big = False  # a message over the cap, or a malformed control frame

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
                self._payload_left -= taken
                at += taken
                continue
            wanted = self._head_length() - len(self._head)
            taken = min(wanted, end - at)
            self._head += data[at:at + taken]
            at += taken
            if len(self._head) == self._head_length() and not self._frame_read():
                return False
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
        self._head = bytearray()
        self._payload_left = length
        if opcode & 0x8:
            self.close_seen = self.close_seen or opcode == _OPCODE_CLOSE
            if length > _LONGEST_CONTROL_PAYLOAD or not final:
                self.too_big = True
            return not self.too_big
        self.data_frames += 1
        self._message_bytes = length if opcode else self._message_bytes + length
        if self._max_message_bytes is not None and self._message_bytes > self._max_message_bytes:
            self.too_big = True
            return False
        if final:
            self._message_bytes = 0
        return True


class _Side(asyncio.BufferedProtocol):
    """One end of a relay; reads into the relay's shared piece buffer."""

    def __init__(self, relay):
        self._relay = relay
        self.transport = None
        self.paused = False  # its unsent bytes wait for the system
        self.lost = False

    def connection_made(self, transport):
        self.transport = transport

    def get_buffer(self, sizehint):
        return self._relay.scratch

    def buffer_updated(self, nbytes):
        self._relay.received(self, memoryview(self._relay.scratch)[:nbytes])

    def eof_received(self):
        self._relay.ended(self)
        return False

    def connection_lost(self, exc):
        self.lost = True
        self._relay.lost(self, exc)

    def pause_writing(self):
        self.paused = True
        self._relay.sink_full(self)

    def resume_writing(self):
        if self.paused:
            self.paused = False
            self._relay.sink_drained(self)

    def close(self, send_timeout):
        """Closes once the unsent bytes are out, or aborts when they are not taken in time."""
        if self.transport is None or self.lost:
            return
        self.transport.close()
        if self.transport.get_write_buffer_size():
            asyncio.get_running_loop().call_later(send_timeout, self.abort)

    def abort(self):
        if self.transport is not None and not self.lost:
            self.transport.abort()


class _ServerHandshake(asyncio.Protocol):
    """The server's side until its answer to the upgrade has come."""

    def __init__(self, max_head_bytes):
        self.transport = None
        self.answer = asyncio.get_running_loop().create_future()
        self._received = bytearray()
        self._max_head_bytes = max_head_bytes

    def connection_made(self, transport):
        # The event loop reads what the transport's max_size allows at once:
        # what follows the answer stays a small piece too.
        transport.max_size = CHUNK_BYTES
        self.transport = transport

    def data_received(self, data):
        if self.answer.done():
            return
        self._received += data
        end = self._received.find(b"\r\n\r\n")
        if end >= 0:
            self.transport.pause_reading()
            self.answer.set_result((bytes(self._received[:end + 4]), bytes(self._received[end + 4:])))
        elif len(self._received) > self._max_head_bytes:
            self.answer.set_exception(ConnectionError("the server's answer to the upgrade is too long"))

    def connection_lost(self, exc):
        if not self.answer.done():
            self.answer.set_exception(ConnectionError("the server closed the connection during the upgrade"))


async def open_server_side(host, port, request_head, max_head_bytes):
    """Connects to the server and sends the upgrade; returns (transport,
    answer head, bytes after it). OSError or ConnectionError when it fails."""
    loop = asyncio.get_running_loop()
    transport, handshake = await loop.create_connection(lambda: _ServerHandshake(max_head_bytes), host, port)
    try:
        transport.write(request_head)
        head, rest = await handshake.answer
    except BaseException:
        transport.abort()
        raise
    return transport, head, rest


class WebsocketRelay:
    """The bytes of one WebSocket between a browser and a server, both
    upgraded already. `done` resolves once both connections are closed."""

    def __init__(self, scratch, max_browser_message_bytes, heartbeat_seconds, send_timeout_seconds):
        self.scratch = scratch
        self._heartbeat_seconds = heartbeat_seconds
        self._send_timeout_seconds = send_timeout_seconds
        self._to_server = _FrameScanner(max_browser_message_bytes)
        self._to_browser = _FrameScanner()
        self.browser = _Side(self)
        self.server = _Side(self)
        self.opened_at = time.monotonic()
        self.last_message_at = self.opened_at  # the browser's last text or binary frame
        self._browser_heard_at = self.opened_at  # anything at all from the browser
        self._ping_sent_at = None
        self._stall_timers = {}
        self._heartbeat = None
        self._closing = False
        self.done = asyncio.get_running_loop().create_future()

    def start(self, browser_transport, server_transport, server_bytes):
        """Takes both connections over; `server_bytes` came right after the server's answer."""
        for side, transport in ((self.browser, browser_transport), (self.server, server_transport)):
            side.transport = transport
            transport.set_protocol(side)
        for side in (self.browser, self.server):
            # Anything left unsent stops the other side's reading at once
            # (the transport tells its protocol, now this relay's side).
            side.transport.set_write_buffer_limits(high=0, low=0)
        if server_bytes:
            self.received(self.server, memoryview(server_bytes))
        for side in (self.browser, self.server):
            if side.transport.is_closing():
                # Gone before the handover: its loss may never be told to the relay.
                side.lost = True
                self.lost(side, None)
            else:
                side.transport.resume_reading()
        loop = asyncio.get_running_loop()
        self._heartbeat = loop.call_later(self._heartbeat_seconds, self._ping)

    def _other(self, side):
        return self.server if side is self.browser else self.browser

    def received(self, side, data):
        if self._closing:
            return
        if side is self.browser:
            now = time.monotonic()
            self._browser_heard_at = now
            frames_before = self._to_server.data_frames
            if not self._to_server.scan(data):
                self.close(MESSAGE_TOO_BIG)
                return
            if self._to_server.data_frames != frames_before:
                self.last_message_at = now
        else:
            self._to_browser.scan(data)
        sink = self._other(side)
        if sink.transport is not None and not sink.lost:
            # A copy: the piece buffer is read into again at the next piece,
            # and a transport may keep what it could not send yet.
            sink.transport.write(bytes(data))

    def sink_full(self, sink):
        """`sink` holds unsent bytes: the other side waits, for the send time-out at most."""
        source = self._other(sink)
        if source.transport is not None and not source.lost:
            source.transport.pause_reading()
        loop = asyncio.get_running_loop()
        self._stall_timers[sink] = loop.call_later(self._send_timeout_seconds, self._drop)

    def sink_drained(self, sink):
        timer = self._stall_timers.pop(sink, None)
        if timer is not None:
            timer.cancel()
        source = self._other(sink)
        if not self._closing and source.transport is not None and not source.lost:
            source.transport.resume_reading()

    def ended(self, side):
        """One end closed its sending half: the relay ends."""
        self.close(GOING_AWAY, closed_by=side)

    def lost(self, side, exc):
        if not self._closing:
            self.close(GOING_AWAY, closed_by=side)
        elif self.browser.lost and self.server.lost:
            self._finish()

    def close(self, code, closed_by=None):
        """Ends the relay: the browser gets a close frame with `code` when it
        has had none and one fits between frames; both connections close."""
        if self._closing:
            return
        self._closing = True
        if self._heartbeat is not None:
            self._heartbeat.cancel()
        browser = self.browser
        if (closed_by is not browser and not browser.lost and browser.transport is not None
                and not self._to_browser.close_seen and self._to_browser.at_boundary()):
            browser.transport.write(close_frame(code))
        if browser.transport is not None and not browser.lost:
            browser.transport.pause_reading()
        if code == MESSAGE_TOO_BIG:
            self.server.abort()
        for side in (self.browser, self.server):
            side.close(self._send_timeout_seconds)
        if self.browser.lost and self.server.lost:
            self._finish()

    def abort(self):
        """Cuts both connections at once."""
        self._closing = True
        if self._heartbeat is not None:
            self._heartbeat.cancel()
        self.browser.abort()
        self.server.abort()
        if self.browser.lost and self.server.lost:
            self._finish()

    def _drop(self):
        # An end that does not take what it is sent is cut off: even a close
        # frame would wait on it for good.
        self.abort()

    def _finish(self):
        for timer in self._stall_timers.values():
            timer.cancel()
        self._stall_timers.clear()
        if not self.done.done():
            self.done.set_result(None)

    def _ping(self):
        """Pings the browser between two frames; no answer within half the
        interval drops it. A browser in the middle of a frame is looked
        after by the send time-out instead."""
        if self._closing:
            return
        loop = asyncio.get_running_loop()
        if self._ping_sent_at is not None:
            if self._browser_heard_at < self._ping_sent_at:
                self.abort()
                return
            self._ping_sent_at = None
            self._heartbeat = loop.call_later(self._heartbeat_seconds / 2, self._ping)
            return
        if self._to_browser.at_boundary() and not self.browser.paused and not self._to_browser.close_seen:
            self.browser.transport.write(_PING)
            self._ping_sent_at = time.monotonic()
            self._heartbeat = loop.call_later(self._heartbeat_seconds / 2, self._ping)
            return
        self._heartbeat = loop.call_later(self._heartbeat_seconds, self._ping)
