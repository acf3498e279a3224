// The canvas list's test page in the desktop window: the start-at-login switch writes and
// removes the XDG autostart entry of the test's config folder, deleting the open canvas
// stores its recovery point in the native backups first, stopping when that fails, and the
// package export writes the chosen file and its import adds a new canvas.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

async function open_page(s) {
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=canvas-list&lang=zh-CN' });
  await s.waitFor('const l = globalThis.__plumweftCanvasList; return l?.ready() && l.saved() ? true : null;');
}

async function click(s, xpath) {
  const element = await s.call('POST', '/element', { using: 'xpath', value: xpath });
  await s.call('POST', `/element/${Object.values(element)[0]}/click`, {});
}

const button = (text) => `//button[normalize-space()='${text}']`;
const list = (s, body) => s.run(`const l = globalThis.__plumweftCanvasList; ${body}`);
const switchState = (s) =>
  s.run(`const input = document.querySelector('input[role="switch"]'); return input ? { checked: input.checked, disabled: input.disabled } : null;`);

describe('canvas list in the desktop window', () => {
  it('the start-at-login switch reads the entry and writes and removes it', async () => {
    const home = makeHome();
    const entry = join(home.config, 'autostart', 'com.brolt.reference.desktop');
    const s = await startSession({ home });
    try {
      await s.waitForWindow('main');
      await open_page(s);
      await click(s, button('设置'));
      await click(s, `//*[@role='tab'][normalize-space()='后台与悬浮窗']`);
      await s.waitFor(`const input = document.querySelector('input[role="switch"]'); return input && !input.disabled ? true : null;`);
      assert.deepEqual(await switchState(s), { checked: existsSync(entry), disabled: false });
      const first = existsSync(entry);

      for (const expected of [!first, first]) {
        await click(s, `//input[@role='switch']`);
        await s.waitFor(
          `const input = document.querySelector('input[role="switch"]'); return input.checked === arguments[0] && !input.disabled ? true : null;`,
          {},
          expected,
        );
        assert.equal(existsSync(entry), expected);
      }
      assert.equal(await s.run(`return document.querySelector('[role="alert"]')?.textContent ?? null;`), null);
    } finally {
      await s.close();
    }
  });

  it('deleting the open canvas: a failing checkpoint removes nothing; then the checkpoint is in the backups first', async () => {
    const s = await startSession();
    try {
      await s.waitForWindow('main');
      await open_page(s);
      const before = await list(s, 'return l.document();');
      const backups = (await list(s, 'return await l.backups();')).length;

      const deleteOpen = async () => {
        await click(s, `//button[contains(@class,'canvas-title-button')]`);
        await click(s, `//*[@role='menuitem'][normalize-space()='删除画布']`);
        const question = await s.run(`return document.querySelector('.canvas-confirm-body')?.textContent ?? null;`);
        assert.match(question, /可从备份恢复。/, 'the local workspace keeps its backups');
        await click(s, `//*[@role='dialog']//button[normalize-space()='删除画布']`);
        await s.waitFor(`return document.querySelector('[data-testid="message"]') ? true : null;`);
      };

      await list(s, 'l.failCheckpoint(true);');
      await deleteOpen();
      assert.equal(await s.run(`return document.querySelector('[data-testid="message"]').dataset.error;`), 'true');
      assert.deepEqual((await list(s, 'return l.document();')).projects.map((p) => p.id), before.projects.map((p) => p.id));
      assert.equal((await list(s, 'return await l.backups();')).length, backups);

      await list(s, 'l.failCheckpoint(false);');
      await deleteOpen();
      await s.waitFor(`return document.querySelector('[data-testid="message"]')?.textContent === '画布已删除' ? true : null;`);
      await s.waitFor('return globalThis.__plumweftCanvasList.saved() ? true : null;');
      const after = await list(s, 'return l.document();');
      assert.equal(after.projects.length, 1);
      assert.notEqual(after.projects[0].id, before.projects[0].id);
      assert.equal(after.activeProjectId, after.projects[0].id);
      assert.equal((await list(s, 'return await l.backups();')).length, backups + 1);
    } finally {
      await s.close();
    }
  });

  it('exports the open canvas as the chosen package and imports it back as a new canvas', async () => {
    const home = makeHome();
    const s = await startSession({ home });
    try {
      await s.waitForWindow('main');
      await open_page(s);
      const before = await list(s, 'return l.document();');
      const target = join(home.root, 'chosen.pweft');
      const messageWith = (text) =>
        s.waitFor(`const m = document.querySelector('[data-testid="message"]'); return m?.textContent.includes(arguments[0]) ? m.dataset.error : null;`, {}, text);
      assert.equal((await s.invoke('test_answer_dialogs', { answers: [target, target] })).ok, true);

      await click(s, `//button[contains(@class,'canvas-title-button')]`);
      await click(s, `//*[@role='menuitem'][normalize-space()='导出画布包']`);
      assert.equal(await messageWith('画布已导出'), 'false');
      assert.equal(existsSync(target), true);

      await click(s, button('导入画布'));
      assert.equal(await messageWith('画布已导入'), 'false');
      await s.waitFor('return globalThis.__plumweftCanvasList.saved() ? true : null;');
      const after = await list(s, 'return l.document();');
      assert.equal(after.projects.length, before.projects.length + 1);
      const asked = (await s.invoke('test_dialogs')).value;
      assert.deepEqual(asked.map((d) => d.op), ['dialog.save', 'dialog.open']);
      assert.deepEqual(asked[1].args.filters[0].extensions, ['pweft', 'brolt']);
    } finally {
      await s.close();
    }
  });

  describe('in the account workspace', () => {
    let service;
    before(async () => {
      service = await startCloudService();
    });
    after(async () => {
      await service?.stop();
    });

    it('renames, and asks before deleting the open canvas without promising a backup; a failing checkpoint stops it', async () => {
      const email = 'canvas-list@example.test';
      await service.createAccount(email);
      const s = await startSession({ env: cloudEnv(service) });
      try {
        await s.waitForWindow('main');
        await signInThroughCommands(s, service, email);
        await open_page(s);
        assert.equal(await list(s, "return await l.select('cloud');"), null);
        await s.waitFor('const l = globalThis.__plumweftCanvasList; return l.ready() && l.saved() && l.document() ? true : null;');

        await s.run(`document.querySelector('[data-row-id]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`);
        await s.waitFor(`return document.querySelector('[role="dialog"] input') ? true : null;`);
        await s.run(`const input = document.querySelector('[role="dialog"] input');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '  云上的板  ');
          input.dispatchEvent(new Event('input', { bubbles: true }));`);
        await click(s, button('保存名称'));
        await s.waitFor(`return document.querySelector('.canvas-row-title')?.textContent === '云上的板' ? true : null;`);
        const before = await list(s, 'return l.document();');
        assert.equal(before.projects.find((p) => p.id === before.activeProjectId).name, '云上的板');

        const ask = async () => {
          await click(s, `//button[contains(@class,'canvas-title-button')]`);
          await click(s, `//*[@role='menuitem'][normalize-space()='删除画布']`);
          return s.run(`return document.querySelector('.canvas-confirm-body')?.textContent ?? null;`);
        };
        await list(s, 'l.failCheckpoint(true);');
        const question = await ask();
        assert.equal(question, '删除「云上的板」？删除后无法从备份恢复。');
        await click(s, `//*[@role='dialog']//button[normalize-space()='删除画布']`);
        await s.waitFor(`return document.querySelector('[data-testid="message"]')?.dataset.error === 'true' ? true : null;`);
        assert.deepEqual((await list(s, 'return l.document();')).projects.map((p) => p.id), before.projects.map((p) => p.id));

        await list(s, 'l.failCheckpoint(false);');
        await ask();
        await click(s, `//*[@role='dialog']//button[normalize-space()='删除画布']`);
        await s.waitFor(`return document.querySelector('[data-testid="message"]')?.textContent === '画布已删除' ? true : null;`);
        const after = await list(s, 'return l.document();');
        assert.equal(after.projects.some((p) => p.id === before.activeProjectId), false);
        assert.equal(after.projects.length >= 1, true);
      } finally {
        await s.close();
      }
    });
  });
});
