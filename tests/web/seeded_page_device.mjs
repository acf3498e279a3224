// A browser profile as a device of a seeded run (tests/support/seeded_run.mjs): its page
// driven through Playwright.

import { budget } from '../support/deadline.mjs';
import { PASTE_EVENT } from '../support/seeded_run.mjs';
import { screenshot } from './browser.mjs';

export function page_device(name, { context, page, errors }) {
  const run = (body, ...args) => page.evaluate(({ body, args }) => new Function(body).apply(null, args), { body, args });
  return {
    name,
    page,
    errors,
    offline: false,
    run,
    paste: (text) => run(PASTE_EVENT, text),
    click: (selector) => page.locator(selector).first().click({ timeout: budget(10000) }),
    fill: (selector, text) => page.locator(selector).first().fill(text),
    escape: () => page.keyboard.press('Escape'),
    async set_offline(offline) {
      this.offline = offline;
      await context.setOffline(offline);
      await page.evaluate((event) => globalThis.dispatchEvent(new Event(event)), offline ? 'offline' : 'online');
    },
    snap: (label) => screenshot(page, label),
    close: () => context.close(),
  };
}
