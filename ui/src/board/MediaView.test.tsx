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

  it('keeps the error of a file that failed to load when nothing new comes', () => {
    const view = render(<MediaView kind="audio" assetId="bad" address="blob:bad" scope="s" />);
    for (const delay of [0, 500, 1500]) {
      act(() => vi.advanceTimersByTime(delay));
      act(() => view.container.querySelector('audio')?.dispatchEvent(new Event('error')));
    }
    expect(view.container.querySelector('.media-error')).not.toBeNull();
    view.rerender(<MediaView kind="audio" assetId="bad" address="blob:bad" scope="s" />);
    expect(view.container.querySelector('.media-error')).not.toBeNull();
  });
});

describe('a media item whose address changes', () => {
  it('tries the new address afresh after the old one failed for good', () => {
    const view = render(<MediaView kind="audio" assetId="moved" address="blob:revoked" scope="s" />);
    for (const delay of [0, 500, 1500]) {
      act(() => vi.advanceTimersByTime(delay));
      act(() => view.container.querySelector('audio')?.dispatchEvent(new Event('error')));
    }
    expect(view.container.querySelector('.media-error')).not.toBeNull();

    view.rerender(<MediaView kind="audio" assetId="moved" address="blob:opened-again" scope="s" />);
    expect(view.container.querySelector('.media-error')).toBeNull();
    expect(view.container.querySelector('audio')?.getAttribute('src')).toBe('blob:opened-again');
  });
});
