"""kavelo view in a real browser: Debian's chromium, headless, driven by Selenium through Debian's
chromedriver. One kavelo view serves the simulated machine's cameras 0 (the UVC camera: YUY2 and
MJPG formats) and 1 (the maker's DRO: Exposure_Mode unlocks Exposure_Time) for the whole module,
and one browser session visits it; the tests run in order, each a step a user takes: the page
without the token shows nothing, then loaded with it, the pictures playing, a slider, a refusal
and its reason, a mode that unlocks a control, a format, a snapshot downloaded; then a page of
another server on another port of 127.0.0.1 tries for the token and the pictures, and three tabs
of a viewer of four cameras play every picture and write a control each. SIGINT ends each viewer
with status 130 at the end.

With KAVELO_VIEW_SCREENSHOT set, the page is also saved there as a PNG (the picture in docs/kavelo.md)."""

import http.server
import json
import os
import signal
import struct
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

import pytest

selenium = pytest.importorskip("selenium")
from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KAVELO_BUILD_DIR", os.path.join(ROOT, "build"))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT = 10  # seconds, for anything the page does

pytestmark = pytest.mark.skipif(not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)),
                                reason="Debian's chromium and chromium-driver are not installed (scripts/setup.sh)")


@pytest.fixture(scope="module")
def folder():
    with tempfile.TemporaryDirectory(prefix="kavelo-view-browser-") as path:
        yield path


@pytest.fixture(scope="module")
def viewer(folder):
    """kavelo view of cameras 0 and 1 on the simulated machine: its URL, port and token."""
    yield from serve(folder, ["-c", "0", "-c", "1"])


def serve(folder, cameras):
    """kavelo view on the simulated machine: its URL, port and token; ended by SIGINT at the end."""
    environment = dict(os.environ, KAVELO_BUILD_DIR=BUILD, KAVELO_STATE_DIR=os.path.join(folder, "state"),
                       KAVELO_SYSTEM_STATE_DIR=os.path.join(folder, "system-state"))
    process = subprocess.Popen(
        [os.path.join(ROOT, "scripts", "kavelo.sh"), "view"] + cameras + ["--port", "0", "--no-browser", "--json"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment, cwd=folder, start_new_session=True)
    text = ""
    answer = None
    deadline = time.monotonic() + 60
    while answer is None and time.monotonic() < deadline:
        line = process.stdout.readline().decode()
        if not line:
            break
        text += line
        try:
            answer = json.loads(text)
        except ValueError:
            pass
    if answer is None:
        os.killpg(process.pid, signal.SIGKILL)
        pytest.fail("kavelo view printed no URL: " + text + process.stderr.read().decode())
    answer["token"] = answer["url"].split("token=", 1)[1]
    answer["base"] = "http://127.0.0.1:%d" % answer["port"]
    yield answer
    # SIGINT to the program (through the simulated machine's runner, which passes it on).
    os.killpg(process.pid, signal.SIGINT)
    try:
        status = process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        pytest.fail("kavelo view did not end on SIGINT")
    said = process.stderr.read().decode()
    assert status == 130, said
    assert "kavelo: interrupted" in said


@pytest.fixture(scope="module")
def browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1500,1000",
                     "--disable-gpu"]:
        options.add_argument(argument)
    downloads = os.path.join(folder, "downloads")
    os.makedirs(downloads)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.downloads = downloads
    yield driver
    driver.quit()


def api(viewer, path, body=None):
    """The viewer's answer to a GET (or a POST of `body`) with its token in the header, as JSON."""
    request = urllib.request.Request(viewer["base"] + path, data=None if body is None else json.dumps(body).encode(),
                                     headers={"X-Kavelo-Token": viewer["token"],
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=WAIT) as answer:
        return json.loads(answer.read())


def control_value(viewer, camera, name):
    return next(c for c in api(viewer, "/api/cameras/%d/controls" % camera)["controls"] if c["name"] == name)


def panel(browser, camera):
    return browser.find_element(By.CSS_SELECTOR, '.camera[data-camera="%d"]' % camera)


def row(browser, camera, name):
    return panel(browser, camera).find_element(By.CSS_SELECTOR, '.control[data-control="%s"]' % name)


def wait_for(browser, condition, what):
    """Waits for `condition`, the page's elements read afresh each time (it rebuilds its controls)."""
    return WebDriverWait(browser, WAIT, poll_frequency=0.05, ignored_exceptions=[StaleElementReferenceException]).until(
        lambda _: condition(), what)


def move(browser, element, value):
    """A slider moved (or a switch turned) to `value` and let go, as a user does it."""
    browser.execute_script(
        "const input = arguments[0]; if (input.type === 'checkbox') input.checked = arguments[1] === 1;"
        "else input.value = arguments[1];"
        "input.dispatchEvent(new Event('input')); input.dispatchEvent(new Event('change'));", element, value)


def png_size(path):
    """The width and height of a PNG file whose pixels decompress whole (8-bit RGB rows)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, width, height, pixels = 8, 0, 0, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", chunk[:8])
        elif kind == b"IDAT":
            pixels += chunk
        at += 12 + length
    assert len(zlib.decompress(pixels)) == height * (1 + width * 3)
    return width, height


def test_a_page_without_the_token_shows_nothing(viewer, browser):
    browser.get(viewer["base"] + "/")
    wait_for(browser, lambda: "needs the viewer's token" in browser.find_element(By.ID, "note").text, "the note")
    assert not browser.find_elements(By.CSS_SELECTOR, ".camera")
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(viewer["base"] + "/api/cameras", timeout=WAIT)
    assert refused.value.code == 403


def test_the_page_loads_with_the_token_and_shows_both_cameras(viewer, browser):
    browser.get(viewer["url"])
    wait_for(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, ".camera")) == 2, "two cameras")
    assert browser.current_url == viewer["base"] + "/", "the token leaves the address bar"
    assert not browser.get_cookies(), "no cookie holds anything of the viewer's"
    assert "Simulated UVC Camera" in panel(browser, 0).find_element(By.CSS_SELECTOR, ".title").text
    assert "DRO Simulated" in panel(browser, 1).find_element(By.CSS_SELECTOR, ".title").text
    identity = panel(browser, 1).find_element(By.CSS_SELECTOR, ".identity")
    browser.execute_script("arguments[0].open = true", identity)
    wait_for(browser, lambda: "24.07.03.01" in identity.text, "the camera's identity")


def test_the_pictures_play(viewer, browser):
    for camera in (0, 1):
        picture = panel(browser, camera).find_element(By.CSS_SELECTOR, ".picture")
        wait_for(browser, lambda: browser.execute_script("return arguments[0].naturalWidth", picture) == 640,
                 "camera %d's picture" % camera)
        frames = panel(browser, camera).find_element(By.CSS_SELECTOR, ".frames")
        first = int(frames.text)
        wait_for(browser, lambda: int(frames.text) >= first + 20, "camera %d's frames counted" % camera)
        assert float(panel(browser, camera).find_element(By.CSS_SELECTOR, ".fps").text) > 0
        assert picture.size["width"] >= 700, "the picture takes most of a wide window"


def test_switches_and_the_focus_kept_while_a_slider_moves(viewer, browser):
    for control in api(viewer, "/api/cameras/1/controls")["controls"]:
        if (control["minimum"], control["maximum"], control["step"]) == (0, 1, 1):
            kind = row(browser, 1, control["name"]).find_element(By.CSS_SELECTOR, ".value-input").get_attribute("type")
            assert kind == "checkbox", control["name"]
    before = control_value(viewer, 0, "Brightness")["value"]
    row(browser, 0, "Brightness").find_element(By.CSS_SELECTOR, "input[type=range]").send_keys(Keys.ARROW_RIGHT)
    wait_for(browser, lambda: control_value(viewer, 0, "Brightness")["value"] == before + 1, "the key's value written")
    wait_for(browser, lambda: row(browser, 0, "Brightness").find_element(By.CSS_SELECTOR, ".shown").text == str(before + 1),
             "the value read back")
    focused = browser.switch_to.active_element
    assert focused.get_attribute("aria-label") == "Brightness", "the focus stays on the slider"
    focused.send_keys(Keys.ARROW_RIGHT)
    wait_for(browser, lambda: control_value(viewer, 0, "Brightness")["value"] == before + 2, "the next key's value")


def test_every_menu_shows_its_entry_whole(viewer, browser):
    # The chosen entry's text, measured in the menu's own font, against the room inside the menu
    # (its padding and the arrow aside).
    room = ("const menu = arguments[0]; const style = getComputedStyle(menu);"
            "const context = document.createElement('canvas').getContext('2d'); context.font = style.font;"
            "const text = context.measureText(menu.options[menu.selectedIndex].text).width;"
            "const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);"
            "return [text, menu.clientWidth - padding - 20];")
    menus = browser.find_elements(By.CSS_SELECTOR, ".control select")
    assert menus, "no menu on the page"
    for menu in menus:
        label = menu.get_attribute("aria-label")
        for option in Select(menu).options:
            text, inside = browser.execute_script(room.replace("menu.selectedIndex", str(option.get_property("index"))),
                                                  menu)
            assert text <= inside, "%s: %r is cut (%.0f px of text in %.0f px)" % (label, option.text, text, inside)


def test_a_slider_writes_the_control(viewer, browser):
    slider = row(browser, 0, "Brightness").find_element(By.CSS_SELECTOR, "input[type=range]")
    assert (slider.get_attribute("min"), slider.get_attribute("max")) == ("-64", "64")
    move(browser, slider, 12)
    wait_for(browser, lambda: control_value(viewer, 0, "Brightness")["value"] == 12, "the camera's value")
    wait_for(browser, lambda: row(browser, 0, "Brightness").find_element(By.CSS_SELECTOR, ".shown").text == "12",
             "the value on the page")


def test_a_mode_unlocks_a_control_and_a_refusal_shows_its_reason(viewer, browser):
    exposure_time = lambda: row(browser, 1, "Exposure_Time").find_element(By.CSS_SELECTOR, "input")  # noqa: E731
    assert not exposure_time().is_enabled()
    move(browser, row(browser, 1, "Exposure_Mode").find_element(By.CSS_SELECTOR, ".value-input"), 0)
    wait_for(browser, lambda: exposure_time().is_enabled(), "Exposure_Time writable in manual mode")
    # Another client puts the camera back in its automatic mode; this page still offers the slider.
    api(viewer, "/api/cameras/1/control", {"name": "Exposure_Mode", "value": 1})
    move(browser, exposure_time(), 200)
    error = lambda: row(browser, 1, "Exposure_Time").find_element(By.CSS_SELECTOR, ".error").text  # noqa: E731
    wait_for(browser, lambda: "read-only while Exposure_Mode is 1" in error(), "the camera's reason")
    assert not exposure_time().is_enabled()
    assert control_value(viewer, 1, "Exposure_Time")["value"] != 200


def test_a_refused_file_keeps_its_reason_on_the_page(viewer, browser, folder):
    path = os.path.join(folder, "not-controls.json")
    with open(path, "w") as f:
        f.write("{ not json")
    chooser = panel(browser, 0).find_element(By.CSS_SELECTOR, ".load-file")
    browser.execute_script("arguments[0].style.display = 'block'", chooser)
    chooser.send_keys(path)
    error = lambda: panel(browser, 0).find_element(By.CSS_SELECTOR, ".controls-error").text  # noqa: E731
    wait_for(browser, lambda: error().startswith("not-controls.json: "), "the reason with the file's name")
    assert "kavelo-view-controls" not in error(), "the viewer's own copy is not named"
    frames = panel(browser, 0).find_element(By.CSS_SELECTOR, ".frames")
    shown = int(frames.text)
    wait_for(browser, lambda: int(frames.text) > shown, "the page's next look at the cameras")
    assert error().startswith("not-controls.json: "), "the reason stays"
    os.remove(path)


def test_a_format_chosen_restarts_the_picture_in_it(viewer, browser):
    formats = Select(panel(browser, 0).find_element(By.CSS_SELECTOR, ".format"))
    formats.select_by_visible_text("MJPG 1280x720 @ 30 fps")
    picture = panel(browser, 0).find_element(By.CSS_SELECTOR, ".picture")
    wait_for(browser, lambda: browser.execute_script("return arguments[0].naturalWidth", picture) == 1280,
             "the picture in 1280x720")
    assert api(viewer, "/api/cameras")["cameras"][0]["format"] == 3


def test_a_snapshot_downloads_and_decodes(viewer, browser):
    panel(browser, 0).find_element(By.CSS_SELECTOR, ".snapshot-png").click()
    path = os.path.join(browser.downloads, "camera-0.png")
    wait_for(browser, lambda: os.path.exists(path) and os.path.getsize(path) > 0, "the PNG file downloaded")
    assert png_size(path) == (1280, 720)
    shot = os.environ.get("KAVELO_VIEW_SCREENSHOT")
    if shot:
        browser.save_screenshot(shot)


class Stranger(http.server.BaseHTTPRequestHandler):
    """Another local server: its page tries for the viewer's token and pictures; the cookies the
    browser sends it are kept."""
    cookies = []
    viewer = ""

    def do_GET(self):  # noqa: N802 (the name http.server calls)
        Stranger.cookies.append(self.headers.get("Cookie", ""))
        base = Stranger.viewer
        page = ("<!DOCTYPE html><html><body><img id=pictures src='%s/api/cameras/0/stream'>"
                "<img id=snapshot src='%s/api/cameras/0/snapshot.jpg'><p id=asked>asking</p><script>"
                "fetch('%s/api/cameras', {credentials: 'include'}).then(r => r.text())"
                ".then(t => { document.getElementById('asked').textContent = 'answered ' + t; })"
                ".catch(e => { document.getElementById('asked').textContent = 'refused'; });"
                "</script></body></html>" % (base, base, base)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *arguments):
        pass


def test_a_page_of_another_port_gets_neither_the_token_nor_a_picture(viewer, browser):
    browser.get(viewer["url"])
    wait_for(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, ".camera")) == 2, "the viewer's page")
    Stranger.viewer = viewer["base"]
    server = http.server.HTTPServer(("127.0.0.1", 0), Stranger)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        browser.get("http://127.0.0.1:%d/" % server.server_address[1])
        wait_for(browser, lambda: browser.find_element(By.ID, "asked").text != "asking", "the stranger's fetch")
        assert browser.find_element(By.ID, "asked").text == "refused"
        for picture in ("pictures", "snapshot"):
            image = browser.find_element(By.ID, picture)
            wait_for(browser, lambda: browser.execute_script("return arguments[0].complete", image), picture)
            assert browser.execute_script("return arguments[0].naturalWidth", image) == 0, picture
        assert Stranger.cookies and not any(viewer["token"] in cookie for cookie in Stranger.cookies)
        assert viewer["token"] not in browser.page_source
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


def test_three_tabs_of_four_cameras_play_every_picture_and_write_controls(folder, browser):
    viewer = next(four := serve(folder, ["-c", "0", "-c", "1", "-c", "2", "-c", "3"]))
    try:
        tabs = []
        for _ in range(3):
            browser.switch_to.new_window("tab")
            browser.get(viewer["url"])
            tabs.append(browser.current_window_handle)
            wait_for(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, ".camera")) == 4, "four cameras")
        shown = "return Array.from(document.querySelectorAll('.picture')).map(p => Number(p.dataset.pictures))"
        first = {}
        for tab in tabs:
            browser.switch_to.window(tab)
            first[tab] = browser.execute_script(shown)
        for number, tab in enumerate(tabs):
            browser.switch_to.window(tab)
            wait_for(browser, lambda: all(now >= then + 10 for now, then in zip(browser.execute_script(shown), first[tab])),
                     "every picture of tab %d moving" % number)
            move(browser, row(browser, 0, "Brightness").find_element(By.CSS_SELECTOR, "input[type=range]"), 20 + number)
            wait_for(browser, lambda: control_value(viewer, 0, "Brightness")["value"] == 20 + number,
                     "tab %d's control written" % number)
            wait_for(browser, lambda: row(browser, 0, "Brightness").find_element(By.CSS_SELECTOR, ".shown").text ==
                     str(20 + number), "tab %d's control read back" % number)
        for tab in tabs:
            browser.switch_to.window(tab)
            browser.close()
        browser.switch_to.window(browser.window_handles[0])
    finally:
        next(four, None)
