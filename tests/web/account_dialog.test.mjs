// The account dialog in real Chromium, on its test page: the real account controller and
// web cloud client against plumweft-cloud, the browser's own form checks, the real
// clipboard.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, open_page, screenshot } from './browser.mjs';

const PREFERENCES_KEY = 'brolt-preferences-v1';
const PASSWORD = 'correct horse battery';
const web = harness_edition_for_suite();

async function open_dialog() {
  const { context, page, errors } = await open_page(web.browser);
  await context.addInitScript((key) => localStorage.setItem(key, JSON.stringify({ language: 'zh-CN' })), PREFERENCES_KEY);
  const sent = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/api/cloud/v1/auth/')) sent.push(path.slice('/api/cloud/v1'.length));
  });
  await page.goto(`${web.origin}/harness/index.html?page=account-dialog`);
  await page.waitForFunction(() => globalThis.__plumweftAccountDialog?.state().activity === null);
  const dialog = page.getByRole('dialog');
  return { context, page, errors, sent, dialog };
}

const field = (dialog, name) => dialog.getByLabel(name, { exact: true });
const notice = (dialog, text) => dialog.getByText(text, { exact: true });

describe('account dialog against the service', () => {
  it('refuses what Chromium finds invalid, signs in by password and out again', async () => {
    const email = 'dialog-password@example.test';
    await web.service.createAccount(email, PASSWORD);
    const { context, page, errors, sent, dialog } = await open_dialog();
    try {
      assert.equal(await dialog.getAttribute('aria-label'), '登录');
      // Chromium's own e-mail rule: a missing domain is no address.
      await field(dialog, '邮箱地址').fill('dialog-password@');
      await field(dialog, '密码').fill(PASSWORD);
      await dialog.getByRole('button', { name: '登录', exact: true }).click();
      await notice(dialog, '请输入有效的邮箱地址。').waitFor();
      assert.deepEqual(sent, []);

      await field(dialog, '邮箱地址').fill(`  ${email.toUpperCase()} `);
      await field(dialog, '密码').fill('wrong password');
      await dialog.getByRole('button', { name: '登录', exact: true }).click();
      await notice(dialog, '邮箱或密码不正确，请重试，或通过邮箱重设密码。').waitFor();
      assert.equal(await field(dialog, '密码').inputValue(), '');

      await field(dialog, '密码').fill(PASSWORD);
      await dialog.getByRole('button', { name: '登录', exact: true }).click();
      const signedIn = page.getByRole('dialog', { name: '个人设置和信息' });
      await signedIn.getByText(email, { exact: true }).waitFor();
      await signedIn.getByText('同步画布').waitFor();
      const bar = signedIn.getByRole('progressbar', { name: '云端空间使用量' });
      assert.ok(Number(await bar.getAttribute('max')) > 0);
      await screenshot(page, 'account-dialog-signed-in');

      await signedIn.getByRole('button', { name: '退出登录' }).click();
      await notice(page.getByRole('dialog', { name: '登录' }), '已退出账号。').waitFor();
      assert.deepEqual(sent, ['/auth/password/login', '/auth/password/login', '/auth/logout']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('signs in by mailed code: the code field takes the focus, the resend counts down, a short code is refused', async () => {
    const email = 'dialog-code@example.test';
    await web.service.createAccount(email, PASSWORD);
    const { context, page, errors, sent, dialog } = await open_dialog();
    try {
      await dialog.getByRole('button', { name: '使用验证码登录' }).click();
      await field(dialog, '邮箱地址').fill(email);
      await dialog.getByRole('button', { name: '发送验证码' }).click();
      const code = field(dialog, '登录验证码');
      await code.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'code');
      assert.match(await dialog.getByRole('button', { name: /秒后可重发$/ }).first().textContent(), /^(60|59) 秒后可重发$/);
      assert.equal(await field(dialog, '邮箱地址').isDisabled(), true);
      await screenshot(page, 'account-dialog-code');

      await code.fill('12345');
      await dialog.getByRole('button', { name: '登录', exact: true }).click();
      await notice(dialog, '请输入邮件中的 6–10 位数字验证码。').waitFor();
      assert.equal(await code.inputValue(), '');

      await code.fill(await web.service.latestCode(email));
      await dialog.getByRole('button', { name: '登录', exact: true }).click();
      const signedIn = page.getByRole('dialog', { name: '个人设置和信息' });
      await notice(signedIn, '已登录。请选择要打开或上传的画布。').waitFor();
      assert.deepEqual(sent, ['/auth/otp/request', '/auth/otp/verify']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
