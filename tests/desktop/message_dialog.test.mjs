// The host's message dialog with two labelled buttons, answered through real X input on a
// display of the test's own: the button chosen names the answer, and closing the dialog any
// other way answers "cancel". The one-button form still answers null.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { programPid, sleep, startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';

// The visible window of the program titled `title`, once it is mapped.
async function dialogWindow(display, session, title) {
  for (let i = 0; i < 100; i++) {
    try {
      const ids = (await display.xdotool('search', '--all', '--onlyvisible', '--pid', String(programPid(session)), '--name', `^${title}$`))
        .split(/\s+/)
        .filter(Boolean);
      if (ids.length) return ids[0];
    } catch {}
    await sleep(100);
  }
  throw new Error(`no dialog titled ${title}`);
}

async function geometry(display, id) {
  const shell = await display.xdotool('getwindowgeometry', '--shell', id);
  const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// The message dialog lays its buttons out side by side across its bottom edge, in the order
// they were added: the cancel label on the left, the ok label on the right.
const clickButton = (side) => async (display, id) => {
  const box = await geometry(display, id);
  const x = Math.round(box.width * (side === 'left' ? 0.25 : 0.75));
  await display.xdotool('mousemove', '--window', id, '--sync', String(x), String(box.height - 14), 'sleep', '0.2', 'click', '1');
};
const pressKey = (key) => async (display, id) => {
  await display.xdotool('windowactivate', '--sync', id);
  await display.xdotool('key', '--clearmodifiers', key);
};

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
    ['the right-hand button', clickButton('right'), 'ok'],
    ['the left-hand button', clickButton('left'), 'cancel'],
    ['Escape', pressKey('Escape'), 'cancel'],
    ["the window manager's close (Alt+F4)", pressKey('alt+F4'), 'cancel'],
  ];
  for (const [how, act, expected] of cases) {
    it(`answers "${expected}" for ${how}`, async () => {
      const title = `保存失败 ${expected} ${how.length}`;
      await open(how, {
        message: '最近的修改暂时无法写入本地数据库，已暂存到应急日志，下次启动时会自动恢复。',
        title,
        kind: 'warning',
        buttons: { ok: '仍然关闭', cancel: '返回' },
      });
      const id = await dialogWindow(display, s, title);
      await act(display, id);
      assert.deepEqual(await answerOf(how), { status: 200, value: expected });
    });
  }

  it('keeps the one OK button answering null, and refuses buttons without both labels', async () => {
    await open('one', { message: '只有一个按钮', title: 'one-button' });
    const id = await dialogWindow(display, s, 'one-button');
    await pressKey('Return')(display, id);
    assert.deepEqual(await answerOf('one'), { status: 200, value: null });

    const refused = await s.invoke('dialog.message', { message: 'x', buttons: { ok: '仍然关闭' } });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /buttons/);
  });
});
