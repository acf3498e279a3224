// One emergency-journal write of a 20,000-item workspace after a one-item edit, against
// JSON.stringify plus localStorage.setItem of the same document, in the same page and the same
// run, in Chromium (the web edition served by plumweft-cloud) and in the desktop window. Both
// run the editor test page: its controller writes the journal at a key-up, as after typing.
// Prints the means and medians and the ratio of the means, journal / baseline, per engine (the
// desktop window's clock ticks in whole milliseconds, so the means carry the figure); the goal
// is for the desktop window. A figure, not a test.
//
// Usage (bench/journal_write.sh sets the scene): node bench/journal_write.mjs [rounds]

import { startSession } from '../tests/desktop/harness.mjs';
import { start_harness_edition } from '../tests/web/browser.mjs';

const ROUNDS = Number(process.argv[2] ?? 21);
const ITEMS = 20000;
const GOAL = 0.5;

// In the page: load the large workspace through the controller, save it once, then per round
// move one item and time the baseline; then, with the store free of the baseline's text again
// (both would not fit in it at once), the same rounds for the journal write, after one write
// that puts the whole journal in. A journal this long is kept in parts, which the check of its
// text joins. Short Latin texts keep the document well inside localStorage's five million
// characters.
const MEASURE = `
  const [rounds, count] = arguments;
  const e = globalThis.__plumweftEditor;
  const base = e.document();
  const stamp = '2026-01-01T00:00:00.000Z';
  const items = [];
  for (let i = 0; i < count; i++) {
    items.push({ id: 'n' + i, type: 'text', title: 'Note', createdAt: stamp, x: (i % 200) * 130, y: Math.floor(i / 200) * 70,
      width: 120, height: 60, content: 'note ' + i });
  }
  e.replace({ ...base, projects: base.projects.map((p) => (p.id === base.activeProjectId ? { ...p, items, updatedAt: stamp } : p)) });
  const flushed = await e.flush();
  if (!flushed.ok) throw new Error('first save: ' + flushed.error);
  const key = 'brolt-emergency-v1';
  const baselineKey = 'plumweft-bench-baseline';
  const journalText = () => {
    const entry = localStorage.getItem(key);
    const parts = entry?.startsWith('{"plumweftJournalParts"') ? JSON.parse(entry).plumweftJournalParts : null;
    return parts ? parts.map((part) => localStorage.getItem(part)).join('') : entry;
  };
  const timeJournal = () => {
    const start = performance.now();
    dispatchEvent(new KeyboardEvent('keyup'));
    return performance.now() - start;
  };
  const timeBaseline = () => {
    const start = performance.now();
    localStorage.setItem(baselineKey, JSON.stringify(e.document()));
    const took = performance.now() - start;
    localStorage.removeItem(baselineKey);
    return took;
  };
  // The floor both share: storing a text that is already built.
  const timeStore = () => {
    const text = JSON.stringify(e.document());
    const start = performance.now();
    localStorage.setItem(baselineKey, text);
    const took = performance.now() - start;
    localStorage.removeItem(baselineKey);
    return took;
  };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 40));
  const journal = [];
  const baseline = [];
  const store = [];
  for (let round = 0; round < rounds; round++) {
    baseline.push(timeBaseline());
    store.push(timeStore());
    await pause();
  }
  e.moveItem('n0', 1, 0);
  timeJournal();
  const same = journalText() === JSON.stringify(e.document());
  for (let round = 0; round < rounds; round++) {
    e.moveItem('n' + ((round * 7919) % count), 1, 0);
    journal.push(timeJournal());
    await pause();
  }
  return { journal, baseline, store, same, characters: JSON.stringify(e.document()).length };
`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;

function report(engine, result, goal) {
  if (result.same !== true) throw new Error(`${engine}: the journal entry is not the document's JSON text`);
  const line = (label, values) => console.log(`  ${label.padEnd(40)}${mean(values).toFixed(2)} ms (median ${median(values).toFixed(1)})`);
  const ratio = mean(result.journal) / mean(result.baseline);
  console.log(`${engine} (${ITEMS} items, ${result.characters} characters, ${ROUNDS} rounds, means):`);
  line('journal write after a one-item edit:', result.journal);
  line('JSON.stringify + localStorage.setItem:', result.baseline);
  line('of which setItem of a built text:', result.store);
  const verdict = goal === undefined ? '' : `; goal <= ${goal}: ${ratio <= goal ? 'met' : 'NOT met'}`;
  console.log(`  ${'ratio journal / baseline:'.padEnd(40)}${ratio.toFixed(2)}${verdict}`);
}

async function inChromium() {
  const web = await start_harness_edition();
  try {
    const context = await web.browser.newContext({ locale: 'zh-CN' });
    const page = await context.newPage();
    await page.goto(`${web.origin}/harness/index.html?page=editor`);
    await page.waitForFunction(() => globalThis.__plumweftEditor?.state().ready === true);
    return await page.evaluate(new Function('args', `return (async function () { ${MEASURE} }).apply(null, args);`), [ROUNDS, ITEMS]);
  } finally {
    await web.close();
  }
}

async function inDesktopWindow() {
  const s = await startSession();
  try {
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=editor' });
    await s.waitFor('return globalThis.__plumweftEditor?.state().ready === true;', { timeout: 15000 });
    await s.call('POST', '/timeouts', { script: 300000 });
    return await s.run(MEASURE, ROUNDS, ITEMS);
  } finally {
    await s.close();
  }
}

report('Chromium', await inChromium());
report('desktop window', await inDesktopWindow(), GOAL);
