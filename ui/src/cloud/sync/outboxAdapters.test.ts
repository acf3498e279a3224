import { describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../../frame/testing/fakeHost';
import { ACCOUNT, canvas_row, operation_context, signed_in_scope } from './syncFixtures';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

async function load() {
  vi.resetModules();
  const host: FakeHost = fake_host();
  host.answers.set('cloud_auth_metadata', () => ({ accountId: ACCOUNT, generation: 3 }));
  (await import('../../frame/bridge/transport')).set_host_transport(host);
  const adapters = await import('./outboxAdapters');
  return { host, adapters };
}

describe('desktop outbox', () => {
  it('lists and reads through the guarded commands with the known generation', async () => {
    const { host, adapters } = await load();
    const row = canvas_row(1);
    host.answers.set('cloud_outbox_list', () => [row]);
    host.answers.set('cloud_outbox_get', () => null);
    const outbox = adapters.desktop_outbox(operation_context(signed_in_scope()));
    expect(outbox.environment).toBe('production');
    await expect(outbox.list()).resolves.toEqual([row]);
    await expect(outbox.get(row.canvasId)).resolves.toBeNull();
    const work = { canvasId: row.canvasId, pending: row.pending, blocked: null };
    host.answers.set('cloud_outbox_work', () => [work]);
    await expect(outbox.work!()).resolves.toEqual([work]);
  });

  it('reads the statuses with statusOnly, so the snapshots stay in the core', async () => {
    const { host, adapters } = await load();
    const { latest: _latest, ...status } = canvas_row(1);
    const seen: unknown[] = [];
    host.answers.set('cloud_outbox_list', (args: unknown) => {
      seen.push(args);
      return [status];
    });
    const outbox = adapters.desktop_outbox(operation_context(signed_in_scope()));
    await expect(outbox.statuses()).resolves.toEqual([status]);
    expect(seen).toEqual([{ statusOnly: true, expectedGeneration: 3 }]);
  });

  it.each([
    ['acknowledge', 'cloud_outbox_ack', { canvasId: 'c', mutationId: 'm', revision: 'r', withoutSnapshots: true }],
    ['block', 'cloud_outbox_block', { canvasId: 'c', mutationId: 'm', reason: 'conflict', withoutSnapshots: true }],
  ] as const)('%s sends %s and checks the operation before and after', async (method, command, args) => {
    const { host, adapters } = await load();
    const scope = signed_in_scope();
    const context = operation_context(scope);
    const outbox = adapters.desktop_outbox(context);
    const third = Object.values(args)[2] as never;
    const call = () => outbox[method]('c', 'm', third, context);

    const ok = call();
    await vi.waitFor(() => expect(host.calls).toHaveLength(1));
    expect(host.calls[0]!.command).toBe(command);
    expect(host.calls[0]!.args).toEqual({ ...args, expectedGeneration: 3 });
    host.calls[0]!.resolve(null);
    await expect(ok).resolves.toBeNull();

    // The account changes while the command runs: its answer is not taken as done.
    const late = call();
    await vi.waitFor(() => expect(host.calls).toHaveLength(2));
    scope.switchAccount(null);
    host.calls[1]!.resolve(null);
    await expect(late).rejects.toThrow('Cancelled: account session changed');

    // An ended operation sends nothing at all.
    await expect(call()).rejects.toThrow('Cancelled: account session changed');
    expect(host.calls).toHaveLength(2);
  });

  it('passes an outbox error text on unchanged and refuses an answer that is no list', async () => {
    const { host, adapters } = await load();
    host.answers.set('cloud_outbox_list', () => {
      throw 'Outbox account or environment does not match';
    });
    const outbox = adapters.desktop_outbox(operation_context(signed_in_scope()));
    await expect(outbox.list()).rejects.toBe('Outbox account or environment does not match');
    host.answers.set('cloud_outbox_list', () => ({}));
    await expect(outbox.list()).rejects.toThrow('Invalid cloud outbox answer');
  });
});

describe('one canvas of an outbox', () => {
  it('narrows the full and the narrow records alike, and has no narrow read where the outbox has none', async () => {
    const { adapters } = await load();
    const rows = [canvas_row(1), canvas_row(2)];
    const outbox = {
      accountId: ACCOUNT,
      environment: 'production' as const,
      drain: async () => undefined,
      list: async () => rows,
      work: async () => rows.map(({ canvasId, pending, blocked }) => ({ canvasId, pending, blocked })),
      acknowledge: async () => null,
      block: async () => null,
    };
    const one = adapters.only_canvas(outbox, rows[1]!.canvasId);
    await expect(one.list()).resolves.toEqual([rows[1]]);
    await expect(one.work!()).resolves.toEqual([{ canvasId: rows[1]!.canvasId, pending: rows[1]!.pending, blocked: null }]);
    const { work: _, ...fullOnly } = outbox;
    expect(adapters.only_canvas(fullOnly, rows[1]!.canvasId).work).toBeUndefined();
    // Rows handed over stay handed over through the filter; kept ones stay kept.
    expect(one.handsOverRows).toBeUndefined();
    expect(adapters.only_canvas({ ...outbox, handsOverRows: true }, rows[1]!.canvasId).handsOverRows).toBe(true);
  });
});

describe('session over an operation context', () => {
  it('captures the context lease and reports it stale once the account changes', async () => {
    const { adapters } = await load();
    const scope = signed_in_scope();
    const context = operation_context(scope);
    const session = adapters.context_session(context);
    const lease = await session.capture();
    expect(lease).toBe(context.session);
    expect(session.isCurrent(lease)).toBe(true);
    expect(session.isCurrent({ ...lease })).toBe(false);
    scope.switchAccount(null);
    expect(session.isCurrent(lease)).toBe(false);
    expect(() => session.capture()).toThrow('Cancelled: account session changed');
  });
});

describe('desktop sync through the cloud client', () => {
  it('finds its work, queries, commits and acknowledges through the core, with the precondition of a new canvas', async () => {
    const { host } = await load();
    const bridge = await import('../../frame/bridge/workspaceBridge');
    const { CloudClient } = await import('../cloudClient');
    host.answers.set('cloud_workspace_select', () => ({ accountId: ACCOUNT, generation: 4, assetsDir: '/media' }));
    await bridge.select_workspace({ accountId: ACCOUNT, assertCurrent() {} }, 'cloud');
    const row = canvas_row(1);
    const sent: unknown[] = [];
    // The engine reads the narrow records; the full ones, snapshots and all, are not read.
    const work = { canvasId: row.canvasId, pending: row.pending, blocked: null };
    host.answers.set('cloud_outbox_work', () => (sent.some((c) => (c as { command: string }).command === 'ack') ? [] : [work]));
    host.answers.set('cloud_outbox_list', () => {
      throw 'full records read';
    });
    host.answers.set('cloud_api_request', (args) => {
      sent.push(args);
      const { method } = args as { method: string };
      return method === 'GET' ? { status: 404, body: { code: 'not_found' } } : { status: 201, body: { revision: 'rev-1' } };
    });
    host.answers.set('cloud_outbox_ack', (args) => {
      sent.push({ command: 'ack', ...(args as object) });
      return null;
    });
    const client = new CloudClient({ origin: null, diagnostics: { engineFailure: () => undefined, record: () => undefined } });
    await client.syncNow(operation_context(signed_in_scope()));
    expect(sent).toEqual([
      { method: 'GET', path: `/mutations/${row.pending!.mutationId}`, body: undefined, revision: undefined, expectedGeneration: 4 },
      expect.objectContaining({ method: 'POST', path: `/canvases/${row.canvasId}/commits`, revision: null, expectedGeneration: 4 }),
      {
        command: 'ack',
        canvasId: row.canvasId,
        mutationId: row.pending!.mutationId,
        revision: 'rev-1',
        withoutSnapshots: true,
        expectedGeneration: 4,
      },
    ]);
  });
});
