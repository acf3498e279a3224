// The canvas search on a canvas of 20,000 items in the editor shell's test page, in Chromium:
// the first key of a query that matches every item ("i"), from the key to the first frame that
// shows the results, and picking the 500th result, from the click to the frame after it.
// Goal: the first key within 100 ms. Medians of a few rounds. A figure, not a test.
//
// Usage: bench/board/editor_scene.sh <build dir> search_bench.mjs [rounds]

import { start_harness_edition } from '../../tests/web/browser.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const ITEMS = 20000;
const GOAL_MS = 100;

const LOAD = `
  const [count] = arguments;
  const s = globalThis.__plumweftShell;
  const d = s.document();
  const stamp = '2026-01-01T00:00:00.000Z';
  const items = [];
  for (let i = 0; i < count; i++) {
    items.push({ id: 'n' + i, type: 'text', title: 'item ' + i, createdAt: stamp, x: (i % 200) * 130, y: Math.floor(i / 200) * 70,
      width: 120, height: 60, content: 'note ' + i });
  }
  s.replace({ ...d, projects: d.projects.map((p) => (p.id === d.activeProjectId ? { ...p, items } : p)) });
`;

const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const web = await start_harness_edition();
try {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html?page=shell&lang=zh-CN`);
  await page.waitForFunction(() => globalThis.__plumweftShell?.view().status === 'saved' && globalThis.__plumweftShell.document() !== null);
  await page.evaluate(new Function(LOAD), ITEMS);
  await page.waitForFunction((count) => globalThis.__plumweftShell.items().length === count, ITEMS);
  const field = page.getByRole('searchbox', { name: '搜索' });
  const firstKey = [];
  const pick = [];
  for (let round = 0; round < ROUNDS; round++) {
    await field.fill('');
    await field.focus();
    await page.evaluate(frame);
    // The key's time starts in the page, at its keydown.
    await page.evaluate(() => {
      globalThis.__benchKeyAt = null;
      addEventListener('keydown', () => (globalThis.__benchKeyAt = performance.now()), { once: true, capture: true });
    });
    await page.keyboard.press('i');
    firstKey.push(await page.evaluate(async () => {
      while (document.querySelector('.search-results li') === null) await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - globalThis.__benchKeyAt;
    }));
    // The 500th result, scrolled to as a user would, then picked.
    await page.evaluate(async () => {
      const list = document.querySelector('.search-results');
      const row = list.querySelector('li').getBoundingClientRect().height;
      list.scrollTop = 4 + 499 * row;
      list.dispatchEvent(new Event('scroll'));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
    const target = page.locator('.search-results button', { hasText: /^文字item 499$/ });
    await target.waitFor();
    pick.push(await target.evaluate(async (button) => {
      const start = performance.now();
      button.click();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - start;
    }));
    const selected = await page.evaluate(() => globalThis.__plumweftShell.view().selectedIds);
    if (selected.length !== 1 || selected[0] !== 'n499') throw new Error(`the pick selected ${JSON.stringify(selected)}`);
  }
  const first = median(firstKey);
  console.log(`Chromium, ${ITEMS} items: first search key "i" (every item matches) to its frame ${first.toFixed(0)} ms; ` +
    `goal <= ${GOAL_MS} ms: ${first <= GOAL_MS ? 'met' : 'NOT met'}; picking the 500th result ${median(pick).toFixed(0)} ms (medians of ${ROUNDS})`);
} finally {
  await web.close();
}
