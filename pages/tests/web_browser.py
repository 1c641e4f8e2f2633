"""Headless Chromium on the program's web pages: the entry page, the live log, the parameters page and
the remote display. Prints one line per check that passed; writes a screenshot of each page.

usage: web_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER
"""
import base64
import json
import os
import sys
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, user, password, shots = sys.argv[1:5]
os.makedirs(shots, exist_ok=True)
host = base.split('://', 1)[1]
authorised = 'http://%s:%s@%s' % (user, password, host)
LIMIT = 60


def fetch(path):
    request = urllib.request.Request(base + path)
    token = base64.b64encode(('%s:%s' % (user, password)).encode()).decode()
    request.add_header('Authorization', 'Basic ' + token)
    with urllib.request.urlopen(request, timeout=LIMIT) as reply:
        return reply.read()


def shot(browser, name):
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
    # The entry page: its frame shows the live log, filled by the page script.
    browser.get(authorised + '/')
    wait.until(lambda b: b.find_element(By.ID, 'content'))
    browser.switch_to.frame('content')
    wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')) > 0)
    browser.switch_to.default_content()
    time.sleep(0.5)  # let the styles settle for the picture only; nothing is judged by time
    shot(browser, 'root')
    print('root shows the log')

    # The live log: a row for a message logged after the page was opened arrives.
    browser.get(authorised + '/log.html')
    wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')) > 0)
    fetch('/set_parm?Settings.PrinterName=Browser%201')
    wait.until(lambda b: any('Settings.PrinterName changed from' in row.text and 'to Browser 1' in row.text
                             for row in b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')))
    shot(browser, 'log')
    print('live log row arrived')

    # The parameters page: the printer name edited in its row and set.
    browser.get(authorised + '/parameters')
    row = wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "tr[data-id='Settings.PrinterName']"))
    editor = row.find_element(By.CSS_SELECTOR, '.parm-value')
    editor.clear()
    editor.send_keys('Edited in browser')
    row.find_element(By.CSS_SELECTOR, '.parm-set').click()
    wait.until(lambda b: b.find_element(By.ID, 'status').text == 'Settings.PrinterName = Edited in browser')
    values = {p['id']: p['value'] for p in json.loads(fetch('/json/parms'))['parms']}
    assert values['Settings.PrinterName'] == 'Edited in browser', values['Settings.PrinterName']
    browser.find_element(By.ID, 'filter').send_keys('Settings.Printer')
    shot(browser, 'parameters')
    print('parameter edited')

    # The remote display: frames drawn onto the canvas at the panel's size, not all of one colour.
    browser.get(authorised + '/remote')
    wait.until(lambda b: b.execute_script('return framesDrawn') >= 2)
    size = browser.execute_script('return [canvas.width, canvas.height]')
    assert size == [800, 600], size
    colours = browser.execute_script(
        'var d = context.getImageData(0, 0, canvas.width, canvas.height).data; var seen = {};'
        'for (var i = 0; i < d.length; i += 4 * 997) seen[d[i] + "," + d[i + 1] + "," + d[i + 2]] = 1;'
        'return Object.keys(seen).length;')
    assert colours > 1, colours
    shot(browser, 'remote')
    print('remote frame drawn')
finally:
    browser.quit()
