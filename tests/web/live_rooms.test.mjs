// Live sessions in Chromium against the real service: two or three sessions of one canvas on a
// harness page, each with its own journal in the page's IndexedDB and its calls on the page's
// fetch, make seeded random edits while the service drops calls of the operations and of the
// change log before and after it acts, answers 503 and 429, and holds commits so that they land
// out of order. Once the faults stop and the sessions settle, every journal holds the service's
// canonical canvas, every view shows it unless its draft is blocked by a conflict, and the
// room's audit finds each mutation once.
//
// Then Chromium itself is killed with SIGKILL while a session's drafts are queued behind a held
// commit, the hold is let go or dropped, and the same profile reopened: its journal sends what
// was queued, and the room holds each mutation once with no draft left.
//
// Replay a failure with PLUMWEFT_LIVE_E2E_SEED=<seed> (printed).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { waitUntil } from '../support/deadline.mjs';
import { clearFaults } from '../support/sync_checks.mjs';
import { harness_edition_for_suite, page_api, sign_in_on_page } from './browser.mjs';

const web = harness_edition_for_suite();
const root = fileURLToPath(new URL('../..', import.meta.url));
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));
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
  { path: OPS, method: 'POST', status: 429, code: 'rate_limited' },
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

// The room's change log read page by page from the page; a mutation in it twice fails.
async function loggedMutations(page, canvasId, trail) {
  const logged = new Set();
  let after = 0;
  for (;;) {
    const answer = await page_api(page, 'GET', `/canvases/${canvasId}/live?after=${after}`);
    assert.equal(answer.status, 200, trail);
    if (answer.body.changes.length === 0) return logged;
    for (const change of answer.body.changes) {
      assert.ok(!logged.has(change.mutationId), `${trail}: ${change.mutationId} logged twice`);
      logged.add(change.mutationId);
    }
    after = answer.body.changes.at(-1).seq;
  }
}

// Chromium on a profile folder of its own, as a process this test can kill; the answer's
// `context` is the profile's, reached through the debugging protocol.
async function profileBrowser(profile) {
  const args = [
    '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-port=0',
    `--ignore-certificate-errors-spki-list=${web.service.leafSpkiHash}`, 'about:blank',
  ];
  const child = spawn('/usr/bin/chromium', args, { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (found) resolve(found[1]);
    });
    child.on('exit', (code) => reject(new Error(`chromium ended (${code}): ${text}`)));
  });
  child.stderr.resume();
  const browser = await chromium.connectOverCDP(endpoint);
  const gone = new Promise((resolve) => child.once('exit', resolve));
  return {
    context: browser.contexts()[0],
    async kill() {
      process.kill(-child.pid, 'SIGKILL');
      await gone;
    },
    async close() {
      await browser.close().catch(() => undefined);
      if (child.exitCode === null && child.signalCode === null) await this.kill();
    },
  };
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
        let injected = 0;
        for (let step = 0; step < STEPS; step += 1) {
          const draw = rng();
          if (draw < 0.25) {
            await web.service.control('POST', '/__test/faults', { ...FAULTS[Math.floor(rng() * FAULTS.length)], times: 1 });
            injected += 1;
          } else if (draw < 0.35) {
            await releaseSomeHold(rng);
          } else {
            const client = Math.floor(rng() * count);
            const outcome = await room(page, 'edit', client, Math.floor(rng() * 2 ** 31), `tok-${run}-${step}-`);
            if (outcome === 'edited') edits += 1;
          }
        }
        assert.ok(edits > 0, trail);
        const unfired = (await web.service.control('GET', '/__test/faults')).faults.length;
        console.info(`${trail}: ${edits} edits, ${injected - unfired} of ${injected} faults met`);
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
        assert.equal((await loggedMutations(page, canvasId, trail)).size, audit.seq, trail);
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

  for (const action of ['continue', 'drop']) {
    it(`sends what a killed Chromium left queued behind a held commit (${action} the hold)`, async () => {
      const email = `live-kill-${action}-${SEED}@example.test`;
      await web.service.createAccount(email);
      const profile = mkdtempSync(join(tmpdir(), 'pw-web-live-profile-'));
      const canvasId = randomUUID();
      const trail = `seed ${SEED}, ${action}`;
      let chrome = await profileBrowser(profile);
      try {
        const first = await openLivePage(chrome.context, email);
        const { accountId } = first;
        const revision = await commitCanvas(first.page, canvasId);
        await room(first.page, 'start', accountId, canvasId, revision, 1);
        await waitUntil('the session to show the canvas', async () => (await room(first.page, 'views'))[0], { timeout: 30000 });
        await web.service.control('POST', '/__test/faults', { path: OPS, method: 'POST', hold: true, times: 1 });
        const rng = mulberry32(SEED);
        let edits = 0;
        for (let step = 0; edits < 3 && step < 50; step += 1) {
          if ((await room(first.page, 'edit', 0, Math.floor(rng() * 2 ** 31), `kill-${step}-`)) === 'edited') edits += 1;
        }
        const { holds } = await waitUntil('the commit to reach the hold', async () => {
          const answer = await web.service.control('GET', '/__test/holds');
          return answer.holds.length > 0 && answer;
        });
        const [queued] = await room(first.page, 'read', accountId, canvasId, 1);
        assert.ok(queued.drafts >= 1, trail);
        const [shown] = await room(first.page, 'views');

        await chrome.kill();
        await web.service.control('POST', '/__test/holds/release', { id: holds[0].id, action });

        chrome = await profileBrowser(profile);
        const again = await openLivePage(chrome.context, email);
        const [kept] = await room(again.page, 'read', accountId, canvasId, 1);
        assert.equal(kept.drafts, queued.drafts, `${trail}: the profile's journal lost its drafts`);
        await room(again.page, 'start', accountId, canvasId, revision, 1);
        const audit = await settle(again.page, accountId, canvasId, 1);
        assert.deepEqual(audit.problems, [], trail);
        const [record] = await room(again.page, 'read', accountId, canvasId, 1);
        assert.equal(record.drafts, 0, trail);
        assert.equal(record.blocked, false, trail);
        assert.ok(audit.seq >= 1, trail);
        const snapshot = await page_api(again.page, 'GET', `/canvases/${canvasId}/live/snapshot`);
        assert.deepEqual(record.canonical, snapshot.body.manifest.project, trail);
        assert.deepEqual(record.canonical, shown, `${trail}: an edit made before the kill is missing`);
        assert.equal((await loggedMutations(again.page, canvasId, trail)).size, audit.seq, trail);
      } finally {
        await clearFaults(web.service);
        await chrome.close();
        rmSync(profile, { recursive: true, force: true });
      }
    });
  }
});
