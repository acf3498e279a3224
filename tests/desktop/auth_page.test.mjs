// The service's own sign-in page in the desktop window's engine, WebKitGTK, driven through
// WebKitWebDriver (tests/support/auth_page_flows.mjs holds the flows; the web suite drives
// the same ones in Chromium). The program's windows never leave the app origin, so the page
// shows in the suite's bare browser on the same engine, which accepts this run's service
// certificate and nothing more.

import { join } from 'node:path';
import { describe_auth_page_flows } from '../support/auth_page_flows.mjs';
import { startCloudService } from '../support/cloud_service.mjs';
import { buildDir, sleep, startSession } from './harness.mjs';
import { budget } from '../support/deadline.mjs';

const testBrowser = join(buildDir, 'tests/desktop/plumweft_test_browser');

async function poll(check, timeout) {
  const deadline = Date.now() + budget(timeout);
  for (;;) {
    if (await check()) return true;
    if (Date.now() > deadline) return false;
    await sleep(100);
  }
}

// One WebDriver session of the bare browser: a fresh, ephemeral profile.
function webkit_page(s) {
  // A missing element names the address and what the browser logged about its loads (a
  // page that did not load shows empty at the address asked for).
  const find = async (selector) => {
    const [found] = await s.call('POST', '/elements', { using: 'css selector', value: selector });
    if (found) return Object.values(found)[0];
    const loads = s.output().split('\n').filter((line) => line.startsWith('plumweft_test_browser:'));
    throw new Error(`no ${selector} at ${await s.call('GET', '/url')}\n${loads.join('\n')}`);
  };
  const page = {
    goto: (url) => s.call('POST', '/url', { url }),
    url: () => s.call('GET', '/url'),
    async fill(fields) {
      for (const [name, value] of Object.entries(fields)) {
        const input = await find(`input[name="${name}"]`);
        await s.call('POST', `/element/${input}/clear`, {});
        await s.call('POST', `/element/${input}/value`, { text: value });
      }
    },
    async submit() {
      await s.call('POST', `/element/${await find('button[type="submit"]')}/click`, {});
    },
    waitForURL: (expected, timeout) =>
      poll(async () => {
        const href = await page.url();
        return typeof expected === 'function' ? expected(new URL(href)) : href === expected;
      }, timeout),
    async waitFor(selector) {
      const shown = await poll(
        async () => (await s.call('POST', '/elements', { using: 'css selector', value: selector })).length > 0,
        15000,
      );
      if (!shown) throw new Error(`${selector} never showed at ${await page.url()}`);
    },
    textOf: async (selector) => s.call('GET', `/element/${await find(selector)}/text`),
    bodyText: () => page.textOf('body'),
    api: (method, path, body) =>
      s.run(
        `const [method, path, body] = arguments;
         const headers = { accept: 'application/json' };
         if (method !== 'GET') headers['X-Plumweft-CSRF'] = '1';
         // WebDriver hands an absent body over as null.
         if (body != null) headers['content-type'] = 'application/json';
         const res = await fetch('/api/cloud/v1' + path, {
           method,
           headers,
           body: body == null ? undefined : JSON.stringify(body),
           credentials: 'same-origin',
           redirect: 'error',
         });
         const text = await res.text();
         let json = null;
         try { json = JSON.parse(text); } catch {}
         return { status: res.status, body: json };`,
        method,
        path,
        body,
      ),
    async cookies() {
      return (await s.call('GET', '/cookie')).map(({ name, httpOnly }) => ({ name, httpOnly }));
    },
  };
  return page;
}

describe_auth_page_flows('WebKitGTK', async () => {
  const service = await startCloudService();
  const args = ['--allow-certificate', service.certificateFile, '--for-host', new URL(service.origin).hostname];
  return {
    service,
    origin: service.origin,
    async withPage(run) {
      const s = await startSession({ binary: testBrowser, args });
      try {
        return await run(webkit_page(s));
      } finally {
        await s.close();
      }
    },
    close: () => service.stop(),
  };
});
