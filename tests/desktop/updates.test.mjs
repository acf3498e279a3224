// The update flow's host side in the desktop window against the update service's stand-in
// (plumweft-cloud --updates-dir) over TLS: a package made by scripts/package and signed with
// a key made for this run (trusted only under the test setting) is checked, downloaded with
// progress events, installed into the per-user copy and restarted into; and the packages it
// must refuse leave the old copy current.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';
import { buildDir, cloudEnv, programPid, signInThroughCommands, startSession, testHost } from './harness.mjs';

const repo = join(import.meta.dirname, '../..');
const VERSION = '1.2.0';
const NAME = `plumweft-${VERSION}-linux-x86_64.tar.xz`;

function minisignKey(dir, name) {
  execFileSync('minisign', ['-G', '-W', '-p', join(dir, `${name}.pub`), '-s', join(dir, `${name}.sec`)], { stdio: 'ignore' });
  return { pub: join(dir, `${name}.pub`), sec: join(dir, `${name}.sec`) };
}

function sign(key, file, comment, out) {
  execFileSync('minisign', ['-S', '-s', key.sec, '-m', file, '-x', out, '-t', comment], { stdio: 'ignore' });
  return readFileSync(out, 'utf8');
}

describe('updates in the desktop window', () => {
  let work;
  let service;
  let key;
  let other;
  let pkg;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'pw-updates-'));
    key = minisignKey(work, 'key');
    other = minisignKey(work, 'other');
    // The test build is the program packed, so the restarted copy is driven the same way.
    execFileSync(
      join(repo, 'scripts/package'),
      ['--secret-key', key.sec, '--version', VERSION, '--build-dir', buildDir, '--no-build', '--program', testHost,
        '--out', join(work, 'package')],
      { stdio: 'ignore', env: { ...process.env, XZ_OPT: '-0 -T0' }, timeout: budget(120000) },
    );
    pkg = JSON.parse(readFileSync(join(work, 'package', `plumweft-${VERSION}-linux-x86_64.json`), 'utf8'));
    pkg.file = join(work, 'package', NAME);
    service = await startCloudService({ updatesDir: join(work, 'updates') });
  });

  after(async () => {
    await service?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function publish({ file = pkg.file, signature = pkg.signature, version = VERSION } = {}) {
    await service.control('POST', '/__test/updates/release', {
      manifest: {
        version,
        notes: 'Better',
        platforms: {
          'linux-x86_64': { url: `${service.origin}/updates/v2/packages/${NAME}`, signature, size: pkg.size },
        },
      },
      packages: { [NAME]: file },
    });
  }

  function session(args = []) {
    return startSession({
      args,
      env: { ...cloudEnv(service), PLUMWEFT_TEST_UPDATE_KEY: readFileSync(key.pub).toString('base64') },
    });
  }

  // Downloads in the page, counting the progress events the host sends it.
  async function download(s) {
    return s.run(`
      let started = null, downloaded = 0, events = 0;
      const off = window.__PLUMWEFT_HOST__.events.listen('updater-progress', (event) => {
        events += 1;
        if (event.event === 'Started') started = event.data.contentLength;
        if (event.event === 'Progress') downloaded += event.data.chunkLength;
      });
      try {
        const res = await fetch('ipc://localhost/updater.download', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
        return { ok: res.ok, answer: await res.json(), started, downloaded, events };
      } finally {
        off();
      }`);
  }

  it('installs a signed release into the per-user copy and restarts into it, shown despite --background', async () => {
    await publish();
    const s = await session(['--background']);
    try {
      const pid = programPid(s);
      const checked = await s.invoke('updater.check', {});
      assert.equal(checked.ok, true, JSON.stringify(checked));
      assert.equal(checked.value.version, VERSION);
      assert.equal(checked.value.notes, 'Better');

      const got = await download(s);
      assert.equal(got.ok, true, JSON.stringify(got));
      assert.equal(got.started, pkg.size);
      assert.equal(got.downloaded, pkg.size);

      assert.equal((await s.invoke('desktop_reopen_after_update', { pending: true })).ok, true);
      const installed = await s.invoke('updater.install', {});
      assert.equal(installed.ok, true, JSON.stringify(installed));
      const app = join(s.home.appData, 'app');
      const current = readlinkSync(join(app, 'current'));
      assert.match(current, /^versions\/1\.2\.0-[0-9a-f]{8}$/);
      assert.equal(existsSync(join(app, current, '.plumweft-install')), true);
      assert.deepEqual(readdirSync(join(app, 'staging')), []);

      await s.invoke('process.restart', {}).catch(() => null);
      // The same process, now running the installed copy.
      const newProgram = join(app, current, 'plumweft-app');
      await waitUntil('the program to run the installed copy', () => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === newProgram;
        } catch {
          return false;
        }
      }, { timeout: 60000 });
      await waitUntil('the reopen marker to be taken', () => !existsSync(join(s.home.appData, 'reopen-after-update')), { timeout: 60000 });
      await waitUntil('its main window to map', () => {
        try {
          return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim() !== '';
        } catch {
          return false;
        }
      }, { timeout: 60000 });
    } finally {
      await s.close();
    }
  });

  // The flow as the user meets it: the notice after the automatic check, the dialog, its
  // progress, the save, and the restart into the installed copy.
  it('offers the release in the main view and installs it from the dialog', async () => {
    await publish();
    const email = 'updates@example.test';
    await service.createAccount(email);
    const s = await session();
    try {
      const pid = programPid(s);
      await signInThroughCommands(s, service, email);
      await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
      await s.waitFor('return globalThis.__plumweftShell?.view().ready === true && document.querySelector(".editor-shell") !== null;', { timeout: 20000 });
      const entered = await s.run('return await globalThis.__plumweftShell.select("cloud");');
      assert.equal(entered.ok, true, JSON.stringify(entered));
      await s.waitFor('return document.querySelector(".update-notice")?.textContent.includes("发现新版本 1.2.000") ?? false;', { timeout: 30000 });
      await s.run('[...document.querySelectorAll(".update-notice button")].find((b) => b.textContent === "更新").click(); return true;');
      await s.waitFor('return document.body.textContent.includes("更新到 1.2.000") && document.body.textContent.includes("安装后将自动重启，画布和设置会保留。");');
      await s.run('[...document.querySelectorAll("button")].find((b) => b.textContent === "下载并安装").click(); return true;');
      const app = join(s.home.appData, 'app');
      await waitUntil('the program to restart into the installed copy', () => {
        try {
          return readlinkSync(`/proc/${pid}/exe`).startsWith(join(app, 'versions', '1.2.0-'));
        } catch {
          return false;
        }
      }, { timeout: 90000 });
      await waitUntil('the reopen marker to be taken', () => !existsSync(join(s.home.appData, 'reopen-after-update')), { timeout: 60000 });
    } finally {
      await s.close();
    }
  });

  it('refuses a package that fails its check and keeps the copy that was current', async () => {
    const s = await session();
    try {
      const app = join(s.home.appData, 'app');
      const corrupt = join(work, 'corrupt.tar.xz');
      copyFileSync(pkg.file, corrupt);
      const bytes = readFileSync(corrupt);
      bytes[bytes.length >> 1] ^= 0x01;
      writeFileSync(corrupt, bytes);
      const cases = [
        { name: 'a corrupt byte', file: corrupt, step: 'download', error: 'minisign: the signature does not verify' },
        { name: 'another key', signature: sign(other, pkg.file, `plumweft ${VERSION} linux-x86_64`, join(work, 'o.minisig')),
          step: 'download', error: 'minisign: signed by another key' },
        { name: 'an older signed version', signature: sign(key, pkg.file, 'plumweft 1.1.0 linux-x86_64', join(work, 'v.minisig')),
          step: 'install', error: 'install: the package is signed for another version' },
      ];
      for (const c of cases) {
        await publish(c);
        const checked = await s.invoke('updater.check', {});
        assert.equal(checked.ok, true, `${c.name}: ${JSON.stringify(checked)}`);
        const got = await download(s);
        if (c.step === 'download') {
          assert.equal(got.ok, false, c.name);
          assert.equal(got.answer, c.error, c.name);
        } else {
          assert.equal(got.ok, true, `${c.name}: ${JSON.stringify(got)}`);
          const installed = await s.invoke('updater.install', {});
          assert.deepEqual([installed.ok, installed.error], [false, c.error], c.name);
        }
        assert.equal(existsSync(join(app, 'current')), false, c.name);
        assert.deepEqual(existsSync(join(app, 'staging')) ? readdirSync(join(app, 'staging')) : [], [], c.name);
      }

      await service.control('DELETE', '/__test/updates/release');
      const none = await s.invoke('updater.check', {});
      assert.deepEqual([none.ok, none.error], [false, 'Update service answered 404']);
      // No checked update: nothing to download.
      const got = await download(s);
      assert.deepEqual([got.ok, got.answer], [false, 'No checked update']);
    } finally {
      await s.close();
    }
  });
});
