"""Headless Chromium on the printer's own pages, reached from the entry page "/" by clicks only and all in
the one window, while a RIP job whose name is UTF-8 prints: the status page shows the job's name as sent
and its progress, and Abort asks first (declined, the job goes on); the printed-jobs page lists the name
as sent and leads to the job page, which shows it; the event log leads to its settings, whose code
fields are narrow; the heads page; the environment page with its axes; then Abort confirmed, the status
page shows the job as the last one, ended; last the ink page leads developers to the waveform editor,
which commits a waveform and assigns it to the first column. Prints one line per check that passed;
writes a screenshot of each page.

usage: printer_web_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER JOB_NAME
"""
import json
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select

from browser_session import Session

base, user, password, shots, job = sys.argv[1:6]


def location(b):
    return b.execute_script('return document.readyState === "complete" ? location.pathname : ""')


def menu(s, title, path):
    """Clicks the menu's row and waits for its page beside the menu, where the browser then stays."""
    b = s.browser
    b.switch_to.default_content()
    b.switch_to.frame('menu')
    s.wait.until(lambda b: b.find_element(By.LINK_TEXT, title)).click()
    b.switch_to.default_content()
    b.switch_to.frame('formframe')
    s.wait.until(lambda b: location(b) == path)


def click(s, element, path):
    """Clicks a control of the page beside the menu and waits for the page it leads to there."""
    element.click()
    s.wait.until(lambda b: location(b) == path)


def answer(s, accept):
    """The question the page asked, answered."""
    alert = s.wait.until(expected_conditions.alert_is_present())
    text = alert.text
    if accept:
        alert.accept()
    else:
        alert.dismiss()
    return text


def text(b, selector):
    return b.find_element(By.CSS_SELECTOR, selector).text


with Session(base, user, password, shots) as s:
    b = s.browser
    s.login()
    s.open('/')
    s.shot('root')

    # The status page follows the running job: its name as sent, and a progress above 0 %.
    menu(s, 'Status', '/status')
    s.wait.until(lambda b: text(b, '#job_name') == job)
    s.wait.until(lambda b: int(text(b, '#job_progress').split()[0]) > 0)
    assert text(b, '#job_caption') == 'Current job'
    assert text(b, '#status_line') != ''
    s.shot('status')
    # Abort asks first; declined, nothing is sent and the job goes on.
    s.wait.until(lambda b: b.find_element(By.ID, 'abort_job').is_displayed())
    b.find_element(By.ID, 'abort_job').click()
    assert answer(s, False) == 'Abort current job?'
    details = json.loads(s.fetch('/json/job'))
    assert details['abort_job'] == 'enabled', details
    assert json.loads(s.fetch('/json/status'))['ZRjobinfo']['Status'] == 0
    print('status shows the job as sent and its progress; Abort asks first')

    # The printed-jobs page lists the job by its name as sent; its link leads to the job page.
    menu(s, 'Printed job list', '/pjlist')
    link = s.wait.until(lambda b: b.find_element(By.LINK_TEXT, job))
    s.shot('pjlist')
    click(s, link, '/jobs.html')
    s.wait.until(lambda b: any(row.text == 'Name ' + job for row in b.find_elements(By.CSS_SELECTOR, '#details tr')))
    s.shot('job')
    print('job list and job page show the name as sent')

    # The event log leads to its settings, whose code fields are narrow beside the descriptions.
    menu(s, 'Events', '/eventlog')
    click(s, b.find_element(By.CSS_SELECTOR, "input[name='EventsSetup']"), '/setup_eventlog')
    code = b.find_element(By.NAME, 'CODE_0').size['width']
    description = b.find_element(By.NAME, 'DESCRIPTION_0').size['width']
    assert code <= 80 and description > 3 * code, (code, description)
    s.shot('eventsetup')
    print('event settings reached, code fields narrow')

    menu(s, 'Printheads', '/heads')
    assert 'Printheads History' in text(b, '.navbar-brand')
    s.shot('heads')
    print('heads page reached')

    # The environment page draws its readings over axes with the day's hours.
    menu(s, 'Environment', '/envgraph.html')
    labels = s.wait.until(lambda b: b.find_element(By.ID, 'day_graph').get_attribute('data-labels'))
    assert labels == '|'.join('%02d:00' % h for h in range(0, 25, 3)), labels
    assert s.wait.until(lambda b: b.find_element(By.ID, 'average_graph').get_attribute('data-labels'))
    s.shot('envgraph')
    print('environment drawn with its axes')

    # Abort confirmed: the job ends, and the status page shows it as the last job with its result.
    menu(s, 'Status', '/status')
    s.wait.until(lambda b: b.find_element(By.ID, 'abort_job').is_displayed())
    b.find_element(By.ID, 'abort_job').click()
    assert answer(s, True) == 'Abort current job?'
    s.wait.until(lambda b: text(b, '#job_caption') == 'Last job')
    s.wait.until(lambda b: text(b, '#job_result') == 'terminated from printer')
    assert text(b, '#job_name') == job
    assert not b.find_element(By.ID, 'progress_row').is_displayed()
    s.shot('status-ended')
    print('Abort confirmed: the job ended and shows as the last job')

    # The ink page leads a developer to the waveform editor: a waveform loaded, committed under a new
    # name and assigned to the first column, each after a question.
    menu(s, 'Inks', '/inkusage')
    click(s, b.find_element(By.CSS_SELECTOR, "input[value='Waveform editor']"), '/wfedit')
    s.wait.until(lambda b: int(b.find_element(By.ID, 'files').get_attribute('data-count') or 0) > 0)
    Select(b.find_element(By.ID, 'files')).select_by_value('Inks/SimTextile.wf')
    b.find_element(By.ID, 'load').click()
    s.wait.until(lambda b: text(b, '#loaded') == 'Inks/SimTextile.wf')
    b.find_element(By.ID, 'name').clear()
    b.find_element(By.ID, 'name').send_keys('Browser.wf')
    b.execute_script('document.getElementById("loaded").id = "before"')  # gone once the page comes back
    b.find_element(By.ID, 'commit').click()
    assert answer(s, True) == 'Commit as ink waveform?'
    s.wait.until(lambda b: b.find_elements(By.ID, 'loaded') and location(b) == '/wfedit')
    s.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#files option[value='Inks/Browser.wf']"))
    s.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#column option')) > 0)
    b.find_element(By.ID, 'name').send_keys('Browser.wf')
    Select(b.find_element(By.ID, 'column')).select_by_value('0')
    s.shot('wfedit')
    b.execute_script('document.getElementById("loaded").id = "before"')
    b.find_element(By.ID, 'upload').click()
    assert answer(s, True) == 'Assign Browser to column 1 and download it to its heads?'
    s.wait.until(lambda b: b.find_elements(By.ID, 'loaded') and location(b) == '/wfedit')
    print('waveform committed and assigned to the first column')

    # All of it in the one window that opened "/".
    assert len(b.window_handles) == 1, b.window_handles
    b.switch_to.default_content()
    assert b.execute_script('return location.pathname') == '/'
    print('every page in the one window')
