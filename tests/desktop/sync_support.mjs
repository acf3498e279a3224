// The sync test page in the desktop window, for the sync suites: a signed-in device in the
// account's cloud workspace, driven through globalThis.__plumweftSync (the page's cloud client
// and sync view) and __plumweftEditor (plain edits through the workspace controller).

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { must } from '../support/sync_checks.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';

export { clearFaults, makePicture, makeVideo, must, waitForHolds } from '../support/sync_checks.mjs';

export const SYNC_TIMEOUT = 30000;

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
