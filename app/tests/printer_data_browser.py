"""Headless Chromium on the printer's environment and waveform pages: the environment page draws the
day's readings and the daily averages of the environment log, the waveform editor lists the waveform
files and loads one into its fields. Prints one line per check that passed; writes a screenshot of each
page.

usage: printer_data_browser.py BASE_URL USER PASSWORD SCREENSHOT_FOLDER WAVEFORM_PATH FIRST_VALUE
"""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_session import Session

base, user, password, shots, waveform, first = sys.argv[1:7]
with Session(base, user, password, shots) as s:
    # The environment page: the last day's readings and the averages of every day, drawn.
    s.open('/envgraph.html')
    day = s.wait.until(lambda b: b.find_element(By.ID, 'day_graph').get_attribute('data-drawn'))
    assert [int(n) for n in day.split(',')] == [1, 1], day
    averages = s.wait.until(lambda b: b.find_element(By.ID, 'average_graph').get_attribute('data-drawn'))
    assert [int(n) for n in averages.split(',')] == [2, 2], averages
    assert s.browser.find_element(By.ID, 'days').text == '3'
    s.shot('envgraph')
    print('environment drawn')

    # The waveform editor: the list offers the file, loading it fills the fields.
    s.open('/wfedit')
    s.wait.until(lambda b: int(b.find_element(By.ID, 'files').get_attribute('data-count') or 0) > 0)
    Select(s.browser.find_element(By.ID, 'files')).select_by_value(waveform)
    s.browser.find_element(By.ID, 'load').click()
    s.wait.until(lambda b: b.find_element(By.ID, 'loaded').text == waveform)
    value = s.browser.find_element(By.ID, 'V0').get_attribute('value')
    assert value == first, (value, first)
    s.shot('wfedit')
    print('waveform listed and loaded')
