// Live sessions in Chromium against the real service: two or three sessions of one canvas on a
// harness page, each with its own journal in the page's IndexedDB and its calls on the page's
// fetch, make seeded random edits while the service drops calls of the operations and of the
// change log before and after it acts, answers 503, and holds commits so that they land out of
// order. Once the faults stop and the sessions settle, every journal holds the service's
// canonical canvas, every view shows it unless its draft is blocked by a conflict, and the room's audit finds each mutation once.
//
// Replay a failure with PLUMWEFT_LIVE_E2E_SEED=<seed> (printed).

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { waitUntil } from '../support/deadline.mjs';
import { clearFaults } from '../support/sync_checks.mjs';
import { harness_edition_for_suite, page_api, sign_in_on_page } from './browser.mjs';

const web = harness_edition_for_suite();
const SEED = process.env.PLUMWEFT_LIVE_E2E_SEED ? Number(process.env.PLUMWEFT_LIVE_E2E_SEED) : Date.now() % 2 ** 31;
const RUNS = 2;
const STEPS = 30;

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const OPS = '/api/cloud/v1/canvases/*/live/ops';
const CHANGES = '/api/cloud/v1/canvases/*/live';
const FAULTS = [
  { path: OPS, method: 'POST', drop: true },
  { path: OPS, method: 'POST', phase: 'after', drop: true },
  { path: OPS, method: 'POST', status: 503, code: 'service_unavailable' },
  { path: OPS, method: 'POST', hold: true },
  { path: OPS, method: 'POST', phase: 'after', hold: true },
  { path: CHANGES, method: 'GET', drop: true },
  { path: CHANGES, method: 'GET', phase: 'after', drop: true },
  { path: CHANGES, method: 'GET', status: 503, code: 'service_unavailable' },
];

const room = (page, call, ...args) =>
  page.evaluate(([call, args]) => globalThis.__plumweftLive.room[call](...args), [call, args]);

function projectOf(canvasId) {
  const at = '2026-01-01T00:00:00.000Z';
  return {
    id: canvasId,
    name: 'Live',
    createdAt: at,
    updatedAt: at,
    viewport: { x: 0, y: 0, zoom: 1 },
    items: [
      { id: 'note-1', type: 'text', title: 'Note', createdAt: at, x: 10, y: 20, width: 100, height: 40, content: 'hello' },
      { id: 'box-1', type: 'shape', shape: 'rectangle', title: 'Box', createdAt: at, x: 200, y: 20, width: 80, height: 80 },
    ],
  };
}

// A canvas committed to the account from the page, answering its revision.
async function commitCanvas(page, canvasId) {
  const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project: projectOf(canvasId), assets: [] };
  const answer = await page.evaluate(
    async ([canvasId, body]) => {
      const res = await fetch(`/api/cloud/v1/canvases/${canvasId}/commits`, {
        method: 'POST',
        headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1', 'If-None-Match': '*' },
        credentials: 'same-origin',
        body: JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    [canvasId, { mutationId: randomUUID(), baseRevision: null, manifest }],
  );
  assert.equal(answer.status, 201, JSON.stringify(answer.body));
  return answer.body.revision;
}

async function openLivePage(context, email) {
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html`);
  const { accountId } = await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/harness/index.html?page=live`);
  await page.waitForFunction(() => document.body.dataset.liveReady === 'true');
  return { page, accountId };
}

async function releaseSomeHold(rng) {
  const { holds } = await web.service.control('GET', '/__test/holds');
  if (holds.length === 0) return;
  const { id } = holds[Math.floor(rng() * holds.length)];
  await web.service.control('POST', '/__test/holds/release', { id }).catch(() => undefined);
}

// Faults off, holds let go, and the sessions nudged until every journal is at the room's seq
// with no draft left but a blocked one (a conflict the user must resolve).
async function settle(page, accountId, canvasId, count) {
  await clearFaults(web.service);
  let audit;
  let records;
  await waitUntil(
    'every journal to reach the room with no draft left unblocked',
    async () => {
      await clearFaults(web.service);
      await room(page, 'retry');
      audit = await web.service.control('GET', `/__test/live/audit?canvasId=${canvasId}&accountId=${accountId}`);
      records = await room(page, 'read', accountId, canvasId, count);
      return records.every((record) => record.seq === audit.seq && record.generation === audit.generation && (record.drafts === 0 || record.blocked));
    },
    { timeout: 60000, interval: 250 },
  ).catch((error) => {
    const where = records?.map(({ seq, generation, drafts, blocked }) => ({ seq, generation, drafts, blocked }));
    throw new Error(`${error.message}; room at ${audit?.seq}/${audit?.generation}, journals ${JSON.stringify(where)}`);
  });
  return audit;
}

describe('live sessions in Chromium against the service', () => {
  it('converge on the service under dropped, failed and held calls', async () => {
    console.info(`live sessions against the service: seed ${SEED}, ${RUNS} runs (PLUMWEFT_LIVE_E2E_SEED replays it)`);
    const rng = mulberry32(SEED);
    const email = `live-e2e-${SEED}@example.test`;
    await web.service.createAccount(email);
    const context = await web.browser.newContext();
    const errors = [];
    context.on('weberror', (error) => errors.push(String(error.error())));
    try {
      const { page, accountId } = await openLivePage(context, email);
      let commits = 0;
      for (let run = 0; run < RUNS; run += 1) {
        const count = 2 + Math.floor(rng() * 2);
        const canvasId = randomUUID();
        const trail = `seed ${SEED}, run ${run}, ${count} sessions`;
        const revision = await commitCanvas(page, canvasId);
        await room(page, 'start', accountId, canvasId, revision, count);
        await waitUntil('every session to show the canvas', async () => (await room(page, 'views')).every(Boolean), { timeout: 30000 });
        let edits = 0;
        for (let step = 0; step < STEPS; step += 1) {
          const draw = rng();
          if (draw < 0.25) {
            await web.service.control('POST', '/__test/faults', { ...FAULTS[Math.floor(rng() * FAULTS.length)], times: 1 });
          } else if (draw < 0.35) {
            await releaseSomeHold(rng);
          } else {
            const client = Math.floor(rng() * count);
            const outcome = await room(page, 'edit', client, Math.floor(rng() * 2 ** 31), `tok-${run}-${step}-`);
            if (outcome === 'edited') edits += 1;
          }
        }
        assert.ok(edits > 0, trail);
        const audit = await settle(page, accountId, canvasId, count);
        assert.deepEqual(audit.problems, [], trail);
        const snapshot = await page_api(page, 'GET', `/canvases/${canvasId}/live/snapshot`);
        assert.equal(snapshot.status, 200, trail);
        assert.equal(snapshot.body.seq, audit.seq, trail);
        const canonical = snapshot.body.manifest.project;
        const records = await room(page, 'read', accountId, canvasId, count);
        for (const [index, record] of records.entries()) {
          assert.deepEqual(record.canonical, canonical, `${trail}: journal ${index}`);
        }
        await waitUntil('every view to show the canonical canvas', async () =>
          (await room(page, 'views')).every((view, index) => records[index].blocked || isDeepStrictEqual(view, canonical)), { timeout: 30000 });
        const logged = new Set();
        let after = 0;
        for (;;) {
          const page_ = await page_api(page, 'GET', `/canvases/${canvasId}/live?after=${after}`);
          assert.equal(page_.status, 200, trail);
          if (page_.body.changes.length === 0) break;
          for (const change of page_.body.changes) {
            assert.ok(!logged.has(change.mutationId), `${trail}: ${change.mutationId} logged twice`);
            logged.add(change.mutationId);
          }
          after = page_.body.changes.at(-1).seq;
        }
        assert.equal(logged.size, audit.seq, trail);
        commits += audit.seq;
        await room(page, 'stop');
      }
      assert.ok(commits > 0, 'no edit reached the service');
      assert.deepEqual(errors, []);
    } finally {
      await clearFaults(web.service);
      await context.close();
    }
  });
});
