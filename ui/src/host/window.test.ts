import { describe, expect, it } from 'vitest';
import { currentWindow, runCloseHandlers } from './window';

describe('close handlers', () => {
  it('closes when no handler holds the window back, after every handler ran', async () => {
    const order: string[] = [];
    const a = currentWindow.onCloseRequested(async () => {
      await Promise.resolve();
      order.push('a');
    });
    const b = currentWindow.onCloseRequested(() => {
      order.push('b');
    });
    expect(await runCloseHandlers()).toBe(true);
    expect(order).toEqual(['a', 'b']);
    a();
    b();
  });

  it('keeps the window when a handler prevents it or fails', async () => {
    const off = currentWindow.onCloseRequested((request) => request.preventDefault());
    expect(await runCloseHandlers()).toBe(false);
    off();
    expect(await runCloseHandlers()).toBe(true);

    const failing = currentWindow.onCloseRequested(() => {
      throw new Error('save failed');
    });
    const errors = console.error;
    console.error = () => {};
    try {
      expect(await runCloseHandlers()).toBe(false);
    } finally {
      console.error = errors;
      failing();
    }
  });
});
