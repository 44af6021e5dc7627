"""The map page in headless Chromium driven by Selenium: a click on the map
places the site, the form's estimate shows the command line's numbers, a
station click gives the gage's, a site name holding a script stays text,
a batch runs with its progress bar, and the page fits 1200 px and a phone.
The 1200 px screenshot is kept in the build folder's artifacts."""
import json
import os
import shutil
import tempfile

import pytest

from conftest import ARTIFACTS, SOURCE_DIR, Server, cli, wait_until

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.chrome.service import Service as ChromeService  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    assert s.stop()[0] == 0


@pytest.fixture(scope="module")
def browser():
    if not os.path.exists(CHROMEDRIVER):
        pytest.skip("no chromedriver (Debian package chromium-driver)")
    profile = tempfile.mkdtemp(prefix="kelvor-chromium-")
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1200,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    downloads = os.path.join(profile, "downloads")
    os.makedirs(downloads)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=ChromeService(executable_path=CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.downloads = downloads
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait(driver, condition, seconds=20):
    return WebDriverWait(driver, seconds).until(condition)


def open_page(driver, server):
    driver.get(server.base + "/")
    wait(driver, EC.text_to_be_present_in_element((By.ID, "status"), "gaged stations"))


def table_values(driver):
    """Each row's T and the data-value of its estimate cell."""
    rows = driver.find_elements(By.CSS_SELECTOR, "#estimates-body tr")
    return [(int(r.get_attribute("data-t")), float(r.find_elements(By.TAG_NAME, "td")[1].get_attribute("data-value")))
            for r in rows]


def submit_and_wait(driver):
    before = driver.execute_script("return document.getElementById('estimates-body').innerHTML")
    driver.find_element(By.ID, "submit").click()
    wait(driver, lambda d: d.execute_script("return document.getElementById('estimates-body').innerHTML") != before
         or d.find_element(By.ID, "form-error").is_displayed() or d.find_element(By.ID, "refusal").is_displayed())


def test_click_submit_and_read_the_command_lines_numbers(server, browser):
    open_page(browser, server)
    m = browser.find_element(By.ID, "map")
    # A click near the map's centre, on no station, places the site.
    dx, dy = browser.execute_script("""
        const r = arguments[0].getBoundingClientRect();
        for (let k = 0; k < 400; ++k) {
          const dx = (k % 20) * 7 - 70, dy = Math.floor(k / 20) * 7 - 70;
          const e = document.elementFromPoint(r.left + r.width / 2 + dx, r.top + r.height / 2 + dy);
          if (e && !e.classList.contains('leaflet-interactive')) return [dx, dy];
        }
        return [0, 0];""", m)
    ActionChains(browser).move_to_element_with_offset(m, dx, dy).click().perform()
    lat = browser.find_element(By.ID, "lat").get_attribute("value")
    lon = browser.find_element(By.ID, "lon").get_attribute("value")
    assert lat and lon and float(lon) < 0
    for field, value in (("id", "CLICKED SITE"), ("area", "125.5"), ("shape", "2.75"), ("slope", "12.5")):
        browser.find_element(By.ID, field).clear()
        browser.find_element(By.ID, field).send_keys(value)
    submit_and_wait(browser)
    theirs = json.loads(cli("estimate", "--id", "CLICKED SITE", "--lat", lat, "--lon", lon, "--area", "125.5",
                            "--shape", "2.75", "--slope", "12.5", "--format", "json").stdout)
    assert table_values(browser) == [(t["T"], t["estimate"]) for t in theirs["intervals"]]
    # The limits shown are the document's too.
    first = browser.find_elements(By.CSS_SELECTOR, "#estimates-body tr td[data-lower]")[0]
    assert float(first.get_attribute("data-lower")) == theirs["intervals"][0]["limits"][0]["lower"]
    # The curve is the service's drawing; the pool is drawn on the map.
    curve = browser.find_element(By.ID, "curve")
    wait(browser, lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", curve))
    lines = browser.execute_script("return document.querySelectorAll('.leaflet-overlay-pane path').length")
    assert lines >= 664 + 2 * len(theirs["pool"])
    os.makedirs(ARTIFACTS, exist_ok=True)
    assert browser.get_window_size()["width"] == 1200
    # The whole page at 1200 px: the window as tall as the page.
    height = browser.execute_script("return document.documentElement.scrollHeight")
    browser.set_window_size(1200, min(height + 140, 4000))
    browser.save_screenshot(os.path.join(ARTIFACTS, "serve_page_1200.png"))
    browser.set_window_size(1200, 1000)
    assert os.path.getsize(os.path.join(ARTIFACTS, "serve_page_1200.png")) > 10000
    # Nothing the page did broke its content policy.
    assert not [e for e in browser.get_log("browser") if "Content Security Policy" in e["message"]]


def test_a_station_click_gives_the_gages_estimate(server, browser):
    open_page(browser, server)
    station = browser.execute_script("""
        const paths = document.querySelectorAll('.leaflet-overlay-pane path.leaflet-interactive');
        return paths[paths.length - 1];  // drawn last: on top""")
    station.click()
    wait(browser, EC.visibility_of_element_located((By.ID, "gage-mode")))
    gage = browser.find_element(By.ID, "gage-number").text
    submit_and_wait(browser)
    theirs = json.loads(cli("estimate", "--gage", gage, "--id", gage, "--units", "english", "--format", "json").stdout)
    # At a gage the table shows the weighted estimates.
    assert table_values(browser) == [(t["T"], t["weighted"]) for t in theirs["intervals"]]
    assert browser.find_element(By.ID, "estimates-caption").text.endswith(gage)


def test_a_script_in_the_site_name_shows_as_text(server, browser):
    open_page(browser, server)
    name = '<script>window.kelvorHacked=1</script><img src=x onerror="window.kelvorHacked=2">'
    for field, value in (("id", name), ("lat", "43.2"), ("lon", "-101.1"), ("area", "80")):
        browser.find_element(By.ID, field).clear()
        browser.find_element(By.ID, field).send_keys(value)
    submit_and_wait(browser)
    assert browser.find_element(By.ID, "result-site").text == name
    assert browser.execute_script("return window.kelvorHacked") is None
    assert browser.execute_script("return document.querySelectorAll('script').length") == 2


def fill(driver, values):
    for field, value in values:
        driver.find_element(By.ID, field).clear()
        driver.find_element(By.ID, field).send_keys(value)


def active_id(driver):
    return driver.execute_script("return document.activeElement.id")


def test_a_refused_site_is_shown_in_the_result_area(server, browser):
    open_page(browser, server)
    fill(browser, (("id", "NEAR"), ("lat", "43.2"), ("lon", "-101.1"), ("area", "80")))
    submit_and_wait(browser)
    assert browser.find_element(By.ID, "estimates").is_displayed()
    # Far outside the stations: the engine refuses the position (422).
    fill(browser, (("id", "FAR"), ("lat", "10"), ("lon", "-101")))
    browser.find_element(By.ID, "area").send_keys(Keys.ENTER)  # the keyboard submits too
    wait(browser, EC.visibility_of_element_located((By.ID, "refusal")))
    theirs = cli("estimate", "--id", "FAR", "--lat", "10", "--lon", "-101", "--area", "80", check=False)
    assert theirs.returncode != 0
    message = browser.find_element(By.ID, "refusal-message").text
    assert "outside the stations' extent" in message and message in theirs.stderr.decode()
    # The earlier site's figures are gone, not left beside the refusal.
    assert not browser.find_element(By.ID, "estimates").is_displayed()
    assert not browser.find_element(By.ID, "curve").is_displayed()
    assert browser.find_element(By.ID, "result-title").text == "No estimate for FAR"
    # The focus is on the refusal; it names the fields to check, marked.
    assert active_id(browser) == "refusal"
    named = [b.get_attribute("data-field") for b in browser.find_elements(By.CSS_SELECTOR, "#refusal-fields button")]
    assert named == ["lat", "lon"]
    assert [browser.find_element(By.ID, f).get_attribute("aria-invalid") for f in ("lat", "lon", "area")] == \
        ["true", "true", None]
    browser.find_element(By.CSS_SELECTOR, "#refusal-fields button[data-field=lat]").send_keys(Keys.ENTER)
    assert active_id(browser) == "lat"
    # A value the server cannot read (400) names its field the same way.
    fill(browser, (("lat", "43.2"), ("lon", "-101.1"), ("area", "ten")))
    browser.find_element(By.ID, "submit").click()
    wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#refusal-fields button[data-field=area]"))
    assert active_id(browser) == "refusal"
    assert browser.find_element(By.ID, "area").get_attribute("aria-invalid") == "true"
    assert browser.find_element(By.ID, "lat").get_attribute("aria-invalid") is None


def test_a_warned_site_shows_its_warnings_first(server, browser):
    open_page(browser, server)
    fill(browser, (("id", "NORTH EDGE"), ("lat", "44.9"), ("lon", "-101"), ("area", "80")))
    submit_and_wait(browser)
    theirs = json.loads(cli("estimate", "--id", "NORTH EDGE", "--lat", "44.9", "--lon", "-101", "--area", "80",
                            "--format", "json").stdout)
    assert theirs["warnings"]
    wait(browser, EC.visibility_of_element_located((By.ID, "warnings")))
    shown = [li.text for li in browser.find_elements(By.CSS_SELECTOR, "#warning-list li")]
    assert shown == theirs["warnings"]
    assert active_id(browser) == "warnings"
    assert not browser.find_element(By.ID, "refusal").is_displayed()
    assert table_values(browser) == [(t["T"], t["estimate"]) for t in theirs["intervals"]]


def test_a_batch_with_its_progress_bar(server, browser):
    open_page(browser, server)
    path = os.path.realpath(os.path.join(SOURCE_DIR, "examples", "sites.csv"))
    browser.find_element(By.ID, "batch-file").send_keys(path)
    browser.find_element(By.ID, "batch-submit").click()
    wait(browser, EC.visibility_of_element_located((By.ID, "batch-download")))
    assert browser.find_element(By.ID, "batch-progress").get_attribute("value") == "1"
    browser.find_element(By.ID, "batch-download").click()
    saved = os.path.join(browser.downloads, "estimates.csv")
    assert wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 10)
    with open(saved, "rb") as f:
        assert f.read() == cli("batch", path, check=False).stdout.replace(path.encode(), b"the batch")


def test_every_control_has_a_label_and_no_width_needs_sideways_scroll(server, browser):
    open_page(browser, server)
    unlabelled = browser.execute_script("""
        return [...document.querySelectorAll('input:not([type=hidden]), select')]
          .filter(e => !document.querySelector('label[for="' + e.id + '"]')).map(e => e.id);""")
    assert unlabelled == []
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth + 1")
    browser.set_window_size(390, 844)
    try:
        open_page(browser, server)
        assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth + 1")
    finally:
        browser.set_window_size(1200, 1000)
