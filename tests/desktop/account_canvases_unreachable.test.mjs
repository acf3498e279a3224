// The desktop window restarted while the service cannot be reached opens the account's canvas
// cached on the device, which syncs once the service answers again.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { clearFaults } from '../support/sync_checks.mjs';
import { press } from './account_flow.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';
import { ACTIVE, DROP_TEXT, SHELL, SYNCED, WAIT, cut_off_api, until, accountCanvasesForFile } from './account_canvases.mjs';

const LIVE_AND_IDLE = `return !!document.querySelector('.sync-state[data-sync-status="live"]') && !document.querySelector('.editor-busy');`;

describe('the account’s canvases on the desktop window and the web edition', () => {
  const c = accountCanvasesForFile();

  it('a restart while the service cannot be reached opens the canvas cached here, which syncs once it answers', async () => {
    const email = 'desktop-unreachable@example.test';
    await c.service.createAccount(email);
    let s = await startSession({ env: cloudEnv(c.service) });
    try {
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(s, c.service, email);
      await s.call('POST', '/refresh', {});
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, WAIT);
      await press(s, '新建画布');
      await s.waitFor(`return !!document.querySelector('[role="dialog"] input');`, WAIT);
      await s.run(`const input = document.querySelector('[role="dialog"] input');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return true;`, 'Cached here');
      await press(s, '创建画布');
      await until('the new canvas is open', async () => (await s.run(ACTIVE))?.title === 'Cached here');
      // A new canvas is sent and then opened live by a workspace reload, which takes no edit
      // while it runs: the canvas shows "synced" in between.
      await until('the new canvas was sent and opened live', () => s.run(LIVE_AND_IDLE));
      await s.run(DROP_TEXT, 'kept on this device');
      await until('the note reached the service', async () => (await s.run(ACTIVE))?.count === 1 && (await s.run(SYNCED)));

      await s.close({ keepHome: true });
      await cut_off_api(c.service);
      s = await startSession({ env: cloudEnv(c.service), home: s.home });
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, WAIT);
      // The start opens the account's first canvas in the stored order, as offline; the
      // canvas made before opens from its row with its note.
      const cloudActive = `return !!document.querySelector('.canvas-row.active:not([data-row-id^="local:"])');`;
      await until('a cached canvas of the account opened', () => s.run(cloudActive)).catch(async (error) => {
        throw new Error(`${error.message}\n${await s.run('return document.body.innerText;')}`);
      });
      assert.equal(await s.run(`return document.body.innerText.includes('从左侧选择一张画布');`), false);
      // A click while the start's own opening runs finds the row disabled: it is clicked again.
      const opened = await until('the cached canvas opened with its note', async () => {
        const now = await s.run(ACTIVE);
        if (now?.title === 'Cached here') return now;
        await s.run(`[...document.querySelectorAll('[role="list"] .canvas-row')]
          .find((row) => row.querySelector('.canvas-row-title')?.textContent === 'Cached here' && !row.disabled)?.click();
          return true;`);
        return false;
      });
      assert.equal(opened.count, 1);

      // The service answers again: an edit made now reaches it.
      await clearFaults(c.service);
      // Reached again, the canvas rejoins its room by a workspace reload, which takes no edit
      // while it runs: the edit is made once that is done.
      await until('the canvas is live again', () => s.run(LIVE_AND_IDLE));
      await s.run(DROP_TEXT, 'typed once the service answers');
      await until('the window holds its edit', async () => (await s.run(ACTIVE))?.count === 2);
      await until('the edit reached the service', () => s.run(SYNCED));
    } finally {
      await s.close();
    }
  });
});
