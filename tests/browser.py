"""Headless Chromium driven through its driver, for tests of the web page.

Screenshots are test artefacts: they go to build/test-artefacts/ (or the
directory named by LXKIT2_TEST_ARTEFACTS).
"""
import os
import pathlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_DRIVER = "/usr/bin/chromedriver"
# How long a page may take to show what a test waits for before the test fails.
WAIT_LIMIT_SECONDS = 30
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


class Page:
    """One browser page and the waits a test needs on it."""

    def __init__(self, driver):
        self.driver = driver

    def open(self, url):
        self.driver.get(url)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def wait_for_text(self, element_id, expected):
        """Waits until the element shows `expected`, and returns what it shows."""
        try:
            WebDriverWait(self.driver, WAIT_LIMIT_SECONDS).until(lambda d: self.text(element_id) == expected)
        except Exception:
            pass
        return self.text(element_id)

    def wait_until(self, condition):
        """Waits until `condition(page)` holds; returns its last value."""
        try:
            return WebDriverWait(self.driver, WAIT_LIMIT_SECONDS).until(lambda d: condition(self))
        except Exception:
            return condition(self)

    def rows(self, table_id):
        """The text of every cell of a table's body, row by row."""
        return [
            [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in self.driver.find_elements(By.CSS_SELECTOR, f"#{table_id} tbody tr")
        ]

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def script(self, code):
        return self.driver.execute_script(code)

    def save_screenshot(self, name):
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTEFACTS / f"{name}.png"
        self.driver.save_screenshot(str(path))
        return path
