// What the live-room suites of both editions share: a seeded run of random edits through
// sessions on harness pages (Chromium tabs, the desktop window) while the service drops,
// fails and holds calls and pauses and restarts the room, the settling, and the end checks
// against the service's audit.
//
// A "tab" is one page running sessions: { name, room(call, ...args), journals, picture? },
// where `room` calls the page's globalThis.__plumweftLive.room, `journals` numbers the journals
// of its sessions (a number in two tabs is two tabs on one journal) and `picture(n)`, given on
// a page in the account's workspace, makes the n-th picture: { source, digest } (what the
// page's addMedia takes, and the SHA-256 of its bytes). `api(method, path, body, headers)`
// is a signed-in call of the cloud API answering { status, body }.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { isDeepStrictEqual } from 'node:util';
import { waitUntil } from './deadline.mjs';
import { clearFaults } from './sync_checks.mjs';

export function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const OPS = '/api/cloud/v1/canvases/*/live/ops';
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

export function projectOf(canvasId) {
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

// The cloud API from a page of the web edition: same origin, the session cookie, the CSRF
// header on every write.
export const pageApi = (page) => (method, path, body, headers = {}) =>
  page.evaluate(
    async ([method, path, body, extra]) => {
      const headers = { Accept: 'application/json', ...extra };
      if (method !== 'GET') headers['X-Plumweft-CSRF'] = '1';
      if (body !== null) headers['Content-Type'] = 'application/json';
      const res = await fetch(`/api/cloud/v1${path}`, {
        method,
        headers,
        credentials: 'same-origin',
        redirect: 'error',
        body: body === null ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      let json = null;
      try {
        json = JSON.parse(text);
      } catch {}
      return { status: res.status, body: json };
    },
    [method, path, body ?? null, headers],
  );

// A new canvas committed to the account, answering its id and revision.
export async function commitCanvas(api) {
  const canvasId = randomUUID();
  const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project: projectOf(canvasId), assets: [] };
  const body = { mutationId: randomUUID(), baseRevision: null, manifest };
  const answer = await api('POST', `/canvases/${canvasId}/commits`, body, { 'If-None-Match': '*' });
  assert.equal(answer.status, 201, JSON.stringify(answer.body));
  return { canvasId, revision: answer.body.revision };
}

async function releaseSomeHold(service, rng) {
  const { holds } = await service.control('GET', '/__test/holds');
  if (holds.length === 0) return;
  const { id } = holds[Math.floor(rng() * holds.length)];
  await service.control('POST', '/__test/holds/release', { id }).catch(() => undefined);
}

const sessionsOf = (tabs) => tabs.flatMap((tab) => tab.journals.map((_, index) => ({ tab, index })));

export async function startRoom(tabs, accountId, canvasId, revision) {
  for (const tab of tabs) await tab.room('start', accountId, canvasId, revision, tab.journals);
  await waitUntil('every session to show the canvas', async () => {
    for (const tab of tabs) if (!(await tab.room('views')).every(Boolean)) return false;
    return true;
  }, { timeout: 30000 }).catch(async (error) => {
    const statuses = await Promise.all(tabs.map(async (tab) => `${tab.name}: ${await tab.room('statuses')}`));
    throw new Error(`${error.message}; sessions ${statuses.join(', ')}`);
  });
}

// `steps` seeded steps: a fault armed for one call, a held call let go, a pause or restart of
// the room, a picture put on the canvas, or an edit in a random session. A paused room is
// restarted at the end. `digests` gathers each picture's local asset id and SHA-256.
export async function driveRoom({ service, tabs, accountId, canvasId, rng, steps, tokenOf, digests = new Map() }) {
  const sessions = sessionsOf(tabs);
  const room = { canvasId, accountId };
  let edits = 0;
  let pictures = 0;
  let injected = 0;
  let pauses = 0;
  let restarts = 0;
  let paused = false;
  for (let step = 0; step < steps; step += 1) {
    const draw = rng();
    if (draw < 0.2) {
      await service.control('POST', '/__test/faults', { ...FAULTS[Math.floor(rng() * FAULTS.length)], times: 1 });
      injected += 1;
    } else if (draw < 0.28) {
      await releaseSomeHold(service, rng);
    } else if (draw < 0.305 && !paused) {
      await service.control('POST', '/__test/live/pause', room);
      paused = true;
      pauses += 1;
    } else if (draw < (paused ? 0.4 : 0.325)) {
      await service.control('POST', '/__test/live/restart', room);
      paused = false;
      restarts += 1;
    } else {
      const { tab, index } = sessions[Math.floor(rng() * sessions.length)];
      const seed = Math.floor(rng() * 2 ** 31);
      let assetId;
      if (tab.picture && rng() < 0.15) {
        const { source, digest } = await tab.picture(digests.size);
        assetId = await tab.room('addMedia', source);
        digests.set(assetId, digest);
      }
      if ((await tab.room('edit', index, seed, tokenOf(step), assetId)) === 'edited') {
        edits += 1;
        if (assetId) pictures += 1;
      }
    }
  }
  if (paused) {
    await service.control('POST', '/__test/live/restart', room);
    restarts += 1;
  }
  // Every tab that makes pictures ends with one on the canvas (earlier ones may have been
  // removed since), once its session runs again after any pause.
  for (const tab of tabs.filter((entry) => entry.picture)) {
    const { source, digest } = await tab.picture(digests.size);
    const assetId = await tab.room('addMedia', source);
    digests.set(assetId, digest);
    // Drawn once, so that the next run's draws do not depend on how long this one waited.
    const seed = Math.floor(rng() * 2 ** 31);
    await waitUntil(`${tab.name} to put a picture on the canvas`, async () =>
      (await tab.room('edit', 0, seed, tokenOf(steps), assetId)) === 'edited', { timeout: 30000, interval: 200 });
    edits += 1;
    pictures += 1;
  }
  const unfired = (await service.control('GET', '/__test/faults')).faults.length;
  return { edits, pictures, injected, met: injected - unfired, pauses, restarts };
}

// Faults off, holds let go, and the sessions nudged until every session runs again after any
// restart and every journal is at the room's seq and generation with no draft left but a
// blocked one (a conflict the user must resolve).
export async function settleRoom({ service, tabs, accountId, canvasId, timeout = 60000 }) {
  await clearFaults(service);
  let audit;
  let records;
  await waitUntil(
    'every journal to reach the room with no draft left unblocked',
    async () => {
      await clearFaults(service);
      records = [];
      for (const tab of tabs) {
        await tab.room('retry');
        if (!(await tab.room('views')).every(Boolean)) return false;
      }
      audit = await service.control('GET', `/__test/live/audit?canvasId=${canvasId}&accountId=${accountId}`);
      for (const tab of tabs) records.push(...(await tab.room('read', accountId, canvasId, tab.journals)));
      return records.every((record) => record.seq === audit.seq && record.generation === audit.generation && (record.drafts === 0 || record.blocked));
    },
    { timeout, interval: 250 },
  ).catch((error) => {
    const where = records?.map(({ seq, generation, drafts, blocked }) => ({ seq, generation, drafts, blocked }));
    throw new Error(`${error.message}; room at ${audit?.seq}/${audit?.generation}, journals ${JSON.stringify(where)}`);
  });
  return audit;
}

// The room's change log read page by page; a mutation in it twice fails.
export async function loggedMutations(api, canvasId, trail) {
  const logged = new Set();
  let after = 0;
  for (;;) {
    const answer = await api('GET', `/canvases/${canvasId}/live?after=${after}`);
    assert.equal(answer.status, 200, trail);
    if (answer.body.changes.length === 0) return logged;
    for (const change of answer.body.changes) {
      assert.ok(!logged.has(change.mutationId), `${trail}: ${change.mutationId} logged twice`);
      logged.add(change.mutationId);
    }
    after = answer.body.changes.at(-1).seq;
  }
}

// The audit clean, every journal holding the snapshot's canvas at its seq and generation,
// every view showing it unless its journal is blocked, each accepted mutation logged once, and
// every picture on it bound and, on every tab with media, held with the bytes it was made of.
// Answers the audit and the snapshot.
export async function checkRoom({ service, tabs, accountId, canvasId, api, trail, digests = new Map() }) {
  const audit = await settleRoom({ service, tabs, accountId, canvasId });
  assert.deepEqual(audit.problems, [], trail);
  const snapshot = await api('GET', `/canvases/${canvasId}/live/snapshot`);
  assert.equal(snapshot.status, 200, trail);
  assert.equal(snapshot.body.seq, audit.seq, trail);
  assert.equal(snapshot.body.generation, audit.generation, trail);
  const canonical = snapshot.body.manifest.project;
  // A tab's last picture comes from its first session, unless that journal is blocked and holds
  // it behind the blocked draft.
  let picturesDue = false;
  for (const tab of tabs) {
    const records = await tab.room('read', accountId, canvasId, tab.journals);
    if (tab.picture && !records[0].blocked) picturesDue = true;
    for (const [index, record] of records.entries()) {
      assert.deepEqual(record.canonical, canonical, `${trail}: ${tab.name}, journal ${tab.journals[index]}`);
      if (record.blocked) console.info(`${trail}: ${tab.name}, journal ${tab.journals[index]} blocked (${record.blockedReason}) with ${record.drafts} drafts`);
    }
    await waitUntil(`every view of ${tab.name} to show the canonical canvas`, async () =>
      (await tab.room('views')).every((view, index) => records[index].blocked || isDeepStrictEqual(view, canonical)), { timeout: 30000 });
  }
  assert.equal((await loggedMutations(api, canvasId, trail)).size, audit.seq, trail);
  const pictures = canonical.items.filter((item) => item.type === 'image').map((item) => item.assetId);
  if (picturesDue) assert.ok(pictures.length > 0, `${trail}: the run's last pictures are not on the canvas`);
  const bound = new Set(snapshot.body.manifest.assets.map((binding) => binding.localAssetId));
  for (const assetId of pictures) {
    assert.ok(digests.has(assetId), `${trail}: ${assetId} is no picture of this run`);
    assert.ok(bound.has(assetId), `${trail}: ${assetId} is on the canvas unbound`);
    for (const tab of tabs.filter((entry) => entry.picture)) {
      await waitUntil(`${tab.name} to hold picture ${assetId}`, async () => (await tab.room('digest', assetId)) === digests.get(assetId), { timeout: 30000 });
    }
  }
  return { audit, snapshot: snapshot.body, pictures: pictures.length };
}
