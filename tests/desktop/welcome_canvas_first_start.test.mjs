// The welcome canvas in the desktop window, on plumweft-cloud over TLS: a new account's first
// start signed in shows it, active, with its three pictures, sent to the account under the
// profile's id (one commit, three assets) and the welcome completed; a restart builds no other.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { startSession } from './harness.mjs';
import { LONG, SHELL, present, welcomeForFile } from './welcome_support.mjs';

describe('the welcome canvas in the desktop window', () => {
  const w = welcomeForFile();

  it("a new account's first start builds it once and sends it; a restart builds none", async () => {
    const email = 'welcome-desktop@example.test';
    const accountId = await w.service.createAccount(email, 'correct horse battery', { welcome: true });
    await w.service.control('DELETE', '/__test/requests');
    const { session, home, env } = await w.signed_in_session(email);
    try {
      await w.welcome_on_view(session);
      await waitUntil('the welcome to be completed', async () => (await w.completions()) === 1, LONG);
      const sent = await w.audit(accountId);
      assert.deepEqual(sent.problems, []);
      assert.equal(sent.revisions.length, 1, JSON.stringify(sent.revisions));
      assert.equal(sent.assets.length, 3, JSON.stringify(sent.assets));
    } finally {
      await session.close({ keepHome: true });
    }
    const again = await startSession({ home, env });
    try {
      await again.waitFor(present(SHELL), { timeout: 20000 });
      await w.welcome_on_view(again);
      assert.equal((await w.audit(accountId)).revisions.length, 1, 'the restart built no canvas of its own');
      assert.equal(await w.completions(), 1);
    } finally {
      await again.close();
    }
  });
});
