// The workspace controller in real Chromium, on the editor test page: edits reach the browser
// store and survive a reload, a renderer that dies without a chance to run `beforeunload`
// leaves its emergency copy for the next start, and a hand-over to another tab saves first.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { start_harness_edition } from './browser.mjs';

const JOURNAL_KEY = 'brolt-emergency-v1';
const CONTINUE = '在此标签页继续';

let web;

before(async () => {
  web = await start_harness_edition();
});

after(async () => {
  await web?.close();
});

const editor = (page, body, arg) => page.evaluate(new Function('arg', `const e = globalThis.__plumweftEditor; ${body}`), arg);
const state = (page) => editor(page, 'return e.state();');
const texts = (page) => editor(page, 'return e.texts();');
const journal = (page) => page.evaluate((key) => localStorage.getItem(key), JOURNAL_KEY);

async function open_editor(context, query = '') {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${web.origin}/harness/index.html?page=editor${query}`);
  await ready(page);
  page.errors = errors;
  return page;
}

// The page's renderer dies the way a crash ends it: nothing of the page runs after it.
async function crash_renderer(context, page) {
  const crashed = new Promise((resolve) => page.once('crash', resolve));
  const cdp = await context.newCDPSession(page);
  cdp.send('Page.crash').catch(() => {});
  await crashed;
}

// The controller has loaded, and whatever the load had to save has been saved.
async function ready(page) {
  await page.waitForFunction(() => {
    const s = globalThis.__plumweftEditor?.state();
    return s?.ready && s.status === 'saved';
  });
}

async function saved(page) {
  await page.waitForFunction(() => {
    const s = globalThis.__plumweftEditor.state();
    return s.status === 'saved' && s.revision === s.savedRevision;
  });
}

const new_profile = () => web.browser.newContext({ locale: 'zh-CN' });

describe('workspace persistence in Chromium', () => {
  it('saves an edit half a second after it and shows it again after a reload', async () => {
    const context = await new_profile();
    try {
      const page = await open_editor(context);
      assert.deepEqual(await texts(page), []);
      await editor(page, 'e.addText("first note");');
      assert.equal((await state(page)).status, 'saving');
      await saved(page);
      assert.equal(await journal(page), null, 'a successful save removes the emergency copy');

      await page.reload();
      await ready(page);
      assert.deepEqual(await texts(page), ['first note']);
      assert.equal((await state(page)).recovered, false);

      // An edit the reload overtakes: the page's leaving writes the copy and starts the save.
      await editor(page, 'e.addText("second note");');
      await page.reload();
      await ready(page);
      assert.deepEqual(await texts(page), ['first note', 'second note']);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('restores and saves the emergency copy of a renderer killed before its save', async () => {
    const context = await new_profile();
    try {
      const page = await open_editor(context);
      await editor(page, 'e.addText("kept");');
      await saved(page);

      // A content edit, then panning that keeps restarting the save timer without writing the
      // journal again: the copy holds the edit and storage does not yet.
      await editor(page, `e.addText("unsaved edit"); globalThis.__panning = setInterval(() => e.pan(5, 0), 100);`);
      await page.waitForFunction((key) => localStorage.getItem(key)?.includes('unsaved edit'), JOURNAL_KEY);
      const before = await state(page);
      assert.equal(before.status, 'saving');
      assert.ok(before.revision > before.savedRevision);

      await crash_renderer(context, page);

      const next = await open_editor(context);
      const after = await state(next);
      assert.equal(after.recovered, true);
      assert.deepEqual(await texts(next), ['kept', 'unsaved edit']);
      // The recovered document went to storage at once and the copy is gone.
      assert.equal(after.revision, after.savedRevision);
      assert.equal(await journal(next), null);

      await next.reload();
      await ready(next);
      assert.deepEqual(await texts(next), ['kept', 'unsaved edit']);
      assert.equal((await state(next)).recovered, false);
    } finally {
      await context.close();
    }
  });

  it('recovers the place of an item dragged on a 20,000-item canvas when the renderer dies right after the drag', async () => {
    const context = await new_profile();
    try {
      const page = await open_editor(context);
      await editor(page, `
        const d = e.document();
        const stamp = '2026-01-01T00:00:00.000Z';
        const items = [];
        for (let i = 0; i < 20000; i++) items.push({ id: 'n' + i, type: 'text', title: 'Note', createdAt: stamp,
          x: (i % 200) * 130, y: Math.floor(i / 200) * 70, width: 120, height: 60, content: 'note ' + i });
        e.replace({ ...d, projects: d.projects.map((p) => (p.id === d.activeProjectId ? { ...p, items } : p)) });`);
      await saved(page);
      assert.equal(await journal(page), null);

      // A drag: one move a frame; what the journal holds trails the pointer by at most 200 ms.
      await editor(page, `
        globalThis.__moves = 0;
        const move = () => { e.moveItem('n10050', 2, 1); globalThis.__moves += 1; globalThis.__drag = requestAnimationFrame(move); };
        move();`);
      const journalled = () =>
        editor(page, `
          const entry = localStorage.getItem('${JOURNAL_KEY}');
          if (entry === null) return null;
          const list = JSON.parse(entry).plumweftJournalParts;
          const text = list ? list.map((key) => localStorage.getItem(key)).join('') : entry;
          const item = JSON.parse(text).projects.flatMap((p) => p.items).find((i) => i.id === 'n10050');
          return { x: item.x, moves: globalThis.__moves, parts: list?.length ?? 0 };`);
      await page.waitForFunction(() => globalThis.__moves > 60);
      const during = await journalled();
      assert.ok(during.parts > 1, 'a journal this long is kept in parts');
      // 200 ms at 60 frames a second and the reading itself: well under 30 moves behind.
      assert.ok(during.x > 10050 % 200 * 130 + 2 * (during.moves - 30), `journal at x ${during.x} after ${during.moves} moves`);

      // The pointer is let go and the renderer dies before the save half a second later.
      const dropped = await editor(page, `
        cancelAnimationFrame(globalThis.__drag);
        dispatchEvent(new PointerEvent('pointerup'));
        return e.document().projects.flatMap((p) => p.items).find((i) => i.id === 'n10050').x;`);
      await crash_renderer(context, page);

      const next = await open_editor(context);
      assert.equal((await state(next)).recovered, true);
      const x = await editor(next, `return e.document().projects.flatMap((p) => p.items).find((i) => i.id === 'n10050').x;`);
      assert.equal(x, dropped);
      assert.equal(await journal(next), null);
      assert.deepEqual(
        await next.evaluate((key) => Object.keys(localStorage).filter((k) => k.startsWith(key + '#')), JOURNAL_KEY),
        [],
        'the recovered save removes every part',
      );
    } finally {
      await context.close();
    }
  });

  it('recovers a drop of all 20,000 items that the board reports after the pointer-up, when the renderer dies once it is journalled', async () => {
    const context = await new_profile();
    try {
      const page = await open_editor(context);
      await editor(page, `
        const d = e.document();
        const items = [];
        for (let i = 0; i < 20000; i++) items.push({ id: 'n' + i, type: 'text', title: 'Note', createdAt: '2026-01-01T00:00:00.000Z',
          x: (i % 200) * 130, y: Math.floor(i / 200) * 70, width: 120, height: 60, content: 'note ' + i });
        e.replace({ ...d, projects: d.projects.map((p) => (p.id === d.activeProjectId ? { ...p, items } : p)) });`);
      await saved(page);

      // The window's pointer-up listener runs before the board's, which reports the selection
      // moved by one transform: every item at once. Panning keeps the save from ever firing.
      await editor(page, `
        globalThis.__panning = setInterval(() => e.pan(1, 0), 100);
        dispatchEvent(new PointerEvent('pointerup'));
        const d = e.document();
        e.replace({ ...d, projects: d.projects.map((p) => (p.id === d.activeProjectId ? { ...p, items: p.items.map((i) => ({ ...i, x: i.x + 7 })) } : p)) });`);
      await page.waitForFunction((key) => {
        const entry = localStorage.getItem(key);
        const list = entry === null ? null : JSON.parse(entry).plumweftJournalParts;
        if (!list) return false;
        const items = JSON.parse(list.map((part) => localStorage.getItem(part)).join('')).projects.flatMap((p) => p.items);
        return items.length === 20000 && items.every((item, i) => item.x === (i % 200) * 130 + 7);
      }, JOURNAL_KEY, { polling: 'raf' });
      assert.equal((await state(page)).status, 'saving');

      await crash_renderer(context, page);

      const next = await open_editor(context);
      assert.equal((await state(next)).recovered, true);
      const wrong = await editor(next, `
        const items = e.document().projects.flatMap((p) => p.items);
        return items.length === 20000 ? items.filter((item, i) => item.x !== (i % 200) * 130 + 7).length : -1;`);
      assert.equal(wrong, 0);
    } finally {
      await context.close();
    }
  });

  it('saves through the controller before the editing moves to another tab', async () => {
    const context = await new_profile();
    try {
      const first = await open_editor(context, '&gate');
      // Panning keeps the save timer from ever firing: only the hand-over's flush can save.
      await editor(first, `e.addText("handed over"); globalThis.__panning = setInterval(() => e.pan(5, 0), 100);`);
      assert.equal((await state(first)).status, 'saving');

      const second = await context.newPage();
      await second.goto(`${web.origin}/harness/index.html?page=editor&gate`);
      await second.getByRole('button', { name: CONTINUE }).click();
      await ready(second);
      assert.deepEqual(await texts(second), ['handed over']);
      assert.equal((await state(second)).recovered, false, 'the document came from storage, not from the copy');
      // The first tab stepped aside: it reloaded into the waiting gate, without the editor.
      await first.getByRole('button', { name: CONTINUE }).waitFor();
      assert.equal(await first.evaluate(() => globalThis.__plumweftEditor === undefined), true);
    } finally {
      await context.close();
    }
  });
});
