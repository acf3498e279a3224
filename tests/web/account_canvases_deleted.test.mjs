// A canvas deleted in the cloud while the web edition holds it: its notice keeps this device's
// version as a new canvas, or lets it go.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { page_api, screenshot } from './browser.mjs';
import { WAIT, device, paste_text, plain_canvas, wait_for_count, wait_for_no_blocks, wait_for_rows, webEditionForFile } from './account_canvases.mjs';

describe('the account’s canvases in the web edition', () => {
  const web = webEditionForFile();

  it('a canvas deleted in the cloud: its notice keeps this device’s version as a new canvas, or lets it go', async () => {
    const email = 'deleted-elsewhere@example.test';
    const accountId = await web.service.createAccount(email);
    const a = await device(web, email);
    const remove = async (name) => {
      const canvasId = (await page_api(a.page, 'GET', '/canvases?limit=100')).body.canvases.find((row) => row.name === name).canvasId;
      await web.service.control('POST', '/__test/canvases/remove', { accountId, canvasId });
      return canvasId;
    };
    const notice = a.page.locator('.canvas-sync-notice[data-sync-status="remote_deleted"]');
    try {
      await plain_canvas(a.page, 'Kept');
      const keptId = await remove('Kept');
      await paste_text(a.page, 'after the removal');
      await notice.waitFor(WAIT);
      await screenshot(a.page, 'account-canvases-deleted-notice');
      await notice.getByRole('button', { name: '保留为新画布' }).click();
      await notice.waitFor({ state: 'detached', ...WAIT });
      const deadline = Date.now() + WAIT.timeout;
      let listed = [];
      while (Date.now() < deadline) {
        listed = (await page_api(a.page, 'GET', '/canvases?limit=100')).body.canvases.filter((row) => row.name === 'Kept');
        if (listed.length === 1) break;
        await a.page.waitForTimeout(250);
      }
      assert.equal(listed.length, 1, 'the kept version is a cloud canvas again');
      assert.notEqual(listed[0].canvasId, keptId);
      await wait_for_count(a.page, 1);
      await wait_for_no_blocks(a.page, accountId);

      await plain_canvas(a.page, 'Dropped');
      await remove('Dropped');
      await paste_text(a.page, 'after the removal');
      await notice.waitFor(WAIT);
      await notice.getByRole('button', { name: '从这台设备删除' }).click();
      await wait_for_rows(a.page, ['Kept']);
      await wait_for_no_blocks(a.page, accountId);
      assert.deepEqual(a.errors, []);
    } finally {
      await a.context.close();
    }
  });
});
