// The service's account page at /account in Chromium: the signed-in devices under
// "#devices", each with a sign-out form, on the web cookie session.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { page_api, screenshot, start_web_edition } from './browser.mjs';

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function with_page(run) {
  const context = await web.browser.newContext();
  try {
    return await run(await context.newPage(), context);
  } finally {
    await context.close();
  }
}

// The sign-in page as a person fills it in; the page was sent there by /account.
async function sign_in_by_password(page, email, password) {
  await page.fill('input[name="email"]', email);
  await page.fill('input[name="password"]', password);
  await page.click('button[type="submit"]');
}

// Opens the account page signed out, signs in on /auth and lands back on its devices.
async function open_account_page(page, email, query) {
  await page.goto(`${web.origin}/account${query}`);
  await sign_in_by_password(page, email, 'account password');
  // Without a language the page follows the browser's Accept-Language (English here).
  await page.waitForURL(`${web.origin}/account${query === '' ? '?lang=en' : query}#devices`);
}

// A desktop session of the account, as the Linux program gets one.
async function desktop_session(email, password) {
  const answer = await web.service.request('POST', '/api/cloud/v1/auth/native/password/login', {
    body: { email, password, deviceId: randomUUID() },
  });
  assert.equal(answer.status, 200, JSON.stringify(answer.json));
  return answer.json;
}

function desktop_me(credential) {
  return web.service.request('GET', '/api/cloud/v1/auth/native/me', {
    headers: { authorization: `Bearer ${credential}` },
  });
}

// Rows of the devices table: kind, platform, signed in, last used, this-device mark.
function device_rows(page) {
  return page.$$eval('#devices tbody tr', (rows) =>
    rows.map((row) => ({
      id: row.dataset.session,
      cells: [...row.querySelectorAll('td')].slice(0, 5).map((cell) => cell.textContent.trim()),
    })),
  );
}

const TIME = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC$/;

describe('the account page in Chromium', () => {
  it('sends a signed-out visitor through /auth and back to #devices', async () => {
    const email = 'account-return@example.test';
    await web.service.createAccount(email, 'account password');
    await with_page(async (page) => {
      await page.goto(`${web.origin}/account?lang=en`);
      assert.equal(new URL(page.url()).pathname, '/auth');
      await sign_in_by_password(page, email, 'account password');
      await page.waitForURL(`${web.origin}/account?lang=en#devices`);
      const rows = await device_rows(page);
      assert.equal(rows.length, 1);
      assert.deepEqual(rows[0].cells.slice(0, 2), ['Web', 'Chrome']);
      assert.equal(rows[0].cells[4], 'This device');
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
    });
  });

  it('returns after sign-in only to the account page, never to an address a link names', async () => {
    const email = 'account-next@example.test';
    await web.service.createAccount(email, 'account password');
    for (const next of ['https://attacker.example/', '//attacker.example/account', '/account/../evil', '/accounts']) {
      await with_page(async (page) => {
        await page.goto(`${web.origin}/auth?next=${encodeURIComponent(next)}`);
        await sign_in_by_password(page, email, 'account password');
        await page.waitForURL(`${web.origin}/`);
      });
    }
  });

  it('lists this browser and a desktop, and signs the desktop out remotely', async () => {
    const email = 'account-devices@example.test';
    await web.service.createAccount(email, 'account password');
    const desktop = await desktop_session(email, 'account password');
    await with_page(async (page) => {
      await open_account_page(page, email, '?lang=zh-CN');
      const rows = await device_rows(page);
      assert.equal(rows.length, 2);
      const mine = rows.find((row) => row.id !== desktop.sessionId);
      const theirs = rows.find((row) => row.id === desktop.sessionId);
      assert.deepEqual(mine.cells.slice(0, 2), ['网页版', 'Chrome']);
      assert.equal(mine.cells[4], '这台设备');
      assert.deepEqual(theirs.cells.slice(0, 2), ['桌面版', 'Linux']);
      assert.equal(theirs.cells[4], '');
      for (const row of rows) {
        assert.match(row.cells[2], TIME);
        assert.match(row.cells[3], TIME);
      }
      await screenshot(page, 'account-page-devices');

      await page.click(`#devices tr[data-session="${desktop.sessionId}"] button[type="submit"]`);
      await page.waitForSelector('[role="status"]');
      assert.equal(await page.textContent('[role="status"]'), '已退出该设备的登录。');
      assert.deepEqual(
        (await device_rows(page)).map((row) => row.id),
        [mine.id],
      );
      // The browser's own session is untouched (asked from the app: the account page's
      // policy allows it no fetch).
      await page.goto(`${web.origin}/`);
      assert.equal((await page_api(page, 'GET', '/me')).status, 200);
    });
    const refused = await desktop_me(desktop.credential);
    assert.equal(refused.status, 401);
    assert.equal(refused.json.code, 'session_signed_out_remotely');
  });

  it('refuses a sign-out form posted from another origin, and one without a session', async () => {
    const email = 'account-forged@example.test';
    await web.service.createAccount(email, 'account password');
    const desktop = await desktop_session(email, 'account password');
    const cookie = await with_page(async (page, context) => {
      // Without a language the page is the one the browser asks for, and its address says so.
      await open_account_page(page, email, '');
      const [session] = await context.cookies(web.origin);
      return `${session.name}=${session.value}`;
    });
    const form = new URLSearchParams({ lang: 'en', session: desktop.sessionId }).toString();
    const post = (headers) =>
      web.service.request('POST', '/account', {
        body: form,
        headers: { 'content-type': 'application/x-www-form-urlencoded', cookie, ...headers },
      });
    for (const origin of [{ origin: 'https://attacker.example' }, { origin: 'null' }, {}]) {
      const answer = await post(origin);
      assert.ok(answer.status >= 400 && answer.status < 500, `${JSON.stringify(origin)}: ${answer.status}`);
    }
    const signedOut = await web.service.request('POST', '/account', {
      body: form,
      headers: { 'content-type': 'application/x-www-form-urlencoded', origin: web.origin },
    });
    assert.equal(signedOut.status, 303);
    assert.match(signedOut.headers.location, /^\/auth\?/);
    assert.equal((await desktop_me(desktop.credential)).status, 200);
  });

  it('sends a visitor whose own session was signed out elsewhere back through /auth', async () => {
    const email = 'account-revoked@example.test';
    await web.service.createAccount(email, 'account password');
    const desktop = await desktop_session(email, 'account password');
    await with_page(async (page) => {
      await open_account_page(page, email, '?lang=zh-TW');
      const mine = (await device_rows(page)).find((row) => row.id !== desktop.sessionId);
      const revoked = await web.service.request('POST', `/api/cloud/v1/account/sessions/${mine.id}/revoke`, {
        headers: { authorization: `Bearer ${desktop.credential}` },
      });
      assert.equal(revoked.status, 200, JSON.stringify(revoked.json));
      await page.goto(`${web.origin}/`);
      const me = await page_api(page, 'GET', '/me');
      assert.equal(me.status, 401);
      assert.equal(me.body.code, 'session_signed_out_remotely');
      await page.goto(`${web.origin}/account?lang=zh-TW`);
      assert.equal(new URL(page.url()).pathname, '/auth');
      assert.equal(new URL(page.url()).searchParams.get('next'), '/account?lang=zh-TW');
    });
  });
});
