// Two browser profiles of one account on its welcome canvas (a live canvas) in the web
// edition's real main view, against plumweft-cloud over TLS: both open it at sign-in, and
// edits made on each by real clicks and keys (a note added, moved, its text changed, one
// deleted) reach the other page and the service's room, whose audit holds. A drag
// over a note the other profile moved meanwhile is refused with the gesture message and leaves
// the other profile's position everywhere. A canvas made on one profile and taken by the other
// before its room opened is followed into the room by both.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { budget, waitUntil } from '../support/deadline.mjs';
import { clearFaults, waitForHolds } from '../support/sync_checks.mjs';
import { canvas_records, new_canvas, open_row, outbox_blocks } from './account_canvases.mjs';
import { open_page, page_api, screenshot, sign_in_on_page, start_web_edition } from './browser.mjs';

const SHELL = '[data-testid="editor-shell"]';
const WAIT = { timeout: 90000 };
// The same for the page's own waits, which the deadline does not scale.
const PAGE_WAIT = { timeout: budget(WAIT.timeout) };
const GESTURE_REFUSED = '所选卡片已在另一端更改，请重新拖动。';

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function profile(email) {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN', viewport: { width: 1280, height: 800 } });
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=zh-CN`);
  await page.waitForSelector(SHELL);
  return { context, page, errors };
}

const live_label = (page) => page.locator('.sync-state[data-sync-status="live"]').first();

// A further profile meets the account's welcome canvas either through its own welcome flow,
// while the account's profile still names the canvas, or, once the first profile told the
// service the welcome is done, as a row of the list it opens as a user does.
async function open_on_second(page, name) {
  const active = page.locator('.canvas-row.active .canvas-row-title').getByText(name, { exact: true });
  await waitUntil(
    `${name} open on the second profile`,
    async () => {
      if ((await active.count()) > 0) return true;
      if ((await page.locator('.editor-busy').count()) === 0) {
        await page.locator('.canvas-row-title').getByText(name, { exact: true }).first().click({ timeout: budget(2000) }).catch(() => undefined);
      }
      return false;
    },
    { timeout: WAIT.timeout, interval: 1000 },
  );
}
const note = (page, text) => page.locator('.board-world [data-item-id]').filter({ hasText: text });

// The open canvas's items as the board shows them: id → position and text.
// The board writes positions rounded to thousandths: equal within a hundredth.
function same_view(view, room) {
  const ids = Object.keys(room);
  if (Object.keys(view).length !== ids.length) return false;
  return ids.every((id) => {
    const [a, b] = [view[id], room[id]];
    return a !== undefined && a.text === b.text && Math.abs(a.x - b.x) < 0.01 && Math.abs(a.y - b.y) < 0.01;
  });
}

// The open canvas's text items as the board shows them (of `ids`): id → position and text.
async function board_view(page, ids) {
  const shown = await page.locator('.board-world [data-item-id]').evaluateAll((nodes) =>
    nodes.map((node) => [node.dataset.itemId, { x: parseFloat(node.style.left), y: parseFloat(node.style.top), text: (node.textContent ?? '').trim() }]),
  );
  return Object.fromEntries(shown.filter(([id]) => ids.has(id)));
}

// The same of the room's head as the service holds it.
async function room_view(page, canvasId) {
  const snapshot = await page_api(page, 'GET', `/canvases/${canvasId}/live/snapshot`);
  assert.equal(snapshot.status, 200, JSON.stringify(snapshot.body));
  // Text items only: a picture's card shows its title, which the item holds apart.
  const texts = snapshot.body.manifest.project.items.filter((item) => item.type === 'text');
  return Object.fromEntries(texts.map((item) => [item.id, { x: item.x, y: item.y, text: (item.content ?? '').trim() }]));
}

// Polls until both pages show what the room holds and `check` accepts it; the room's audit holds.
async function converged(pages, canvasId, what, check) {
  const room = await waitUntil(
    `both pages and the room to agree: ${what}`,
    async () => {
      const room = await room_view(pages[0], canvasId);
      const ids = new Set(Object.keys(room));
      const views = await Promise.all(pages.map((page) => board_view(page, ids)));
      if (views.every((view) => same_view(view, room)) && check(Object.values(room))) return room;
      throw new Error(JSON.stringify({ room, views }));
    },
    { timeout: WAIT.timeout, interval: 250 },
  );
  const audit = await web.service.control('GET', `/__test/live/audit?canvasId=${canvasId}`);
  assert.deepEqual(audit.problems, [], `the room's audit after: ${what}`);
  return Object.values(room);
}

// The notes this test writes, apart from what the welcome canvas holds.
const notes = (items) => items.filter((item) => item.text.includes('note'));

async function add_note(page, at, text) {
  await page.getByRole('button', { name: '添加文字', exact: true }).first().click();
  await page.mouse.click(at.x, at.y);
  await page.locator('.board-inline-editor').waitFor(WAIT);
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await page.locator('.board-inline-editor').waitFor({ state: 'detached', ...WAIT });
}

async function centre(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, 'the note is on the board');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The board's zoom: a drag of so many pixels moves an item by so many over the zoom.
async function zoom_of(page) {
  const transform = await page.locator('.board-world').first().evaluate((node) => node.style.transform);
  const scale = /scale\(([0-9.]+)\)/.exec(transform);
  assert.ok(scale, `the board's transform: ${transform}`);
  return Number(scale[1]);
}

async function drag(page, text, by) {
  const from = await centre(note(page, text));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + by.x, from.y + by.y, { steps: 12 });
  await page.mouse.up();
}

// The journals of the page's live canvases that hold a block or unsent drafts.
async function unsettled_journals(page) {
  const records = await canvas_records(page, 'plumweft-live-production-v1');
  return records.filter((record) => record.blocked !== undefined || record.drafts.length > 0).map(({ blocked, drafts }) => ({ blocked, drafts: drafts.length }));
}

async function account_of(page) {
  const me = await page_api(page, 'GET', '/me');
  assert.equal(me.status, 200, JSON.stringify(me.body));
  return me.body.accountId;
}

describe('a live canvas on two profiles of one account', () => {
  it('edits by clicks and keys on each profile converge on both pages and in the room', async () => {
    const email = 'live-two-profiles@example.test';
    // A new account's welcome canvas is a live canvas of the account from its first sign-in.
    await web.service.createAccount(email, undefined, { welcome: true });
    const one = await profile(email);
    let two;
    try {
      await live_label(one.page).waitFor(WAIT);
      const listed = (await page_api(one.page, 'GET', '/canvases?limit=100')).body.canvases;
      assert.equal(listed.length, 1, 'the welcome canvas alone');
      const [row] = listed;
      assert.equal(row.live, true, 'the welcome canvas is a live canvas');
      const canvasId = row.canvasId;

      two = await profile(email);
      await open_on_second(two.page, row.name);
      await live_label(two.page).waitFor(WAIT);
      const pages = [one.page, two.page];

      await add_note(one.page, { x: 500, y: 300 }, 'first note');
      await add_note(two.page, { x: 500, y: 500 }, 'second note');
      await converged(pages, canvasId, 'two notes added', (items) => notes(items).length === 2);

      const [before] = (await converged(pages, canvasId, 'unchanged', () => true)).filter((item) => item.text === 'first note');
      await drag(two.page, 'first note', { x: 160, y: 60 });
      await converged(pages, canvasId, 'the first note moved', (items) =>
        items.some((item) => item.text === 'first note' && item.x > before.x + 100 && item.y > before.y + 30),
      );

      await note(one.page, 'second note').dblclick();
      const editor = one.page.getByRole('dialog');
      await editor.waitFor(WAIT);
      await one.page.keyboard.press('Control+a');
      await one.page.keyboard.type('second note, edited');
      await editor.getByRole('button', { name: '保存', exact: true }).click();
      await editor.waitFor({ state: 'detached', ...WAIT });
      await converged(pages, canvasId, 'the second note’s text changed', (items) => items.some((item) => item.text === 'second note, edited'));

      await note(two.page, 'first note').click();
      await two.page.keyboard.press('Delete');
      await converged(pages, canvasId, 'the first note deleted', (items) => notes(items).length === 1 && notes(items)[0].text === 'second note, edited');
      await screenshot(one.page, 'live-two-profiles-converged');

      // One profile holds a drag of the note while the other moves it; a note added after the
      // move shows that the move arrived before the drag ends.
      const start = Object.values(await room_view(one.page, canvasId)).find((item) => item.text === 'second note, edited');
      const held = await centre(note(one.page, 'second note, edited'));
      await one.page.mouse.move(held.x, held.y);
      await one.page.mouse.down();
      await one.page.mouse.move(held.x + 20, held.y + 10, { steps: 4 });
      await drag(two.page, 'second note, edited', { x: -200, y: -120 });
      await add_note(two.page, { x: 900, y: 600 }, 'after the move');
      await note(one.page, 'after the move').waitFor(WAIT);
      const theirs = Object.values(await room_view(two.page, canvasId)).find((item) => item.text === 'second note, edited');
      assert.ok(theirs.x < start.x - 100 && theirs.y < start.y - 50, 'the other profile moved the note up and to the left');
      await one.page.mouse.move(held.x + 120, held.y + 40, { steps: 6 });
      await one.page.mouse.up();
      await one.page.getByText(GESTURE_REFUSED, { exact: true }).first().waitFor(WAIT);
      await screenshot(one.page, 'live-two-profiles-gesture-refused');
      await converged(pages, canvasId, 'the other profile’s move kept', (items) =>
        items.some((item) => item.text === 'second note, edited' && item.x === theirs.x && item.y === theirs.y),
      );
      assert.deepEqual([...one.errors, ...two.errors], []);
    } finally {
      await two?.context.close();
      await one.context.close();
    }
  });

  // Each drop is an edit of the room whose own change comes back to the page that made it:
  // the next drag of the same note must start from where the last one left it.
  it('the same note dragged three times in a row lands at each drop on both pages and in the room', async () => {
    const email = 'live-same-note@example.test';
    await web.service.createAccount(email, undefined, { welcome: true });
    const one = await profile(email);
    let two;
    try {
      await live_label(one.page).waitFor(WAIT);
      const [row] = (await page_api(one.page, 'GET', '/canvases?limit=100')).body.canvases;
      two = await profile(email);
      await open_on_second(two.page, row.name);
      await live_label(two.page).waitFor(WAIT);
      const pages = [one.page, two.page];
      await add_note(one.page, { x: 420, y: 260 }, 'dragged note');
      let [at] = (await converged(pages, row.canvasId, 'the note added', (items) => notes(items).length === 1)).filter((item) => item.text === 'dragged note');
      const zoom = await zoom_of(one.page);
      for (const [round, by] of [{ x: 140, y: 60 }, { x: 120, y: 80 }, { x: -90, y: 100 }].entries()) {
        const from = at;
        const to = { x: from.x + by.x / zoom, y: from.y + by.y / zoom };
        await drag(one.page, 'dragged note', by);
        [at] = (
          await converged(pages, row.canvasId, `drop ${round + 1} of the note`, (items) =>
            // Within the snapping distance of where the pointer left it.
            items.some((item) => item.text === 'dragged note' && Math.abs(item.x - to.x) < 16 / zoom && Math.abs(item.y - to.y) < 16 / zoom),
          )
        ).filter((item) => item.text === 'dragged note');
        if (round === 1) await screenshot(one.page, 'live-same-note-second-drop');
      }
      assert.equal(await one.page.getByText(GESTURE_REFUSED, { exact: true }).count(), 0, 'no drag was refused');
      assert.deepEqual([...one.errors, ...two.errors], []);
    } finally {
      await two?.context.close();
      await one.context.close();
    }
  });

  // A session whose canvas is not on screen leaves its held poll. Coming back to the canvas
  // must take it up again by itself: the profile's list, which would bring it back too, is
  // kept from changing here.
  it('a live canvas the second profile comes back to shows what the first wrote while it was away', async () => {
    const email = 'live-come-back@example.test';
    await web.service.createAccount(email, undefined, { welcome: true });
    const one = await profile(email);
    let two;
    try {
      await live_label(one.page).waitFor(WAIT);
      const [row] = (await page_api(one.page, 'GET', '/canvases?limit=100')).body.canvases;
      two = await profile(email);
      await open_on_second(two.page, row.name);
      await live_label(two.page).waitFor(PAGE_WAIT);
      await new_canvas(two.page, 'Elsewhere');
      await live_label(two.page).waitFor(PAGE_WAIT);

      // Polls held by the service answer within moments, so the poll the second profile held
      // on the canvas it left ends now rather than in 25 s.
      await web.service.control('POST', '/__test/live/hold', { milliseconds: 300 });
      await new Promise((settle) => setTimeout(settle, 1500));
      await two.context.route((url) => url.pathname === '/api/cloud/v1/canvases', (route) => route.abort());

      await add_note(one.page, { x: 500, y: 300 }, 'note while away');
      await waitUntil('the room to hold the note', async () => notes(Object.values(await room_view(one.page, row.canvasId))).length === 1, {
        timeout: WAIT.timeout,
        interval: 250,
      });
      await open_row(two.page, row.name);
      await converged([one.page, two.page], row.canvasId, 'the note written while the second profile was away', (items) => notes(items).length === 1);
      assert.deepEqual([...one.errors, ...two.errors], []);
    } finally {
      await web.service.control('POST', '/__test/live/hold', { milliseconds: 25_000 });
      await two?.context.close();
      await one.context.close();
    }
  });

  // The room of a new canvas opens after the canvas was sent: a profile that takes the canvas
  // from its list in between holds it as a canvas sent by commits until it follows the room.
  it('a new canvas taken by the other profile before its room opened is followed into the room by both', async () => {
    const email = 'live-before-the-room@example.test';
    const name = 'Before the room';
    await web.service.createAccount(email);
    const one = await profile(email);
    let two;
    try {
      await web.service.control('POST', '/__test/faults', { path: '/api/cloud/v1/canvases/*/live/open', method: 'POST', hold: true, times: 1 });
      await one.page.getByRole('button', { name: '新建画布', exact: true }).first().click();
      const dialog = one.page.getByRole('dialog', { name: '新建画布' });
      await dialog.getByLabel('画布名称').fill(name);
      await dialog.getByRole('button', { name: '创建画布' }).click();
      const [held] = (await waitForHolds(web.service)).holds;
      const row = (await page_api(one.page, 'GET', '/canvases?limit=100')).body.canvases.find((candidate) => candidate.name === name);
      assert.ok(row, 'the canvas was sent before its room opened');
      assert.notEqual(row.live, true, 'no room before the held open');
      assert.equal(held.path, `/api/cloud/v1/canvases/${row.canvasId}/live/open`);

      two = await profile(email);
      await open_on_second(two.page, name);
      await two.page.locator('.sync-state[data-sync-status="synced"]').first().waitFor(PAGE_WAIT);
      await web.service.control('POST', '/__test/holds/release', { id: held.id, action: 'continue' });

      await live_label(one.page).waitFor(PAGE_WAIT);
      await live_label(two.page).waitFor(PAGE_WAIT);
      const pages = [one.page, two.page];
      await add_note(one.page, { x: 500, y: 300 }, 'note of the first');
      await add_note(two.page, { x: 500, y: 500 }, 'note of the second');
      const added = await converged(pages, row.canvasId, 'a note added on each page', (items) => notes(items).length === 2);
      const before = added.find((item) => item.text === 'note of the first');
      await drag(two.page, 'note of the first', { x: 160, y: 60 });
      await converged(pages, row.canvasId, 'the first note dragged on the second page', (items) =>
        items.some((item) => item.text === 'note of the first' && item.x > before.x + 100 && item.y > before.y + 30),
      );
      await screenshot(two.page, 'live-before-the-room-followed');

      for (const page of pages) {
        // The room holds both notes: nothing waits in a journal or the outbox.
        await waitUntil('no journal blocked or holding drafts', async () => {
          const left = await unsettled_journals(page);
          if (left.length > 0) throw new Error(JSON.stringify(left));
          return true;
        }, WAIT);
        assert.deepEqual(await outbox_blocks(page, await account_of(page)), [], 'no canvas of the outbox is blocked');
        const titles = await page.locator('.canvas-row-title').allTextContents();
        assert.equal(titles.filter((title) => title.includes('本机恢复副本')).length, 0, `no recovery copy: ${titles}`);
      }
      const listed = (await page_api(one.page, 'GET', '/canvases?limit=100')).body.canvases.filter((candidate) => candidate.name === name);
      assert.equal(listed.length, 1, 'one cloud canvas');
      assert.equal(listed[0].live, true);
      assert.deepEqual([...one.errors, ...two.errors], []);
    } finally {
      await clearFaults(web.service);
      await two?.context.close();
      await one.context.close();
    }
  });
});
