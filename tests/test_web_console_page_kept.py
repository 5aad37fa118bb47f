"""The console page of a real strategy in headless Chromium, while another
local process opens a console session every 0.2 s through the same address:
the page shows each time its session is dropped to make room and reconnects;
once it has sent resume, its session is no longer the one dropped, and it says
the strategy resumed only when the strategy's status shows it. A session that
drops before the status shows the request leaves the page saying the request
may not have reached the strategy.

The strategy runs in an interpreter of its own (web_gui_driver); the sessions
are opened by a third process that stops by itself."""
import asyncio
import json
import subprocess
import sys

import aiohttp
import pytest

from browser import Page, start_chromium
from web_gui_driver import Strategy

# The other local process: opens a console session every 0.2 s and holds it
# (reading, so pings are answered) until it is told how many more to open, or
# its time is up; then prints how many of its sessions were closed on it since
# it was told.
OPENER = """\
import asyncio, sys, threading, time
import aiohttp

ADDRESS, LONGEST_SECONDS = sys.argv[1], float(sys.argv[2])
told = []
threading.Thread(target=lambda: told.append(int(sys.stdin.readline() or 0)), daemon=True).start()

async def hold(ws, dropped):
    async for _ in ws:
        pass
    dropped.append(ws)

async def main():
    left, holders, dropped, dropped_before = None, [], [], 0
    started = time.monotonic()
    async with aiohttp.ClientSession() as session:
        while (left is None or left > 0) and time.monotonic() - started < LONGEST_SECONDS:
            ws = await session.ws_connect(ADDRESS + "console/")
            holders.append(asyncio.ensure_future(hold(ws, dropped)))
            if left is None and told:
                left, dropped_before = told[0], len(dropped)
            elif left is not None:
                left -= 1
            await asyncio.sleep(0.2)
        print(len(dropped) - dropped_before, flush=True)
        for holder in holders:
            holder.cancel()

asyncio.run(main())
"""
# Bounds the opener on its own, should the test end before it tells it to stop.
OPENER_LONGEST_SECONDS = 120
# The proxy holds this many console sessions at once.
PROXY_CONSOLE_WEBSOCKETS = 16
# Sessions opened after resume: every other slot of the console is taken over twice.
OPENED_AFTER_RESUME = 40

# Every text the connection badge and the request note have shown, recorded
# by the page itself, so that a state shown for a moment is not missed.
RECORD_TEXTS = """
window.shownTexts = { connection: [], "request-note": [] };
for (const id of Object.keys(window.shownTexts)) {
  const element = document.getElementById(id);
  new MutationObserver(() => window.shownTexts[id].push(element.textContent))
      .observe(element, { childList: true, characterData: true, subtree: true });
}
"""
SHOWN = "return window.shownTexts"
FORGET_SHOWN = "for (const texts of Object.values(window.shownTexts)) texts.length = 0"

ASKED = {"PAUSED": "已请求暂停", "RUNNING": "已请求恢复"}
DONE = {"PAUSED": "策略已暂停", "RUNNING": "策略已恢复运行"}
LOST = {"PAUSED": "连接已断开，暂停请求可能未送达策略，重新连接后可再点一次",
        "RUNNING": "连接已断开，恢复请求可能未送达策略，重新连接后可再点一次"}
UNSENT = {"PAUSED": "未连接，暂停请求没有发出，重新连接后请再点一次",
          "RUNNING": "未连接，恢复请求没有发出，重新连接后请再点一次"}
BUTTONS = {"PAUSED": "pause-button", "RUNNING": "resume-button"}
# Clicks a test makes at most before the request is shown taken.
MOST_CLICKS = 5


@pytest.fixture(scope="module")
def browser():
    driver = start_chromium()
    yield Page(driver)
    driver.quit()


async def set_status(address, status):
    """Sends pause or resume on a console session of its own, closed right after."""
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(address + "console/") as console:
            await console.send_str(json.dumps({"aid": "set_stg_status", "status": status}))


def dropped_then_reconnected(page):
    return page.script(SHOWN)["connection"][:2] == ["连接已断开", "已连接"]


def open_console(browser, address):
    browser.open(address + "console.html")
    assert browser.wait_for_text("connection", "已连接") == "已连接"
    browser.script(RECORD_TEXTS)


def ask_until_shown(browser, status):
    """Clicks the button while the page is connected until the request note
    says the strategy's status shows the request, as a user would click again
    after a request that did not go out or may have been lost; returns every
    note shown."""
    for _ in range(MOST_CLICKS):
        assert browser.wait_for_text("connection", "已连接") == "已连接"
        browser.click(BUTTONS[status])
        note = browser.wait_until(lambda page: page.text("request-note") not in ("", ASKED[status])
                                  and page.text("request-note"))
        if note == DONE[status]:
            return browser.script(SHOWN)["request-note"]
        assert note in (LOST[status], UNSENT[status])
    raise AssertionError(f"no click of {status} was shown taken: {browser.script(SHOWN)}")


def test_a_page_that_sent_resume_keeps_its_session_while_another_process_opens_sessions(browser, tmp_path):
    run = Strategy(tmp_path, web_gui="'127.0.0.1:0'")
    opener = None
    try:
        run.next_value("ready")
        asyncio.run(set_status(run.address, "PAUSED"))
        run.send("wait", 1)
        open_console(browser, run.address)
        assert browser.wait_for_text("strategy-status", "已暂停") == "已暂停"

        opener = subprocess.Popen([sys.executable, "-c", OPENER, run.address, str(OPENER_LONGEST_SECONDS)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # The page, quiet while the strategy is paused, is dropped to make room,
        # shows it, and reconnects.
        assert browser.wait_until(dropped_then_reconnected), browser.script(SHOWN)

        notes = ask_until_shown(browser, "RUNNING")
        assert ASKED["RUNNING"] in notes
        assert run.next_value("waited") is False
        assert browser.wait_for_text("strategy-status", "运行中") == "运行中"

        # While the opener goes on, the page that sent resume keeps its
        # session: the opener's own sessions make the room.
        browser.script(FORGET_SHOWN)
        opener.stdin.write(f"{OPENED_AFTER_RESUME}\n")
        opener.stdin.flush()
        dropped = int(opener.communicate(timeout=OPENER_LONGEST_SECONDS)[0])
        assert dropped >= OPENED_AFTER_RESUME - PROXY_CONSOLE_WEBSOCKETS
        assert browser.script(SHOWN)["connection"] == []
        assert browser.text("connection") == "已连接"
        browser.save_screenshot("web-console-kept")
    finally:
        if opener is not None and opener.poll() is None:
            opener.kill()
            opener.wait()
        run.stop()


def test_a_request_whose_session_dropped_is_shown_taken_once_the_status_shows_it(browser, tmp_path):
    """A session that sends nothing for 3 s is closed; the strategy is not in
    wait_update, so its status does not change until the test lets it run."""
    run = Strategy(tmp_path, web_gui="'127.0.0.1:0'", env={"LXKIT2_CONSOLE_IDLE_SECONDS": "3"})
    try:
        run.next_value("ready")
        open_console(browser, run.address)
        assert browser.wait_for_text("strategy-status", "运行中") == "运行中"
        for _ in range(MOST_CLICKS):
            assert browser.wait_for_text("connection", "已连接") == "已连接"
            browser.click("pause-button")
            if browser.text("request-note") == ASKED["PAUSED"]:
                break
            assert browser.text("request-note") == UNSENT["PAUSED"]
        else:
            raise AssertionError("no click of pause went out")
        browser.script(FORGET_SHOWN)
        # The session drops before the status shows the request, and the page
        # cannot tell whether it reached the strategy.
        assert browser.wait_for_text("request-note", LOST["PAUSED"]) == LOST["PAUSED"]
        assert browser.wait_until(dropped_then_reconnected), browser.script(SHOWN)
        assert browser.text("strategy-status") == "运行中"

        # It had: the strategy's next update shows it paused.
        run.send("wait", 0)
        assert browser.wait_for_text("request-note", DONE["PAUSED"]) == DONE["PAUSED"]
        assert browser.text("strategy-status") == "已暂停"
        browser.save_screenshot("web-console-request-shown-taken")

        asyncio.run(set_status(run.address, "RUNNING"))
        assert run.next_value("waited") is False
    finally:
        run.stop()
