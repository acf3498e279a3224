// The rich text field in the desktop window, on its test page under the window's content
// policy: WebKit builds its own markup for the same keys, and the field must read it back
// the same way. Keys go through WebDriver actions; the real paste takes the X clipboard,
// filled by xclip on a display of the test's own.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { sleep } from './harness.mjs';
import { startHarnessWindow } from './input.mjs';
import { HOSTILE_MARKUP, inspectFieldScript, placeCaretScript } from '../support/rich_text_fixtures.mjs';
import { waitUntil } from '../support/deadline.mjs';

const KEY = {
  ctrl: '\uE009',
  shift: '\uE008',
  enter: '\uE007',
  backspace: '\uE003',
  delete: '\uE017',
  left: '\uE012',
  right: '\uE014',
};

describe('the rich text field in the desktop window', () => {
  let display;
  let s;

  before(async () => {
    ({ display, s } = await startHarnessWindow({
      page: 'page=rich-text&lang=zh-CN',
      ready: 'return globalThis.__plumweftRichText !== undefined;',
    }));
    // A clock the test moves: the field's history reads Date.now when it is mounted.
    await s.run(`const real = Date.now; globalThis.__clockShift = 0; Date.now = () => real() + globalThis.__clockShift;
      globalThis.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => globalThis.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
      globalThis.__pastes = 0;
      document.addEventListener('paste', (e) => { globalThis.__pastes += 1; globalThis.__pasteTypes = [...(e.clipboardData?.types ?? [])]; }, true);
      return true;`);
  });

  after(async () => {
    await s?.close();
    await display?.stop();
  });

  const frames = () => s.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const value = () => s.run('return globalThis.__plumweftRichText.value();');
  const content = async () => (await value()).content;
  const pressed = (name) => s.run(`return document.querySelector('button[aria-label="' + arguments[0] + '"]').getAttribute('aria-pressed');`, name);

  async function waitForContent(expected) {
    try {
      await s.waitFor('return globalThis.__plumweftRichText.value().content === arguments[0];', { timeout: 5000 }, expected);
    } catch {
      assert.equal(await content(), expected);
    }
  }

  async function actions(list) {
    await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: list }] });
    await s.call('DELETE', '/actions');
    await frames();
  }

  // xclip owns the clipboard only once it has read its input.
  async function clipboardOffers(target) {
    await waitUntil(`the clipboard to offer ${target}`, async () => {
      const targets = await new Promise((resolve) => {
        execFile('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { env: { ...process.env, DISPLAY: display.name } }, (error, stdout) =>
          resolve(error ? '' : stdout),
        );
      });
      return targets.split('\n').includes(target);
    });
  }

  // A real pointer press on a format bar button: the bar must keep the focus in the text.
  async function clickButton(label) {
    const found = await s.call('POST', '/element', { using: 'css selector', value: `button[aria-label="${label}"]` });
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': Object.values(found)[0] };
    const pointer = [{ type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await s.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }] });
    await s.call('DELETE', '/actions');
    await frames();
  }

  const tap = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
  const type = (text) => actions([...text].flatMap(tap));
  const press = (...values) => actions(values.flatMap(tap));
  // A chord: the modifiers held around one key.
  const chord = (modifiers, key) =>
    actions([
      ...modifiers.map((value) => ({ type: 'keyDown', value })),
      ...tap(key),
      ...[...modifiers].reverse().map((value) => ({ type: 'keyUp', value })),
    ]);

  async function load(loaded, caret = loaded.content.length, end = caret) {
    const textRuns = loaded.textRuns ?? (loaded.content === '' ? [] : [{ text: loaded.content }]);
    await s.run('globalThis.__plumweftRichText.load(arguments[0]); return true;', { content: loaded.content, textRuns });
    await s.waitFor(`const area = document.querySelector('[role="textbox"]');
      return area !== null && area.textContent === arguments[0] && document.activeElement === area;`, {}, loaded.content.replace(/\n/g, ''));
    await select(caret, end);
  }

  async function select(start, end = start) {
    await s.run(`return (${placeCaretScript})(...arguments);`, start, end);
    await frames();
  }

  it('undoes a word at a time and a pause as its own step; Ctrl+Y and Ctrl+Shift+Z redo', async () => {
    await load({ content: '' });
    await type('hello world');
    await waitForContent('hello world');
    await chord([KEY.ctrl], 'z');
    assert.equal(await content(), 'hello ');
    await chord([KEY.ctrl], 'z');
    assert.equal(await content(), '');
    await chord([KEY.ctrl], 'y');
    assert.equal(await content(), 'hello ');
    await chord([KEY.ctrl, KEY.shift], 'z');
    assert.equal(await content(), 'hello world');

    await load({ content: '' });
    await type('ab');
    await s.run('globalThis.__clockShift += 1500; return true;');
    await type('cd');
    await waitForContent('abcd');
    await chord([KEY.ctrl], 'z');
    assert.equal(await content(), 'ab');
    await chord([KEY.ctrl], 'z');
    assert.equal(await content(), '');
  });

  it('continues and ends list lines on Enter, removes a marker on Backspace, renumbers after a deletion', async () => {
    await load({ content: '1. a' });
    await press(KEY.enter);
    await type('b');
    await waitForContent('1. a\n2. b');
    await press(KEY.enter);
    await waitForContent('1. a\n2. b\n3. ');
    await press(KEY.enter);
    await waitForContent('1. a\n2. b\n');
    await type('plain');
    await waitForContent('1. a\n2. b\nplain');

    await load({ content: 'x\n☐ ' });
    await press(KEY.backspace);
    await waitForContent('x\n');
    await type('y');
    await waitForContent('x\ny');

    // WebKit's own line break and deletion on an ordinary line.
    await load({ content: 'ab' }, 1);
    await press(KEY.enter);
    await waitForContent('a\nb');
    await type('c');
    await waitForContent('a\ncb');
    await press(KEY.left, KEY.backspace);
    await waitForContent('acb');
    await select(3);
    await chord([KEY.shift], KEY.enter);
    await waitForContent('acb\n');
    await type('d');
    await waitForContent('acb\nd');

    await load({ content: '1. a\n2. b\n3. c' }, 5, 10);
    await press(KEY.delete);
    await waitForContent('1. a\n2. c');
  });

  it('a list button keeps the caret and undo brings back lines and caret', async () => {
    await load({ content: 'a\nb' }, 3);
    await clickButton('复选框');
    await waitForContent('a\n☐ b');
    await frames();
    assert.equal(await pressed('复选框'), 'true');
    assert.equal(await s.run('return document.activeElement?.getAttribute("role");'), 'textbox');
    await type('X');
    await waitForContent('a\n☐ bX');
    await chord([KEY.ctrl], 'z');
    await chord([KEY.ctrl], 'z');
    assert.equal(await content(), 'a\nb');
    await type('Y');
    await waitForContent('a\nbY');
  });

  it('formats with Ctrl+B, I, U, Shift+X and Shift+H, and takes the marks off again', async () => {
    await load({ content: 'one two' }, 0, 3);
    for (const [modifiers, key, name] of [
      [[KEY.ctrl], 'b', '粗体'],
      [[KEY.ctrl], 'i', '斜体'],
      [[KEY.ctrl], 'u', '下划线'],
      [[KEY.ctrl, KEY.shift], 'x', '删除线'],
      [[KEY.ctrl, KEY.shift], 'h', '高亮'],
    ]) {
      await chord(modifiers, key);
      await s.waitFor(`return document.querySelector('button[aria-label="' + arguments[0] + '"]').getAttribute('aria-pressed') === 'true';`, {}, name);
    }
    assert.deepEqual((await value()).textRuns, [
      { text: 'one', bold: true, italic: true, underline: true, strike: true, highlight: 'yellow' },
      { text: ' two' },
    ]);
    for (const [modifiers, key] of [[[KEY.ctrl], 'b'], [[KEY.ctrl], 'i'], [[KEY.ctrl], 'u'], [[KEY.ctrl, KEY.shift], 'x'], [[KEY.ctrl, KEY.shift], 'h']]) {
      await chord(modifiers, key);
    }
    assert.deepEqual(await value(), { content: 'one two', textRuns: [{ text: 'one two' }] });
    await select(4, 7);
    await clickButton('粗体');
    await clickButton('高亮');
    assert.deepEqual((await value()).textRuns, [{ text: 'one ' }, { text: 'two', bold: true, highlight: 'yellow' }]);

    await load({ content: 'ab' });
    await chord([KEY.ctrl], 'b');
    await type('c');
    await waitForContent('abc');
    assert.deepEqual((await value()).textRuns, [{ text: 'ab' }, { text: 'c', bold: true }]);
  });

  it('hostile markup by paste, by the real clipboard and by drop leaves only text behind, under the window policy', async () => {
    const resources = () => s.run('return performance.getEntriesByType("resource").map((entry) => entry.name);');
    const before = await resources();
    const clean = async (what) => {
      await frames();
      assert.deepEqual(await s.run(`return (${inspectFieldScript})();`), { canary: null, foreign: [], runs: [] }, what);
    };
    for (const [name, html] of HOSTILE_MARKUP) {
      await load({ content: 'x' });
      await s.run(`const data = new DataTransfer();
        data.setData('text/html', arguments[0]);
        data.setData('text/plain', 'plain');
        document.querySelector('[role="textbox"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        return true;`, html);
      await waitForContent('xplain');
      await clean(`${name}: paste event`);

      // The X clipboard holding only the markup: nothing of it goes in.
      const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/html', '-i'], {
        env: { ...process.env, DISPLAY: display.name },
        stdio: ['pipe', 'ignore', 'ignore'],
      });
      owner.stdin.end(html);
      try {
        await load({ content: 'y' });
        await clipboardOffers('text/html');
        const pastes = await s.run('return globalThis.__pastes;');
        await chord([KEY.ctrl], 'v');
        await s.waitFor('return globalThis.__pastes > arguments[0];', {}, pastes);
        assert.ok((await s.run('return globalThis.__pasteTypes;')).includes('text/html'), `${name}: the paste carried the markup`);
        assert.equal(await content(), 'y', `${name}: clipboard markup`);
        await clean(`${name}: clipboard paste`);
      } finally {
        owner.kill();
      }

      await load({ content: 'kept' });
      const refused = await s.run(`const data = new DataTransfer();
        data.setData('text/html', arguments[0]);
        data.setData('text/plain', arguments[0]);
        const area = document.querySelector('[role="textbox"]');
        const r = area.getBoundingClientRect();
        const init = { dataTransfer: data, bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 };
        const over = new DragEvent('dragover', init);
        area.dispatchEvent(over);
        const drop = new DragEvent('drop', init);
        area.dispatchEvent(drop);
        return [over.defaultPrevented, drop.defaultPrevented];`, html);
      assert.deepEqual(refused, [true, true], `${name}: drop refused`);
      assert.equal(await content(), 'kept');
      await clean(`${name}: drop`);
    }
    assert.deepEqual((await resources()).filter((entry) => !before.includes(entry)), []);
    assert.deepEqual(await s.run('return globalThis.__violations;'), []);
  });
});
