// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { StartOpenInputs } from './startOpen';
import { useStartOpen } from './useStartOpen';

afterEach(cleanup);

const waiting: StartOpenInputs = { signedIn: true, listKnown: false, busy: false, workspaceReady: true, cloudActive: false, cloudRowIds: ['first'] };

describe('useStartOpen', () => {
  it('opens the first row once the list is known, retrying a failed opening up to three times', async () => {
    const open = vi.fn(async () => false);
    const hook = renderHook((inputs: StartOpenInputs) => useStartOpen(inputs, open), { initialProps: waiting });
    expect(open).not.toHaveBeenCalled();
    await act(async () => hook.rerender({ ...waiting, listKnown: true }));
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(3));
    expect(open).toHaveBeenCalledWith('first');
  });

  it('stops at the first key press in the window', async () => {
    const open = vi.fn(async () => true);
    const hook = renderHook((inputs: StartOpenInputs) => useStartOpen(inputs, open), { initialProps: waiting });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    await act(async () => hook.rerender({ ...waiting, listKnown: true }));
    expect(open).not.toHaveBeenCalled();
  });
});
