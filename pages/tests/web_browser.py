"""Headless Chromium on the program's web pages: the entry page, the live log, the parameters page and
the remote display. Prints one line per check that passed; writes a screenshot of each page.

usage: web_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER
"""
import json
import sys

from selenium.webdriver.common.by import By

from browser_session import Session

with Session(*sys.argv[1:5]) as s:
    # The entry page: its frame shows the live log, filled by the page script.
    s.open('/')
    s.wait.until(lambda b: b.find_element(By.ID, 'content'))
    s.browser.switch_to.frame('content')
    s.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')) > 0)
    s.browser.switch_to.default_content()
    s.shot('root')
    print('root shows the log')

    # The live log: a row for a message logged after the page was opened arrives.
    s.open('/log.html')
    s.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')) > 0)
    s.fetch('/set_parm?Settings.PrinterName=Browser%201')
    s.wait.until(lambda b: any('Settings.PrinterName changed from' in row.text and 'to Browser 1' in row.text
                               for row in b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')))
    s.shot('log')
    print('live log row arrived')

    # The parameters page: the printer name edited in its row and set.
    s.open('/parameters')
    row = s.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "tr[data-id='Settings.PrinterName']"))
    editor = row.find_element(By.CSS_SELECTOR, '.parm-value')
    editor.clear()
    editor.send_keys('Edited in browser')
    row.find_element(By.CSS_SELECTOR, '.parm-set').click()
    s.wait.until(lambda b: b.find_element(By.ID, 'status').text == 'Settings.PrinterName = Edited in browser')
    values = {p['id']: p['value'] for p in json.loads(s.fetch('/json/parms'))['parms']}
    assert values['Settings.PrinterName'] == 'Edited in browser', values['Settings.PrinterName']
    s.browser.find_element(By.ID, 'filter').send_keys('Settings.Printer')
    s.shot('parameters')
    print('parameter edited')

    # The remote display: frames drawn onto the canvas at the panel's size, not all of one colour.
    s.open('/remote')
    s.wait.until(lambda b: b.execute_script('return framesDrawn') >= 2)
    size = s.browser.execute_script('return [canvas.width, canvas.height]')
    assert size == [800, 600], size
    colours = s.browser.execute_script(
        'var d = context.getImageData(0, 0, canvas.width, canvas.height).data; var seen = {};'
        'for (var i = 0; i < d.length; i += 4 * 997) seen[d[i] + "," + d[i + 1] + "," + d[i + 2]] = 1;'
        'return Object.keys(seen).length;')
    assert colours > 1, colours
    s.shot('remote')
    print('remote frame drawn')
