"""Runs a small aiohttp application on a loopback port in a thread of its own."""
import asyncio
import threading

from aiohttp import web

_START_TIMEOUT_SECONDS = 10


class ThreadedApp:
    """An aiohttp application listening on 127.0.0.1 until `stop`."""

    def __init__(self, app, host="127.0.0.1", port=0):
        self._app = app
        self._loop = asyncio.new_event_loop()
        # Handlers of WebSockets still open are cancelled soon after a stop.
        self._runner = web.AppRunner(app, access_log=None, handle_signals=False, shutdown_timeout=1)
        self._ready = threading.Event()
        self._error = None
        self.port = None
        self._thread = threading.Thread(target=self._serve, args=(host, port), daemon=True)
        self._thread.start()
        if not self._ready.wait(_START_TIMEOUT_SECONDS):
            raise RuntimeError("the test application did not start")
        if self._error is not None:
            raise self._error

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def _serve(self, host, port):
        asyncio.set_event_loop(self._loop)
        try:
            self._loop.run_until_complete(self._runner.setup())
            site = web.TCPSite(self._runner, host, port)
            self._loop.run_until_complete(site.start())
            self.port = self._runner.addresses[0][1]
        except Exception as error:  # reported to the starting thread
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run_forever()
        self._loop.close()

    def call(self, coroutine):
        """Runs a coroutine on the application's loop and returns its result."""
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(_START_TIMEOUT_SECONDS)

    def stop(self):
        if self.port is None or not self._thread.is_alive():
            return
        self.call(self._runner.cleanup())
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(_START_TIMEOUT_SECONDS)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
