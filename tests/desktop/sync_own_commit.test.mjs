// Cloud sync in the desktop window: a remote check that sees the device's own commit before
// the service's acknowledgement of it marks no conflict.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SYNC_TIMEOUT, canvasStatus, clearFaults, device, must, outboxRow, sync, waitForHolds, syncServiceForFile } from './sync_support.mjs';

describe('cloud sync in the desktop window', () => {
  const f = syncServiceForFile();

  it('marks no conflict when a remote check sees its own commit before the acknowledgement', async () => {
    const email = 'sync-own@example.test';
    await f.service.createAccount(email);
    const s = await device(f.service, email);
    try {
      const canvasId = await sync(s, 'return p.activeCanvasId();');
      const uploaded = must(await sync(s, 'e.addText("first"); return await p.uploadProject();'));
      must(await sync(s, 'e.addText("second"); return await e.flush();'));
      // The commit is stored, its answer held: the service already lists the new revision.
      await f.service.control('POST', '/__test/faults', {
        path: `/api/cloud/v1/canvases/${canvasId}/commits`, method: 'POST', phase: 'after', hold: true, times: 1,
      });
      await sync(s, 'globalThis.__commit = p.syncNow(); return true;');
      const [hold] = (await waitForHolds(f.service)).holds;

      await s.waitFor(
        `const p = globalThis.__plumweftSync; const listed = p.listedRevision(arguments[0]);
         if (listed !== null && listed !== arguments[1]) return true;
         p.checkRemote();
         return false;`,
        { timeout: SYNC_TIMEOUT, interval: 300 },
        canvasId,
        uploaded.revision,
      );
      assert.equal(await canvasStatus(s, canvasId), 'uploading');

      await f.service.control('POST', '/__test/holds/release', { id: hold.id });
      must(await sync(s, 'return await globalThis.__commit;'));
      const row = await outboxRow(s, canvasId);
      assert.equal(row.pending, null);
      assert.equal(row.baseRevision, await sync(s, 'return p.listedRevision(arguments[0]);', canvasId));
      assert.equal(await canvasStatus(s, canvasId), 'synced');
    } finally {
      await clearFaults(f.service);
      await s.close();
    }
  });
});
