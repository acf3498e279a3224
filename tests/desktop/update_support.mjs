// What the updates_* files share: a release package of the test build made by scripts/package
// and signed with a key made for the run (once per suite run: the files of one run take it
// from the runner's scratch folder, under a lock, instead of packing the program each), and a
// file's own update service stand-in (plumweft-cloud --updates-dir), remote world, website and
// sessions of the program.
//
//   const u = updatesForFile({ release: true })   // registers before/after; release: the package,
//                                                  // else only a key
//   await u.publish({ file, signature, version })  // the release the service offers
//   const s = await u.session(args, home)
//   u.work, u.key, u.other, u.pkg, u.service, u.world, u.site

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';
import { startRemoteWorld } from '../support/remote_world.mjs';
import { buildDir, cloudEnv, makeHome, signInThroughCommands, startSession, testHost } from './harness.mjs';

const repo = join(import.meta.dirname, '../..');
export const VERSION = '1.2.0';
export const NAME = `plumweft-${VERSION}-linux-x86_64.tar.xz`;

export function sign(key, file, comment, out) {
  execFileSync('minisign', ['-S', '-s', key.sec, '-m', file, '-x', out, '-t', comment], { stdio: 'ignore' });
  return readFileSync(out, 'utf8');
}

function minisignKey(dir, name) {
  execFileSync('minisign', ['-G', '-W', '-p', join(dir, `${name}.pub`), '-s', join(dir, `${name}.sec`)], { stdio: 'ignore' });
  return { pub: join(dir, `${name}.pub`), sec: join(dir, `${name}.sec`) };
}

// The keys and the signed package in `folder`, made by whichever file of the run comes first;
// the lock keeps the others waiting until the package is whole.
function releaseIn(folder) {
  mkdirSync(folder, { recursive: true });
  const key = { pub: join(folder, 'key.pub'), sec: join(folder, 'key.sec') };
  const other = { pub: join(folder, 'other.pub'), sec: join(folder, 'other.sec') };
  const out = join(folder, 'package');
  const make = `
    [ -e "$1/made" ] && exit 0
    rm -rf "$1/package" "$1"/key.* "$1"/other.*
    minisign -G -W -p "$1/key.pub" -s "$1/key.sec" >/dev/null
    minisign -G -W -p "$1/other.pub" -s "$1/other.sec" >/dev/null
    "$2/scripts/package" --secret-key "$1/key.sec" --version "$3" --build-dir "$4" --no-build --program "$5" --out "$1/package" >/dev/null
    touch "$1/made"`;
  // The test build is the program packed, so the restarted copy is driven the same way.
  execFileSync('flock', [join(folder, 'lock'), 'bash', '-euo', 'pipefail', '-c', make, 'make', folder, repo, VERSION, buildDir, testHost], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, XZ_OPT: '-0 -T0' },
    timeout: budget(240000),
  });
  const pkg = JSON.parse(readFileSync(join(out, `plumweft-${VERSION}-linux-x86_64.json`), 'utf8'));
  pkg.file = join(out, NAME);
  return { key, other, pkg };
}

// The website's release page as its ld+json tells it.
export function releasePage(site, version) {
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

export const shellCall = (s, body, ...args) => s.run(`const h = globalThis.__plumweftShell; ${body}`, ...args);
export const clickButton = (s, text) =>
  s.run('[...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]).click(); return true;', text);

export function updatesForFile({ release = true } = {}) {
  const u = {};
  let work;
  let service;
  let world;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'pw-updates-'));
    u.work = work;
    if (release) {
      const run = process.env.PLUMWEFT_DESKTOP_RUN_DIR;
      Object.assign(u, releaseIn(run && existsSync(run) ? join(run, 'update-release') : join(work, 'release')));
    } else {
      u.key = minisignKey(work, 'key');
    }
    service = await startCloudService({ updatesDir: join(work, 'updates') });
    world = await startRemoteWorld();
    Object.assign(u, { service, world, site: world.at('pics.test', '/') });
  });

  after(async () => {
    await service?.stop();
    await world?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  u.publish = async ({ file = u.pkg.file, signature = u.pkg.signature, version = VERSION } = {}) => {
    const size = statSync(file).size;
    await u.service.control('POST', '/__test/updates/release', {
      manifest: {
        version,
        notes: 'Better',
        platforms: {
          'linux-x86_64': { url: `${u.service.origin}/updates/v2/packages/${NAME}`, signature, size },
        },
      },
      packages: { [NAME]: file },
    });
  };

  u.session = (args = [], home = makeHome()) => {
    return startSession({
      args,
      home,
      env: {
        ...cloudEnv(u.service),
        ...u.world.env,
        PLUMWEFT_TEST_UPDATE_KEY: readFileSync(u.key.pub).toString('base64'),
        PLUMWEFT_TEST_WEBSITE: u.site,
      },
    });
  };

  // Signed in, on the shell's cloud workspace, where the automatic check runs.
  u.openShell = async (s, email) => {
    const accountId = await u.service.createAccount(email);
    await signInThroughCommands(s, u.service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true && document.querySelector(".editor-shell") !== null;', { timeout: 20000 });
    const entered = await shellCall(s, 'return await h.select("cloud");');
    assert.equal(entered.ok, true, JSON.stringify(entered));
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && document.querySelector(".board") !== null;', { timeout: 20000 });
    return accountId;
  };

  // From the notice to the dialog's start button.
  u.startFromNotice = async (s, version = '1.2.000') => {
    await s.waitFor(`return document.querySelector(".update-notice")?.textContent.includes("发现新版本 ${version}") ?? false;`, { timeout: 30000 });
    await s.run('[...document.querySelectorAll(".update-notice button")].find((b) => b.textContent === "更新").click(); return true;');
    await s.waitFor(`return document.body.textContent.includes("更新到 ${version}") && document.body.textContent.includes("安装后将自动重启，画布和设置会保留。");`);
    await clickButton(s, '下载并安装');
  };

  u.addItem = (s, item) =>
    shellCall(s, `const d = h.document();
      h.replace({ ...d, projects: d.projects.map((p) => p.id === d.activeProjectId ? { ...p, items: [...p.items, arguments[0]] } : p) });
      return true;`, item);

  // Downloads in the page, counting the progress events the host sends it.
  u.download = async (s) => {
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
  };

  return u;
}
