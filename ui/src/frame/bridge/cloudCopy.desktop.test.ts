import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../testing/fakeHost';
import type { CloudOperationContext } from '../../cloud/operation';
import type { Project } from '../../model/types';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const B = 'account_7d0e3b1a-0b6c-4e5f-8a9b-1c2d3e4f5a6b';
const DESTINATION = '5b3f0a61-2c4d-4e8f-9a1b-2c3d4e5f6a7b';

let bridge: typeof import('./workspaceBridge');
let host: FakeHost;

beforeEach(async () => {
  vi.resetModules();
  host = fake_host();
  (await import('./transport')).set_host_transport(host);
  bridge = await import('./workspaceBridge');
});

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

const project: Project = {
  id: 'local-1',
  name: 'Board',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  viewport: { x: 0, y: 0, zoom: 1 },
  items: [],
};

function session(accountId: string) {
  return { accountId, assertCurrent: () => undefined };
}

function context(accountId: string, current: () => boolean = () => true): CloudOperationContext {
  return {
    session: { accountId, environment: 'production', generation: 1, signal: new AbortController().signal },
    signal: new AbortController().signal,
    assertCurrent() {
      if (!current()) throw new Error('Cancelled: operation stopped');
    },
  };
}

function pending(command: string) {
  const call = host.calls.find((c) => c.command === command);
  if (!call) throw new Error(`no pending ${command}`);
  host.calls.splice(host.calls.indexOf(call), 1);
  return call;
}

async function start_at(generation: number, accountId: string | null) {
  host.answers.set('cloud_auth_metadata', () => ({ generation, accountId }));
  await bridge.load_native_session();
}

function answer(accountId: string, generation: number) {
  return {
    project: { ...project, id: DESTINATION },
    loadResult: { workspace: null, assetsDir: `/data/cloud-v1/production/${accountId}/assets`, recovered: false, backupAvailable: false },
    generation,
    accountId,
  };
}

describe('copy_local_canvas_to_cloud on the desktop', () => {
  it('sends the current generation and enters cloud mode with the answer', async () => {
    await start_at(3, A);
    const reset = vi.fn();
    bridge.on_media_reset(reset);
    const copy = bridge.copy_local_canvas_to_cloud(project, session(A), context(A), DESTINATION);
    await tick();
    const sent = pending('cloud_copy_local_project');
    expect(sent.args).toEqual({ expectedGeneration: 3, project, destinationId: DESTINATION });
    sent.resolve(answer(A, 4));
    await expect(copy).resolves.toEqual(answer(A, 4));
    expect(bridge.adopted_generation()).toBe(4);
    expect(bridge.workspace_mode()).toBe('cloud');
    expect(bridge.media_folder()).toBe(`/data/cloud-v1/production/${A}/assets`);
    expect(reset).toHaveBeenCalledTimes(1);
    expect(() => bridge.assert_cloud_scope(session(A))).not.toThrow();
  });

  it('sends a missing destination as null and drops a call prepared before the copy', async () => {
    await start_at(3, A);
    const copy = bridge.copy_local_canvas_to_cloud(project, session(A), context(A));
    await tick();
    const before = bridge.invoke_with_generation('save_workspace', { workspace: {} });
    await tick();
    const sent = pending('cloud_copy_local_project');
    expect(sent.args).toEqual({ expectedGeneration: 3, project, destinationId: null });
    sent.resolve(answer(A, 4));
    await copy;
    pending('save_workspace').resolve(null);
    await expect(before).rejects.toThrow('Workspace changed');
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['an invalid account id', async () => bridge.copy_local_canvas_to_cloud(project, session('bad id'), context('bad id')), 'Invalid cloud account'],
    ['an invalid destination', async () => bridge.copy_local_canvas_to_cloud(project, session(A), context(A), 'a b'), 'Invalid cloud identifier'],
    ['a context of another account', async () => bridge.copy_local_canvas_to_cloud(project, session(A), context(B)), 'Choose a local canvas first'],
    ['a context no longer current', async () => bridge.copy_local_canvas_to_cloud(project, session(A), context(A, () => false)), 'Cancelled: operation stopped'],
  ])('refuses %s before asking the core', async (_name, start, text) => {
    await start_at(3, A);
    await expect(start()).rejects.toThrow(text);
    await tick();
    expect(host.calls).toEqual([]);
    expect(bridge.workspace_mode()).toBe('local');
  });

  it('refuses in cloud mode and while another transition runs', async () => {
    await start_at(3, A);
    const select = bridge.select_workspace(session(A), 'cloud');
    await tick();
    await expect(bridge.copy_local_canvas_to_cloud(project, session(A), context(A))).rejects.toThrow('Workspace is already changing');
    pending('cloud_workspace_select').resolve({ generation: 4, accountId: A, assetsDir: '/x' });
    await select;
    await expect(bridge.copy_local_canvas_to_cloud(project, session(A), context(A))).rejects.toThrow('Choose a local canvas first');
  });

  it('keeps local mode when the answer names another account or the core fails', async () => {
    await start_at(3, A);
    const other = bridge.copy_local_canvas_to_cloud(project, session(A), context(A));
    await tick();
    pending('cloud_copy_local_project').resolve(answer(B, 4));
    await expect(other).rejects.toThrow('Account changed');
    expect(bridge.workspace_mode()).toBe('local');
    expect(bridge.adopted_generation()).toBe(3);

    const failed = bridge.copy_local_canvas_to_cloud(project, session(A), context(A));
    await tick();
    pending('cloud_copy_local_project').reject('cloud_cached_asset_mismatch');
    await expect(failed).rejects.toBe('cloud_cached_asset_mismatch');
    expect(bridge.workspace_mode()).toBe('local');
  });

  it('fails with the context when it ended during the copy, after the switch was adopted', async () => {
    await start_at(3, A);
    let current = true;
    const copy = bridge.copy_local_canvas_to_cloud(project, session(A), context(A, () => current));
    await tick();
    current = false;
    pending('cloud_copy_local_project').resolve(answer(A, 4));
    await expect(copy).rejects.toThrow('Cancelled: operation stopped');
    // The core switched: the page follows it rather than pretending to be local.
    expect(bridge.workspace_mode()).toBe('cloud');
    expect(bridge.adopted_generation()).toBe(4);
  });
});
