// A board of photographs: 300 JPEGs of 4000 x 3000 with noise (made in a temporary folder by
// picture_versions_bench, never kept), laid out 20 x 15, on the board and on a baseline of 300
// plain <img> of the same files in one transformed container, in the same run. One tour drives
// the page with one wheel event per frame, 240 frames each: the first zoom sweep 1 -> 0.1 -> 1
// right after the pictures arrive, a pan at zoom 1, a fast pan at zoom 1, a pan at zoom 0.1 and
// a second sweep. The board takes three tours (its memory should stay flat), the baseline one.
//
//   node bench/board/photos_bench.mjs <build dir> [chromium|desktop|both] [frames]
//
// Goals: p95 <= 16.7 ms in Chromium and <= 33 ms in the desktop window, never worse than the
// baseline; memory of the page's processes <= 1 GB in Chromium and <= 1.5 GB in the desktop window.

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { runInPage, timeStats, withDesktopPage, withHarnessEdition, withPrivateDisplay } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/release');
const which = process.argv[3] ?? 'both';
const FRAMES = Number(process.argv[4] ?? 240);
const COUNT = 300;
// PLUMWEFT_PHOTOS_BOARDS="plain" (or "board") runs one of the two.
const BOARDS = (process.env.PLUMWEFT_PHOTOS_BOARDS ?? 'board,plain').split(',');
const DISTINCT = 12;
process.env.PLUMWEFT_BUILD_DIR = build;

const LOAD = `
const [frames, count, distinct, folder, fetchBase] = arguments;
const board = globalThis.__plumweftBoard;
const items = [];
for (let i = 0; i < count; i += 1) {
  const col = i % 20, row = Math.floor(i / 20);
  items.push({ id: 'p' + i, type: 'image', title: 'photo ' + i, createdAt: '2026-01-01T00:00:00.000Z',
    x: col * 440, y: row * 340, width: 400, height: 300, assetId: 'photo-' + i + '.jpg' });
}
let mediaAddresses;
if (fetchBase) {
  // As the web edition's store gives them: one object address per stored file.
  const blobs = [];
  for (let i = 0; i < distinct; i += 1) blobs.push(await (await fetch(fetchBase + 'photo-' + i + '.jpg')).blob());
  mediaAddresses = {};
  for (let i = 0; i < count; i += 1) mediaAddresses['photo-' + i + '.jpg'] = board.objectAddress(blobs[i % distinct]);
}
const viewport = { x: 500 - 4400, y: 350 - 2550, zoom: 1 };
board.load({ mediaFolder: folder ?? undefined, mediaAddresses, project: { id: 'photos', name: 'photos', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', viewport, items } });
const frame = () => new Promise((r) => requestAnimationFrame(r));
for (let i = 0; i < 10; i += 1) await frame();
const target = document.querySelector('.board');
const timeStats = ${timeStats};
const wheel = (w) => target.dispatchEvent(new WheelEvent('wheel', { deltaMode: 0, clientX: 500, clientY: 350, bubbles: true, cancelable: true, ...w }));
// Fractional deltas read as a trackpad: exp(-deltaY * 0.01) per zoom step.
const SWEEP = Math.log(10) / (frames / 2) / 0.01;
const steps = {
  out: () => wheel({ deltaY: SWEEP, ctrlKey: true }),
  in: () => wheel({ deltaY: -SWEEP, ctrlKey: true }),
  sweep: (i) => wheel({ deltaY: i < frames / 2 ? SWEEP : -SWEEP, ctrlKey: true }),
  pan: (i) => wheel({ deltaX: 3.5 * (Math.floor(i / 60) % 2 === 0 ? 1 : -1), deltaY: 0.5 }),
  fast: (i) => wheel({ deltaX: 40.5 * (Math.floor(i / 60) % 2 === 0 ? 1 : -1), deltaY: 0.5 * (Math.floor(i / 30) % 2 === 0 ? 1 : -1) }),
};
globalThis.__photos = { frame, steps, timeStats };
`;

// One scenario: `measured` false drives without timing (moving between zooms).
const DRIVE = `
const [kind, frames] = arguments;
const { frame, steps, timeStats } = globalThis.__photos;
const times = [];
let last = await frame();
for (let i = 0; i < frames; i += 1) {
  steps[kind](i);
  const now = await frame();
  times.push(now - last);
  last = now;
}
return timeStats(times);
`;

const TOUR = [
  { name: 'zoom sweep 1 -> 0.1 -> 1', kind: 'sweep' },
  { name: 'pan at zoom 1', kind: 'pan' },
  { name: 'fast pan at zoom 1', kind: 'fast' },
  { name: 'to zoom 0.1', kind: 'out', frames: FRAMES / 2, unmeasured: true },
  { name: 'pan at zoom 0.1', kind: 'pan' },
  { name: 'to zoom 1', kind: 'in', frames: FRAMES / 2, unmeasured: true },
];

// Children started by any thread of the process count.
function descendants(pid) {
  let children = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      children.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
    }
  } catch {
    return children;
  }
  return children.flatMap((child) => [child, ...descendants(child)]);
}

// Proportional set sizes: pages the processes share (the browser's libraries, shared memory
// between its processes) count once in all, not once for each.
function memoryBytes(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'));
      total += Number(line?.split(/\s+/)[1] ?? 0) * 1024;
    } catch {
      // Gone in between.
    }
  }
  return total;
}

// The highest memory of the processes `pids()` names while `body` runs.
async function peakMemory(pids, body) {
  let peak = 0;
  const sample = () => {
    peak = Math.max(peak, memoryBytes(pids()));
  };
  const timer = setInterval(sample, 200);
  try {
    const result = await body();
    sample();
    return { result, peak };
  } finally {
    clearInterval(timer);
  }
}

const gb = (bytes) => `${(bytes / 2 ** 30).toFixed(2)} GB`;

async function tours(engine, board, run, pids, count) {
  const goal = engine === 'desktop' ? 33 : 16.7;
  const memoryGoal = engine === 'desktop' ? 1.5 * 2 ** 30 : 2 ** 30;
  const figures = [];
  for (let tour = 1; tour <= count; tour += 1) {
    const { peak } = await peakMemory(pids, async () => {
      for (const scenario of [...TOUR, { name: tour === 1 ? 'second zoom sweep' : 'zoom sweep', kind: 'sweep' }]) {
        const frames = scenario.frames ?? FRAMES;
        const stats = await run(DRIVE, scenario.kind, frames);
        if (scenario.unmeasured) continue;
        const label = tour === 1 && scenario.kind === 'sweep' && figures.length === 0 ? 'first zoom sweep after the pictures arrive' : scenario.name;
        figures.push({ tour, label, stats });
        const verdict = board === 'board' ? (stats.p95 <= goal + 0.5 ? ` meets ${goal} ms` : ` MISSES ${goal} ms`) : ' (baseline)';
        console.log(`${engine.padEnd(8)} ${board.padEnd(6)} tour ${tour} ${label.padEnd(44)} p95 ${stats.p95.toFixed(1)} ms mean ${stats.mean.toFixed(1)} ms max ${stats.max.toFixed(1)} ms${verdict}`);
      }
    });
    const memoryVerdict = board === 'board' ? (peak <= memoryGoal ? ` meets ${gb(memoryGoal)}` : ` MISSES ${gb(memoryGoal)}`) : ' (baseline)';
    console.log(`${engine.padEnd(8)} ${board.padEnd(6)} tour ${tour} peak memory of the page's processes ${gb(peak)}${memoryVerdict}`);
  }
  return figures;
}

function makePhotographs() {
  const folder = mkdtempSync(join(tmpdir(), 'pw-photos-'));
  execFileSync(join(build, 'bench/picture_versions_bench'), [String(DISTINCT), folder]);
  return folder;
}

async function chromium(photos) {
  await withHarnessEdition(build, 'photos', async (web) => {
    // Chromium's processes: those this bench started whose command is the browser's.
    const isBrowser = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('chromium');
      } catch {
        return false;
      }
    };
    const pids = () => descendants(process.pid).filter(isBrowser);
    for (const board of BOARDS) {
      const context = await web.browser.newContext({ viewport: { width: 1000, height: 700 } });
      const page = await context.newPage();
      await page.route('**/harness-media/**', (route) => {
        const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop() ?? '');
        route.fulfill({ status: 200, contentType: 'image/jpeg', body: readFileSync(join(photos, name)) });
      });
      await page.goto(`${web.origin}/harness/index.html?page=board${board === 'plain' ? '&baseline=plain' : ''}`);
      await page.waitForSelector('body[data-board-ready="true"]');
      await runInPage(page, LOAD, FRAMES, COUNT, DISTINCT, null, '/harness-media/image/');
      await tours('chromium', board, (body, ...args) => runInPage(page, body, ...args), pids, board === 'board' ? 3 : 1);
      await context.close();
    }
  });
}

async function desktop(photos) {
  await withPrivateDisplay(async (display) => {
    for (const board of BOARDS) {
      const page = `page=board${board === 'plain' ? '&baseline=plain' : ''}`;
      await withDesktopPage(display, { page, ready: 'return document.body?.dataset.boardReady === "true";' }, async (s) => {
        const folder = join(s.home.appData, 'assets');
        for (let i = 0; i < COUNT; i += 1) copyFileSync(join(photos, `photo-${i % DISTINCT}.jpg`), join(folder, `photo-${i}.jpg`));
        const pids = () => descendants(s.driver.pid);
        await s.run(LOAD, FRAMES, COUNT, DISTINCT, folder, null);
        await tours('desktop', board, (body, ...args) => s.run(body, ...args), pids, board === 'board' ? 3 : 1);
      });
    }
  });
}

const photos = makePhotographs();
try {
  const sizes = readdirSync(photos).map((name) => readFileSync(join(photos, name)).length);
  console.log(`${COUNT} photographs of 4000 x 3000 (${DISTINCT} different, ${(sizes.reduce((a, b) => a + b, 0) / sizes.length / 1e6).toFixed(1)} MB each)`);
  if (which === 'chromium' || which === 'both') await chromium(photos);
  if (which === 'desktop' || which === 'both') await desktop(photos);
} finally {
  rmSync(photos, { recursive: true, force: true });
}
