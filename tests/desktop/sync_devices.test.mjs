// Cloud sync in the desktop window, on the sync test page, against the real service over TLS:
// a canvas with a picture and a video reaches a second device (its own data folder) through
// that device's remote check, and both devices editing it end in a conflict whose resolution
// keeps the local version as a copy.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { accountFolder, canvasStatus, conflictKeepsLocalCopy, device, editAndFlush, must, outboxRow, projectOf, receive, sync, syncServiceForFile } from './sync_support.mjs';

describe('cloud sync in the desktop window', () => {
  const f = syncServiceForFile();

  it('carries a canvas with a picture and a video to a second device, and a resolved conflict keeps the local version as a copy', async () => {
    const email = 'sync-two@example.test';
    const accountId = await f.service.createAccount(email);
    const first = await device(f.service, email);
    let second;
    try {
      const canvasId = await sync(first, 'return p.activeCanvasId();');
      const [still, clip] = must(await sync(first, 'return await p.addMedia(arguments[0]);', [f.picture, f.video]));
      await editAndFlush(first, still.id, 30);
      const uploaded = must(await sync(first, 'return await p.uploadProject();'));
      assert.equal(uploaded.canvasId, canvasId);
      const sent = await outboxRow(first, canvasId);
      assert.equal(sent.baseRevision, uploaded.revision);
      assert.equal(sent.pending, null);
      assert.equal(await canvasStatus(first, canvasId), 'synced');

      second = await device(f.service, email);
      await receive(second, canvasId, uploaded.revision);
      assert.deepEqual(await projectOf(second, canvasId), await projectOf(first, canvasId));
      assert.equal(await canvasStatus(second, canvasId), 'synced');
      // The media came down byte for byte into the second device's account folder.
      for (const [asset, source] of [[still, f.picture], [clip, f.video]]) {
        assert.deepEqual(readFileSync(join(accountFolder(second, accountId), 'assets', asset.assetId)), readFileSync(source));
      }
      const shown = await sync(second, 'return p.assetUrl(arguments[0]);', still.assetId);
      assert.deepEqual(await second.loadImage(shown), { width: 12, height: 8 });

      await conflictKeepsLocalCopy(first, second, { canvasId, base: uploaded.revision, firstItem: still.id, secondItem: clip.id });
      assert.deepEqual((await f.service.control('GET', `/__test/audit?accountId=${accountId}`)).problems, []);
    } finally {
      await second?.close();
      await first.close();
    }
  });
});
