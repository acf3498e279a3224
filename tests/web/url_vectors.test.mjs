// The URL vectors of the core's address parser (testdata/remote/url_vectors.json) read by
// Chromium's own URL parser: the core reads an address as the browser that handed it over
// does. A vector's "chromium" names where Chromium departs from the URL Standard (a space
// in a host); the core keeps to the standard there and refuses the address.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launch_chromium } from './browser.mjs';

const vectors = JSON.parse(readFileSync(new URL('../../testdata/remote/url_vectors.json', import.meta.url), 'utf8'));

describe('URL vectors in Chromium', () => {
  let browser;

  before(async () => {
    browser = await launch_chromium();
  });

  after(async () => {
    await browser?.close();
  });

  it('parses each vector as the core does', async () => {
    const page = await browser.newPage();
    const seen = await page.evaluate((cases) => cases.map(({ input, base }) => {
      try {
        return new URL(input, base).href;
      } catch {
        return null;
      }
    }), vectors);
    const differences = vectors
      .map((vector, i) => ({ input: vector.input, base: vector.base, expected: vector.chromium ?? vector.href, chromium: seen[i] }))
      .filter((row) => row.expected !== row.chromium);
    assert.deepEqual(differences, []);
  });
});
