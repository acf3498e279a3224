// What the UI benches share: the statistics of their timings, the 20,000-item canvas they
// load, and starting the page they measure in headless Chromium or in the desktop window.
// The functions the pages run are self-contained, so their source can be put into a page
// script: `const timeStats = ${timeStats};`.

import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** The median, 95th percentile, mean and maximum of some times in ms. */
export function timeStats(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: pick(0.5), p95: pick(0.95), mean: sorted.reduce((a, b) => a + b, 0) / sorted.length, max: sorted[sorted.length - 1] };
}

/** 20,000 mixed items in a grid of 200 columns, packed so that zoom 0.1 shows most of them. */
export function benchItems() {
  const items = [];
  const types = ['shape', 'text', 'image', 'link', 'shape'];
  for (let i = 0; i < 20000; i += 1) {
    const col = i % 200, row = Math.floor(i / 200);
    const type = types[i % types.length];
    const item = { id: 'b' + i, type, title: 'item ' + i, createdAt: '2026-01-01T00:00:00.000Z',
      x: col * 50, y: row * 70, width: 40, height: 56 };
    if (type === 'shape') Object.assign(item, { shape: i % 2 ? 'rectangle' : 'ellipse', fill: '#dce5ff', stroke: '#526fe8', strokeWidth: 2 });
    if (type === 'text') Object.assign(item, { content: 'note ' + i, color: 'yellow' });
    if (type === 'image') Object.assign(item, { assetId: 'picture.png' });
    if (type === 'link') Object.assign(item, { url: 'https://example.com/' + i });
    items.push(item);
  }
  return items;
}

// The web edition with the built test pages beside it, for the length of `body(web)`.
export async function withHarnessEdition(build, name, body) {
  const { start_web_edition } = await import('../tests/web/browser.mjs');
  const pages = mkdtempSync(join(tmpdir(), `pw-${name}-bench-`));
  try {
    cpSync(join(build, 'ui-dist'), pages, { recursive: true });
    cpSync(join(build, 'ui-harness/harness'), join(pages, 'harness'), { recursive: true });
    const web = await start_web_edition({ uiDir: pages });
    try {
      return await body(web);
    } finally {
      await web.close();
    }
  } finally {
    rmSync(pages, { recursive: true, force: true });
  }
}

// Runs a page script (the body of an async function, its arguments in `arguments`).
export function runInPage(page, body, ...args) {
  return page.evaluate(
    ([b, a]) => new Function(`return (async function () { ${b} }).apply(null, arguments);`)(...a),
    [body, args],
  );
}

// A display of the bench's own for the length of `body(display)`.
export async function withPrivateDisplay(body) {
  const { startPrivateDisplay } = await import('../tests/desktop/input.mjs');
  const display = await startPrivateDisplay({ width: 1200, height: 900 });
  try {
    return await body(display);
  } finally {
    await display.stop();
  }
}

// The test host on `display` showing one test page (`page`: the query of
// app://localhost/harness/) once `ready` answers true, with room for a long measurement
// in one script, for the length of `body(s)`.
export async function withDesktopPage(display, { page, ready }, body) {
  const { startSession } = await import('../tests/desktop/harness.mjs');
  const s = await startSession({ env: { DISPLAY: display.name } });
  try {
    await s.waitForWindow('main');
    await s.call('POST', '/url', { url: `app://localhost/harness/?${page}` });
    await s.waitFor(ready, { timeout: 20000 });
    await s.call('POST', '/timeouts', { script: 900000 });
    return await body(s);
  } finally {
    await s.close();
  }
}

// The test host on `display` signed in to `service` as `email` (an account there), showing the
// editor shell in the account's cloud workspace (the desktop applies no edit in the local view),
// with room for a long measurement in one script, for the length of `body(s)`.
export async function withSignedInShell(display, service, email, body) {
  const { cloudEnv, signInThroughCommands, startSession } = await import('../tests/desktop/harness.mjs');
  const s = await startSession({ env: { ...cloudEnv(service), DISPLAY: display.name } });
  try {
    await s.waitForWindow('main');
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
    const selected = await s.run('return await globalThis.__plumweftShell.select("cloud");');
    if (!selected.ok) throw new Error(`cloud workspace: ${JSON.stringify(selected)}`);
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved";', { timeout: 20000 });
    await s.call('POST', '/timeouts', { script: 900000 });
    return await body(s);
  } finally {
    await s.close();
  }
}
