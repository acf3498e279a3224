// What the welcome_canvas_* files share: a web edition of the file's own, devices as fresh
// browser profiles signed in to an account, and what they and the service show of the welcome
// canvas.
//
//   const w = welcomeEditionForFile();   // registers before/after; w.service

import { after, before } from 'node:test';
import { budget, waitUntil } from '../support/deadline.mjs';
import { open_page, screenshot, sign_in_on_page, start_web_edition } from './browser.mjs';

export const SHELL = '[data-testid="editor-shell"]';
export const NAMES = { 'zh-CN': '欢迎来到苇匣', 'zh-TW': '歡迎來到苇匣', en: 'Welcome to Plumweft' };
export const TITLES = { 'zh-CN': '收集灵感，摆在一张画布上', 'zh-TW': '收集靈感，擺在一張畫布上', en: 'Collect what inspires you, on one canvas' };

export const LONG = { timeout: 60000, interval: 250 };

let web;

export function welcomeEditionForFile() {
  before(async () => {
    web = await start_web_edition();
  });
  after(async () => {
    await web?.close();
  });
  return {
    get service() {
      return web.service;
    },
  };
}

export async function device(email, locale) {
  const { context, page, errors } = await open_page(web.browser, { locale, viewport: { width: 1440, height: 960 } });
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=${locale}`);
  await page.waitForSelector(SHELL);
  return { context, page, errors };
}

// The pictures of the open canvas that the board shows decoded.
export const shown_pictures = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-item-id] img')].filter((img) => img.naturalWidth > 0).length);

export const active_title = (page) => page.locator('.canvas-row.active .canvas-row-title').first().textContent({ timeout: 1000 }).catch(() => null);

export const audit = (accountId) => web.service.control('GET', `/__test/audit?accountId=${accountId}`);

// What the page showed when a wait gave up: the rows, the sync state, the board's notice and
// each picture's state, so a failure in a run's log says which part of the flow stopped.
async function page_state(page) {
  return page
    .evaluate(() => ({
      rows: [...document.querySelectorAll('.canvas-row')].map((row) => `${row.classList.contains('active') ? '*' : ''}${row.textContent?.trim().slice(0, 60)}`),
      sync: document.querySelector('.sync-state')?.getAttribute('data-sync-status') ?? null,
      notices: [...document.querySelectorAll('[role="alert"], [role="status"]')].map((node) => node.textContent?.trim()).filter(Boolean),
      pictures: [...document.querySelectorAll('[data-item-id] img')].map((img) => (img.naturalWidth > 0 ? 'decoded' : img.complete ? 'broken' : 'loading')),
      busy: document.querySelectorAll('[data-item-id] [aria-busy="true"]').length,
    }))
    .then((state) => JSON.stringify(state))
    .catch((error) => `page state unreadable: ${error}`);
}

export async function welcome_shown(page, locale) {
  try {
    await waitUntil(`the welcome canvas "${NAMES[locale]}" to be active`, async () => (await active_title(page)) === NAMES[locale], LONG);
    await page.getByText(TITLES[locale], { exact: true }).waitFor({ timeout: budget(30000) });
    await waitUntil('three decoded pictures on the welcome canvas', async () => (await shown_pictures(page)) === 3, LONG);
  } catch (error) {
    await screenshot(page, `welcome-failed-${locale}-${Date.now()}`).catch(() => {});
    throw new Error(`${error.message}; the page showed ${await page_state(page)}`, { cause: error });
  }
}
