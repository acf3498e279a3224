import { describe, expect, it } from 'vitest';
import { platformMatches, readReleasePage, trustedReleaseUrl, type WebsiteSettings } from './releasePage';

const SITE: WebsiteSettings = { root: 'https://plumweft.example/', hosts: ['plumweft.example', 'www.plumweft.example'] };
const PAGE_URL = 'https://plumweft.example/zh/';

function page(...blocks: unknown[]): { html: string; url: string; platform: string } {
  const scripts = blocks
    .map((block) => `<script type="application/ld+json">${typeof block === 'string' ? block : JSON.stringify(block)}</script>`)
    .join('');
  return { html: `<html><head>${scripts}</head><body></body></html>`, url: PAGE_URL, platform: 'linux-x86_64' };
}

function app(fields: Record<string, unknown>): Record<string, unknown> {
  return {
    '@type': 'SoftwareApplication',
    name: 'Plumweft',
    operatingSystem: 'Linux x86_64',
    softwareVersion: '1.2.0',
    downloadUrl: 'https://plumweft.example/downloads/plumweft-1.2.0-linux-x86_64.tar.xz',
    ...fields,
  };
}

describe('readReleasePage', () => {
  it.each([
    ['a Linux tarball', [app({})], { version: '1.2.0' }],
    ['the newest of several, inside @graph', [{ '@graph': [app({ softwareVersion: '1.3.0' }), app({ softwareVersion: '1.10.0' })] }], { version: '1.10.0' }],
    ['"amd64" names the architecture', [app({ operatingSystem: ['Linux amd64'], downloadUrl: ['/downloads/plumweft-amd64.tar.xz'] })], { version: '1.2.0' }],
    ['a Windows-only entry is skipped', [app({ operatingSystem: 'Windows x64', downloadUrl: '/downloads/plumweft.exe' })], null],
    ['a listed arm64 tarball is skipped', [app({ downloadUrl: ['/downloads/plumweft-arm64.tar.xz'] })], null],
    ['listed without an architecture is skipped', [app({ operatingSystem: ['Linux x86_64'], downloadUrl: ['/downloads/plumweft.tar.xz'] })], null],
    ['a block that is not JSON is skipped', ['{not json', app({})], { version: '1.2.0' }],
    ['a zip does not suit Linux when a tarball is listed too', [app({ downloadUrl: ['/downloads/p-x64.zip', '/downloads/p-x64.tar.xz'] })], { version: '1.2.0' }],
  ])('%s', (_name, blocks, expected) => {
    expect(readReleasePage(page(...blocks), SITE)).toEqual(expected);
  });

  it.each([
    ['no SoftwareApplication of the name', [{ '@type': 'SoftwareApplication', name: 'Other' }], 'No release metadata'],
    ['an arm64 tarball given as a text', [app({ downloadUrl: '/downloads/plumweft-arm64.tar.xz' })], 'Incompatible download metadata'],
    ['a bad version', [app({ softwareVersion: '01.2.0' })], 'Invalid release metadata'],
    ['no download', [app({ downloadUrl: [] })], 'Invalid release metadata'],
    ['a download that is no text', [app({ downloadUrl: ['/downloads/a.tar.xz', 3] })], 'Invalid release metadata'],
    ['a download elsewhere', [app({ downloadUrl: 'https://evil.example/downloads/a.tar.xz' })], 'Untrusted release source'],
    ['a download outside /downloads/', [app({ downloadUrl: '/files/a.tar.xz' })], 'Invalid download metadata'],
    ['an unknown ending', [app({ downloadUrl: '/downloads/a.deb' })], 'Invalid download metadata'],
  ])('%s fails', (_name, blocks, message) => {
    expect(() => readReleasePage(page(...blocks), SITE)).toThrow(message);
  });

  it('ignores what lies more than four levels down', () => {
    let nested: unknown = app({});
    for (let i = 0; i < 5; i += 1) nested = [nested];
    expect(() => readReleasePage(page(nested), SITE)).toThrow('No release metadata');
  });

  it('refuses an untrusted or oversized page', () => {
    expect(() => readReleasePage({ ...page(app({})), url: 'https://plumweft.example:8443/' }, SITE)).toThrow('Untrusted release source');
    expect(() => readReleasePage({ ...page(app({})), html: 'x'.repeat(2097153) }, SITE)).toThrow('Release source too large');
  });
});

describe('trustedReleaseUrl and platformMatches', () => {
  it.each([
    ['/downloads/a', true],
    ['https://www.plumweft.example/x', true],
    ['http://plumweft.example/x', false],
    ['https://user@plumweft.example/x', false],
    ['https://plumweft.example:444/x', false],
    ['https://plumweft.example.evil/x', false],
  ])('%s trusted: %s', (url, trusted) => {
    expect(trustedReleaseUrl(url, SITE) !== null).toBe(trusted);
  });

  it.each([
    ['https://site.test:8443/downloads/a', true],
    ['/downloads/a', true],
    ['https://site.test/downloads/a', false],
    ['https://site.test:8444/downloads/a', false],
  ])('under a root with a port, %s trusted: %s', (url, trusted) => {
    const site: WebsiteSettings = { root: 'https://site.test:8443/', hosts: ['site.test', 'www.site.test'] };
    expect(trustedReleaseUrl(url, site) !== null).toBe(trusted);
  });

  it.each([
    ['Linux x86_64', true],
    ['linux (x64)', true],
    ['Ubuntu Linux amd64', true],
    ['Linux arm64', false],
    ['Linux x640', false],
    ['Windows x64', false],
  ])('%s', (entry, matches) => {
    expect(platformMatches(entry, 'linux-x86_64')).toBe(matches);
  });
});
