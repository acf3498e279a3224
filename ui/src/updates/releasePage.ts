// The release the maker's website names, read from its ld+json metadata when the update
// service cannot be reached. Such a release is never installable from the program.

import { WEBSITE_ADDRESS } from '../frame/i18n/releases';
import { parseReleaseVersion, compareVersions } from './versions';

const MAX_PAGE = 2097152;
const MAX_DEPTH = 4;
const ACCEPTED_ENDINGS = ['.exe', '.zip', '.dmg', '.tar.xz'];

export interface ReleasePage {
  readonly html: string;
  readonly url: string;
  readonly platform: string;
}

export interface WebsiteSettings {
  readonly root: string;
  readonly hosts: readonly string[];
}

function website_hosts(root: string): string[] {
  const host = new URL(root).hostname.replace(/^www\./, '');
  return [host, `www.${host}`];
}

export const WEBSITE: WebsiteSettings = { root: WEBSITE_ADDRESS, hosts: website_hosts(WEBSITE_ADDRESS) };

/** The address resolved against the website root when it is https on a website host, with
 *  no port other than the root's (the product's root has none) and no credentials; otherwise
 *  null. */
export function trustedReleaseUrl(url: string, website: WebsiteSettings = WEBSITE): URL | null {
  let parsed: URL;
  let root: URL;
  try {
    parsed = new URL(url, website.root);
    root = new URL(website.root);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'https:' || parsed.port !== root.port || parsed.username !== '' || parsed.password !== '') return null;
  return website.hosts.includes(parsed.hostname) ? parsed : null;
}

const WORD = (word: string) => new RegExp(`(^|[^a-z0-9])${word}($|[^a-z0-9])`);
const X64_WORDS = [WORD('x64'), WORD('x86_64'), WORD('amd64')];

/** Whether an operating-system entry names the platform. */
export function platformMatches(entry: string, platform: string): boolean {
  const text = entry.toLowerCase();
  const x64 = X64_WORDS.some((word) => word.test(text));
  if (platform === 'linux-x86_64') return text.includes('linux') && x64;
  if (platform === 'windows-x86_64') return text.includes('windows') && (WORD('x64').test(text) || WORD('x86_64').test(text));
  return false;
}

// A download path that suits the platform: its own package ending, no other architecture,
// and, when the entry lists its systems or URLs, the architecture named.
function path_suits(path: string, platform: string, listed: boolean): boolean {
  const lower = path.toLowerCase();
  if (['arm64', 'aarch64', 'macos'].some((other) => lower.includes(other))) return false;
  const architecture = ['x64', 'x86_64', ...(platform === 'linux-x86_64' ? ['amd64'] : [])];
  if (listed && !architecture.some((name) => lower.includes(name))) return false;
  if (platform === 'linux-x86_64') return lower.endsWith('.tar.xz');
  if (platform === 'windows-x86_64') return lower.endsWith('.exe') || lower.endsWith('.zip');
  return false;
}

function collect(value: unknown, depth: number, into: Record<string, unknown>[]): void {
  if (depth > MAX_DEPTH) return;
  if (Array.isArray(value)) {
    for (const element of value) collect(element, depth + 1, into);
    return;
  }
  if (typeof value !== 'object' || value === null) return;
  const record = value as Record<string, unknown>;
  into.push(record);
  if ('@graph' in record) collect(record['@graph'], depth + 1, into);
}

function texts(value: unknown): { list: string[]; listed: boolean } | null {
  if (typeof value === 'string') return { list: [value], listed: false };
  if (Array.isArray(value) && value.every((entry) => typeof entry === 'string')) return { list: value as string[], listed: true };
  return null;
}

/** The newest release the page offers for the platform, or null when it offers none for it. */
export function readReleasePage(page: ReleasePage, website: WebsiteSettings = WEBSITE): { version: string } | null {
  if (!trustedReleaseUrl(page.url, website)) throw new Error('Untrusted release source');
  if (page.html.length > MAX_PAGE) throw new Error('Release source too large');
  const document = new DOMParser().parseFromString(page.html, 'text/html');
  const records: Record<string, unknown>[] = [];
  for (const script of Array.from(document.querySelectorAll('script[type="application/ld+json"]'))) {
    try {
      collect(JSON.parse(script.textContent ?? ''), 0, records);
    } catch {
      // A block that is not JSON says nothing.
    }
  }
  let found = false;
  const kept: string[] = [];
  for (const record of records) {
    if (record['@type'] !== 'SoftwareApplication' || record.name !== 'Plumweft') continue;
    found = true;
    const systems = texts(record.operatingSystem);
    if (!systems || !systems.list.some((entry) => platformMatches(entry, page.platform))) continue;
    const version = record.softwareVersion;
    const urls = texts(record.downloadUrl);
    if (typeof version !== 'string' || parseReleaseVersion(version) === null || !urls || urls.list.length === 0) {
      throw new Error('Invalid release metadata');
    }
    const paths = urls.list.map((url) => {
      const trusted = trustedReleaseUrl(url, website);
      if (!trusted) throw new Error('Untrusted release source');
      const path = trusted.pathname;
      const lower = path.toLowerCase();
      if (!path.startsWith('/downloads/') || !ACCEPTED_ENDINGS.some((ending) => lower.endsWith(ending))) {
        throw new Error('Invalid download metadata');
      }
      return path;
    });
    const listed = systems.listed || urls.listed;
    if (!paths.some((path) => path_suits(path, page.platform, listed))) {
      if (!listed) throw new Error('Incompatible download metadata');
      continue;
    }
    kept.push(version);
  }
  if (!found) throw new Error('No release metadata');
  if (kept.length === 0) return null;
  const newest = kept.reduce((best, version) => (compareVersions(version, best) > 0 ? version : best));
  return { version: newest };
}
