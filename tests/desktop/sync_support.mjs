// The sync test page in the desktop window, for the sync suites: a signed-in device in the
// account's cloud workspace, driven through globalThis.__plumweftSync (the page's cloud client
// and sync view) and __plumweftEditor (plain edits through the workspace controller).

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { makePicture, makeVideo, must } from '../support/sync_checks.mjs';
import { syncPage } from '../support/sync_page.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';

export { clearFaults, makePicture, makeVideo, must, waitForHolds } from '../support/sync_checks.mjs';
export { SYNC_TIMEOUT } from '../support/sync_page.mjs';

export const sync = (s, body, ...args) =>
  s.run(`const p = globalThis.__plumweftSync; const e = globalThis.__plumweftEditor; const args = arguments; ${body}`, ...args);

export const { outboxRows, outboxRow, canvasStatus, projectOf, editAndFlush, receive, settle, conflictKeepsLocalCopy, removedCanvasIsMarked } =
  syncPage(sync);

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

// A service of the file's own and a picture and a video to carry, made before the file's first
// test and gone after its last: answers { service, picture, video } as they are by then.
export function syncServiceForFile() {
  const made = {};
  let media;
  before(async () => {
    made.service = await startCloudService();
    media = mkdtempSync(join(tmpdir(), 'pw-sync-media-'));
    made.picture = join(media, 'board.png');
    made.video = join(media, 'clip.webm');
    makePicture(made.picture);
    makeVideo(made.video);
  });
  after(async () => {
    await made.service?.stop();
    if (media) rmSync(media, { recursive: true, force: true });
  });
  return made;
}
