// The web edition as users meet it: served by plumweft-cloud itself over TLS on its own
// origin, with the service's own headers and policy, in Debian's Chromium (never a
// downloaded browser) that trusts this run's service certificate and nothing more.
//
//   const web = await start_web_edition({ uiDir });   // uiDir: a built page folder, else the
//                                                     // service's embedded web edition
//   web.origin, web.service (tests/support/cloud_service.mjs), web.browser (playwright)
//   const web = await start_harness_edition();        // the same with the test pages of
//                                                     // ui/harness/ beside it (tests/web/run)
//   const web = harness_edition_for_suite();          // one harness edition around the file's
//                                                     // tests (registers before/after)
//   const { context, page, errors } = await open_page(web.browser, contextOptions)
//   await sign_in_on_page(page, web.service, email)   -> { accountId, expiresAt }
//   await web.close()

import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { codeSignIn, startCloudService } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));

export const artefacts = process.env.PLUMWEFT_WEB_ARTEFACTS ?? null;

// `trust`: the services whose server certificates this browser accepts, by the hash of
// their public keys; every other certificate error stays an error.
export async function launch_chromium({ trust = [] } = {}) {
  const args = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (trust.length > 0) args.push(`--ignore-certificate-errors-spki-list=${trust.map((s) => s.leafSpkiHash).join(',')}`);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args, timeout: budget(180000) });
  // Playwright's own waits (actions, waitForFunction, locators, navigation) in every context of
  // this browser scale like every other deadline.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(budget(30000));
    context.setDefaultNavigationTimeout(budget(30000));
    return context;
  };
  return browser;
}

export async function start_web_edition({ uiDir } = {}) {
  const service = await startCloudService({ uiDir });
  let browser;
  try {
    browser = await launch_chromium({ trust: [service] });
  } catch (error) {
    await service.stop();
    throw error;
  }
  return {
    service,
    browser,
    origin: service.origin,
    async close() {
      await browser.close();
      await service.stop();
    },
  };
}

// The web edition with the built test pages under /harness/, from the folder the runner names.
export function start_harness_edition() {
  const pages = process.env.PLUMWEFT_WEB_HARNESS_DIST;
  if (!pages || !existsSync(join(pages, 'harness/index.html'))) {
    throw new Error('PLUMWEFT_WEB_HARNESS_DIST must name the built test pages');
  }
  return start_web_edition({ uiDir: pages });
}

// The harness edition started before the file's first test and closed after its last; the
// answer reads through to it, so it can be taken at load time and used inside the tests.
// `ready(web)` runs once it is up: a file's own top-level before() would not wait for it.
export function harness_edition_for_suite({ ready } = {}) {
  let running;
  before(async () => {
    running = await start_harness_edition();
    await ready?.(edition);
  });
  after(async () => {
    await running?.close();
  });
  const edition = {
    get service() {
      return running.service;
    },
    get browser() {
      return running.browser;
    },
    get origin() {
      return running.origin;
    },
  };
  return edition;
}

// A new page whose uncaught errors gather in `errors`, so a test can require there were none.
export async function new_page(context) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  return { page, errors };
}

// A fresh browser profile (context) with one such page.
export async function open_page(browser, contextOptions) {
  const context = await browser.newContext(contextOptions);
  return { context, ...(await new_page(context)) };
}

// A JSON call of the web API from the page, as the web edition makes it: same origin, the
// session cookie, the CSRF header on everything but GET. Answers { status, body }.
export function page_api(page, method, path, body) {
  return page.evaluate(
    async ([method, path, body]) => {
      const headers = { accept: 'application/json' };
      if (method !== 'GET') headers['X-Plumweft-CSRF'] = '1';
      if (body !== undefined) headers['content-type'] = 'application/json';
      const res = await fetch(`/api/cloud/v1${path}`, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin',
        redirect: 'error',
      });
      const text = await res.text();
      let json = null;
      try {
        json = JSON.parse(text);
      } catch {}
      return { status: res.status, body: json };
    },
    [method, path, body],
  );
}

// Signs the page's browser profile in by e-mailed code through the web API (the page must
// show the service's origin); the account must exist (service.createAccount).
export function sign_in_on_page(page, service, email) {
  const must = async (path, body, status) => {
    const answer = await page_api(page, 'POST', path, body);
    if (answer.status !== status) throw new Error(`POST ${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
    return answer.body;
  };
  return codeSignIn(service, email, {
    request: async (address) => (await must('/auth/otp/request', { email: address }, 202)).challenge,
    verify: (challenge, token) => must('/auth/otp/verify', { challenge, token }, 200),
  });
}

export async function screenshot(page, name) {
  if (artefacts) await page.screenshot({ path: join(artefacts, `${name}.png`) });
}
