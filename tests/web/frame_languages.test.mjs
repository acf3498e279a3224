// The frame, a dialog and the error screen in each interface language, rendered in Chromium
// from a test-only page: every label is in the chosen language and none overflows its box.
// Screenshots go to the artefact folder for a person to look at.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { screenshot, start_web_edition } from './browser.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const ui = join(root, 'ui');
const { build } = await import(join(ui, 'node_modules/vite/dist/node/index.js'));
const { default: react } = await import(join(ui, 'node_modules/@vitejs/plugin-react/dist/index.js'));

const LANGUAGES = {
  'zh-CN': { brand: '苇匣', title: '确认释放空间', error: '界面遇到了一个问题', detail: '后台存储任务失败：无法写入素材：disk full', close: '关闭窗口' },
  'zh-TW': { brand: '苇匣', title: '確認釋放空間', error: '介面遇到了一個問題', detail: '背景儲存任務失敗：無法寫入素材：disk full', close: '關閉視窗' },
  en: { brand: 'Plumweft', title: 'Confirm freeing space', error: 'Something went wrong', detail: 'Background storage failed: Could not write media: disk full', close: 'Close window' },
};

let out;
let web;

before(async () => {
  out = mkdtempSync(join(tmpdir(), 'pw-frame-gallery-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    root: join(root, 'tests/web/frame_gallery'),
    plugins: [react()],
    // The page lives outside ui/, so its own imports of React resolve into ui's packages.
    resolve: { alias: { react: join(ui, 'node_modules/react'), 'react-dom': join(ui, 'node_modules/react-dom') } },
    build: { outDir: out, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  web = await start_web_edition({ uiDir: out });
});

after(async () => {
  await web?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

async function open(language, view) {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: 900, height: 600 } });
  await context.addInitScript((lang) => {
    localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: lang }));
  }, language);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${web.origin}/?view=${view}`);
  await page.waitForSelector('[data-testid="brand"], [role="alert"]');
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}

// Elements whose text is cut off or runs out of their own box, or out of the window.
function overflowing(page) {
  return page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll('h1, h2, p, button, summary, code')) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      const outside = box.left < 0 || box.right > innerWidth + 1;
      if (outside || element.scrollWidth > element.clientWidth + 1) {
        found.push(`${element.tagName} ${element.textContent}`);
      }
    }
    return found;
  });
}

// Han characters left in an English page mean a text went untranslated.
async function untranslated_english(page) {
  const visible = await page.evaluate(() => {
    const labels = [...document.querySelectorAll('[aria-label], [title]')].map(
      (e) => `${e.getAttribute('aria-label') ?? ''} ${e.getAttribute('title') ?? ''}`,
    );
    return [document.body.innerText, ...labels].join('\n');
  });
  return visible.match(/[\u3400-\u9fff]+/g) ?? [];
}

for (const [language, texts] of Object.entries(LANGUAGES)) {
  describe(`frame in ${language}`, () => {
    it('the application frame with its window bar', async () => {
      const { page, context, errors } = await open(language, 'frame');
      try {
        assert.equal(await page.textContent('[data-testid="brand"]'), texts.brand);
        await page.waitForSelector(`.window-controls button[aria-label="${texts.close}"]`);
        assert.deepEqual(await overflowing(page), []);
        if (language === 'en') assert.deepEqual(await untranslated_english(page), []);
        assert.deepEqual(errors, []);
        await screenshot(page, `frame-${language}`);
      } finally {
        await context.close();
      }
    });

    it('a dialog', async () => {
      const { page, context, errors } = await open(language, 'dialog');
      try {
        const dialog = page.locator('[role="dialog"]');
        assert.equal(await dialog.getAttribute('aria-label'), texts.title);
        assert.equal(await dialog.locator('h2').textContent(), texts.title);
        assert.deepEqual(await overflowing(page), []);
        if (language === 'en') assert.deepEqual(await untranslated_english(page), []);
        assert.deepEqual(errors, []);
        await screenshot(page, `dialog-${language}`);
      } finally {
        await context.close();
      }
    });

    it('the error screen, with the core sentence of its detail translated', async () => {
      const { page, context } = await open(language, 'error');
      try {
        const screen = page.locator('.fatal-state');
        assert.equal(await screen.locator('h1').textContent(), texts.error);
        await screen.locator('summary').click();
        assert.equal((await screen.locator('.technical-detail p').textContent())?.trim(), texts.detail);
        assert.deepEqual(await overflowing(page), []);
        if (language === 'en') assert.deepEqual(await untranslated_english(page), []);
        await screenshot(page, `error-${language}`);
      } finally {
        await context.close();
      }
    });
  });
}
