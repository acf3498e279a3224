// "在桌面版打开" in Chromium, web edition, on the shell page over the browser store: the button
// is offered for a canvas of the account's cloud workspace only, the page really navigates to
// the desktop app's deep link, and with no program to take the link the page stays in front
// and suggests installing the app.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, new_page, screenshot } from './browser.mjs';

const web = harness_edition_for_suite();
const ACCOUNT = 'account_00000000-0000-4000-8000-00000000d1ee';
const HINT = '没有反应？请安装最新的苇匣桌面版，并用同一账号登录。';

const shell = (page, body, arg) => page.evaluate(new Function('arg', `const s = globalThis.__plumweftShell; ${body}`), arg);

async function ready(page) {
  await page.waitForFunction(() => {
    const v = globalThis.__plumweftShell?.view();
    return v?.ready === true && v.status === 'saved';
  });
}

describe('opening a cloud canvas in the desktop app', () => {
  it('navigates to plumweft://open?canvas=<id>, and the page still in front shows the hint', async () => {
    const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: 1200, height: 800 } });
    try {
      const { page, errors } = await new_page(context);
      // Navigations the page asks for, as Chromium sees them: a link of a scheme nobody
      // handles goes nowhere and leaves the page where it is.
      const cdp = await context.newCDPSession(page);
      const requested = [];
      cdp.on('Page.frameRequestedNavigation', (event) => requested.push(event.url));
      await cdp.send('Page.enable');

      await page.goto(`${web.origin}/harness/index.html?page=shell&lang=zh-CN`);
      await ready(page);
      const button = page.getByRole('button', { name: '在桌面版打开' });
      assert.equal(await button.count(), 0, 'no hand-over for the local workspace');

      const entered = await shell(page, 'return s.select("cloud", arg);', ACCOUNT);
      assert.deepEqual(entered, { ok: true, value: 'cloud' });
      await ready(page);
      const canvasId = await shell(page, 'return s.document().activeProjectId;');
      assert.match(canvasId, /^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$/);
      assert.equal(await button.getAttribute('title'), '在苇匣桌面版中打开这张画布');

      const before = page.url();
      await button.click();
      await page.getByText(HINT).waitFor();
      assert.deepEqual(requested, [`plumweft://open?canvas=${canvasId}`]);
      assert.equal(page.url(), before, 'the page stayed where it was');
      assert.equal(await shell(page, 'return s.view().ready;'), true);
      await screenshot(page, 'open-in-desktop-hint');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
