// A 5 MB paste into a note's text field (the rich text field on its test page), in Chromium
// (the web edition's test pages served by plumweft-cloud) and in the desktop window: the time
// from the paste to the first frame that shows the field's answer, which keeps only the
// content limit's 2 MiB and reports the cut. Goal: within 300 ms. Medians of a few rounds.
// A figure, not a test.
//
// Usage: bench/board/editor_scene.sh <build dir> long_paste_bench.mjs [rounds]

import { startSession } from '../../tests/desktop/harness.mjs';
import { start_harness_edition } from '../../tests/web/browser.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const PASTED = 5_000_000;
const GOAL_MS = 300;

const MEASURE = `
  const [rounds, size] = arguments;
  const field = globalThis.__plumweftRichText;
  const pasted = 'Long pasted text, line after line.\\n'.repeat(Math.ceil(size / 35)).slice(0, size);
  const times = [];
  const reported = [];
  let kept = 0;
  let cuts = 0;
  for (let round = 0; round < rounds; round++) {
    field.load({ content: '', textRuns: [] });
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const area = document.querySelector('[role="textbox"]');
    area.focus();
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    const start = performance.now();
    area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    while (field.reports() === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    reported.push(performance.now() - start);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    times.push(performance.now() - start);
    kept = new TextEncoder().encode(field.value().content).length;
    cuts = field.pasteCuts();
  }
  return { times, reported, kept, cuts };
`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function report(engine, result) {
  const ms = median(result.times);
  console.log(`${engine}: ${(PASTED / 1e6).toFixed(0)} MB pasted, ${result.kept} bytes kept, cut reported: ${result.cuts > 0}; ` +
    `paste to frame ${ms.toFixed(0)} ms (to the field's report ${median(result.reported).toFixed(0)} ms; medians of ${result.times.length}); goal <= ${GOAL_MS} ms: ${ms <= GOAL_MS ? 'met' : 'NOT met'}`);
}

async function inChromium() {
  const web = await start_harness_edition();
  try {
    const context = await web.browser.newContext({ locale: 'zh-CN' });
    const page = await context.newPage();
    await page.goto(`${web.origin}/harness/index.html?page=rich-text&lang=zh-CN`);
    await page.waitForFunction(() => globalThis.__plumweftRichText !== undefined);
    return await page.evaluate(new Function('args', `return (async function () { ${MEASURE} }).apply(null, args);`), [ROUNDS, PASTED]);
  } finally {
    await web.close();
  }
}

async function inDesktopWindow() {
  const s = await startSession();
  try {
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=rich-text&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftRichText !== undefined;', { timeout: 15000 });
    await s.call('POST', '/timeouts', { script: 600000 });
    return await s.run(MEASURE, ROUNDS, PASTED);
  } finally {
    await s.close();
  }
}

report('Chromium', await inChromium());
report('desktop window', await inDesktopWindow());
