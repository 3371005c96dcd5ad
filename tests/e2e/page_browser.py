"""The page of `tintcheck serve` in a real browser: Debian's chromium, driven by chromedriver
through Selenium, headless and without any network traffic of its own."""
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.common.by import By

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# No background traffic at all: the bed has no way out, and must not try one.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--disable-extensions", "--metrics-recording-only", "--no-pings",
         "--disable-dev-shm-usage"]
# Every call to the driver ends within this, answered or failed: a page that hangs fails the test
# instead of holding it until the runner's own time limit.
COMMAND_SECONDS = 30


# What the page shows, read by script: the table's rows, (address, state), and the counts.
ROWS = ("Array.from(document.querySelectorAll('#members tr[data-address]'))"
        ".map((row) => [row.dataset.address, row.querySelector('.state').textContent])")
COUNTS = ("['present', 'silent', 'left']"
          ".map((state) => [state, Number(document.getElementById('count-' + state).textContent)])")


class PageBrowser:
    """Call every method from the thread that lives in the page's host (see in_host.py)."""

    def __init__(self, url, width=1000, height=800):
        self._profile = tempfile.TemporaryDirectory(prefix="tintcheck-browser-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in FLAGS + [f"--user-data-dir={self._profile.name}", f"--window-size={width},{height}"]:
            options.add_argument(flag)
        RemoteConnection.set_timeout(COMMAND_SECONDS)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(COMMAND_SECONDS)
        self.driver.set_script_timeout(COMMAND_SECONDS)
        self.driver.get(url)

    def rows(self):
        """The table as the page shows it: (address, state) per row, in the page's order. Read in
        one script, since the page redraws its table every second."""
        return [tuple(row) for row in self.driver.execute_script(f"return {ROWS};")]

    def counts(self):
        """The counts by state, read in one script: reading each element's text through the
        driver takes seconds while the page redraws a table of thousands of rows."""
        return dict(self.driver.execute_script(f"return {COUNTS};"))

    def drawing(self):
        """(rows(), counts()) of one drawing of the page, read in one script."""
        rows, counts = self.driver.execute_script(f"return [{ROWS}, {COUNTS}];")
        return [tuple(row) for row in rows], dict(counts)

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def resize(self, width, height):
        self.driver.set_window_size(width, height)

    def page_width(self):
        return self.driver.execute_script("return document.documentElement.scrollWidth")

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def close(self):
        self.driver.quit()
        self._profile.cleanup()
