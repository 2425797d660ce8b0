#!/usr/bin/python3
"""Drives the burn page in headless Chromium: chooses a folder, burns it and waits
for the job's end. Prints one JSON object with what the page showed.

usage: burn_page.py URL FOLDER LANGUAGE FILECOUNT [SCREENSHOT]
"""
import json
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def main():
    url, folder, language, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
                     "--lang=" + language):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    result = {}
    try:
        driver.set_page_load_timeout(60)
        driver.get(url)
        result["title"] = driver.title
        result["heading"] = driver.find_element(By.TAG_NAME, "h1").text
        driver.find_element(By.ID, "folderInput").send_keys(folder)
        deadline = time.time() + 30
        while len(driver.find_elements(By.CSS_SELECTOR, "#files li")) < count and time.time() < deadline:
            time.sleep(0.1)
        result["listed"] = [li.find_element(By.TAG_NAME, "span").text
                            for li in driver.find_elements(By.CSS_SELECTOR, "#files li")]
        driver.find_element(By.ID, "burn").click()
        states = []
        deadline = time.time() + 240
        while time.time() < deadline:
            state = driver.find_element(By.ID, "job").get_attribute("data-state")
            shown = driver.find_element(By.ID, "jobState").text
            if shown and (not states or states[-1] != shown):
                states.append(shown)
            if state:
                result["state"] = state
                break
            time.sleep(0.1)
        result["states"] = states
        result["fileProgress"] = [int(bar.get_attribute("value"))
                                  for bar in driver.find_elements(By.CSS_SELECTOR, "#files li progress")]
        result["bar"] = int(driver.find_element(By.ID, "bar").get_attribute("value"))
        result["jobState"] = driver.find_element(By.ID, "jobState").text
        result["job"] = driver.find_element(By.ID, "job").get_attribute("data-id")
        result["log"] = driver.find_element(By.ID, "log").text
        if len(sys.argv) > 5:
            driver.set_window_size(1200, 1400)
            driver.save_screenshot(sys.argv[5])
    finally:
        driver.quit()
    print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main()
