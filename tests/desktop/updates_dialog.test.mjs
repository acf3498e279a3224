// The update as the user meets it in the desktop window: the notice after the automatic check,
// the dialog, its progress, the save, and the restart into the installed copy with the canvas
// kept.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { box } from '../support/board_fixtures.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { programPid } from './harness.mjs';
import { updatesForFile } from './update_support.mjs';

describe('updates in the desktop window', () => {
  const u = updatesForFile();

  // The flow as the user meets it: the notice after the automatic check, the dialog, its
  // progress, the save, and the restart into the installed copy.
  it('offers the release in the main view and installs it from the dialog, the canvas kept', async () => {
    await u.publish();
    const s = await u.session();
    try {
      const pid = programPid(s);
      const accountId = await u.openShell(s, 'updates@example.test');
      // Not yet saved when the install starts: the save step must write it.
      await u.addItem(s, box('kept-across-update', 40, 40));
      await u.startFromNotice(s);
      const app = join(s.home.appData, 'app');
      await waitUntil('the program to restart into the installed copy', () => {
        try {
          return readlinkSync(`/proc/${pid}/exe`).startsWith(join(app, 'versions', '1.2.0-'));
        } catch {
          return false;
        }
      }, { timeout: 90000 });
      await waitUntil('the reopen marker to be taken', () => !existsSync(join(s.home.appData, 'reopen-after-update')), { timeout: 60000 });
      // The restarted copy opens the same data: the account's canvas still holds the item.
      const database = join(s.home.appData, 'cloud-v1', 'production', accountId, 'outbox-v1.sqlite3');
      const stored = execFileSync('sqlite3', ['-readonly', database, 'SELECT workspace_json FROM cloud_workspace;'], { encoding: 'utf8' });
      assert.match(stored, /kept-across-update/);
    } finally {
      await s.close();
    }
  });
});
