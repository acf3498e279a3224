// The test pages of ui/harness/ in the desktop program's main window: only the test host's
// table holds them, under app://localhost/harness/. The window bar page gets the real window
// host; the dialog page follows a language switch made inside the open dialog.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { startSession } from './harness.mjs';

async function open_page(s, query) {
  await s.call('POST', '/url', { url: `app://localhost/harness/?${query}` });
  await s.waitFor('return document.body?.dataset.harnessPage ?? null;');
}

function choose_language(s, language) {
  return s.run(
    `const select = document.querySelector('[data-testid="language"]');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    language,
  );
}

const dialog_labels = (s) =>
  s.run(`const dialog = document.querySelector('[role="dialog"]');
    return { title: dialog.getAttribute('aria-label'), close: dialog.querySelector('.modal-header button').getAttribute('aria-label') };`);

describe('harness pages in the desktop window', () => {
  it('the dialog page relabels the open dialog when its language changes, and the window bar page gets the host', async () => {
    const s = await startSession();
    try {
      await s.waitForWindow('main');
      await open_page(s, 'page=modal&lang=zh-CN');
      assert.equal(await s.run('return location.href;'), 'app://localhost/harness/?page=modal&lang=zh-CN');
      assert.deepEqual(await dialog_labels(s), { title: '设置', close: '关闭' });
      await choose_language(s, 'zh-TW');
      await s.waitFor(`return document.querySelector('[role="dialog"]')?.getAttribute('aria-label') === '設定';`);
      assert.deepEqual(await dialog_labels(s), { title: '設定', close: '關閉' });
      await choose_language(s, 'en');
      await s.waitFor(`return document.querySelector('[role="dialog"]')?.getAttribute('aria-label') === 'Settings';`);
      assert.deepEqual(await dialog_labels(s), { title: 'Settings', close: 'Close' });

      await open_page(s, 'page=window-bar&lang=en');
      const labels = await s.waitFor(`const buttons = [...document.querySelectorAll('.desktop-window-bar .window-controls button')];
        return buttons.length === 3 ? buttons.map((b) => b.getAttribute('aria-label')) : null;`);
      assert.deepEqual(labels, ['Minimize window', 'Maximize window', 'Close window']);
      // The page talks to the real host: a bridge call from it is answered.
      assert.equal((await s.invoke('window.is_maximized')).ok, true);
    } finally {
      await s.close();
    }
  });
});
