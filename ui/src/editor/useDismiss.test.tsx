// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { useDismiss } from './useDismiss';

function Popup({ open, onDismiss, onOuterKey }: { open: boolean; onDismiss: () => void; onOuterKey?: () => void }) {
  const area = useRef<HTMLDivElement>(null);
  const anchor = useRef<HTMLButtonElement>(null);
  useDismiss(open, [area, anchor], onDismiss);
  return (
    <div onKeyDown={onOuterKey}>
      <button ref={anchor}>anchor</button>
      <div ref={area} data-testid="popup">
        <button>inside</button>
      </div>
      <button>outside</button>
    </div>
  );
}

afterEach(cleanup);

describe('useDismiss', () => {
  const cases: Array<[string, (view: ReturnType<typeof render>) => void, number]> = [
    ['a press outside', (view) => fireEvent.pointerDown(view.getByText('outside')), 1],
    ['a context-menu request outside', (view) => fireEvent.contextMenu(view.getByText('outside')), 1],
    ['Escape', (view) => fireEvent.keyDown(view.getByText('inside'), { key: 'Escape' }), 1],
    ['the window losing focus', () => window.dispatchEvent(new FocusEvent('blur')), 1],
    ['a press inside the pop-up', (view) => fireEvent.pointerDown(view.getByText('inside')), 0],
    ['a press on another of its areas', (view) => fireEvent.pointerDown(view.getByText('anchor')), 0],
    ['another key', (view) => fireEvent.keyDown(view.getByText('inside'), { key: 'Enter' }), 0],
    ['an element losing focus', (view) => fireEvent.blur(view.getByText('inside')), 0],
  ];
  it.each(cases)('%s', (_name, act, calls) => {
    const onDismiss = vi.fn();
    const view = render(<Popup open onDismiss={onDismiss} />);
    act(view);
    expect(onDismiss).toHaveBeenCalledTimes(calls);
  });

  it('consumes the Escape so that handlers below never see it', () => {
    const onOuterKey = vi.fn();
    const view = render(<Popup open onDismiss={() => {}} onOuterKey={onOuterKey} />);
    const event = fireEvent.keyDown(view.getByText('inside'), { key: 'Escape' });
    expect(event).toBe(false);
    expect(onOuterKey).not.toHaveBeenCalled();
  });

  it('listens only while open', () => {
    const onDismiss = vi.fn();
    const view = render(<Popup open={false} onDismiss={onDismiss} />);
    fireEvent.pointerDown(view.getByText('outside'));
    fireEvent.keyDown(view.getByText('outside'), { key: 'Escape' });
    view.rerender(<Popup open onDismiss={onDismiss} />);
    view.rerender(<Popup open={false} onDismiss={onDismiss} />);
    fireEvent.pointerDown(view.getByText('outside'));
    expect(onDismiss).not.toHaveBeenCalled();
  });
});
