// One account on two browser profiles (two devices) of the web edition's real main view, on
// plumweft-cloud over TLS: a canvas made on one appears on the other, whose untouched first
// canvas then goes, and the edits of each reach the other.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './browser.mjs';
import { device, new_canvas, open_row, paste_text, revision_of, wait_for_count, wait_for_incoming, wait_for_rows, wait_for_upload, webEditionForFile } from './account_canvases.mjs';

describe('the account’s canvases on two devices of the web edition', () => {
  const web = webEditionForFile();

  it('a canvas made on one device appears on the other without a stray first canvas, and its edits follow', async () => {
    const email = 'two-devices@example.test';
    await web.service.createAccount(email);
    const a = await device(web, email);
    let b;
    try {
      await new_canvas(a.page, 'Alpha');
      const created = await revision_of(a.page, 'Alpha');
      await paste_text(a.page, 'from the first device');
      await wait_for_count(a.page, 1);
      const edited = await wait_for_upload(a.page, 'Alpha', created);

      b = await device(web, email);
      await wait_for_rows(b.page, ['Alpha']);
      await open_row(b.page, 'Alpha');
      await wait_for_incoming(b.page, 1);
      await screenshot(b.page, 'account-canvases-second-device');

      // An edit on the second device reaches the first once it looks again.
      await paste_text(b.page, 'from the second device');
      await wait_for_count(b.page, 2);
      await wait_for_upload(b.page, 'Alpha', edited);
      await wait_for_incoming(a.page, 2);
      assert.deepEqual([...a.errors, ...b.errors], []);
    } finally {
      await b?.context.close();
      await a.context.close();
    }
  });
});
