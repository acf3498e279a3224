// "在桌面版打开" of the web edition for a canvas the desktop program does not hold yet: the web
// page in Chromium asks for the deep link, and the program launched with that link (signed in
// to the same account before, on the suite's service over TLS) downloads the canvas and opens
// it rather than the canvas it holds.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { codeSignIn, startCloudService } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';
import { service_manifest } from '../support/live_checks.mjs';
import { launch_chromium, page_api } from '../web/browser.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';

const SHELL = '[data-testid="editor-shell"]';
const ACTIVE = `const row = document.querySelector('.canvas-row.active');
  return row ? { title: row.querySelector('.canvas-row-title').textContent, count: Number(row.querySelector('.canvas-row-count')?.textContent || 0) } : null;`;
const ROWS = `return [...document.querySelectorAll('[role="list"] .canvas-row-title')].map((n) => n.textContent).sort();`;

async function until(what, probe, ms = 60000) {
  const deadline = Date.now() + budget(ms);
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  throw new Error(`${what}: ${JSON.stringify(last)}`);
}

async function paste_note(page, text) {
  await page.evaluate((value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// An edit that meets a workspace reload is not taken; the note is pasted again while the
// open canvas still shows none.
async function note_on_open_canvas(page, text) {
  const count = page.locator('.canvas-row.active .canvas-row-count');
  await until('the note is on the open canvas', async () => {
    if ((await count.textContent()) === '') await paste_note(page, text);
    return (await count.textContent()) === '1';
  });
}

async function new_web_canvas(page, name) {
  await page.getByRole('button', { name: '新建画布', exact: true }).first().click();
  const dialog = page.getByRole('dialog', { name: '新建画布' });
  await dialog.getByLabel('画布名称').fill(name);
  await dialog.getByRole('button', { name: '创建画布' }).click();
  await page.locator('.canvas-row.active .canvas-row-title', { hasText: name }).waitFor({ timeout: budget(30000) });
}

const listed = async (page) => (await page_api(page, 'GET', '/canvases?limit=100')).body.canvases;

describe('opening a canvas of the web edition in the desktop program', () => {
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

  it('the deep link the page asks for starts the program on that canvas, downloaded', async () => {
    const email = 'open-in-desktop@example.test';
    await service.createAccount(email);
    const context = await chromium.newContext({ locale: 'zh-CN' });
    const page = await context.newPage();
    let s = null;
    try {
      await page.goto(`${service.origin}/api/cloud/v1/me`);
      await codeSignIn(service, email, {
        request: async (address) => (await page_api(page, 'POST', '/auth/otp/request', { email: address })).body.challenge,
        verify: async (challenge, token) => (await page_api(page, 'POST', '/auth/otp/verify', { challenge, token })).body,
      });
      await page.goto(`${service.origin}/?lang=zh-CN`);
      await page.waitForSelector(SHELL);
      await new_web_canvas(page, 'On both');
      await note_on_open_canvas(page, 'held by both');
      await until('the first canvas reached the service', async () => (await listed(page)).some((row) => row.name === 'On both'));

      // The program signs in and takes the account's canvas; then it is closed.
      s = await startSession({ env: cloudEnv(service) });
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(s, service, email);
      await s.call('POST', '/refresh', {});
      await until('the window opened the account’s canvas', async () => (await s.run(ACTIVE))?.title === 'On both');
      await s.close({ keepHome: true });
      const home = s.home;
      s = null;

      // A canvas made in the browser while the program is closed.
      await new_web_canvas(page, 'Only on the web');
      await note_on_open_canvas(page, 'made in the browser');
      const canvasId = await until('the second canvas reached the service with its note', async () => {
        const row = (await listed(page)).find((candidate) => candidate.name === 'Only on the web');
        if (!row) return null;
        const manifest = await service_manifest((method, path) => page_api(page, method, path), row);
        return JSON.stringify(manifest.body).includes('made in the browser') && row.canvasId;
      });

      // Chromium has no program for the scheme: the navigation the page asks for is the link.
      const cdp = await context.newCDPSession(page);
      const requested = [];
      cdp.on('Page.frameRequestedNavigation', (event) => requested.push(event.url));
      await cdp.send('Page.enable');
      await page.getByRole('button', { name: '在桌面版打开' }).click();
      const link = await until('the page asked for the deep link', async () => requested[0]);
      assert.equal(link, `plumweft://open?canvas=${canvasId}`);

      s = await startSession({ env: cloudEnv(service), home, args: [link] });
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(SHELL)});`, { timeout: budget(60000) });
      const linkedOpen = async () => {
        const now = await s.run(ACTIVE);
        return now?.title === 'Only on the web' && now.count === 1 && now;
      };
      // The program's wait for the list counts from the end of the account's start-up, so
      // the link that launched it is enough, however slow that start (the hand-over of a
      // link to the running program is deep_link.test.mjs's).
      const opened = await until('the linked canvas opened at start with its note', linkedOpen).catch(async (error) => {
        const seen = await s.run(`return { active: (() => { ${ACTIVE} })(), rows: (() => { ${ROWS} })(),
          alerts: [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent) };`);
        throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
      });
      assert.equal(opened.count, 1);
      assert.deepEqual(await s.run(ROWS), ['On both', 'Only on the web']);
      const board = await s.run(`return [...document.querySelectorAll('[data-item-id]')].map((e) => e.textContent ?? '').join(' ');`);
      assert.match(board, /made in the browser/);
    } finally {
      await s?.close();
      await context.close();
    }
  });
});
