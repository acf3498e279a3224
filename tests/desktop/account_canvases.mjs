// What the account_canvases_* files share: a service and a Chromium of the file's own (one account
// on the desktop window and on the web edition), and the page scripts and waits of both.
//
//   const c = accountCanvasesForFile();   // registers before/after; c.service, c.chromium

import { after, before } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';
import { SETTLED_SCRIPT } from '../support/live_checks.mjs';
import { launch_chromium } from '../web/browser.mjs';

export const SHELL = '[data-testid="editor-shell"]';
export const WAIT = { timeout: 90000 };

// A text dropped on the board becomes a note of the open canvas.
export const DROP_TEXT = `
  const transfer = new DataTransfer();
  transfer.setData('text/plain', arguments[0]);
  const board = document.querySelector('[role="application"]');
  const rect = board.getBoundingClientRect();
  const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: rect.left + 200, clientY: rect.top + 150 };
  board.dispatchEvent(new DragEvent('dragenter', at));
  board.dispatchEvent(new DragEvent('drop', at));
  return true;`;
export const ROWS = `return [...document.querySelectorAll('[role="list"] .canvas-row-title')].map((n) => n.textContent).sort();`;
export const ACTIVE = `const row = document.querySelector('.canvas-row.active');
  return row ? { title: row.querySelector('.canvas-row-title').textContent, count: Number(row.querySelector('.canvas-row-count').textContent || 0) } : null;`;

export const SYNCED = SETTLED_SCRIPT;

// Every request of the cloud API fails: the quota with a 503, the rest cut off (a network
// error as the window meets it); "*" stands for one path segment.
export async function cut_off_api(service) {
  await service.control('POST', '/__test/faults', { path: '/api/cloud/v1/quota', status: 503, code: 'unavailable' });
  for (let depth = 1; depth <= 5; depth++) {
    await service.control('POST', '/__test/faults', { path: `/api/cloud/v1${'/*'.repeat(depth)}`, drop: true });
  }
}

export async function until(what, probe) {
  const deadline = Date.now() + budget(WAIT.timeout);
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  throw new Error(`${what}: ${JSON.stringify(last)}`);
}

export function accountCanvasesForFile() {
  let service;
  let chromium;
  before(async () => {
    service = await startCloudService();
    chromium = await launch_chromium({ trust: [service] });
  });
  after(async () => {
    await chromium?.close();
    await service?.stop();
  });
  return {
    get service() {
      return service;
    },
    get chromium() {
      return chromium;
    },
  };
}
