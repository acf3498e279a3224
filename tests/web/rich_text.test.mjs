// The rich text field in Chromium on its test page, with real keys, a real input method
// through the DevTools protocol, real paste and real drops. jsdom has no editing, and the
// engine's own markup for Enter, Backspace and formatting is what the field must read back.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, open_page, screenshot } from './browser.mjs';
import { HOSTILE_MARKUP, inspectFieldScript, placeCaretScript } from '../support/rich_text_fixtures.mjs';
import { budget } from '../support/deadline.mjs';

const web = harness_edition_for_suite();

async function open() {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN', viewport: { width: 900, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.origin });
  await page.clock.install();
  await page.goto(`${web.origin}/harness/index.html?page=rich-text&lang=zh-CN`);
  await page.waitForFunction(() => globalThis.__plumweftRichText !== undefined);
  await page.evaluate((body) => {
    globalThis.__placeCaret = new Function(`return (${body}).apply(null, arguments);`);
  }, placeCaretScript.toString());
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  return { page, context, errors, requests };
}

async function withPage(body) {
  const opened = await open();
  try {
    await body(opened);
    assert.deepEqual(opened.errors, []);
  } catch (error) {
    await screenshot(opened.page, `rich-text-failure-${Date.now()}`);
    throw error;
  } finally {
    await opened.context.close();
  }
}

const area = (page) => page.getByRole('textbox', { name: '内容' });
const button = (page, name) => page.getByRole('toolbar', { name: '文字格式' }).getByRole('button', { name, exact: true });
const value = (page) => page.evaluate(() => globalThis.__plumweftRichText.value());
const content = async (page) => (await value(page)).content;

// Mounts the field afresh with a value and puts the caret at `caret` (default: the end).
async function load(page, loaded, caret) {
  const textRuns = loaded.textRuns ?? (loaded.content === '' ? [] : [{ text: loaded.content }]);
  await page.evaluate((v) => globalThis.__plumweftRichText.load(v), { content: loaded.content, textRuns });
  await page.waitForFunction((text) => document.querySelector('[role="textbox"]')?.textContent === text.replace(/\n/g, ''), loaded.content);
  await placeCaret(page, caret ?? loaded.content.length);
}

async function placeCaret(page, start, end = start) {
  await page.evaluate(([s, e]) => globalThis.__placeCaret(s, e), [start, end]);
}

async function waitForContent(page, expected) {
  try {
    await page.waitForFunction((text) => globalThis.__plumweftRichText.value().content === text, expected, { timeout: budget(5000) });
  } catch {
    assert.equal(await content(page), expected);
  }
}

const pressed = (page, name) => button(page, name).getAttribute('aria-pressed');

describe('rich text field in Chromium', () => {
  it('undoes a word at a time and a pause as its own step, and redoes with both redo keys', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: '' });
      await page.keyboard.type('hello world');
      await waitForContent(page, 'hello world');
      const undoSteps = [];
      for (let i = 0; i < 2; i++) {
        await page.keyboard.press('Control+z');
        undoSteps.push(await content(page));
      }
      assert.deepEqual(undoSteps, ['hello ', '']);
      await page.keyboard.press('Control+y');
      assert.equal(await content(page), 'hello ');
      await page.keyboard.press('Control+Shift+z');
      assert.equal(await content(page), 'hello world');

      // No white space between the two halves: only the pause splits them.
      await load(page, { content: '' });
      await page.keyboard.type('ab');
      await page.clock.fastForward(1500);
      await page.keyboard.type('cd');
      await waitForContent(page, 'abcd');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), 'ab');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), '');

      // Within the second, without white space, typing stays one step.
      await page.keyboard.type('xy');
      await page.clock.fastForward(500);
      await page.keyboard.type('z');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), '');
    });
  });

  it('a navigation key and a click end the typing step, and the engine undo goes to the field history', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: '' });
      await page.keyboard.type('ab');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.type('cd');
      await waitForContent(page, 'abcd');
      // A click in the text ends the step too (here at the end of the line).
      const box = await area(page).boundingBox();
      await page.mouse.click(box.x + box.width - 20, box.y + 20);
      await page.keyboard.type('ef');
      await waitForContent(page, 'abcdef');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), 'abcd');
      // The engine's own undo (as from its menu) arrives as historyUndo and is the field's;
      // the key that carries it is none of the field's. (Its redo is offered only while the
      // engine has something of its own to redo, which it never has here.)
      const cdp = await page.context().newCDPSession(page);
      const command = async (name) => {
        for (const type of ['rawKeyDown', 'keyUp']) {
          await cdp.send('Input.dispatchKeyEvent', { type, key: 'F24', code: 'F24', windowsVirtualKeyCode: 135, commands: type === 'keyUp' ? [] : [name] });
        }
      };
      await command('undo');
      assert.equal(await content(page), 'ab');
    });
  });

  it('continues list lines on Enter, ends an empty one, and Backspace removes a marker', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: '1. a' });
      await page.keyboard.press('Enter');
      await page.keyboard.type('b');
      await waitForContent(page, '1. a\n2. b');
      await page.keyboard.press('Enter');
      await waitForContent(page, '1. a\n2. b\n3. ');
      await page.keyboard.press('Enter');
      await waitForContent(page, '1. a\n2. b\n');
      await page.keyboard.type('plain');
      await waitForContent(page, '1. a\n2. b\nplain');

      await load(page, { content: 'x\n☐ ' });
      await page.keyboard.press('Backspace');
      await waitForContent(page, 'x\n');
      await page.keyboard.type('y');
      await waitForContent(page, 'x\ny');

      // An ordinary line: Enter and Backspace are the engine's own.
      await load(page, { content: 'ab' }, 1);
      await page.keyboard.press('Enter');
      await waitForContent(page, 'a\nb');
      await page.keyboard.press('Backspace');
      await waitForContent(page, 'ab');
      // Shift+Enter: the engine's line break inside the line, at its end too.
      await placeCaret(page, 2);
      await page.keyboard.press('Shift+Enter');
      await waitForContent(page, 'ab\n');
      await page.keyboard.type('c');
      await waitForContent(page, 'ab\nc');

      // Deleting a numbered line renumbers the rest.
      await load(page, { content: '1. a\n2. b\n3. c' }, 5);
      await placeCaret(page, 5, 10);
      await page.keyboard.press('Delete');
      await waitForContent(page, '1. a\n2. c');
    });
  });

  it('a list button keeps the caret, shows as pressed, and undo restores lines and caret', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: 'a\nb' }, 3);
      await button(page, '复选框').click();
      await waitForContent(page, 'a\n☐ b');
      assert.equal(await pressed(page, '复选框'), 'true');
      assert.equal(await pressed(page, '数字编号'), 'false');
      await page.keyboard.type('X');
      await waitForContent(page, 'a\n☐ bX');

      await page.keyboard.press('Control+z');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), 'a\nb');
      await page.keyboard.type('Y');
      await waitForContent(page, 'a\nbY');

      // Both lines selected: numbered, then off again.
      await placeCaret(page, 0, 4);
      await button(page, '数字编号').click();
      await waitForContent(page, '1. a\n2. bY');
      await button(page, '数字编号').click();
      await waitForContent(page, 'a\nbY');
    });
  });

  it('formats the selection with the shortcuts and buttons, and reads the result back as runs', async () => {
    await withPage(async ({ page }) => {
      assert.equal(await button(page, '粗体').getAttribute('title'), '粗体 · Ctrl + B');
      assert.equal(await button(page, '删除线').getAttribute('title'), '删除线 · Ctrl + Shift + X');
      await load(page, { content: 'one two' });
      await placeCaret(page, 0, 3);
      const cases = [
        ['Control+b', '粗体', 'bold'],
        ['Control+i', '斜体', 'italic'],
        ['Control+u', '下划线', 'underline'],
        ['Control+Shift+x', '删除线', 'strike'],
      ];
      for (const [key, name, mark] of cases) {
        await page.keyboard.press(key);
        await page.waitForFunction((m) => globalThis.__plumweftRichText.value().textRuns[0]?.[m] === true, mark);
        await page.waitForFunction((n) => document.querySelector(`button[aria-label="${n}"]`).getAttribute('aria-pressed') === 'true', name);
      }
      await page.keyboard.press('Control+Shift+h');
      assert.deepEqual((await value(page)).textRuns, [
        { text: 'one', bold: true, italic: true, underline: true, strike: true, highlight: 'yellow' },
        { text: ' two' },
      ]);
      await page.waitForFunction(() => document.querySelector('button[aria-label="高亮"]').getAttribute('aria-pressed') === 'true');

      // The same keys and the buttons take the marks off again; the text stays.
      await page.keyboard.press('Control+Shift+h');
      await button(page, '粗体').click();
      await button(page, '斜体').click();
      await page.keyboard.press('Control+u');
      await page.keyboard.press('Control+Shift+x');
      await page.waitForFunction(() => globalThis.__plumweftRichText.value().textRuns.length === 1);
      assert.deepEqual(await value(page), { content: 'one two', textRuns: [{ text: 'one two' }] });
      assert.equal(await pressed(page, '粗体'), 'false');

      // Each format step is one undo step, and the focus never left the text.
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'textbox');
      await page.keyboard.press('Control+z');
      assert.deepEqual((await value(page)).textRuns[0], { text: 'one', strike: true });

      // A collapsed caret: the next typed text takes the mark.
      await load(page, { content: 'ab' });
      await page.keyboard.press('Control+b');
      await page.keyboard.type('c');
      await waitForContent(page, 'abc');
      assert.deepEqual((await value(page)).textRuns, [{ text: 'ab' }, { text: 'c', bold: true }]);
    });
  });

  it('takes a value handed back as a copy as its own, and one from outside as a step', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: 'xy' }, 1);
      await page.evaluate(() => globalThis.__plumweftRichText.copyBack(true));
      await page.keyboard.type('ab');
      await waitForContent(page, 'xaby');

      await page.evaluate(() => globalThis.__plumweftRichText.replace({ content: 'new', textRuns: [{ text: 'new', italic: true }] }));
      await waitForContent(page, 'new');
      assert.equal(await page.evaluate(() => document.querySelector('[role="textbox"]').innerHTML), '<p><em>new</em></p>');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), 'xaby');
    });
  });

  it('reports only font sizes from 8 to 200', async () => {
    await withPage(async ({ page }) => {
      const size = page.getByRole('spinbutton', { name: '字号' });
      for (const [typed, reported] of [['7', 15], ['201', 15], ['30', 30], ['', 30], ['8', 8], ['200', 200]]) {
        await size.fill(typed);
        assert.equal(await page.evaluate(() => globalThis.__plumweftRichText.fontSize()), reported, `typed "${typed}"`);
      }
    });
  });

  it('an input method is reported as it goes and recorded as one insert at its end', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: 'a ' });
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Input.imeSetComposition', { text: 'ni', selectionStart: 2, selectionEnd: 2 });
      await waitForContent(page, 'a ni');
      await cdp.send('Input.imeSetComposition', { text: 'nih', selectionStart: 3, selectionEnd: 3 });
      await waitForContent(page, 'a nih');
      await cdp.send('Input.insertText', { text: '你好' });
      await waitForContent(page, 'a 你好');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), 'a ');
      await page.keyboard.press('Control+Shift+z');
      assert.equal(await content(page), 'a 你好');
    });
  });

  it('turns spell checking off above 65,536 units and list tracking off above 20,000 characters', async () => {
    await withPage(async ({ page }) => {
      const spell = () => page.evaluate(() => document.querySelector('[role="textbox"]').spellcheck);
      await load(page, { content: 'a'.repeat(65_536) });
      assert.equal(await spell(), true);
      await page.keyboard.type('b');
      await waitForContent(page, `${'a'.repeat(65_536)}b`);
      assert.equal(await spell(), false);

      const long = `${'x'.repeat(20_000)}\n☐ item`;
      await load(page, { content: long, textRuns: [{ text: long.slice(0, -4) }, { text: 'item', bold: true }] });
      await page.keyboard.type('s');
      await page.waitForFunction(() => document.querySelector('button[aria-label="粗体"]').getAttribute('aria-pressed') === 'true');
      assert.equal(await pressed(page, '复选框'), 'false');
    });
  });

  it('a paste past the content limit is cut to it at once, never inside a character, and says so', async () => {
    const LIMIT = 2_097_152;
    await withPage(async ({ page }) => {
      const paste = (text) =>
        page.evaluate((pasted) => {
          const data = new DataTransfer();
          data.setData('text/plain', pasted);
          document.querySelector('[role="textbox"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        }, text);
      const bytes = (text) => Buffer.byteLength(text, 'utf8');
      // [field content, selection, pasted text, expected content]: the selection is replaced, so
      // its bytes are room; four-byte characters stop the cut at a whole one.
      const cases = [
        ['ab', [1, 2], 'x'.repeat(5_000_000), 'a' + 'x'.repeat(LIMIT - 1)],
        ['a', [1, 1], '😀'.repeat(600_000), 'a' + '😀'.repeat(Math.floor((LIMIT - 1) / 4))],
        ['a', [1, 1], 'x'.repeat(LIMIT - 1), 'a' + 'x'.repeat(LIMIT - 1)],
      ];
      for (const [loaded, [start, end], pasted, expected] of cases) {
        await load(page, { content: loaded });
        await placeCaret(page, start, end);
        await paste(pasted);
        await page.waitForFunction((length) => globalThis.__plumweftRichText.value().content.length === length, expected.length, { timeout: budget(10000) });
        const got = await content(page);
        assert.equal(got === expected, true, `${bytes(got)} bytes kept of ${bytes(pasted)} pasted`);
        assert.equal(await page.evaluate(() => globalThis.__plumweftRichText.pasteCuts()), bytes(pasted) + bytes(loaded) - bytes(loaded.slice(start, end)) > LIMIT ? 1 : 0);
      }
    });
  });

  it('hostile markup by paste and by drop leaves only text behind', async () => {
    await withPage(async ({ page, requests }) => {
      const cdp = await page.context().newCDPSession(page);
      const clean = async (what) => {
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.deepEqual(await page.evaluate(inspectFieldScript), { canary: null, foreign: [], runs: [] }, what);
      };
      for (const [name, html] of HOSTILE_MARKUP) {
        // A paste event carrying the markup beside a plain flavour: only the plain text goes in.
        await load(page, { content: 'x' });
        await page.evaluate(
          ([markup]) => {
            const data = new DataTransfer();
            data.setData('text/html', markup);
            data.setData('text/plain', 'plain');
            const root = document.querySelector('[role="textbox"]');
            root.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
          },
          [html],
        );
        await waitForContent(page, 'xplain');
        await clean(`${name}: paste event`);

        // The real clipboard and the paste key: the markup's source arrives as text.
        await page.evaluate(async ([markup]) => {
          await navigator.clipboard.write([
            new ClipboardItem({
              'text/html': new Blob([markup], { type: 'text/html' }),
              'text/plain': new Blob([markup], { type: 'text/plain' }),
            }),
          ]);
        }, [html]);
        await load(page, { content: '' });
        await page.keyboard.press('Control+v');
        await waitForContent(page, html);
        await clean(`${name}: paste key`);

        // A real drop from outside the page: refused.
        await load(page, { content: 'kept' });
        const box = await area(page).boundingBox();
        const point = { x: box.x + 20, y: box.y + 20 };
        const data = { items: [{ mimeType: 'text/html', data: html }, { mimeType: 'text/plain', data: html }], dragOperationsMask: 1 | 2 | 16 };
        for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...point, data });
        await clean(`${name}: drop`);
        assert.equal(await content(page), 'kept', `${name}: drop refused`);
      }
      assert.deepEqual(requests, []);
    });
  });

  it('markup put in by an engine command, which no beforeinput announces, is cut down to text and marks', async () => {
    await withPage(async ({ page }) => {
      await load(page, { content: 'a' });
      await page.evaluate(() => document.execCommand('insertHTML', false, '<b>bold</b><span style="color:red" title="t">red</span><p class="c">p</p>'));
      assert.deepEqual(await value(page), { content: 'aboldred\np', textRuns: [{ text: 'a' }, { text: 'bold', bold: true }, { text: 'red\np' }] });
      assert.equal(await page.evaluate(() => document.querySelector('[role="textbox"]').innerHTML), '<p>a<strong>bold</strong>red</p><p>p</p>');
      await page.keyboard.press('Control+z');
      assert.equal(await content(page), 'a');
    });
  });
});
