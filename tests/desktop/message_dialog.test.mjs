// The host's message dialog with two labelled buttons, answered through real X input: the
// button chosen names the answer, and closing the dialog any other way answers "cancel". The
// one-button form still answers null.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';
import { messageDialog } from './native_dialog.mjs';

describe('the two-button message dialog', () => {
  let display;
  let s;
  before(async () => {
    display = await startPrivateDisplay();
    s = await startSession({ env: { DISPLAY: display.name } });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
  });
  after(async () => {
    await s?.close();
    await display?.stop();
  });

  // Starts a dialog.message call; its answer lands in window.__answers[key].
  const open = (key, args) =>
    s.run(
      `const [key, args] = arguments;
       window.__answers ??= {};
       fetch('ipc://localhost/dialog.message', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args) })
         .then(async (res) => { window.__answers[key] = { status: res.status, value: await res.json() }; });
       return true;`,
      key,
      args,
    );
  const answerOf = (key) => s.waitFor(`return window.__answers?.[arguments[0]] ?? null;`, { timeout: 10000 }, key);

  const cases = [
    ['its ok button', (dialog) => dialog.click('ok'), 'ok'],
    ['its cancel button', (dialog) => dialog.click('cancel'), 'cancel'],
    ['Escape', (dialog) => dialog.press('Escape'), 'cancel'],
    ["the window manager's close (Alt+F4)", (dialog) => dialog.press('alt+F4'), 'cancel'],
  ];
  cases.forEach(([how, act, expected], index) => {
    it(`answers "${expected}" for ${how}`, async () => {
      const title = `保存失败 ${index}`;
      await open(how, {
        message: '最近的修改暂时无法写入本地数据库，已暂存到应急日志，下次启动时会自动恢复。',
        title,
        kind: 'warning',
        buttons: { ok: '仍然关闭', cancel: '返回' },
      });
      const dialog = await messageDialog(display, title);
      await act(dialog);
      assert.deepEqual(await answerOf(how), { status: 200, value: expected });
      assert.equal(await dialog.gone(), true);
    });
  });

  it('keeps the one OK button answering null, and refuses buttons without both labels', async () => {
    await open('one', { message: '只有一个按钮', title: 'one-button' });
    const dialog = await messageDialog(display, 'one-button');
    await dialog.press('Return');
    assert.deepEqual(await answerOf('one'), { status: 200, value: null });

    const refused = await s.invoke('dialog.message', { message: 'x', buttons: { ok: '仍然关闭' } });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /buttons/);
  });
});
