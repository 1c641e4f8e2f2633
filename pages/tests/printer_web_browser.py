"""Headless Chromium on the printer's own pages while a RIP job prints: the status page shows the job's
name and its progress, the menu lists its rows under its logo, and the job page shows the job's details.
Prints one line per check that passed; writes a screenshot of each page.

usage: printer_web_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER JOB_NAME
"""
import sys

from selenium.webdriver.common.by import By

from browser_session import Session

base, user, password, shots, job = sys.argv[1:6]
with Session(base, user, password, shots) as s:
    # The status page follows the running job: its name, and a progress above 0 %.
    s.open('/status')
    s.wait.until(lambda b: b.find_element(By.ID, 'job_name').text == job)
    s.wait.until(lambda b: int(b.find_element(By.ID, 'job_progress').text.split()[0]) > 0)
    assert s.browser.find_element(By.ID, 'abort_job').is_displayed()
    assert s.browser.find_element(By.ID, 'status_line').text != ''
    s.shot('status')
    print('status shows the job and its progress')

    # The menu: the logo loaded above the printer's panel with its rows.
    s.open('/menu.html')
    rows = [a.text for a in s.browser.find_elements(By.CSS_SELECTOR, 'table a')]
    assert rows[:3] == ['Info', 'Status', 'Printed job list'], rows
    assert 'Access control' in rows, rows
    logo = s.browser.find_element(By.CSS_SELECTOR, 'img[src="ZR-Logo.png"]')
    s.wait.until(lambda b: b.execute_script('return arguments[0].complete', logo))
    assert s.browser.execute_script('return arguments[0].naturalWidth', logo) > 0, 'logo not loaded'
    s.shot('menu')
    print('menu lists its rows under its logo')

    # The printed-jobs page links the job to the job page, which shows it.
    s.open('/pjlist')
    link = s.wait.until(lambda b: b.find_element(By.LINK_TEXT, job))
    link.click()
    s.wait.until(lambda b: any(row.text.startswith('Name ' + job)
                               for row in b.find_elements(By.CSS_SELECTOR, '#details tr')))
    s.shot('job')
    print('job page shows the job')
