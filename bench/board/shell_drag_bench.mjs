// A drag of one item on the 20,000-item canvas through the editor shell and its workspace
// controller (history, saving, the emergency journal, the shell's own rendering), against the
// same drag on the board alone, in headless Chromium and in the desktop window under Xvfb.
// One pointer move per frame. Each round runs both pages, in turns first, so that a change in
// the machine's load falls on both.
//
//   node bench/board/shell_drag_bench.mjs <build dir> [chromium|desktop|both] [frames] [rounds]
//   bench/board/shell_drag_desktop.sh <build dir> [frames] [rounds]
//   PLUMWEFT_BENCH_SHELL_STYLE / PLUMWEFT_BENCH_BOARD_STYLE: CSS added to that page first
//
// The desktop run signs in, which needs a Secret Service on the session bus:
// shell_drag_desktop.sh gives it one and runs the desktop engine alone.
//
// Reports per round and page the frame-time p95 and, for the shell, the renders of mounted
// items other than the dragged one; then per engine the median p95s and the median and range
// of the shell/board ratios, against the goals: no other item renders, and the shell's p95
// within 1.2 times the board's (judged on the median p95s). The desktop window shows the
// shell signed in to a local cloud service and switched to the cloud workspace (the desktop
// applies no edit in the local view).

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchItems, runInPage, timeStats, withDesktopPage, withHarnessEdition, withPrivateDisplay, withSignedInShell } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
// An old call gave the frames second.
const numeric = /^\d+$/.test(process.argv[3] ?? '');
const which = numeric ? 'chromium' : (process.argv[3] ?? 'chromium');
const FRAMES = Number((numeric ? process.argv[3] : process.argv[4]) ?? 240);
const ROUNDS = Number((numeric ? process.argv[4] : process.argv[5]) ?? 1);
process.env.PLUMWEFT_BUILD_DIR = build;
// A style sheet put into one page before its drag, to find what of the page costs frame time
// (PLUMWEFT_BENCH_SHELL_STYLE='.canvas-sidebar { display: none }', for instance).
const STYLES = { board: process.env.PLUMWEFT_BENCH_BOARD_STYLE ?? '', shell: process.env.PLUMWEFT_BENCH_SHELL_STYLE ?? '' };

// Runs inside the page: loads the canvas into the board page or the shell, drags item
// 'b10050' (in view at the start) by one small pointer move per frame, and measures.
const IN_PAGE = `
const [which, frames, style] = arguments;
if (style) document.head.append(Object.assign(document.createElement('style'), { textContent: style }));
const items = (${benchItems})();
const timeStats = ${timeStats};
const viewport = { x: -2200, y: -3300, zoom: 1 };
// A canvas id of the cloud's form: the desktop run saves to the account's cloud workspace.
const project = { id: '5e11d2a9-0b3c-4d5e-8f60-000000020000', name: 'bench', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', viewport, items };
const frame = () => new Promise((r) => requestAnimationFrame(r));
let stats;
if (which === 'board') {
  stats = globalThis.__plumweftBoard;
  stats.load({ project });
} else {
  stats = globalThis.__plumweftShell;
  const d = stats.document();
  stats.replace({ ...d, activeProjectId: project.id, projects: [project] });
  // The load's own save is through before the drag starts.
  for (let i = 0; i < 60 && stats.view().status === 'saved'; i += 1) await frame();
  const until = performance.now() + 120000;
  while (performance.now() < until && stats.view().status === 'saving') await frame();
  if (stats.view().status !== 'saved') throw new Error('the shell never saved the bench canvas: ' + stats.view().status);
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function line(engine, round, name, r) {
  return (
    `${engine.padEnd(8)} round ${round} drag ${name.padEnd(5)} p95 ${r.p95.toFixed(1)} ms mean ${r.mean.toFixed(1)} ms ` +
    `max ${r.max.toFixed(1)} ms renders of mounted items ${r.renders} (dragged item ${r.draggedRenders}, others ${r.others})`
  );
}

function summary(engine, rounds) {
  const boards = rounds.map((r) => r.board.p95);
  const shells = rounds.map((r) => r.shell.p95);
  const ratios = rounds.map((r) => r.shell.p95 / r.board.p95);
  const others = Math.max(...rounds.map((r) => r.shell.others));
  // Frame times come in whole vsync intervals; half a millisecond absorbs rAF's 16.7/16.8 stamps.
  const p95Met = median(shells) <= median(boards) * 1.2 + 0.5;
  console.log(
    `${engine.padEnd(8)} ${rounds.length} rounds: p95 board median ${median(boards).toFixed(1)} ms ` +
      `(${Math.min(...boards).toFixed(1)}–${Math.max(...boards).toFixed(1)}), shell median ${median(shells).toFixed(1)} ms ` +
      `(${Math.min(...shells).toFixed(1)}–${Math.max(...shells).toFixed(1)}); shell/board median ${median(ratios).toFixed(2)} ` +
      `(${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}) (goal <= 1.2)${p95Met ? ' meets' : ' MISSES'}; ` +
      `other items rendered ${others} (goal 0)${others <= 0 ? ' meets' : ' MISSES'}`,
  );
}

// Board and shell `ROUNDS` times, in turns first.
async function rounds(engine, runPage) {
  const results = [];
  for (let round = 1; round <= ROUNDS; round += 1) {
    const order = round % 2 ? ['board', 'shell'] : ['shell', 'board'];
    const result = {};
    for (const page of order) result[page] = await runPage(page);
    console.log(line(engine, round, 'board', result.board));
    console.log(line(engine, round, 'shell', result.shell));
    results.push(result);
  }
  summary(engine, results);
}

function chromium() {
  return withHarnessEdition(build, 'shell', (web) =>
    rounds('chromium', async (page) => {
      const context = await web.browser.newContext({ viewport: { width: 1200, height: 800 } });
      try {
        const tab = await context.newPage();
        await tab.route('**/harness-media/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: picture }));
        await tab.goto(`${web.origin}/harness/index.html?page=${page}`);
        if (page === 'board') await tab.waitForSelector('body[data-board-ready="true"]');
        else await tab.waitForFunction(() => globalThis.__plumweftShell?.view().ready === true);
        return await runInPage(tab, IN_PAGE, page, FRAMES, STYLES[page]);
      } finally {
        await context.close();
      }
    }),
  );
}

// The desktop window: the board page as the board bench opens it; the shell signed in against
// a cloud service of the bench's own and in the account's cloud workspace.
async function desktop() {
  const { startCloudService } = await import('../../tests/support/cloud_service.mjs');
  const frames = Math.min(FRAMES, 120);
  const service = await startCloudService();
  try {
    const email = 'shell-bench@example.test';
    await service.createAccount(email);
    await withPrivateDisplay((display) =>
      rounds('desktop', async (page) => {
        if (page === 'board') {
          return withDesktopPage(display, { page: 'page=board', ready: 'return document.body?.dataset.boardReady === "true";' }, (s) =>
            s.run(IN_PAGE, page, frames, STYLES[page]),
          );
        }
        return withSignedInShell(display, service, email, (s) => s.run(IN_PAGE, page, frames, STYLES[page]));
      }),
    );
  } finally {
    await service.stop();
  }
}

if (which === 'chromium' || which === 'both') await chromium();
if (which === 'desktop' || which === 'both') await desktop();
