import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MISSING_ADDRESS_WAIT, MediaView } from './MediaView';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('a media item whose file has no address yet', () => {
  it('shows the error once the wait is over, and its file when the address comes later', () => {
    const view = render(<MediaView kind="audio" assetId="late" address={undefined} scope="s" />);
    expect(view.container.querySelector('[aria-busy="true"]')).not.toBeNull();
    act(() => vi.advanceTimersByTime(MISSING_ADDRESS_WAIT));
    expect(view.container.querySelector('.media-error')).not.toBeNull();

    view.rerender(<MediaView kind="audio" assetId="late" address="blob:late-file" scope="s" />);
    expect(view.container.querySelector('.media-error')).toBeNull();
    expect(view.container.querySelector('audio')?.getAttribute('src')).toBe('blob:late-file');
  });
});

// A sound whose file failed to load through both retries.
function failedForGood(address: string) {
  const view = render(<MediaView kind="audio" assetId="a" address={address} scope="s" />);
  for (const delay of [0, 500, 1500]) {
    act(() => vi.advanceTimersByTime(delay));
    act(() => view.container.querySelector('audio')?.dispatchEvent(new Event('error')));
  }
  expect(view.container.querySelector('.media-error')).not.toBeNull();
  return view;
}

describe('a media item whose file failed to load for good', () => {
  it.each([
    ['keeps the error when it is given the same address again', 'blob:failed', true],
    ['tries a new address afresh (the file opened again under a new one)', 'blob:opened-again', false],
  ])('%s', (_what, next, stillFailed) => {
    const view = failedForGood('blob:failed');
    view.rerender(<MediaView kind="audio" assetId="a" address={next} scope="s" />);
    expect(view.container.querySelector('.media-error') !== null).toBe(stillFailed);
    if (!stillFailed) expect(view.container.querySelector('audio')?.getAttribute('src')).toBe(next);
  });
});
