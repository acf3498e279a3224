// The account gate at "/" of the web edition in Chromium: signed out it shows the sign-in
// page, whose button goes to the service's /auth; once /auth has signed the browser in, "/"
// opens the main view on the account's cloud workspace; a status check that fails offers 重试.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, start_web_edition } from './browser.mjs';

const PROMPT = '[data-view="sign-in"]';
const SHELL = '[data-testid="editor-shell"]';

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

describe('the account gate of the web edition', () => {
  it('signed out: the prompt, whose button opens /auth; signed in there: the main view', async () => {
    const email = 'gate-web@example.test';
    const accountId = await web.service.createAccount(email, 'gate password');
    const context = await web.browser.newContext({ locale: 'zh-CN' });
    const errors = [];
    try {
      const page = await context.newPage();
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.goto(`${web.origin}/`);
      await page.waitForSelector(PROMPT);
      assert.equal(await page.textContent(`${PROMPT} h1`), '欢迎来到苇匣');
      assert.ok((await page.textContent(PROMPT)).includes('网页版需要登录，所有画布都保存在你的云端账号中。'));
      assert.equal(await page.locator(SHELL).count(), 0);
      await screenshot(page, 'account-gate-web-prompt');

      await page.getByRole('button', { name: '登录或注册' }).click();
      await page.waitForURL((url) => url.pathname === '/auth');
      await page.fill('input[name="email"]', email);
      await page.fill('input[name="password"]', 'gate password');
      await page.click('button[type="submit"]');
      await page.waitForURL(`${web.origin}/`);
      await page.waitForSelector(SHELL);
      assert.equal(await page.locator(PROMPT).count(), 0);
      // The gate opened the account's cloud workspace, whose browser store holds its canvases.
      const databases = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
      assert.ok(databases.includes(`plumweft-cloud-outbox-v1:production:account:${accountId}`), JSON.stringify(databases));
      // The sidebar's account entry reads the real controller: signed in after its own check.
      await page.getByRole('button', { name: '个人设置和信息' }).waitFor();
      await screenshot(page, 'account-gate-web-main');

      // The gate's own status check fails once (a dropped connection Chromium would quietly
      // retry, so an answer of 503): the failure with 重试, which recovers.
      await web.service.control('POST', '/__test/faults', { path: '/api/cloud/v1/me', method: 'GET', status: 503, times: 1 });
      await page.reload();
      await page.getByText('暂时无法完成登录，请检查网络后重试。').waitFor();
      assert.equal(await page.locator(SHELL).count(), 0);
      await page.getByRole('button', { name: '重试' }).click();
      await page.waitForSelector(SHELL);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
