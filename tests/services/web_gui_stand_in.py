"""Stand-ins for the web GUI's page server and console server, for browser tests.

They speak the servers' protocol with scripted content. The page server
serves the page's files and a scripted equity history on "/equity_history",
and, on "/ws", sends the first scripted message (the whole document) at once
and then one further message per message the browser sends, until the script
is used up. The console server answers the browser's
first {"aid":"peek_message"} with the whole console document, keeps later
peeks waiting, and answers a waiting peek with the strategy's new status once
a {"aid":"set_stg_status"} request changed it.
"""
import json
import pathlib

from aiohttp import web


def make_page_server(web_directory, messages, received, history=()):
    """`messages`: the texts to send, in order; `received` collects what the browser sent;
    `history`: the [time ns, balance, settlement mark] points of the equity history, or a
    function that gives them anew for each request."""

    async def data_socket(request):
        socket = web.WebSocketResponse()
        await socket.prepare(request)
        script = iter(messages)
        first = next(script, None)
        if first is not None:
            await socket.send_str(first)
        async for message in socket:
            received.append(message.data)
            following = next(script, None)
            if following is not None:
                await socket.send_str(following)
        return socket

    async def equity_history(request):
        points = history() if callable(history) else history
        return web.json_response({"points": [list(point) for point in points]})

    async def home(request):
        raise web.HTTPFound("/index.html")

    app = web.Application()
    app.router.add_get("/ws", data_socket)
    app.router.add_get("/equity_history", equity_history)
    app.router.add_get("/", home)
    app.router.add_static("/", pathlib.Path(web_directory), follow_symlinks=False)
    return app


def rtn_data(patch):
    return json.dumps({"aid": "rtn_data", "data": [patch]}, ensure_ascii=False)


class ConsoleState:
    """The strategy status as the console server holds it, and the requests it got."""

    def __init__(self, document):
        self.document = document
        self.status = document["strategy"]["status"]
        self.requests = []


def make_console_server(state):
    async def console_socket(request):
        socket = web.WebSocketResponse()
        await socket.prepare(request)
        sent_status = None
        waiting = False

        async def send_news():
            nonlocal sent_status, waiting
            if sent_status is None:
                await socket.send_str(rtn_data(state.document))
            elif state.status != sent_status:
                await socket.send_str(rtn_data({"strategy": {"status": state.status}}))
            else:
                waiting = True
                return
            sent_status = state.status
            waiting = False

        async for message in socket:
            try:
                asked = json.loads(message.data)
            except ValueError:
                continue
            if asked.get("aid") == "peek_message":
                await send_news()
            elif asked.get("aid") == "set_stg_status":
                state.requests.append(asked.get("status"))
                if asked.get("status") in ("RUNNING", "PAUSED"):
                    state.status = asked["status"]
                if waiting:
                    await send_news()
        return socket

    app = web.Application()
    app.router.add_get("/{tail:.*}", console_socket)
    return app
