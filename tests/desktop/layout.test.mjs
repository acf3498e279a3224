// The layout check of tests/web/layout_views.mjs in the desktop window (WebKitGTK), signed in
// and in the account's cloud workspace: the shell and its dialogs in zh-CN, zh-TW and en at a
// wide and a narrow window, each checked by the same in-page probe. The views are opened by
// DOM clicks one after another on one load per language and width, each closed before the next.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { layout_faults } from '../support/layout_probe.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

const LANGUAGES = ['zh-CN', 'zh-TW', 'en'];
// The narrow case is the window's minimum width.
const WIDTHS = [1600, 960];
const PROBE = `return (${layout_faults.toString()})();`;

const click = (selector, index = 0) => `{
  const element = document.querySelectorAll(${JSON.stringify(selector)})[${index}];
  if (!element) throw new Error('no ' + ${JSON.stringify(selector)});
  element.click();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}
return true;`;
const closeDialog = click('.modal-header button');

// Each view: how to open it, what shows it is open, how to close it again.
const VIEWS = [
  { name: 'shell', open: 'return true;', shown: '.board' },
  { name: 'title menu', open: click('.canvas-title-button'), shown: '[role="menu"]', close: click('.canvas-title-button') },
  { name: 'new canvas dialog', open: click('.canvas-new-button'), shown: '[role="dialog"]', close: closeDialog },
  { name: 'rename dialog', open: `${click('.canvas-title-button').replace('return true;', '')} ${click('[role="menu"] [role="menuitem"]')}`, shown: '[role="dialog"]', close: closeDialog },
  { name: 'help sheet', open: click('.canvas-sidebar-bottom button', 1), shown: '[role="dialog"]', close: closeDialog },
  ...[0, 1, 2].map((tab) => ({
    name: `settings tab ${tab + 1}`,
    open: `${click('.top-bar-tools button:has(svg.lucide-settings)').replace('return true;', '')} ${click('[role="tab"]', tab)}`,
    shown: '[role="tabpanel"]',
    close: closeDialog,
  })),
  { name: 'sidebar collapsed', open: click('.canvas-sidebar-toggle'), shown: '.board', close: click('.canvas-sidebar-toggle') },
];

describe('layout in the desktop window', () => {
  let service;
  let s;
  const home = makeHome();

  before(async () => {
    service = await startCloudService();
    const email = 'layout@example.test';
    await service.createAccount(email);
    s = await startSession({ home, env: cloudEnv(service) });
    await s.waitForWindow('main');
    await signInThroughCommands(s, service, email);
  });

  after(async () => {
    await s?.close();
    await service?.stop();
  });

  for (const language of LANGUAGES) {
    it(`${language} at ${WIDTHS.join(' and ')} px: the shell and its dialogs`, async () => {
      const failures = [];
      for (const width of WIDTHS) {
        await s.call('POST', '/window/rect', { width, height: 900 });
        await s.call('POST', '/url', { url: `app://localhost/harness/?page=shell&lang=${language}` });
        await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
        const selected = await s.run('return await globalThis.__plumweftShell.select("cloud");');
        assert.equal(selected.ok, true, JSON.stringify(selected));
        await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && document.querySelector(".board") !== null && document.querySelector(".canvas-title-button") !== null;', { timeout: 20000 });
        await s.run('await document.fonts.ready; return true;');
        for (const view of VIEWS) {
          try {
            await s.run(view.open);
            await s.waitFor(`return document.querySelector(${JSON.stringify(view.shown)}) !== null;`);
            await s.run('await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
            const faults = await s.run(PROBE);
            failures.push(...faults.map((fault) => `${width} px, ${view.name}: ${fault}`));
            if (view.close) await s.run(view.close);
            await s.waitFor('return document.querySelector(\'[role="dialog"], [role="menu"]\') === null;');
          } catch (error) {
            failures.push(`${width} px, ${view.name}: ${String(error).split('\n')[0]}`);
          }
        }
      }
      assert.deepEqual(failures, []);
    });
  }
});
