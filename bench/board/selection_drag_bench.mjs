// A drag of a whole selection on a large canvas in the editor shell, with real input: Ctrl+A on
// the board, then the mouse pressed on an item, moved in 20 steps (one move, then one frame)
// and released. Measured in the page: the frame-time p95 from the press to the frame that shows
// the drop, and the long tasks where the engine reports them; from outside: the total time from
// the press to that frame. At zoom 1 and at zoom 0.1 (the whole canvas in view), in headless
// Chromium and in the desktop window under Xvfb (X input through xdotool, signed in and in the
// account's cloud workspace, as the shell edits only there).
//
//   node bench/board/selection_drag_bench.mjs <build dir> [chromium|desktop|both] [items] [rounds]
//   bench/board/signed_in_scene.sh <build dir> selection_drag_bench.mjs desktop [items] [rounds]
//   PLUMWEFT_BENCH_PROFILE=<file prefix>: writes a CPU profile of each Chromium drag (<prefix>-<zoom>.cpuprofile)
//
// The desktop run keeps a sign-in in the Secret Service: signed_in_scene.sh gives it one.
// Goal: frame p95 <= 50 ms with 20,000 items. A figure, not a test; it checks only that the
// drop put every item where the drag took it.

import { readFileSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchItems, runInPage, timeStats, withHarnessEdition, withPrivateDisplay, withSignedInShell } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
// An old call gave the items second.
const numeric = /^\d+$/.test(process.argv[3] ?? '');
const which = numeric ? 'chromium' : (process.argv[3] ?? 'chromium');
const COUNT = Number((numeric ? process.argv[3] : process.argv[4]) ?? 20000);
const ROUNDS = Number((numeric ? process.argv[4] : process.argv[5]) ?? 1);
const MOVES = 20;
const STEP = { x: 12, y: 5 };
const GOAL_MS = 50;
const PROFILE = process.env.PLUMWEFT_BENCH_PROFILE ?? '';
process.env.PLUMWEFT_BUILD_DIR = build;

// The item pressed lies halfway down the canvas (the bench's items are 50 by 70 apart, 200 a row).
const PRESSED = Math.floor(COUNT / 2) + 50;
const SCENES = [
  { name: 'zoom 1  ', viewport: { x: 400 - (PRESSED % 200) * 50, y: 300 - Math.floor(PRESSED / 200) * 70, zoom: 1 }, pressed: `b${PRESSED}` },
  { name: 'zoom 0.1', viewport: { x: 20, y: 20, zoom: 0.1 }, pressed: `b${PRESSED}` },
];

// Loads the canvas into the shell and waits for its save, so that the drag starts on a quiet page.
const LOAD = `
const [count, viewport] = arguments;
const items = (${benchItems})().slice(0, count);
// A canvas id of the cloud's form: the desktop run saves to the account's cloud workspace.
const project = { id: '5e11d2a9-0b3c-4d5e-8f60-000000020001', name: 'bench', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', viewport, items };
const shell = globalThis.__plumweftShell;
const frame = () => new Promise((r) => requestAnimationFrame(r));
shell.replace({ ...shell.document(), activeProjectId: project.id, projects: [project] });
for (let i = 0; i < 60 && shell.view().status === 'saved'; i += 1) await frame();
const until = performance.now() + 120000;
while (performance.now() < until && shell.view().status !== 'saved') await frame();
if (shell.view().status !== 'saved') throw new Error('the shell never saved the bench canvas: ' + shell.view().status);
for (let i = 0; i < 30; i += 1) await frame();
`;

// Where the pressed item's centre is on the screen.
const POINT_OF = `
const [id] = arguments;
const item = globalThis.__plumweftShell.items().find((candidate) => candidate.id === id);
const board = document.querySelector('.board').getBoundingClientRect();
const view = globalThis.__plumweftShell.document().projects[0].viewport;
return { x: board.left + view.x + (item.x + item.width / 2) * view.zoom, y: board.top + view.y + (item.y + item.height / 2) * view.zoom };
`;

// From here to the stop the page keeps the stamp of every frame and every long task.
const RECORD = `
const record = { frames: [], long: [], running: true, down: 0, up: 0 };
const tick = (now) => { record.frames.push(now); if (record.running) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
addEventListener('pointerdown', () => (record.down = performance.now()), { capture: true, once: true });
addEventListener('pointerup', () => (record.up = performance.now()), { capture: true, once: true });
// WebKit reports no long tasks: the record says so instead of an empty list.
if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
  record.observer = new PerformanceObserver((list) => { for (const entry of list.getEntries()) record.long.push({ at: entry.startTime, ms: entry.duration }); });
  record.observer.observe({ entryTypes: ['longtask'] });
} else {
  record.long = null;
}
globalThis.__dragRecord = record;
`;

// Waits for the drop in the shell's document and the frame after it, then ends the record.
const STOP = `
const [id, x, y] = arguments;
const shell = globalThis.__plumweftShell;
const frame = () => new Promise((r) => requestAnimationFrame(r));
const until = performance.now() + 120000;
const at = () => shell.items().find((item) => item.id === id);
while (performance.now() < until && (at().x !== x || at().y !== y)) await frame();
await frame();
await frame();
const record = globalThis.__dragRecord;
record.running = false;
record.observer?.disconnect();
const times = record.frames.slice(1).map((stamp, i) => stamp - record.frames[i]);
// Where the long tasks fell: before the first move went through, during the moves, from the release on.
const phase = (task) => (task.at + task.ms < record.down ? 'before' : task.at + task.ms > record.up ? 'drop' : 'moves');
const long = record.long?.map((task) => ({ ...task, phase: phase(task) })) ?? null;
// The frames over the goal by the same phases, where the engine reports no long tasks.
const slow = { moves: 0, drop: 0 };
record.frames.slice(1).forEach((stamp, i) => {
  if (stamp - record.frames[i] > ${GOAL_MS} && stamp > record.down) slow[stamp > record.up ? 'drop' : 'moves'] += 1;
});
return { times, long, slow, moved: at().x === x && at().y === y };
`;

// How many items the drop did not move by the drag's world delta.
const CHECK = `
const [count, dx, dy] = arguments;
const items = globalThis.__plumweftShell.items();
const start = (${benchItems})().slice(0, count);
return { wrong: items.filter((item, i) => item.x !== start[i].x + dx || item.y !== start[i].y + dy).length };
`;

// Until the select-all is through: every item selected, and two frames after it.
const SELECTED = `
const [count] = arguments;
const shell = globalThis.__plumweftShell;
const frame = () => new Promise((r) => requestAnimationFrame(r));
const until = performance.now() + 120000;
while (performance.now() < until && shell.view().selectedIds.length !== count) await frame();
if (shell.view().selectedIds.length !== count) throw new Error('Ctrl+A selected ' + shell.view().selectedIds.length + ' items');
await frame();
await frame();
`;

const FRAME = 'await new Promise((r) => requestAnimationFrame(r));';

const picture = readFileSync(fileURLToPath(new URL('../../testdata/media/picture.png', import.meta.url)));

// One drag on a page that shows the shell, through an engine's input: `run(body, ...args)` a
// page script; `prepare()` (if any) once the canvas is shown; `selectAll()` the key on the
// focused board; `moveTo(point)`, `down()`, `up()` the mouse, points in page pixels; and
// `profile()` (if any) starts a profile and answers what stops it.
async function dragOnce(engine, scene) {
  await engine.run(LOAD, COUNT, scene.viewport);
  await engine.prepare?.();
  await engine.run('document.querySelector(".board").focus();');
  const selectStart = Date.now();
  await engine.selectAll();
  await engine.run(SELECTED, COUNT);
  const selectMs = Date.now() - selectStart;
  const start = await engine.run(POINT_OF, scene.pressed);
  const pressed = await engine.run('return globalThis.__plumweftShell.items().find((item) => item.id === arguments[0]);', scene.pressed);
  const size = await engine.run('return [innerWidth, innerHeight];');
  await engine.moveTo(start);
  const stopProfile = await engine.profile?.();
  await engine.run(RECORD);
  const began = Date.now();
  await engine.down();
  for (let i = 1; i <= MOVES; i += 1) {
    await engine.moveTo({ x: start.x + STEP.x * i, y: start.y + STEP.y * i });
    await engine.run(FRAME);
  }
  await engine.up();
  const dx = (STEP.x * MOVES) / scene.viewport.zoom;
  const dy = (STEP.y * MOVES) / scene.viewport.zoom;
  const result = await engine.run(STOP, scene.pressed, pressed.x + dx, pressed.y + dy);
  const totalMs = Date.now() - began;
  await stopProfile?.(scene);
  if (!result.moved) throw new Error('the drop never reached the document');
  const check = await engine.run(CHECK, COUNT, dx, dy);
  if (check.wrong !== 0) throw new Error(`${check.wrong} items are not where the drag put them`);
  return { ...timeStats(result.times), frames: result.times.length, long: result.long, slow: result.slow, totalMs, selectMs, size };
}

function report(engine, scene, r) {
  let long = 'long tasks not reported by the engine';
  if (r.long !== null) {
    const longMs = r.long.reduce((a, b) => a + b.ms, 0);
    const phases = ['moves', 'drop'].map((phase) => {
      const tasks = r.long.filter((task) => task.phase === phase);
      return `${phase} ${tasks.length} (${tasks.map((task) => task.ms.toFixed(0)).join(', ') || '-'} ms)`;
    });
    long = `long tasks ${r.long.length} (${longMs.toFixed(0)} ms; ${phases.join(', ')})`;
  }
  console.log(
    `${engine} ${COUNT} items ${scene.name} drag of all, ${MOVES} moves, page ${r.size.join(' x ')}: total ${r.totalMs} ms, ` +
      `frame p95 ${r.p95.toFixed(1)} ms median ${r.median.toFixed(1)} ms max ${r.max.toFixed(1)} ms over ${r.frames} frames (over ${GOAL_MS} ms: moves ${r.slow.moves}, drop ${r.slow.drop}), ${long}; ` +
      `Ctrl+A ${r.selectMs} ms; load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores; goal p95 <= ${GOAL_MS} ms:${r.p95 <= GOAL_MS ? ' meets' : ' MISSES'}`,
  );
}

// A fresh context for each drag; Playwright's mouse and keyboard.
function chromium() {
  return withHarnessEdition(build, 'selection-drag', async (web) => {
    for (let round = 1; round <= ROUNDS; round += 1) {
      for (const scene of SCENES) {
        const context = await web.browser.newContext({ viewport: { width: 1200, height: 800 } });
        try {
          const page = await context.newPage();
          await page.route('**/harness-media/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: picture }));
          await page.goto(`${web.origin}/harness/index.html?page=shell`);
          await page.waitForFunction(() => globalThis.__plumweftShell?.view().ready === true);
          const engine = {
            run: (body, ...args) => runInPage(page, body, ...args),
            selectAll: () => page.keyboard.press('Control+A'),
            moveTo: (point) => page.mouse.move(point.x, point.y),
            down: () => page.mouse.down(),
            up: () => page.mouse.up(),
            profile: PROFILE === '' ? undefined : () => startProfile(context, page),
          };
          report('chromium', scene, await dragOnce(engine, scene));
        } finally {
          await context.close();
        }
      }
    }
  });
}

async function startProfile(context, page) {
  const profiler = await context.newCDPSession(page);
  await profiler.send('Profiler.enable');
  await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
  await profiler.send('Profiler.start');
  return async (scene) => {
    const { profile } = await profiler.send('Profiler.stop');
    writeFileSync(`${PROFILE}-${scene.viewport.zoom}.cpuprofile`, JSON.stringify(profile));
  };
}

// A fresh program and home for each drag, on a display of the bench's own; X pointer and key
// events through xdotool, as a user's devices send them.
async function desktop() {
  const { startCloudService } = await import('../../tests/support/cloud_service.mjs');
  const { windowInput } = await import('../../tests/desktop/input.mjs');
  const service = await startCloudService();
  try {
    await withPrivateDisplay(async (display) => {
      for (let round = 1; round <= ROUNDS; round += 1) {
        for (const [i, scene] of SCENES.entries()) {
          // An account for each sign-in: the service lets one address ask for five codes in a
          // quarter of an hour (and one client for 30, so 15 rounds at most).
          const email = `selection-drag-${round}-${i}@example.test`;
          await service.createAccount(email);
          await withSignedInShell(display, service, email, async (s) => {
            // The page as large as Chromium's, as far as the screen lets the window be.
            await s.call('POST', '/window/rect', { x: 0, y: 0, width: 1200, height: 800 });
            const input = await windowInput(s, display);
            let origin;
            const engine = {
              run: (body, ...args) => s.run(body, ...args),
              async prepare() {
                await input.pointAt('.board');
                origin = await input.pageOrigin();
              },
              selectAll: () => input.press('ctrl+a'),
              moveTo: (point) => display.xdotool('mousemove', String(Math.round(origin.x + point.x * origin.scale)), String(Math.round(origin.y + point.y * origin.scale))),
              down: () => input.buttonDown(1),
              up: () => input.buttonUp(1),
            };
            report('desktop', scene, await dragOnce(engine, scene));
          });
        }
      }
    });
  } finally {
    await service.stop();
  }
}

if (which === 'chromium' || which === 'both') await chromium();
if (which === 'desktop' || which === 'both') await desktop();
