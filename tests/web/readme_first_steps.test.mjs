// The README's first steps in a browser, on a fresh home: the service started the way scripts/run
// starts it (its data under the user's data folder, --print-mail), its CA trusted in a fresh
// browser profile with the README's certutil lines (and nothing else: no certificate error is
// ignored), a sign-up on its page with the code read from mailbox/ by the README's command, and
// the web edition at the service's address afterwards. readme_clone.test.mjs builds a fresh
// clone's service; this file runs the suite's own build of it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { cloudBinary } from '../support/cloud_service.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';
import { page_api, screenshot } from './browser.mjs';
import { readmeBlock, startLikeScriptsRun } from './readme_support.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));
const readme = readFileSync(join(root, 'README.md'), 'utf8');

describe('the README, followed on a fresh home', () => {
  let home;
  let service;
  let origin;
  let browser;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'pw-readme-'));
    service = await startLikeScriptsRun(cloudBinary(), home);
    origin = service.origin;
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  const sh = (script, cwd = home) => execFileSync('bash', ['-euo', 'pipefail', '-c', script], { cwd, env: { ...process.env, HOME: home }, encoding: 'utf8' });

  it('trusts the CA with its certutil lines, signs up with the code from mailbox/, and opens the web edition', async () => {
    sh(readmeBlock(readme, '### Trusting the local CA in a browser'));
    mkdirSync(join(home, 'tmp'), { recursive: true });
    // No --ignore-certificate-errors of any kind: only the trusted CA lets the page load.
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      env: { ...process.env, HOME: home },
    });
    const page = await (await browser.newContext()).newPage();
    await page.goto(`${origin}/auth?lang=zh-CN`);
    assert.equal((await page.textContent('h1')).trim(), '登录苇匣');

    const email = 'first-steps@example.test';
    await page.click('text=没有账号？免费注册');
    await page.fill('input[name="email"]', email);
    await page.click('button:text-is("发送验证码")');
    await page.waitForSelector('input[name="code"]');
    // Step 4's command, as the README gives it.
    const readCode = readme.match(/```sh\n\s*(grep -h '\^X-Code:'[^\n]*)\n/);
    assert.ok(readCode, 'the README names how to read the code');
    const code = await waitUntil('the code in mailbox/', () => sh(readCode[1]).replace(/^X-Code:\s*/, '').trim());
    assert.match(code, /^\d{6,10}$/);
    assert.match(service.stderr(), new RegExp(`To: ${email}\\n[\\s\\S]*Your Plumweft code is ${code}\\.`), 'scripts/run shows it too');
    await page.fill('input[name="code"]', code);
    await page.fill('input[name="password"]', 'a first password');
    await page.click('button:text-is("注册")');
    await page.waitForURL(`${origin}/`);

    // The web edition at the service's address, signed in with that account.
    assert.equal((await page_api(page, 'GET', '/me')).status, 200);
    await page.waitForFunction(() => document.body.innerText.includes('Plumweft') || document.body.innerText.includes('苇匣'), null, { timeout: budget(20000) });
    await screenshot(page, 'readme-web-edition');
  });
});
