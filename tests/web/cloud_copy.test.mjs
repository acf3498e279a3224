// Copying a local canvas with a picture into the signed-in account's cloud workspace, in the
// web edition on real Chromium: the copy survives a reload with records that pass their
// checks and describe the canvas exactly as the native outbox does, its picture shows, and
// the sync engine commits it and records the acknowledgement.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { crc32, deflateSync } from 'node:zlib';
import { harness_edition_for_suite, page_api, screenshot, sign_in_on_page } from './browser.mjs';

const web = harness_edition_for_suite();

// A PNG of width × height pixels of one colour.
function png(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x5a)]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// The native outbox's description of each project, by the build's own rules.
function native_descriptions(projects) {
  const tool = join(process.env.PLUMWEFT_BUILD_DIR, 'tests/cloud_description_check');
  const run = spawnSync(tool, [], { input: JSON.stringify(projects), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

const call = async (page, name, ...args) => {
  const outcome = await page.evaluate(([name, args]) => globalThis.__plumweftCloudCopy[name](...args), [name, args]);
  assert.ok(outcome.ok, `${name}: ${outcome.error}`);
  return outcome.value;
};

async function open_page(context, me) {
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html?page=cloud-copy&lang=zh-CN`);
  await page.waitForSelector('[data-testid="cloud-copy-ready"]');
  await page.waitForFunction(() => globalThis.__plumweftCloudCopy !== undefined);
  if (me) await call(page, 'signIn', me.accountId, me.expiresAt);
  return page;
}

describe('copying a local canvas into the cloud in the web edition', () => {
  it('keeps the copy across a reload, shows its picture and syncs it', async () => {
    const email = 'copy@example.test';
    await web.service.createAccount(email);
    const context = await web.browser.newContext({ locale: 'zh-CN' });
    const errors = [];
    context.on('weberror', (error) => errors.push(String(error.error())));
    try {
      let page = await open_page(context, null);
      await sign_in_on_page(page, web.service, email);
      const me = (await page_api(page, 'GET', '/me')).body;
      await call(page, 'signIn', me.accountId, me.expiresAt);

      const local = await call(page, 'seedLocal', png(6, 4).toString('base64'));
      const copied = await call(page, 'copy', local);
      const copy = copied.project;
      assert.match(copy.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      const assetId = copy.items[0].assetId;
      assert.match(assetId, /^[0-9a-f-]{36}\.png$/);
      assert.equal(await page.evaluate(() => globalThis.__plumweftCloudCopy.mode()), 'cloud');

      await page.close();
      page = await open_page(context, me);
      const loaded = await call(page, 'enterCloud');
      assert.deepEqual(loaded.workspace, { schemaVersion: 3, activeProjectId: copy.id, projects: [copy] });
      // The list checks every record it reads; a broken one would fail it.
      const [record] = await call(page, 'records');
      assert.equal(record.canvasId, copy.id);
      assert.deepEqual(record.latest.project, copy);
      assert.equal(record.localVersion, 1);
      assert.equal(record.pending.localVersion, 1);
      assert.deepEqual(record.pending.snapshot, record.latest);

      const [native] = native_descriptions([record.latest.project]);
      assert.deepEqual(native, { contentFingerprint: record.latest.contentFingerprint, serializedBytes: record.latest.serializedBytes });

      assert.deepEqual(await call(page, 'showPicture', assetId), { width: 6, height: 4 });
      await screenshot(page, 'cloud-copy-picture');

      const uploaded = await call(page, 'upload', copy.id);
      assert.equal(uploaded.canvasId, copy.id);
      const [synced] = await call(page, 'records');
      assert.equal(synced.pending, null);
      assert.equal(synced.blocked, null);
      assert.equal(synced.acknowledgedVersion, 1);
      assert.equal(synced.baseRevision, uploaded.revision);
      assert.deepEqual(synced.lastAcknowledgement, { mutationId: record.pending.mutationId, revision: uploaded.revision });
      const listed = await page_api(page, 'GET', '/canvases');
      assert.equal(listed.status, 200, JSON.stringify(listed));
      assert.ok(JSON.stringify(listed.body).includes(copy.id), JSON.stringify(listed.body));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
