// Starts Debian's chromium through playwright-core, with a fresh profile; never downloads a browser.
'use strict';
const {chromium} = require('playwright-core');

// The browser starts on a fresh profile of its own (a new temporary user-data-dir, removed when it
// closes); each test gets a new context, so no storage, clock or permission carries over.
// `timeout` (ms) becomes every context's bound for the actions and waits not given one of their
// own (playwright's default is 30 s, short for a page slowed four times on a busy machine).
async function launch({timeout = 0} = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.NYRO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  const newContext = async () => {
    const context = await browser.newContext({viewport: {width: 1440, height: 900}, locale: 'en-GB'});
    if (timeout) context.setDefaultTimeout(timeout);
    return context;
  };
  return {browser, newContext, close: () => browser.close()};
}
module.exports = {launch};
