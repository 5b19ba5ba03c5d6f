"""The page-image upload through its form in a browser, run inside the
test's network namespace: upload_browser_session.py BOARD_IP WRONG_IMAGE
NEW_IMAGE. Headless Chromium, driven through chromedriver, opens the
upload form with the login, posts an image of another version (refused,
the old site stays), follows the error page's link back to the form, posts
the new image and follows the success page's link to the new site's main
page. Every step's finding goes into one JSON document on standard
output; every wait is bounded.
"""

import json
import sys
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

board, wrong_image, new_image = sys.argv[1:4]
found = {}


def wait(driver, what, predicate, timeout=60):
    try:
        WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: predicate(d), message=what)
    except Exception:
        print(f"waiting for {what}: the browser shows {driver.current_url}:\n{driver.page_source[:2000]}",
              file=sys.stderr)
        raise


def body_text(driver):
    # The page may be replaced while it is read (the form's answer
    # arriving): nothing yet, then.
    try:
        return driver.find_element(By.TAG_NAME, "body").text
    except (NoSuchElementException, StaleElementReferenceException):
        return ""


opts = Options()
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
          "--disable-extensions", "--password-store=basic"):
    opts.add_argument(a)
opts.binary_location = "/usr/bin/chromium"
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
driver.set_page_load_timeout(90)
try:
    driver.get(f"http://admin:pelogarth@{board}/nvpkupload")
    wait(driver, "the upload form", lambda d: d.find_elements(By.NAME, "i"))
    found["form_fields"] = len(driver.find_elements(By.CSS_SELECTOR, 'input[type="file"]'))

    driver.find_element(By.NAME, "i").send_keys(wrong_image)
    driver.find_element(By.CSS_SELECTOR, 'input[type="submit"]').click()
    wait(driver, "the error page", lambda d: "Wrong Version" in body_text(d))
    found["wrong_version"] = body_text(driver)
    # The old site is still served (asked outside the browser, which stays
    # on the error page).
    found["old_after_wrong"] = b"<h1>The old site</h1>" in urllib.request.urlopen(f"http://{board}/",
                                                                                  timeout=30).read()

    # Back to the form through the error page's link.
    driver.find_element(By.LINK_TEXT, "Try again?").click()
    wait(driver, "the upload form again", lambda d: d.find_elements(By.NAME, "i"))
    driver.find_element(By.NAME, "i").send_keys(new_image)
    driver.find_element(By.CSS_SELECTOR, 'input[type="submit"]').click()
    wait(driver, "the success page", lambda d: "Successful" in body_text(d))
    found["uploaded"] = body_text(driver)
    driver.find_element(By.LINK_TEXT, "Site main page").click()
    wait(driver, "the new main page", lambda d: d.find_elements(By.TAG_NAME, "h1"))
    found["main_page"] = driver.find_element(By.TAG_NAME, "h1").text
finally:
    driver.quit()

print(json.dumps(found))
