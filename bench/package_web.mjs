// The web edition's canvas packages in Chromium (served by plumweft-cloud): importing a
// 256 MiB package (one video and 60 pictures) into the browser store against putting the same
// files into IndexedDB directly, and exporting the canvas against reading those files out of
// the store into one Blob, in the same page and run. Prints the medians, the ratios (goal
// 1.5 each) and the largest JS heap growth during each operation (CDP Runtime.getHeapUsage,
// goal 32 MiB), and for scale the time to stream every media byte once. A figure, not a test.
//
// Usage (bench/package_web.sh sets the scene): node bench/package_web.mjs [rounds]

import { start_harness_edition } from '../tests/web/browser.mjs';

const ROUNDS = Number(process.argv[2] ?? 3);
const VIDEO_MIB = 196;
const PICTURES = 60;
const PICTURE_MIB = 1;
const RATIO_GOAL = 1.5;
const HEAP_GOAL_MIB = 32;
const MIB = 1024 * 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs one page operation while the heap is sampled; answers its time and the heap's largest
// growth over the level just before it, after a collection.
async function measured(page, cdp, operation) {
  await cdp.send('HeapProfiler.collectGarbage');
  const start = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  let peak = start;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, (await cdp.send('Runtime.getHeapUsage')).usedSize);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  })();
  const ms = await page.evaluate((name) => globalThis.__plumweftPackages[name](), operation);
  sampling = false;
  await sampler;
  return { ms, heap: (peak - start) / MIB };
}

const web = await start_harness_edition();
try {
  const context = await web.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html?page=packages`);
  await page.waitForFunction(() => document.body.dataset.packagesReady === 'true');
  const cdp = await context.newCDPSession(page);
  const size = await page.evaluate(([v, n, p]) => globalThis.__plumweftPackages.prepare(v, n, p), [VIDEO_MIB, PICTURES, PICTURE_MIB]);
  const runs = { importPackage: [], putDirect: [], exportPackage: [], readIntoOneBlob: [], streamEveryByte: [] };
  const heaps = { importPackage: 0, exportPackage: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    // Alternating which goes first keeps a warming cache from favouring one side.
    const order = round % 2 === 0 ? ['importPackage', 'putDirect'] : ['putDirect', 'importPackage'];
    for (const name of [...order, 'exportPackage', 'readIntoOneBlob', 'streamEveryByte']) {
      const { ms, heap } = await measured(page, cdp, name);
      runs[name].push(ms);
      if (name in heaps) heaps[name] = Math.max(heaps[name], heap);
      if (name === 'importPackage' || name === 'putDirect') await page.evaluate(() => globalThis.__plumweftPackages.dropCopies());
    }
  }
  const m = Object.fromEntries(Object.entries(runs).map(([name, values]) => [name, median(values)]));
  const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;
  console.log(`package ${(size / MIB).toFixed(1)} MiB, ${ROUNDS} rounds, medians`);
  console.log(`import ${fmt(m.importPackage)} vs put ${fmt(m.putDirect)}: ${(m.importPackage / m.putDirect).toFixed(2)}x (goal <= ${RATIO_GOAL}x); heap growth ${heaps.importPackage.toFixed(1)} MiB (goal <= ${HEAP_GOAL_MIB})`);
  console.log(`export ${fmt(m.exportPackage)} vs one Blob ${fmt(m.readIntoOneBlob)}: ${(m.exportPackage / m.readIntoOneBlob).toFixed(2)}x (goal <= ${RATIO_GOAL}x); heap growth ${heaps.exportPackage.toFixed(1)} MiB (goal <= ${HEAP_GOAL_MIB})`);
  // Both directions must see every byte (the CRC-32 of each entry); the baselines need not.
  console.log(`for scale: every media byte streamed once from the store ${fmt(m.streamEveryByte)}`);
  await context.close();
} finally {
  await web.close();
}
