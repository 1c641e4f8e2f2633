"""Headless Chromium on the printer's own pages while a RIP job prints: the status page shows the job's
name and its progress, the menu lists its rows, and the job page shows the job's details. Prints one
line per check that passed; writes a screenshot of each page.

usage: printer_web_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER JOB_NAME
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, user, password, shots, job = sys.argv[1:6]
os.makedirs(shots, exist_ok=True)
authorised = 'http://%s:%s@%s' % (user, password, base.split('://', 1)[1])
LIMIT = 60


def shot(browser, name):
    time.sleep(0.5)  # let the styles settle for the picture only; nothing is judged by time
    browser.save_screenshot(os.path.join(shots, name + '.png'))


options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                 '--window-size=1280,900', '--no-proxy-server', '--disable-background-networking',
                 '--user-data-dir=' + os.path.join(os.getcwd(), 'chromium-profile')):
    options.add_argument(argument)
browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
browser.set_page_load_timeout(LIMIT)
wait = WebDriverWait(browser, LIMIT)
try:
    # The status page follows the running job: its name, and a progress above 0 %.
    browser.get(authorised + '/status')
    wait.until(lambda b: b.find_element(By.ID, 'job_name').text == job)
    wait.until(lambda b: int(b.find_element(By.ID, 'job_progress').text.split()[0]) > 0)
    assert browser.find_element(By.ID, 'abort_job').is_displayed()
    assert browser.find_element(By.ID, 'status_line').text != ''
    shot(browser, 'status')
    print('status shows the job and its progress')

    # The menu: the printer's panel with its rows.
    browser.get(authorised + '/menu.html')
    rows = [a.text for a in browser.find_elements(By.CSS_SELECTOR, 'table a')]
    assert rows[:3] == ['Info', 'Status', 'Printed job list'], rows
    assert 'Access control' in rows, rows
    shot(browser, 'menu')
    print('menu lists its rows')

    # The printed-jobs page links the job to the job page, which shows it.
    browser.get(authorised + '/pjlist')
    link = wait.until(lambda b: b.find_element(By.LINK_TEXT, job))
    link.click()
    wait.until(lambda b: any(row.text.startswith('Name ' + job)
                             for row in b.find_elements(By.CSS_SELECTOR, '#details tr')))
    shot(browser, 'job')
    print('job page shows the job')
finally:
    browser.quit()
