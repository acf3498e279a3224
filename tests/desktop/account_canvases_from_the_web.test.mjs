// One account on the desktop window and on the web edition in Chromium, against the real
// service over TLS: a canvas made in the browser appears in the desktop window, which opens it
// by downloading it (no stray first canvas beside it), and an edit made in the window reaches
// the browser.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { device, new_canvas, paste_text, revision_of, wait_for_count } from '../web/account_canvases.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';
import { ACTIVE, DROP_TEXT, ROWS, SHELL, WAIT, until, accountCanvasesForFile } from './account_canvases.mjs';

describe('the account’s canvases on the desktop window and the web edition', () => {
  const c = accountCanvasesForFile();

  it('a canvas made in the browser opens in the window by download, and the window’s edit reaches the browser', async () => {
    const email = 'desktop-and-web@example.test';
    await c.service.createAccount(email);
    const { context, page } = await device({ browser: c.chromium, origin: c.service.origin, service: c.service }, email);
    const s = await startSession({ env: cloudEnv(c.service) });
    try {
      // The browser device makes a canvas with one note.
      await new_canvas(page, 'From the web');
      const created = await revision_of(page, 'From the web');
      await paste_text(page, 'typed in the browser');
      await wait_for_count(page, 1);
      const edited = await until('the browser sent its edit', async () => {
        const now = await revision_of(page, 'From the web');
        return now !== created && now;
      });

      // The desktop window, signed in, opens the account's canvas by itself.
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(s, c.service, email);
      await s.call('POST', '/refresh', {});
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, WAIT);
      const active = await until('the window opened the web canvas', async () => {
        const now = await s.run(ACTIVE);
        return now?.title === 'From the web' && now.count === 1 && now;
      });
      assert.equal(active.count, 1);
      // The untouched first canvas goes only after the reload that opened the web one.
      await until('the untouched first canvas to go', async () => JSON.stringify(await s.run(ROWS)) === JSON.stringify(['From the web']));
      assert.deepEqual(await s.run(ROWS), ['From the web']);

      // An edit in the window reaches the browser once it looks again.
      await s.run(DROP_TEXT, 'typed in the window');
      await until('the window holds its edit', async () => (await s.run(ACTIVE))?.count === 2);
      await until('the window sent its edit', async () => {
        const now = await revision_of(page, 'From the web');
        return now !== edited && now;
      });
      await until('the browser received the window’s edit', async () => {
        await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
        const count = await page.locator('.canvas-row.active .canvas-row-count').textContent();
        return Number(count || 0) === 2;
      });
    } finally {
      await s.close();
      await context.close();
    }
  });
});
