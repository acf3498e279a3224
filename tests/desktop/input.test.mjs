// Real pointer, wheel and key input in the program's window through the input helper: the
// page sees what a user's devices send, modifiers and button releases included.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, startSession } from './harness.mjs';
import { startPrivateDisplay, windowInput } from './input.mjs';

// A target over everything else in the page that records the pointer and wheel events it
// gets; keys are recorded wherever the focus is.
const INSTALL_TARGET = `
  const target = document.createElement('div');
  target.id = 'input-target';
  target.style.cssText = 'position:fixed;left:40%;top:40%;width:200px;height:160px;z-index:2147483647;background:#c33';
  document.body.append(target);
  window.__inputEvents = [];
  const record = (e) => window.__inputEvents.push({
    type: e.type, button: e.button, key: e.key, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, deltaX: e.deltaX, deltaY: e.deltaY,
  });
  for (const type of ['wheel', 'mousedown', 'mouseup']) target.addEventListener(type, record, { capture: true });
  for (const type of ['keydown', 'keyup']) window.addEventListener(type, record, { capture: true });
  return true;`;

describe('real input in the window', () => {
  let display;
  let s;
  let input;
  before(async () => {
    display = await startPrivateDisplay();
    s = await startSession({ env: { DISPLAY: display.name } });
    await s.waitForWindow('main');
    await s.run(INSTALL_TARGET);
    input = await windowInput(s, display);
  });
  after(async () => {
    await s?.close();
    await display?.stop();
  });

  const take = async (type, count = 1) => {
    const events = await s.waitFor(
      'const found = window.__inputEvents.filter((e) => e.type === arguments[0]); return found.length >= arguments[1] && found;',
      {},
      type,
      count,
    );
    await s.run('window.__inputEvents = []; return true;');
    return events;
  };

  for (const { modifiers, held } of [
    { modifiers: ['ctrl'], held: { ctrlKey: true, shiftKey: false } },
    { modifiers: ['shift'], held: { ctrlKey: false, shiftKey: true } },
    { modifiers: [], held: { ctrlKey: false, shiftKey: false } },
  ]) {
    it(`a wheel with ${modifiers.join('+') || 'no key'} held reaches the page with its modifiers`, async () => {
      await input.pointAt('#input-target');
      await input.wheel({ dy: 1, modifiers });
      const [wheel] = await take('wheel');
      assert.deepEqual({ ctrlKey: wheel.ctrlKey, shiftKey: wheel.shiftKey }, held);
      assert.ok(wheel.deltaY > 0 || (held.shiftKey && wheel.deltaX > 0), JSON.stringify(wheel));
    });
  }

  it('a middle button press and its release both arrive', async () => {
    await input.pointAt('#input-target');
    await input.buttonDown(2);
    const [down] = await take('mousedown');
    assert.equal(down.button, 1);
    await input.buttonUp(2);
    const [up] = await take('mouseup');
    assert.equal(up.button, 1);
  });

  it('a right click opens no menu of the engine: the next left click reaches the page', async () => {
    await input.pointAt('#input-target');
    await display.xdotool('click', '3');
    assert.equal((await take('mousedown'))[0].button, 2);
    // An open native menu holds the pointer and swallows the click that closes it.
    await sleep(300);
    await display.xdotool('click', '1');
    const [down] = await take('mousedown');
    assert.equal(down.button, 0);
  });

  it('keys pressed with a modifier held arrive with it', async () => {
    await input.pointAt('#input-target');
    await input.keyDown('shift');
    await input.press('a');
    await input.keyUp('shift');
    const keys = await take('keyup', 2);
    const typed = keys.find((k) => k.key === 'A');
    assert.ok(typed && keys.some((k) => k.key === 'Shift'), JSON.stringify(keys));
    assert.equal(typed.shiftKey, true);
  });
});
