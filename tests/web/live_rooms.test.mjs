// Live sessions in Chromium against the real service: two or three sessions of one canvas on a
// harness page, each with its own journal in the page's IndexedDB and its calls through the
// page's cloud client, make seeded random edits while the service drops calls of the
// operations and of the change log before and after it acts, answers 503 and 429, holds
// commits so that they land out of order, and pauses and restarts the room (the page reseeds
// its journals from a snapshot once the room is live again). Once the faults stop and the
// sessions settle, every journal holds the service's canonical canvas, every view shows it
// unless its draft is blocked by a conflict, and the room's audit finds each mutation once.
// Two tabs of one profile drive one journal the same way.
//
// Then Chromium itself is killed with SIGKILL while a session's drafts are queued behind a held
// commit, the hold is let go or dropped, and the same profile reopened: its journal sends what
// was queued, and the room holds each mutation once with no draft left.
//
// Replay a failure with PLUMWEFT_LIVE_E2E_SEED=<seed> (printed).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { checkRoom, commitCanvas, driveRoom, mulberry32, OPS, pageApi, startRoom } from '../support/live_rooms.mjs';
import { clearFaults, makePicture } from '../support/sync_checks.mjs';
import { harness_edition_for_suite, sign_in_on_page } from './browser.mjs';

const web = harness_edition_for_suite();
const root = fileURLToPath(new URL('../..', import.meta.url));
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));
const SEED = process.env.PLUMWEFT_LIVE_E2E_SEED ? Number(process.env.PLUMWEFT_LIVE_E2E_SEED) : Date.now() % 2 ** 31;
const RUNS = 2;
const STEPS = 30;

const room = (page, call, ...args) =>
  page.evaluate(([call, args]) => globalThis.__plumweftLive.room[call](...args), [call, args]);
const tabOf = (name, page, journals) => ({ name, journals, room: (call, ...args) => room(page, call, ...args) });

async function openLivePage(context, email) {
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html`);
  const { accountId } = await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/harness/index.html?page=live`);
  await page.waitForFunction(() => document.body.dataset.liveReady === 'true');
  return { page, accountId };
}

// Another tab of the same profile, signed in by the profile's cookie.
async function openSecondTab(context, accountId) {
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html?page=live`);
  await page.waitForFunction(() => document.body.dataset.liveReady === 'true');
  await room(page, 'enterCloud', accountId);
  return page;
}

// Pictures of the test source's patterns, made in `folder`, as the page's addMedia takes them.
function pictureMaker(folder) {
  return async (n) => {
    const path = join(folder, `picture-${n}.png`);
    makePicture(path, n % 20, 8 + n, 6);
    const bytes = readFileSync(path);
    return { source: { base64: bytes.toString('base64') }, digest: createHash('sha256').update(bytes).digest('hex') };
  };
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
  // `layout(rng, open)`: the tabs of a run, with `open.page` (the first tab), `open.tab()` (a
  // second tab of its profile) and `open.profile()` (a tab of another profile, signed in to the
  // same account), each opened once.
  async function convergence(name, email, layout) {
    console.info(`${name}: seed ${SEED}, ${RUNS} runs (PLUMWEFT_LIVE_E2E_SEED replays it)`);
    const rng = mulberry32(SEED);
    await web.service.createAccount(email);
    const context = await web.browser.newContext();
    let other = null;
    const errors = [];
    const watch = (target) => target.on('weberror', (error) => errors.push(String(error.error())));
    watch(context);
    const folder = mkdtempSync(join(tmpdir(), 'pw-web-live-media-'));
    try {
      const { page, accountId } = await openLivePage(context, email);
      await room(page, 'enterCloud', accountId);
      let tab = null;
      let profile = null;
      const open = {
        page,
        tab: async () => (tab ??= await openSecondTab(context, accountId)),
        profile: async () => {
          if (profile) return profile;
          other = await web.browser.newContext();
          watch(other);
          profile = (await openLivePage(other, email)).page;
          await room(profile, 'enterCloud', accountId);
          return profile;
        },
      };
      const api = pageApi(page);
      const picture = pictureMaker(folder);
      let commits = 0;
      let reseeds = 0;
      let pictures = 0;
      for (let run = 0; run < RUNS; run += 1) {
        const tabs = (await layout(rng, open)).map((entry) => ({ ...entry, picture }));
        const { canvasId, revision } = await commitCanvas(api);
        const trail = `seed ${SEED}, run ${run}, ${tabs.map((entry) => `${entry.name} on ${entry.journals}`).join(', ')}`;
        await startRoom(tabs, accountId, canvasId, revision);
        const digests = new Map();
        const driven = await driveRoom({ service: web.service, tabs, accountId, canvasId, rng, steps: STEPS, digests, tokenOf: (step) => `tok-${run}-${step}-` });
        assert.ok(driven.edits > 0, trail);
        console.info(
          `${trail}: ${driven.edits} edits (${driven.pictures} with a picture), ${driven.met} of ${driven.injected} faults met, ` +
            `${driven.pauses} pauses, ${driven.restarts} restarts`,
        );
        const checked = await checkRoom({ service: web.service, tabs, accountId, canvasId, api, trail, digests });
        commits += checked.audit.seq;
        pictures += checked.pictures;
        for (const entry of tabs) reseeds += await entry.room('reseeds');
        for (const entry of tabs) await entry.room('stop');
      }
      console.info(`${name}: ${commits} commits, ${pictures} pictures on the final canvases, ${reseeds} reseeds after a pause or restart`);
      assert.ok(commits > 0, 'no edit reached the service');
      assert.deepEqual(errors, []);
    } finally {
      await clearFaults(web.service);
      await context.close();
      await other?.close();
      rmSync(folder, { recursive: true, force: true });
    }
  }

  // The other profile fetches the pictures this one uploads, and the other way round.
  it('converge on the service under dropped, failed and held calls, pauses and restarts', () =>
    convergence('live sessions against the service', `live-e2e-${SEED}@example.test`, async (rng, open) => {
      const count = 2 + Math.floor(rng() * 2);
      return [
        tabOf('first profile', open.page, Array.from({ length: count }, (_, index) => index)),
        tabOf('second profile', await open.profile(), [0]),
      ];
    }));

  // The shared journal's payload is set once, and the room answers a mutation sent from both
  // tabs with the seq it stored, so neither tab applies it twice.
  it('converge with two tabs of one profile on one journal', () =>
    convergence('two tabs on one journal', `live-tabs-${SEED}@example.test`, async (_, open) => [
      tabOf('first tab', open.page, [0]),
      tabOf('second tab', await open.tab(), [0]),
    ]));

  for (const action of ['continue', 'drop']) {
    it(`sends what a killed Chromium left queued behind a held commit (${action} the hold)`, async () => {
      const email = `live-kill-${action}-${SEED}@example.test`;
      await web.service.createAccount(email);
      const profile = mkdtempSync(join(tmpdir(), 'pw-web-live-profile-'));
      const trail = `seed ${SEED}, ${action}`;
      let chrome = await profileBrowser(profile);
      try {
        const first = await openLivePage(chrome.context, email);
        const { accountId } = first;
        const { canvasId, revision } = await commitCanvas(pageApi(first.page));
        await startRoom([tabOf('page', first.page, [0])], accountId, canvasId, revision);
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
        const [queued] = await room(first.page, 'read', accountId, canvasId, [0]);
        assert.ok(queued.drafts >= 1, trail);
        const [shown] = await room(first.page, 'views');

        await chrome.kill();
        await web.service.control('POST', '/__test/holds/release', { id: holds[0].id, action });

        chrome = await profileBrowser(profile);
        const again = await openLivePage(chrome.context, email);
        const [kept] = await room(again.page, 'read', accountId, canvasId, [0]);
        assert.equal(kept.drafts, queued.drafts, `${trail}: the profile's journal lost its drafts`);
        const tabs = [tabOf('reopened page', again.page, [0])];
        await room(again.page, 'start', accountId, canvasId, revision, [0]);
        const { audit, snapshot } = await checkRoom({ service: web.service, tabs, accountId, canvasId, api: pageApi(again.page), trail });
        const [record] = await room(again.page, 'read', accountId, canvasId, [0]);
        assert.equal(record.drafts, 0, trail);
        assert.equal(record.blocked, false, trail);
        assert.ok(audit.seq >= 1, trail);
        assert.deepEqual(snapshot.manifest.project, shown, `${trail}: an edit made before the kill is missing`);
      } finally {
        await clearFaults(web.service);
        await chrome.close();
        rmSync(profile, { recursive: true, force: true });
      }
    });
  }
});
