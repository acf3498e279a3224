// Link preview page reading in headless Chromium: decodePage + readPageMetadata of a 2 MiB
// page in GBK (declared by its Content-Type, as fetch_web_page hands it on) against
// DOMParser of the same page already decoded, alternately in the same page.
//
//   node bench/remote/page_preview_bench.mjs <build dir> [rounds]
//
// Reports the median time of each and their ratio against the goal: ratio <= 1.3.

import { resolve } from 'node:path';
import { runInPage, timeStats, withHarnessEdition } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/asan');
const ROUNDS = Number(process.argv[3] ?? 30);
const WARM_UP = 3;
const GOAL = 1.3;
process.env.PLUMWEFT_BUILD_DIR = build;

// Runs inside the page: builds the GBK bytes and times both sides. Returns [ours, DOMParser] in ms.
const IN_PAGE = `
const [rounds, warmUp] = arguments;
const PAGE_BYTES = 2 * 1024 * 1024;
const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));
// Hanzi of GB2312's first level (lead bytes B0 to D6, trail bytes A1 to FE), in paragraphs
// with markup between them, as an article page holds them.
const bytes = [];
bytes.push(...ascii('<!doctype html><html><head><meta charset="gbk"><title>'));
for (let i = 0; i < 20; i += 1) bytes.push(0xb0 + i, 0xa1 + i);
bytes.push(...ascii('</title><meta name="description" content="'));
for (let i = 0; i < 60; i += 1) bytes.push(0xc0 + (i % 20), 0xb1 + i);
bytes.push(...ascii('"><meta property="og:image" content="/cover.jpg"></head><body>'));
let seed = 7;
while (bytes.length < PAGE_BYTES - 64) {
  bytes.push(...ascii('<p class="text">'));
  for (let i = 0; i < 300; i += 1) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes.push(0xb0 + ((seed >>> 8) % 39), 0xa1 + ((seed >>> 16) % 94));
  }
  bytes.push(...ascii('</p>\\n'));
}
bytes.push(...ascii('</body></html>'));
const page = new Uint8Array(bytes.slice(0, PAGE_BYTES));
const { decodePage, readPageMetadata } = globalThis.__plumweftPagePreview;
const decoded = new TextDecoder('gbk').decode(page);
const address = 'https://pages.test/article.html';
const check = readPageMetadata(decodePage(page, 'gbk'), address);
if (check.title.length !== 20 || check.image !== 'https://pages.test/cover.jpg') throw new Error('page read wrongly: ' + JSON.stringify(check));
const ours = [], theirs = [];
let sink = 0;
for (let round = 0; round < warmUp + rounds; round += 1) {
  let start = performance.now();
  sink += readPageMetadata(decodePage(page, 'gbk'), address).title.length;
  const a = performance.now() - start;
  start = performance.now();
  sink += new DOMParser().parseFromString(decoded, 'text/html').title.length;
  const b = performance.now() - start;
  if (round >= warmUp) { ours.push(a); theirs.push(b); }
}
const timeStats = ${timeStats};
return [timeStats(ours).median, timeStats(theirs).median, sink];
`;

await withHarnessEdition(build, 'page-preview', async (web) => {
  const context = await web.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${web.origin}/harness/index.html?page=page-preview`);
  await page.waitForSelector('body[data-page-preview-ready="true"]');
  const [ours, theirs] = await runInPage(page, IN_PAGE, ROUNDS, WARM_UP);
  const ratio = ours / theirs;
  console.log(
    `2 MiB GBK page: decodePage + readPageMetadata ${ours.toFixed(1)} ms, DOMParser ${theirs.toFixed(1)} ms, ` +
      `ratio ${ratio.toFixed(2)}` + (ratio <= GOAL ? ' meets' : ' MISSES') + ` goal <= ${GOAL}`,
  );
  await context.close();
});
