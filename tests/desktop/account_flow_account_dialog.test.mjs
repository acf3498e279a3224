// The account's way through the desktop window (account_flow.mjs): signing out and in again in
// the account dialog. Each file has its own service, account, display and data folder; each case
// waits for what the window shows.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { present, WAIT, PROMPT, SHELL, pressUntil, waitForText, storedSession, accountFlowForFile, openAccountDialog } from './account_flow.mjs';

describe('the account flow in the desktop window', () => {
  const flow = accountFlowForFile();

  it('signs out in the account dialog, then in again there by e-mailed code', async () => {
    await flow.signInFromPrompt();
    await flow.withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      await openAccountDialog(s);
      await pressUntil(s, '退出登录', `return document.body.innerText.includes('已退出账号。') || document.body.innerText.includes('正在退出…');`);
      // The main view stays, with the dialog signed out and saying so.
      await waitForText(s, '.account-dialog [role="status"]', '已退出账号。');
      assert.equal(await s.run(present('.account-dialog [aria-label="我的账号"]')), false);
      await flow.browserSignIn(s, '在浏览器中登录或注册', 'code', present('.account-dialog [aria-label="我的账号"]'));
      assert.equal(await s.run(present(PROMPT)), false);
    });
    assert.equal(storedSession(flow.home, flow.service).accountId, flow.accountId);
  });
});
