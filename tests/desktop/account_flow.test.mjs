// The account's whole way through the desktop window, as a person goes it: the prompt's
// browser sign-in played in Chromium on the service's own pages (by password, later by
// e-mailed code), the main view and its restart, signing out in the account dialog, the
// account page's devices signing this window out from elsewhere, the offline start and the
// diagnostics report. The cases run in order on one account and one data folder; each waits
// for what the window shows.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { launch_chromium } from '../web/browser.mjs';
import { cloudEnv, makeHome, openedLog, programPid, startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';

const PROMPT = '[data-view="sign-in"]';
const SHELL = '[data-testid="editor-shell"]';
const EMAIL = 'flow-desktop@example.test';
const PASSWORD = 'desktop flow password';
const REMOTE = '这台设备已被你在其他设备上退出登录，未同步的修改已保留。';
const WAIT = { timeout: 30000 };

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;
const textOf = (selector) => `return document.querySelector(${JSON.stringify(selector)})?.textContent ?? '';`;
const xpathText = (text) => JSON.stringify(text);

// Clicks, through WebDriver, the button named so by its text or its label, once it shows and
// is enabled (a click on a button disabled while the account data loads does nothing); a
// button the page re-rendered meanwhile is looked up again.
async function press(s, name) {
  const path = `//button[(normalize-space(.)=${xpathText(name)} or @aria-label=${xpathText(name)}) and not(@disabled)]`;
  const deadline = Date.now() + WAIT.timeout;
  for (;;) {
    const found = await s.call('POST', '/elements', { using: 'xpath', value: path });
    if (found.length > 0) {
      try {
        await s.call('POST', `/element/${Object.values(found.at(-1))[0]}/click`, {});
        return;
      } catch (error) {
        // A dialog still redrawing replaces or covers its buttons for a moment.
        if (!/stale element|not interactable|click intercepted/.test(error.message) || Date.now() > deadline) throw error;
      }
    }
    if (Date.now() > deadline) throw new Error(`no button "${name}": ${await s.run('return document.body.innerText;')}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function waitForText(s, selector, text) {
  await s.waitFor(`return document.querySelector(arguments[0])?.textContent.includes(arguments[1]);`, WAIT, selector, text);
}

// The addresses the program asked the system to open since `seen` of them were logged.
async function nextOpened(home, seen) {
  const deadline = Date.now() + WAIT.timeout;
  for (;;) {
    const opened = openedLog(home);
    if (opened.length > seen) return opened.slice(seen);
    if (Date.now() > deadline) throw new Error('the program opened no address');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function storedSession(home, service) {
  const file = join(home.appData, 'cloud-v1', 'production', `session-${new URL(service.origin).host}.json`);
  return JSON.parse(readFileSync(file, 'utf8'));
}

describe('the account flow in the desktop window', () => {
  let service;
  let chromium;
  let display;
  let home;
  let env;
  let accountId;

  before(async () => {
    service = await startCloudService();
    chromium = await launch_chromium({ trust: [service] });
    // A display of the file's own, so that focus moves only when this file moves it.
    display = await startPrivateDisplay();
    accountId = await service.createAccount(EMAIL, PASSWORD);
    home = makeHome();
    // The program keeps trusting the run's CA after the service is stopped (stopping it
    // removes the service's folder, CA included), as an installed program keeps its trust.
    const ca = join(home.root, 'cloud-ca.pem');
    copyFileSync(service.caFile, ca);
    env = { ...cloudEnv(service), PLUMWEFT_CLOUD_CA: ca, DISPLAY: display.name };
  });
  after(async () => {
    await chromium?.close();
    await service?.stop();
    await display?.stop();
  });

  // A fresh browser profile on the page, closed after `run`.
  async function inChromium(url, run) {
    const context = await chromium.newContext();
    try {
      const page = await context.newPage();
      await page.goto(url);
      return await run(page);
    } finally {
      await context.close();
    }
  }

  // The prompt's (or the dialog's) browser sign-in: the address the program opened, played in
  // Chromium the way `way` signs in, until the browser lands on the program's callback.
  async function browserSignIn(s, button, way, signedIn = present(SHELL)) {
    const seen = openedLog(home).length;
    await press(s, button);
    const [opened] = await nextOpened(home, seen);
    const url = new URL(opened);
    assert.equal(url.origin, service.origin);
    assert.equal(url.pathname, '/auth');
    if (way === 'code') url.searchParams.set('mode', 'code');
    await inChromium(url.href, async (page) => {
      const isCallback = (request) => request.url().startsWith('http://127.0.0.1:') && new URL(request.url()).pathname.startsWith('/callback/');
      const callback = page.waitForRequest(isCallback, { timeout: WAIT.timeout });
      await page.fill('input[name="email"]', EMAIL);
      if (way === 'password') {
        await page.fill('input[name="password"]', PASSWORD);
        await page.click('button[type="submit"]');
      } else {
        await page.click('button[type="submit"]');
        await page.waitForSelector('input[name="code"]');
        await page.fill('input[name="code"]', await service.latestCode(EMAIL, 'sign_in'));
        await page.click('button[type="submit"]');
      }
      await callback;
      await s.waitFor(signedIn, WAIT);
    });
  }

  async function withWindow(run) {
    const s = await startSession({ home, env });
    try {
      return await run(s);
    } finally {
      await s.close({ keepHome: true });
    }
  }

  it('signs in from the prompt by password in the browser, and a restart goes straight to the main view', async () => {
    await withWindow(async (s) => {
      await s.waitFor(present(PROMPT), WAIT);
      // The texts the cases look for are the Simplified Chinese ones: the user's choice,
      // kept with the window's other preferences for every later start.
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await s.call('POST', '/refresh', {});
      await waitForText(s, PROMPT, '登录或注册');
      await browserSignIn(s, '登录或注册', 'password');
      assert.equal(await s.run(present(PROMPT)), false);
    });
    assert.equal(storedSession(home, service).accountId, accountId);
    await withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      assert.equal(await s.run(present(PROMPT)), false);
    });
  });

  it('signs out in the account dialog, then in again there by e-mailed code', async () => {
    await withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      await press(s, '个人设置和信息');
      // The start may still be opening the account's canvas, which disables the button for a
      // moment: a press that met it disabled did nothing, so press again until it took.
      for (let attempt = 0; ; attempt += 1) {
        await press(s, '退出登录');
        const took = await s
          .waitFor(`return document.body.innerText.includes('已退出账号。') || document.body.innerText.includes('正在退出…');`, { timeout: 5000 })
          .then(() => true, () => false);
        if (took) break;
        if (attempt === 3) throw new Error(`the sign-out did not start: ${await s.run('return document.body.innerText;')}`);
      }
      // The main view stays, with the dialog signed out and saying so.
      await waitForText(s, '.account-dialog [role="status"]', '已退出账号。');
      assert.equal(await s.run(present('.account-dialog [aria-label="我的账号"]')), false);
      await browserSignIn(s, '在浏览器中登录或注册', 'code', present('.account-dialog [aria-label="我的账号"]'));
      assert.equal(await s.run(present(PROMPT)), false);
    });
    assert.equal(storedSession(home, service).accountId, accountId);
  });

  it('signs this window out from the account page, and says so once the window regains the focus', async () => {
    await withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      const sessionId = storedSession(home, service).sessionId;
      await press(s, '个人设置和信息');
      // The dialog may still be redrawing with the account data it loads when it opens: press
      // again until the settings are there.
      for (let attempt = 0; ; attempt += 1) {
        await press(s, '更多设置');
        const shown = await s
          .waitFor(`return document.body.innerText.includes('在官网管理');`, { timeout: 5000 })
          .then(() => true, () => false);
        if (shown) break;
        if (attempt === 3) throw new Error(`the settings did not open: ${await s.run('return document.body.innerText;')}`);
      }
      const seen = openedLog(home).length;
      await press(s, '在官网管理');
      const [opened] = await nextOpened(home, seen);
      const url = new URL(opened);
      assert.equal(url.origin, service.origin);
      assert.equal(url.pathname, '/account');
      assert.equal(url.hash, '#devices');

      await inChromium(url.href, async (page) => {
        // Signed out, the page sends the browser through /auth and back to the devices.
        await page.fill('input[name="email"]', EMAIL);
        await page.fill('input[name="password"]', PASSWORD);
        await page.click('button[type="submit"]');
        await page.waitForURL((landed) => landed.pathname === '/account' && landed.hash === '#devices');
        const row = page.locator(`#devices tr[data-session="${sessionId}"]`);
        const cells = await row.locator('td').allTextContents();
        assert.deepEqual(cells.slice(0, 2), ['桌面版', 'Linux']);
        await row.locator('button[type="submit"]').click();
        await page.waitForSelector('p[role="status"]');
        assert.equal(await page.locator(`#devices tr[data-session="${sessionId}"]`).count(), 0);
      });

      // The window learns of it when it regains the focus: another window takes it first.
      const other = spawn('xmessage', ['-name', 'flow-other', 'elsewhere'], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' });
      try {
        const [otherId] = (await display.xdotool('search', '--sync', '--onlyvisible', '--classname', 'flow-other')).split(/\s+/).filter(Boolean);
        await display.xdotool('windowactivate', '--sync', otherId);
        await s.waitFor('return !document.hasFocus();', WAIT);
        const [mainId] = (await display.xdotool('search', '--onlyvisible', '--pid', String(programPid(s)))).split(/\s+/).filter(Boolean);
        await display.xdotool('windowactivate', '--sync', mainId);
      } finally {
        other.kill('SIGTERM');
      }
      await waitForText(s, 'body', REMOTE);
    });
  });

  it('names the remote sign-out on the prompt after a restart', async () => {
    await withWindow(async (s) => {
      await s.waitFor(present(PROMPT), WAIT);
      await waitForText(s, PROMPT, REMOTE);
    });
  });

  it('starts into the main view with the service stopped', async () => {
    await withWindow(async (s) => {
      await s.waitFor(present(PROMPT), WAIT);
      await browserSignIn(s, '登录或注册', 'password');
    });
    await service.stop();
    await withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT).catch(async (error) => {
        throw new Error(`${error.message}\n${await s.run('return document.body.innerText;')}`);
      });
      assert.equal(await s.run(present(PROMPT)), false);
    });
  });

  it('copies a diagnostics report naming this platform', async () => {
    await withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      // With the service stopped a new canvas is kept on the device, its upload fails, and the
      // canvas manager opens on it as waiting to be sent.
      await press(s, '新建画布');
      await s.waitFor(present('.modal-backdrop input'), WAIT);
      const [field] = await s.call('POST', '/elements', { using: 'css selector', value: '.modal-backdrop input' });
      await s.call('POST', `/element/${Object.values(field)[0]}/value`, { text: 'Offline canvas' });
      await press(s, '创建画布');
      await waitForText(s, 'body', '云端保存未完成，待上传内容已保留。请重试。');
      await s.waitFor(present('.settings-dialog tr[data-row-id]'), WAIT);
      const row = await s.run(`return [...document.querySelectorAll('.settings-dialog tr[data-row-id]')].map((tr) => tr.innerText).find((text) => text.includes('Offline canvas')) ?? '';`);
      assert.match(row, /有待上传的更改|离线，等待上传|上传未完成/);
      await press(s, '关闭');
      await s.waitFor(`return document.querySelector('.modal-backdrop') === null;`, WAIT);
      // The account data could not load either: the dialog's error notice offers the report
      // under its technical details.
      await press(s, '个人设置和信息');
      await s.waitFor(present('.account-notice.error summary'), WAIT);
      const [summary] = await s.call('POST', '/elements', { using: 'css selector', value: '.account-notice.error summary' });
      await s.call('POST', `/element/${Object.values(summary)[0]}/click`, {});
      await press(s, '复制诊断信息');
      await s.waitFor(`return document.body.innerText.includes('已复制');`, WAIT);
      const copied = await s.invoke('clipboard.read_text');
      assert.equal(copied.ok, true, JSON.stringify(copied));
      assert.match(copied.value, /desktop-linux/);
    });
  });
});
