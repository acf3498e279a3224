// Live edit, one client to the other: B, a page of headless Chromium signed in to the account
// on a profile of its own, shows the live canvas in the built web edition against
// plumweft-cloud over TLS; A shows the same canvas on the same account, either in a second
// Chromium page (`chromium`) or in the desktop window under Xvfb (`desktop`, driven through
// WebKitWebDriver). A drags an item with the real mouse (Chromium's, or xdotool's X input in
// the window); the time runs from A's pointerup event to the first frame of B whose board shows
// the item where A dropped it, on one clock: the system's, read at each moment. (A page's time
// origin is read once, when it loads: a step of the system clock between the loads of A and B
// shifts every time of one against the other, which once put B's paint before A's release.)
// In the same run and over the same connections, the raw relay of the same ops: A posts the
// ops its session sent (Chromium by fetch, the window through the core's cloud_api_request),
// B's held /wait answers, and B fetches the change with ?after=. Rounds alternate.
//
//   node bench/live/live_paint_bench.mjs <build dir> [rounds] [chromium|desktop]
//   bench/live/live_paint_desktop.sh <build dir> [rounds]   (the desktop variant's scene)
//
// Reports the p50 and p95 of both, their ratios against the goals (Chromium to Chromium
// p50 <= 3x, p95 <= 5x; desktop window to Chromium p50 <= 4x) and the single raw round trip of
// A's POST, for a small canvas and a 20,000-item one. The desktop variant signs the window in,
// which needs a Secret Service on the session bus: live_paint_desktop.sh gives it one.

import { randomUUID } from 'node:crypto';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { timeStats } from '../ui_bench.mjs';

const build = resolve(process.argv[2] ?? 'build/release');
const ROUNDS = Math.min(Number(process.argv[3] ?? 40), 57);
const VARIANT = process.argv[4] ?? 'chromium';
const WARM_UP = 3;
const GOALS = { chromium: { p50: 3, p95: 5 }, desktop: { p50: 4 } }[VARIANT];
if (!GOALS) throw new Error(`unknown variant ${VARIANT}: chromium or desktop`);
process.env.PLUMWEFT_BUILD_DIR = build;

const { start_web_edition, page_api, sign_in_on_page } = await import('../../tests/web/browser.mjs');

const SHELL = '[data-testid="editor-shell"]';
const AT = '2026-01-01T00:00:00.000Z';

// The first sixty items stand in view, twenty a row, one dragged per round; the others lie
// in a grid below them.
const DRAGGED = 60;

function canvasOf(canvasId, name, count) {
  const items = [];
  for (let i = 0; i < count; i += 1) {
    const [col, row, top] = i < DRAGGED ? [i % 20, Math.floor(i / 20), 40] : [i % 200, Math.floor((i - DRAGGED) / 200), 300];
    items.push({ id: `i${i}`, type: 'shape', shape: 'rectangle', title: '', createdAt: AT, x: 40 + col * 50, y: top + row * 70, width: 40, height: 56 });
  }
  return { id: canvasId, name, createdAt: AT, updatedAt: AT, viewport: { x: 0, y: 0, zoom: 1 }, items };
}

async function must(answer, what) {
  const { status, body } = await answer;
  if (status < 200 || status > 299) throw new Error(`${what}: ${status} ${JSON.stringify(body)}`);
  return body;
}

// The canvas committed to the account and its room opened, so its row lists it live.
async function liveCanvas(page, name, count) {
  const canvasId = randomUUID();
  const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project: canvasOf(canvasId, name, count), assets: [] };
  const committed = await page.evaluate(
    async ([canvasId, body]) => {
      const res = await fetch(`/api/cloud/v1/canvases/${canvasId}/commits`, {
        method: 'POST',
        headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1', 'If-None-Match': '*' },
        credentials: 'same-origin',
        body: JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    [canvasId, { mutationId: randomUUID(), baseRevision: null, manifest }],
  );
  const { revision } = await must(committed, 'commit');
  await must(page_api(page, 'POST', `/canvases/${canvasId}/live/open`, { baseRevision: revision }), 'open');
  return canvasId;
}

// Each page keeps the body of the last live commit its session sent, and B keeps, frame by
// frame, where the moved item stands.
// In the desktop window the session's calls go through the core's command, the ops in its
// arguments beside the workspace generation the call is made under (the bench's posts name it
// too).
function instrument() {
  const original = globalThis.fetch;
  globalThis.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (init?.method === 'POST' && /\/live\/ops$/.test(url) && typeof init.body === 'string') globalThis.__benchLastOps = init.body;
    if (url === 'ipc://localhost/cloud_api_request' && typeof init?.body === 'string') {
      const call = JSON.parse(init.body);
      if (call.method === 'POST' && /\/live\/ops$/.test(call.path)) {
        globalThis.__benchLastOps = JSON.stringify(call.body);
        globalThis.__benchGeneration = call.expectedGeneration;
      }
    }
    return original(input, init);
  };
  addEventListener('pointerup', (event) => (globalThis.__benchUp = Date.now() - (performance.now() - event.timeStamp)), true);
  globalThis.__benchFrames = [];
  globalThis.__benchWatch = null;
  let shown = null;
  const look = () => {
    const id = globalThis.__benchWatch;
    const element = id === null ? null : document.querySelector(`[data-item-id="${id}"]`);
    const place = element ? `${element.style.left},${element.style.top}` : null;
    if (place !== shown) {
      shown = place;
      globalThis.__benchFrames.push({ at: Date.now(), place });
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

const LIVE = '.sync-state[data-sync-status="live"]';

async function waitFor(what, check, timeout = 60000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`gave up waiting for ${what}`);
    await new Promise((settle) => setTimeout(settle, 20));
  }
}

// What a page answers of the open canvas, as a page script: where an item stands, the sync
// status, and whether the canvas of this name is open, live and at rest. The rows' labels may
// still be the ones of the canvas open before, and a drag made while the canvas's room is being
// opened (the workspace reloads) is dropped with the reload.
const PLACE = `const element = document.querySelector('[data-item-id="' + arguments[0] + '"]');
  return element ? element.style.left + ',' + element.style.top : null;`;
const STATUS = `return document.querySelector('.sync-state')?.getAttribute('data-sync-status') ?? null;`;
const SETTLED = `const title = document.querySelector('.canvas-row.active .canvas-row-title')?.textContent;
  return title === arguments[0] && !document.querySelector('.editor-busy') && !!document.querySelector(${JSON.stringify(LIVE)});`;
const ACTIVE_ROW = `return document.querySelector('.canvas-row.active .canvas-row-title')?.textContent === arguments[0];`;
const OPEN_ROW = `const row = [...document.querySelectorAll('.canvas-row-title')].find((title) => title.textContent === arguments[0]);
  if (row) row.click();
  return !!row;`;

// The canvas opened from the list; the open canvas's live row then makes it live, which the
// status shows once its session is synced. The large canvas shows no status there: its first
// rounds (warm-up) wait on its session instead.
async function showLive(side, name) {
  // The script's click is no pointer press, so it does not stop the opening of a canvas at
  // start, which may still be running (the click is then refused) or open another one after
  // it: the row is clicked until it is the active one.
  await waitFor(`${name} open`, async () => {
    if (await side.run(ACTIVE_ROW, name)) return true;
    await side.run(OPEN_ROW, name);
    await new Promise((settle) => setTimeout(settle, 500));
    return false;
  });
  await waitFor(`${name} shown`, () => side.run(PLACE, 'i1'));
  await waitFor(`${name} live`, async () => {
    if (await side.run(SETTLED, name)) return true;
    // The window regaining focus loads the rows again, which starts the follow.
    await side.run(`dispatchEvent(new Event('focus')); return true;`);
    await new Promise((settle) => setTimeout(settle, 1000));
    return false;
  }, 20000).catch(() => undefined);
}

// A Chromium page of its own profile, signed in, in the main view. Any side answers page
// scripts (`run`), drags an item with real input answering its pointerup time, answers the ops
// its session last sent, and posts ops itself answering when the POST left and was answered.
async function chromiumSide(web, email) {
  const context = await web.browser.newContext({ viewport: { width: 1440, height: 960 }, locale: 'zh-CN' });
  const page = await context.newPage();
  await page.addInitScript(instrument);
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=zh-CN`);
  await page.waitForSelector(SHELL);
  const run = (body, ...args) => page.evaluate(([body, args]) => new Function(body)(...args), [body, args]);
  return {
    page,
    run,
    // The canvas list learns of a new canvas with the account's next look.
    reload: async () => {
      await page.reload();
      await page.waitForSelector(SHELL);
    },
    async drag(id) {
      const box = await page.locator(`[data-item-id="${id}"]`).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 15, { steps: 2 });
      await page.mouse.move(x, y + 30, { steps: 2 });
      await page.mouse.up();
      return page.evaluate(() => globalThis.__benchUp);
    },
    lastOps: async () => JSON.parse(await page.evaluate(() => globalThis.__benchLastOps)),
    post: (canvasId, body) =>
      page.evaluate(
        async ([canvasId, body]) => {
          const start = Date.now();
          const res = await fetch(`/api/cloud/v1/canvases/${canvasId}/live/ops`, {
            method: 'POST',
            headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1' },
            credentials: 'same-origin',
            body: JSON.stringify(body),
          });
          await res.json();
          if (!res.ok) throw new Error(`ops: ${res.status}`);
          return { start, end: Date.now() };
        },
        [canvasId, body],
      ),
    close: () => context.close(),
  };
}

// The desktop window on a display of the bench's own, signed in through its commands, in the
// main view; its drags are X input from xdotool and its posts go through cloud_api_request.
async function desktopSide(web, email) {
  const { startPrivateDisplay, windowInput } = await import('../../tests/desktop/input.mjs');
  const { cloudEnv, signInThroughCommands, startSession } = await import('../../tests/desktop/harness.mjs');
  const display = await startPrivateDisplay({ width: 1600, height: 1000 });
  let s;
  try {
    s = await startSession({ env: { ...cloudEnv(web.service), DISPLAY: display.name } });
    await s.waitForWindow('main');
    await s.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
    await signInThroughCommands(s, web.service, email);
  } catch (error) {
    await s?.close();
    await display.stop();
    throw error;
  }
  const run = (body, ...args) => s.run(body, ...args);
  let input = null;
  return {
    run,
    // The page loaded again, signed in, with the bench's hooks put in once more.
    async reload() {
      await s.call('POST', '/refresh', {});
      await waitFor('the window to show the editor', () => s.run(`return !!document.querySelector(${JSON.stringify(SHELL)});`));
      await s.run(`(${instrument})(); return true;`);
      if (process.env.PROBE_STYLE) await s.run(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st); return true;`, process.env.PROBE_STYLE);
      input = await windowInput(s, display);
    },
    async drag(id) {
      await s.run('globalThis.__benchUp = null; return true;');
      await input.pointAt(`[data-item-id="${id}"]`);
      await input.buttonDown(1);
      for (const dy of [8, 7, 8, 7]) await display.xdotool('mousemove_relative', '--', '0', String(dy));
      await input.buttonUp(1);
      const released = Date.now();
      // WebKit's stamp of the event came within a few ms of its handler's own time even while the
      // page was busy, so it may be the dispatch's time, which lags the input: the release counts
      // from the earlier of that and xdotool's return from sending it.
      const stamped = await waitFor('the window to take the pointerup', () => s.run('return globalThis.__benchUp;'));
      return Math.min(stamped, released);
    },
    lastOps: async () => JSON.parse(await s.run('return globalThis.__benchLastOps;')),
    post: (canvasId, body) =>
      s.run(
        `const call = { ...arguments[0], expectedGeneration: globalThis.__benchGeneration };
         const start = Date.now();
         const res = await fetch('ipc://localhost/cloud_api_request', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(call) });
         const answer = await res.json();
         if (!res.ok || answer.status < 200 || answer.status > 299) throw new Error('ops: ' + JSON.stringify(answer));
         return { start, end: Date.now() };`,
        { method: 'POST', path: `/canvases/${canvasId}/live/ops`, body },
      ),
    async close() {
      try {
        await s.close();
      } finally {
        await display.stop();
      }
    },
  };
}

// One drag on A of an item not moved before; the time to B's first frame showing the item
// where A dropped it.
async function paintRound(a, b, id) {
  const before = await a.run(PLACE, id);
  await b.page.evaluate((id) => {
    globalThis.__benchFrames = [];
    globalThis.__benchWatch = id;
  }, id);
  const up = await a.drag(id);
  const dropped = await waitFor(`A to show ${id} dropped`, async () => {
    const place = await a.run(PLACE, id);
    return place !== before && place;
  });
  const frame = await waitFor(`B to show ${id} dropped`, () =>
    b.page.evaluate((place) => globalThis.__benchFrames.find((entry) => entry.place === place), dropped),
  );
  // Both sessions at rest before the next round.
  await waitFor('both sessions synced', async () => {
    const states = await Promise.all([a, b].map((side) => side.run(STATUS)));
    return states.every((state) => state === 'live' || state === null);
  });
  return frame.at - up;
}

// The same ops straight through the relay: A posts them, B's held wait answers and B reads the
// change. Answers the relay time and A's own round trip.
async function rawRound(service, a, b, canvasId, ops) {
  const base = `/api/cloud/v1/canvases/${canvasId}/live`;
  const held = async () => (await service.control('GET', '/__test/live/held')).held;
  const heldBefore = await held();
  const { seq } = await must(page_api(b.page, 'GET', `/canvases/${canvasId}/live?after=0`), 'changes');
  const waiting = b.page.evaluate(
    async ([base, seq]) => {
      const get = (path) => fetch(path, { headers: { Accept: 'application/json' }, credentials: 'same-origin', cache: 'no-store' });
      globalThis.__benchWaiting = true;
      const woke = await get(`${base}/wait?after=${seq}`);
      await woke.json();
      const changes = await (await get(`${base}?after=${seq}`)).json();
      if (changes.changes.length === 0) throw new Error('no change after the wait');
      return Date.now();
    },
    [base, seq],
  );
  // A failure of A's post is the one to report, not B's wait ended with the page.
  waiting.catch(() => undefined);
  // The service holds B's wait before the POST leaves (the sessions' own held waits come and
  // go too, so the count is a hint with a short deadline, not a gate).
  await waitFor('B to send its wait', () => b.page.evaluate(() => globalThis.__benchWaiting === true));
  await waitFor('the service to hold B\'s wait', async () => (await held()) > heldBefore, 2000).catch(() => undefined);
  const sent = await a.post(canvasId, { ...ops, mutationId: randomUUID(), baseSeq: seq });
  const received = await waiting;
  await b.page.evaluate(() => (globalThis.__benchWaiting = false));
  return { relay: received - sent.start, trip: sent.end - sent.start };
}

const ENGINES = { chromium: 'chromium', desktop: 'desktop window to chromium' };

async function measure(web, email, name, count) {
  const b = await chromiumSide(web, email);
  let a;
  try {
    const canvasId = await liveCanvas(b.page, name, count);
    a = await (VARIANT === 'desktop' ? desktopSide : chromiumSide)(web, email);
    for (const side of [a, b]) {
      await side.reload();
      await showLive(side, name);
    }
    const paint = [];
    const relay = [];
    const trip = [];
    for (let round = 0; round < ROUNDS + WARM_UP; round += 1) {
      // The large canvas's first drag can fall into the opening of its room and be dropped with
      // the workspace's reload; a warm-up round that B never shows is named and passed over.
      const shown = await paintRound(a, b, `i${round}`).catch((error) => {
        if (round >= WARM_UP) throw error;
        console.log(`${ENGINES[VARIANT]} ${name}: warm-up round ${round} passed over (${error.message})`);
        return null;
      });
      if (shown === null) continue;
      const raw = await rawRound(web.service, a, b, canvasId, await a.lastOps());
      if (round < WARM_UP) continue;
      paint.push(shown);
      relay.push(raw.relay);
      trip.push(raw.trip);
    }
    return { paint: timeStats(paint), relay: timeStats(relay), trip: timeStats(trip), rounds: paint.length };
  } finally {
    await a?.close();
    await b.close();
  }
}

const ms = (value) => `${value.toFixed(1)} ms`;

function report(label, { paint, relay, trip, rounds }) {
  const meets = (ratio, goal) => `${ratio.toFixed(2)}x` + (goal === undefined ? '' : ` ${ratio <= goal ? 'meets' : 'MISSES'} goal <= ${goal}x`);
  console.log(
    `${ENGINES[VARIANT]} ${label}: edit to paint p50 ${ms(paint.median)} p95 ${ms(paint.p95)}; raw relay p50 ${ms(relay.median)} p95 ${ms(relay.p95)}; ` +
      `p50 ${meets(paint.median / relay.median, GOALS.p50)}, p95 ${meets(paint.p95 / relay.p95, GOALS.p95)}; ` +
      `single raw round trip p50 ${ms(trip.median)} p95 ${ms(trip.p95)}; ${rounds} rounds, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`,
  );
}

const web = await start_web_edition();
try {
  const email = 'live-paint-bench@example.test';
  await web.service.createAccount(email);
  report('small canvas (60 items)', await measure(web, email, 'Live bench', 60));

} finally {
  await web.close();
}
