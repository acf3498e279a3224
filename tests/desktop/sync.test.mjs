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
  device,
  editAndFlush,
  makePicture,
  makeVideo,
  must,
  outboxRow,
  projectOf,
  receive,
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

      // Both edit the canvas; the second device commits on a revision that is no longer the head.
      await editAndFlush(first, still.id, 5);
      must(await sync(first, 'return await p.syncNow();'));
      const head = (await outboxRow(first, canvasId)).baseRevision;
      assert.notEqual(head, uploaded.revision);

      await editAndFlush(second, clip.id, -40);
      const kept = await projectOf(second, canvasId);
      const refused = await sync(second, 'return await p.syncNow();');
      assert.equal(refused.ok, false);
      assert.equal(refused.reason, 'conflict');
      assert.equal((await outboxRow(second, canvasId)).blocked, 'conflict');
      assert.equal(await canvasStatus(second, canvasId), 'conflict');

      // The server's version becomes the canvas again; the local one lives on as a copy that
      // is uploaded as a canvas of its own.
      must(await sync(second, 'return await p.resolveConflict(arguments[0]);', canvasId));
      const rebased = await outboxRow(second, canvasId);
      assert.equal(rebased.blocked, null);
      assert.equal(rebased.baseRevision, head);
      assert.equal(rebased.pending, null);
      assert.deepEqual(await projectOf(second, canvasId), await projectOf(first, canvasId));
      const copy = (await sync(second, 'return e.document();')).projects.find((x) => x.name === `${kept.name} (local copy)`);
      assert.ok(copy, 'the local version is kept as a copy');
      assert.notEqual(copy.id, canvasId);
      assert.deepEqual(copy.items.map((item) => [item.assetId, item.x, item.y]), kept.items.map((item) => [item.assetId, item.x, item.y]));
      must(await sync(second, 'return await p.syncNow();'));
      const uploadedCopy = await outboxRow(second, copy.id);
      assert.equal(uploadedCopy.pending, null);
      assert.notEqual(uploadedCopy.baseRevision, null);
      assert.equal(await canvasStatus(second, canvasId), 'synced');
      assert.equal(await canvasStatus(second, copy.id), 'synced');

      // The first device receives the copy through its own remote check.
      await receive(first, copy.id, uploadedCopy.baseRevision);
      assert.deepEqual(await projectOf(first, copy.id), await projectOf(second, copy.id));
      assert.equal(await canvasStatus(first, copy.id), 'synced');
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
      const canvasId = await sync(s, 'return p.activeCanvasId();');
      must(await sync(s, 'e.addText("before removal"); return await p.uploadProject();'));
      await service.control('POST', '/__test/canvases/remove', { accountId, canvasId });

      must(await sync(s, 'e.addText("after removal"); return await e.flush();'));
      const refused = await sync(s, 'return await p.syncNow();');
      assert.equal(refused.ok, false);
      assert.equal(refused.reason, 'remote_deleted');
      const row = await outboxRow(s, canvasId);
      assert.equal(row.blocked, 'remote_deleted');
      assert.notEqual(row.pending, null, 'the local edit is kept');
      assert.equal(await canvasStatus(s, canvasId), 'remote_deleted');
    } finally {
      await s.close();
    }
  });
});
