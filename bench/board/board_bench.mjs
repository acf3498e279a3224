// Canvas board speed: 20,000 mixed items packed so that zoom 0.1 shows most of them,
// driven by one wheel event per frame (a pure pan, then a pure zoom within one rendering
// mode), at zoom 1 and at zoom 0.1, on the board and on a plain-DOM board as the baseline,
// in headless Chromium and in the desktop window under Xvfb.
//
//   node bench/board/board_bench.mjs <build dir> [chromium|desktop|both] [frames]
//
// Reports per run the frame-time p95 and the renders of mounted items during the pure pan
// (goal: none), against the goals: p95 <= 16.7 ms at zoom 1 and <= 33 ms at zoom 0.1 in
// Chromium, <= 33 ms at any zoom in the desktop window.

import { copyFileSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchItems, runInPage, timeStats, withDesktopPage, withHarnessEdition, withPrivateDisplay } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
const which = process.argv[3] ?? 'both';
const FRAMES = Number(process.argv[4] ?? 240);
// "board" alone skips the plain-DOM baseline, for quick comparisons while tuning.
const BOARDS = process.argv[5] === 'board' ? ['board'] : ['board', 'plain'];
process.env.PLUMWEFT_BUILD_DIR = build;

// Runs inside the page: builds the canvas and drives it (IN_PAGE), then measures (MEASURE). Returns
// { p95, mean, max, renders, draws, farFrames, frames, size }: draws counts the far layers drawn,
// farFrames the frames shown in the far rendering, size the board's.
const IN_PAGE = `
const [zoom, kind, frames, mediaFolder, extraCss] = arguments;
const board = globalThis.__plumweftBoard;
if (extraCss) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: extraCss }));
const items = (${benchItems})();
const timeStats = ${timeStats};
const viewport = zoom === 1 ? { x: -4000, y: -3000, zoom: 1 } : { x: 0, y: 0, zoom: 0.1 };
board.load({ mediaFolder: mediaFolder ?? undefined, project: { id: 'bench', name: 'bench', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', viewport, items } });
const frame = () => new Promise((r) => requestAnimationFrame(r));
for (let i = 0; i < 30; i += 1) await frame();
const target = document.querySelector('.board');
const send = (i) => {
  // Fractional deltas read as a trackpad: a pan without Ctrl, a zoom with it.
  const wheel = kind === 'pan'
    ? { deltaX: 3.5 * Math.sign(Math.sin(i / 40) || 1), deltaY: 1.5, ctrlKey: false }
    // Small steps to and fro, 30 each way (about 16 percent), so the zoom stays within one rendering
    // mode. (A sine of i / 30 turned after 94 steps, 40 percent, out of the DOM form in the desktop window.)
    : { deltaX: 0, deltaY: (zoom === 1 ? 0.5 : -0.5) * (Math.floor(i / 30) % 2 === 0 ? 1 : -1), ctrlKey: true };
  target.dispatchEvent(new WheelEvent('wheel', { ...wheel, deltaMode: 0, clientX: 500, clientY: 350, bubbles: true, cancelable: true }));
};
// Warm up; the measurement is a script of its own, so the desktop run can read the CPU time it takes.
for (let i = 0; i < 20; i += 1) { send(i); await frame(); }
globalThis.__boardBench = { board, target, send, frame, timeStats, frames };
`;

const MEASURE = `
const { board, target, send, frame, timeStats, frames } = globalThis.__boardBench;
const before = board.rerenders();
const drawsBefore = board.draws?.() ?? 0;
const times = [];
let farFrames = 0;
let last = await frame();
for (let i = 0; i < frames; i += 1) {
  send(i);
  const now = await frame();
  if (target.classList.contains('far')) farFrames += 1;
  times.push(now - last);
  last = now;
}
const renders = board.rerenders() - before;
const draws = (board.draws?.() ?? 0) - drawsBefore;
const { p95, mean, max } = timeStats(times);
return { p95, mean, max, renders, draws, farFrames, frames, size: [target.clientWidth, target.clientHeight] };
`;

// PLUMWEFT_BOARD_BENCH_CSS adds a style sheet to the page, to find what a frame's time goes to
// (e.g. ".board { background-image: none !important }" for the grid's share).
const EXTRA_CSS = process.env.PLUMWEFT_BOARD_BENCH_CSS ?? '';

// PLUMWEFT_BOARD_BENCH_ONLY="1:pan" runs one scenario, for quick comparisons while tuning.
const SCENARIOS = [
  { zoom: 1, kind: 'pan' },
  { zoom: 1, kind: 'zoom' },
  { zoom: 0.1, kind: 'pan' },
  { zoom: 0.1, kind: 'zoom' },
].filter((scenario) => !process.env.PLUMWEFT_BOARD_BENCH_ONLY || process.env.PLUMWEFT_BOARD_BENCH_ONLY === `${scenario.zoom}:${scenario.kind}`);

function goalOf(engine, zoom) {
  if (engine === 'desktop') return 33;
  return zoom === 1 ? 16.7 : 33;
}

// The desktop program's processes: the window host and the web process under it.
function programProcesses(session) {
  const children = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const host = children(session.driver.pid)[0];
  const all = (pid) => [pid, ...children(pid).flatMap(all)];
  return all(host).map((pid) => ({ pid, host: pid === host }));
}

// CPU ms so far: of the window host, of the web process, and of its main and compositing
// (Mesa's software rasteriser, llvmpipe) threads.
function cpuTimes(processes) {
  const ticksOf = (stat) => {
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * 10;
  };
  const totals = { window: 0, web: 0, main: 0, compositing: 0 };
  for (const { pid, host } of processes) {
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    if (host) {
      totals.window += ticksOf(stat);
      continue;
    }
    if (!stat.includes('(WebKitWebProces')) continue;
    totals.web += ticksOf(stat);
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        const taskStat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
        if (Number(task) === pid) totals.main += ticksOf(taskStat);
        else if (taskStat.includes('(llvmpipe-')) totals.compositing += ticksOf(taskStat);
      } catch {
        // A thread that ended in between.
      }
    }
  }
  return totals;
}

function report(engine, board, scenario, result) {
  const goal = goalOf(engine, scenario.zoom);
  const panNote =
    board !== 'board'
      ? ''
      : (scenario.kind === 'pan' ? ` renders of mounted items ${result.renders} (goal 0)` : ` renders of mounted items ${result.renders}`) + ` far layers drawn ${result.draws}, far frames ${result.farFrames}/${result.frames} on ${result.size.join(' x ')}`;
  // Frame times come in whole vsync intervals, which rAF stamps as 16.7 or 16.8 ms (33.3 for two).
  const met = result.p95 <= goal + 0.5;
  const verdict = board === 'board' ? (met ? ' meets' : ' MISSES') + ` p95 goal ${goal} ms` : ' (baseline)';
  console.log(
    `${engine.padEnd(8)} ${board.padEnd(6)} zoom ${String(scenario.zoom).padEnd(3)} ${scenario.kind.padEnd(4)} ` +
      `p95 ${result.p95.toFixed(1)} ms mean ${result.mean.toFixed(1)} ms max ${result.max.toFixed(1)} ms${panNote}${verdict}` +
      (result.cpu ? `\n         ${result.cpu}` : ''),
  );
}

const picturePath = fileURLToPath(new URL('../../testdata/media/picture.png', import.meta.url));
const picture = readFileSync(picturePath);

function chromium() {
  return withHarnessEdition(build, 'board', async (web) => {
    for (const board of BOARDS) {
      for (const scenario of SCENARIOS) {
        const context = await web.browser.newContext({ viewport: { width: 1000, height: 700 } });
        const page = await context.newPage();
        await page.route('**/harness-media/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: picture }));
        await page.goto(`${web.origin}/harness/index.html?page=board${board === 'plain' ? '&baseline=plain' : ''}`);
        await page.waitForSelector('body[data-board-ready="true"]');
        await runInPage(page, IN_PAGE, scenario.zoom, scenario.kind, FRAMES, null, EXTRA_CSS);
        const result = await runInPage(page, MEASURE);
        report('chromium', board, scenario, result);
        await context.close();
      }
    }
  });
}

function desktop() {
  return withPrivateDisplay(async (display) => {
    for (const board of BOARDS) {
      for (const scenario of SCENARIOS) {
        const page = `page=board${board === 'plain' ? '&baseline=plain' : ''}`;
        await withDesktopPage(display, { page, ready: 'return document.body?.dataset.boardReady === "true";' }, async (s) => {
          const folder = join(s.home.appData, 'assets');
          copyFileSync(picturePath, join(folder, 'picture.png'));
          await s.run(IN_PAGE, scenario.zoom, scenario.kind, Math.min(FRAMES, 120), folder, EXTRA_CSS);
          const processes = programProcesses(s);
          const cpuBefore = cpuTimes(processes);
          const result = await s.run(MEASURE);
          const cpuAfter = cpuTimes(processes);
          // Frame times follow the machine's load; the CPU time a frame costs much less so.
          const perFrame = (name) => ((cpuAfter[name] ?? 0) - (cpuBefore[name] ?? 0)) / result.frames;
          result.cpu = `CPU per frame: web process ${perFrame('web').toFixed(1)} ms (compositing ${perFrame('compositing').toFixed(1)}, main thread ${perFrame('main').toFixed(1)}), window ${perFrame('window').toFixed(1)} ms`;
          report('desktop', board, scenario, result);
        });
      }
    }
  });
}

if (which === 'chromium' || which === 'both') await chromium();
if (which === 'desktop' || which === 'both') await desktop();
