// The account's way through the desktop window (account_flow.mjs): a start with the service
// stopped. Each file has its own service, account, display and data folder; each case waits for
// what the window shows.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { present, WAIT, PROMPT, SHELL, accountFlowForFile } from './account_flow.mjs';

describe('the account flow in the desktop window', () => {
  const flow = accountFlowForFile();

  it('starts into the main view with the service stopped', async () => {
    await flow.signInFromPrompt();
    await flow.service.stop();
    await flow.withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT).catch(async (error) => {
        throw new Error(`${error.message}\n${await s.run('return document.body.innerText;')}`);
      });
      assert.equal(await s.run(present(PROMPT)), false);
    });
  });
});
