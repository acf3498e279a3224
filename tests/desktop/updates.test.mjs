// The update flow's host side in the desktop window against the update service's stand-in
// (plumweft-cloud --updates-dir) over TLS: a package made by scripts/package and signed with
// a key made for this run (trusted only under the test setting) is checked, downloaded with
// progress events, installed into the per-user copy and restarted into with the workspace
// kept; the packages it must refuse and the install that fails leave the old copy current; a
// failing save installs nothing; and without the update service the website's release page
// (served from loopback, the website root a test setting) points to its download section.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';
import { startRemoteWorld } from '../support/remote_world.mjs';
import { box } from '../support/board_fixtures.mjs';
import { buildDir, cloudEnv, makeHome, openedLog, programPid, signInThroughCommands, startSession, testHost } from './harness.mjs';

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

// The website's release page as its ld+json tells it.
function releasePage(site, version) {
  const release = {
    '@context': 'https://schema.org',
    '@type': 'SoftwareApplication',
    name: 'Plumweft',
    operatingSystem: 'Linux x86_64',
    softwareVersion: version,
    downloadUrl: `${site}downloads/plumweft-${version}-linux-x86_64.tar.xz`,
  };
  return `<!doctype html><html><head><script type="application/ld+json">${JSON.stringify(release)}</script></head><body></body></html>`;
}

const shellCall = (s, body, ...args) => s.run(`const h = globalThis.__plumweftShell; ${body}`, ...args);
const clickButton = (s, text) =>
  s.run('[...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]).click(); return true;', text);

describe('updates in the desktop window', () => {
  let work;
  let service;
  let key;
  let other;
  let pkg;
  let world;
  let site;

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
    world = await startRemoteWorld();
    site = world.at('pics.test', '/');
  });

  after(async () => {
    await service?.stop();
    await world?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function publish({ file = pkg.file, signature = pkg.signature, version = VERSION } = {}) {
    const size = statSync(file).size;
    await service.control('POST', '/__test/updates/release', {
      manifest: {
        version,
        notes: 'Better',
        platforms: {
          'linux-x86_64': { url: `${service.origin}/updates/v2/packages/${NAME}`, signature, size },
        },
      },
      packages: { [NAME]: file },
    });
  }

  function session(args = [], home = makeHome()) {
    return startSession({
      args,
      home,
      env: {
        ...cloudEnv(service),
        ...world.env,
        PLUMWEFT_TEST_UPDATE_KEY: readFileSync(key.pub).toString('base64'),
        PLUMWEFT_TEST_WEBSITE: site,
      },
    });
  }

  // Signed in, on the shell's cloud workspace, where the automatic check runs.
  async function openShell(s, email) {
    const accountId = await service.createAccount(email);
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true && document.querySelector(".editor-shell") !== null;', { timeout: 20000 });
    const entered = await shellCall(s, 'return await h.select("cloud");');
    assert.equal(entered.ok, true, JSON.stringify(entered));
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && document.querySelector(".board") !== null;', { timeout: 20000 });
    return accountId;
  }

  // From the notice to the dialog's start button.
  async function startFromNotice(s, version = '1.2.000') {
    await s.waitFor(`return document.querySelector(".update-notice")?.textContent.includes("发现新版本 ${version}") ?? false;`, { timeout: 30000 });
    await s.run('[...document.querySelectorAll(".update-notice button")].find((b) => b.textContent === "更新").click(); return true;');
    await s.waitFor(`return document.body.textContent.includes("更新到 ${version}") && document.body.textContent.includes("安装后将自动重启，画布和设置会保留。");`);
    await clickButton(s, '下载并安装');
  }

  const addItem = (s, item) =>
    shellCall(s, `const d = h.document();
      h.replace({ ...d, projects: d.projects.map((p) => p.id === d.activeProjectId ? { ...p, items: [...p.items, arguments[0]] } : p) });
      return true;`, item);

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
  it('offers the release in the main view and installs it from the dialog, the canvas kept', async () => {
    await publish();
    const s = await session();
    try {
      const pid = programPid(s);
      const accountId = await openShell(s, 'updates@example.test');
      // Not yet saved when the install starts: the save step must write it.
      await addItem(s, box('kept-across-update', 40, 40));
      await startFromNotice(s);
      const app = join(s.home.appData, 'app');
      await waitUntil('the program to restart into the installed copy', () => {
        try {
          return readlinkSync(`/proc/${pid}/exe`).startsWith(join(app, 'versions', '1.2.0-'));
        } catch {
          return false;
        }
      }, { timeout: 90000 });
      await waitUntil('the reopen marker to be taken', () => !existsSync(join(s.home.appData, 'reopen-after-update')), { timeout: 60000 });
      // The restarted copy opens the same data: the account's canvas still holds the item.
      const database = join(s.home.appData, 'cloud-v1', 'production', accountId, 'outbox-v1.sqlite3');
      const stored = execFileSync('sqlite3', ['-readonly', database, 'SELECT workspace_json FROM cloud_workspace;'], { encoding: 'utf8' });
      assert.match(stored, /kept-across-update/);
    } finally {
      await s.close();
    }
  });

  it('stops before the install when the save fails, and keeps the old copy current when the install fails', async () => {
    // A package signed for the release that lacks the program: it verifies, and only its
    // install fails, after it was unpacked.
    const hollow = join(work, 'hollow');
    mkdirSync(hollow, { recursive: true });
    writeFileSync(join(hollow, 'README'), 'no program here\n');
    const hollowFile = join(work, 'hollow.tar.xz');
    execFileSync('tar', ['-cJf', hollowFile, '-C', hollow, 'README']);
    const hollowSignature = sign(key, hollowFile, `plumweft ${VERSION} linux-x86_64`, join(work, 'hollow.minisig'));

    // A per-user copy installed earlier, current.
    const home = makeHome();
    const app = join(home.appData, 'app');
    const old = '1.1.2-0badc0de';
    mkdirSync(join(app, 'versions', old), { recursive: true });
    writeFileSync(join(app, 'versions', old, '.plumweft-install'), '1');
    symlinkSync(join('versions', old), join(app, 'current'));
    // `staging`: whether the staging folder must be empty too (a verified download waits there
    // until it is installed or checked again).
    const untouched = ({ staging }) => {
      assert.equal(readlinkSync(join(app, 'current')), join('versions', old));
      assert.deepEqual(readdirSync(join(app, 'versions')), [old]);
      if (staging) assert.deepEqual(existsSync(join(app, 'staging')) ? readdirSync(join(app, 'staging')) : [], []);
      assert.equal(existsSync(join(home.appData, 'reopen-after-update')), false, 'the reopen marker is gone');
    };

    await publish();
    const s = await session([], home);
    try {
      const pid = programPid(s);
      const exe = readlinkSync(`/proc/${pid}/exe`);
      await openShell(s, 'update-faults@example.test');
      await addItem(s, box('unsaved', 10, 10));
      assert.equal((await s.invoke('test_fail_saves', { count: 1000, message: 'disk full' })).ok, true);
      await startFromNotice(s);
      await s.waitFor('return document.body.textContent.includes("画布保存失败，已停止安装。请先解决保存问题。") && [...document.querySelectorAll("button")].some((b) => b.textContent === "重试");', { timeout: 60000 });
      untouched({ staging: false });
      assert.equal((await s.invoke('test_fail_saves', { count: 0 })).ok, true);

      await publish({ file: hollowFile, signature: hollowSignature });
      const checked = await s.invoke('updater.check', {});
      assert.equal(checked.ok, true, JSON.stringify(checked));
      await clickButton(s, '重试');
      await s.waitFor('return document.body.textContent.includes("安装或重启失败，请重试或前往官网下载。");', { timeout: 60000 });
      untouched({ staging: true });
      assert.equal(readlinkSync(`/proc/${pid}/exe`), exe, 'the program did not restart');
    } finally {
      await s.close();
    }
  });

  it('falls back to the website without a manifest and points to its download section', async () => {
    world.publicRoutes.set('/', { type: 'text/html; charset=utf-8', body: releasePage(site, '1.3.0') });
    await service.control('DELETE', '/__test/updates/release');
    const s = await session();
    try {
      await openShell(s, 'update-website@example.test');
      await s.waitFor('const n = document.querySelector(".update-notice"); return n !== null && n.textContent.includes("发现新版本 1.3.000") && [...n.querySelectorAll("button")].some((b) => b.textContent === "前往官网下载");', { timeout: 30000 });
      assert.equal(await s.run('return [...document.querySelectorAll(".update-notice button")].some((b) => b.textContent === "更新");'), false, 'a website release is not installable');
      await s.run('[...document.querySelectorAll(".update-notice button")].find((b) => b.textContent === "前往官网下载").click(); return true;');
      await waitUntil('the download section to be opened', () => openedLog(s.home).includes(`${site}#download`), { timeout: 15000 });
      assert.ok(world.publicLog.some((request) => request.url === '/'), 'the page came from the website');
    } finally {
      await s.close();
      world.publicRoutes.delete('/');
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
