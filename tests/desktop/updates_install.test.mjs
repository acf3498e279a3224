// The update flow's host side against the update service's stand-in over TLS, through its
// commands: a signed release is checked, downloaded with progress events, installed into the
// per-user copy and restarted into, shown despite --background.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { programPid } from './harness.mjs';
import { VERSION, updatesForFile } from './update_support.mjs';

describe('updates in the desktop window', () => {
  const u = updatesForFile();

  it('installs a signed release into the per-user copy and restarts into it, shown despite --background', async () => {
    await u.publish();
    const s = await u.session(['--background']);
    try {
      const pid = programPid(s);
      const checked = await s.invoke('updater.check', {});
      assert.equal(checked.ok, true, JSON.stringify(checked));
      assert.equal(checked.value.version, VERSION);
      assert.equal(checked.value.notes, 'Better');

      const got = await u.download(s);
      assert.equal(got.ok, true, JSON.stringify(got));
      assert.equal(got.started, u.pkg.size);
      assert.equal(got.downloaded, u.pkg.size);

      assert.equal((await s.invoke('desktop_reopen_after_update', { pending: true })).ok, true);
      const installed = await s.invoke('updater.install', {});
      assert.equal(installed.ok, true, JSON.stringify(installed));
      const app = join(s.home.appData, 'app');
      const current = readlinkSync(join(app, 'current'));
      assert.match(current, /^versions\/1\.2\.0-[0-9a-f]{8}$/);
      assert.equal(existsSync(join(app, current, '.plumweft-install')), true);
      assert.deepEqual(readdirSync(join(app, 'staging')), []);

      await s.invoke('process.restart', {}).catch(() => null);
      // The same process, now running the installed copy.
      const newProgram = join(app, current, 'plumweft-app');
      await waitUntil('the program to run the installed copy', () => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === newProgram;
        } catch {
          return false;
        }
      }, { timeout: 60000 });
      await waitUntil('the reopen marker to be taken', () => !existsSync(join(s.home.appData, 'reopen-after-update')), { timeout: 60000 });
      await waitUntil('its main window to map', () => {
        try {
          return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim() !== '';
        } catch {
          return false;
        }
      }, { timeout: 60000 });
    } finally {
      await s.close();
    }
  });
});
