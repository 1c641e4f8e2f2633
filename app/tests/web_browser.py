"""Headless Chromium on the program's web pages: the entry page with the printer's menu, the live log, the
parameters page, the remote display, and last a restore of a parameters backup through the parameters
page, after which the program must come back (scripts/machine.sh starts it again) with the restored
value. Prints one line per check that passed; writes a screenshot of each page.

usage: web_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER
"""
import json
import os
import sys
import time
import urllib.error

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_session import LIMIT, Session


def parameters(s):
    return {p['id']: p for p in json.loads(s.fetch('/json/parms'))['parms']}


with Session(*sys.argv[1:5]) as s:
    s.login()
    # The entry page: the printer's menu beside the page it opens, the information page to begin with.
    s.open('/')
    s.browser.switch_to.frame('menu')
    rows = [a.text for a in s.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, 'table a'))]
    assert rows[:3] == ['Info', 'Status', 'Printed job list'], rows
    s.browser.switch_to.default_content()
    s.browser.switch_to.frame('formframe')
    s.wait.until(lambda b: 'Printer info' in b.find_element(By.CSS_SELECTOR, '.navbar-brand').text)
    s.browser.switch_to.default_content()
    s.shot('root')
    print('root shows the menu and the printer information')

    # The live log: a row for a message logged after the page was opened arrives; the rows take the
    # window's width.
    s.open('/log.html')
    s.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')) > 0)
    s.fetch('/set_parm?Settings.PrinterName=Browser%201')
    s.wait.until(lambda b: any('Settings.PrinterName changed from' in row.text and 'to Browser 1' in row.text
                               for row in b.find_elements(By.CSS_SELECTOR, '#log_tbody tr')))
    share = s.browser.execute_script(
        'return document.querySelector("#log_tbody tr").getBoundingClientRect().width / window.innerWidth')
    assert share > 0.9, share
    s.shot('log')
    print('live log row arrived, the table as wide as the window')

    # The parameters page: the printer name edited in its row and set; a parameter with options shows
    # its option; one without limits of its own shows its storage's range.
    s.open('/parameters')
    row = s.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "tr[data-id='Settings.PrinterName']"))
    editor = row.find_element(By.CSS_SELECTOR, '.parm-value')
    editor.clear()
    editor.send_keys('Edited in browser')
    row.find_element(By.CSS_SELECTOR, '.parm-set').click()
    s.wait.until(lambda b: b.find_element(By.ID, 'status').text == 'Settings.PrinterName = Edited in browser')
    values = parameters(s)
    assert values['Settings.PrinterName']['value'] == 'Edited in browser', values['Settings.PrinterName']
    pellix = values['Devices.Enable.Pellix']
    chosen = Select(s.browser.find_element(By.CSS_SELECTOR, "tr[data-id='Devices.Enable.Pellix'] select"))
    assert chosen.first_selected_option.text == pellix['options'][pellix['value']], pellix
    ignore = s.browser.find_element(By.CSS_SELECTOR, "tr[data-id='Devices.Debug.IgnoreWarnings']")
    assert ignore.find_elements(By.TAG_NAME, 'td')[3].text == '0 .. 255, default 0', ignore.text
    s.browser.find_element(By.ID, 'filter').send_keys('Settings.Printer')
    s.shot('parameters')
    print('parameter edited, options and range shown')

    # The backup button names the file as the program does, with its one extension.
    backup = s.wait.until(lambda b: b.find_element(By.ID, 'backup').get_attribute('download') and
                          b.find_element(By.ID, 'backup'))
    name = backup.get_attribute('download')
    assert name.startswith('Backup-') and name.endswith('.vqbk') and '%' not in name, name
    href = backup.get_attribute('href')
    saved = s.fetch('/' + href.rsplit('/', 1)[1])
    print('backup named', name)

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

    # The pages' icon.
    assert s.fetch('/favicon.ico').startswith(b'\x89PNG\r\n\x1a\n')
    print('icon served')

    # A change after the backup, then the backup restored through the page: every section chosen by its
    # toggle, the restore confirmed; the program ends for its restart and comes back with the value of
    # the backup.
    s.fetch('/set_parm?Settings.PrinterName=After%20backup')
    path = os.path.join(os.getcwd(), 'browser-backup.vqbk')
    with open(path, 'wb') as f:
        f.write(saved)
    s.open('/parameters')
    s.wait.until(lambda b: b.find_element(By.ID, 'backup_file')).send_keys(path)
    s.browser.find_element(By.ID, 'restore').click()
    s.wait.until(lambda b: 'Restore from backup:' in b.find_element(By.CSS_SELECTOR, '.navbar-brand').text)
    for toggle in s.browser.find_elements(By.CSS_SELECTOR, "input[name^='toggle_']"):
        toggle.click()
    boxes = s.browser.find_elements(By.CSS_SELECTOR, "input[name^='section_']")
    assert boxes and all(box.is_selected() for box in boxes), [b.get_attribute('value') for b in boxes]
    s.shot('restore')
    s.browser.find_element(By.CSS_SELECTOR, "input[name='Restore']").click()
    s.wait.until(lambda b: 'Restore completed succesfully.' in b.find_element(By.TAG_NAME, 'body').text)
    print('restore done')

    # Until the program has gone and come back, the old one may still answer, or none.
    deadline = time.monotonic() + 4 * LIMIT
    back = None
    while back != 'Edited in browser' and time.monotonic() < deadline:
        try:
            back = parameters(s)['Settings.PrinterName']['value']
        except (urllib.error.URLError, OSError, ValueError, KeyError):
            back = None
        time.sleep(1)
    assert back == 'Edited in browser', back
    print('program back with the restored value')
