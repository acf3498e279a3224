import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../testing/fakeHost';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const B = 'account_7d0e3b1a-0b6c-4e5f-8a9b-1c2d3e4f5a6b';

type Bridge = typeof import('./workspaceBridge');
let bridge: Bridge;
let host: FakeHost;
let language: typeof import('../i18n/language');

beforeEach(async () => {
  vi.resetModules();
  host = fake_host();
  (await import('./transport')).set_host_transport(host);
  bridge = await import('./workspaceBridge');
  language = await import('../i18n/language');
  language.set_ui_language('zh-CN');
});

afterEach(() => {
  vi.restoreAllMocks();
});

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function pending(command: string) {
  const call = host.calls.find((c) => c.command === command);
  if (!call) throw new Error(`no pending ${command}; calls: ${host.calls.map((c) => c.command).join()}`);
  host.calls.splice(host.calls.indexOf(call), 1);
  return call;
}

function session(accountId: string, current = () => true) {
  return {
    accountId,
    assertCurrent() {
      if (!current()) throw new Error('Session ended');
    },
  };
}

async function start_at(generation: number, accountId: string | null = null) {
  host.answers.set('cloud_auth_metadata', () => ({ generation, accountId, mode: 'local' }));
  await bridge.load_native_session();
}

describe('native session metadata', () => {
  it('asks once for two data commands issued before it arrives', async () => {
    const first = bridge.invoke_with_generation('load_workspace');
    const second = bridge.invoke_with_generation('list_backups', { limit: 3 });
    await tick();
    expect(host.calls.map((c) => c.command)).toEqual(['cloud_auth_metadata']);
    pending('cloud_auth_metadata').resolve({ generation: 4, accountId: null });
    await tick();
    expect(host.calls.map((c) => [c.command, c.args])).toEqual([
      ['load_workspace', { expectedGeneration: 4 }],
      ['list_backups', { limit: 3, expectedGeneration: 4 }],
    ]);
    pending('load_workspace').resolve('w');
    pending('list_backups').resolve([]);
    await expect(first).resolves.toBe('w');
    await expect(second).resolves.toEqual([]);
  });

  it('forgets a failed load so that the next call asks again', async () => {
    const first = bridge.invoke_with_generation('load_workspace');
    await tick();
    pending('cloud_auth_metadata').reject('cloud_state_failed');
    await expect(first).rejects.toThrow('cloud_state_failed');
    const second = bridge.load_native_session();
    await tick();
    pending('cloud_auth_metadata').resolve({ generation: 1, accountId: A });
    await second;
    expect(bridge.adopted_generation()).toBe(1);
  });

  it.each([
    ['negative', -1],
    ['fractional', 1.5],
    ['text', '3'],
    ['beyond the safe range', 2 ** 53],
  ])('refuses a %s generation and retries next time', async (_, generation) => {
    const load = bridge.load_native_session();
    await tick();
    pending('cloud_auth_metadata').resolve({ generation, accountId: null });
    await expect(load).rejects.toThrow('Invalid native session metadata');
    void bridge.load_native_session();
    await tick();
    expect(host.calls.map((c) => c.command)).toEqual(['cloud_auth_metadata']);
  });

  it('ignores metadata older than what a sign-in event already adopted', async () => {
    bridge.adopt_native_session({ generation: 5, accountId: A });
    const load = bridge.load_native_session();
    await tick();
    pending('cloud_auth_metadata').resolve({ generation: 3, accountId: B });
    await load;
    expect(bridge.adopted_generation()).toBe(5);
  });

  it('fails metadata of the same generation with another account', async () => {
    bridge.adopt_native_session({ generation: 2, accountId: A });
    const load = bridge.load_native_session();
    await tick();
    pending('cloud_auth_metadata').resolve({ generation: 2, accountId: B });
    await expect(load).rejects.toThrow('Inconsistent native session metadata');
  });
});

describe('adopt_native_session', () => {
  it.each<[string, { generation: unknown; accountId: unknown }, string]>([
    ['an account id that breaks the rule', { generation: 3, accountId: 'account_ABC' }, 'Invalid cloud account'],
    ['the nil account', { generation: 3, accountId: 'account_00000000-0000-0000-0000-000000000000' }, 'Invalid cloud account'],
    ['a lower generation', { generation: 1, accountId: A }, 'Stale native session'],
    ['a generation that is not an integer', { generation: '9', accountId: A }, 'Stale native session'],
    ['the same generation, another account', { generation: 2, accountId: null }, 'Inconsistent native session metadata'],
  ])('refuses %s', (_, status, message) => {
    bridge.adopt_native_session({ generation: 2, accountId: A });
    expect(() => bridge.adopt_native_session(status)).toThrow(message);
    expect(bridge.adopted_generation()).toBe(2);
  });

  it('accepts the same generation while the account is still unknown, and a raise with any account', () => {
    bridge.adopt_native_session({ generation: 0, accountId: A });
    bridge.adopt_native_session({ generation: 0, accountId: A });
    bridge.adopt_native_session({ generation: 1, accountId: null });
    expect(bridge.adopted_generation()).toBe(1);
  });
});

describe('invoke_with_generation', () => {
  it('sends a byte body unchanged with the generation header and no key', async () => {
    await start_at(7);
    const bytes = new Uint8Array([1, 2, 3]);
    const call = bridge.invoke_with_generation('import_bytes', bytes, { headers: { 'x-name': 'a%20b.png' } });
    await tick();
    const sent = pending('import_bytes');
    expect(sent.args).toBe(bytes);
    expect(sent.options?.headers).toEqual({ 'x-name': 'a%20b.png', 'x-plumweft-generation': '7' });
    sent.resolve({ id: 'x' });
    await expect(call).resolves.toEqual({ id: 'x' });
  });

  it.each<[string, ArrayBuffer | ArrayBufferView]>([
    ['an ArrayBuffer', new ArrayBuffer(2)],
    ['a Uint8ClampedArray', new Uint8ClampedArray([1, 2])],
    ['a DataView', new DataView(new ArrayBuffer(4), 1, 2)],
    ['a Float32Array', new Float32Array([1])],
  ])('treats %s as a byte body', async (_, bytes) => {
    await start_at(4);
    void bridge.invoke_with_generation('import_rgba', bytes);
    await tick();
    const sent = pending('import_rgba');
    expect(sent.args).toBe(bytes);
    expect(sent.options?.headers).toEqual({ 'x-plumweft-generation': '4' });
  });

  it('does not change the caller’s arguments', async () => {
    await start_at(2);
    const args = { workspace: { projects: [] } };
    void bridge.invoke_with_generation('save_workspace', args);
    await tick();
    expect(pending('save_workspace').args).toEqual({ ...args, expectedGeneration: 2 });
    expect(args).toEqual({ workspace: { projects: [] } });
  });

  it('refuses a save answer that arrives after a switch adopted a new generation', async () => {
    await start_at(1, A);
    const save = bridge.invoke_with_generation('save_workspace', { workspace: {} });
    await tick();
    const saved = pending('save_workspace');
    const select = bridge.select_workspace(session(A), 'cloud');
    await tick();
    pending('cloud_workspace_select').resolve({ generation: 2, accountId: A, assetsDir: '/a/assets' });
    await select;
    saved.resolve(null);
    await expect(save).rejects.toThrow('Workspace changed');
  });

  it('re-throws every failure in the interface language', async () => {
    await start_at(1);
    language.set_ui_language('en');
    const call = bridge.invoke_with_generation('import_files', { paths: ['/x'] });
    await tick();
    pending('import_files').reject('无法读取 x.png：无法写入素材：disk full');
    await expect(call).rejects.toThrow(new Error('Could not read x.png: Could not write media: disk full'));
    language.set_ui_language('zh-CN');
    const again = bridge.invoke_with_generation('import_files', { paths: ['/x'] });
    await tick();
    pending('import_files').reject('无法导入空文件');
    await expect(again).rejects.toThrow(new Error('无法导入空文件'));
  });
});

describe('guarded_invoke', () => {
  it('performs no account check in local mode without an expected account', async () => {
    await start_at(3, A);
    const call = bridge.guarded_invoke('cloud_outbox_list');
    await tick();
    const sent = pending('cloud_outbox_list');
    expect(sent.args).toEqual({ expectedGeneration: 3 });
    sent.reject('cloud_stale_session');
    // Command errors pass through untranslated, also in another language.
    await expect(call).rejects.toBe('cloud_stale_session');
  });

  it('refuses a call for an account that is not the native one', async () => {
    await start_at(3, A);
    await expect(bridge.guarded_invoke('cloud_api_request', {}, B)).rejects.toThrow('Workspace changed');
    expect(host.calls).toEqual([]);
  });

  it('in cloud mode fails after a sign-out raised the generation, until the workspace is selected again', async () => {
    await start_at(1, A);
    const select = bridge.select_workspace(session(A), 'cloud');
    await tick();
    pending('cloud_workspace_select').resolve({ generation: 2, accountId: A, assetsDir: '/a' });
    await select;
    bridge.adopt_native_session({ generation: 3, accountId: null });
    await expect(bridge.guarded_invoke('cloud_live_bindings')).rejects.toThrow('Workspace changed');
    const local = bridge.select_workspace(null, 'local');
    await tick();
    pending('cloud_workspace_select').resolve({ generation: 4, accountId: null, assetsDir: '/local' });
    await local;
    void bridge.guarded_invoke('cloud_live_bindings');
    await tick();
    expect(pending('cloud_live_bindings').args).toEqual({ expectedGeneration: 4 });
  });

  it('drops an answer whose generation moved during the call', async () => {
    await start_at(1);
    const call = bridge.guarded_invoke('cloud_transfer_get', { key: 'k' });
    await tick();
    bridge.adopt_native_session({ generation: 2, accountId: A });
    pending('cloud_transfer_get').resolve({ value: 1 });
    await expect(call).rejects.toThrow('Workspace changed');
  });
});

// The core refuses a call that reaches it after a switch as a stale session; the page must
// see the same drop as for an answer that arrives late, not a session failure.
describe.each([
  ['guarded_invoke', 'cloud_api_request', () => bridge.guarded_invoke('cloud_api_request', { path: '/quota' })],
  ['invoke_with_generation', 'save_workspace', () => bridge.invoke_with_generation('save_workspace', {})],
] as const)('%s across a switch', (_name, command, start) => {
  it('drops the failure of a call whose generation moved', async () => {
    await start_at(1, A);
    const call = start();
    await tick();
    bridge.adopt_native_session({ generation: 2, accountId: A });
    pending(command).reject('cloud_stale_session');
    await expect(call).rejects.toThrow(new Error('Workspace changed'));
  });

  it('passes the failure on when no switch happened', async () => {
    await start_at(1, A);
    const call = start();
    await tick();
    pending(command).reject('cloud_storage_failed');
    await expect(call).rejects.not.toThrow('Workspace changed');
  });
});

describe('run_guarded and run_scope_transition', () => {
  function deferred() {
    let resolve!: (v?: unknown) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  it('waits for running operations, refuses new ones and a second switch, then opens again', async () => {
    const running = deferred();
    const op = bridge.run_guarded(() => running.promise);
    const changed = vi.fn(async () => 'switched');
    const transition = bridge.run_scope_transition(changed);
    await expect(bridge.run_guarded(async () => 'late')).rejects.toThrow('Workspace is changing');
    await expect(bridge.run_scope_transition(async () => 'second')).rejects.toThrow('Workspace is already changing');
    await tick();
    expect(changed).not.toHaveBeenCalled();
    running.resolve('done');
    await expect(op).resolves.toBe('done');
    await expect(transition).resolves.toBe('switched');
    await expect(bridge.run_guarded(async () => 'after')).resolves.toBe('after');
  });

  it('fails without running the change when an operation rejects, but only after all have settled', async () => {
    const failing = deferred();
    const slow = deferred();
    const a = bridge.run_guarded(() => failing.promise);
    const b = bridge.run_guarded(() => slow.promise);
    a.catch(() => undefined);
    const change = vi.fn(async () => undefined);
    const transition = bridge.run_scope_transition(change);
    let settled = false;
    transition.catch(() => (settled = true));
    failing.reject(new Error('保存未完成，请重试。'));
    await tick();
    expect(settled).toBe(false);
    slow.resolve();
    await expect(transition).rejects.toThrow('保存未完成，请重试。');
    expect(change).not.toHaveBeenCalled();
    await b;
    await expect(bridge.run_guarded(async () => 1)).resolves.toBe(1);
  });

  it('reopens the gate when the change itself fails', async () => {
    await expect(bridge.run_scope_transition(async () => Promise.reject(new Error('x')))).rejects.toThrow('x');
    await expect(bridge.run_guarded(async () => 'ok')).resolves.toBe('ok');
  });

  it('returns the operation’s own promise and counts a synchronous throw as a rejection', async () => {
    const own = Promise.resolve(5);
    expect(bridge.run_guarded(() => own)).toBe(own);
    await expect(
      bridge.run_guarded(() => {
        throw new Error('boom');
      }),
    ).rejects.toThrow('boom');
  });
});

describe('select_workspace on the desktop', () => {
  it('adopts the answer, resets media and sets the scope', async () => {
    await start_at(1, A);
    const reset = vi.fn();
    bridge.on_media_reset(reset);
    const select = bridge.select_workspace(session(A), 'cloud');
    await tick();
    const sent = pending('cloud_workspace_select');
    expect(sent.args).toEqual({ expectedGeneration: 1, mode: 'cloud' });
    sent.resolve({ generation: 2, accountId: A, assetsDir: '/data/cloud-v1/production/a/assets' });
    await select;
    expect(reset).toHaveBeenCalledTimes(1);
    expect(bridge.media_epoch()).toBe(1);
    expect(bridge.media_folder()).toBe('/data/cloud-v1/production/a/assets');
    expect(bridge.storage_scope_key()).toBe(`account:production:${A}`);
    expect(() => bridge.assert_cloud_scope(session(A))).not.toThrow();
  });

  it('refuses cloud without a session and an answer for another account', async () => {
    await expect(bridge.select_workspace(null, 'cloud')).rejects.toThrow('Sign in first');
    await start_at(1, A);
    const select = bridge.select_workspace(session(A), 'cloud');
    await tick();
    pending('cloud_workspace_select').resolve({ generation: 2, accountId: B, assetsDir: '/b' });
    await expect(select).rejects.toThrow('Account changed');
    expect(bridge.storage_scope_key()).toBe('local');
    expect(bridge.media_epoch()).toBe(0);
  });
});

describe('assert_cloud_scope', () => {
  it.each<[string, () => Promise<void>, string]>([
    ['local mode', async () => undefined, 'Select this account workspace first'],
    [
      'a generation raised after the selection',
      async () => {
        bridge.adopt_native_session({ generation: 9, accountId: A });
      },
      'Workspace changed',
    ],
  ])('fails in %s', async (_, after, message) => {
    await start_at(1, A);
    if (message === 'Workspace changed') {
      const select = bridge.select_workspace(session(A), 'cloud');
      await tick();
      pending('cloud_workspace_select').resolve({ generation: 2, accountId: A, assetsDir: '/a' });
      await select;
    }
    await after();
    expect(() => bridge.assert_cloud_scope(session(A))).toThrow(message);
  });

  it('asks the session first', () => {
    expect(() => bridge.assert_cloud_scope(session(A, () => false))).toThrow('Session ended');
  });
});
