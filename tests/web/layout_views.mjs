// Layout of every view and dialog in Chromium, at a wide and a narrow window: no text runs
// out of its box unless it is meant to end in an ellipsis, no two controls overlap, captions
// keep their distance, messages hide no control, and every icon draws. One table of views;
// each language at each width is a test file of its own (layout_*.test.mjs), so that the
// files run side by side. Each view is opened from a fresh load of its page, the probe
// runs in the topmost layer, and a screenshot is kept per case.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { budget } from '../support/deadline.mjs';
import { harness_edition_for_suite, new_page, screenshot } from './browser.mjs';
import { EDITED_ITEMS, LAYOUT_ITEMS as ITEMS } from '../support/layout_items.mjs';
import { layout_faults } from '../support/layout_probe.mjs';

// Each width of each language is a file of its own (layout_<language>_<wide|narrow>.test.mjs).
export const WIDTHS = { wide: 1600, narrow: 720 };
const HEIGHT = 900;

const shell = (page, body) => page.evaluate(new Function(`const s = globalThis.__plumweftShell; ${body}`));

async function openShell(page, origin, language, withItems) {
  await page.goto(`${origin}/harness/index.html?page=shell&lang=${language}`);
  await page.waitForFunction(() => globalThis.__plumweftShell?.view()?.ready === true);
  await page.locator('.board').waitFor();
  if (withItems) {
    await page.evaluate((items) => {
      const s = globalThis.__plumweftShell;
      const document = s.document();
      s.replace({ ...document, projects: document.projects.map((p) => (p.id === document.activeProjectId ? { ...p, items } : p)) });
    }, ITEMS);
    await page.locator('[data-item-id="rect"]').waitFor();
  }
  await page.evaluate(() => document.fonts.ready);
}

const click = (page, selector) => page.locator(selector).first().click();

// The sidebar's own controls: in a narrow browser window they sit in the overlay.
async function sidebar(page) {
  if (!(await page.locator('.canvas-sidebar').isVisible())) await click(page, '.canvas-sidebar-toggle');
  await page.locator('.canvas-sidebar').waitFor();
}

async function selectItem(page, id) {
  await page.locator(`[data-item-id="${id}"]`).click();
  await page.locator('.selection-tools').waitFor();
}

async function editItem(page, id) {
  await selectItem(page, id);
  await click(page, '.selection-tools button:has(svg.lucide-pencil)');
  await page.locator('[role="dialog"]').waitFor();
}

async function settings(page, tab) {
  await click(page, '.top-bar-tools button:has(svg.lucide-settings)');
  await page.locator('[role="tab"]').first().waitFor();
  await page.locator('[role="tab"]').nth(tab).click();
}

const VIEWS = [
  { name: 'shell', open: async () => undefined },
  { name: 'board texts', items: true, open: async () => undefined },
  { name: 'tool group', items: true, open: async (page) => {
    await page.locator('[data-item-id="rect"]').click();
    await page.locator('[data-item-id="note"]').click({ modifiers: ['Shift'] });
    await page.locator('.selection-tools').waitFor();
  } },
  { name: 'title menu', open: async (page) => {
    await click(page, '.canvas-title-button');
    await page.locator('[role="menu"]').waitFor();
  } },
  { name: 'new canvas dialog', open: async (page) => {
    await sidebar(page);
    await click(page, '.canvas-new-button');
    await page.locator('[role="dialog"]').waitFor();
  } },
  { name: 'rename dialog', open: async (page) => {
    await click(page, '.canvas-title-button');
    await page.locator('[role="menuitem"]').first().click();
    await page.locator('[role="dialog"]').waitFor();
  } },
  { name: 'help sheet', open: async (page) => {
    await sidebar(page);
    await page.locator('.canvas-sidebar-bottom button').nth(1).click();
    await page.locator('[role="dialog"]').waitFor();
  } },
  { name: 'settings, general', open: (page) => settings(page, 0) },
  { name: 'settings, canvas manager', open: (page) => settings(page, 1) },
  { name: 'settings, shortcuts', open: (page) => settings(page, 2) },
  ...EDITED_ITEMS.map((id) => ({ name: `item editor, ${id}`, items: true, open: (page) => editItem(page, id) })),
  { name: 'account dialog, signed out', page: 'account-dialog', open: async (page) => page.locator('[role="dialog"]').waitFor() },
  // The application itself, signed out: its language is the one the test pages stored.
  { name: 'sign-in prompt', url: '/', open: async (page) => page.locator('[data-view="sign-in"]').waitFor() },
  // The browser edition answers the pin with a message.
  { name: 'message', open: async (page) => {
    await click(page, '.window-mode-buttons button:has(svg.lucide-pin)');
    await page.locator('.editor-message').waitFor();
  } },
  // Last: the collapsed sidebar is a stored preference of the browser profile.
  { name: 'shell with the sidebar in and out', open: async (page) => click(page, '.canvas-sidebar-toggle') },
  // No canvas of the account open.
  { name: 'empty view', open: async (page) => {
    await shell(page, 's.replace({ ...s.document(), activeProjectId: "none-open" });');
    await page.locator('.canvas-empty').first().waitFor();
  } },
];

export function layout_suite(language, width) {
  const web = harness_edition_for_suite();
  describe(`layout in ${language}`, () => {
    {
      it(`${language} at ${width} px: every view and dialog`, async () => {
        const context = await web.browser.newContext({ locale: language, viewport: { width, height: HEIGHT } });
        const failures = [];
        try {
          for (const view of VIEWS) {
            const { page, errors } = await new_page(context);
            page.setDefaultTimeout(budget(8000));
            try {
              if (view.url !== undefined) await page.goto(`${web.origin}${view.url}`);
              else if (view.page === undefined) await openShell(page, web.origin, language, view.items === true);
              else {
                await page.goto(`${web.origin}/harness/index.html?page=${view.page}&lang=${language}`);
                await page.evaluate(() => document.fonts.ready);
              }
              await view.open(page);
              // Layout settles after the fonts of newly shown text arrive.
              await page.evaluate(() => document.fonts.ready);
              const faults = await page.evaluate(layout_faults);
              await screenshot(page, `layout-${language}-${width}-${view.name.replace(/[^a-z]+/gi, '-')}`);
              failures.push(...faults.map((fault) => `${view.name}: ${fault}`), ...errors.map((error) => `${view.name}: page error ${error}`));
            } catch (error) {
              await screenshot(page, `layout-${language}-${width}-${view.name.replace(/[^a-z]+/gi, '-')}-failed`);
              failures.push(`${view.name}: could not open (${String(error).split('\n')[0]})`);
            } finally {
              await page.close();
            }
          }
        } finally {
          await context.close();
        }
        assert.deepEqual(failures, []);
      });
    }
  });
}
