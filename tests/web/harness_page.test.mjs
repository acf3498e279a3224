// The test pages of ui/harness/ in Chromium, served by the cloud service beside the
// application pages: the page registry mounts a frame component by name, and the dialog page
// follows a language switch made inside the open dialog.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, open_page, screenshot } from './browser.mjs';

const web = harness_edition_for_suite();

async function open(query) {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN', viewport: { width: 900, height: 600 } });
  await page.goto(`${web.origin}/harness/index.html?${query}`);
  await page.waitForSelector('body[data-harness-page]');
  return { page, context, errors };
}

describe('harness pages in Chromium', () => {
  it('lists the registered pages when none is named', async () => {
    const { page, context, errors } = await open('page=nothing-by-this-name');
    try {
      assert.equal(await page.getAttribute('body', 'data-harness-page'), 'index');
      const names = await page.locator('[data-testid="harness-index"] a').allTextContents();
      assert.ok(names.includes('modal') && names.includes('window-bar'), names.join());
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('the dialog page: a language switch inside the open dialog relabels it at once', async () => {
    const { page, context, errors } = await open('page=modal&lang=zh-CN');
    try {
      const dialog = page.locator('[role="dialog"]');
      assert.equal(await dialog.getAttribute('aria-label'), '设置');
      assert.equal(await dialog.locator('.modal-header button').getAttribute('aria-label'), '关闭');
      await page.selectOption('[data-testid="language"]', 'zh-TW');
      await page.waitForSelector('[role="dialog"][aria-label="設定"]');
      assert.equal(await dialog.locator('h2').textContent(), '設定');
      assert.equal(await dialog.locator('.modal-header button').getAttribute('aria-label'), '關閉');
      assert.equal(await dialog.locator('.primary-button').textContent(), '完成');
      await page.selectOption('[data-testid="language"]', 'en');
      await page.waitForSelector('[role="dialog"][aria-label="Settings"]');
      assert.equal(await dialog.locator('.modal-header button').getAttribute('aria-label'), 'Close');
      assert.equal(await dialog.locator('.primary-button').textContent(), 'Done');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.deepEqual(errors, []);
      await screenshot(page, 'harness-modal-en');
    } finally {
      await context.close();
    }
  });

  it('the window bar page shows no bar outside the desktop program', async () => {
    const { page, context, errors } = await open('page=window-bar');
    try {
      assert.equal(await page.getAttribute('body', 'data-harness-page'), 'window-bar');
      assert.equal(await page.locator('.desktop-window-bar').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
