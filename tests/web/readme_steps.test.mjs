// The README's first steps, followed as written on a fresh clone of the working tree and a fresh
// home: the clone set up by its own scripts/setup and its service built there (through ccache,
// in the suite's own preset, so that what the suite built already is reused and the clone adds
// only its links and the interface's bundle), the service started the way scripts/run starts it
// (its data under the user's data folder, --print-mail), its CA trusted in a fresh browser
// profile with the README's certutil lines (and nothing else: no certificate error is ignored),
// a sign-up on its page with the code read from mailbox/ by the README's command, and the web
// edition at the service's address afterwards.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { cloudBinary } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';
import { page_api, screenshot } from './browser.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));
// The README as the clone has it, once there is one.
let readme = readFileSync(join(root, 'README.md'), 'utf8');

// The shell block of the README's section that begins with `heading`.
function readmeBlock(heading) {
  const section = readme.slice(readme.indexOf(heading));
  const block = section.match(/```sh\n([\s\S]*?)```/);
  assert.ok(block, `no shell block under ${heading}`);
  return block[1];
}

// A folder for the clone as deep as the working tree, so that ccache (base_dir /) sees the
// same relative paths to the system's headers and finds what the suite's build compiled.
function cloneFolder(scratch) {
  const depth = root.split(sep).filter(Boolean).length;
  let folder = scratch;
  while (folder.split(sep).filter(Boolean).length < depth) folder = join(folder, 'c');
  return folder === scratch ? join(scratch, 'plumweft') : folder;
}

describe('the README, followed on a fresh clone and a fresh home', () => {
  let home;
  let scratch;
  let clone;
  let service;
  let origin;
  let stderr = '';
  let browser;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'pw-readme-'));
    scratch = mkdtempSync(join(tmpdir(), 'pw-clone-'));
  });

  after(async () => {
    await browser?.close();
    if (service && service.exitCode === null) {
      service.kill('SIGTERM');
      await new Promise((resolve) => service.once('exit', resolve));
    }
    rmSync(home, { recursive: true, force: true });
    rmSync(scratch, { recursive: true, force: true });
  });

  const sh = (script, cwd = home) => execFileSync('bash', ['-euo', 'pipefail', '-c', script], { cwd, env: { ...process.env, HOME: home }, encoding: 'utf8' });

  it('sets up a clone of the working tree with its own scripts and builds its service there', { timeout: budget(600000) }, () => {
    const started = Date.now();
    clone = cloneFolder(scratch);
    execFileSync('git', ['clone', '--quiet', root, clone]);
    readme = readFileSync(join(clone, 'README.md'), 'utf8');
    const preset = basename(process.env.PLUMWEFT_BUILD_DIR);
    // What scripts/run does before it starts anything, in the suite's preset and for the
    // service alone: the desktop program is the desktop suite's.
    const steps = { setup: 'scripts/setup', configure: `cmake --preset ${preset} >/dev/null`, build: `cmake --build --preset ${preset} --target plumweft-cloud -j 4 >/dev/null` };
    const times = {};
    for (const [name, command] of Object.entries(steps)) {
      const at = Date.now();
      execFileSync('bash', ['-euo', 'pipefail', '-c', command], { cwd: clone, stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, HOME: home } });
      times[name] = `${((Date.now() - at) / 1000).toFixed(1)} s`;
    }
    console.log(`fresh clone: ${JSON.stringify(times)}, ${((Date.now() - started) / 1000).toFixed(1)} s in all`);
    assert.ok(existsSync(join(clone, 'ui/node_modules/.lock-stamp')), 'scripts/setup installed the interface packages');
  });

  it("starts the clone's service as scripts/run does", async () => {
    assert.ok(clone, 'the clone was built');
    const dataDir = join(home, '.local/share/com.brolt.reference/cloud-service');
    const binary = join(clone, 'build', basename(process.env.PLUMWEFT_BUILD_DIR), 'service/plumweft-cloud');
    service = spawn(binary, ['--data-dir', dataDir, '--https-port', '0', '--print-mail'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    service.stderr.on('data', (chunk) => (stderr += chunk));
    const line = await new Promise((resolve, reject) => {
      let out = '';
      service.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
      });
      service.once('exit', (code) => reject(new Error(`the service ended with ${code}: ${stderr}`)));
    });
    origin = line.origin;
    assert.equal(line.ca, join(dataDir, 'tls/ca.pem'));
  });

  it('trusts the CA with its certutil lines, signs up with the code from mailbox/, and opens the web edition', async () => {
    assert.ok(origin, 'the service runs');
    sh(readmeBlock('### Trusting the local CA in a browser'));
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
    let code = '';
    for (let i = 0; i < 100 && !code; i++) {
      try {
        code = sh(readCode[1]).replace(/^X-Code:\s*/, '').trim();
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
    assert.match(code, /^\d{6,10}$/);
    assert.match(stderr, new RegExp(`To: ${email}\\n[\\s\\S]*Your Plumweft code is ${code}\\.`), 'scripts/run shows it too');
    await page.fill('input[name="code"]', code);
    await page.fill('input[name="password"]', 'a first password');
    await page.click('button:text-is("注册")');
    await page.waitForURL(`${origin}/`);

    // The web edition at the service's address, signed in with that account.
    assert.equal((await page_api(page, 'GET', '/me')).status, 200);
    await page.waitForFunction(() => document.body.innerText.includes('Plumweft') || document.body.innerText.includes('苇匣'), null, { timeout: 20000 });
    await screenshot(page, 'readme-web-edition');
  });

  it('prints the service usage with --help', () => {
    const usage = execFileSync(clone ? join(clone, 'build', basename(process.env.PLUMWEFT_BUILD_DIR), 'service/plumweft-cloud') : cloudBinary(), ['--help'], { encoding: 'utf8' });
    assert.match(usage, /^usage: plumweft-cloud --data-dir D/);
    assert.match(usage, /--print-mail/);
  });
});
