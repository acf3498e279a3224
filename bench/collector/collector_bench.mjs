// The collector's costs, on a display of the bench's own with a signed-in account canvas:
//
// 1. 50 pictures (about 60 MiB together) dropped onto the collector, timed until it shows
//    "已加入画布", against the same files dropped onto the main window's board (the same
//    import_files path), timed until the 50 items are on the canvas; alternately, same run.
//    Goal: collector <= 1.5 x main window.
// 2. CPU time of all the program's processes over a quiet period with the collector shown
//    against the same period with it off. Goal: at most +0.5 % of one core.
//
//   node bench/collector/collector_bench.mjs <build dir> [rounds] [seconds]

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] ?? 'build/release');
const ROUNDS = Number(process.argv[3] ?? 3);
const SECONDS = Number(process.argv[4] ?? 60);
const RATIO_GOAL = 1.5;
const CPU_GOAL = 0.5;
process.env.PLUMWEFT_BUILD_DIR = build;

const { startCloudService } = await import('../../tests/support/cloud_service.mjs');
const { childPids, cloudEnv, commOf, makeHome, programPid, signInThroughCommands, sleep, startSession } = await import('../../tests/desktop/harness.mjs');
const { startPrivateDisplay } = await import('../../tests/desktop/input.mjs');
const { collectorId, mapped, until } = await import('../../tests/desktop/collector_support.mjs');

function makePictures(folder, round) {
  mkdirSync(folder, { recursive: true });
  // Snow hardly compresses: 50 of 900 x 900 make about 60 MiB.
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'pattern=snow', `num-buffers=50`, '!', 'video/x-raw,width=900,height=900', '!',
    'pngenc', 'compression-level=1', '!', 'multifilesink', `location=${join(folder, `r${round}-%02d.png`)}`]);
  return readdirSync(folder).filter((name) => name.startsWith(`r${round}-`)).sort().map((name) => join(folder, name));
}

function cpuTicks(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Ticks per process of the program's tree.
function treeTicks(root) {
  const ticks = new Map();
  const visit = (pid) => {
    try {
      ticks.set(pid, cpuTicks(pid));
    } catch {}
    for (const child of childPids(pid)) visit(child);
  };
  visit(root);
  return ticks;
}

const sum = (ticks) => [...ticks.values()].reduce((a, b) => a + b, 0);

const display = await startPrivateDisplay({ width: 1600, height: 1000 });
const service = await startCloudService();
const email = 'collector-bench@example.test';
await service.createAccount(email);
const home = makeHome();
const s = await startSession({ home, env: { ...cloudEnv(service), DISPLAY: display.name } });
try {
  await signInThroughCommands(s, service, email);
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
  await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
  await s.run('return await globalThis.__plumweftShell.select("cloud");');
  await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved";', { timeout: 20000 });
  const id = await until('the collector window', () => collectorId(display), 20000);
  await until('the collector to be shown', () => mapped(display, id), 20000);
  await s.waitForWindow('collector');

  const pid = programPid(s);
  const hz = 100;
  // The imports leave work behind (scaled picture versions): each drop and each period starts
  // once the program has been quiet for two seconds.
  const quiet = async () => {
    const deadline = Date.now() + 180000;
    for (;;) {
      const start = sum(treeTicks(pid));
      await sleep(2000);
      if (sum(treeTicks(pid)) - start <= 4 || Date.now() > deadline) return;
    }
  };
  const count = () => s.run('return globalThis.__plumweftShell.items().length;');
  const collectorPhase = () => s.evalIn('collector', 'return document.querySelector("[data-testid=collector]").className;');
  const collectorTimes = [];
  const mainTimes = [];
  let bytes = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const pictures = makePictures(join(home.root, 'pictures'), round * 2);
    const others = makePictures(join(home.root, 'pictures'), round * 2 + 1);
    bytes = pictures.reduce((sum, path) => sum + statSync(path).size, 0);

    const viaCollector = async () => {
      await until('a quiet collector', async () => !/busy|done|error/.test(await collectorPhase()), 20000);
      await quiet();
      const files = pictures.map((path) => ({ name: path.split('/').pop(), size: statSync(path).size, path }));
      const started = performance.now();
      await s.invoke('test_emit', { label: 'collector', event: 'collector-file-drag', payload: { phase: 'drop', files } });
      await until('"已加入画布"', async () => (await collectorPhase()).includes('done'), 300000);
      collectorTimes.push(performance.now() - started);
    };
    const viaMainWindow = async () => {
      await quiet();
      const before = await count();
      const point = await s.run('const r = document.querySelector(\'[role="application"]\').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };');
      const started = performance.now();
      await s.invoke('test_emit', { label: 'main', event: 'native-file-drop', payload: { paths: others, ...point } });
      await until('50 items from the main window', async () => (await count()) >= before + 50, 300000);
      mainTimes.push(performance.now() - started);
    };
    // Alternately first, so that neither always meets a fuller canvas.
    if (round % 2 === 0) {
      await viaCollector();
      await viaMainWindow();
    } else {
      await viaMainWindow();
      await viaCollector();
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const ratio = median(collectorTimes) / median(mainTimes);
  console.log(`collector drop of 50 pictures (${(bytes / 1048576).toFixed(1)} MiB): ${median(collectorTimes).toFixed(0)} ms, ` +
    `main window ${median(mainTimes).toFixed(0)} ms, ratio ${ratio.toFixed(2)}${ratio <= RATIO_GOAL ? ' meets' : ' MISSES'} goal <= ${RATIO_GOAL}`);

  // Idle cost: the same quiet period with the collector shown and off.
  // PLUMWEFT_BENCH_PROFILE=1 prints each process's share as well.
  const period = async (what) => {
    const start = treeTicks(pid);
    await sleep(SECONDS * 1000);
    const end = treeTicks(pid);
    if (process.env.PLUMWEFT_BENCH_PROFILE === '1') {
      for (const [p, t] of end) console.log(`  ${what} ${commOf(p)} ${p}: ${(((t - (start.get(p) ?? 0)) / hz / SECONDS) * 100).toFixed(2)} %`);
    }
    return ((sum(end) - sum(start)) / hz / SECONDS) * 100;
  };
  await quiet();
  const shown = await period('shown');
  await s.invoke('desktop_collector', { enabled: false, canvasName: '' });
  await until('the collector to hide', async () => !(await mapped(display, id)), 10000);
  await quiet();
  const off = await period('off');
  const extra = shown - off;
  console.log(`CPU over ${SECONDS} s: collector shown ${shown.toFixed(2)} %, off ${off.toFixed(2)} % of one core, ` +
    `+${extra.toFixed(2)} %${extra <= CPU_GOAL ? ' meets' : ' MISSES'} goal <= +${CPU_GOAL} %`);
} finally {
  await s.close();
  await service.stop();
  await display.stop();
}
