// Cloud sync in the web edition on real Chromium, on the sync test page served by the service
// itself over TLS: edits go through the workspace controller and the storage facade into the
// account's browser outbox. A canvas with pictures and a video reaches a second device (its own
// browser profile) through that device's remote check; both devices editing it end in a
// conflict whose resolution keeps the local version as a copy; a canvas the service removed is
// marked as such; and a page closed while its commit is held converges once it is reopened.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { syncPage } from '../support/sync_page.mjs';
import {
  assertConverged,
  clearFaults,
  makePicture,
  makeVideo,
  must,
  waitForHolds,
} from '../support/sync_checks.mjs';
import { page_api, sign_in_on_page, start_harness_edition } from './browser.mjs';

const COMMITS = { path: '/api/cloud/v1/canvases/*/commits', method: 'POST' };

let web;
let media;
const files = {};

before(async () => {
  web = await start_harness_edition();
  media = mkdtempSync(join(tmpdir(), 'pw-web-sync-media-'));
  for (const [name, make] of [
    ['first.png', (path) => makePicture(path, 0, 12, 8)],
    ['second.png', (path) => makePicture(path, 18, 20, 10)],
    ['clip.webm', makeVideo],
  ]) {
    const path = join(media, name);
    make(path);
    files[name] = readFileSync(path);
  }
});

after(async () => {
  await web?.close();
  if (media) rmSync(media, { recursive: true, force: true });
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const pageFile = (name) => ({ name, mime: name.endsWith('.png') ? 'image/png' : 'video/webm', base64: files[name].toString('base64') });

// `body` runs on the device's open page with `p` the sync page's handle, `e` the editor's and
// `args` the rest. (Evaluated through the browser's debugging protocol, which the page's script
// policy does not govern.)
const sync = ({ page }, body, ...args) =>
  page.evaluate(`(async (p, e, args) => { ${body} })(globalThis.__plumweftSync, globalThis.__plumweftEditor, ${JSON.stringify(args)})`);

const editorSettled = (page) =>
  page.waitForFunction(() => {
    const st = globalThis.__plumweftEditor?.state();
    return !!(st?.ready && st.status === 'saved' && st.revision === st.savedRevision);
  });

// A device: a browser profile of its own, signed in to the account, whose sync page is in the
// account's cloud workspace with its watch running. `query`: more of the page address.
async function device(email, { query = '' } = {}) {
  const context = await web.browser.newContext({ locale: 'zh-CN' });
  const errors = [];
  context.on('weberror', (error) => errors.push(String(error.error())));
  const first = await context.newPage();
  await first.goto(`${web.origin}/harness/index.html`);
  await sign_in_on_page(first, web.service, email);
  const me = (await page_api(first, 'GET', '/me')).body;
  await first.close();
  const self = {
    context,
    errors,
    me,
    page: null,
    async open() {
      const page = await context.newPage();
      await page.goto(`${web.origin}/harness/index.html?page=sync&lang=zh-CN${query}`);
      await page.waitForFunction(() => !!globalThis.__plumweftSync && globalThis.__plumweftEditor?.state().ready);
      self.page = page;
      await sync(self, 'p.signIn(args[0], args[1]);', me.accountId, me.expiresAt);
      must(await sync(self, 'return await p.enterCloud();'));
      await editorSettled(page);
      return page;
    },
  };
  await self.open();
  return self;
}

const { outboxRow, canvasStatus, projectOf, editAndFlush, receive, settle, conflictKeepsLocalCopy, removedCanvasIsMarked } =
  syncPage(sync);

describe('cloud sync in the web edition', () => {
  it('carries a canvas with pictures and a video to a second browser profile, and a resolved conflict keeps the local version as a copy', async () => {
    const email = 'web-sync-two@example.test';
    const accountId = await web.service.createAccount(email);
    const first = await device(email);
    let second;
    try {
      const canvasId = await sync(first, 'return p.activeCanvasId();');
      const items = must(await sync(first, 'return await p.addMedia(args[0]);', ['first.png', 'second.png', 'clip.webm'].map(pageFile)));
      const [still, , clip] = items;
      await editAndFlush(first, still.id, 30);
      const uploaded = must(await sync(first, 'return await p.uploadProject();'));
      assert.equal(uploaded.canvasId, canvasId);
      const sent = await outboxRow(first, canvasId);
      assert.equal(sent.baseRevision, uploaded.revision);
      assert.equal(sent.pending, null);
      assert.equal(await canvasStatus(first, canvasId), 'synced');

      second = await device(email);
      await receive(second, canvasId, uploaded.revision);
      assert.deepEqual(await projectOf(second, canvasId), await projectOf(first, canvasId));
      assert.equal(await canvasStatus(second, canvasId), 'synced');
      // Each media file came down byte for byte into the second profile's store.
      for (const [item, name] of items.map((item, i) => [item, ['first.png', 'second.png', 'clip.webm'][i]])) {
        assert.equal(must(await sync(second, 'return await p.assetDigest(args[0]);', item.assetId)), sha256(files[name]), name);
      }
      assert.deepEqual(must(await sync(second, 'return await p.pictureSize(args[0]);', items[1].assetId)), { width: 20, height: 10 });

      // This profile began its cloud workspace with a canvas of its own: the received one is
      // opened for editing.
      await sync(second, 'e.replace({ ...e.document(), activeProjectId: args[0] });', canvasId);
      await conflictKeepsLocalCopy(first, second, { canvasId, base: uploaded.revision, firstItem: still.id, secondItem: clip.id });
      assert.deepEqual((await web.service.control('GET', `/__test/audit?accountId=${accountId}`)).problems, []);
      assert.deepEqual([...first.errors, ...second.errors], []);
    } finally {
      await second?.context.close();
      await first.context.close();
    }
  });

  it('marks a canvas the service removed as remote_deleted and keeps the local edit', async () => {
    const email = 'web-sync-removed@example.test';
    const accountId = await web.service.createAccount(email);
    const d = await device(email);
    try {
      await removedCanvasIsMarked(web.service, d, accountId);
    } finally {
      await d.context.close();
    }
  });

  // The commit reaches the service and is held there (before its route ran, or after it with
  // its answer about to be lost); the page closes under it; the held request then goes on or is
  // dropped, and the page is opened again in the same profile.
  for (const hold of [
    { phase: 'after', release: 'continue' },
    { phase: 'after', release: 'drop' },
    { phase: 'before', release: 'continue' },
    { phase: 'before', release: 'drop' },
  ]) {
    it(`converges after the page closed under a commit held ${hold.phase} its route and then let ${hold.release === 'drop' ? 'drop' : 'go on'}`, async () => {
      const email = `web-sync-closed-${hold.phase}-${hold.release}@example.test`;
      const accountId = await web.service.createAccount(email);
      const d = await device(email, { query: '&retryScale=0.05' });
      try {
        const canvasId = await sync(d, 'return p.activeCanvasId();');
        must(await sync(d, 'e.addText("start"); return await p.uploadProject();'));
        const acknowledged = [(await outboxRow(d, canvasId)).lastAcknowledgement.mutationId];

        must(await sync(d, 'e.addText("held"); return await e.flush();'));
        const held = (await outboxRow(d, canvasId)).pending.mutationId;
        await web.service.control('POST', '/__test/faults', { ...COMMITS, phase: hold.phase, hold: true, times: 1 });
        await sync(d, 'p.kick();');
        const [request] = (await waitForHolds(web.service)).holds;
        const saved = await sync(d, 'return e.document();');
        await d.page.close();
        await web.service.control('POST', '/__test/holds/release', { id: request.id, action: hold.release });

        await d.open();
        assert.deepEqual(await sync(d, 'return e.document();'), saved, 'the reopened page shows what it saved');
        await sync(d, 'p.kick();');
        const row = (await settle(d)).find((r) => r.canvasId === canvasId);
        assert.equal(row.lastAcknowledgement.mutationId, held, 'the interrupted mutation was acknowledged');
        acknowledged.push(held);

        await assertConverged(web.service, accountId, { canvasId, acknowledged, row });
        assert.deepEqual(await sync(d, 'return e.document();'), saved);
        assert.deepEqual(d.errors, []);
      } finally {
        await clearFaults(web.service);
        await d.context.close();
      }
    });
  }
});
