// Live edit speed: one item of a 20,000-item live canvas edited, from the session's edit call
// until its draft is committed to the journal, against the same on a 200-item canvas, in the
// same page of headless Chromium over its real IndexedDB. An edit writes its draft, not the
// canvas, so the large canvas should cost little more.
//
//   node bench/live/live_edit_bench.mjs <build dir> [rounds]
//
// Reports the median time of each and their ratio against the goal: ratio <= 3.

import { resolve } from 'node:path';
import { benchItems, runInPage, timeStats, withHarnessEdition } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
const ROUNDS = Number(process.argv[3] ?? 60);
const WARM_UP = 5;
const GOAL = 3;
process.env.PLUMWEFT_BUILD_DIR = build;

const IN_PAGE = `
const [large, rounds, warmUp] = arguments;
const small = large.slice(0, 200);
const hook = globalThis.__plumweftLive;
const timeStats = ${timeStats};
const [largeTimes, smallTimes] = await hook.time([large, small], rounds + warmUp);
return [timeStats(largeTimes.slice(warmUp)), timeStats(smallTimes.slice(warmUp))];
`;

await withHarnessEdition(build, 'live', async (web) => {
  const context = await web.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html?page=live`);
  await page.waitForSelector('body[data-live-ready="true"]');
  const [large, small] = await runInPage(page, IN_PAGE, benchItems(), ROUNDS, WARM_UP);
  const ratio = large.median / small.median;
  console.log(
    `chromium 20,000 items ${large.median.toFixed(2)} ms (p95 ${large.p95.toFixed(2)}), 200 items ${small.median.toFixed(2)} ms ` +
      `(p95 ${small.p95.toFixed(2)}), ratio ${ratio.toFixed(2)}` + (ratio <= GOAL ? ' meets' : ' MISSES') + ` goal <= ${GOAL}`,
  );
  await context.close();
});
