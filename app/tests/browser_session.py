"""Headless Chromium from Debian, driven through Selenium, as the browser tests of the web pages use it:
one session logged in by Basic authentication in the URL, screenshots into a folder, and plain requests
beside the browser.
"""
import base64
import os
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

LIMIT = 60  # seconds any one wait may take


class Session:
    def __init__(self, base, user, password, shots):
        os.makedirs(shots, exist_ok=True)
        self.base, self.user, self.password, self.shots = base, user, password, shots
        self.authorised = 'http://%s:%s@%s' % (user, password, base.split('://', 1)[1])
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                         '--window-size=1280,900', '--no-proxy-server', '--disable-background-networking',
                         '--user-data-dir=' + os.path.join(os.getcwd(), 'chromium-profile')):
            options.add_argument(argument)
        self.browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        self.browser.set_page_load_timeout(LIMIT)
        # A wait goes on over an element that a page being replaced took with it.
        self.wait = WebDriverWait(self.browser, LIMIT,
                                  ignored_exceptions=(NoSuchElementException, StaleElementReferenceException))

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.browser.quit()

    def open(self, path):
        """Loads a page of the server, logged in."""
        self.browser.get(self.authorised + path)

    def login(self):
        """Logs in on a page that asks for it, so that the browser has the credentials for the pages it
        reaches by clicks later (a page reached by a click asks the browser, not the user)."""
        self.open('/access')

    def shot(self, name):
        """A screenshot of what the browser shows, after a moment for the styles to settle (for the
        picture only: nothing is judged by time)."""
        time.sleep(0.5)
        self.browser.save_screenshot(os.path.join(self.shots, name + '.png'))

    def fetch(self, path, data=None):
        """The body of a request beside the browser, logged in; a POST when data is given."""
        request = urllib.request.Request(self.base + path, data=data)
        token = base64.b64encode(('%s:%s' % (self.user, self.password)).encode()).decode()
        request.add_header('Authorization', 'Basic ' + token)
        with urllib.request.urlopen(request, timeout=LIMIT) as reply:
            return reply.read()
