// A drag of one item on the 20,000-item canvas through the editor shell and its workspace
// controller (history, saving, the shell's own rendering), against the same drag on the
// board alone in the same run, in headless Chromium. One pointer move per frame.
//
//   node bench/board/shell_drag_bench.mjs <build dir> [frames]
//
// Reports per page the frame-time p95 and, for the shell, the renders of mounted items
// other than the dragged one, against the goals: no other item renders, and the shell's
// p95 within 1.2 times the board's.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchItems, runInPage, timeStats, withHarnessEdition } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
const FRAMES = Number(process.argv[3] ?? 240);
process.env.PLUMWEFT_BUILD_DIR = build;

// Runs inside the page: loads the canvas into the board page or the shell, drags item
// 'b10050' (in view at the start) by one small pointer move per frame, and measures.
const IN_PAGE = `
const [which, frames] = arguments;
const items = (${benchItems})();
const timeStats = ${timeStats};
const viewport = { x: -2200, y: -3300, zoom: 1 };
const project = { id: 'bench', name: 'bench', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', viewport, items };
const frame = () => new Promise((r) => requestAnimationFrame(r));
let stats;
if (which === 'board') {
  stats = globalThis.__plumweftBoard;
  stats.load({ project });
} else {
  stats = globalThis.__plumweftShell;
  const d = stats.document();
  stats.replace({ ...d, activeProjectId: 'bench', projects: [project] });
  // The load's own save is through before the drag starts.
  for (let i = 0; i < 600 && stats.view().status !== 'saved'; i += 1) await frame();
}
for (let i = 0; i < 30; i += 1) await frame();
const id = 'b10050';
const element = () => document.querySelector('[data-item-id="' + id + '"]');
const start = element().getBoundingClientRect();
const at = { x: start.left + start.width / 2, y: start.top + start.height / 2 };
const pointer = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, {
  pointerId: 7, pointerType: 'mouse', isPrimary: true, button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1,
  clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true }));
pointer('pointerdown', at.x, at.y, element());
await frame();
// Warm up past the tap threshold, then measure.
let dx = 0;
const step = () => { dx += 1.5; pointer('pointermove', at.x + dx, at.y + Math.sin(dx / 20) * 30, element()); };
for (let i = 0; i < 20; i += 1) { step(); await frame(); }
const before = stats.rerenders();
let draggedRenders = 0;
let lastLeft = element().style.left + element().style.top;
const times = [];
let last = await frame();
for (let i = 0; i < frames; i += 1) {
  step();
  const now = await frame();
  times.push(now - last);
  last = now;
  const position = element().style.left + element().style.top;
  if (position !== lastLeft) draggedRenders += 1;
  lastLeft = position;
}
const renders = stats.rerenders() - before;
pointer('pointerup', at.x + dx, at.y, element());
await frame();
const { p95, mean, max } = timeStats(times);
return { p95, mean, max, renders, draggedRenders, others: renders - draggedRenders, frames };
`;

const picturePath = fileURLToPath(new URL('../../testdata/media/picture.png', import.meta.url));
const picture = readFileSync(picturePath);

async function run(web, which) {
  const context = await web.browser.newContext({ viewport: { width: 1200, height: 800 } });
  try {
    const page = await context.newPage();
    await page.route('**/harness-media/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: picture }));
    await page.goto(`${web.origin}/harness/index.html?page=${which}`);
    if (which === 'board') await page.waitForSelector('body[data-board-ready="true"]');
    else await page.waitForFunction(() => globalThis.__plumweftShell?.view().ready === true);
    return await runInPage(page, IN_PAGE, which, FRAMES);
  } finally {
    await context.close();
  }
}

await withHarnessEdition(build, 'shell', async (web) => {
  const board = await run(web, 'board');
  const shell = await run(web, 'shell');
  const line = (name, r) =>
    `chromium drag ${name.padEnd(5)} p95 ${r.p95.toFixed(1)} ms mean ${r.mean.toFixed(1)} ms max ${r.max.toFixed(1)} ms ` +
    `renders of mounted items ${r.renders} (dragged item ${r.draggedRenders}, others ${r.others})`;
  console.log(line('board', board));
  console.log(line('shell', shell));
  const ratio = shell.p95 / board.p95;
  // Frame times come in whole vsync intervals; half a millisecond absorbs rAF's 16.7/16.8 stamps.
  const p95Met = shell.p95 <= board.p95 * 1.2 + 0.5;
  console.log(
    `shell/board p95 ${ratio.toFixed(2)} (goal <= 1.2)${p95Met ? ' meets' : ' MISSES'}; ` +
      `other items rendered ${shell.others} (goal 0)${shell.others <= 0 ? ' meets' : ' MISSES'}`,
  );
});
