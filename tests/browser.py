"""Headless Chromium driven through its driver, for tests of the web page.

Screenshots are test artefacts: they go to build/test-artefacts/ (or the
directory named by LXKIT2_TEST_ARTEFACTS).
"""
import os
import pathlib

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_DRIVER = "/usr/bin/chromedriver"
# How long a page may take to show what a test waits for before the test fails.
WAIT_LIMIT_SECONDS = 30
# How often a wait looks again.
POLL_SECONDS = 0.1
ARTEFACTS = pathlib.Path(
    os.environ.get("LXKIT2_TEST_ARTEFACTS", pathlib.Path(__file__).resolve().parent.parent / "build" / "test-artefacts")
)


def start_chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1800", "--lang=zh-CN"):
        options.add_argument(argument)
    return webdriver.Chrome(options=options, service=Service(CHROMIUM_DRIVER))


# Every read of what the page shows is one script call. The page replaces what
# changed while a test reads it, so a read made of several driver calls (find
# the rows, then each cell's text) can meet elements a draw has just taken away.
TEXTS = """return arguments[0].map((id) => {
  const element = document.getElementById(id);
  return element === null ? null : element.textContent;
});"""
ROWS = """const table = document.getElementById(arguments[0]);
return table === null ? null
  : [...table.tBodies[0].rows].map((row) => [...row.cells].map((cell) => cell.textContent));"""
ITEMS = """const list = document.getElementById(arguments[0]);
return list === null ? null : [...list.children].map((item) => item.textContent);"""


class Page:
    """One browser page, the reads a test makes of it and the waits it needs.

    A test waits for what it checks (`wait_for`, `wait_until`): the page draws
    when its messages come and again when an answer it asked for arrives, so
    nothing is known to be on it before the test has seen it there."""

    def __init__(self, driver):
        self.driver = driver

    def open(self, url):
        self.driver.get(url)

    def texts(self, *element_ids):
        """The text of each element (None for one that is not there), read together."""
        return self.driver.execute_script(TEXTS, list(element_ids))

    def text(self, element_id):
        return self.texts(element_id)[0]

    def rows(self, table_id):
        """The text of every cell of a table's body, row by row."""
        return self.driver.execute_script(ROWS, table_id)

    def items(self, list_id):
        """The text of each item of a list."""
        return self.driver.execute_script(ITEMS, list_id)

    def wait_until(self, condition):
        """Waits until `condition(page)` holds and returns its value; after the
        wait limit, returns (or raises) what one last try gives. A try that
        raises counts as not yet: the page may be between two of its parts."""

        def holds(driver):
            try:
                return condition(self)
            except Exception:
                return False

        try:
            return WebDriverWait(self.driver, WAIT_LIMIT_SECONDS, poll_frequency=POLL_SECONDS).until(holds)
        except TimeoutException:
            return condition(self)

    def wait_for(self, read, wanted):
        """Reads `read(page)` until it is `wanted` (or, for a function, until
        `wanted(value)` holds) and returns the value last read, for the test to check."""
        matches = wanted if callable(wanted) else (lambda value: value == wanted)
        last = []

        def condition(page):
            last[:] = [read(page)]
            return matches(last[0])

        self.wait_until(condition)
        return last[0]

    def wait_for_text(self, element_id, expected):
        """Waits until the element shows `expected`, and returns what it shows."""
        return self.wait_for(lambda page: page.text(element_id), expected)

    def wait_for_texts(self, expected):
        """Waits until each element of `expected` (id -> text) shows its text;
        returns what they show, read together."""
        ids = list(expected)
        return self.wait_for(lambda page: dict(zip(ids, page.texts(*ids))), expected)

    def wait_for_rows(self, table_id, wanted):
        """Waits until the table's rows are `wanted` (or satisfy it), and returns the rows last read."""
        return self.wait_for(lambda page: page.rows(table_id), wanted)

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def script(self, code):
        return self.driver.execute_script(code)

    def save_screenshot(self, name):
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTEFACTS / f"{name}.png"
        self.driver.save_screenshot(str(path))
        return path
