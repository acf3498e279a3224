// The account dialog's canvas list in the desktop window (account_flow.mjs): a live canvas of
// the account, made on the service's web routes in Chromium, is listed with the desktop's
// line, its cloud history opens, and a picture of the dialog is kept for a look.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { sign_in_on_page, page_api } from '../web/browser.mjs';
import { present, WAIT, SHELL, press, waitForText, accountFlowForFile, EMAIL, openAccountDialog } from './account_flow.mjs';

const pictures = process.env.PLUMWEFT_DESKTOP_ARTEFACTS ?? null;

// The window's picture once it has painted what the page now holds.
async function picture(s, name) {
  if (!pictures) return;
  mkdirSync(pictures, { recursive: true });
  await s.run('await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));');
  writeFileSync(join(pictures, `${name}.png`), Buffer.from(await s.call('GET', '/screenshot'), 'base64'));
}

// The account's live canvas with one checkpoint, made from a browser profile of the account.
async function live_canvas_with_history(flow, name) {
  const canvasId = randomUUID();
  await flow.inChromium(`${flow.service.origin}/api/cloud/v1/me`, async (page) => {
    await sign_in_on_page(page, flow.service, EMAIL);
    const at = '2026-01-01T00:00:00.000Z';
    const project = { id: canvasId, name, createdAt: at, updatedAt: at, viewport: { x: 0, y: 0, zoom: 1 }, items: [] };
    const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project, assets: [] };
    const made = await page.evaluate(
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
    assert.equal(made.status, 201, JSON.stringify(made.body));
    const opened = await page_api(page, 'POST', `/canvases/${canvasId}/live/open`, { baseRevision: made.body.revision });
    assert.equal(opened.status, 200, JSON.stringify(opened.body));
  });
  await flow.service.control('POST', '/__test/live/checkpoint', { canvasId, accountId: flow.accountId });
  return canvasId;
}

describe('the account dialog canvas list in the desktop window', () => {
  const flow = accountFlowForFile();

  it('lists the account live canvas with the desktop line and opens its cloud history', async () => {
    await flow.signInFromPrompt();
    await live_canvas_with_history(flow, 'Desk board');
    await flow.withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      await openAccountDialog(s);
      await waitForText(s, '.account-canvases', '画布保存在你的云端账号，可以在其他设备上继续编辑，也可以导出画布包。');
      await press(s, '「Desk board」的云端历史');
      await waitForText(s, '.account-canvas-history', '恢复为副本');
      await picture(s, 'account-canvases-desktop');
      assert.equal(await s.run(present('.account-canvas-row [aria-label="打开「Desk board」"]')), true);
    });
  });
});
