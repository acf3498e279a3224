// The layout check of tests/web/layout_views.mjs in the desktop window (WebKitGTK), in zh-CN,
// zh-TW and en at a wide window and at the window's minimum width, one language and width to
// each of the layout_*.test.mjs files: the sign-in prompt signed out; then signed in, in the
// account's cloud workspace, the shell over a board of each item kind, the tool group, the item
// editors, the shell's dialogs and menus, the settings pages, the collapsed sidebar, the empty
// view, and the account dialog of the application itself. Each view is checked by the same
// in-page probe; views are opened one after another on one load, each closed before the next.
// Board items are picked by real clicks, the rest by DOM clicks.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { EDITED_ITEMS, LAYOUT_ITEMS } from '../support/layout_items.mjs';
import { layout_faults } from '../support/layout_probe.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

export const LANGUAGES = ['zh-CN', 'zh-TW', 'en'];
// The narrow case is the window's minimum width.
export const WIDTHS = [1600, 960];
const HEIGHT = 900;
const PROBE = `return (${layout_faults.toString()})();`;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const SHIFT = '\uE008';
const frames = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

const click = (selector, index = 0) => `{
  const element = document.querySelectorAll(${JSON.stringify(selector)})[${index}];
  if (!element) throw new Error('no ' + ${JSON.stringify(selector)});
  element.click();
  ${frames}
}
return true;`;
const clicks = (...steps) => steps.map((step) => step.replace('return true;', '')).join('\n') + '\nreturn true;';
const closeDialog = click('.modal-header button');
const openSettings = (page) => clicks(click('.top-bar-tools button:has(svg.lucide-settings)'), click(`[role="tab"][data-page="${page}"]`));

// A real click on a board item's centre; with Shift held it adds the item to the selection.
async function clickItem(s, id, { shift = false } = {}) {
  const found = await s.call('POST', '/element', { using: 'css selector', value: `[data-item-id="${id}"]` });
  const element = found[ELEMENT];
  if (shift) {
    const pointer = [{ type: 'pointerMove', origin: { [ELEMENT]: element }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await s.call('POST', '/actions', {
      actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: SHIFT }, ...pointer.map(() => ({ type: 'pause' })), { type: 'keyUp', value: SHIFT }] },
        { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pause' }, ...pointer, { type: 'pause' }] },
      ],
    });
    await s.call('DELETE', '/actions');
  } else {
    await s.call('POST', `/element/${element}/click`, {});
  }
  await s.run(`${frames} return true;`);
}

async function selectItem(s, id, options) {
  await clickItem(s, id, options);
  await s.waitFor(`return document.querySelector('.board-item.selected[data-item-id="${id}"]') !== null && document.querySelector('.selection-tools') !== null;`);
}

// Each view: how to open it, what shows it is open, how to close it again.
const SHELL_VIEWS = [
  { name: 'shell over the board', shown: '.board-text' },
  ...EDITED_ITEMS.map((id) => ({
    name: `item editor, ${id}`,
    open: async (s) => {
      await selectItem(s, id);
      await s.run(click('.selection-tools button:has(svg.lucide-pencil)'));
    },
    shown: '[role="dialog"]',
    close: closeDialog,
  })),
  // After the editors: a click on an item of a group keeps the group.
  { name: 'tool group', open: async (s) => {
    await selectItem(s, 'rect');
    await selectItem(s, 'note', { shift: true });
    await s.waitFor('return document.querySelectorAll(".board-item.selected").length === 2;');
  }, shown: '.selection-tools' },
  { name: 'title menu', open: click('.canvas-title-button'), shown: '[role="menu"]', close: click('.canvas-title-button') },
  { name: 'new canvas dialog', open: click('.canvas-new-button'), shown: '[role="dialog"]', close: closeDialog },
  { name: 'rename dialog', open: clicks(click('.canvas-title-button'), click('[role="menu"] [role="menuitem"]')), shown: '[role="dialog"]', close: closeDialog },
  { name: 'help sheet', open: click('.canvas-sidebar-bottom button', 1), shown: '[role="dialog"]', close: closeDialog },
  ...['general', 'canvases', 'background', 'shortcuts'].map((page) => ({ name: `settings, ${page}`, open: openSettings(page), shown: '[role="tabpanel"]', close: closeDialog })),
  { name: 'sidebar collapsed', open: click('.canvas-sidebar-toggle'), shown: '.board', close: click('.canvas-sidebar-toggle') },
  // Last on the board: no canvas of the account open.
  { name: 'empty view', open: 'const s = globalThis.__plumweftShell; s.replace({ ...s.document(), activeProjectId: "none-open" }); return true;', shown: '.canvas-empty' },
];

// With PLUMWEFT_DESKTOP_ARTEFACTS set, each view probed is kept there as a picture to look at.
const pictures = process.env.PLUMWEFT_DESKTOP_ARTEFACTS ?? null;
async function keepPicture(s, where, view) {
  if (pictures === null) return;
  const name = `layout ${where} ${view}`.replace(/[^a-zA-Z0-9-]+/g, '-');
  writeFileSync(join(pictures, `${name}.png`), Buffer.from(await s.call('GET', '/screenshot'), 'base64'));
}

// Opens each view in turn, runs the probe in it and closes it; answers the faults found.
async function probeViews(s, views, where) {
  const failures = [];
  for (const view of views) {
    try {
      if (typeof view.open === 'function') await view.open(s);
      else if (view.open !== undefined) await s.run(view.open);
      await s.waitFor(`return document.querySelector(${JSON.stringify(view.shown)}) !== null;`);
      await s.run(`await document.fonts.ready; ${frames} return true;`);
      const faults = await s.run(PROBE);
      failures.push(...faults.map((fault) => `${where}, ${view.name}: ${fault}`));
      await keepPicture(s, where, view.name);
      if (view.close) await s.run(view.close);
      await s.waitFor('return document.querySelector(\'[role="dialog"], [role="menu"]\') === null;');
    } catch (error) {
      failures.push(`${where}, ${view.name}: ${String(error).split('\n')[0]}`);
    }
  }
  return failures;
}

// The interface language is the one a test page stored, as the application reads it.
async function openApplication(s, language, width) {
  await s.call('POST', '/window/rect', { width, height: HEIGHT });
  await s.call('POST', '/url', { url: `app://localhost/harness/?page=modal&lang=${language}` });
  await s.waitFor('return document.querySelector(".modal") !== null;', { timeout: 20000 });
  await s.call('POST', '/url', { url: 'app://localhost/' });
}

// The shell page in the account's cloud workspace, its first canvas open with the board's items.
async function openShell(s, language, width) {
  await s.call('POST', '/window/rect', { width, height: HEIGHT });
  await s.call('POST', '/url', { url: `app://localhost/harness/?page=shell&lang=${language}` });
  await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
  const selected = await s.run('return await globalThis.__plumweftShell.select("cloud");');
  assert.equal(selected.ok, true, JSON.stringify(selected));
  await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && globalThis.__plumweftShell.document()?.projects.length > 0;', { timeout: 20000 });
  await s.run(`const s = globalThis.__plumweftShell;
    const document = s.document();
    const id = document.projects[0].id;
    s.replace({ ...document, activeProjectId: id, projects: document.projects.map((p) => (p.id === id ? { ...p, items: arguments[0] } : p)) });
    return true;`, LAYOUT_ITEMS);
  await s.waitFor('return document.querySelector(\'[data-item-id="rect"]\') !== null && document.querySelector(".canvas-title-button") !== null;', { timeout: 20000 });
  await s.run('await document.fonts.ready; return true;');
}

// The cases of the languages and widths named, in a file's own service and window;
// `signInPrompt`: the sign-in prompt in every language and width too.
export function layoutSuite(languages, { widths = WIDTHS, signInPrompt = false } = {}) {
  describe('layout in the desktop window', () => {
    let service;
    let s;
    let signedIn;
    const email = 'layout@example.test';
    const home = makeHome();

    before(async () => {
      service = await startCloudService();
      await service.createAccount(email);
      s = await startSession({ home, env: cloudEnv(service) });
      await s.waitForWindow('main');
    });

    after(async () => {
      await s?.close();
      await service?.stop();
    });

    if (signInPrompt) it(`the sign-in prompt in ${LANGUAGES.join(', ')} at ${WIDTHS.join(' and ')} px`, async () => {
      const failures = [];
      for (const language of LANGUAGES) {
        for (const width of WIDTHS) {
          await openApplication(s, language, width);
          failures.push(...(await probeViews(s, [{ name: 'sign-in prompt', shown: '[data-view="sign-in"]' }], `${language} at ${width} px`)));
        }
      }
      assert.deepEqual(failures, []);
    });

    for (const language of languages) {
      for (const width of widths) {
        it(`${language} at ${width} px: the shell, the item views, the dialogs and the account dialog`, async () => {
          signedIn ??= signInThroughCommands(s, service, email);
          await signedIn;
          const where = `${language} at ${width} px`;
          await openShell(s, language, width);
          const failures = await probeViews(s, SHELL_VIEWS, where);
          await openApplication(s, language, width);
          await s.waitFor('return document.querySelector(".account-entry") !== null;', { timeout: 30000 });
          failures.push(...(await probeViews(s, [{ name: 'account dialog', open: click('.account-entry'), shown: '.account-dialog', close: closeDialog }], where)));
          assert.deepEqual(failures, []);
        });
      }
    }
  });
}
