// Rich text field speed: the time from one keystroke to the value the field reports, in a
// note of 2 MiB against one of 4 KiB, in the same run, in headless Chromium and in the
// desktop window under Xvfb. The keys are real (the DevTools protocol's key events in
// Chromium, WebDriver actions in the desktop window); the page stamps the keydown and
// the report that follows it.
//
//   node bench/rich_text/rich_text_bench.mjs <build dir> [chromium|desktop|both] [keys]
//
// Goal: at most 100 ms per keystroke at 2 MiB in the desktop window; the ratio of the
// 2 MiB figure to the 4 KiB one is reported beside it.

import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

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

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: pick(0.5), p95: pick(0.95) };
}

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
}

// Types `KEYS` letters one at a time, each after the previous one's report.
async function measure({ evaluate, press }) {
  const times = [];
  for (let i = 0; i < KEYS; i += 1) {
    const before = await evaluate(REPORTS);
    await press();
    for (let wait = 0; (await evaluate(REPORTS)) === before; wait += 1) {
      if (wait > 2000) throw new Error('the field never reported the keystroke');
      await new Promise((r) => setTimeout(r, 5));
    }
    times.push(await evaluate(LAST));
  }
  return summary(times);
}

async function chromium() {
  const { start_web_edition } = await import('../../tests/web/browser.mjs');
  const pages = mkdtempSync(join(tmpdir(), 'pw-rich-text-bench-'));
  cpSync(join(build, 'ui-dist'), pages, { recursive: true });
  cpSync(join(build, 'ui-harness/harness'), join(pages, 'harness'), { recursive: true });
  const web = await start_web_edition({ uiDir: pages });
  try {
    const context = await web.browser.newContext({ viewport: { width: 1000, height: 800 } });
    const page = await context.newPage();
    await page.goto(`${web.origin}/harness/index.html?page=rich-text`);
    await page.waitForFunction(() => globalThis.__plumweftRichText !== undefined);
    const evaluate = (body, ...args) =>
      page.evaluate(([b, a]) => new Function(`return (async function () { ${b} }).apply(null, arguments);`)(...a), [body, args]);
    const results = {};
    for (const size of NOTE_SIZES) {
      await evaluate(LOAD, size.units);
      results[size.name] = await measure({ evaluate, press: () => page.keyboard.press('a') });
    }
    report('chromium', results);
    await context.close();
  } finally {
    await web.close();
    rmSync(pages, { recursive: true, force: true });
  }
}

async function desktop() {
  const { startSession } = await import('../../tests/desktop/harness.mjs');
  const { startPrivateDisplay, windowInput } = await import('../../tests/desktop/input.mjs');
  const display = await startPrivateDisplay({ width: 1200, height: 900 });
  try {
    const s = await startSession({ env: { DISPLAY: display.name } });
    try {
      await s.waitForWindow('main');
      await s.call('POST', '/url', { url: 'app://localhost/harness/?page=rich-text' });
      await s.waitFor('return globalThis.__plumweftRichText !== undefined;', { timeout: 20000 });
      await windowInput(s, display);
      await s.call('POST', '/timeouts', { script: 900000 });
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
    } finally {
      await s.close();
    }
  } finally {
    await display.stop();
  }
}

if (which === 'chromium' || which === 'both') await chromium();
if (which === 'desktop' || which === 'both') await desktop();
