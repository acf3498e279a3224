// The service's own sign-in page at /auth, filled in and submitted the way a person does
// it in Chromium: the browser's own form posts (with whatever Origin and Referer it
// chooses to send), the service's redirects, and the cookie or desktop callback at the end.

import assert from 'node:assert/strict';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { page_api, screenshot, start_web_edition } from './browser.mjs';

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

// A fresh browser profile for each visit, so no cookie carries over between cases.
async function with_page(run) {
  const context = await web.browser.newContext();
  try {
    return await run(await context.newPage(), context);
  } finally {
    await context.close();
  }
}

// Fills the page's one visible form and presses its button, as a person would.
async function submit_form(page, fields) {
  for (const [name, value] of Object.entries(fields)) await page.fill(`input[name="${name}"]`, value);
  await page.click('button[type="submit"]');
}

// Where the page ended up after its form, with what it shows when that is the wrong place.
async function expect_landed(page, expected) {
  try {
    await page.waitForURL(expected, { timeout: 15000 });
  } catch {
    assert.fail(`the form left the browser at ${page.url()}: ${await page.textContent('body').catch(() => '')}`);
  }
}

async function expect_signed_in_web(page) {
  await expect_landed(page, `${web.origin}/`);
  const me = await page_api(page, 'GET', '/me');
  assert.equal(me.status, 200, JSON.stringify(me.body));
  return me.body.accountId;
}

async function sign_in_by_password(page, email, password, query = '') {
  await page.goto(`${web.origin}/auth${query}`);
  await submit_form(page, { email, password });
}

// Both code modes: ask for the code, read it from the mailbox, set the password.
async function set_password_by_code(page, mode, email, password, extra = {}) {
  await page.goto(`${web.origin}/auth?mode=${mode}`);
  await submit_form(page, { email });
  await page.waitForSelector('input[name="code"]');
  const code = await web.service.latestCode(email, 'set_password');
  await submit_form(page, { code, ...extra, password });
}

describe('the sign-in page in a real browser', () => {
  it('signs in by password into a working cookie session', async () => {
    const email = 'page-password@example.test';
    const accountId = await web.service.createAccount(email, 'correct horse battery');
    await with_page(async (page, context) => {
      await sign_in_by_password(page, email, 'correct horse battery');
      assert.equal(await expect_signed_in_web(page), accountId);
      const cookies = await context.cookies(web.origin);
      assert.equal(cookies.length, 1);
      assert.equal(cookies[0].httpOnly, true);
    });
  });

  it('signs up with the mailed code, and the chosen password then signs in', async () => {
    const email = 'page-signup@example.test';
    const password = 'a brand new secret';
    const accountId = await with_page(async (page) => {
      await set_password_by_code(page, 'signup', email, password, { name: 'Page Tester' });
      return expect_signed_in_web(page);
    });
    assert.ok(accountId);
    await with_page(async (page) => {
      await sign_in_by_password(page, email, password);
      assert.equal(await expect_signed_in_web(page), accountId);
    });
  });

  it('recovers with the mailed code: the new password signs in, the old one is refused', async () => {
    const email = 'page-recovery@example.test';
    const accountId = await web.service.createAccount(email, 'the old password');
    await with_page(async (page) => {
      await set_password_by_code(page, 'recovery', email, 'the new password');
      assert.equal(await expect_signed_in_web(page), accountId);
    });
    await with_page(async (page) => {
      await sign_in_by_password(page, email, 'the new password');
      assert.equal(await expect_signed_in_web(page), accountId);
    });
    await with_page(async (page, context) => {
      await sign_in_by_password(page, email, 'the old password');
      await page.waitForSelector('[role="alert"]');
      assert.equal(new URL(page.url()).pathname, '/auth');
      assert.equal(await page.textContent('[role="alert"]'), '邮箱或密码不正确。');
      assert.deepEqual(await context.cookies(web.origin), []);
    });
  });

  it('completes the desktop browser sign-in at the loopback callback', async () => {
    const email = 'page-desktop@example.test';
    const accountId = await web.service.createAccount(email, 'desktop password');
    const callbacks = [];
    // Chromium may also ask this origin for a favicon; only callback visits count.
    const listener = createServer((req, res) => {
      if (!req.url.startsWith('/callback/')) {
        res.writeHead(404).end();
        return;
      }
      callbacks.push(req.url);
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('signed in');
    });
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    try {
      const callbackPath = `/callback/${randomBytes(32).toString('hex')}`;
      const callback = `http://127.0.0.1:${listener.address().port}${callbackPath}`;
      const verifier = randomBytes(32).toString('hex');
      const started = await web.service.request('POST', '/api/cloud/v1/auth/native/browser/start', {
        body: {
          challenge: createHash('sha256').update(verifier).digest('hex'),
          deviceId: randomUUID(),
          callback,
        },
      });
      assert.equal(started.status, 201, JSON.stringify(started.json));
      const { id } = started.json;

      const code = await with_page(async (page, context) => {
        await sign_in_by_password(page, email, 'desktop password', `?desktop=${id}`);
        await expect_landed(page, (url) => url.href.startsWith(`${callback}?code=`));
        await screenshot(page, 'auth-page-desktop-callback');
        // The desktop sign-in leaves no web session behind in the browser.
        assert.deepEqual(await context.cookies(web.origin), []);
        return new URL(page.url()).searchParams.get('code');
      });
      assert.match(code, /^[0-9a-f]{64}$/);
      assert.deepEqual(callbacks, [`${callbackPath}?code=${code}`]);

      const exchanged = await web.service.request('POST', '/api/cloud/v1/auth/native/browser/exchange', {
        body: { id, verifier, code },
      });
      assert.equal(exchanged.status, 200, JSON.stringify(exchanged.json));
      assert.equal(exchanged.json.accountId, accountId);
      const me = await web.service.request('GET', '/api/cloud/v1/auth/native/me', {
        headers: { authorization: `Bearer ${exchanged.json.credential}` },
      });
      assert.equal(me.status, 200, JSON.stringify(me.json));
      assert.equal(me.json.accountId, accountId);
    } finally {
      await new Promise((resolve) => listener.close(resolve));
    }
  });
});
