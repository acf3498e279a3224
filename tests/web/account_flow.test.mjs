// The whole account flow of the web edition in Chromium, served by plumweft-cloud itself:
// the sign-in page sends the visitor to the service's /auth, which brings them back into the
// account's cloud workspace; the sidebar's account dialog signs out and in again by mailed
// code and by password; the service's devices page signs another browser out, which that
// browser then says; a device-limit sign-out is explained on the next start; and a status
// check whose connection is dropped offers 重试, which recovers.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { open_page, page_api, screenshot, start_web_edition } from './browser.mjs';

const PROMPT = '[data-view="sign-in"]';
const SHELL = '[data-testid="editor-shell"]';
const PASSWORD = 'flow password';

const TEXTS = {
  signedOut: '已退出账号。',
  signedInByCode: '已登录。请选择要打开或上传的画布。',
  remote: '这台设备已被你在其他设备上退出登录，未同步的修改已保留。',
  deviceLimit: '已在其他设备登录，这台已退出，未同步的修改已保留。',
  failed: '暂时无法完成登录，请检查网络后重试。',
};

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

// A fresh browser profile in Simplified Chinese; `run(page)` must leave no uncaught error.
async function with_profile(run) {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN' });
  try {
    return await run(page);
  } finally {
    await context.close();
    assert.deepEqual(errors, []);
  }
}

// The service's own sign-in page, filled in as a person does it.
async function sign_in_on_auth_page(page, email) {
  await page.waitForURL((url) => url.pathname === '/auth');
  await page.fill('input[name="email"]', email);
  await page.fill('input[name="password"]', PASSWORD);
  await page.click('button[type="submit"]');
}

// From the sign-in page at "/" through /auth back into the main view.
async function enter_from_prompt(page, email) {
  await page.goto(`${web.origin}/`);
  await page.waitForSelector(PROMPT);
  await page.getByRole('button', { name: '登录或注册' }).click();
  await sign_in_on_auth_page(page, email);
  await page.waitForURL(`${web.origin}/`);
  await page.waitForSelector(SHELL);
}

const outbox_of = (accountId) => `plumweft-cloud-outbox-v1:production:account:${accountId}`;

async function browser_databases(page) {
  return page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
}

// The prompt at "/" with the notice that says why this browser is signed out.
async function expect_prompt_notice(page, text) {
  await page.waitForSelector(PROMPT);
  await page.locator(`${PROMPT} [role="status"]`).getByText(text, { exact: true }).waitFor();
  assert.equal(await page.locator(SHELL).count(), 0);
}

// The sidebar's account entry opens the dialog on the main view's own controller.
async function open_account_dialog(page, signedIn) {
  const name = signedIn ? '个人设置和信息' : '登录';
  await page.getByRole('button', { name, exact: true }).click();
  return page.getByRole('dialog', { name });
}

async function sign_out_in_dialog(page) {
  const dialog = await open_account_dialog(page, true);
  await dialog.getByRole('button', { name: '退出登录' }).click();
  const forms = page.getByRole('dialog', { name: '登录' });
  await forms.getByText(TEXTS.signedOut, { exact: true }).waitFor();
  // The service ended the browser's session too, not only the view.
  assert.equal((await page_api(page, 'GET', '/me')).status, 401);
  return forms;
}

const field = (dialog, name) => dialog.getByLabel(name, { exact: true });

// The account's sessions as the service holds them (through a desktop session of the same
// account, which the web edition's cookie never sees).
async function account_sessions(email) {
  const login = await web.service.request('POST', '/api/cloud/v1/auth/native/password/login', {
    body: { email, password: PASSWORD, deviceId: crypto.randomUUID() },
  });
  assert.equal(login.status, 200, JSON.stringify(login.json));
  const listed = await web.service.request('GET', '/api/cloud/v1/account/sessions', {
    headers: { authorization: `Bearer ${login.json.credential}` },
  });
  assert.equal(listed.status, 200, JSON.stringify(listed.json));
  return listed.json.sessions;
}

describe('the account flow of the web edition', () => {
  it('prompt → /auth → the cloud workspace; the dialog signs out, in by mailed code, out, in by password', async () => {
    const email = 'flow-web@example.test';
    const accountId = await web.service.createAccount(email, PASSWORD);
    await with_profile(async (page) => {
      await enter_from_prompt(page, email);
      assert.ok((await browser_databases(page)).includes(outbox_of(accountId)));
      await screenshot(page, 'account-flow-web-main');

      let forms = await sign_out_in_dialog(page);
      // Signed out the main view stays, and its dialog offers the forms in password mode first.
      assert.equal(await page.locator(SHELL).count(), 1);
      await field(forms, '密码').waitFor();

      await forms.getByRole('button', { name: '使用验证码登录' }).click();
      await field(forms, '邮箱地址').fill(email);
      await forms.getByRole('button', { name: '发送验证码' }).click();
      // The code field shows once the service has answered, and so has mailed the code.
      const code = field(forms, '登录验证码');
      await code.waitFor();
      await code.fill(await web.service.latestCode(email));
      await forms.getByRole('button', { name: '登录', exact: true }).click();
      const signedIn = page.getByRole('dialog', { name: '个人设置和信息' });
      await signedIn.getByText(TEXTS.signedInByCode, { exact: true }).waitFor();
      await signedIn.getByText(email, { exact: true }).waitFor();
      await signedIn.getByRole('button', { name: '返回画布' }).click();

      forms = await sign_out_in_dialog(page);
      // A fresh sign-out leaves the forms in password mode again.
      await field(forms, '邮箱地址').fill(email);
      await field(forms, '密码').fill(PASSWORD);
      await forms.getByRole('button', { name: '登录', exact: true }).click();
      await page.getByRole('dialog', { name: '个人设置和信息' }).getByText(email, { exact: true }).waitFor();
      await screenshot(page, 'account-flow-web-dialog');

      // The session the dialog made is the browser's own: a new start goes straight in.
      await page.reload();
      await page.waitForSelector(SHELL);
      assert.equal(await page.locator(PROMPT).count(), 0);
    });
  });

  it('the devices page, opened from the settings, signs another browser out, and that one says so', async () => {
    const email = 'flow-devices@example.test';
    await web.service.createAccount(email, PASSWORD);
    await with_profile(async (signedOutOne) => {
      await enter_from_prompt(signedOutOne, email);
      await with_profile(async (manager) => {
        await enter_from_prompt(manager, email);
        const dialog = await open_account_dialog(manager, true);
        await dialog.getByRole('button', { name: '更多设置' }).click();
        const opened = manager.context().waitForEvent('page');
        await manager.getByRole('button', { name: '在官网管理' }).click();
        // A tab of its own on the same browser profile, so already signed in.
        const devices = await opened;
        await devices.waitForURL(`${web.origin}/account?lang=zh-CN#devices`);
        const rows = await devices.$$eval('#devices tbody tr', (trs) =>
          trs.map((tr) => ({ id: tr.dataset.session, cells: [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()) })),
        );
        assert.deepEqual(rows.map((row) => row.cells[0]), ['网页版', '网页版']);
        const theirs = rows.find((row) => row.cells[4] !== '这台设备');
        assert.equal(rows.filter((row) => row.cells[4] === '这台设备').length, 1);
        await devices.click(`#devices tr[data-session="${theirs.id}"] button[type="submit"]`);
        await devices.waitForSelector('[role="status"]');
        assert.equal(await devices.textContent('[role="status"]'), '已退出该设备的登录。');
        await screenshot(devices, 'account-flow-web-devices');
      });
      // The signed-out browser learns it from its next request (the focus reloads the
      // account's data, whose refusal starts a status check), or from its own later check.
      await signedOutOne.bringToFront();
      await signedOutOne.evaluate(() => globalThis.dispatchEvent(new Event('focus')));
      await expect_prompt_notice(signedOutOne, TEXTS.remote);
      await screenshot(signedOutOne, 'account-flow-web-remote');
      // And the next start says it too.
      await signedOutOne.reload();
      await expect_prompt_notice(signedOutOne, TEXTS.remote);
    });
  });

  it('a browser signed out by the device limit is told so on its next start', async () => {
    const email = 'flow-limit@example.test';
    await web.service.createAccount(email, PASSWORD);
    await with_profile(async (page) => {
      await enter_from_prompt(page, email);
      // The service's device limit counts desktops; its test control ends this browser's
      // session the same way, with the limit's code.
      const [mine] = (await account_sessions(email)).filter((row) => row.kind === 'web');
      await web.service.control('POST', '/__test/sessions/revoke', { sessionId: mine.id, code: 'session_device_limit' });
      await page.reload();
      await expect_prompt_notice(page, TEXTS.deviceLimit);
      await screenshot(page, 'account-flow-web-device-limit');
      // Signing in again opens the main view.
      await page.getByRole('button', { name: '登录或注册' }).click();
      await sign_in_on_auth_page(page, email);
      await page.waitForSelector(SHELL);
    });
  });

  it('a status check whose connection is dropped offers 重试, which recovers', async () => {
    const email = 'flow-drop@example.test';
    await web.service.createAccount(email, PASSWORD);
    await with_profile(async (page) => {
      await enter_from_prompt(page, email);
      const ME = { path: '/api/cloud/v1/me', method: 'GET' };
      // Chromium sends a request again once when a kept-alive connection closes under it, so
      // the fault drops every check until the failure shows.
      await web.service.control('POST', '/__test/faults', { ...ME, drop: true });
      await page.reload();
      await page.getByText(TEXTS.failed, { exact: true }).waitFor();
      assert.equal(await page.locator(SHELL).count(), 0);
      await screenshot(page, 'account-flow-web-dropped');
      await web.service.control('DELETE', '/__test/faults');

      await page.getByRole('button', { name: '重试' }).click();
      await page.waitForSelector(SHELL);
      assert.equal(await page.locator(PROMPT).count(), 0);
    });
  });
});
