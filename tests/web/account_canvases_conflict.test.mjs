// Both devices of one account edit one canvas while one of them is offline: the board's
// conflict notice, whose way out keeps both versions on both devices and on the service.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './browser.mjs';
import { LOCAL_COPY, WAIT, device, look_again, open_row, plain_canvas, paste_text, revision_of, service_titles, wait_for_count, wait_for_incoming, wait_for_rows, wait_for_upload, webEditionForFile } from './account_canvases.mjs';

describe('the account’s canvases on two devices of the web edition', () => {
  const web = webEditionForFile();

  it('both devices edit one canvas while one is offline: the conflict notice keeps both versions everywhere', async () => {
    const email = 'conflict-devices@example.test';
    await web.service.createAccount(email);
    const a = await device(web, email);
    let b;
    try {
      await plain_canvas(a.page, 'Shared');
      const created = await revision_of(a.page, 'Shared');
      b = await device(web, email);
      await wait_for_rows(b.page, ['Shared']);
      await open_row(b.page, 'Shared');

      await b.context.setOffline(true);
      await paste_text(b.page, 'offline edit');
      await wait_for_count(b.page, 1);
      await paste_text(a.page, 'online edit');
      await wait_for_count(a.page, 1);
      await wait_for_upload(a.page, 'Shared', created);

      await b.context.setOffline(false);
      await b.page.evaluate(() => globalThis.dispatchEvent(new Event('online')));
      const notice = b.page.locator('.canvas-sync-notice[data-sync-status="conflict"]');
      await notice.waitFor(WAIT);
      await screenshot(b.page, 'account-canvases-conflict-notice');
      await notice.getByRole('button', { name: '保留本机副本并取得云端版本' }).click();
      await b.page.getByText('已保留本机冲突副本，并取得云端版本。', { exact: true }).waitFor(WAIT);
      await wait_for_rows(b.page, ['Shared', `Shared${LOCAL_COPY}`]);

      // The copy is sent as a canvas of its own and reaches the other device.
      const deadline = Date.now() + WAIT.timeout;
      while ((await service_titles(a.page)).length < 2 && Date.now() < deadline) await a.page.waitForTimeout(250);
      assert.deepEqual(await service_titles(a.page), ['Shared', `Shared${LOCAL_COPY}`]);
      await look_again(a.page);
      await wait_for_rows(a.page, ['Shared', `Shared${LOCAL_COPY}`]);
      await open_row(b.page, 'Shared');
      await wait_for_count(b.page, 1);
      await open_row(a.page, `Shared${LOCAL_COPY}`);
      await wait_for_incoming(a.page, 1);
      assert.deepEqual([...a.errors, ...b.errors], []);
    } finally {
      await b?.context.close();
      await a.context.close();
    }
  });
});
