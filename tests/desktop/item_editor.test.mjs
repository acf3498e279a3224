// The item editor dialog over a board in the desktop window, with the toolbar's shape menu
// and a themed select: pointer and keys through WebDriver, the page's shell storing what
// the dialog saves.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startHarnessWindow } from './input.mjs';
import { PREVIEW_FIELDS, linkItem, rectangleItem } from '../support/item_editor_fixtures.mjs';

const KEY = { ctrl: '\uE009', backspace: '\uE003', escape: '\uE00C', enter: '\uE007', tab: '\uE004', end: '\uE010', home: '\uE011', up: '\uE013', down: '\uE015', right: '\uE014', space: ' ' };

describe('the item editor in the desktop window', () => {
  let display;
  let s;

  before(async () => {
    ({ display, s } = await startHarnessWindow({
      page: 'page=item-editor&lang=zh-CN',
      ready: 'return document.body?.dataset.itemEditorReady === "true";',
    }));
  });

  after(async () => {
    await s?.close();
    await display?.stop();
  });

  const frames = () => s.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const state = () => s.run('return globalThis.__plumweftItemEditor.state();');
  const load = async (items, tool) => {
    await s.run('globalThis.__plumweftItemEditor.load(arguments[0], arguments[1] ?? undefined); return true;', items, tool ?? null);
    await s.waitFor('return document.querySelector(".modal") === null;');
  };
  const edit = async (id) => {
    await s.run('globalThis.__plumweftItemEditor.edit(arguments[0]); return true;', id);
    await s.waitFor('return document.querySelector("[role=dialog] form") !== null;');
  };
  const exists = (selector) => s.run('return document.querySelector(arguments[0]) !== null;', selector);
  const waitGone = (selector) => s.waitFor('return document.querySelector(arguments[0]) === null;', {}, selector);

  async function find(using, value) {
    const element = await s.call('POST', '/element', { using, value });
    return Object.values(element)[0];
  }
  // A real click on the element's centre.
  async function click(element) {
    await s.call('POST', `/element/${element}/click`, {});
    await frames();
  }
  const byLabel = (label) => find('css selector', `[aria-label="${label}"]`);
  const byText = (text, within = '') => find('xpath', `${within}//button[normalize-space(.)="${text}"]`);

  async function keys(...values) {
    const actions = values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await s.call('DELETE', '/actions');
    await frames();
  }
  const type = (text) => keys(...text);
  async function pressAt(x, y, button = 0) {
    const pointer = [{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button }, { type: 'pointerUp', button }];
    await s.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }] });
    await s.call('DELETE', '/actions');
    await frames();
  }
  const inputIn = (caption) =>
    find('xpath', `//div[@role="dialog"]//label[span[@class="field-label" and normalize-space(.)="${caption}"]]/*[self::input or self::textarea]`);
  async function replaceText(caption, text) {
    // Keys, not the driver's clear: that empties the input without an input event, which
    // the page would never learn of.
    await click(await inputIn(caption));
    await s.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.ctrl }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: KEY.ctrl }] }],
    });
    await s.call('DELETE', '/actions');
    await keys(KEY.backspace);
    if (text !== '') await type(text);
  }

  it('Cancel closes at once with changes; Escape asks, and with the question open only dismisses it', async () => {
    await load([linkItem()]);
    await edit('link');
    await keys(KEY.end);
    await type('x');
    await click(await byText('取消', '//div[@role="dialog"]'));
    await waitGone('[role=dialog]');
    assert.equal((await state()).closes, 1);

    await edit('link');
    await keys(KEY.end);
    await type('x');
    await keys(KEY.escape);
    assert.equal(await exists('[role=alertdialog]'), true);
    assert.equal(await s.run('return document.activeElement?.textContent;'), '保存');
    await keys(KEY.escape);
    assert.deepEqual([await exists('[role=alertdialog]'), await exists('[role=dialog]')], [false, true]);
    await keys(KEY.escape);
    await click(await byText('不保存', '//div[@role="alertdialog"]'));
    await waitGone('[role=dialog]');
    const after = await state();
    assert.deepEqual([after.saved.length, after.items[0].title], [0, '示例页面']);
  });

  it('"保存" in the question submits and a bad address still shows its error', async () => {
    await load([linkItem()]);
    await edit('link');
    await replaceText('网页地址', 'not an address');
    await keys(KEY.escape);
    await click(await byText('保存', '//div[@role="alertdialog"]'));
    assert.equal(await exists('[role=alertdialog]'), false);
    assert.equal(await s.run('return document.querySelector("[role=dialog] [role=alert]").textContent;'), '请输入有效的网址，例如 https://example.com');
    assert.equal((await state()).saved.length, 0);
  });

  it('a changed address clears the preview fields and an empty title becomes the host name', async () => {
    await load([linkItem()]);
    await edit('link');
    await replaceText('标题', '');
    await replaceText('网页地址', 'www.example.net/other');
    await click(await byText('保存', '//div[@role="dialog"]//form'));
    await waitGone('[role=dialog]');
    const saved = (await state()).saved[0];
    assert.deepEqual([saved.title, saved.url], ['www.example.net', 'https://www.example.net/other']);
    for (const key of PREVIEW_FIELDS) assert.equal(key in saved, false, key);
  });

  it('the transparency slider at 25 stores opacity 0.75', async () => {
    await load([rectangleItem()]);
    await edit('rect');
    await click(await find('css selector', '[role=group][aria-label="填充"] input[type=range]'));
    await keys(KEY.home, ...Array.from({ length: 25 }, () => KEY.right));
    assert.equal(await s.run('return document.querySelector("[role=group][aria-label=\\"填充\\"] output").textContent;'), '25%');
    await click(await byText('保存', '//div[@role="dialog"]//form'));
    await waitGone('[role=dialog]');
    assert.equal((await state()).saved[0].fillOpacity, 0.75);
  });

  it('the shape button leaves the ellipse tool, and with the select tool opens the menu', async () => {
    await load([], 'ellipse');
    const main = await byLabel('图形工具');
    await click(main);
    assert.deepEqual([(await state()).tool, await exists('[role=menu]')], ['select', false]);
    await click(main);
    assert.equal(await exists('[role=menu]'), true);
    await click(await byLabel('绘制菱形'));
    assert.deepEqual([(await state()).tool, await exists('[role=menu]')], ['diamond', false]);
  });

  it('the themed select follows its keys', async () => {
    await load([]);
    const combobox = await find('css selector', '[role=combobox]');
    const highlighted = () =>
      s.run(`const id = document.querySelector('[role=combobox]').getAttribute('aria-activedescendant');
        return id ? document.getElementById(id).textContent : null;`);
    const expanded = () => s.run('return document.querySelector("[role=combobox]").getAttribute("aria-expanded");');
    await s.run('document.querySelector("[role=combobox]").focus(); return true;');
    await keys(KEY.down);
    assert.deepEqual([await expanded(), await highlighted()], ['true', '简体中文']);
    await keys(KEY.up);
    assert.equal(await highlighted(), 'English');
    await keys(KEY.home, KEY.down);
    assert.equal(await highlighted(), '繁體中文');
    await keys(KEY.enter);
    assert.deepEqual([await expanded(), (await state()).language], ['false', 'zh-TW']);
    await keys(KEY.space);
    assert.deepEqual([await expanded(), await highlighted()], ['true', '繁體中文']);
    await keys(KEY.end, KEY.tab);
    assert.deepEqual([await expanded(), (await state()).language], ['false', 'zh-TW']);
    assert.ok(combobox);
  });

  it('the select closes on a press outside, on Escape and when the window loses focus', async () => {
    await load([]);
    const combobox = await find('css selector', '[role=combobox]');
    const expanded = () => s.run('return document.querySelector("[role=combobox]").getAttribute("aria-expanded");');
    await click(combobox);
    assert.equal(await expanded(), 'true');
    await pressAt(600, 500);
    assert.equal(await expanded(), 'false');
    await click(combobox);
    await keys(KEY.escape);
    assert.equal(await expanded(), 'false');
    await click(combobox);
    await s.run('window.dispatchEvent(new FocusEvent("blur")); return true;');
    await frames();
    assert.equal(await expanded(), 'false');
  });
});
