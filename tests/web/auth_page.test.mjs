// The service's own sign-in page in Chromium (tests/support/auth_page_flows.mjs holds the
// flows; the desktop suite drives the same ones in WebKitGTK).

import { describe_auth_page_flows } from '../support/auth_page_flows.mjs';
import { page_api, screenshot, start_web_edition } from './browser.mjs';

// One playwright page in its own browser context: a fresh profile.
function chromium_page(page, context) {
  return {
    goto: (url) => page.goto(url),
    url: () => page.url(),
    async fill(fields) {
      for (const [name, value] of Object.entries(fields)) await page.fill(`input[name="${name}"]`, value);
    },
    submit: () => page.click('button[type="submit"]'),
    async waitForURL(expected, timeout) {
      try {
        await page.waitForURL(expected, { timeout });
        return true;
      } catch {
        return false;
      }
    },
    waitFor: (selector) => page.waitForSelector(selector),
    textOf: (selector) => page.textContent(selector),
    bodyText: () => page.textContent('body'),
    api: (method, path, body) => page_api(page, method, path, body),
    async cookies() {
      return (await context.cookies(new URL(page.url()).origin)).map(({ name, httpOnly }) => ({ name, httpOnly }));
    },
    screenshot: (name) => screenshot(page, name),
  };
}

describe_auth_page_flows('Chromium', async () => {
  const web = await start_web_edition();
  return {
    service: web.service,
    origin: web.origin,
    async withPage(run) {
      const context = await web.browser.newContext();
      try {
        return await run(chromium_page(await context.newPage(), context));
      } finally {
        await context.close();
      }
    },
    close: () => web.close(),
  };
});
