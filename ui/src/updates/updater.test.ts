import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { set_host_transport } from '../frame/bridge/transport';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost';
import { checkForUpdate, downloadUpdate, installUpdate, resetUpdateHandle } from './updater';

const SITE = { root: 'https://plumweft.example/', hosts: ['plumweft.example'] };
let host: FakeHost;

beforeEach(() => {
  host = fake_host();
  set_host_transport(host);
  resetUpdateHandle();
});
afterEach(() => set_host_transport(null));

function answer(command: string, value: unknown | (() => unknown)) {
  host.answers.set(command, () => (typeof value === 'function' ? (value as () => unknown)() : value));
}

describe('checkForUpdate', () => {
  it('answers the update service, or the running version when it offers none', async () => {
    answer('updater.check', { version: '1.2.0', notes: 'n', manifest: { notes_by_language: { en: ' Better ', 'zh-TW': '' } } });
    expect(await checkForUpdate(SITE, true)).toEqual({ version: '1.2.0', installable: true, notes: 'n', notesByLanguage: { en: 'Better' } });
    answer('updater.check', null);
    expect(await checkForUpdate(SITE, true)).toEqual({ version: '1.1.2' });
  });

  it('falls back to the website, whose release is not installable', async () => {
    answer('updater.check', () => {
      throw new Error('Update service answered 404');
    });
    const html = `<script type="application/ld+json">${JSON.stringify({
      '@type': 'SoftwareApplication',
      name: 'Plumweft',
      operatingSystem: 'Linux x86_64',
      softwareVersion: '1.3.0',
      downloadUrl: '/downloads/plumweft-1.3.0-linux-x86_64.tar.xz',
    })}</script>`;
    answer('fetch_update_page', { html, url: 'https://plumweft.example/', platform: 'linux-x86_64' });
    expect(await checkForUpdate(SITE, true)).toEqual({ version: '1.3.0', updateServiceUnavailable: true });
    answer('fetch_update_page', () => {
      throw new Error('offline');
    });
    await expect(checkForUpdate(SITE, true)).rejects.toThrow('offline');
  });

  it('is for the desktop only', async () => {
    await expect(checkForUpdate(SITE, false)).rejects.toThrow('Desktop update checks only');
  });
});

describe('download and install', () => {
  it('reports progress from the host events and installs only a verified download', async () => {
    await expect(downloadUpdate(() => undefined)).rejects.toThrow('No checked update');
    answer('updater.check', { version: '1.2.0', notes: '', manifest: {} });
    await checkForUpdate(SITE, true);
    await expect(installUpdate()).rejects.toThrow('No verified update');

    const seen: unknown[] = [];
    const download = downloadUpdate((progress) => seen.push(progress));
    host.fire('updater-progress', { event: 'Started', data: { contentLength: 300 } });
    host.fire('updater-progress', { event: 'Progress', data: { chunkLength: 100 } });
    host.fire('updater-progress', { event: 'Progress', data: { chunkLength: 200 } });
    host.calls.find((call) => call.command === 'updater.download')?.resolve(null);
    await download;
    expect(seen).toEqual([{ downloaded: 0, total: 300 }, { downloaded: 100, total: 300 }, { downloaded: 300, total: 300 }]);
    expect(host.listeners.get('updater-progress')?.size ?? 0).toBe(0);

    const markers: unknown[] = [];
    host.answers.set('desktop_reopen_after_update', (args) => markers.push(args));
    answer('updater.install', null);
    answer('process.restart', null);
    await installUpdate();
    expect(markers).toEqual([{ pending: true }]);
  });

  it('a failing install takes the reopen marker away again', async () => {
    answer('updater.check', { version: '1.2.0', notes: '', manifest: {} });
    await checkForUpdate(SITE, true);
    answer('updater.download', null);
    await downloadUpdate(() => undefined);
    const markers: unknown[] = [];
    host.answers.set('desktop_reopen_after_update', (args) => {
      markers.push(args);
      throw new Error('marker failed');
    });
    answer('updater.install', () => {
      throw new Error('install: the package is signed for another version');
    });
    await expect(installUpdate()).rejects.toThrow('signed for another version');
    expect(markers).toEqual([{ pending: true }, { pending: false }]);
  });
});
