// The account's way through the desktop window, as a person goes it, for the account_flow_*
// files: a service, a Chromium for the service's own sign-in pages, an X display and a data
// folder of the file's own, one account on it, and the steps the cases share.
//
//   const flow = accountFlowForFile();      // registers before/after around the file's tests
//   await flow.withWindow(async (s) => ...)   // the program on the flow's data folder
//   await flow.signInFromPrompt()            // a first start, signed in by password in the browser
//   await flow.browserSignIn(s, button, 'password' | 'code', signedIn?)

import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';
import { launch_chromium } from '../web/browser.mjs';
import { cloudEnv, makeHome, openedLog, startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';

export const PROMPT = '[data-view="sign-in"]';
export const SHELL = '[data-testid="editor-shell"]';
export const EMAIL = 'flow-desktop@example.test';
export const PASSWORD = 'desktop flow password';
export const REMOTE = '这台设备已被你在其他设备上退出登录，未同步的修改已保留。';
export const WAIT = { timeout: 30000 };

export const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;
const xpathText = (text) => JSON.stringify(text);

// Clicks, through WebDriver, the button named so by its text or its label, once it shows and
// is enabled (a click on a button disabled while the account data loads does nothing); a
// button the page re-rendered meanwhile is looked up again.
export async function press(s, name) {
  const path = `//button[(normalize-space(.)=${xpathText(name)} or @aria-label=${xpathText(name)}) and not(@disabled)]`;
  const deadline = Date.now() + budget(WAIT.timeout);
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

// Presses the button until `started` (a page script) holds: a press that meets the button in
// the moment the start-up's canvas opening disables it does nothing.
export async function pressUntil(s, name, started) {
  const deadline = Date.now() + budget(WAIT.timeout);
  for (;;) {
    await press(s, name);
    const took = await s.waitFor(started, { timeout: 5000 }).then(() => true, () => false);
    if (took) return;
    if (Date.now() > deadline) throw new Error(`pressing "${name}" started nothing: ${await s.run('return document.body.innerText;')}`);
  }
}

// The account dialog from the sidebar's entry, pressed again where a press met the entry
// in a moment it took nothing.
export async function openAccountDialog(s) {
  await pressUntil(s, '个人设置和信息', present('.account-dialog'));
}

export async function waitForText(s, selector, text) {
  await s.waitFor(`return document.querySelector(arguments[0])?.textContent.includes(arguments[1]);`, WAIT, selector, text);
}

// The addresses the program asked the system to open since `seen` of them were logged.
export async function nextOpened(home, seen) {
  const deadline = Date.now() + budget(WAIT.timeout);
  for (;;) {
    const opened = openedLog(home);
    if (opened.length > seen) return opened.slice(seen);
    if (Date.now() > deadline) throw new Error('the program opened no address');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function storedSession(home, service) {
  const file = join(home.appData, 'cloud-v1', 'production', `session-${new URL(service.origin).host}.json`);
  return JSON.parse(readFileSync(file, 'utf8'));
}

// The flow's parts, started before the file's first test and ended after its last; the answer
// reads through to them.
export function accountFlowForFile() {
  const flow = {};
  before(async () => {
    flow.service = await startCloudService();
    flow.chromium = await launch_chromium({ trust: [flow.service] });
    // A display of the file's own, so that focus moves only when this file moves it.
    flow.display = await startPrivateDisplay();
    flow.accountId = await flow.service.createAccount(EMAIL, PASSWORD);
    flow.home = makeHome();
    // The program keeps trusting the run's CA after the service is stopped (stopping it
    // removes the service's folder, CA included), as an installed program keeps its trust.
    const ca = join(flow.home.root, 'cloud-ca.pem');
    copyFileSync(flow.service.caFile, ca);
    flow.env = { ...cloudEnv(flow.service), PLUMWEFT_CLOUD_CA: ca, DISPLAY: flow.display.name };
  });
  after(async () => {
    await flow.chromium?.close();
    await flow.service?.stop();
    await flow.display?.stop();
  });

  // A fresh browser profile on the page, closed after `run`.
  flow.inChromium = async (url, run) => {
    const context = await flow.chromium.newContext();
    try {
      const page = await context.newPage();
      await page.goto(url);
      return await run(page);
    } finally {
      await context.close();
    }
  };

  // The prompt's (or the dialog's) browser sign-in: the address the program opened, played in
  // Chromium the way `way` signs in, until the browser lands on the program's callback.
  flow.browserSignIn = async (s, button, way, signedIn = present(SHELL)) => {
    const { home, service } = flow;
    const seen = openedLog(home).length;
    await press(s, button);
    const [opened] = await nextOpened(home, seen);
    const url = new URL(opened);
    assert.equal(url.origin, service.origin);
    assert.equal(url.pathname, '/auth');
    assert.equal(url.searchParams.get('lang'), 'zh-CN');
    if (way === 'code') url.searchParams.set('mode', 'code');
    await flow.inChromium(url.href, async (page) => {
      const isCallback = (request) => request.url().startsWith('http://127.0.0.1:') && new URL(request.url()).pathname.startsWith('/callback/');
      const callback = page.waitForRequest(isCallback, { timeout: budget(WAIT.timeout) });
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
      const request = await callback;
      await s.waitFor(signedIn, WAIT);
      // The callback's empty answer leaves the service's page saying that signing in is done,
      // in the program's language. A code exchange that outlasts the program's wait for it (a
      // busy machine) is answered with the program's own page asking the user to look there.
      const answer = await request.response();
      if (answer?.status() === 204) {
        assert.equal(new URL(page.url()).origin, service.origin);
        assert.equal((await page.textContent('h1')).trim(), '登录完成');
      } else {
        assert.equal(answer?.status(), 200);
        await page.waitForURL((shown) => shown.href === request.url(), { timeout: budget(WAIT.timeout) });
        assert.equal((await page.textContent('h1')).trim(), '正在完成登录');
      }
    });
  };

  flow.withWindow = async (run) => {
    const s = await startSession({ home: flow.home, env: flow.env });
    try {
      return await run(s);
    } catch (error) {
      // What the window showed and the program said is most of what there is to go on when a
      // flow stops halfway (less the engine's notes on preloaded modules a busy machine delays).
      const shown = await s.run('return document.body.innerText;').catch((reason) => `(unreadable: ${reason.message})`);
      const said = s.output().split('\n').filter((line) => !line.includes('was preloaded using link preload'));
      error.message += `\nthe window showed:\n${shown}\nthe program said:\n${said.join('\n').slice(-6000)}`;
      throw error;
    } finally {
      await s.close({ keepHome: true });
    }
  };

  // A first start on the prompt, signed in by password in the browser. The texts the cases
  // look for are the Simplified Chinese ones: the user's choice, kept with the window's other
  // preferences for every later start.
  flow.signInFromPrompt = () =>
    flow.withWindow(async (s) => {
      await s.waitFor(present(PROMPT), WAIT);
      await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await s.call('POST', '/refresh', {});
      await waitForText(s, PROMPT, '登录或注册');
      await flow.browserSignIn(s, '登录或注册', 'password');
      assert.equal(await s.run(present(PROMPT)), false);
    });

  return flow;
}
