// The sync test page (ui/harness/syncPage.tsx) as both editions' suites drive it, whatever runs
// the page: `call(device, body, ...args)` runs `body` as an async function on the device's page
// with `p` the page's sync handle, `e` the editor's and `args` the arguments, and answers what
// it returns (the desktop window through WebDriver, Chromium through playwright).

import assert from 'node:assert/strict';
import { must, sleep } from './sync_checks.mjs';
import { budget } from './deadline.mjs';

export const SYNC_TIMEOUT = 30000;

export function syncPage(call) {
  const outboxRows = async (d) => must(await call(d, 'return await p.outbox();'));
  const outboxRow = async (d, canvasId) => (await outboxRows(d)).find((row) => row.canvasId === canvasId);
  const canvasStatus = (d, canvasId) => call(d, 'return await p.canvasStatus(args[0]);', canvasId);
  const projectOf = async (d, canvasId) => (await call(d, 'return e.document();')).projects.find((x) => x.id === canvasId);

  async function editAndFlush(d, itemId, dx) {
    assert.equal(await call(d, 'return e.moveItem(args[0], args[1], 0);', itemId, dx), true);
    must(await call(d, 'return await e.flush();'));
  }

  // Until the device's remote check has brought the canvas at that revision into its document.
  async function receive(d, canvasId, revision) {
    const deadline = Date.now() + budget(SYNC_TIMEOUT);
    while (Date.now() < deadline) {
      const arrived = await call(d, `
        const row = (await p.outbox()).value?.find((r) => r.canvasId === args[0]);
        if (row?.baseRevision === args[1] && e.document()?.projects.some((x) => x.id === args[0])) return true;
        p.checkRemote();
        return false;`, canvasId, revision);
      if (arrived) return;
      await sleep(500);
    }
    throw new Error(`canvas ${canvasId} never arrived at ${revision}`);
  }

  // Until the engine has emptied the outbox, running `meanwhile` (releasing held requests, say)
  // before each look; answers the rows. A block or a client fault is a finding: the tests
  // inject only faults the engine must outlast.
  async function settle(d, { meanwhile = async () => undefined, timeout = SYNC_TIMEOUT } = {}) {
    const deadline = Date.now() + budget(timeout);
    let last = null;
    while (Date.now() < deadline) {
      await meanwhile();
      last = await call(d, 'return { engine: p.engineState(), rows: (await p.outbox()).value ?? null };');
      const status = last.engine?.status;
      if (status === 'synced' && last.rows?.every((row) => row.pending === null && row.blocked === null)) return last.rows;
      if (status === 'blocked' || status === 'error') {
        throw new Error(`sync ended ${status}: ${JSON.stringify(last.engine)} ${JSON.stringify(last.rows?.map((r) => [r.canvasId, r.blocked]))}`);
      }
      await sleep(100);
    }
    throw new Error(`sync did not settle: ${JSON.stringify(last?.engine)}`);
  }

  // Both devices hold the canvas at `base`, its item `itemId` on the second device's active
  // canvas. The first moves an item and syncs; the second, editing on the old revision, is
  // refused with "conflict", and its resolution makes the server's version the canvas again and
  // keeps the local one as a copy of its own, which syncs and reaches the first device.
  async function conflictKeepsLocalCopy(first, second, { canvasId, base, firstItem, secondItem }) {
    await editAndFlush(first, firstItem, 5);
    must(await call(first, 'return await p.syncNow();'));
    const head = (await outboxRow(first, canvasId)).baseRevision;
    assert.notEqual(head, base);

    await editAndFlush(second, secondItem, -40);
    const kept = await projectOf(second, canvasId);
    const refused = await call(second, 'return await p.syncNow();');
    assert.equal(refused.ok, false);
    assert.equal(refused.reason, 'conflict', JSON.stringify(refused));
    assert.equal((await outboxRow(second, canvasId)).blocked, 'conflict');
    assert.equal(await canvasStatus(second, canvasId), 'conflict');

    must(await call(second, 'return await p.resolveConflict(args[0]);', canvasId));
    const rebased = await outboxRow(second, canvasId);
    assert.equal(rebased.blocked, null);
    assert.equal(rebased.baseRevision, head);
    assert.equal(rebased.pending, null);
    assert.deepEqual(await projectOf(second, canvasId), await projectOf(first, canvasId));
    const copy = (await call(second, 'return e.document();')).projects.find((x) => x.name === `${kept.name} (local copy)`);
    assert.ok(copy, 'the local version is kept as a copy');
    assert.notEqual(copy.id, canvasId);
    assert.deepEqual(copy.items.map((item) => [item.assetId, item.x, item.y]), kept.items.map((item) => [item.assetId, item.x, item.y]));
    must(await call(second, 'return await p.syncNow();'));
    const uploadedCopy = await outboxRow(second, copy.id);
    assert.equal(uploadedCopy.pending, null);
    assert.notEqual(uploadedCopy.baseRevision, null);
    assert.equal(await canvasStatus(second, canvasId), 'synced');
    assert.equal(await canvasStatus(second, copy.id), 'synced');

    // The first device receives the copy through its own remote check.
    await receive(first, copy.id, uploadedCopy.baseRevision);
    assert.deepEqual(await projectOf(first, copy.id), await projectOf(second, copy.id));
    assert.equal(await canvasStatus(first, copy.id), 'synced');
  }

  // A synced canvas the service then removed: the next edit's commit is refused and the canvas
  // is marked "remote_deleted", the edit kept.
  async function removedCanvasIsMarked(service, d, accountId) {
    const canvasId = await call(d, 'return p.activeCanvasId();');
    must(await call(d, 'e.addText("before removal"); return await p.uploadProject();'));
    await service.control('POST', '/__test/canvases/remove', { accountId, canvasId });

    must(await call(d, 'e.addText("after removal"); return await e.flush();'));
    const refused = await call(d, 'return await p.syncNow();');
    assert.equal(refused.ok, false);
    assert.equal(refused.reason, 'remote_deleted', JSON.stringify(refused));
    const row = await outboxRow(d, canvasId);
    assert.equal(row.blocked, 'remote_deleted');
    assert.notEqual(row.pending, null, 'the local edit is kept');
    assert.equal(await canvasStatus(d, canvasId), 'remote_deleted');
  }

  return { outboxRows, outboxRow, canvasStatus, projectOf, editAndFlush, receive, settle, conflictKeepsLocalCopy, removedCanvasIsMarked };
}
