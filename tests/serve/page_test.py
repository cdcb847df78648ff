#!/usr/bin/python3
"""The search page in Debian's headless chromium: type a query, see results and facets, click a
facet with the keyboard, page on, see a bad query's message, and fit a phone's window.

    page_test.py DAXI_EXTRACT SCREENSHOT.png

Exits 77 (skipped) with a message when no browser starts here."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    skip(f"python3-selenium is not installed ({e})")

program, screenshot = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="daxi-page-")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def make_media():
    media = os.path.join(work, "media")
    os.makedirs(media)
    ffmpeg = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
    song = os.path.join(media, "song000.mp3")
    run(*ffmpeg, "-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=Joga",
        "-metadata", "artist=Björk", "-metadata", "album=Homogenic", "-metadata", "genre=Pop", song)
    # More than a page of matches.
    for i in range(1, 120):
        shutil.copy(song, os.path.join(media, f"song{i:03}.mp3"))
    run(*ffmpeg, "-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=Human Behaviour",
        "-metadata", "artist=Björk", "-metadata", "album=Debut", "-metadata", "genre=Pop",
        os.path.join(media, "human.mp3"))
    photo = os.path.join(media, "canon.jpg")
    run(*ffmpeg, "-f", "lavfi", "-i", "color=size=32x24:duration=1", "-frames:v", "1", photo)
    run("exiv2", "-Mset Exif.Image.Model Canon EOS 5D",
        "-Mset Exif.Photo.DateTimeOriginal 2021:06:01 10:00:00", photo)
    with open(os.path.join(media, "broken.mp3"), "w") as f:
        f.write("not an mp3")
    return media


def start_server(db):
    server = subprocess.Popen([program, "--index", db, "--serve", "127.0.0.1:0"],
                              stderr=subprocess.PIPE, text=True)
    line = server.stderr.readline()
    found = re.search(r" at (http://127\.0\.0\.1:\d+/)", line)
    if not found:
        server.kill()
        raise SystemExit(f"the server did not start: {line}")
    return server, found.group(1)


def browser():
    options = webdriver.ChromeOptions()
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={os.path.join(work, 'profile')}", "--window-size=1200,900"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(options.binary_location) or not os.path.exists(driver_path):
        skip("chromium or chromium-driver is not installed")
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as e:  # any reason a browser cannot start here
        skip(f"chromium did not start: {str(e).splitlines()[0]}")


def main():
    media = make_media()
    db = os.path.join(work, "index.db")
    subprocess.run([program, "--quiet", "--index", db, media], stdout=subprocess.DEVNULL)
    server, url = start_server(db)
    driver = browser()
    wait = WebDriverWait(driver, 20)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print(f"FAIL: {what}")

    def status():
        return driver.find_element(By.ID, "status").text

    def wait_status(pattern):
        try:
            wait.until(lambda d: re.search(pattern, status()))
            return True
        except Exception:
            print(f"status is {status()!r}, not {pattern!r}")
            return False

    try:
        driver.get(url)
        check(wait_status(r"^123 files$"), "the empty search lists every file")
        # The keyboard alone: the search box has the focus from the start.
        box = driver.switch_to.active_element
        check(box.get_attribute("id") == "q", "the search box has the focus")
        box.send_keys("bjo")  # a prefix, as typed
        check(wait_status(r"^121 files$"), "type-ahead finds the 121 songs")
        rows = driver.find_elements(By.CSS_SELECTOR, "#table tbody tr")
        check(len(rows) == 100, f"a page of 100 rows, not {len(rows)}")
        check("Joga" in rows[0].text or "Human Behaviour" in rows[0].text, "a title in the row")
        albums = [b.text for b in driver.find_elements(By.CSS_SELECTOR, "button[data-facet=album]")]
        check(albums == ["Homogenic\n120", "Debut\n1"], f"album facets {albums}")
        check(driver.find_elements(By.CSS_SELECTOR, "button[data-facet=kind]"), "kind facets")
        driver.save_screenshot(screenshot)

        # Page on, then back.
        driver.find_element(By.ID, "next").click()
        wait.until(lambda d: d.find_element(By.ID, "range").text.startswith("101"))
        check(driver.find_element(By.ID, "range").text == "101–121 of 121", "the second page")
        check(len(driver.find_elements(By.CSS_SELECTOR, "#table tbody tr")) == 21, "21 rows")
        driver.find_element(By.ID, "previous").click()
        wait.until(lambda d: d.find_element(By.ID, "range").text.startswith("1–"))

        # A facet reached with Tab and chosen with Enter.
        box = driver.find_element(By.ID, "q")
        box.click()
        target = None
        for _ in range(40):
            driver.switch_to.active_element.send_keys(Keys.TAB)
            focused = driver.switch_to.active_element
            if focused.get_attribute("data-facet") == "album" and focused.text.startswith("Debut"):
                target = focused
                break
        check(target is not None, "Tab reaches the album facet Debut")
        if target is not None:
            target.send_keys(Keys.ENTER)
            check(wait_status(r"^1 file$"), "the facet narrows to one file")
            chips = driver.find_elements(By.CSS_SELECTOR, "#filters button")
            check([c.text for c in chips] == ["× Album: Debut"], "the filter is shown")
            chips[0].click()
            check(wait_status(r"^121 files$"), "removing the filter")

        # The failures on their tab.
        driver.find_element(By.ID, "tab-failures").click()
        box = driver.find_element(By.ID, "q")
        box.clear()
        box.send_keys(Keys.ENTER)
        check(wait_status(r"^1 failure$"), "the failures tab")
        check("corrupt" in driver.find_element(By.CSS_SELECTOR, "#table tbody").text, "its reason")
        driver.find_element(By.ID, "tab-files").click()

        # A bad query's message.
        box.send_keys('"unclosed')
        check(wait_status(r"cannot search"), "a bad query's message")
        check("error" in driver.find_element(By.ID, "status").get_attribute("class"), "shown as an error")
        check(not driver.find_elements(By.CSS_SELECTOR, "#table tbody tr"), "no stale rows")

        # A phone's window: nothing wider than it.
        driver.set_window_size(390, 844)
        driver.get(url)
        box = driver.find_element(By.ID, "q")
        box.send_keys("bjork")
        check(wait_status(r"^121 files$"), "the search on a phone")
        wide = driver.execute_script(
            "return document.documentElement.scrollWidth - window.innerWidth")
        check(wide <= 0, f"the page is {wide} px wider than a phone's window")
        check(driver.find_element(By.CSS_SELECTOR, "#table tbody tr").is_displayed(), "rows shown")
    finally:
        driver.quit()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("page: all checks passed")


main()
