// Three browser profiles (devices) of one account make a seeded run of random edits, new
// canvases, switches between canvases, offline periods and service faults on plumweft-cloud
// over TLS. Afterwards every device and the service list the same canvases, each holding the
// same items, and every note written is in some canvas (a kept local copy counts).
// The seed is printed; PLUMWEFT_SYNC_SEED=<seed> replays a run.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { service_manifest } from '../support/live_checks.mjs';
import { clearFaults } from '../support/sync_checks.mjs';
import { budget } from '../support/deadline.mjs';
import { open_page, page_api, screenshot, sign_in_on_page, start_web_edition } from './browser.mjs';

const SHELL = '[data-testid="editor-shell"]';
const FIRST_CANVAS = '我的第一个画布';
const DEVICES = 3;
const STEPS = 16;
const MAX_NEW_CANVASES = 3;
const TOKEN = /N\d+-\d+Z/g;

const seed = Number(process.env.PLUMWEFT_SYNC_SEED ?? Math.floor(Math.random() * 2 ** 31));
console.log(`seeded devices: PLUMWEFT_SYNC_SEED=${seed}`);

// A small PRNG (mulberry32): the same seed makes the same run of choices.
function random_source(value) {
  let state = value >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The faults a device must outlast by itself, and a refusal the user clears with 重试.
const FAULTS = [
  { status: 503, times: 1 },
  { status: 500, times: 2 },
  { drop: true, times: 1 },
  { delayMs: 1500, times: 2 },
  { status: 403, code: 'forbidden', times: 1 },
];
const FAULT_PATHS = [
  { path: '/api/cloud/v1/canvases/*/commits', method: 'POST' },
  { path: '/api/cloud/v1/canvases', method: 'GET' },
  { path: '/api/cloud/v1/canvases/*/manifest', method: 'GET' },
];

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function device(email, name) {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN' });
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=zh-CN`);
  await page.waitForSelector(SHELL);
  return { name, context, page, errors, offline: false };
}

const rows = (page) => page.getByRole('list', { name: '画布列表' }).locator('.canvas-row');
const row_titles = async (page) => (await rows(page).locator('.canvas-row-title').allTextContents()).sort();
const look_again = (page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

async function set_offline(d, offline) {
  d.offline = offline;
  await d.context.setOffline(offline);
  await d.page.evaluate((event) => globalThis.dispatchEvent(new Event(event)), offline ? 'offline' : 'online');
}

async function paste_text(page, text) {
  await page.evaluate((value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

const active_title = (page) => page.locator('.canvas-row.active .canvas-row-title').first().textContent({ timeout: budget(5000) }).catch(() => null);
const active_count = async (page) => Number((await page.locator('.canvas-row.active .canvas-row-count').first().textContent().catch(() => '')) || 0);
const board_texts = (page) => page.evaluate(() => [...document.querySelectorAll('[data-item-id]')].map((e) => e.textContent ?? ''));

// Whether the note came up on the board. A paste while the workspace changes is not taken (the
// shell ignores edits then), and a person sees that it did not come up.
async function shown(page, token) {
  for (const until = Date.now() + budget(5000); Date.now() < until; await page.waitForTimeout(100)) {
    if ((await board_texts(page)).some((text) => text.includes(token))) return true;
  }
  return false;
}

const canonical = (view) => (view === null ? 'null' : JSON.stringify(Object.keys(view).sort().map((name) => [name, view[name]])));
const tokens_in = (texts) => texts.flatMap((text) => text.match(TOKEN) ?? []).sort();

// The open canvas as its items show on the board, once the board holds as many as its row says.
async function board_tokens(page) {
  const deadline = Date.now() + budget(15000);
  for (;;) {
    const texts = await board_texts(page);
    if (texts.length === (await active_count(page)) || Date.now() > deadline) return { count: texts.length, tokens: tokens_in(texts) };
    await page.waitForTimeout(200);
  }
}

// A dialog left open (a refused new canvas, say) is closed as a person would close it.
async function close_dialogs(d, log) {
  const backdrop = d.page.locator('.modal-backdrop');
  for (let tries = 0; tries < 3 && (await backdrop.count()) > 0; tries += 1) {
    log.push(`${d.name} closes a dialog: ${(await backdrop.first().innerText().catch(() => '')).replace(/\s+/g, ' ')}`);
    await screenshot(d.page, `seeded-devices-dialog-${d.name}-${tries}`);
    await d.page.keyboard.press('Escape');
    await d.page.waitForTimeout(200);
    const cancel = backdrop.getByRole('button', { name: /取消|关闭/ });
    if ((await backdrop.count()) > 0 && (await cancel.count()) > 0) await cancel.first().click().catch(() => undefined);
  }
}

// The whole title: a title matched as a part would take "C12"'s row for "C1".
const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);

// Opens the row of this title (the n-th of that title); false when it could not open now.
async function open_row(page, title, nth = 0) {
  const row = rows(page).filter({ has: page.locator('.canvas-row-title', { hasText: exactly(title) }) }).nth(nth);
  if ((await row.count()) === 0 || (await row.isDisabled())) return false;
  await row.click({ timeout: budget(10000) });
  const deadline = Date.now() + budget(20000);
  while (Date.now() < deadline) {
    const active = page.locator('.canvas-row.active');
    if ((await active.count()) > 0 && (await active.first().getAttribute('data-row-id')) === (await row.getAttribute('data-row-id'))) return true;
    await page.waitForTimeout(200);
  }
  return false;
}

// A new canvas made from the sidebar; answers whether the dialog took it (a refusal offline or
// while the quota is unknown leaves the dialog with its message, which is closed).
async function new_canvas(page, name) {
  await page.getByRole('button', { name: '新建画布', exact: true }).first().click();
  const dialog = page.getByRole('dialog', { name: '新建画布' });
  await dialog.getByLabel('画布名称').fill(name);
  await dialog.getByRole('button', { name: '创建画布' }).click();
  const closed = await dialog.waitFor({ state: 'detached', timeout: budget(15000) }).then(() => true, () => false);
  if (!closed) await page.keyboard.press('Escape');
  return closed;
}

// Clears what the board's notice asks the user to clear on the open canvas; answers whether it did.
async function clear_notice(page, what) {
  const notice = page.locator('.canvas-sync-notice');
  if ((await notice.count()) === 0) return false;
  const status = await notice.first().getAttribute('data-sync-status');
  console.log(`notice: ${what} ${status}`);
  const label = { conflict: '保留本机副本并取得云端版本', error: '重试', quota_exceeded: '重试' }[status];
  assert.ok(label, `a notice the run cannot cause: ${status}`);
  await notice.first().getByRole('button', { name: label }).click({ timeout: budget(10000) }).catch(() => undefined);
  return true;
}

// name -> sorted list of each canvas's sorted tokens, from what the service holds now.
async function service_view(page) {
  const listed = await page_api(page, 'GET', '/canvases?limit=100');
  if (listed.status !== 200) return null;
  const view = {};
  for (const row of listed.body.canvases) {
    const manifest = await service_manifest((method, path) => page_api(page, method, path), row);
    if (manifest.status !== 200) return null;
    const tokens = tokens_in([JSON.stringify(manifest.body)]);
    if (row.name === FIRST_CANVAS && tokens.length === 0) continue;
    (view[row.name] ??= []).push(tokens.join(' '));
  }
  for (const name of Object.keys(view)) view[name].sort();
  return view;
}

// The same of what a device shows: every row opened, its notice cleared, its board read.
async function device_view(d, log) {
  await close_dialogs(d, log);
  const view = {};
  let acted = false;
  const titles = await row_titles(d.page);
  const seen = {};
  for (const title of titles) {
    const nth = (seen[title] = (seen[title] ?? -1) + 1);
    if (!(await open_row(d.page, title, nth))) return { view: null, acted };
    await d.page.waitForTimeout(300);
    if (await clear_notice(d.page, `${d.name} ${title}`)) acted = true;
    const { count, tokens } = await board_tokens(d.page);
    if (count !== tokens.length) return { view: null, acted };
    // A device's untouched first canvas is never sent: it is this device's alone.
    if (title === FIRST_CANVAS && count === 0) continue;
    (view[title] ??= []).push(tokens.join(' '));
  }
  for (const name of Object.keys(view)) view[name].sort();
  return { view, acted };
}

describe('a seeded run of three devices of one account', () => {
  it('ends with every device and the service holding the same canvases and every note written', async () => {
    const random = random_source(seed);
    const pick = (list) => list[Math.floor(random() * list.length)];
    const email = `seeded-${seed}@example.test`;
    await web.service.createAccount(email);
    const devices = [];
    const written = [];
    let made = 0;
    const log = [];
    const note = (line) => {
      log.push(line);
      console.log(`step: ${line}`);
    };
    try {
      for (let i = 0; i < DEVICES; i += 1) devices.push(await device(email, `d${i}`));
      for (let step = 0; step < STEPS; step += 1) {
        const d = pick(devices);
        const roll = random();
        await close_dialogs(d, log);
        if (roll < 0.5) {
          const token = `N${seed}-${step}Z`;
          await paste_text(d.page, `note ${token}`);
          const taken = await shown(d.page, token);
          if (taken) written.push(token);
          note(`${d.name} writes ${token} on ${await active_title(d.page)}${taken ? '' : ' (not taken)'}`);
        } else if (roll < 0.55 && made < MAX_NEW_CANVASES && !d.offline) {
          const name = `C${step}`;
          const took = await new_canvas(d.page, name);
          if (took) made += 1;
          note(`${d.name} makes ${name}${took ? '' : ' (refused)'}`);
        } else if (roll < 0.7) {
          const title = pick(await row_titles(d.page));
          const opened = title !== undefined && (await open_row(d.page, title));
          note(`${d.name} opens ${title}${opened ? '' : ' (not now)'}`);
        } else if (roll < 0.85) {
          await set_offline(d, !d.offline);
          note(`${d.name} goes ${d.offline ? 'offline' : 'online'}`);
        } else {
          const kind = pick(FAULTS);
          // A refusal is met on a commit, where its notice names the way out.
          const fault = { ...(kind.status === 403 ? FAULT_PATHS[0] : pick(FAULT_PATHS)), ...kind };
          await web.service.control('POST', '/__test/faults', fault);
          note(`fault ${JSON.stringify(fault)}`);
        }
        // A few moments for the devices to act on it, as a person's pace gives them.
        await d.page.waitForTimeout(Math.floor(random() * 1500));
      }

      await clearFaults(web.service);
      for (const d of devices) if (d.offline) await set_offline(d, false);

      // Rounds until a quiet round finds everything alike: each round looks again on every
      // device, reads every canvas there and clears the notices a user would clear.
      const deadline = Date.now() + budget(100000);
      let last = null;
      for (;;) {
        for (const d of devices) await look_again(d.page);
        await devices[0].page.waitForTimeout(1500);
        const views = [];
        let acted = false;
        for (const d of devices) {
          const seen = await device_view(d, log);
          acted ||= seen.acted;
          views.push(seen.view);
        }
        const service = await service_view(devices[0].page);
        last = { service, devices: views };
        const alike = !acted && service !== null && views.every((v) => canonical(v) === canonical(service));
        if (alike) break;
        const apart = devices.filter((d, i) => canonical(views[i]) !== canonical(service)).map((d, i) => [d.name, views[devices.indexOf(d)]]);
        console.log(`round: ${acted ? 'notices cleared; ' : ''}service ${canonical(service)}; apart ${JSON.stringify(apart)}`);
        if (Date.now() > deadline) break;
      }
      for (const d of devices) await screenshot(d.page, `seeded-devices-${d.name}`);
      const detail = `seed ${seed}: ${JSON.stringify(last)}`;
      for (const view of last.devices) assert.deepEqual(view, last.service, detail);
      const kept = new Set(Object.values(last.service).flat().join(' ').split(' ').filter(Boolean));
      assert.deepEqual(written.filter((token) => !kept.has(token)), [], detail);
      assert.deepEqual(devices.flatMap((d) => d.errors), []);
    } finally {
      await clearFaults(web.service);
      for (const d of devices) await d.context.close();
    }
  });
});
