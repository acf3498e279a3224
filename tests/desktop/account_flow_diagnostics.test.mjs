// The account's way through the desktop window (account_flow.mjs): the diagnostics report, with
// the service stopped. Each file has its own service, account, display and data folder; each
// case waits for what the window shows.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { present, WAIT, SHELL, press, waitForText, accountFlowForFile, openAccountDialog } from './account_flow.mjs';

describe('the account flow in the desktop window', () => {
  const flow = accountFlowForFile();

  it('copies a diagnostics report naming this platform', async () => {
    await flow.signInFromPrompt();
    await flow.service.stop();
    await flow.withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      // With the service stopped a new canvas is kept on the device, its upload fails, and the
      // canvas manager opens on it as waiting to be sent.
      await press(s, '新建画布');
      await s.waitFor(present('.modal-backdrop input'), WAIT);
      const [field] = await s.call('POST', '/elements', { using: 'css selector', value: '.modal-backdrop input' });
      await s.call('POST', `/element/${Object.values(field)[0]}/value`, { text: 'Offline canvas' });
      await press(s, '创建画布');
      await waitForText(s, 'body', '云端保存未完成，待上传内容已保留。请重试。');
      await s.waitFor(present('.settings-dialog tr[data-row-id]'), WAIT);
      const row = await s.run(`return [...document.querySelectorAll('.settings-dialog tr[data-row-id]')].map((tr) => tr.innerText).find((text) => text.includes('Offline canvas')) ?? '';`);
      assert.match(row, /有待上传的更改|离线，等待上传|上传未完成/);
      await press(s, '关闭');
      await s.waitFor(`return document.querySelector('.modal-backdrop') === null;`, WAIT);
      // The account data could not load either: the dialog's error notice offers the report
      // under its technical details.
      await openAccountDialog(s);
      await s.waitFor(present('.account-notice.error summary'), WAIT);
      const [summary] = await s.call('POST', '/elements', { using: 'css selector', value: '.account-notice.error summary' });
      await s.call('POST', `/element/${Object.values(summary)[0]}/click`, {});
      await press(s, '复制诊断信息');
      await s.waitFor(`return document.body.innerText.includes('已复制');`, WAIT);
      const copied = await s.invoke('clipboard.read_text');
      assert.equal(copied.ok, true, JSON.stringify(copied));
      assert.match(copied.value, /desktop-linux/);
    });
  });
});
