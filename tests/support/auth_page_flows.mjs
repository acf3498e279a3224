// The service's own sign-in page at /auth, filled in and submitted the way a person does
// it, in whichever real engine an adapter drives: the browser's own form posts (with
// whatever Origin and Referer it chooses to send), the service's redirects, and the cookie
// or desktop callback at the end. One set of flows, so both engines meet the same steps
// and the same texts.
//
//   describe_auth_page_flows('Chromium', start_engine)
//
// `start_engine()` answers { service, origin, withPage(run), close() }: `service` is the
// running plumweft-cloud (tests/support/cloud_service.mjs) and `withPage(run)` calls
// `run(page)` with a fresh browser profile, so no cookie carries over between visits. A page:
//
//   await page.goto(url)
//   page.url()                         -> the address it shows now (may be async)
//   await page.fill({ name: value })   types into the inputs of those names
//   await page.submit()                presses the form's submit button
//   await page.waitForURL(test, ms)    -> true once the address is `test` (a string or a
//                                         predicate on a URL), false when `ms` ran out
//   await page.waitFor(selector)       an element matching it shows
//   await page.textOf(selector)        -> its text
//   await page.bodyText()
//   await page.api(method, path, body) -> { status, body }: the web edition's JSON call from
//                                         the page (same origin, cookie, CSRF header)
//   await page.cookies()               -> [{ name, httpOnly }] of the page's origin
//   await page.screenshot?.(name)      where the suite keeps pictures

import assert from 'node:assert/strict';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

export function describe_auth_page_flows(engine, start_engine) {
  let web;

  before(async () => {
    web = await start_engine();
  });

  after(async () => {
    await web?.close();
  });

  // Where the page ended up after its form, with what it shows when that is the wrong place.
  async function expect_landed(page, expected) {
    if (await page.waitForURL(expected, 15000)) return;
    assert.fail(`the form left the browser at ${await page.url()}: ${await page.bodyText().catch(() => '')}`);
  }

  async function expect_signed_in_web(page) {
    await expect_landed(page, `${web.origin}/`);
    const me = await page.api('GET', '/me');
    assert.equal(me.status, 200, JSON.stringify(me.body));
    return me.body.accountId;
  }

  async function sign_in_by_password(page, email, password, query = '') {
    await page.goto(`${web.origin}/auth${query}`);
    await page.fill({ email, password });
    await page.submit();
  }

  // The page's code sign-in: ask for the code, read it from the mailbox, enter it.
  async function sign_in_by_code(page, email, query = '') {
    await page.goto(`${web.origin}/auth?mode=code${query.replace(/^\?/, '&')}`);
    await page.fill({ email });
    await page.submit();
    await page.waitFor('input[name="code"]');
    await page.fill({ code: await web.service.latestCode(email, 'sign_in') });
    await page.submit();
  }

  // Both code modes: ask for the code, read it from the mailbox, set the password.
  async function set_password_by_code(page, mode, email, password, extra = {}) {
    await page.goto(`${web.origin}/auth?mode=${mode}`);
    await page.fill({ email });
    await page.submit();
    await page.waitFor('input[name="code"]');
    const code = await web.service.latestCode(email, 'set_password');
    await page.fill({ code, ...extra, password });
    await page.submit();
  }

  describe(`the sign-in page in ${engine}`, () => {
    it('signs in by password into a working cookie session', async () => {
      const email = 'page-password@example.test';
      const accountId = await web.service.createAccount(email, 'correct horse battery');
      await web.withPage(async (page) => {
        await sign_in_by_password(page, email, 'correct horse battery');
        assert.equal(await expect_signed_in_web(page), accountId);
        const cookies = await page.cookies();
        assert.equal(cookies.length, 1);
        assert.equal(cookies[0].httpOnly, true);
      });
    });

    it('signs up with the mailed code, and the chosen password then signs in', async () => {
      const email = 'page-signup@example.test';
      const password = 'a brand new secret';
      const accountId = await web.withPage(async (page) => {
        await set_password_by_code(page, 'signup', email, password, { name: 'Page Tester' });
        return expect_signed_in_web(page);
      });
      assert.ok(accountId);
      await web.withPage(async (page) => {
        await sign_in_by_password(page, email, password);
        assert.equal(await expect_signed_in_web(page), accountId);
      });
    });

    it('signs in by mailed code; a wrong code keeps the challenge for another try', async () => {
      const email = 'page-code@example.test';
      const accountId = await web.service.createAccount(email, 'unused password');
      await web.withPage(async (page) => {
        await page.goto(`${web.origin}/auth?mode=code&lang=zh-CN`);
        await page.fill({ email: '  Page-Code@Example.test ' });
        await page.submit();
        await page.waitFor('input[name="code"]');
        const code = await web.service.latestCode(email, 'sign_in');
        await page.fill({ code: code === '000000' ? '111111' : '000000' });
        await page.submit();
        await page.waitFor('[role="alert"]');
        assert.equal(await page.textOf('[role="alert"]'), '验证码不正确或已过期。');
        assert.deepEqual(await page.cookies(), []);
        await page.fill({ code });
        await page.submit();
        assert.equal(await expect_signed_in_web(page), accountId);
      });
    });

    it('recovers with the mailed code: the new password signs in, the old one is refused', async () => {
      const email = 'page-recovery@example.test';
      const accountId = await web.service.createAccount(email, 'the old password');
      await web.withPage(async (page) => {
        await set_password_by_code(page, 'recovery', email, 'the new password');
        assert.equal(await expect_signed_in_web(page), accountId);
      });
      await web.withPage(async (page) => {
        await sign_in_by_password(page, email, 'the new password');
        assert.equal(await expect_signed_in_web(page), accountId);
      });
      await web.withPage(async (page) => {
        await sign_in_by_password(page, email, 'the old password', '?lang=zh-CN');
        await page.waitFor('[role="alert"]');
        assert.equal(new URL(await page.url()).pathname, '/auth');
        assert.equal(await page.textOf('[role="alert"]'), '邮箱或密码不正确。');
        assert.deepEqual(await page.cookies(), []);
      });
    });

    const desktopWays = [
      ['password', (page, email, query) => sign_in_by_password(page, email, 'desktop password', query)],
      ['mailed code', (page, email, query) => sign_in_by_code(page, email, query)],
    ];
    for (const [way, sign_in] of desktopWays) {
      it(`completes the desktop browser sign-in by ${way} at the loopback callback`, async () => {
        const email = `page-desktop-${way.replace(' ', '-')}@example.test`;
        const accountId = await web.service.createAccount(email, 'desktop password');
        const callbacks = [];
        // A browser may also ask this origin for a favicon; only callback visits count.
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

          const code = await web.withPage(async (page) => {
            await sign_in(page, email, `?desktop=${id}`);
            await expect_landed(page, (url) => url.href.startsWith(`${callback}?code=`));
            await page.screenshot?.('auth-page-desktop-callback');
            const landed = new URL(await page.url()).searchParams.get('code');
            // The desktop sign-in leaves no web session behind in the browser.
            await page.goto(`${web.origin}/auth`);
            assert.deepEqual(await page.cookies(), []);
            return landed;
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
    }
  });
}
