// The editor's controls in Chromium with real mouse and keyboard input: the context menu's
// placement near the window's corner, its keys and the ways it closes; the keyboard's
// conditions against a real text selection, a real search field and a real note editor.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, open_page, screenshot } from './browser.mjs';

const VIEW = { width: 900, height: 600 };
const web = harness_edition_for_suite();

async function open() {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN', viewport: VIEW });
  await page.goto(`${web.origin}/harness/index.html?page=menus&lang=zh-CN`);
  await page.waitForSelector('body[data-harness-page="menus"]');
  return { page, context, errors };
}

const menu = (page) => page.locator('[role="menu"]');
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);
const chosen = (page) => page.evaluate(() => globalThis.__plumweftMenus?.chosen ?? []);
const commands = (page) => page.evaluate(() => globalThis.__plumweftMenus?.commands ?? []);

describe('context menu in Chromium', () => {
  it('opened at the bottom-right corner keeps its whole box 8 px inside the window', async () => {
    const { page, context, errors } = await open();
    try {
      await page.mouse.click(VIEW.width - 3, VIEW.height - 3, { button: 'right' });
      await menu(page).waitFor();
      const box = await menu(page).boundingBox();
      assert.ok(box, 'the menu has a box');
      assert.ok(Math.abs(box.x + box.width - (VIEW.width - 8)) < 1, `right edge at ${box.x + box.width}`);
      assert.ok(Math.abs(box.y + box.height - (VIEW.height - 8)) < 1, `bottom edge at ${box.y + box.height}`);
      await screenshot(page, 'context-menu-corner');

      await page.mouse.click(100, 120, { button: 'right' });
      await page.waitForFunction(() => {
        const rect = document.querySelector('[role="menu"]')?.getBoundingClientRect();
        return rect !== undefined && rect.left === 100 && rect.top === 120;
      });
      assert.equal(await menu(page).count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('focuses the first enabled entry, walks the enabled ones cyclically and runs one with Enter', async () => {
    const { page, context, errors } = await open();
    try {
      await page.mouse.click(300, 100, { button: 'right' });
      await menu(page).waitFor();
      // "编辑" is disabled for a selection of two.
      assert.equal(await focusedLabel(page), '复制');
      const walk = [];
      for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp']) {
        await page.keyboard.press(key);
        walk.push(await focusedLabel(page));
      }
      // "取消编组" is disabled: the walk skips it.
      assert.deepEqual(walk, ['创建副本', '编组', '对齐…', '编组', '创建副本', '复制', '删除']);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await menu(page).waitFor({ state: 'detached' });
      assert.deepEqual(await chosen(page), ['reorder:back']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('closes on Escape, Tab and a press outside; a right click on the menu keeps it', async () => {
    const { page, context, errors } = await open();
    try {
      for (const close of [() => page.keyboard.press('Escape'), () => page.keyboard.press('Tab'), () => page.mouse.click(30, 30)]) {
        await page.mouse.click(400, 200, { button: 'right' });
        await menu(page).waitFor();
        const entry = await menu(page).locator('button', { hasText: '锁定' }).boundingBox();
        await page.mouse.click(entry.x + 5, entry.y + 5, { button: 'right' });
        assert.equal(await menu(page).count(), 1);
        await close();
        await menu(page).waitFor({ state: 'detached' });
      }
      assert.deepEqual(await chosen(page), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('editor keyboard in Chromium', () => {
  it('Ctrl+C with text of a note heading selected leaves the copy to the browser', async () => {
    const { page, context, errors } = await open();
    try {
      await page.getByTestId('heading').click({ clickCount: 3 });
      assert.match(await page.evaluate(() => String(window.getSelection())), /Cats and dogs/);
      await page.keyboard.press('Control+c');
      assert.deepEqual(await commands(page), []);
      await page.mouse.click(450, 450);
      assert.equal(await page.evaluate(() => String(window.getSelection())), '');
      await page.keyboard.press('Control+c');
      assert.deepEqual(await commands(page), ['copySelection']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('Backspace edits the search field, and deletes the selection on the canvas; a pick clears the search', async () => {
    const { page, context, errors } = await open();
    try {
      const field = page.getByRole('searchbox', { name: '搜索' });
      await field.click();
      await page.keyboard.type('Cat');
      assert.deepEqual(await page.locator('.search-results li').allTextContents(), ['图形cats and dogs']);
      await page.keyboard.press('Backspace');
      assert.equal(await field.inputValue(), 'Ca');
      assert.deepEqual(await commands(page), []);
      await page.locator('.search-results button').click();
      assert.equal(await field.inputValue(), '');
      await page.mouse.click(450, 450);
      await page.keyboard.press('Backspace');
      assert.deepEqual(await commands(page), ['pick:a', 'deleteSelection']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a query of only spaces shows the empty result text', async () => {
    const { page, context, errors } = await open();
    try {
      await page.getByRole('searchbox', { name: '搜索' }).fill('   ');
      assert.equal(await page.locator('.search-empty').textContent(), '没有找到匹配的素材');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('Shift+R picks the rectangle tool; the immersive shortcut fires on the canvas but not in a note editor', async () => {
    const { page, context, errors } = await open();
    try {
      await page.mouse.click(450, 450);
      await page.keyboard.press('Shift+R');
      await page.keyboard.press('Control+Shift+F');
      await page.getByTestId('note-editor').click();
      await page.keyboard.press('Control+Shift+F');
      await page.keyboard.press('r');
      assert.deepEqual(await commands(page), ['rectangleTool', 'toggleImmersive']);
      assert.equal(await page.getByTestId('note-editor').textContent(), 'a noter');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
