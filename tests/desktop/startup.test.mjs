// Start-up of the real program: the background decision, and what the first
// start leaves in the user's folders (markers, autostart entry, the URL
// scheme's desktop entry and association) for the production identifier.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { makeHome, sleep, startSession } from './harness.mjs';
import { waitUntil } from '../support/deadline.mjs';

const visible = async (s) => (await s.invoke('window.is_visible')).value;

// The page runs whether or not its window shows; give the start-up a moment
// to have shown it if it were going to.
async function settledVisibility(s) {
  await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
  await sleep(500);
  return visible(s);
}

describe('start-up', () => {
  it('shows the main window on a plain start and writes the first-start files', async () => {
    const home = makeHome();
    const s = await startSession({ home });
    try {
      assert.equal(await settledVisibility(s), true);
      for (const marker of ['startup-initialized-v1', 'startup-background-v1']) {
        assert.equal(readFileSync(join(home.appData, marker), 'utf8'), '1', marker);
      }
      const autostart = readFileSync(join(home.config, 'autostart', 'com.brolt.reference.desktop'), 'utf8');
      assert.match(autostart, /^Exec="?[^\n]*\/plumweft_test_host"? --background$/m);
      const scheme = readFileSync(join(home.data, 'applications', 'com.brolt.reference.desktop'), 'utf8');
      assert.match(scheme, /^Exec="?[^\n]*\/plumweft_test_host"? %u$/m);
      assert.match(scheme, /^MimeType=x-scheme-handler\/plumweft;$/m);
      assert.match(readFileSync(join(home.config, 'mimeapps.list'), 'utf8'),
        /^\[Default Applications\]\nx-scheme-handler\/plumweft=com\.brolt\.reference\.desktop;$/m);

      // The product's commands answer through the same bridge.
      assert.deepEqual(await s.invoke('desktop_autostart'), { ok: true, value: true });
      const device = JSON.parse(readFileSync(join(home.appData, 'cloud-v1', 'production', 'device.json'), 'utf8'));
      assert.deepEqual(await s.invoke('cloud_device_hint'), { ok: true, value: device.slice(0, 8) });
      const status = await s.invoke('cloud_auth_metadata');
      assert.equal(status.ok, true);
      assert.equal(status.value.generation, 0);
      assert.equal(status.value.accountId, null);
    } finally {
      await s.close();
    }
  });

  it('makes a new data folder and its database for the owner only', async () => {
    const home = makeHome();
    rmSync(home.appData, { recursive: true });
    const s = await startSession({ home });
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      const mode = (path) => (statSync(path).mode & 0o777).toString(8);
      assert.equal(mode(home.appData), '700');
      const database = join(home.appData, 'brolt.sqlite3');
      await waitUntil('the database file', () => existsSync(database), { timeout: 5000 }).catch(() => {});
      assert.equal(mode(database), '600');
    } finally {
      await s.close();
    }
  });

  it('keeps the main window hidden with --background', async () => {
    const s = await startSession({ args: ['--background'] });
    try {
      assert.equal(await settledVisibility(s), false);
      // A later show still works: the window was made, only not shown.
      assert.deepEqual(await s.invoke('desktop_show'), { ok: true, value: null });
      await s.waitFor("return fetch('ipc://localhost/window.is_visible', { method: 'POST' }).then((r) => r.json());");
    } finally {
      await s.close();
    }
  });

  it('shows the window once after an update even with --background, and the marker is gone', async () => {
    const reopen = (home) => writeFileSync(join(home.appData, 'reopen-after-update'), '1');
    const s = await startSession({ args: ['--background'], prepare: reopen });
    const home = s.home;
    try {
      assert.equal(await settledVisibility(s), true);
      assert.equal(existsSync(join(home.appData, 'reopen-after-update')), false);
    } finally {
      await s.close();
    }
  });

  it('treats only an exact --background as the switch', async () => {
    const s = await startSession({ args: ['--Background', '--background=1'] });
    try {
      assert.equal(await settledVisibility(s), true);
    } finally {
      await s.close();
    }
  });
});
