// A one-off 403 of the service blocks a canvas of the web edition: its notice survives a
// reload in each interface language, and the notice's 重试 sends the canvas.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { clearFaults } from '../support/sync_checks.mjs';
import { screenshot } from './browser.mjs';
import { SHELL, WAIT, device, paste_text, plain_canvas, sync_state, webEditionForFile } from './account_canvases.mjs';

describe('the account’s canvases in the web edition', () => {
  const web = webEditionForFile();

  it('a one-off 403 shows the notice, and 重试 sends the canvas', async () => {
    const email = 'refused-once@example.test';
    await web.service.createAccount(email);
    const a = await device(web, email);
    try {
      await plain_canvas(a.page, 'Refused');
      await web.service.control('POST', '/__test/faults', {
        path: '/api/cloud/v1/canvases/*/commits',
        method: 'POST',
        status: 403,
        code: 'forbidden',
        times: 1,
      });
      await paste_text(a.page, 'refused edit');
      const notice = a.page.locator('.canvas-sync-notice[data-sync-status="error"]');
      await notice.waitFor(WAIT);
      await sync_state(a.page, 'error');
      await screenshot(a.page, 'account-canvases-error-notice');
      // A restart keeps the block and its notice, in each interface language.
      for (const language of ['en', 'zh-TW', 'zh-CN']) {
        await a.page.evaluate((value) => {
          const stored = JSON.parse(localStorage.getItem('brolt-preferences-v1') ?? '{}');
          localStorage.setItem('brolt-preferences-v1', JSON.stringify({ ...stored, language: value }));
        }, language);
        await a.page.reload();
        await a.page.waitForSelector(SHELL);
        await notice.waitFor(WAIT);
        await sync_state(a.page, 'error');
        await screenshot(a.page, `account-canvases-error-notice-${language}`);
      }
      await notice.getByRole('button', { name: '重试' }).click();
      await sync_state(a.page, 'synced');
      assert.equal(await notice.count(), 0);
      assert.deepEqual(a.errors, []);
    } finally {
      await clearFaults(web.service);
      await a.context.close();
    }
  });
});
