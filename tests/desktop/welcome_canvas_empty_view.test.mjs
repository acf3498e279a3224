// An account past its welcome gets a welcome canvas from the desktop window's empty view
// ("打开欢迎画布"), sent to the account with its three pictures.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { LONG, SHELL, present, welcomeForFile } from './welcome_support.mjs';

describe('the welcome canvas in the desktop window', () => {
  const w = welcomeForFile();

  it('"打开欢迎画布" in the empty view adds one to an account past its welcome', async () => {
    const email = 'welcome-empty-view@example.test';
    const accountId = await w.service.createAccount(email);
    const { session } = await w.signed_in_session(email);
    try {
      await session.waitFor(present(`${SHELL} .canvas-empty`), { timeout: 20000 });
      const path = '//button[.//strong[normalize-space(.)="打开欢迎画布" or normalize-space(.)="Open the welcome canvas"]]';
      const found = await session.call('POST', '/elements', { using: 'xpath', value: path });
      assert.equal(found.length, 1, await session.run('return document.body.innerText;'));
      await session.call('POST', `/element/${Object.values(found[0])[0]}/click`, {});
      await w.welcome_on_view(session);
      await waitUntil('the welcome canvas to reach the account', async () => (await w.audit(accountId)).revisions.length === 1, LONG);
      assert.equal((await w.audit(accountId)).assets.length, 3);
      assert.equal(await session.run(present('.settings-dialog')), false, await session.run('return document.body.innerText;'));
    } finally {
      await session.close();
    }
  });
});
