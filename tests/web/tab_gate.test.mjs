// Two tabs of the web edition in one browser profile: one edits, the other waits and can
// take over. A listener of the yield event stands in for the workspace's final save.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, start_web_edition } from './browser.mjs';
import { budget } from '../support/deadline.mjs';

const WAITING = '苇匣已在另一个标签页打开。在此继续后，另一个标签页会先保存，然后停止编辑。';
const HANDOVER = '正在移交到另一个标签页…';
const BUSY = '另一个标签页还有未保存的更改或正在处理的文件。请到那个标签页完成后再试。';
const SILENT = '另一个标签页没有响应。请切换到那个标签页，或将其关闭后再试。';
const CONTINUE = '在此标签页继续';
// Signed out, the editing tab shows the account gate's sign-in page.
const EDITOR = '[data-view="sign-in"]';
// The shared-canvas page, which opens without the gate.
const SHARED = '[data-view="shared-canvas"]';

// Runs before the page's own scripts on every load: counts loads and keeps what the gate
// showed during a hand-over, which a reload would otherwise wipe before anyone could look.
function watch_gate() {
  const loads = Number(sessionStorage.getItem('loads') ?? '0') + 1;
  sessionStorage.setItem('loads', String(loads));
  new MutationObserver(() => {
    const handover = document.querySelector('[data-gate="handover"]');
    if (handover) sessionStorage.setItem('handover-text', handover.textContent ?? '');
  }).observe(document, { subtree: true, childList: true });
}

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function open_profile() {
  const context = await web.browser.newContext({ locale: 'zh-CN' });
  await context.addInitScript(watch_gate);
  return context;
}

async function open_tab(context, path = '/') {
  const page = await context.newPage();
  await page.goto(web.origin + path);
  return page;
}

async function install_yield_listener(page, outcome) {
  await page.evaluate((kind) => {
    addEventListener('plumweft-web-yield', (event) => {
      event.detail.waitUntil(
        new Promise((resolve, reject) =>
          setTimeout(() => {
            sessionStorage.setItem('yield-settled', kind);
            if (kind === 'reject') reject(new Error('save failed'));
            else resolve();
          }, 150),
        ),
      );
    });
  }, outcome);
}

const session_value = (page, key) => page.evaluate((k) => sessionStorage.getItem(k), key);

// A fresh profile whose first tab edits, with a yield listener when one is asked for.
async function profile_with_editor(outcome) {
  const context = await open_profile();
  const first = await open_tab(context);
  await first.locator(EDITOR).waitFor();
  if (outcome) await install_yield_listener(first, outcome);
  return { context, first };
}

describe('one editing tab per browser', () => {
  it('hands editing over to the second tab after the first has saved', async () => {
    const { context, first } = await profile_with_editor('fulfil');

    const second = await open_tab(context);
    await second.getByText(WAITING).waitFor();
    await screenshot(second, 'second-tab-waiting');
    await second.getByRole('button', { name: CONTINUE }).click();

    await second.locator(EDITOR).waitFor();
    await screenshot(second, 'second-tab-editing');
    // The first tab settled its save, showed the hand-over, reloaded and now waits.
    await first.getByText(WAITING).waitFor();
    assert.equal(await session_value(first, 'yield-settled'), 'fulfil');
    assert.equal(await session_value(first, 'handover-text'), HANDOVER);
    assert.equal(await session_value(first, 'loads'), '2');
    await screenshot(first, 'first-tab-after-handover');
    await context.close();
  });

  it('shows the busy text when the save of the first tab fails, and the first keeps editing', async () => {
    const { context, first } = await profile_with_editor('reject');

    const second = await open_tab(context);
    await second.getByRole('button', { name: CONTINUE }).click();
    await second.getByText(BUSY).waitFor();
    await screenshot(second, 'second-tab-busy');
    assert.equal(await session_value(first, 'yield-settled'), 'reject');
    assert.equal(await first.locator(EDITOR).count(), 1);
    assert.equal(await session_value(first, 'loads'), '1');
    await context.close();
  });

  it('gives the silent text after 4 s when the first tab is frozen, and edits once it is closed', async () => {
    const { context, first } = await profile_with_editor(null);
    // A tab whose script no longer runs stands for a frozen one: it holds the lock and answers
    // nothing. (A debugger pause would stop every page of its renderer, the second tab too when
    // a busy browser puts both in one; the browser's own freezing wakes the tab for a message.)
    const cdp = await context.newCDPSession(first);
    await cdp.send('Emulation.setScriptExecutionDisabled', { value: true });
    const second = await open_tab(context);
    const button = second.getByRole('button', { name: CONTINUE });
    await button.waitFor();
    // Read before the click: the page's own timer starts inside it, and a loaded machine may
    // answer the click long after, which would shorten the wait as measured from its answer.
    const asked = Date.now();
    await button.click();
    await second
      .getByText(SILENT)
      .waitFor({ timeout: budget(10_000) })
      .catch(async (error) => {
        const shown = await second.locator('body').innerText().catch(() => '(unreadable)');
        throw new Error(`${error.message}\nafter ${Date.now() - asked} ms the second tab shows: ${shown}`);
      });
    assert.ok(Date.now() - asked >= 3_900, 'the silent text waits for the time-out');
    await screenshot(second, 'second-tab-silent');

    await first.close();
    await second.locator(EDITOR).waitFor();
    await context.close();
  });

  it('opens a shared-canvas address without the gate, and a 44-character one as the editor', async () => {
    const context = await open_profile();
    const editor = await open_tab(context);
    await editor.locator(EDITOR).waitFor();
    const token = 'Ab0_-'.repeat(9).slice(0, 43);
    const shared = await open_tab(context, `/s/${token}`);
    await shared.locator(SHARED).waitFor();
    assert.equal(await shared.locator('[data-gate]').count(), 0);
    const longer = await open_tab(context, `/s/${token}x`);
    await longer.getByText(WAITING).waitFor();
    await context.close();
  });
});
