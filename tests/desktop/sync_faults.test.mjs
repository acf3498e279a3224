// Cloud sync in the desktop window through a seeded schedule of injected faults: requests of
// every step of a commit and of a download dropped before their route ran or after it (a lost
// answer), answered 503 or 429 "part_busy", or held and then let go, refused or dropped; and the
// program killed while its commit is held and started again. Once the faults stop and sync has
// settled, the service holds one revision per acknowledged mutation, the head is what the
// outbox last saved, no work is left in the outbox, no file was completed twice, the account's
// counters agree with their recomputation, and each device shows what it saved last.
//
// The seed is printed; PLUMWEFT_SYNC_FAULT_SEED=<seed> replays a schedule.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { assertConverged } from '../support/sync_checks.mjs';
import { programPid, sleep } from './harness.mjs';
import {
  accountFolder,
  clearFaults,
  device,
  makePicture,
  must,
  outboxRows,
  projectOf,
  receive,
  settle as settlePage,
  sync,
} from './sync_support.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';

const SEED_VARIABLE = 'PLUMWEFT_SYNC_FAULT_SEED';
// The engine's retry waits, shortened: the schedule's faults cost a fraction of a second each.
const PAGE_QUERY = '&retryScale=0.05';
const SETTLE_MS = 30000;

const API = '/api/cloud/v1';
const ROUTES = {
  query: { method: 'GET', path: `${API}/mutations/*` },
  commit: { method: 'POST', path: `${API}/canvases/*/commits` },
  reservation: { method: 'POST', path: `${API}/assets/uploads` },
  part: { method: 'PUT', path: `${API}/assets/uploads/*/parts/*` },
  complete: { method: 'POST', path: `${API}/assets/uploads/*/complete` },
  manifest: { method: 'GET', path: `${API}/canvases/*/manifest` },
  download: { method: 'GET', path: `${API}/assets/*/download` },
};
// The steps a change of each kind goes through.
const EDIT_ROUTES = ['query', 'commit'];
const MEDIA_ROUTES = ['query', 'reservation', 'part', 'complete', 'commit'];
const DOWNLOAD_ROUTES = ['manifest', 'download'];
const KINDS = ['drop_before', 'drop_after', 'unavailable', 'busy', 'hold'];
const RELEASES = [{ action: 'continue' }, { action: 'drop' }, { action: 'status', status: 503, code: 'unavailable' }];

// mulberry32: a small generator whose sequence a seed fixes.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    pick: (list) => list[Math.floor(next() * list.length)],
    below: (n) => Math.floor(next() * n),
  };
}

function plannedFault(random, route, kind) {
  const fault = { route, kind, phase: random.pick(['before', 'after']) };
  if (kind === 'drop_before' || kind === 'busy') fault.phase = 'before';
  if (kind === 'drop_after') fault.phase = 'after';
  if (kind === 'hold') fault.release = random.pick(RELEASES);
  return fault;
}

// Every kind of fault on every one of the steps, once each, in an order the seed decides.
function everyFault(random, routes) {
  const faults = routes.flatMap((route) => KINDS.map((kind) => plannedFault(random, route, kind)));
  for (let i = faults.length - 1; i > 0; i--) {
    const j = random.below(i + 1);
    [faults[i], faults[j]] = [faults[j], faults[i]];
  }
  return faults;
}

// The whole run as a seed decides it: rounds of a change (a note, or a new picture whose
// upload goes through reservation, part and completion) with two faults on its steps; one
// round where the program is killed under its held commit; the faults of the second device's
// download, armed together.
function schedule(seed) {
  const random = generator(seed);
  const faults = everyFault(random, MEDIA_ROUTES);
  const rounds = [];
  while (faults.length > 0) {
    const taken = faults.splice(0, 2);
    const upload = taken.some((fault) => !EDIT_ROUTES.includes(fault.route));
    rounds.push({ action: upload ? 'media' : random.pick(['edit', 'media']), faults: taken });
  }
  const kill = { phase: random.pick(['before', 'after']), release: random.pick(['continue', 'drop']) };
  rounds.splice(2 + random.below(rounds.length - 3), 0, { action: random.pick(['edit', 'media']), faults: [], kill });
  return { rounds, downloads: everyFault(random, DOWNLOAD_ROUTES) };
}

function faultBody(fault) {
  const body = { ...ROUTES[fault.route], phase: fault.phase, times: 1 };
  switch (fault.kind) {
    case 'drop_before':
    case 'drop_after':
      return { ...body, drop: true };
    case 'unavailable':
      return { ...body, status: 503, code: 'unavailable' };
    case 'busy':
      return { ...body, status: 429, code: 'part_busy' };
    case 'hold':
      return { ...body, hold: true };
  }
  throw new Error(`unknown fault ${fault.kind}`);
}

const faultsLeft = async (service) => (await service.control('GET', '/__test/faults')).faults.length;

async function arm(service, faults) {
  for (const fault of faults) await service.control('POST', '/__test/faults', faultBody(fault));
}

// Lets every held request go on as the schedule says, in the order they arrive.
async function releaseHolds(service, releases) {
  const { holds } = await service.control('GET', '/__test/holds');
  for (const hold of holds) {
    const release = releases.shift() ?? { action: 'continue' };
    await service.control('POST', '/__test/holds/release', { id: hold.id, ...release });
  }
}

// Until the engine has emptied the outbox, releasing held requests meanwhile.
const settle = (s, service, releases = []) =>
  settlePage(s, { meanwhile: () => releaseHolds(service, releases), timeout: SETTLE_MS });

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A picture's part list (one part: they are small) as the upload's transfer key names it.
function partList(bytes) {
  return JSON.stringify([{ partNumber: 1, bytes: bytes.length, sha256: sha256(bytes) }]);
}

async function savedDocument(s) {
  must(await sync(s, 'return await e.flush();'));
  return sync(s, 'return e.document();');
}

// One download of the canvas on the page, the test releasing its held requests meanwhile;
// answers its outcome.
async function downloadOnce(s, service, canvasId, releases) {
  await sync(s, `globalThis.__download = undefined;
    p.downloadCanvas(arguments[0]).then((outcome) => { globalThis.__download = outcome; });
    return true;`, canvasId);
  const deadline = Date.now() + budget(SETTLE_MS);
  while (Date.now() < deadline) {
    await releaseHolds(service, releases);
    const outcome = await sync(s, 'return globalThis.__download ?? null;');
    if (outcome) return outcome;
    await sleep(100);
  }
  throw new Error('the download never ended');
}

describe('cloud sync in the desktop window under injected faults', () => {
  let service;
  let media;
  before(async () => {
    service = await startCloudService();
    media = mkdtempSync(join(tmpdir(), 'pw-sync-faults-'));
  });
  after(async () => {
    await service?.stop();
    if (media) rmSync(media, { recursive: true, force: true });
  });

  it('converges once the faults stop, whatever the seeded schedule dropped, refused, held or killed', async () => {
    const seed = process.env[SEED_VARIABLE] ? Number(process.env[SEED_VARIABLE]) : Math.floor(Math.random() * 2 ** 31);
    assert.ok(Number.isSafeInteger(seed), `${SEED_VARIABLE} must be an integer`);
    const plan = schedule(seed);
    console.log(`sync fault schedule: ${SEED_VARIABLE}=${seed}\n${JSON.stringify(plan)}`);

    const email = 'sync-faults@example.test';
    const accountId = await service.createAccount(email);
    let first = await device(service, email, { query: PAGE_QUERY });
    let second;
    const acknowledged = [];
    const pictures = new Map();
    let met = 1;
    try {
      const canvasId = await sync(first, 'return p.activeCanvasId();');
      const uploaded = must(await sync(first, 'e.addText("start"); return await p.uploadProject();'));
      acknowledged.push((await outboxRows(first)).find((row) => row.canvasId === canvasId).lastAcknowledgement.mutationId);
      let saved = await savedDocument(first);
      assert.ok(uploaded.revision);

      for (const [index, round] of plan.rounds.entries()) {
        // Armed before the change: the change's own save may start the round's path before
        // the kick does, and a fault armed after that would meet nothing.
        if (round.kill) {
          // The commit is held; the program dies under it; the held request then goes on or
          // is dropped, and the program starts again on the same data folder and keyring.
          await service.control('POST', '/__test/faults', { ...ROUTES.commit, phase: round.kill.phase, hold: true, times: 1 });
        } else {
          await arm(service, round.faults);
        }
        if (round.action === 'media') {
          const path = join(media, `picture-${index}.png`);
          makePicture(path, index % 20, 10 + index, 8);
          const [item] = must(await sync(first, 'return await p.addMedia(arguments[0]);', [path]));
          pictures.set(item.assetId, path);
        } else {
          assert.ok(await sync(first, 'return e.addText(arguments[0]);', `note ${index}`));
        }
        saved = await savedDocument(first);
        await sync(first, 'p.kick(); return true;');

        if (round.kill) {
          const hold = await waitUntil(
            'the commit to reach its hold',
            async () => (await service.control('GET', '/__test/holds')).holds[0],
            { timeout: 30000 },
          ).catch(() => undefined);
          assert.ok(hold, 'the commit reached its hold');
          process.kill(programPid(first), 'SIGKILL');
          const home = first.home;
          await first.close({ keepHome: true }).catch(() => undefined);
          await service.control('POST', '/__test/holds/release', { id: hold.id, action: round.kill.release });
          first = await device(service, email, { home, query: PAGE_QUERY });
          assert.deepEqual(await sync(first, 'return e.document();'), saved, 'the restarted program shows what it saved');
        }
        const rows = await settle(first, service, round.faults.filter((f) => f.kind === 'hold').map((f) => f.release));
        // The first fault lies on the round's path whatever the second one does; a fault the
        // path never reached (a second one behind a lost answer, say) goes with the round.
        const left = await faultsLeft(service);
        if (round.faults.length > 0) assert.ok(left < round.faults.length, `round ${index} met its faults`);
        met += round.faults.length - left;
        await clearFaults(service);
        const row = rows.find((r) => r.canvasId === canvasId);
        assert.notEqual(row.lastAcknowledgement.mutationId, acknowledged.at(-1), `round ${index} acknowledged its change`);
        acknowledged.push(row.lastAcknowledgement.mutationId);
      }
      assert.deepEqual(await sync(first, 'return e.document();'), saved);

      // The second device receives the canvas clean, then a later version of it through
      // dropped, refused and held manifest and download requests.
      second = await device(service, email, { query: PAGE_QUERY });
      const head = (await outboxRows(first)).find((row) => row.canvasId === canvasId).baseRevision;
      await receive(second, canvasId, head);
      const latest = join(media, 'latest.png');
      makePicture(latest, 18, 30, 20);
      const [item] = must(await sync(first, 'return await p.addMedia(arguments[0]);', [latest]));
      pictures.set(item.assetId, latest);
      saved = await savedDocument(first);
      await sync(first, 'p.kick(); return true;');
      const sent = (await settle(first, service)).find((row) => row.canvasId === canvasId);
      acknowledged.push(sent.lastAcknowledgement.mutationId);

      await arm(service, plan.downloads);
      const releases = plan.downloads.filter((f) => f.kind === 'hold').map((f) => f.release);
      let received = null;
      for (let attempt = 0; attempt <= plan.downloads.length && !received?.ok; attempt++) {
        received = await downloadOnce(second, service, canvasId, releases);
      }
      assert.equal(received.ok, true, `the download got through: ${JSON.stringify(received)}`);
      const downloadsMet = plan.downloads.length - (await faultsLeft(service));
      met += downloadsMet;
      console.log(`faults met: ${met}, ${downloadsMet} of them on the download (the killed commit's hold included)`);
      await clearFaults(service);
      assert.equal(received.value.revision, sent.baseRevision);

      // Converged.
      const project = saved.projects.find((p) => p.id === canvasId);
      assert.deepEqual(await projectOf(second, canvasId), project, 'the second device shows the saved canvas');
      assert.deepEqual(await sync(first, 'return e.document();'), saved, 'the first device shows what it saved');
      for (const item of project.items.filter((x) => pictures.has(x.assetId))) {
        assert.deepEqual(readFileSync(join(accountFolder(second, accountId), 'assets', item.assetId)),
          readFileSync(pictures.get(item.assetId)), `picture ${item.assetId} came down whole`);
      }
      const firstRows = await settle(first, service);
      const secondRows = await settle(second, service);
      const local = firstRows.find((row) => row.canvasId === canvasId);
      assert.equal(secondRows.find((row) => row.canvasId === canvasId).baseRevision, local.baseRevision);

      const audit = await assertConverged(service, accountId, { canvasId, acknowledged, row: local });
      assert.equal(local.latest.contentFingerprint, sent.latest.contentFingerprint);
      // No file was completed as two assets: one completed upload per content.
      const completed = new Map();
      for (const upload of audit.uploads.filter((u) => u.state === 'complete')) {
        const content = JSON.stringify(upload.parts.map(({ partNumber, bytes, sha256 }) => ({ partNumber, bytes, sha256 })));
        assert.equal(completed.get(content) ?? upload.assetId, upload.assetId, `one file completed twice: ${content}`);
        completed.set(content, upload.assetId);
      }
      assert.equal(completed.size, pictures.size);
      // And the device's transfer record of each file names that one asset as completed.
      for (const [localAssetId, path] of pictures) {
        const parts = partList(readFileSync(path));
        const key = `asset:${localAssetId}:${sha256(parts)}`;
        const record = must(await sync(first, 'return await p.transferRecord(arguments[0]);', key));
        assert.equal(record?.complete, true, `the transfer of ${localAssetId} completed`);
        assert.equal(record.assetId, completed.get(parts), `the transfer of ${localAssetId} names the completed asset`);
      }
      assert.equal(audit.counters.usedBytes, audit.recomputed.assetBytes + audit.recomputed.manifestBytes);
      assert.equal(audit.counters.reservedBytes, audit.recomputed.reservedBytes);
    } finally {
      await clearFaults(service).catch(() => undefined);
      await second?.close();
      await first.close();
    }
  });
});
