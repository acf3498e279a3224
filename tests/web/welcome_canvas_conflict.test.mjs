// Two browser profiles of a new account preparing the welcome canvas at once: the one whose
// first commit the service refused takes the account's copy, with no local copy beside it.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { budget, waitUntil } from '../support/deadline.mjs';
import { clearFaults, waitForHolds } from '../support/sync_checks.mjs';
import { LONG, NAMES, audit, device, welcome_shown, welcomeEditionForFile } from './welcome_canvas.mjs';

describe('the welcome canvas of a new account', () => {
  const w = welcomeEditionForFile();

  it('prepared on two profiles at once, the one refused as a conflict takes the account\'s copy', async () => {
    const locale = 'zh-CN';
    const email = 'welcome-both@example.test';
    const accountId = await w.service.createAccount(email, 'correct horse battery', { welcome: true });
    await w.service.control('POST', '/__test/faults', {
      path: '/api/cloud/v1/canvases/*/commits',
      method: 'POST',
      phase: 'before',
      hold: true,
      times: 1,
    });
    const first = await device(email, locale);
    let second;
    try {
      const [held] = (await waitForHolds(w.service)).holds;
      second = await device(email, locale);
      await welcome_shown(second.page, locale);
      await waitUntil('the second profile\'s commit to be taken', async () => (await audit(accountId)).revisions.length === 1, LONG);
      await w.service.control('POST', '/__test/holds/release', { id: held.id, action: 'continue' });

      await welcome_shown(first.page, locale);
      await first.page.locator('.sync-state[data-sync-status="live"]').waitFor({ timeout: budget(60000) });
      const rows = await first.page.locator('.canvas-row-title').allTextContents();
      assert.deepEqual(rows, [NAMES[locale]], 'no local copy beside the account\'s welcome canvas');
      const after = await audit(accountId);
      assert.deepEqual(after.problems, []);
      assert.equal(after.revisions.length, 1, JSON.stringify(after.revisions));
      assert.deepEqual(first.errors, []);
    } finally {
      await clearFaults(w.service);
      await first.context.close();
      await second?.context.close();
    }
  });
});
