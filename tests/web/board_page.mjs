// The canvas board in Chromium on its test page, for the board_*.test.mjs files: a web edition
// of the file's own with the built test pages, media from routes of the test, and the steps of
// real mouse, wheel and keyboard input the files share. The page's recording shell applies what
// the board reports and keeps every call.
//
//   boardPageForFile()                    registers the file's before/after
//   await withPage(options, async ({ page, requests }) => ...)

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { screenshot, start_web_edition } from './browser.mjs';

const harness = process.env.PLUMWEFT_WEB_HARNESS_DIST;
export const WIDTH = 1000;
export const HEIGHT = 700;

let web;
let media;

function gst(...pipeline) {
  execFileSync('gst-launch-1.0', ['-q', ...pipeline], { stdio: 'inherit' });
}

export function boardPageForFile() {
  before(async () => {
    assert.ok(harness && existsSync(join(harness, 'harness/index.html')), 'PLUMWEFT_WEB_HARNESS_DIST must name the built test pages');
    media = mkdtempSync(join(tmpdir(), 'pw-board-media-'));
    gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=48', '!', 'pngenc', '!', 'filesink', `location=${join(media, 'picture.png')}`);
    gst('videotestsrc', 'num-buffers=60', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!',
      'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${join(media, 'clip.webm')}`);
    web = await start_web_edition({ uiDir: harness });
  });

  after(async () => {
    await web?.close();
    if (media) rmSync(media, { recursive: true, force: true });
  });
}

export async function open({ failing = new Set() } = {}) {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: WIDTH, height: HEIGHT } });
  const page = await context.newPage();
  const errors = [];
  const requests = new Map();
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.route('**/harness-media/**', async (route) => {
    const id = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    requests.set(id, (requests.get(id) ?? 0) + 1);
    if (failing.has(id)) return route.fulfill({ status: 404, body: 'gone' });
    if (id.endsWith('.png')) return route.fulfill({ status: 200, contentType: 'image/png', body: readFileSync(join(media, 'picture.png')) });
    if (id.endsWith('.webm')) return route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(join(media, 'clip.webm')) });
    return route.fulfill({ status: 404, body: 'unknown' });
  });
  await page.goto(`${web.origin}/harness/index.html?page=board&lang=zh-CN`);
  await page.waitForSelector('body[data-board-ready="true"]');
  return { page, context, errors, requests };
}

export async function withPage(options, body) {
  const opened = await open(options);
  try {
    await body(opened);
    assert.deepEqual(opened.errors, []);
  } catch (error) {
    await screenshot(opened.page, `board-failure-${Date.now()}`);
    throw error;
  } finally {
    await opened.context.close();
  }
}

export async function frames(page, count = 2) {
  await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count,
  );
}

export async function load(page, state) {
  await page.evaluate((s) => globalThis.__plumweftBoard.load(s), state);
  await frames(page);
}

export const shell = (page) => page.evaluate(() => globalThis.__plumweftBoard.state());
export const calls = (page, name) => page.evaluate((n) => globalThis.__plumweftBoard.calls().filter((call) => !n || call.name === n), name);
export const itemOf = async (page, id) => (await shell(page)).project.items.find((item) => item.id === id);

export async function drag(page, from, to, { steps = 8 } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  await frames(page);
}
