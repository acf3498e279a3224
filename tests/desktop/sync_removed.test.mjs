// Cloud sync in the desktop window: a canvas the service removed is marked remote_deleted.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { device, removedCanvasIsMarked, sync, syncServiceForFile } from './sync_support.mjs';

describe('cloud sync in the desktop window', () => {
  const f = syncServiceForFile();

  it('marks a canvas the service removed as remote_deleted', async () => {
    const email = 'sync-removed@example.test';
    const accountId = await f.service.createAccount(email);
    const s = await device(f.service, email);
    try {
      await removedCanvasIsMarked(f.service, s, accountId);
    } finally {
      await s.close();
    }
  });
});
