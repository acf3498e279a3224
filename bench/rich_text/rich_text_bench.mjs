// Rich text field speed: the time from one keystroke to the value the field reports, in a
// note of 2 MiB against one of 4 KiB, in the same run, in headless Chromium and in the
// desktop window under Xvfb. The keys are real (the DevTools protocol's key events in
// Chromium, WebDriver actions in the desktop window); the page stamps the keydown and
// the report that follows it.
//
//   node bench/rich_text/rich_text_bench.mjs <build dir> [chromium|desktop|both] [keys]
//
// Goal: at most 100 ms per keystroke at 2 MiB in the desktop window; the ratio of the
// 2 MiB figure to the 4 KiB one is reported beside it, and for information the time to the
// first frame after the report (the page's renders and the engine's layout included).

import { resolve } from 'node:path';
import { runInPage, timeStats, withDesktopPage, withHarnessEdition, withPrivateDisplay } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
const which = process.argv[3] ?? 'both';
const KEYS = Number(process.argv[4] ?? 20);
const GOAL_MS = 100;
process.env.PLUMWEFT_BUILD_DIR = build;

// Lines of about 80 units with a bold word now and then, as a long note holds them.
const NOTE_SIZES = [
  { name: '4 KiB', units: 4 * 1024 },
  { name: '2 MiB', units: 2 * 1024 * 1024 },
];

// In the page: loads a note of `units` units with the caret at its end.
const LOAD = `
const [units] = arguments;
const runs = [];
let length = 0;
for (let i = 0; length < units; i += 1) {
  const line = 'line ' + i + ' of the long note, with some words to wrap and search through.\\n';
  const text = line.slice(0, Math.min(line.length, units - length));
  runs.push(i % 10 === 0 ? { text, bold: true } : { text });
  length += text.length;
}
const content = runs.map((run) => run.text).join('');
globalThis.__plumweftRichText.load({ content, textRuns: runs });
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const area = document.querySelector('[role="textbox"]');
area.focus();
const range = document.createRange();
range.selectNodeContents(area);
range.collapse(false);
getSelection().removeAllRanges();
getSelection().addRange(range);
return area.textContent.length > 0;
`;

const REPORTS = 'return globalThis.__plumweftRichText.reports();';
const LAST = 'return globalThis.__plumweftRichText.lastKeyToReport();';
const FRAME = 'return globalThis.__plumweftRichText.lastKeyToFrame();';

function report(engine, results) {
  const small = results['4 KiB'];
  const large = results['2 MiB'];
  const ratio = large.median / Math.max(small.median, 0.01);
  const verdict =
    engine === 'desktop' ? (large.median <= GOAL_MS ? ` meets the goal of ${GOAL_MS} ms` : ` MISSES the goal of ${GOAL_MS} ms`) : ` (goal ${GOAL_MS} ms is the desktop window's)`;
  console.log(
    `${engine.padEnd(8)} keystroke to reported value: 2 MiB median ${large.median.toFixed(1)} ms p95 ${large.p95.toFixed(1)} ms; ` +
      `4 KiB median ${small.median.toFixed(1)} ms p95 ${small.p95.toFixed(1)} ms; ratio ${ratio.toFixed(1)}x;${verdict}`,
  );
  console.log(
    `${engine.padEnd(8)} keystroke to the next frame (renders and layout included): 2 MiB median ${large.frame.median.toFixed(1)} ms ` +
      `p95 ${large.frame.p95.toFixed(1)} ms; 4 KiB median ${small.frame.median.toFixed(1)} ms`,
  );
}

// Types `KEYS` letters one at a time, each after the previous one's report.
async function measure({ evaluate, press }) {
  const times = [];
  const frames = [];
  for (let i = 0; i < KEYS; i += 1) {
    const before = await evaluate(REPORTS);
    await press();
    for (let wait = 0; (await evaluate(REPORTS)) === before; wait += 1) {
      if (wait > 2000) throw new Error('the field never reported the keystroke');
      await new Promise((r) => setTimeout(r, 5));
    }
    times.push(await evaluate(LAST));
    for (let wait = 0; (await evaluate(FRAME)) === null; wait += 1) {
      if (wait > 2000) throw new Error('no frame followed the keystroke');
      await new Promise((r) => setTimeout(r, 5));
    }
    frames.push(await evaluate(FRAME));
  }
  return { ...timeStats(times), frame: timeStats(frames) };
}

function chromium() {
  return withHarnessEdition(build, 'rich-text', async (web) => {
    const context = await web.browser.newContext({ viewport: { width: 1000, height: 800 } });
    const page = await context.newPage();
    await page.goto(`${web.origin}/harness/index.html?page=rich-text`);
    await page.waitForFunction(() => globalThis.__plumweftRichText !== undefined);
    const evaluate = (body, ...args) => runInPage(page, body, ...args);
    const results = {};
    for (const size of NOTE_SIZES) {
      await evaluate(LOAD, size.units);
      results[size.name] = await measure({ evaluate, press: () => page.keyboard.press('a') });
    }
    report('chromium', results);
    await context.close();
  });
}

async function desktop() {
  const { windowInput } = await import('../../tests/desktop/input.mjs');
  await withPrivateDisplay((display) =>
    withDesktopPage(display, { page: 'page=rich-text', ready: 'return globalThis.__plumweftRichText !== undefined;' }, async (s) => {
      await windowInput(s, display);
      const press = async () => {
        await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }] }] });
        await s.call('DELETE', '/actions');
      };
      const results = {};
      for (const size of NOTE_SIZES) {
        await s.run(LOAD, size.units);
        results[size.name] = await measure({ evaluate: (body) => s.run(body), press });
      }
      report('desktop', results);
    }),
  );
}

if (which === 'chromium' || which === 'both') await chromium();
if (which === 'desktop' || which === 'both') await desktop();
