#!/usr/bin/env python3
"""The control page in a real browser (Debian's headless Chromium, driven by Selenium): a missing or
wrong token is said at once; a streamer writes a poll, opens it, sees votes sent through the API
and the countdown move, closes it and sees the winner; the page says when it has lost the
companion and comes back when it returns, and whether chat votes count as a real IRC server
(ngircd, on 127.0.0.1) comes and goes.
Screenshots of the page at a dock's width and on a full screen are kept in the output folder."""
import argparse
import csv
import glob
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

LIMIT = 30  # seconds: a failure limit for each wait, not a speed target


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(port, method, path, token=None, body=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode())
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def wait_until(what, condition):
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception:  # the page or server may be between states
            pass
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


NGIRCD = "/usr/sbin/ngircd"


def start_ngircd(folder, port):
    """Debian's ngircd on 127.0.0.1 only, as the C++ tests run it; its log in the folder."""
    conf = os.path.join(folder, "ngircd.conf")
    with open(conf, "w") as f:
        f.write(f"[Global]\nName = irc.ombrel.test\nInfo = Ombrel page test\nListen = 127.0.0.1\nPorts = {port}\n"
                "AdminInfo1 = test\nAdminInfo2 = test\nAdminEMail = test@127.0.0.1\n"
                "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nPingTimeout = 120\n"
                "[Options]\nDNS = no\nIdent = no\nPAM = no\n")
    log = open(os.path.join(folder, "ngircd.log"), "a")
    return subprocess.Popen([NGIRCD, "-n", "-f", conf], stdout=log, stderr=subprocess.STDOUT)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--companion", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    # Everything here talks to 127.0.0.1 only: no proxy from the environment may carry it elsewhere
    # (urllib, Selenium and Chromium all read these).
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        os.environ.pop(name, None)
    os.makedirs(args.out, exist_ok=True)

    root = tempfile.mkdtemp(prefix="ombrel-page-")
    port = free_port()
    folder = os.path.join(root, "plugins", "QueltaOmbrel")
    os.makedirs(folder)
    with open(os.path.join(folder, "poll.json"), "w") as f:
        json.dump({"title": "Warm-up", "options": [{"label": "Yes"}, {"label": "No"}], "width": 640, "height": 360,
                   "background": "#1d2229", "control": {"port": port}}, f)
    host = subprocess.Popen([args.host], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    scene = "page-test-%d" % os.getpid()
    started = []

    def start_companion():
        process = subprocess.Popen([args.companion, "4", str(host.pid), scene], cwd=root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(process)
        wait_until("the control server", lambda: api(port, "GET", "/api/poll")[0] == 200)
        return process

    driver = None
    try:
        companion = start_companion()
        token = open(os.path.join(folder, "poll.control-token")).read().strip()
        assert len(token) == 32

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                     "--no-proxy-server", "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(root, "profile"), "--window-size=350,1100",
                     # Every name but the loopback address resolves to nothing: the browser reaches
                     # 127.0.0.1 and nowhere else, whatever it would fetch by itself.
                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        text = lambda element_id: driver.find_element(By.ID, element_id).text
        banner = lambda: driver.find_element(By.ID, "tokenBanner").is_displayed()
        # No token, then a wrong one: the page says so at once, before any click.
        driver.get(f"http://127.0.0.1:{port}/")
        wait_until("the missing-token banner", lambda: banner() and "Ombrel.log" in text("tokenBanner"))
        driver.get(f"http://127.0.0.1:{port}/#token=" + "f" * 32)
        wait_until("the wrong-token banner", banner)
        # The right address pasted into the same tab takes its token without a reload.
        driver.get(f"http://127.0.0.1:{port}/#token={token}")
        wait_until("the banner to go", lambda: not banner())
        wait_until("the page to be live", lambda: text("link") == "live" and text("state") == "ready")
        assert driver.current_url.endswith("#token=" + token), "the address to bookmark keeps its token"

        # Write the poll from the page.
        title = driver.find_element(By.ID, "editTitle")
        title.clear()
        title.send_keys("Best snack?")
        choices = driver.find_element(By.ID, "editOptions")
        choices.clear()
        # A label that is another option's number is warned of as it is typed.
        choices.send_keys("Chips\n1\nCookies")
        wait_until("the warning of a number label", lambda: "!vote 2" in text("numberWarning"))
        choices.clear()
        choices.send_keys("Chips\nFruit\nCookies")
        wait_until("the warning to go", lambda: text("numberWarning") == "")
        duration = driver.find_element(By.ID, "editDuration")
        duration.clear()
        duration.send_keys("30")
        driver.find_element(By.ID, "save").click()
        wait_until("the new question", lambda: text("title") == "Best snack?"
                   and len(driver.find_elements(By.CSS_SELECTOR, "#options .row")) == 3)

        # Open it; the countdown runs.
        driver.find_element(By.ID, "open").click()
        wait_until("the poll to open", lambda: text("state") == "open")
        first = wait_until("a countdown", lambda: text("countdown"))
        assert first in ("0:30", "0:29"), first
        wait_until("the countdown to move", lambda: text("countdown") not in ("", first))

        # A bot sends votes through the API; the page shows them.
        for voter, option in (("ann", 1), ("ben", 1), ("cat", 2), ("dan", 1), ("eve", 3)):
            status, answer = api(port, "POST", "/api/votes", token, {"voter": voter, "option": option})
            assert status == 200 and answer["accepted"], answer
        counts = lambda: [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#options .row .count")]
        wait_until("the counts", lambda: counts() == ["3 (60%)", "1 (20%)", "1 (20%)"])
        assert text("totals").startswith("5 votes"), text("totals")
        # Nobody without the token changes anything.
        assert api(port, "POST", "/api/poll/close")[0] == 401

        # Close it: the winner is marked.
        driver.find_element(By.ID, "close").click()
        wait_until("the winner", lambda: [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".row.winner")]
                   and "Chips" in driver.find_element(By.CSS_SELECTOR, ".row.winner").text)
        wait_until("the history", lambda: "won by Chips" in text("historyList"))
        wait_until("the overlay picture", lambda: driver.execute_script(
            "const i = document.getElementById('picture'); return i.complete && i.naturalWidth === 640;"))
        driver.save_screenshot(os.path.join(args.out, "control-page-dock.png"))
        driver.set_window_size(1280, 900)
        time.sleep(0.3)  # let the layout settle into two columns before the picture
        driver.save_screenshot(os.path.join(args.out, "control-page.png"))

        # The companion goes away: the page says so; it comes back: the page is live again.
        companion.send_signal(signal.SIGKILL)
        companion.wait()
        wait_until("the lost banner", lambda: driver.find_element(By.ID, "lost").is_displayed()
                   and text("link") == "lost")
        start_companion()
        wait_until("the page to come back", lambda: text("link") == "live"
                   and not driver.find_element(By.ID, "lost").is_displayed())
        assert text("state") == "closed" and "Chips" in driver.find_element(By.CSS_SELECTOR, ".row.winner").text

        # A local program holds more live-update streams than the server keeps: the page's is
        # pushed out, and the page comes back on its own and follows the poll again.
        held = []
        try:
            for _ in range(20):
                hostile = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
                hostile.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                held.append(hostile)
            for hostile in held:
                assert hostile.recv(4096).startswith(b"HTTP/1.1 200"), "a held stream was refused"
            status, _ = api(port, "POST", "/api/poll/reset", token, {})
            assert status == 200, status
            wait_until("the page to follow the poll past the held streams", lambda: text("link") == "live"
                       and text("state") == "ready")
        finally:
            for hostile in held:
                hostile.close()
        # A stale editor: the streamer types while another tab saves a newer question. The save is
        # refused and explained, nothing is overwritten, and the current question can be loaded.
        title = driver.find_element(By.ID, "editTitle")
        title.clear()
        title.send_keys("My unsaved question")
        status, current = api(port, "GET", "/api/poll")
        status, _ = api(port, "PUT", "/api/poll", token,
                        {"title": "From the other tab", "options": ["Left", "Right"], "revision": current["revision"]})
        assert status == 200, status
        driver.find_element(By.ID, "save").click()
        wait_until("the stale question explained", lambda: driver.find_element(By.ID, "stale").is_displayed())
        assert api(port, "GET", "/api/poll")[1]["title"] == "From the other tab", "a stale tab overwrote the question"
        driver.find_element(By.ID, "loadCurrent").click()
        wait_until("the current question in the editor",
                   lambda: driver.find_element(By.ID, "editTitle").get_attribute("value") == "From the other tab")
        driver.find_element(By.ID, "liveHeading").click()  # out of the editor: it follows the server again

        # A typo in poll.json shows on the page with its line and column until it is mended.
        poll_path = os.path.join(folder, "poll.json")
        with open(poll_path) as f:
            good = f.read()
        with open(poll_path, "w") as f:
            f.write('{"title": "Broken",\n "options": [}\n')
        wait_until("the file's error", lambda: driver.find_element(By.ID, "fileError").is_displayed()
                   and "poll.json:2:" in text("fileError"))
        with open(poll_path, "w") as f:
            f.write(good)
        wait_until("the error to clear", lambda: not driver.find_element(By.ID, "fileError").is_displayed())

        # A poll file with simulated viewers (as the demo's): the page says so, the streamer turns
        # them off, and the round they voted in is marked in the history.
        with open(poll_path) as f:
            poll_file = json.load(f)
        poll_file["simulate"] = {"votesPerSecond": 50, "viewers": 5, "seed": 3}
        with open(poll_path, "w") as f:
            json.dump(poll_file, f)
        wait_until("simulated viewers shown", lambda: driver.find_element(By.ID, "simulated").is_displayed())
        assert api(port, "POST", "/api/poll/open", token, {})[0] == 200
        wait_until("simulated votes", lambda: api(port, "GET", "/api/poll")[1]["total"] >= 5)
        assert api(port, "POST", "/api/poll/close", token, {})[0] == 200
        wait_until("the simulated round marked", lambda: "[simulated viewers]" in text("historyList"))
        driver.find_element(By.ID, "simulateOff").click()
        wait_until("simulated viewers off", lambda: not driver.find_element(By.ID, "simulated").is_displayed())
        with open(poll_path) as f:
            assert "simulate" not in json.load(f), "the switch left the simulated viewers in the file"
        assert api(port, "POST", "/api/poll/reset", token, {})[0] == 200

        # The Look panel: a new layout and panel colour show in the preview at once, before anything
        # is saved; Save writes them into poll.json and a reload shows them kept.
        picture_signature = lambda: driver.execute_script(
            "const i = document.getElementById('picture'); if (!i.complete || !i.naturalWidth) return null;"
            "const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;"
            "const g = c.getContext('2d'); g.drawImage(i, 0, 0); const d = g.getImageData(0, 0, c.width, c.height).data;"
            "let h = 0; for (let k = 0; k < d.length; k += 97) h = (h * 31 + d[k]) % 1000000007;"
            "return [i.src + ' ' + (i.dataset.kind || ''), h];")
        before = wait_until("the published picture", lambda: "/api/picture.png" in (picture_signature() or [""])[0]
                            and picture_signature())
        driver.execute_script("const s = document.getElementById('lookLayout'); s.value = 'columns';"
                              "s.dispatchEvent(new Event('change'));"
                              "const c = document.getElementById('lookPanel'); c.value = '#204080';"
                              "c.dispatchEvent(new Event('input'));")
        wait_until("the preview of the unsaved look", lambda: (picture_signature() or [""])[0].endswith(" preview")
                   and picture_signature()[1] != before[1])
        assert text("pictureNote") == "Preview (not saved)", text("pictureNote")
        with open(poll_path) as f:
            assert "style" not in json.load(f), "a preview wrote the file"
        driver.find_element(By.ID, "lookSave").click()
        wait_until("the look saved", lambda: "Saved" in text("lookNote"))
        with open(poll_path) as f:
            style = json.load(f)["style"]
        assert style["layout"] == "columns" and style["colors"]["panel"].startswith("#204080"), style
        driver.refresh()
        wait_until("the saved look after a reload", lambda: driver.find_element(By.ID, "lookLayout").get_attribute("value") == "columns"
                   and driver.find_element(By.ID, "lookPanel").get_attribute("value") == "#204080"
                   and text("pictureNote") == "On the stream now")
        driver.execute_script("document.getElementById('look').scrollIntoView()")
        wait_until("the picture in its new look", lambda: "/api/picture.png" in (picture_signature() or [""])[0])
        driver.save_screenshot(os.path.join(args.out, "control-page-look.png"))
        # A wrong token saves nothing, from the API or from a page opened with it.
        assert api(port, "PUT", "/api/style", "f" * 32, {"preset": "light"})[0] == 401
        driver.get(f"http://127.0.0.1:{port}/#token=" + "f" * 32)
        driver.refresh()
        wait_until("the look panel", lambda: driver.find_element(By.ID, "lookLayout").get_attribute("value") == "columns")
        driver.execute_script("const s = document.getElementById('lookPreset'); s.value = 'light'; s.dispatchEvent(new Event('change'));")
        driver.find_element(By.ID, "lookSave").click()
        wait_until("the refusal", lambda: "Not saved" in text("lookNote"))
        with open(poll_path) as f:
            assert json.load(f)["style"] == style, "a wrong token changed the look"
        driver.get(f"http://127.0.0.1:{port}/#token={token}")
        driver.refresh()
        wait_until("the page to be live", lambda: text("link") == "live")

        # Results to take away: a round whose texts hold commas, quotes, line breaks and other
        # scripts comes back whole through a real CSV reader.
        status, current = api(port, "GET", "/api/poll")
        tricky_title = 'Snack, "best"\nof all?'
        tricky = ["Chips, salted", 'Fruit "fresh"', "\u5bff\u53f8 \U0001f363", "\u0645\u0631\u062d\u0628\u0627\nline"]
        status, answer = api(port, "PUT", "/api/poll", token, {"title": tricky_title, "options": tricky, "duration": 0})
        assert status == 200, answer
        assert api(port, "POST", "/api/poll/open", token, {})[0] == 200
        for voter, option in (("ann", 3), ("ben", 3), ("cat", 1), ("dan", 4)):
            assert api(port, "POST", "/api/votes", token, {"voter": voter, "option": option})[0] == 200
        assert api(port, "POST", "/api/poll/close", token, {})[0] == 200
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/history.csv", timeout=10) as response:
            assert response.headers["Content-Type"].startswith("text/csv"), response.headers["Content-Type"]
            raw = response.read()
        assert raw.startswith(b"\xef\xbb\xbf"), "no byte order mark: a spreadsheet would guess the encoding"
        rows = list(csv.reader(io.StringIO(raw.decode("utf-8-sig"), newline="")))
        assert rows[0][:7] == ["round", "title", "end", "how", "total", "voters", "winners"], rows[0]
        row = next(r for r in rows[1:] if r[1] == tricky_title)
        assert row[3:7] == ["closed", "4", "4", tricky[2]], row
        assert row[7:15] == [tricky[0], "1", tricky[1], "0", tricky[2], "2", tricky[3], "1"], row
        assert driver.find_element(By.ID, "download").get_attribute("href").endswith("/api/history.csv")
        assert api(port, "POST", "/api/poll/reset", token, {})[0] == 200

        # A label too long for the overlay even at its smallest readable size: the page says it is cut.
        long_label = "A very long option label that no overlay of this size can show whole " * 4
        assert api(port, "PUT", "/api/poll", token, {"title": "Short?", "options": ["Yes", long_label]})[0] == 200
        wait_until("the cut warning", lambda: driver.find_element(By.ID, "cutWarning").is_displayed()
                   and "option 2" in text("cutWarning"))
        assert api(port, "PUT", "/api/poll", token, {"title": "Short?", "options": ["Yes", "No"]})[0] == 200
        wait_until("the warning to go", lambda: not driver.find_element(By.ID, "cutWarning").is_displayed())

        # Chat: the page says whether chat votes count, as the chat server comes and goes.
        if os.path.exists(NGIRCD):
            chat_port = free_port()
            with open(os.path.join(folder, "poll.json")) as f:
                poll_file = json.load(f)
            poll_file["chat"] = {"server": "127.0.0.1", "port": chat_port, "channel": "#pagetest", "nick": "ombrel"}
            with open(os.path.join(folder, "poll.json"), "w") as f:
                json.dump(poll_file, f)
            chat_text = lambda: text("chat")
            wait_until("chat not counting", lambda: "LOST #pagetest" in chat_text() and "not counting" in chat_text())
            server = start_ngircd(root, chat_port)
            try:
                wait_until("chat joined", lambda: chat_text().startswith("Chat: joined #pagetest"))
                server.kill()
                server.wait()
                wait_until("chat lost again", lambda: "LOST #pagetest" in chat_text())
                server = start_ngircd(root, chat_port)
                wait_until("chat joined again", lambda: chat_text().startswith("Chat: joined #pagetest"))
            finally:
                server.kill()
                server.wait()
        print("[ figures  ] control page: poll written, opened, 5 API votes shown, closed with its winner, "
              "server lost and found again, 20 streams held by another program and the page back; screenshots in "
              + args.out)
        return 0
    finally:
        if driver is not None:
            driver.quit()
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()
        host.stdin.close()
        host.wait()
        shutil.rmtree(root, ignore_errors=True)
        # The companion keeps its single-instance lock file on purpose; a killed one also leaves
        # the marker of its host. Both are this test's to remove.
        for folder in ("/dev/shm", "/tmp"):
            for name in glob.glob(os.path.join(folder, "OmbrelPollCompanion" + scene + "*.lock")):
                os.remove(name)


if __name__ == "__main__":
    sys.exit(main())
