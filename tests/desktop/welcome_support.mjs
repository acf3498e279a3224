// What the welcome_canvas_* files share: a service of the file's own, signed-in sessions of the
// desktop window on it, and what the window and the service show of the welcome canvas.
//
//   const w = welcomeForFile();     // registers before/after; w.service
//   const { session, home, env } = await w.signed_in_session(email)

import { after, before } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

export const SHELL = '[data-testid="editor-shell"]';
// The window follows the system's language: the suite's may be either.
export const NAMES = ['欢迎来到苇匣', 'Welcome to Plumweft'];
export const LONG = { timeout: 60000, interval: 250 };

export const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

export function welcomeForFile() {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  const audit = (accountId) => service.control('GET', `/__test/audit?accountId=${accountId}`);
  const completions = async () =>
    (await service.control('GET', '/__test/requests')).requests.filter(
      (entry) => entry.method === 'POST' && entry.path === '/api/cloud/v1/account/welcome/complete' && entry.status === 200,
    ).length;

  // Signed in on a first start; the second start opens the main view.
  async function signed_in_session(email) {
    const home = makeHome();
    const env = cloudEnv(service);
    const first = await startSession({ home, env });
    try {
      await signInThroughCommands(first, service, email);
    } finally {
      await first.close({ keepHome: true });
    }
    const session = await startSession({ home, env });
    await session.waitFor(present(SHELL), { timeout: 20000 });
    return { session, home, env };
  }

  const welcome_on_view = (session) =>
    waitUntil(
      'the welcome canvas open with three decoded pictures',
      () =>
        session.run(`
          const names = arguments[0];
          const active = document.querySelector('.canvas-row.active .canvas-row-title')?.textContent ?? '';
          const pictures = [...document.querySelectorAll('[data-item-id] img')].filter((img) => img.naturalWidth > 0);
          return names.includes(active) && pictures.length === 3;`, NAMES),
      LONG,
    );

  return {
    get service() {
      return service;
    },
    audit,
    completions,
    signed_in_session,
    welcome_on_view,
  };
}
