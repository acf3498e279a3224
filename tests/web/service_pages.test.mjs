// The cloud service's own pages in Chromium, in each of their languages: the sign-in page and
// its sign-up and recovery modes, the account page, and the page a desktop browser sign-in
// ends on. The language comes from the address's `lang` or, without one, from the browser's
// Accept-Language; every page wears the look of the program's sign-in result page.

import assert from 'node:assert/strict';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { screenshot, start_web_edition } from './browser.mjs';
import { budget } from '../support/deadline.mjs';

const TEXTS = {
  'zh-CN': {
    signIn: '登录苇匣', signUp: '注册苇匣账号', recovery: '设置或重设密码', email: '邮箱地址', password: '密码',
    signInButton: '登录', sendCode: '发送验证码', useCode: '使用验证码登录', signUpLink: '没有账号？免费注册',
    account: '苇匣账号', devices: '登录的设备', done: '登录完成', doneLine: '可以回到苇匣继续使用了，这个页面可以关闭。',
    wrongPassword: '邮箱或密码不正确。',
  },
  'zh-TW': {
    signIn: '登入苇匣', signUp: '註冊苇匣帳號', recovery: '設定或重設密碼', email: '電子郵件地址', password: '密碼',
    signInButton: '登入', sendCode: '傳送驗證碼', useCode: '使用驗證碼登入', signUpLink: '沒有帳號？免費註冊',
    account: '苇匣帳號', devices: '登入的裝置', done: '登入完成', doneLine: '可以回到苇匣繼續使用了，這個頁面可以關閉。',
    wrongPassword: '電子郵件地址或密碼不正確。',
  },
  en: {
    signIn: 'Sign in to Plumweft', signUp: 'Create a Plumweft account', recovery: 'Set or reset password',
    email: 'Email address', password: 'Password', signInButton: 'Sign in', sendCode: 'Send code',
    useCode: 'Sign in with a code', signUpLink: 'No account? Sign up free', account: 'Plumweft account',
    devices: 'Signed-in devices', done: "You're signed in", doneLine: 'You can return to Plumweft now. You can close this page.',
    wrongPassword: 'Incorrect email or password.',
  },
};

let web;
before(async () => {
  web = await start_web_edition();
});
after(async () => {
  await web?.close();
});

async function with_page(run, contextOptions = {}) {
  const context = await web.browser.newContext(contextOptions);
  try {
    return await run(await context.newPage());
  } finally {
    await context.close();
  }
}

const text = (page, selector) => page.textContent(selector).then((t) => t.trim());
const labels = (page) => page.$$eval('label', (all) => all.map((label) => label.childNodes[0].textContent.trim()));

// The look every page shares with the result page: its background, card and heading.
async function assert_program_look(page) {
  const look = await page.evaluate(() => {
    const card = getComputedStyle(document.querySelector('section.card'));
    return {
      background: getComputedStyle(document.body).backgroundColor,
      cardWidth: card.maxWidth,
      cardRadius: card.borderTopLeftRadius,
      heading: getComputedStyle(document.querySelector('h1')).fontSize,
      brand: document.querySelector('.topbar .brand span')?.textContent,
      font: getComputedStyle(document.body).fontFamily,
    };
  });
  assert.equal(look.background, 'rgb(244, 247, 245)');
  assert.equal(look.cardRadius, '18px');
  assert.equal(look.heading, '29px');
  assert.equal(look.brand, 'Plumweft');
  assert.match(look.font, /^Roboto/);
  return look;
}

describe("the service's own pages in Chromium", () => {
  for (const [lang, t] of Object.entries(TEXTS)) {
    it(`shows the sign-in page and its sign-up and recovery modes in ${lang}`, async () => {
      await with_page(async (page) => {
        await page.goto(`${web.origin}/auth?lang=${lang}`);
        assert.equal(await page.getAttribute('html', 'lang'), lang);
        assert.equal(await text(page, 'h1'), t.signIn);
        assert.deepEqual(await labels(page), [t.email, t.password]);
        assert.equal(await text(page, 'button[type="submit"]'), t.signInButton);
        assert.deepEqual(await page.$$eval('.links a', (links) => links.map((a) => a.textContent)).then((all) => all.slice(0, 2)), [t.useCode, t.signUpLink]);
        assert.equal((await assert_program_look(page)).cardWidth, '454px');
        await screenshot(page, `service-auth-${lang}`);

        // A wrong password: the alert in the same language, and the language kept by the form.
        await page.fill('input[name="email"]', `nobody-${lang}@example.test`);
        await page.fill('input[name="password"]', 'not the password');
        await page.click('button[type="submit"]');
        await page.waitForSelector('[role="alert"]');
        assert.equal(await text(page, '[role="alert"]'), t.wrongPassword);
        assert.equal(await text(page, 'h1'), t.signIn);

        // The links keep the language too.
        await page.click(`.links a:text-is("${t.signUpLink}")`);
        await page.waitForURL((url) => url.searchParams.get('mode') === 'signup');
        assert.equal(await text(page, 'h1'), t.signUp);
        assert.deepEqual(await labels(page), [t.email]);
        assert.equal(await text(page, 'button[type="submit"]'), t.sendCode);
        await screenshot(page, `service-auth-signup-${lang}`);

        await page.goto(`${web.origin}/auth?mode=recovery&lang=${lang}`);
        assert.equal(await text(page, 'h1'), t.recovery);
        await assert_program_look(page);
        await screenshot(page, `service-auth-recovery-${lang}`);
      });
    });
  }

  for (const [acceptLanguage, lang] of [
    ['zh-TW,zh;q=0.9,en;q=0.8', 'zh-TW'],
    ['zh-CN,zh;q=0.9', 'zh-CN'],
    ['fr-FR,fr;q=0.9', 'en'],
  ]) {
    it(`without a lang the page speaks the browser's language (${acceptLanguage} gives ${lang})`, async () => {
      await with_page(
        async (page) => {
          await page.goto(`${web.origin}/auth?mode=signup`);
          assert.equal(await page.getAttribute('html', 'lang'), lang);
          assert.equal(await text(page, 'h1'), TEXTS[lang].signUp);
          // An address's lang wins over the browser's.
          await page.goto(`${web.origin}/auth?lang=${lang === 'en' ? 'zh-CN' : 'en'}`);
          assert.equal(await text(page, 'h1'), TEXTS[lang === 'en' ? 'zh-CN' : 'en'].signIn);
        },
        { extraHTTPHeaders: { 'Accept-Language': acceptLanguage } },
      );
    });
  }

  for (const [lang, t] of Object.entries(TEXTS)) {
    it(`shows the account page and its devices in ${lang}`, async () => {
      const email = `service-pages-account-${lang}@example.test`;
      await web.service.createAccount(email, 'account password');
      await with_page(async (page) => {
        await page.goto(`${web.origin}/account?lang=${lang}`);
        // Signed out: the sign-in page, in the account page's language.
        assert.equal(await text(page, 'h1'), t.signIn);
        await page.fill('input[name="email"]', email);
        await page.fill('input[name="password"]', 'account password');
        await page.click('button[type="submit"]');
        await page.waitForURL(`${web.origin}/account?lang=${lang}#devices`);
        assert.equal(await text(page, 'h1'), t.account);
        assert.equal(await text(page, '#devices h2'), t.devices);
        assert.equal((await assert_program_look(page)).cardWidth, '820px');
        // No cell of the table wraps.
        const wrapped = await page.$$eval('#devices td, #devices th', (cells) => cells.filter((cell) => cell.getClientRects().length > 1 || cell.scrollHeight > 60).length);
        assert.equal(wrapped, 0);
        await screenshot(page, `service-account-${lang}`);
      });
    });
  }

  for (const [lang, t] of Object.entries(TEXTS)) {
    it(`ends a desktop browser sign-in on the page that says it is done, in ${lang}`, async () => {
      const email = `service-pages-desktop-${lang}@example.test`;
      await web.service.createAccount(email, 'desktop password');
      // The program's loopback callback answers a sign-in that went through with no content.
      const visits = [];
      const listener = createServer((req, res) => {
        visits.push(req.url);
        res.writeHead(req.url.startsWith('/callback/') ? 204 : 404).end();
      });
      await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
      try {
        const callbackPath = `/callback/${randomBytes(32).toString('hex')}`;
        const verifier = randomBytes(32).toString('hex');
        const started = await web.service.request('POST', '/api/cloud/v1/auth/native/browser/start', {
          body: {
            challenge: createHash('sha256').update(verifier).digest('hex'),
            deviceId: randomUUID(),
            callback: `http://127.0.0.1:${listener.address().port}${callbackPath}`,
          },
        });
        assert.equal(started.status, 201, JSON.stringify(started.json));
        await with_page(async (page) => {
          await page.goto(`${web.origin}/auth?desktop=${started.json.id}&lang=${lang}`);
          assert.equal(await text(page, 'h1'), t.signIn);
          await page.fill('input[name="email"]', email);
          await page.fill('input[name="password"]', 'desktop password');
          await page.click('button[type="submit"]');
          const deadline = Date.now() + budget(15000);
          while (!visits.some((url) => url.startsWith(`${callbackPath}?code=`))) {
            if (Date.now() > deadline) assert.fail(`the page never handed over to the callback: ${visits}`);
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
          // The 204 leaves the page the service showed.
          await page.waitForLoadState();
          assert.equal(new URL(page.url()).origin, web.origin);
          assert.equal(await text(page, 'h1'), t.done);
          assert.equal(await text(page, 'p.lead'), t.doneLine);
          await assert_program_look(page);
          await screenshot(page, `service-desktop-done-${lang}`);
        });
      } finally {
        await new Promise((resolve) => listener.close(resolve));
      }
    });
  }
});
