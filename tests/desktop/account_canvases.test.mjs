// One account on the desktop window and on the web edition in Chromium, against the real
// service over TLS: a canvas made in the browser appears in the desktop window, which opens it
// by downloading it (no stray first canvas beside it), and an edit made in the window reaches
// the browser; a restart while the service cannot be reached opens the canvas cached here,
// which syncs once the service answers again.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { codeSignIn, startCloudService } from '../support/cloud_service.mjs';
import { clearFaults } from '../support/sync_checks.mjs';
import { press } from './account_flow.mjs';
import { launch_chromium, page_api } from '../web/browser.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';

const SHELL = '[data-testid="editor-shell"]';
const WAIT = { timeout: 90000 };

// A text dropped on the board becomes a note of the open canvas.
const DROP_TEXT = `
  const transfer = new DataTransfer();
  transfer.setData('text/plain', arguments[0]);
  const board = document.querySelector('[role="application"]');
  const rect = board.getBoundingClientRect();
  const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: rect.left + 200, clientY: rect.top + 150 };
  board.dispatchEvent(new DragEvent('dragenter', at));
  board.dispatchEvent(new DragEvent('drop', at));
  return true;`;
const ROWS = `return [...document.querySelectorAll('[role="list"] .canvas-row-title')].map((n) => n.textContent).sort();`;
const ACTIVE = `const row = document.querySelector('.canvas-row.active');
  return row ? { title: row.querySelector('.canvas-row-title').textContent, count: Number(row.querySelector('.canvas-row-count').textContent || 0) } : null;`;

const SYNCED = `return document.querySelector('.sync-state')?.getAttribute('data-sync-status') === 'synced';`;

// Every request of the cloud API fails: the quota with a 503, the rest cut off (a network
// error as the window meets it); "*" stands for one path segment.
async function cut_off_api(service) {
  await service.control('POST', '/__test/faults', { path: '/api/cloud/v1/quota', status: 503, code: 'unavailable' });
  for (let depth = 1; depth <= 5; depth++) {
    await service.control('POST', '/__test/faults', { path: `/api/cloud/v1${'/*'.repeat(depth)}`, drop: true });
  }
}

async function revision_of(page, name) {
  const answer = await page_api(page, 'GET', '/canvases?limit=100');
  return answer.body.canvases.find((row) => row.name === name)?.revision ?? null;
}

async function until(what, probe) {
  const deadline = Date.now() + WAIT.timeout;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  throw new Error(`${what}: ${JSON.stringify(last)}`);
}

describe('the account’s canvases on the desktop window and the web edition', () => {
  let service;
  let chromium;
  before(async () => {
    service = await startCloudService();
    chromium = await launch_chromium({ trust: [service] });
  });
  after(async () => {
    await chromium?.close();
    await service?.stop();
  });

  it('a canvas made in the browser opens in the window by download, and the window’s edit reaches the browser', async () => {
    const email = 'desktop-and-web@example.test';
    await service.createAccount(email);
    const context = await chromium.newContext({ locale: 'zh-CN' });
    const page = await context.newPage();
    const s = await startSession({ env: cloudEnv(service) });
    try {
      // The browser device makes a canvas with one note.
      await page.goto(`${service.origin}/api/cloud/v1/me`);
      await codeSignIn(service, email, {
        request: async (address) => (await page_api(page, 'POST', '/auth/otp/request', { email: address })).body.challenge,
        verify: async (challenge, token) => (await page_api(page, 'POST', '/auth/otp/verify', { challenge, token })).body,
      });
      await page.goto(`${service.origin}/?lang=zh-CN`);
      await page.waitForSelector(SHELL);
      await page.getByRole('button', { name: '新建画布', exact: true }).first().click();
      const dialog = page.getByRole('dialog', { name: '新建画布' });
      await dialog.getByLabel('画布名称').fill('From the web');
      await dialog.getByRole('button', { name: '创建画布' }).click();
      await page.locator('.sync-state[data-sync-status="synced"]').waitFor(WAIT);
      const created = await revision_of(page, 'From the web');
      await page.evaluate((text) => {
        const data = new DataTransfer();
        data.setData('text/plain', text);
        document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, 'typed in the browser');
      const edited = await until('the browser sent its edit', async () => {
        const now = await revision_of(page, 'From the web');
        return now !== created && now;
      });

      // The desktop window, signed in, opens the account's canvas by itself.
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(s, service, email);
      await s.call('POST', '/refresh', {});
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, WAIT);
      const active = await until('the window opened the web canvas', async () => {
        const now = await s.run(ACTIVE);
        return now?.title === 'From the web' && now.count === 1 && now;
      });
      assert.equal(active.count, 1);
      assert.deepEqual(await s.run(ROWS), ['From the web']);

      // An edit in the window reaches the browser once it looks again.
      await s.run(DROP_TEXT, 'typed in the window');
      await until('the window holds its edit', async () => (await s.run(ACTIVE))?.count === 2);
      await until('the window sent its edit', async () => {
        const now = await revision_of(page, 'From the web');
        return now !== edited && now;
      });
      await until('the browser received the window’s edit', async () => {
        await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
        const count = await page.locator('.canvas-row.active .canvas-row-count').textContent();
        return Number(count || 0) === 2;
      });
    } finally {
      await s.close();
      await context.close();
    }
  });

  it('a restart while the service cannot be reached opens the canvas cached here, which syncs once it answers', async () => {
    const email = 'desktop-unreachable@example.test';
    await service.createAccount(email);
    let s = await startSession({ env: cloudEnv(service) });
    try {
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(s, service, email);
      await s.call('POST', '/refresh', {});
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, WAIT);
      await press(s, '新建画布');
      await s.waitFor(`return !!document.querySelector('[role="dialog"] input');`, WAIT);
      await s.run(`const input = document.querySelector('[role="dialog"] input');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return true;`, 'Cached here');
      await press(s, '创建画布');
      await until('the new canvas is open', async () => (await s.run(ACTIVE))?.title === 'Cached here');
      await s.run(DROP_TEXT, 'kept on this device');
      await until('the note reached the service', async () => (await s.run(ACTIVE))?.count === 1 && (await s.run(SYNCED)));

      await s.close({ keepHome: true });
      await cut_off_api(service);
      s = await startSession({ env: cloudEnv(service), home: s.home });
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, WAIT);
      // The start opens the account's first canvas in the stored order, as offline; the
      // canvas made before opens from its row with its note.
      const cloudActive = `return !!document.querySelector('.canvas-row.active:not([data-row-id^="local:"])');`;
      await until('a cached canvas of the account opened', () => s.run(cloudActive)).catch(async (error) => {
        throw new Error(`${error.message}\n${await s.run('return document.body.innerText;')}`);
      });
      assert.equal(await s.run(`return document.body.innerText.includes('从左侧选择一张画布');`), false);
      // A click while the start's own opening runs finds the row disabled: it is clicked again.
      const opened = await until('the cached canvas opened with its note', async () => {
        const now = await s.run(ACTIVE);
        if (now?.title === 'Cached here') return now;
        await s.run(`[...document.querySelectorAll('[role="list"] .canvas-row')]
          .find((row) => row.querySelector('.canvas-row-title')?.textContent === 'Cached here' && !row.disabled)?.click();
          return true;`);
        return false;
      });
      assert.equal(opened.count, 1);

      // The service answers again: an edit made now reaches it.
      await clearFaults(service);
      await s.run(DROP_TEXT, 'typed once the service answers');
      await until('the window holds its edit', async () => (await s.run(ACTIVE))?.count === 2);
      await until('the edit reached the service', () => s.run(SYNCED));
    } finally {
      await s.close();
    }
  });
});
