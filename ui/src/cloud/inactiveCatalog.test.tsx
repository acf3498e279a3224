import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanvasListEntry } from '../frame/bridge/browserCanvasList';
import { inactive_side, rebuild_from_emergency_copy, use_inactive_catalog, type InactiveCatalogInputs } from './inactiveCatalog';

afterEach(cleanup);

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const B = 'account_9f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

function entry(id: string, binding?: string): CanvasListEntry {
  const base = { id, name: id, updatedAt: 't', itemCount: 1 } as CanvasListEntry;
  return binding === undefined ? base : { ...base, binding };
}

describe('inactive_side', () => {
  it.each([
    [A, 'local', 'cloud'],
    [A, `account:production:${A}`, 'local'],
    [A, `account:production:${B}`, null],
    [null, 'local', null],
  ] as const)('%s in %s', (account, key, side) => {
    expect(inactive_side(account, key)).toBe(side);
  });
});

describe('rebuild_from_emergency_copy', () => {
  it('takes the copy canvases and keeps the catalog binding per id', () => {
    const rebuilt = rebuild_from_emergency_copy([entry('x', 'r1'), entry('gone', 'r2')], [entry('new'), entry('x', 'stale')]);
    expect(rebuilt).toEqual([entry('new'), entry('x', 'r1')]);
  });
});

describe('use_inactive_catalog', () => {
  function setup(initial: Partial<InactiveCatalogInputs> = {}) {
    const loads: Array<{ resolve: (list: CanvasListEntry[]) => void; reject: (e: unknown) => void }> = [];
    const load = vi.fn(
      () =>
        new Promise<CanvasListEntry[]>((resolve, reject) => {
          loads.push({ resolve, reject });
        }),
    );
    const props: InactiveCatalogInputs = { accountId: A, scopeKey: 'local', generation: 1, switching: false, load, ...initial };
    const hook = renderHook((p: InactiveCatalogInputs) => use_inactive_catalog(p), { initialProps: props });
    return { hook, load, loads, props };
  }

  it('loads on account, scope and generation changes, never during a switch', async () => {
    const s = setup();
    expect(s.load).toHaveBeenCalledTimes(1);
    await act(async () => s.loads[0]?.resolve([entry('c1')]));
    expect(s.hook.result.current).toEqual({ [`${A}|cloud`]: [entry('c1')] });

    s.hook.rerender({ ...s.props, switching: true, scopeKey: `account:production:${A}` });
    expect(s.load).toHaveBeenCalledTimes(1);
    s.hook.rerender({ ...s.props, scopeKey: `account:production:${A}` });
    expect(s.load).toHaveBeenCalledTimes(2);
    await act(async () => s.loads[1]?.resolve([entry('l1')]));
    s.hook.rerender({ ...s.props, scopeKey: `account:production:${A}`, generation: 2 });
    expect(s.load).toHaveBeenCalledTimes(3);
    // The scope of another account is not read.
    s.hook.rerender({ ...s.props, accountId: B, scopeKey: `account:production:${A}`, generation: 2 });
    expect(s.load).toHaveBeenCalledTimes(3);
    expect(s.hook.result.current).toEqual({ [`${A}|cloud`]: [entry('c1')], [`${A}|local`]: [entry('l1')] });
  });

  it('ignores failures and answers of a superseded load', async () => {
    const s = setup();
    s.hook.rerender({ ...s.props, generation: 2 });
    await act(async () => {
      s.loads[0]?.resolve([entry('old')]);
      s.loads[1]?.reject(new Error('Account changed'));
    });
    expect(s.hook.result.current).toEqual({});
  });

  it('rebuilds from a valid emergency copy', async () => {
    const s = setup({ emergencyCanvases: () => [entry('draft'), entry('c1')] });
    await act(async () => s.loads[0]?.resolve([entry('c1', 'r9')]));
    expect(s.hook.result.current[`${A}|cloud`]).toEqual([entry('draft'), entry('c1', 'r9')]);
  });
});
