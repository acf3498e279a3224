// The editor's context menu in Chromium with real mouse and keyboard input: placement inside
// the window near its corner, focus and the arrow keys over enabled entries, and the ways it
// closes.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, start_harness_edition } from './browser.mjs';

const VIEW = { width: 900, height: 600 };
let web;

before(async () => {
  web = await start_harness_edition();
});

after(async () => {
  await web?.close();
});

async function open() {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: VIEW });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${web.origin}/harness/index.html?page=menus&lang=zh-CN`);
  await page.waitForSelector('body[data-harness-page="menus"]');
  return { page, context, errors };
}

const menu = (page) => page.locator('[role="menu"]');
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);
const chosen = (page) => page.evaluate(() => globalThis.__plumweftMenus?.chosen ?? []);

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
