import { describe, expect, it, vi } from 'vitest';
import type { CanvasRow, CloudController } from '../cloud/cloudControllerTypes';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import { account_canvases_view, LIST_REFRESH, type AccountCanvasViewInputs } from './accountCanvasView';

const row = (id: string, fields: Partial<CanvasRow> = {}): CanvasRow => ({
  id,
  kind: 'cloud',
  origin: 'account',
  title: id,
  itemCount: 0,
  active: false,
  cached: false,
  paused: false,
  updatedAt: 0,
  ...fields,
});

function inputs(rows: CanvasRow[], server: ServerCanvasRow[], bound: string[] = []) {
  const run = vi.fn(async (_kind: string, work: (signal: AbortSignal) => Promise<void>) => work(new AbortController().signal));
  const loadAccountData = vi.fn(async () => undefined);
  const flows = { historyOf: vi.fn(() => [{ seq: 1, createdAt: 2 }]), load_history: vi.fn(async () => undefined), resolve_live_conflict: vi.fn(async () => undefined) };
  const given: AccountCanvasViewInputs = {
    cloud: { state: { canvases: rows, available: true, quota: null, activity: null } } as unknown as CloudController,
    controller: () => ({ run_cloud_operation: run, loadAccountData }) as never,
    client: { enabled: true } as never,
    live: () => ({ flows, sessions: { isBound: (id: string) => bound.includes(id) } }) as never,
    shell: () => ({ workspace: () => ({ activeProjectId: 'open', projects: [{ id: 'mine' }] }) }) as never,
    serverRows: () => server,
    hasCloudCopy: () => true,
    desktop: true,
    cloudOnly: false,
  };
  return { view: account_canvases_view(given), run, loadAccountData, flows };
}

describe('the account dialog canvas view', () => {
  it.each([
    ['a live row', row('a'), [{ canvasId: 'a', revision: 'r', live: true }], [], true],
    ['a paused row', row('a'), [{ canvasId: 'a', revision: 'r', livePaused: true }], [], true],
    ['a bound canvas the service has not listed yet', row('a'), [], ['a'], true],
    ['an ordinary cloud canvas', row('a'), [{ canvasId: 'a', revision: 'r' }], [], false],
    ['a local canvas', row('local:a', { kind: 'local', origin: 'local' }), [{ canvasId: 'a', revision: 'r', live: true }], ['a'], false],
  ])('history for %s', (_name, given, server, bound, history) => {
    expect(inputs([given], server as ServerCanvasRow[], bound).view.rows![0]!.hasHistory).toBe(history);
  });

  it('marks only local canvases of the workspace as having a cloud copy', () => {
    const { view } = inputs([row('local:mine', { kind: 'local' }), row('local:gone', { kind: 'local' }), row('mine')], []);
    expect(view.rows!.map((entry) => entry.hasCloudCopy)).toEqual([true, false, false]);
  });

  it('refreshes the account data as an operation of its own, and resolves the open canvas', async () => {
    const { view, run, loadAccountData, flows } = inputs([], []);
    view.refresh();
    await vi.waitFor(() => expect(loadAccountData).toHaveBeenCalled());
    expect(run.mock.calls[0]![0]).toBe(LIST_REFRESH);
    await view.resolveConflict();
    expect(flows.resolve_live_conflict).toHaveBeenCalledWith('open', false);
  });
});
