// Canvas packages in the desktop window's real main view, signed in against the suite's
// service, the file dialogs answered by the test host: an import puts its media into the
// account's media folder (the device's local workspace keeps its own untouched) and its
// canvas into the account, and uploads it; the canvas exports to the chosen file; a cancelled
// dialog shows nothing; and signed out, the sign-in page's offer writes the local canvases as
// packages.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';
import { press } from './account_flow.mjs';

const ROOT = new URL('../../', import.meta.url).pathname;
const FROM_DESKTOP = join(ROOT, 'testdata/packages/interop/from-desktop.pweft');
const INTEROP_MEDIA = join(ROOT, 'testdata/packages/interop/media');
const SHELL = '[data-testid="editor-shell"]';
const T = '2026-01-02T03:04:05.678Z';
const LOCAL = {
  id: 'a1111111-1111-4111-8111-111111111111',
  name: 'Older local board',
  createdAt: T,
  updatedAt: T,
  viewport: { x: 0, y: 0, zoom: 1 },
  items: [{ id: 'n', type: 'text', title: 'Note', createdAt: T, x: 0, y: 0, width: 200, height: 80, content: 'kept here' }],
};

const entries = (path) => execFileSync('unzip', ['-Z1', path], { encoding: 'utf8' }).trim().split('\n');
const filesIn = (folder) => (existsSync(folder) ? readdirSync(folder) : []);
const bytesOfFolder = (folder) => filesIn(folder).map((name) => readFileSync(join(folder, name)).toString('hex')).sort();
const interopBytes = () => readdirSync(INTEROP_MEDIA).map((name) => readFileSync(join(INTEROP_MEDIA, name)).toString('hex')).sort();
const rows = (s) => s.run(`return [...document.querySelectorAll('[role="list"] .canvas-row-title')].map((n) => n.textContent).sort();`);
const shownText = (s) => s.run('return document.body.innerText;');
const waitForMessage = (s, text) =>
  s.waitFor(`return document.body.innerText.includes(arguments[0]) ? true : null;`, { timeout: 30000 }, text).catch(async (error) => {
    throw new Error(`${error.message}\n${await s.run('return document.body.innerText;')}`);
  });

async function seedLocalWorkspace(s) {
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=workspace' });
  await s.waitFor('return globalThis.__plumweftWorkspace ? true : null;');
  const saved = await s.run(
    'return await globalThis.__plumweftWorkspace.storage("save_workspace", { workspace: arguments[0] });',
    { schemaVersion: 2, activeProjectId: LOCAL.id, projects: [LOCAL] },
  );
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' })); return true;`);
}

async function openApp(s) {
  await s.call('POST', '/url', { url: 'app://localhost/?lang=zh-CN' });
  await s.waitFor(`return document.querySelector(${JSON.stringify(SHELL)}) ? true : null;`, { timeout: 30000 });
}

async function click(s, xpath) {
  const element = await s.call('POST', '/element', { using: 'xpath', value: xpath });
  await s.call('POST', `/element/${Object.values(element)[0]}/click`, {});
}

describe('canvas packages in the desktop window', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('imports into the account, beside a local workspace of its own, uploads it, exports it, and a cancelled dialog shows nothing', async () => {
    const email = 'desktop-packages@example.test';
    const accountId = await service.createAccount(email);
    const home = makeHome();
    const s = await startSession({ home, env: cloudEnv(service) });
    const accountMedia = join(home.appData, 'cloud-v1', 'production', accountId, 'assets');
    const localMedia = join(home.appData, 'assets');
    try {
      await s.waitForWindow('main');
      await signInThroughCommands(s, service, email);
      await seedLocalWorkspace(s);
      const localBefore = filesIn(localMedia);
      await openApp(s);

      assert.equal((await s.invoke('test_answer_dialogs', { answers: [FROM_DESKTOP] })).ok, true);
      await press(s, '导入画布');
      await waitForMessage(s, '画布已导入');
      await s.waitFor(`return document.querySelector('.canvas-row.active .canvas-row-title')?.textContent === 'Interop: a/b' ? true : null;`, { timeout: 30000 });
      // The media went where the canvas went: the account's folder, not the local one.
      assert.deepEqual(bytesOfFolder(accountMedia), interopBytes());
      assert.deepEqual(filesIn(localMedia), localBefore);
      const asked = (await s.invoke('test_dialogs')).value;
      assert.deepEqual(asked.map((d) => [d.op, d.args.filters[0].extensions]), [['dialog.open', ['pweft', 'brolt']]]);

      const audit = await waitUntil('the imported canvas and its media on the service', async () => {
        const answer = await service.control('GET', `/__test/audit?accountId=${accountId}`);
        return answer.revisions.some((r) => r.head) && answer.assets.length === 3 && answer;
      }, { timeout: 30000, interval: 250 });
      assert.deepEqual(audit.problems, []);

      // Exported from the title menu to the chosen file.
      const target = join(home.root, 'exported.pweft');
      assert.equal((await s.invoke('test_answer_dialogs', { answers: [target] })).ok, true);
      await click(s, `//button[contains(@class,'canvas-title-button')]`);
      await click(s, `//*[@role='menuitem'][normalize-space()='导出画布包']`);
      await waitForMessage(s, '画布已导出');
      assert.deepEqual(entries(target).sort(), ['project.json', ...filesIn(accountMedia).map((id) => `assets/${id}`)].sort());
      assert.equal((await s.invoke('test_dialogs')).value[0].args.defaultPath, 'Interop_ a_b.pweft');

      // A cancelled open dialog: no busy text, no message, nothing added.
      const before = await rows(s);
      const shown = await shownText(s);
      const settled = () => s.run(`return Number([...document.querySelectorAll('button')].find((b) => b.textContent === '导入画布')?.dataset.importsSettled ?? -1);`);
      const settledBefore = await settled();
      assert.ok(settledBefore >= 0, 'the import button counts its imports');
      assert.equal((await s.invoke('test_answer_dialogs', { answers: [null] })).ok, true);
      await press(s, '导入画布');
      await waitUntil('the open dialog to be answered', async () => (await s.invoke('test_dialogs')).value.length === 1);
      await waitUntil('the cancelled import to settle', async () => (await settled()) > settledBefore);
      const after = await shownText(s);
      for (const text of ['正在导入画布…', '画布已导入', '画布包无效或版本不受支持。']) {
        assert.equal(after.split(text).length, shown.split(text).length, `no new "${text}"`);
      }
      assert.deepEqual(await rows(s), before);
    } finally {
      await s.close();
    }
  });

  it('signed out, the sign-in page exports the local canvases as packages', async () => {
    const home = makeHome();
    const s = await startSession({ home, env: cloudEnv(service) });
    try {
      await s.waitForWindow('main');
      await seedLocalWorkspace(s);
      await s.call('POST', '/url', { url: 'app://localhost/?lang=zh-CN' });
      await press(s, '导出本机画布（1）');
      const target = join(home.root, 'local.pweft');
      assert.equal((await s.invoke('test_answer_dialogs', { answers: [target] })).ok, true);
      await press(s, '导出「Older local board」');
      await waitUntil('the package file', async () => existsSync(target) && entries(target).includes('project.json'));
      assert.deepEqual(entries(target), ['project.json']);
      const manifest = JSON.parse(execFileSync('unzip', ['-p', target, 'project.json'], { encoding: 'utf8' }));
      assert.deepEqual(manifest.project, LOCAL);
    } finally {
      await s.close();
    }
  });
});
