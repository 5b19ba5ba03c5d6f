"""A browser session against the board, run inside the test's network
namespace: browser_session.py BOARD_IP CONTROL_SOCKET SCREENSHOT. Headless
Chromium driven through chromedriver (Debian's chromium, chromium-driver
and python3-selenium) uses the pages as a person would while the board's
outside is changed through its control socket; every step's finding goes
into one JSON document on standard output. Every wait is bounded.
"""

import json
import socket
import sys
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

board, control_path, screenshot = sys.argv[1:4]
URL = f"http://{board}"
found = {}


class Control:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(20)
        self.s.connect(path)
        self.buf = b""

    def ok(self, line):
        self.s.sendall(line.encode() + b"\n")
        while b"\n" not in self.buf:
            self.buf += self.s.recv(4096)
        reply, self.buf = self.buf.split(b"\n", 1)
        reply = reply.decode()
        assert reply == "ok" or reply.startswith("ok "), f"{line!r}: {reply!r}"
        return reply[3:]


def wait(driver, what, predicate, timeout=15):
    WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: predicate(d), message=what)


def attr(driver, css, name):
    return driver.find_element(By.CSS_SELECTOR, css).get_attribute(name)


ctl = Control(control_path)
opts = Options()
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1100,1000",
          "--no-first-run", "--disable-extensions", "--password-store=basic"):
    opts.add_argument(a)
opts.binary_location = "/usr/bin/chromium"
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
driver.set_page_load_timeout(30)
try:
    # The overview: the live state comes from status.xml polls.
    driver.get(URL + "/index.htm")
    wait(driver, "the first poll", lambda d: d.find_element(By.ID, "live").text == "live")
    found["title"] = driver.title

    ctl.ok("pot 123")
    wait(driver, "the potentiometer at 123", lambda d: d.find_element(By.ID, "potv").text == "123")
    ctl.ok("pot 900")
    wait(driver, "the potentiometer at 900", lambda d: d.find_element(By.ID, "potv").text == "900")
    found["pot"] = attr(driver, "#pot", "value")
    ctl.ok("press 2")
    wait(driver, "button 2 down", lambda d: attr(d, "#btn2", "data-s") == "dn")
    ctl.ok("release 2")
    wait(driver, "button 2 up", lambda d: attr(d, "#btn2", "data-s") == "up")
    found["buttons"] = True

    # An LED changed elsewhere (another client) shows up here too; one
    # clicked here reaches the board.
    lit = int(ctl.ok("leds"), 16)
    want = "0" if lit & 0x20 else "1"
    urllib.request.urlopen(URL + "/leds.cgi?led=5", timeout=10).read()
    wait(driver, "LED 5 changed by another client", lambda d: attr(d, '[data-led="5"]', "data-on") == want)
    before = int(ctl.ok("leds"), 16) & 0x08
    driver.find_element(By.CSS_SELECTOR, 'button[data-led="3"]').click()
    deadline = time.monotonic() + 10
    while int(ctl.ok("leds"), 16) & 0x08 == before and time.monotonic() < deadline:
        time.sleep(0.05)
    found["led3_clicked"] = int(ctl.ok("leds"), 16) & 0x08 != before
    wait(driver, "LED 3 shown as clicked",
         lambda d: attr(d, '[data-led="3"]', "data-on") == ("1" if not before else "0"))
    driver.save_screenshot(screenshot)

    # A board that goes away shows as offline, and as live again once back.
    ctl.ok("link down")
    wait(driver, "the offline mark", lambda d: d.find_element(By.ID, "live").text == "offline", timeout=20)
    found["offline_class"] = "offline" in driver.find_element(By.TAG_NAME, "body").get_attribute("class")
    ctl.ok("link up")
    wait(driver, "live again", lambda d: d.find_element(By.ID, "live").text == "live", timeout=20)

    # The LED form and the LCD form.
    driver.get(URL + "/forms.htm")
    for led, value in (("led4", "0"), ("led3", "1"), ("led2", "0"), ("led1", "1")):
        Select(driver.find_element(By.NAME, led)).select_by_value(value)
    driver.find_element(By.CSS_SELECTOR, 'form[method="get"] button').click()
    wait(driver, "the LED form's answer", lambda d: "led1=1" in d.current_url)
    found["leds_after_form"] = int(ctl.ok("leds"), 16) & 0x1E
    found["form_shows"] = [Select(driver.find_element(By.NAME, f"led{i}")).first_selected_option.text
                           for i in (4, 3, 2, 1)]
    box = driver.find_element(By.NAME, "lcd")
    box.clear()
    box.send_keys("Hi from Chromium")
    driver.find_element(By.CSS_SELECTOR, 'form[method="post"] button').click()
    deadline = time.monotonic() + 10
    while ctl.ok("lcd 0").rstrip() != "Hi from Chromium" and time.monotonic() < deadline:
        time.sleep(0.05)
    found["lcd"] = ctl.ok("lcd 0").rstrip()
    found["after_lcd_url"] = driver.current_url

    # The protected page: refused without the login, shown with it.
    # (Chromium keeps the 401 answer's text to itself while it would ask
    # for the login; what matters is that the page is not shown.)
    driver.get(URL + "/protect/config.htm")
    found["fields_without_login"] = len(driver.find_elements(By.NAME, "ip"))
    driver.get(f"http://admin:pelogarth@{board}/protect/config.htm")
    wait(driver, "the settings page", lambda d: d.find_elements(By.NAME, "ip"))
    found["config_ip"] = driver.find_element(By.NAME, "ip").get_attribute("value")
    found["config_host"] = driver.find_element(By.NAME, "host").get_attribute("value")
finally:
    driver.quit()

print(json.dumps(found))
