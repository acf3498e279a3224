import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../testing/fakeHost';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

let host: FakeHost;

async function settle_with(answers: Record<string, () => unknown>, languages: string[] = ['en-US']) {
  vi.resetModules();
  vi.stubGlobal('navigator', { ...navigator, languages, language: languages[0] });
  host = fake_host();
  host.answers.set('cloud_auth_metadata', () => ({ generation: 0, accountId: null }));
  for (const [command, answer] of Object.entries(answers)) host.answers.set(command, answer);
  (await import('../bridge/transport')).set_host_transport(host);
  return (await import('./settle')).settle_ui_language;
}

beforeEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe('settle_ui_language on the desktop', () => {
  it('takes the install language and does not ask for the system language', async () => {
    const asked = vi.fn(() => 'zh-TW');
    const settle = await settle_with({ get_install_language: () => 'en', get_system_language: asked }, ['zh-CN']);
    await expect(settle()).resolves.toBe('en');
    expect(asked).not.toHaveBeenCalled();
  });

  it.each<[string, Record<string, () => unknown>, string[], string]>([
    ['an invalid install language, then the system language', { get_install_language: () => 'fr', get_system_language: () => 'zh_HK' }, ['en'], 'zh-TW'],
    ['failing calls, then the browser', { get_install_language: () => { throw 'boom'; }, get_system_language: () => { throw 'boom'; } }, ['zh-SG'], 'zh-CN'],
    ['a malformed system language', { get_install_language: () => null, get_system_language: () => 'zh TW' }, ['fr-FR'], 'en'],
    ['a system language that maps to nothing comes before the browser', { get_install_language: () => null, get_system_language: () => '__' }, ['zh-TW'], 'zh-TW'],
  ])('%s', async (_, answers, languages, expected) => {
    const settle = await settle_with(answers, languages);
    await expect(settle()).resolves.toBe(expected);
  });

  it('answers a stored preference without asking the core, and computes once per page', async () => {
    localStorage.setItem('brolt-preferences-v1', '{"language":"zh-TW"}');
    const install = vi.fn(() => 'en');
    const settle = await settle_with({ get_install_language: install });
    await expect(settle()).resolves.toBe('zh-TW');
    localStorage.clear();
    await expect(settle()).resolves.toBe('zh-TW');
    expect(install).not.toHaveBeenCalled();
  });

  it('sends the generation with its questions', async () => {
    const seen: unknown[] = [];
    const settle = await settle_with({ get_install_language: () => 'en' });
    host.answers.set('get_install_language', (args) => (seen.push(args), 'en'));
    await settle();
    expect(seen).toEqual([{ expectedGeneration: 0 }]);
  });
});
