// Cloud sync in the desktop window, on the sync test page, against the real service over TLS:
// the real outbox and transfer commands, edits going through the workspace controller and the
// storage facade. A canvas with a picture and a video reaches a second device (its own data
// folder) through that device's remote check; both devices editing it end in a conflict whose
// resolution keeps the local version as a copy; a canvas the service removed is marked as such.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import {
  SYNC_TIMEOUT,
  accountFolder,
  canvasStatus,
  clearFaults,
  conflictKeepsLocalCopy,
  device,
  editAndFlush,
  makePicture,
  makeVideo,
  must,
  outboxRow,
  projectOf,
  receive,
  removedCanvasIsMarked,
  sync,
  waitForHolds,
} from './sync_support.mjs';

describe('cloud sync in the desktop window', () => {
  let service;
  let media;
  let picture;
  let video;
  before(async () => {
    service = await startCloudService();
    media = mkdtempSync(join(tmpdir(), 'pw-sync-media-'));
    picture = join(media, 'board.png');
    video = join(media, 'clip.webm');
    makePicture(picture);
    makeVideo(video);
  });
  after(async () => {
    await service?.stop();
    if (media) rmSync(media, { recursive: true, force: true });
  });

  it('carries a canvas with a picture and a video to a second device, and a resolved conflict keeps the local version as a copy', async () => {
    const email = 'sync-two@example.test';
    const accountId = await service.createAccount(email);
    const first = await device(service, email);
    let second;
    try {
      const canvasId = await sync(first, 'return p.activeCanvasId();');
      const [still, clip] = must(await sync(first, 'return await p.addMedia(arguments[0]);', [picture, video]));
      await editAndFlush(first, still.id, 30);
      const uploaded = must(await sync(first, 'return await p.uploadProject();'));
      assert.equal(uploaded.canvasId, canvasId);
      const sent = await outboxRow(first, canvasId);
      assert.equal(sent.baseRevision, uploaded.revision);
      assert.equal(sent.pending, null);
      assert.equal(await canvasStatus(first, canvasId), 'synced');

      second = await device(service, email);
      await receive(second, canvasId, uploaded.revision);
      assert.deepEqual(await projectOf(second, canvasId), await projectOf(first, canvasId));
      assert.equal(await canvasStatus(second, canvasId), 'synced');
      // The media came down byte for byte into the second device's account folder.
      for (const [asset, source] of [[still, picture], [clip, video]]) {
        assert.deepEqual(readFileSync(join(accountFolder(second, accountId), 'assets', asset.assetId)), readFileSync(source));
      }
      const shown = await sync(second, 'return p.assetUrl(arguments[0]);', still.assetId);
      assert.deepEqual(await second.loadImage(shown), { width: 12, height: 8 });

      await conflictKeepsLocalCopy(first, second, { canvasId, base: uploaded.revision, firstItem: still.id, secondItem: clip.id });
      assert.deepEqual((await service.control('GET', `/__test/audit?accountId=${accountId}`)).problems, []);
    } finally {
      await second?.close();
      await first.close();
    }
  });

  it('marks no conflict when a remote check sees its own commit before the acknowledgement', async () => {
    const email = 'sync-own@example.test';
    await service.createAccount(email);
    const s = await device(service, email);
    try {
      const canvasId = await sync(s, 'return p.activeCanvasId();');
      const uploaded = must(await sync(s, 'e.addText("first"); return await p.uploadProject();'));
      must(await sync(s, 'e.addText("second"); return await e.flush();'));
      // The commit is stored, its answer held: the service already lists the new revision.
      await service.control('POST', '/__test/faults', {
        path: `/api/cloud/v1/canvases/${canvasId}/commits`, method: 'POST', phase: 'after', hold: true, times: 1,
      });
      await sync(s, 'globalThis.__commit = p.syncNow(); return true;');
      const [hold] = (await waitForHolds(service)).holds;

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

      await service.control('POST', '/__test/holds/release', { id: hold.id });
      must(await sync(s, 'return await globalThis.__commit;'));
      const row = await outboxRow(s, canvasId);
      assert.equal(row.pending, null);
      assert.equal(row.baseRevision, await sync(s, 'return p.listedRevision(arguments[0]);', canvasId));
      assert.equal(await canvasStatus(s, canvasId), 'synced');
    } finally {
      await clearFaults(service);
      await s.close();
    }
  });

  it('marks a canvas the service removed as remote_deleted', async () => {
    const email = 'sync-removed@example.test';
    const accountId = await service.createAccount(email);
    const s = await device(service, email);
    try {
      await removedCanvasIsMarked(service, s, accountId);
    } finally {
      await s.close();
    }
  });
});
