// The sync test page in the desktop window, for the sync suites: a signed-in device in the
// account's cloud workspace, driven through globalThis.__plumweftSync (the page's cloud client
// and sync view) and __plumweftEditor (plain edits through the workspace controller).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { cloudEnv, signInThroughCommands, sleep, startSession } from './harness.mjs';

export const SYNC_TIMEOUT = 30000;

export function must(outcome) {
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}

export const sync = (s, body, ...args) =>
  s.run(`const p = globalThis.__plumweftSync; const e = globalThis.__plumweftEditor; ${body}`, ...args);

// `query`: more of the page address, e.g. "&retryScale=0.05".
export async function openSyncPage(s, query = '') {
  await s.call('POST', '/url', { url: `app://localhost/harness/?page=sync&lang=zh-CN${query}` });
  await s.waitFor(
    `const st = globalThis.__plumweftEditor?.state(); return !!(globalThis.__plumweftSync && st?.ready && st.status === 'saved');`,
    { timeout: 15000 },
  );
}

// On the open page: into the account's cloud workspace, with its watch running.
export async function enterCloud(s) {
  must(await sync(s, 'return await p.enterCloud();'));
  await s.waitFor(`const st = globalThis.__plumweftEditor.state(); return st.status === 'saved' && st.revision === st.savedRevision;`);
}

// A device signed in to the account; with `home`, a device whose data folder (and the suite's
// keyring) already hold the sign-in, as after a restart.
export async function device(service, email, { home, query = '' } = {}) {
  const s = await startSession({ env: cloudEnv(service), ...(home ? { home } : {}) });
  try {
    if (!home) await signInThroughCommands(s, service, email);
    await openSyncPage(s, query);
    await enterCloud(s);
  } catch (error) {
    await s.close();
    throw error;
  }
  return s;
}

export const accountFolder = (s, accountId) => join(s.home.appData, 'cloud-v1', 'production', accountId);
export const outboxRows = async (s) => must(await sync(s, 'return await p.outbox();'));
export const outboxRow = async (s, canvasId) => (await outboxRows(s)).find((row) => row.canvasId === canvasId);
export const canvasStatus = (s, canvasId) => sync(s, 'return await p.canvasStatus(arguments[0]);', canvasId);
export const projectOf = async (s, canvasId) =>
  (await sync(s, 'return e.document();')).projects.find((project) => project.id === canvasId);

export async function editAndFlush(s, itemId, dx) {
  assert.equal(await sync(s, 'return e.moveItem(arguments[0], arguments[1], 0);', itemId, dx), true);
  must(await sync(s, 'return await e.flush();'));
}

// Until the device's remote check has brought the canvas at that revision into its document.
export async function receive(s, canvasId, revision) {
  await s.waitFor(
    `const p = globalThis.__plumweftSync;
     const row = (await p.outbox()).value?.find((r) => r.canvasId === arguments[0]);
     if (row?.baseRevision === arguments[1] && globalThis.__plumweftEditor.document()?.projects.some((x) => x.id === arguments[0])) return true;
     p.checkRemote();
     return false;`,
    { timeout: SYNC_TIMEOUT, interval: 500 },
    canvasId,
    revision,
  );
}

export async function waitForHolds(service) {
  for (let i = 0; i < 100; i++) {
    const answer = await service.control('GET', '/__test/holds');
    if (answer.holds.length > 0) return answer;
    await sleep(100);
  }
  throw new Error('no request reached the hold');
}

// Faults cleared and every held request let go, whatever a test left behind.
export async function clearFaults(service) {
  await service.control('DELETE', '/__test/faults');
  for (const { id } of (await service.control('GET', '/__test/holds')).holds) {
    await service.control('POST', '/__test/holds/release', { id }).catch(() => undefined);
  }
}

// A small picture whose pixels come from one of the test source's patterns.
export function makePicture(path, pattern = 0, width = 12, height = 8) {
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', `pattern=${pattern}`, 'num-buffers=1', '!',
    `video/x-raw,width=${width},height=${height}`, '!', 'pngenc', '!', 'filesink', `location=${path}`]);
}

export function makeVideo(path) {
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=30', '!',
    'video/x-raw,width=64,height=48,framerate=30/1', '!', 'vp8enc', 'deadline=1', '!', 'webmmux', '!',
    'filesink', `location=${path}`]);
}
