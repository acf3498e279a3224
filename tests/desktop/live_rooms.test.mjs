// Live sessions in the desktop window's WebKitGTK against the real service, beside a Chromium
// tab of the same account: each on a harness page with its journal in its own engine's
// IndexedDB, the window's calls through the core (`cloud_api_request`), the tab's on its fetch.
// They make seeded random edits while the service drops, fails and holds calls and pauses and
// restarts the room; once all settle, both journals hold the room's canvas and the audit finds
// each mutation once.
//
// Then the program is SIGKILLed while its drafts are queued behind a held commit, the hold is
// let go or dropped, and the program starts again on the same home: its journal still holds the
// drafts, sends them, and the room holds each mutation once with no draft left.
//
// Replay a failure with PLUMWEFT_LIVE_E2E_SEED=<seed> (printed).

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { checkRoom, commitCanvas, driveRoom, mulberry32, OPS, pageApi, startRoom } from '../support/live_rooms.mjs';
import { clearFaults, makePicture } from '../support/sync_checks.mjs';
import { launch_chromium, sign_in_on_page } from '../web/browser.mjs';
import { buildDir, cloudEnv, programPid, signInThroughCommands, startSession } from './harness.mjs';

const SEED = process.env.PLUMWEFT_LIVE_E2E_SEED ? Number(process.env.PLUMWEFT_LIVE_E2E_SEED) : Date.now() % 2 ** 31;
const STEPS = 24;

// The service serves the built pages with the test pages beside them, as the web suite's runner
// lays them out, so a Chromium tab can open the same harness page as the window.
function harnessPages() {
  const pages = mkdtempSync(join(tmpdir(), 'pw-desktop-live-pages-'));
  cpSync(join(buildDir, 'ui-dist'), pages, { recursive: true });
  cpSync(join(buildDir, 'ui-harness/harness'), join(pages, 'harness'), { recursive: true });
  return pages;
}

async function openWindowPage(service, email, home) {
  const s = await startSession({ env: cloudEnv(service), ...(home ? { home } : {}) });
  try {
    const status = home ? null : await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=live' });
    await s.waitFor("return document.body.dataset.liveReady === 'true';");
    return { s, accountId: status?.accountId };
  } catch (error) {
    await s.close({ keepHome: !!home });
    throw error;
  }
}

const windowTab = (s, journals, picture) => ({
  name: 'desktop window',
  journals,
  picture,
  room: (call, ...args) => s.run('return await globalThis.__plumweftLive.room[arguments[0]](...arguments[1]);', call, args),
});

const chromiumTab = (page, journals, picture) => ({
  name: 'Chromium tab',
  journals,
  picture,
  room: (call, ...args) => page.evaluate(([call, args]) => globalThis.__plumweftLive.room[call](...args), [call, args]),
});

// A call of the cloud API as the program makes it, through its own command (which adds a
// commit's precondition itself).
// Pictures of the test source's patterns made in `folder`: the window imports them from their
// path, a Chromium tab takes their bytes. Each tab's pictures differ from the other's.
function pictureMaker(folder, name, shift, asPath) {
  return async (n) => {
    const path = join(folder, `${name}-${n}.png`);
    makePicture(path, (n + shift) % 20, 8 + n, 6);
    const bytes = readFileSync(path);
    const source = asPath ? { path } : { base64: bytes.toString('base64') };
    return { source, digest: createHash('sha256').update(bytes).digest('hex') };
  };
}

const windowApi = (s) => async (method, path, body) => {
  const { value: status } = await s.invoke('cloud_auth_metadata');
  const call = { method, path, expectedGeneration: status.generation, ...(body === undefined ? {} : { body }) };
  const answer = await s.invoke('cloud_api_request', call);
  assert.ok(answer.ok, `${method} ${path}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

describe('live sessions in the desktop window against the service', () => {
  let service;
  let chromium;
  let pages;
  before(async () => {
    pages = harnessPages();
    service = await startCloudService({ uiDir: pages });
    chromium = await launch_chromium({ trust: [service] });
  });
  after(async () => {
    await chromium?.close();
    await service?.stop();
    if (pages) rmSync(pages, { recursive: true, force: true });
  });

  it('converge with a Chromium tab under dropped, failed and held calls, pauses and restarts', async () => {
    console.info(`live sessions in the desktop window: seed ${SEED} (PLUMWEFT_LIVE_E2E_SEED replays it)`);
    const rng = mulberry32(SEED);
    const email = `live-window-${SEED}@example.test`;
    await service.createAccount(email);
    const { s, accountId } = await openWindowPage(service, email);
    const context = await chromium.newContext();
    const folder = mkdtempSync(join(tmpdir(), 'pw-desktop-live-media-'));
    try {
      const page = await context.newPage();
      await page.goto(`${service.origin}/harness/index.html`);
      await sign_in_on_page(page, service, email);
      await page.goto(`${service.origin}/harness/index.html?page=live`);
      await page.waitForFunction(() => document.body.dataset.liveReady === 'true');
      const api = pageApi(page);
      // The window fetches what the tab uploads through the core, the tab what the window does.
      const tabs = [
        windowTab(s, [0], pictureMaker(folder, 'window', 0, true)),
        chromiumTab(page, rng() < 0.5 ? [0] : [0, 1], pictureMaker(folder, 'tab', 7, false)),
      ];
      for (const tab of tabs) await tab.room('enterCloud', accountId);
      const { canvasId, revision } = await commitCanvas(api);
      const trail = `seed ${SEED}, ${tabs.map((tab) => `${tab.name} on ${tab.journals}`).join(', ')}`;
      await startRoom(tabs, accountId, canvasId, revision);
      const digests = new Map();
      const driven = await driveRoom({ service, tabs, accountId, canvasId, rng, steps: STEPS, digests, tokenOf: (step) => `win-${step}-` });
      assert.ok(driven.edits > 0, trail);
      console.info(
        `${trail}: ${driven.edits} edits (${driven.pictures} with a picture), ${driven.met} of ${driven.injected} faults met, ` +
          `${driven.pauses} pauses, ${driven.restarts} restarts`,
      );
      const { audit, pictures } = await checkRoom({ service, tabs, accountId, canvasId, api, trail, digests });
      console.info(`${trail}: ${audit.seq} commits, ${pictures} pictures on the final canvas held by both`);
      assert.ok(audit.seq > 0, `${trail}: no edit reached the service`);
      for (const tab of tabs) await tab.room('stop');
    } finally {
      await clearFaults(service);
      await context.close();
      await s.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  for (const action of ['continue', 'drop']) {
    it(`sends what a killed program left queued behind a held commit (${action} the hold)`, async () => {
      const email = `live-window-kill-${action}-${SEED}@example.test`;
      await service.createAccount(email);
      const trail = `seed ${SEED}, ${action}`;
      let { s, accountId } = await openWindowPage(service, email);
      const home = s.home;
      try {
        const { canvasId, revision } = await commitCanvas(windowApi(s));
        await startRoom([windowTab(s, [0])], accountId, canvasId, revision);
        await service.control('POST', '/__test/faults', { path: OPS, method: 'POST', hold: true, times: 1 });
        const rng = mulberry32(SEED);
        let edits = 0;
        // Random edits can take each other back (an undo of the one before) before any was sent;
        // the edits go on until one of them is a change that reached the held commit.
        const held = async () => (await service.control('GET', '/__test/holds')).holds.length > 0;
        for (let step = 0; step < 50 && (edits < 3 || !(await held())); step += 1) {
          if ((await windowTab(s, [0]).room('edit', 0, Math.floor(rng() * 2 ** 31), `kill-${step}-`)) === 'edited') edits += 1;
        }
        const { holds } = await waitUntil('the commit to reach the hold', async () => {
          const answer = await service.control('GET', '/__test/holds');
          return answer.holds.length > 0 && answer;
        });
        const [queued] = await windowTab(s, [0]).room('read', accountId, canvasId, [0]);
        assert.ok(queued.drafts >= 1, trail);
        const [shown] = await windowTab(s, [0]).room('views');

        process.kill(programPid(s), 'SIGKILL');
        await s.close({ keepHome: true }).catch(() => undefined);
        await service.control('POST', '/__test/holds/release', { id: holds[0].id, action });

        ({ s } = await openWindowPage(service, email, home));
        const tab = windowTab(s, [0]);
        const [kept] = await tab.room('read', accountId, canvasId, [0]);
        assert.equal(kept.drafts, queued.drafts, `${trail}: the window's journal lost its drafts`);
        await tab.room('start', accountId, canvasId, revision, [0]);
        const { audit, snapshot } = await checkRoom({ service, tabs: [tab], accountId, canvasId, api: windowApi(s), trail });
        const [record] = await tab.room('read', accountId, canvasId, [0]);
        assert.equal(record.drafts, 0, trail);
        assert.equal(record.blocked, false, trail);
        assert.ok(audit.seq >= 1, trail);
        assert.deepEqual(snapshot.manifest.project, shown, `${trail}: an edit made before the kill is missing`);
      } finally {
        await clearFaults(service);
        await s.close();
      }
    });
  }
});
