// Selection picture speed: one 400 x 300 note holding 2 MiB of text against the same note
// holding 4 KiB, rendered to PNG alternately in the same page, in headless Chromium and in
// the desktop window under Xvfb. The card shows only what fits, so the long note should cost
// little more than the short one.
//
//   node bench/snapshot/snapshot_bench.mjs <build dir> [chromium|desktop|both] [rounds]
//
// Reports the median time of each and their ratio against the goal: ratio <= 1.5.

import { resolve } from 'node:path';
import { runInPage, timeStats, withDesktopPage, withHarnessEdition, withPrivateDisplay } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
const which = process.argv[3] ?? 'both';
const ROUNDS = Number(process.argv[4] ?? 40);
const WARM_UP = 3;
const GOAL = 1.5;
process.env.PLUMWEFT_BUILD_DIR = build;

// Runs inside the page: builds both notes and times their renders. Returns [long, short] in ms.
const IN_PAGE = `
const [rounds, warmUp] = arguments;
const words = 'plumweft reference board note 参考 画布 ';
const textOf = (bytes) => {
  let text = '';
  while (new TextEncoder().encode(text).length < bytes) text += words.repeat(64);
  return text;
};
// The text in bold and plain runs of 1000 characters, as an edited note holds it.
const noteOf = (text) => {
  const runs = [];
  for (let i = 0; i < text.length; i += 1000) runs.push({ text: text.slice(i, i + 1000), bold: (i / 1000) % 2 === 1 });
  return [{ id: 'n', type: 'text', textStyle: 'note', title: 'bench', createdAt: '2026-01-01T00:00:00.000Z',
    x: 0, y: 0, width: 400, height: 300, content: text, textRuns: runs }];
};
const long = noteOf(textOf(2 * 1024 * 1024));
const short = noteOf(textOf(4 * 1024));
const hook = globalThis.__plumweftSnapshot;
await hook.time([long, short], warmUp);
const [longTimes, shortTimes] = await hook.time([long, short], rounds);
const timeStats = ${timeStats};
return [timeStats(longTimes).median, timeStats(shortTimes).median];
`;

function report(engine, [long, short]) {
  const ratio = long / short;
  console.log(
    `${engine.padEnd(8)} 2 MiB note ${long.toFixed(1)} ms, 4 KiB note ${short.toFixed(1)} ms, ratio ${ratio.toFixed(2)}` +
      (ratio <= GOAL ? ' meets' : ' MISSES') + ` goal <= ${GOAL}`,
  );
}

function chromium() {
  return withHarnessEdition(build, 'snapshot', async (web) => {
    const context = await web.browser.newContext({ viewport: { width: 800, height: 600 } });
    const page = await context.newPage();
    await page.goto(`${web.origin}/harness/index.html?page=snapshot`);
    await page.waitForSelector('body[data-snapshot-ready="true"]');
    report('chromium', await runInPage(page, IN_PAGE, ROUNDS, WARM_UP));
    await context.close();
  });
}

function desktop() {
  return withPrivateDisplay((display) =>
    withDesktopPage(display, { page: 'page=snapshot', ready: 'return document.body?.dataset.snapshotReady === "true";' }, async (s) => {
      report('desktop', await s.run(IN_PAGE, ROUNDS, WARM_UP));
    }),
  );
}

if (which === 'chromium' || which === 'both') await chromium();
if (which === 'desktop' || which === 'both') await desktop();
