// The account's way through the desktop window (account_flow.mjs): a first sign-in from the
// prompt, by password in the browser, and the restart after it. Each file has its own service,
// account, display and data folder; each case waits for what the window shows.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { present, WAIT, PROMPT, SHELL, storedSession, accountFlowForFile } from './account_flow.mjs';

describe('the account flow in the desktop window', () => {
  const flow = accountFlowForFile();

  it('signs in from the prompt by password in the browser, and a restart goes straight to the main view', async () => {
    await flow.signInFromPrompt();
    assert.equal(storedSession(flow.home, flow.service).accountId, flow.accountId);
    await flow.withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      assert.equal(await s.run(present(PROMPT)), false);
    });
  });
});
